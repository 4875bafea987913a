"""The relayprober window as a user meets it: started in a working folder, driven
with real X input, and read through the accessibility interface (AT-SPI), the way
a screen reader sees GTK widgets."""
import os
import time

from desktop import StepFailed, wait_until

TITLE = "kalvor relayprober"
START_TIMEOUT = 30
QUICK = 10


def atspi():
    """Imported late: the accessibility library finds its bus through the
    environment of the desktop, which must be in place first."""
    import pyatspi
    from gi.repository import Atspi
    Atspi.set_timeout(5000, 15000)
    return pyatspi


def walk(node):
    yield node
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child)


def showing(node):
    return node.getState().contains(atspi().STATE_SHOWING)


def text_of(node):
    return node.queryText().getText(0, -1)


class Program:
    def __init__(self, desktop, binary, workdir):
        self.desktop = desktop
        self.binary = binary
        self.workdir = workdir
        self.process = None
        self.app = None
        self.window = None

    # -- life -----------------------------------------------------------------

    def start(self, expect_window=True, env=None):
        os.environ.update(self.desktop.env)
        atspi()
        self.process = self.desktop.spawn([self.binary], cwd=self.workdir, name="relayprober",
                                          env=dict(self.desktop.env, **(env or {})))
        self.app = wait_until(self._find_app, START_TIMEOUT, "relayprober on the accessibility bus")
        if expect_window:
            self.wait_main_window()
        return self

    def _find_app(self):
        if self.process.poll() is not None:
            # The program tries a refused display connection again by itself; when it
            # gives up, its log says why.
            raise StepFailed(f"relayprober ended with status {self.process.returncode} while starting: "
                             f"{self.desktop.log_tail('relayprober')}")
        desktop = atspi().Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            except Exception:
                continue
        return None

    def wait_main_window(self):
        ids = wait_until(lambda: self.desktop.windows(f"^{TITLE}( \\[.*\\])?$"), START_TIMEOUT,
                         "the main window")
        self.window = ids[0]
        wait_until(lambda: self.frame() is not None and showing(self.frame()), QUICK,
                   "the main window to be shown")
        # Where the window manager first puts it depends on the pointer; the top left
        # corner keeps every step's screenshot alike.
        self.desktop.xdotool("windowmove", self.window, 0, 0)
        wait_until(lambda: self.extents(self.frame())[:2] < (40, 60), QUICK,
                   "the main window in the top left corner")
        self.desktop.shot("main window")
        return self.window

    def wait_exit(self, timeout=QUICK):
        wait_until(lambda: self.process.poll() is not None, timeout, "relayprober to end")
        if self.process.returncode != 0:
            raise StepFailed(f"relayprober ended with status {self.process.returncode}")

    def running(self):
        return self.process is not None and self.process.poll() is None

    # -- finding things -------------------------------------------------------

    def toplevels(self):
        return [self.app.getChildAtIndex(i) for i in range(self.app.childCount)]

    @staticmethod
    def is_main(node):
        # The title gains " [file.xml]" after File > Open file...
        return node.getRoleName() == "frame" and (node.name == TITLE or node.name.startswith(TITLE + " ["))

    def frame(self):
        for node in self.toplevels():
            if node is not None and self.is_main(node):
                return node
        return None

    def find(self, role, name=None, within=None, visible=True):
        for node in walk(within or self.frame()):
            if node.getRoleName() == role and (name is None or node.name == name):
                if not visible or showing(node):
                    return node
        return None

    def find_all(self, role, within=None):
        return [n for n in walk(within or self.frame()) if n.getRoleName() == role]

    def need(self, role, name=None, within=None, timeout=QUICK):
        return wait_until(lambda: self.find(role, name, within), timeout,
                          f"{role} {name!r}" if name else role)

    def dialogs(self):
        """Top-level windows other than the main window that are on screen."""
        found = []
        for node in self.toplevels():
            if node is None or self.is_main(node):
                continue
            if showing(node):
                found.append(node)
        return found

    def wait_dialog(self, role=None, name=None, timeout=QUICK):
        def match():
            for node in self.dialogs():
                if (role is None or node.getRoleName() == role) and (name is None or node.name == name):
                    return node
            return None
        what = " ".join(x for x in (role or "dialog", repr(name) if name else "") if x)
        return wait_until(match, timeout, what)

    def wait_no_dialog(self, timeout=QUICK):
        wait_until(lambda: not self.dialogs(), timeout, "every dialog to close")

    # -- the main panel -------------------------------------------------------

    def panel_fields(self):
        """Connection, name, Host and request fields, in the order they are laid out."""
        main = self.find("push button", "Pro-con").parent
        texts = [main.getChildAtIndex(i) for i in range(main.childCount)]
        texts = [t for t in texts if t.getRoleName() == "text"]
        if len(texts) != 4:
            raise StepFailed(f"expected four text fields in the main panel, found {len(texts)}")
        return dict(zip(("connection", "name", "host", "request"), texts))

    def field(self, which):
        return text_of(self.panel_fields()[which])

    def page(self, title):
        tab = self.find("page tab", title, visible=False)
        if tab is None:
            raise StepFailed(f"no notebook page {title!r}")
        return tab

    def selected_page(self):
        for tab in self.find_all("page tab"):
            if tab.getState().contains(atspi().STATE_SELECTED):
                return tab.name
        return None

    def show_page(self, title):
        if self.selected_page() != title:
            self.click(self.page(title))
        wait_until(lambda: self.selected_page() == title, QUICK, f"the {title} page in front")
        return self.page(title)

    def page_texts(self, title):
        """The multi-line text boxes of a notebook page, top to bottom."""
        return [n for n in walk(self.page(title)) if n.getRoleName() == "text"]

    # -- input ----------------------------------------------------------------

    def extents(self, node):
        box = node.queryComponent().getExtents(atspi().DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    def click(self, node, button=1, dx=None):
        x, y, width, height = self.extents(node)
        if width <= 0 or height <= 0:
            raise StepFailed(f"{node.getRoleName()} {node.name!r} has no area on screen")
        self.desktop.click(x + (dx if dx is not None else width // 2), y + height // 2, button)

    def focus_main(self):
        self.desktop.activate(self.window)

    def replace_text(self, node, text):
        """Clicks into a single-line field, selects everything and types `text`."""
        self.click(node, dx=10)
        wait_until(lambda: node.getState().contains(atspi().STATE_FOCUSED), QUICK,
                   f"the focus in field {node.name!r}")
        self.desktop.key("ctrl+a")
        if text:
            self.desktop.type(text)
        else:
            self.desktop.key("BackSpace")
        wait_until(lambda: text_of(node) == text, QUICK, f"the field to read {text!r}")

    def menu(self, menu_letter, item_name, item_letter):
        """Opens a menu of the menu bar with its Alt mnemonic and picks an item
        with the item's mnemonic, once the menu is on screen."""
        self.focus_main()
        self.desktop.key(f"alt+{menu_letter}")
        item = wait_until(lambda: self._menu_item(item_name), QUICK,
                          f"menu item {item_name!r} on screen")
        if not item.getState().contains(atspi().STATE_SENSITIVE):
            raise StepFailed(f"menu item {item_name!r} is disabled")
        self.desktop.shot(f"menu {item_name}")
        self.desktop.key(item_letter)
        wait_until(lambda: self._menu_closed(item_name), QUICK, "the menu to close")

    def _menu_item(self, item_name, within=None):
        """A menu item, plain or with a check mark (the accessibility bus names them apart)."""
        return self.find("menu item", item_name, within=within) or self.find("check menu item", item_name,
                                                                               within=within)

    def _menu_closed(self, item_name):
        if not self.running():
            return True
        frame = self.frame()
        return frame is None or self._menu_item(item_name, within=frame) is None

    def menu_item_enabled(self, item_name):
        item = self.find("menu item", item_name, visible=False)
        return item.getState().contains(atspi().STATE_SENSITIVE)

    def answer_message(self, timeout=QUICK):
        """Waits for a message box, returns its text and presses Return in it."""
        box = self.wait_dialog("alert", timeout=timeout)
        labels = [n.name for n in walk(box) if n.getRoleName() == "label" and n.name]
        text = "\n".join(labels)
        self.desktop.shot("message " + text[:40])
        # Every message box of the program carries the caption "kalvor".
        windows = wait_until(lambda: self.desktop.windows("^kalvor$"), QUICK,
                             'the message box captioned "kalvor"')
        self.desktop.activate(windows[0])
        self.desktop.key("Return")
        wait_until(lambda: not showing(box) if self._alive(box) else True, QUICK,
                   "the message box to close")
        return text

    @staticmethod
    def _alive(node):
        try:
            node.getState()
            return True
        except Exception:
            return False

    def choose_file(self, title, path, save):
        """Types a full path into the toolkit's file dialog and confirms it."""
        dialog = self.wait_dialog(None, title)
        windows = self.desktop.windows(f"^{title}$")
        if windows:
            self.desktop.activate(windows[0])
        if save:
            name = wait_until(lambda: self._focused_text(dialog), QUICK, "the file name field")
            self.desktop.key("ctrl+a")
            self.desktop.type(path)
            wait_until(lambda: text_of(name) == path, QUICK, "the typed file name")
        else:
            self.desktop.key("ctrl+l")
            name = wait_until(lambda: self._focused_text(dialog), QUICK, "the location field")
            self.desktop.key("ctrl+a")
            self.desktop.type(path)
            wait_until(lambda: text_of(name) == path, QUICK, "the typed location")
        # The chooser checks the typed location in the background and leaves its
        # Open or Save button insensitive until it has; a Return before that is
        # dropped, so wait for the button as a user waits for it to light up.
        wait_until(lambda: self._confirm_ready(dialog), QUICK, f"the {title!r} dialog's confirm button")
        self.desktop.shot(f"file dialog {title}")
        self.desktop.key("Return")
        wait_until(lambda: not self._alive(dialog) or not showing(dialog), QUICK,
                   f"the {title!r} dialog to close")

    @staticmethod
    def _confirm_ready(dialog):
        for node in walk(dialog):
            if node.getRoleName() == "push button" and node.name in ("Open", "Save", "_Open", "_Save"):
                return node.getState().contains(atspi().STATE_SENSITIVE)
        return False

    def _focused_text(self, within):
        for node in walk(within):
            if node.getRoleName() == "text" and node.getState().contains(atspi().STATE_FOCUSED):
                return node
        return None

    # -- the list page --------------------------------------------------------

    def list_area(self):
        """Screen box of the list view's rows, below its column headers."""
        tab = self.page("List")
        view = tab.getChildAtIndex(0)
        x, y, width, height = self.extents(view)
        return x, y, width, height

    def list_rows(self):
        """Finds the rows of the list view by their pictures in the first column:
        returns one (centre y, picture) per row, the picture being "smiley" (yellow
        face), "diamond" (red diamond) or "other"."""
        x, y, width, height = self.list_area()
        strip_x, strip_w = x + 1, 26
        pixels = self.desktop.pixels(strip_x, y, strip_w, height)

        def kind(pixel):
            r, g, b = pixel
            if r > 200 and g > 200 and b < 90:
                return "yellow"
            if r > 200 and g < 90 and b < 90:
                return "red"
            return None

        rows, current = [], None
        for offset, line in enumerate(pixels):
            counts = {"yellow": 0, "red": 0}
            for pixel in line:
                k = kind(pixel)
                if k:
                    counts[k] += 1
            if counts["yellow"] + counts["red"] >= 2:
                if current is None:
                    current = {"top": offset, "bottom": offset, "yellow": 0, "red": 0}
                current["bottom"] = offset
                current["yellow"] += counts["yellow"]
                current["red"] += counts["red"]
            elif current is not None:
                rows.append(current)
                current = None
        if current is not None:
            rows.append(current)
        result = []
        for row in rows:
            if row["bottom"] - row["top"] < 5:
                continue
            centre = y + (row["top"] + row["bottom"]) // 2
            if row["yellow"] > 3 * row["red"]:
                picture = "smiley"
            elif row["red"] > 3 * row["yellow"]:
                picture = "diamond"
            else:
                picture = "other"
            result.append((centre, picture))
        return result

    def wait_rows(self, pictures, what):
        return wait_until(lambda: self._rows_are(pictures), QUICK, what)

    def _rows_are(self, pictures):
        rows = self.list_rows()
        return rows if [p for _, p in rows] == list(pictures) else None

    def row_point(self, rows, index):
        x, _, _, _ = self.list_area()
        return x + 60, rows[index][0]

    def popup(self, point, item_name):
        """Right-clicks at `point` in the list and clicks a popup menu entry once the
        menu is on screen (two entries share the mnemonic C, so the mouse it is)."""
        self.desktop.click(*point, button=3)
        item = wait_until(lambda: self.find_in_app("menu item", item_name), QUICK,
                          f"the popup menu with {item_name!r}")
        self.desktop.shot(f"popup menu {item_name}")
        self.click(item)
        wait_until(lambda: not self.running() or self.find_in_app("menu item", item_name) is None, QUICK,
                   "the popup menu to close")

    def checked(self, node):
        return node.getState().contains(atspi().STATE_CHECKED)

    def find_in_app(self, role, name):
        for top in self.toplevels():
            if top is None:
                continue
            node = self.find(role, name, within=top)
            if node is not None:
                return node
        return None

    def select_row(self, rows, index):
        self.focus_main()
        self.desktop.click(*self.row_point(rows, index))

    def docs_picture(self, docs, name, window=None):
        if not docs:
            return
        os.makedirs(docs, exist_ok=True)
        time.sleep(0.3)  # let the last repaint reach the screen
        self.desktop.window_picture(window or self.window, os.path.join(docs, name))
