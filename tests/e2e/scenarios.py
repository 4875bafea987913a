"""The scenarios. Each one checks what reaches the peers, what lands on disk and
what the window shows; the last two through the accessibility interface, and
the list view's pictures through the colours on screen (the list draws its rows
itself, so it offers no text to read)."""
import base64
import csv
import io
import json
import os
import re
import socket
import subprocess
import threading
import time

from desktop import StepFailed, wait_until
from peers import (LOOPBACK, Dante, GetOnlyOrigin, Microsocks, Origin, SoapEcho, Squid, TestCertificates,
                   Tinyproxy, TlsOrigin, free_port)
from program import QUICK, Program, showing, text_of, walk

DEFAULT_LIST = "default.xml"
EMPTY_LIST = b'<?xml version="1.0" encoding="utf-8"?>\n<ProxyList/>\n'
FORM_BODY = "Nr=12345&Daten=QWERTZU"
DEFAULT_PATH = "log/zqpost.pl"
SOAP_TEMPLATE = "\n".join([
    '<?xml version="1.0" encoding="utf-8" ?>',
    '<soap:Envelope xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
    'xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
    'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" >',
    ' <soap:Body>',
    ' </soap:Body>',
    '</soap:Envelope>'])
ECHO_ACTION = "urn:relayprober-echo#echoText"
ECHO_LINE = '  <echoText xmlns="urn:relayprober-echo"><text>hello relay</text></echoText>'
RECEIVED = re.compile(r"^ (\d+) bytes recieved !$")

SCENARIOS = {}


def scenario(function):
    SCENARIOS[function.__name__] = function
    return function


# -- expected bytes -------------------------------------------------------------

def list_file(rows):
    """A proxy list file as the program writes it: (ip, port, name, time-out, keep-alive)."""
    if not rows:
        return EMPTY_LIST
    lines = ['<?xml version="1.0" encoding="utf-8"?>', "<ProxyList>"]
    for ip, port, name, timeout, keep_alive in rows:
        lines += ["  <Proxy>", f"    <IpNr>{ip}</IpNr>", f"    <Port>{port}</Port>",
                  f"    <Name>{name}</Name>", f"    <Timeout>{timeout}</Timeout>",
                  f"    <KeepAlive>{keep_alive}</KeepAlive>", "  </Proxy>"]
    lines.append("</ProxyList>")
    return ("\n".join(lines) + "\n").encode()


def proxy_request(host, path, body, keep_alive):
    head = "\n".join([
        f"POST http://{host}/{path} HTTP/1.1",
        "Content-Type: application/x-www-form-urlencoded",
        "Accept: text/text, text/html, text/xml",
        "Accept-Language: de, en",
        "Accept-Charset: utf-8",
        "User-Agent: Mozilla/4.0",
        f"Host: {host}",
        f"Content-Length: {len(body.encode())}",
        "Proxy-Connection: Keep-Alive",
        f"Keep-Alive: {keep_alive}"])
    return head + "\n\n" + body + "\n\n"


def origin_request(authority, path, body, keep_alive):
    """The form request as written inside a TLS tunnel: origin form, the server's
    own connection header."""
    head = "\n".join([
        f"POST /{path} HTTP/1.1",
        "Content-Type: application/x-www-form-urlencoded",
        "Accept: text/text, text/html, text/xml",
        "Accept-Language: de, en",
        "Accept-Charset: utf-8",
        "User-Agent: Mozilla/4.0",
        f"Host: {authority}",
        f"Content-Length: {len(body.encode())}",
        "Connection: Keep-Alive",
        f"Keep-Alive: {keep_alive}"])
    return head + "\n\n" + body + "\n\n"


def soap_request(host, path, body, action):
    head = "\n".join([
        f"POST {path} HTTP/1.1",
        f"Host: {host}",
        "Content-Type: text/xml; charset=utf-8",
        f"Content-Length: {len(body.encode())}",
        f'SOAPAction: "{action}"'])
    return head + "\n\n" + body + "\n\n"


# -- small checks ---------------------------------------------------------------

def expect(condition, message):
    if not condition:
        raise StepFailed(message)


def expect_equal(actual, expected, what):
    if actual != expected:
        raise StepFailed(f"{what}:\n  expected {expected!r}\n  actual   {actual!r}")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def wait_file(path, expected, what, timeout=QUICK):
    def matches():
        return os.path.exists(path) and read_bytes(path) == expected
    try:
        wait_until(matches, timeout, what)
    except StepFailed:
        actual = read_bytes(path) if os.path.exists(path) else None
        raise StepFailed(f"{what}: {path} holds {actual!r}, expected {expected!r}")


def expect_no_dialog_for(program, seconds):
    """Watches for `seconds` that no dialog opens (log messages of the toolkit,
    for one, are shown only once the program is idle)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        dialogs = program.dialogs()
        if dialogs:
            texts = [n.name for d in dialogs for n in walk(d) if n.name]
            raise StepFailed(f"an unexpected dialog appeared: {texts}")
        time.sleep(0.1)


def received_count(message):
    match = RECEIVED.match(message)
    if not match:
        raise StepFailed(f"expected the message \" N bytes recieved !\", got {message!r}")
    return int(match.group(1))


def exit_through_menu(program):
    program.menu("f", "Exit", "e")
    program.wait_exit()


def change_dialog_texts(program, rows, index):
    """Opens "Change" on a row and returns the five field texts, then cancels."""
    program.select_row(rows, index)
    program.popup(program.row_point(rows, index), "Change")
    dialog = program.wait_dialog(None, "Change proxy")
    fields = [n for n in walk(dialog) if n.getRoleName() == "text"]
    texts = [text_of(f) for f in fields]
    program.desktop.shot(f"change dialog row {index}")
    program.desktop.activate(program.desktop.windows("^Change proxy$")[0])
    program.desktop.key("Escape")
    program.wait_no_dialog()
    return texts


def send_for_message(program):
    program.focus_main()
    program.click(program.find("push button", "Send"))
    return program.answer_message(timeout=30)


def send_and_answer(program):
    return received_count(send_for_message(program))


def connect_with_procon(program, address):
    fields = program.panel_fields()
    program.replace_text(fields["connection"], address)
    program.click(program.find("push button", "Pro-con"))
    wait_until(lambda: program.field("name") == "localhost", QUICK,
               "the name field to show the reverse name of 127.0.0.1")


def check_page_fields(page):
    """The Check page's text fields are, in order: the time-out, the connect
    time-out, the text a reply must contain (how many at once is a spin button) and
    the filter's text."""
    fields = [n for n in walk(page) if n.getRoleName() == "text"]
    if len(fields) != 4:
        raise StepFailed(f"expected four text fields on the Check page, found {len(fields)}")
    return fields


def time_out_field(page):
    return check_page_fields(page)[0]


def open_check_options(program, page, open=True):
    """Opens (or closes) the Check page's Options row, where the check's options
    are folded away, with a click on its title."""
    title = program.need("toggle button", "Options", within=page)
    if showing(time_out_field(page)) != open:
        # Open, the row's extents take in the options too: the title is its top line.
        x, y, _, _ = program.extents(title)
        program.desktop.click(x + 20, y + 8)
    wait_until(lambda: showing(time_out_field(page)) == open, QUICK,
               f"the check's options {'on screen' if open else 'folded away'}")


def page_labels(page, part):
    """The texts of the labels of a page that hold `part`, read live: a label's
    accessible name may lag behind."""
    return [text_of(n) for n in walk(page) if n.getRoleName() == "label" and part in text_of(n)]


def wait_progress(page, done, timeout=20):
    """Waits until the Check page's progress line holds `done`."""
    try:
        wait_until(lambda: any(done in text for text in page_labels(page, " checked")), timeout,
                   f"the progress line {done!r}")
    except StepFailed:
        raise StepFailed(f"the progress line reads {page_labels(page, ' checked')!r}, expected {done!r}")


def choose_in_filter(program, page, entry):
    """Opens the Check page's "Show:" choice with a click and clicks an entry of it."""
    program.click(program.find("combo box", within=page))
    item = wait_until(lambda: program.find_in_app("menu item", entry), QUICK, f"the filter's entry {entry!r}")
    program.desktop.shot(f"filter {entry}")
    program.click(item)
    wait_until(lambda: program.find_in_app("menu item", entry) is None, QUICK, "the filter's list to close")


def transfer_texts(program):
    """The Send-text and the Response-text (below the tunnel and TLS box)."""
    _, sent, response = program.page_texts("Transfer")
    return text_of(sent), text_of(response)


def tunnel_text(program):
    return text_of(program.page_texts("Transfer")[0])


def timeout_label(program):
    page = program.page("Transfer")
    labels = [n.name for n in walk(page) if n.getRoleName() == "label" and n.name.endswith(" seconds")]
    return labels[0] if labels else None


# -- scenarios ------------------------------------------------------------------

@scenario
def first_start(ctx):
    """An empty folder: the window opens without any dialog; File > Exit writes
    the empty list."""
    program = Program(ctx.desktop, ctx.binary, ctx.workdir).start()
    expect_no_dialog_for(program, 2.0)
    expect_equal(program.frame().name, "kalvor relayprober", "window title")
    expect_equal([t.name for t in program.find_all("page tab")], ["List", "Transfer", "Data", "SOAP", "Check"],
                 "notebook pages")
    expect_equal(program.selected_page(), "List", "page in front at start")
    expect(not program.menu_item_enabled("Undo"), "Edit > Undo is enabled at start")
    expect(not os.path.exists(os.path.join(ctx.workdir, DEFAULT_LIST)),
           "default.xml exists before the window closed")
    exit_through_menu(program)
    wait_file(os.path.join(ctx.workdir, DEFAULT_LIST), EMPTY_LIST, "the empty list on close")
    ctx.log("first start: no dialog, empty default.xml written on exit")


@scenario
def proxy_send(ctx):
    """Two proxies from default.xml; Commit the tinyproxy row, Send through it."""
    origin = Origin(8080).start()
    proxy = Tinyproxy(ctx.desktop, ctx.desktop.root, 8888).start()
    try:
        spare_port = str(free_port())
        rows = [("localhost", spare_port, "spare", "12", "400"),
                (LOOPBACK, str(proxy.port), "tinyproxy", "15", "350")]
        write_bytes(os.path.join(ctx.workdir, DEFAULT_LIST), list_file(rows))
        program = Program(ctx.desktop, ctx.binary, ctx.workdir).start()
        seen = program.wait_rows(["diamond", "diamond"], "two rows, each with the red diamond")
        ctx.desktop.shot("two proxies listed")
        for index, row in enumerate(rows):
            expect_equal(change_dialog_texts(program, seen, index), list(row), f"row {index} in the dialog")

        program.select_row(seen, 1)
        program.popup(program.row_point(seen, 1), "Commit")
        address = f"{LOOPBACK}:{proxy.port}"
        wait_until(lambda: program.field("connection") == address and program.field("name") == "localhost",
                   QUICK, "the connection row to show the committed proxy")
        expect_equal(timeout_label(program), "15 seconds", "time-out label after Commit")
        ctx.desktop.shot("committed")

        fields = program.panel_fields()
        target = f"{LOOPBACK}:{origin.port}"
        program.replace_text(fields["host"], target)
        expect_equal(program.field("request"), DEFAULT_PATH, "request path")
        # The program lays a page's text out, and so gives it to the accessibility
        # bus, once the page is in front, as the user looks at it.
        program.show_page("Data")
        expect_equal(text_of(program.page_texts("Data")[0]), FORM_BODY, "Data page")
        count = send_and_answer(program)

        exchange = origin.wait_requests(1)[0]
        head = exchange.head.decode()
        expect(head.startswith(f"POST /{DEFAULT_PATH} HTTP/1.1\r\n"),
               f"the proxy forwarded another request line: {head.splitlines()[0]!r}")
        expect(f"\r\nHost: {target}\r\n" in head, f"Host header missing in {head!r}")
        expect(re.search(r"(?im)^Content-Length: 22\r$", head), f"Content-Length 22 missing in {head!r}")
        expect_equal(exchange.body, FORM_BODY.encode(), "body at the origin")
        expect_equal(len(origin.snapshot()), 1, "connections at the origin")

        expect_equal(program.selected_page(), "Transfer", "page in front after Send")
        sent, response = transfer_texts(program)
        expected_request = proxy_request(target, DEFAULT_PATH, FORM_BODY, 350)
        expect_equal(sent, expected_request, "Send-text on the Transfer page")
        ctx.desktop.shot("transfer page")
        program.docs_picture(ctx.docs, "transfer-page.png")
        # The same bytes through the same proxy give the reply the program must have had.
        reply = proxy.relay(expected_request.encode())
        expect(reply.endswith(Origin.REPLY_BODY), f"the proxy's reply lacks the origin's body: {reply!r}")
        expect_equal(response, reply.decode(), "Response-text on the Transfer page")
        expect_equal(count, len(reply), "bytes reported in the message box")

        program.show_page("List")
        program.wait_rows(["diamond", "smiley"], "the smiley on the tinyproxy row only")
        ctx.desktop.shot("smiley")
        exit_through_menu(program)
        expected = [rows[0], (LOOPBACK, str(proxy.port), "localhost", "15", "350")]
        wait_file(os.path.join(ctx.workdir, DEFAULT_LIST), list_file(expected), "the list on close")
        ctx.log(f"proxy send: {count} bytes through tinyproxy, body unchanged at the origin")
    finally:
        origin.stop()


@scenario
def list_check(ctx):
    """The Check page: every proxy of the list at once, through tinyproxy, a peer that
    accepts and never answers and a port nobody listens on; the counts per verdict,
    the results saved, then only the answering ones shown through the filter and
    saved, and the answering proxy saved to a file of its own."""
    origin = Origin(8080).start()
    proxy = Tinyproxy(ctx.desktop, ctx.desktop.root, 8888).start()
    # The kernel completes the connection in the listener's queue; nobody ever reads.
    silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        silent.bind((LOOPBACK, 0))
        silent.listen(8)
        rows = [(LOOPBACK, str(proxy.port), "tinyproxy", "15", "350"),
                (LOOPBACK, str(silent.getsockname()[1]), "silent", "80", "300"),
                (LOOPBACK, str(free_port()), "nobody", "80", "300")]
        write_bytes(os.path.join(ctx.workdir, DEFAULT_LIST), list_file(rows))
        program = Program(ctx.desktop, ctx.binary, ctx.workdir).start()
        program.wait_rows(["diamond"] * 3, "three rows, each with the red diamond")
        target = f"{LOOPBACK}:{origin.port}"
        program.replace_text(program.panel_fields()["host"], target)

        page = program.show_page("Check")
        open_check_options(program, page)
        expect_equal(text_of(time_out_field(page)), "10", "the check's time-out at start")
        # One time-out for this check, as checkers offer: the rows' own are 15 and 80 s.
        program.replace_text(time_out_field(page), "2")
        ctx.desktop.shot("check options open")
        started = time.monotonic()
        program.click(program.find("push button", "Check all", within=page))
        done = "3 of 3 checked \u00b7 1 answered"
        wait_progress(page, done, 20)
        took = time.monotonic() - started
        expect(took < 6, f"the check took {took:.1f} s; the silent proxy's time-out is 2 s")
        progress = page_labels(page, " checked")[0]
        expect(re.search(r" \u00b7 [0-9]+\.[0-9] s \u00b7 [0-9.,]+ a second$", progress),
               f"the progress line gives the run's duration and rate: {progress!r}")
        counts = "1 answered \u00b7 1 refused \u00b7 1 connected but no reply within the time-out"
        wait_until(lambda: page_labels(page, counts), QUICK, f"the counts {counts!r}")
        wait_until(lambda: page_labels(page, "3 of 3 shown"), QUICK, "3 of 3 shown")
        # Options set, the row is closed again: the results get the room.
        open_check_options(program, page, open=False)
        ctx.desktop.shot("check ended")
        program.docs_picture(ctx.docs, "check-page.png")

        results = os.path.join(ctx.workdir, "results.csv")
        program.click(program.find("push button", "Save results as..", within=page))
        program.choose_file("Save results as", results, save=True)
        wait_until(lambda: os.path.exists(results), QUICK, "the results file")
        lines = read_bytes(results).decode().split("\r\n")
        ctx.log("results: " + " | ".join(lines))
        expect_equal(lines[0], "IP-number,Port,Name,Verdict,Reply,Connect ms,First byte ms,Total ms,Bytes,"
                     "Tunnel ms,Handshake ms,TLS,Kind,Tries",
                     "the CSV header")
        verdicts = {line.split(",")[2]: line.split(",")[3] for line in lines[1:] if line}
        expect_equal(verdicts, {"tinyproxy": "answered", "silent": "connected but no reply within the time-out",
                                "nobody": "refused"},
                     "the verdicts")
        wait_until(lambda: page_labels(page, f"3 rows saved to {results}"), QUICK,
                   "the progress line saying where the rows went")

        exchange = origin.wait_requests(1)[0]
        head = exchange.head.decode()
        expect(head.startswith(f"POST /{DEFAULT_PATH} HTTP/1.1\r\n"),
               f"the proxy forwarded another request line: {head.splitlines()[0]!r}")
        expect_equal(exchange.body, FORM_BODY.encode(), "body at the origin")
        expect_equal(len(origin.snapshot()), 1, "connections at the origin")

        # Only the answering proxies, chosen in the filter with the mouse: the saves
        # then write the rows shown.
        choose_in_filter(program, page, "answered")
        wait_until(lambda: page_labels(page, "1 of 3 shown"), QUICK, "1 of 3 shown after choosing answered")
        ctx.desktop.shot("only the answering proxies")
        shown = os.path.join(ctx.workdir, "answered.csv")
        program.click(program.find("push button", "Save results as..", within=page))
        program.choose_file("Save results as", shown, save=True)
        wait_until(lambda: os.path.exists(shown), QUICK, "the file of the results shown")
        shown_lines = [line for line in read_bytes(shown).decode().split("\r\n")[1:] if line]
        expect_equal([line.split(",")[2:4] for line in shown_lines], [["tinyproxy", "answered"]],
                     "the rows shown with the filter at answered")
        wait_until(lambda: page_labels(page, f"1 row saved to {shown}"), QUICK, "the save of one row said")

        answering = os.path.join(ctx.workdir, "answering.xml")
        program.click(program.find("push button", "Save answering proxies as..", within=page))
        program.choose_file("Save answering proxies as", answering, save=True)
        wait_file(answering, list_file(rows[:1]), "the answering proxies file")
        wait_until(lambda: page_labels(page, f"1 answering proxy saved to {answering}"), QUICK,
                   "the save of the answering proxy said")

        program.show_page("List")
        program.wait_rows(["smiley", "diamond", "diamond"],
                          "the smiley on the tinyproxy row, the diamond on the others")
        ctx.desktop.shot("list after the check")

        # The rows that did not answer go, and one Undo brings them back in their place.
        program.menu("e", "Delete rows that did not answer", "d")
        program.wait_rows(["smiley"], "only the tinyproxy row left")
        ctx.desktop.shot("rows that did not answer deleted")
        program.menu("e", "Undo", "u")
        program.wait_rows(["smiley", "diamond", "diamond"], "the two rows back below the tinyproxy row")

        # The silent proxy wakes up and answers; "Check again" asks it and the refusing
        # one again, not tinyproxy.
        awake = AnsweringListener(silent)
        page = program.show_page("Check")
        program.click(program.find("push button", "Check again what did not answer", within=page))
        done = "3 of 3 checked \u00b7 2 answered"
        wait_progress(page, done, 20)
        ctx.desktop.shot("checked again")
        expect_equal(len(origin.snapshot()), 1, "connections at the origin: tinyproxy was not asked again")
        expect(awake.answered >= 1, "the silent proxy was not asked again")
        program.show_page("List")
        program.wait_rows(["smiley", "smiley", "diamond"], "the smiley on the two rows that answered")

        exit_through_menu(program)
        wait_file(os.path.join(ctx.workdir, DEFAULT_LIST), list_file(rows), "the list on close")
        ctx.log(f"list check: 3 proxies in {took:.1f} s, the tinyproxy row answered, shown alone and saved; "
                "the other rows deleted and undone, then checked again: the silent one answered")
    finally:
        try:
            # Wakes the listener's accept, should it be waiting in one.
            silent.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        silent.close()
        origin.stop()


class AnsweringListener:
    """Takes over a listening socket: answers every request on it with a 200 from now on."""

    def __init__(self, listener):
        self.answered = 0
        self._listener = listener
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            with connection:
                try:
                    connection.settimeout(5)
                    data = b""
                    while b"\n\n" not in data and b"\r\n\r\n" not in data:
                        chunk = connection.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                    if not data:
                        continue
                    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
                    self.answered += 1
                except OSError:
                    continue


@scenario
def https_send_and_check(ctx):
    """HTTPS through tinyproxy with a test CA the program is pointed at: Commit the
    tinyproxy row, Send to an https:// Host (CONNECT, TLS inside the tunnel, the
    request in origin form); forget the CA, turn verification off and on, trust the CA
    again, all through the Settings menu; then check the list with the same Host."""
    certificates = TestCertificates(ctx.desktop.root)
    origin = TlsOrigin(certificates).start()
    proxy = Tinyproxy(ctx.desktop, ctx.desktop.root).start()
    try:
        rows = [(LOOPBACK, str(proxy.port), "tinyproxy", "15", "350"),
                (LOOPBACK, str(free_port()), "nobody", "15", "300")]
        write_bytes(os.path.join(ctx.workdir, DEFAULT_LIST), list_file(rows))
        program = Program(ctx.desktop, ctx.binary, ctx.workdir).start(
            env={"RELAYPROBER_CA_FILE": certificates.ca})
        seen = program.wait_rows(["diamond", "diamond"], "two rows, each with the red diamond")
        program.select_row(seen, 0)
        program.popup(program.row_point(seen, 0), "Commit")
        wait_until(lambda: program.field("connection") == f"{LOOPBACK}:{proxy.port}", QUICK,
                   "the connection row to show the committed proxy")

        authority = f"localhost:{origin.port}"
        program.replace_text(program.panel_fields()["host"], f"https://{authority}")
        count = send_and_answer(program)

        exchange = origin.wait_requests(1)[0]
        expected_request = origin_request(authority, DEFAULT_PATH, FORM_BODY, 350)
        # What follows the request on the wire is the end of TLS, not more request.
        received = exchange.data[:len(expected_request.encode())]
        expect_equal(received.decode(), expected_request, "the request the server decrypted")
        sent, response = transfer_texts(program)
        expect_equal(sent, expected_request, "Send-text on the Transfer page")
        expect_equal(response, origin.reply.decode(), "Response-text on the Transfer page")
        expect_equal(count, len(origin.reply), "bytes reported in the message box")
        tunnel = tunnel_text(program)
        for part in (f"CONNECT {authority} HTTP/1.1", "200", "TLSv1.", "relayprober test CA", "localhost"):
            expect(part in tunnel, f"{part!r} missing from the tunnel and TLS box: {tunnel!r}")
        ctx.desktop.shot("https transfer page")
        program.docs_picture(ctx.docs, "transfer-page-https.png")

        # The certificate choices of the Settings menu, through the menu itself.
        program.menu("s", "Forget the trusted CA file", "f")
        message = send_for_message(program)
        expect(message.startswith("Certificate not trusted: "), f"without the test CA: {message!r}")
        program.menu("s", "Verify server certificates", "v")
        expect_equal(received_count(send_for_message(program)), len(origin.reply), "bytes with verification off")
        expect("not checked" in tunnel_text(program), "the box does not say the certificate went unchecked")
        program.menu("s", "Verify server certificates", "v")
        program.menu("s", "Trust a CA file..", "c")
        program.choose_file("Trust a CA file", certificates.ca, save=False)
        expect_equal(received_count(send_for_message(program)), len(origin.reply), "bytes with the CA trusted again")

        page = program.show_page("Check")
        open_check_options(program, page)
        program.replace_text(time_out_field(page), "5")
        program.click(program.find("push button", "Check all", within=page))
        wait_progress(page, "2 of 2 checked \u00b7 1 answered")
        results = os.path.join(ctx.workdir, "results.csv")
        program.click(program.find("push button", "Save results as..", within=page))
        program.choose_file("Save results as", results, save=True)
        wait_until(lambda: os.path.exists(results), QUICK, "the results file")
        lines = [line.split(",") for line in read_bytes(results).decode().split("\r\n")[1:] if line]
        ctx.log("results: " + " | ".join(",".join(line) for line in lines))
        # Commit gave the tinyproxy row the name its address resolves back to: tell the rows by port.
        by_port = {line[1]: line for line in lines}
        tinyproxy, nobody = by_port[rows[0][1]], by_port[rows[1][1]]
        expect_equal(tinyproxy[3], "answered", "the tinyproxy row's verdict")
        expect(tinyproxy[11].startswith("TLSv1."), f"TLS version missing: {tinyproxy}")
        expect_equal(tinyproxy[-2], "http", "the kind the tinyproxy row was spoken to")
        expect_equal(nobody[3], "refused", "the row where nothing listens")
        answered = [e for e in origin.wait_requests(4) if e.answered]
        expect_equal(len(answered), 4, "requests at the TLS server: three Sends' and the check's")
        exit_through_menu(program)
        ctx.log(f"https: {count} bytes through tinyproxy's tunnel, and the check answered over TLS")
    finally:
        origin.stop()


@scenario
def https_check_through_squid(ctx):
    """The command line checks a list through squid with an https:// Host from a
    settings file and the test CA given with --cacert: a port squid allows CONNECT to
    answers over TLS; one it does not is "tunnel refused" with squid's status line;
    without --cacert the certificate is not trusted, and --insecure lets it through; a
    server that speaks TLS 1.0 alone is refused by name, and answers with --tls-legacy.
    The exit status says whether squid answered; with the CSV on standard output no
    proxy line is printed there, and without it squid's address is the one line."""
    certificates = TestCertificates(ctx.desktop.root)
    allowed = TlsOrigin(certificates).start()
    other = TlsOrigin(certificates).start()
    legacy = TlsOrigin(certificates, tls10_only=True).start()
    squid = Squid(ctx.desktop, ctx.desktop.root, [allowed.port, legacy.port]).start()
    try:
        list_path = os.path.join(ctx.workdir, "proxies.xml")
        write_bytes(list_path, list_file([(LOOPBACK, str(squid.port), "squid", "15", "300")]))

        def check(origin, status, *options):
            settings = os.path.join(ctx.workdir, f"https-{origin.port}.txt")
            write_bytes(settings, (f"Method:0\r\nConnection:{LOOPBACK}:{squid.port}\r\n"
                                   f"Host:https://localhost:{origin.port}\r\nRequest:{DEFAULT_PATH}\r\n"
                                   "SOAP-action:\r\nData-file:\r\n").encode())
            run = subprocess.run([ctx.binary, "--check", list_path, "--settings", settings, "--timeout", "10",
                                  "--csv", "-", *options], capture_output=True, timeout=60)
            expect_equal(run.returncode, status, f"exit status of the check ({run.stderr.decode(errors='replace')})")
            row = run.stdout.decode().split("\r\n")[1].split(",")
            ctx.log(f"through squid to {origin.port} {' '.join(options)}: {','.join(row)}")
            return row

        row = check(allowed, 0, "--cacert", certificates.ca)
        expect_equal(row[3:5], ["answered", "HTTP/1.0 200 OK"], "verdict and reply through squid's tunnel")
        expect(row[11].startswith("TLSv1."), f"TLS version missing: {row}")
        expect_equal(row[-2], "http", "the kind squid was spoken to")
        expect_equal(len(allowed.wait_requests(1)), 1, "requests at the TLS server")
        row = check(other, 1, "--cacert", certificates.ca)
        expect_equal(row[3:5], ["tunnel refused", "HTTP/1.1 403 Forbidden"], "a port squid does not open")
        row = check(allowed, 1)
        expect_equal(row[3], "certificate not trusted", "the test CA not given")
        row = check(allowed, 0, "--insecure")
        expect_equal(row[3], "answered", "verification off")
        row = check(legacy, 1, "--cacert", certificates.ca)
        expect_equal(row[3:5], ["TLS handshake failed", "the server offers only TLS 1.0"], "a TLS 1.0 server")
        row = check(legacy, 0, "--cacert", certificates.ca, "--tls-legacy")
        expect_equal([row[3], row[11]], ["answered", "TLSv1"], "a TLS 1.0 server with --tls-legacy")
        # A script's way: the answering proxies on standard output, the summary on
        # standard error.
        run = subprocess.run([ctx.binary, "--check", list_path, "--host", f"https://localhost:{allowed.port}",
                              "--request", DEFAULT_PATH, "--timeout", "10", "--insecure"],
                             capture_output=True, timeout=60)
        expect_equal(run.returncode, 0, f"exit status of the check ({run.stderr.decode(errors='replace')})")
        expect_equal(run.stdout.decode(), f"{LOOPBACK}:{squid.port}\n", "the answering proxy on standard output")
        # The Host is this machine, as the window would warn: said first.
        err = run.stderr.decode().splitlines()
        expect(len(err) == 2 and err[0].startswith("relayprober: the Host is this machine: ")
               and err[1].startswith("1 of 1 checked \u00b7 1 answered"), f"warning and summary: {run.stderr!r}")
    finally:
        allowed.stop()
        other.stop()
        legacy.stop()


@scenario
def command_line_request(ctx):
    """The command line aims its request with a URL, a method and a header line of
    the user's own, through tinyproxy and squid named with --proxy or piped in as a
    list, at an origin that answers GET alone: POST, the default, gets its 501; GET
    is answered with 200 and the origin logs GET /ping with the user's User-Agent.
    HEAD through squid, which keeps the connection open, ends as soon as the head has
    come. --request-file bytes reach a recording peer exactly as written. A CSV file
    that cannot be written ends the program at once, before any connection."""
    origin = GetOnlyOrigin().start()
    recorder = Origin().start()
    tinyproxy = Tinyproxy(ctx.desktop, ctx.desktop.root).start()
    squid = Squid(ctx.desktop, ctx.desktop.root, [origin.port]).start()
    proxies = [f"{LOOPBACK}:{tinyproxy.port}", f"{LOOPBACK}:{squid.port}"]
    url = f"http://{LOOPBACK}:{origin.port}/ping"

    def run(*args, stdin=b""):
        started = time.monotonic()
        done = subprocess.run([ctx.binary, "--timeout", "10", *args], input=stdin, capture_output=True, timeout=60)
        seconds = time.monotonic() - started
        ctx.log(f"relayprober {' '.join(args)}: status {done.returncode} in {seconds:.2f} s")
        return done, seconds

    def rows(done):
        return {row[1]: row for row in csv.reader(io.StringIO(done.stdout.decode(), newline=""))
                if row and row[0] == LOOPBACK}

    try:
        # POST, the default: the origin refuses it, so no proxy is answered.
        done, _ = run("--proxy", proxies[0], "--proxy", proxies[1], "--url", url, "--csv", "-")
        expect_equal(done.returncode, 1, f"exit status of a POST ({done.stderr!r})")
        for port, row in rows(done).items():
            expect("501" in row[4], f"the origin's 501 through {port}: {row}")
        expect(done.stderr.decode().find("the Host is this machine") >= 0, f"the Host warning: {done.stderr!r}")

        # GET with a User-Agent of the user's own, both proxies named with --proxy.
        before = len(origin.snapshot())
        done, _ = run("--proxy", proxies[0], "--proxy", proxies[1], "--url", url, "--method", "GET",
                      "-H", "User-Agent: probe/1", "--csv", "-", "-q")
        expect_equal(done.returncode, 0, f"exit status of a GET ({done.stderr!r})")
        found = rows(done)
        expect_equal(sorted(found), sorted([str(tinyproxy.port), str(squid.port)]), "a row for each proxy")
        for port, row in found.items():
            expect(row[3] == "answered" and " 200 OK" in row[4], f"answered with 200 through {port}: {row}")
        exchanges = origin.wait_requests(before + 2)[before:]
        for exchange in exchanges:
            line = exchange.data.split(b"\n", 1)[0].decode(errors="replace")
            expect(line.startswith("GET /ping "), f"the origin's request line: {line!r}")
            expect(re.search(rb"(?im)^user-agent: probe/1\r?$", exchange.head),
                   f"the user's User-Agent at the origin: {exchange.head!r}")
            expect(not re.search(rb"(?im)^content-length:", exchange.head), f"no body for GET: {exchange.head!r}")

        # The list on standard input: each answering proxy a line on standard output.
        done, _ = run("--check", "-", "--url", url, "--method", "GET", "-q",
                      stdin=("\n".join(proxies) + "\n").encode())
        expect_equal(done.returncode, 0, f"exit status of the list on standard input ({done.stderr!r})")
        expect_equal(sorted(done.stdout.decode().splitlines()), sorted(proxies), "the answering proxies")

        # HEAD through squid, which keeps the connection open: over when the head is in.
        done, seconds = run("--proxy", proxies[1], "--url", url, "--method", "HEAD", "--csv", "-", "-q")
        expect_equal(done.returncode, 0, f"exit status of HEAD ({done.stdout!r})")
        expect(seconds < 3, f"HEAD took {seconds:.2f} s of a 10 s time-out")
        expect_equal(origin.snapshot()[-1].data.split(b" ", 1)[0], b"HEAD", "the method at the origin")

        # The file's bytes as they are: odd line ends, spacing and case included.
        exact = (f"GET http://{LOOPBACK}:{recorder.port}/exact?q=1 HTTP/1.1\r\nHost: {LOOPBACK}\n"
                 "x-ODD:   spaced  \r\nContent-Length: 4\r\n\r\nbody").encode()
        request_file = os.path.join(ctx.workdir, "request.txt")
        write_bytes(request_file, exact)
        done, _ = run("--proxy", f"{LOOPBACK}:{recorder.port}", "--host", f"{LOOPBACK}:{recorder.port}",
                      "--request-file", request_file, "-q")
        expect_equal(done.returncode, 0, f"exit status of --request-file ({done.stderr!r})")
        recorded = recorder.wait_requests(1)
        wait_until(lambda: recorded[0].closed, QUICK, "the program to close the connection")
        expect_equal(recorded[0].data, exact, "the bytes at the recording peer")

        # A CSV file that cannot be written: told at once, and no proxy is spoken to.
        listener = Origin().start()
        try:
            done, seconds = run("--proxy", f"{LOOPBACK}:{listener.port}", "--url", url,
                                "--csv", "/nonexistent/folder/results.csv")
            expect_equal(done.returncode, 3, "exit status of an unwritable --csv")
            expect(seconds < 1, f"the unwritable --csv took {seconds:.2f} s")
            expect_equal(done.stderr.decode(), "relayprober: cannot write the results to "
                         "/nonexistent/folder/results.csv: No such file or directory\n", "the message")
            time.sleep(0.3)
            expect_equal(len(listener.snapshot()), 0, "connections to the listening proxy")
        finally:
            listener.stop()
    finally:
        origin.stop()
        recorder.stop()


@scenario
def json_lines_through_tinyproxy(ctx):
    """The command line's JSON Lines as a script reads them: a text list with
    tinyproxy, tinyproxy with BasicAuth given its user and password, and a port nobody
    listens on, checked with --json - piped into jq -c .: jq reads one object a line,
    one for each proxy, standard output holds nothing else, the verdict keys say what
    became of each, and no password is written."""
    origin = Origin().start()
    plain = Tinyproxy(ctx.desktop, ctx.desktop.root).start()
    guarded = Tinyproxy(ctx.desktop, ctx.desktop.root, basic_auth=("rp", "s3cret")).start()
    try:
        list_path = os.path.join(ctx.workdir, "list.txt")
        raw_path = os.path.join(ctx.workdir, "raw.jsonl")
        lines = [f"{LOOPBACK}:{plain.port}", f"rp:s3cret@{LOOPBACK}:{guarded.port}", f"{LOOPBACK}:{free_port()}"]
        write_bytes(list_path, ("\n".join(lines) + "\n").encode())
        pipeline = (f"set -o pipefail; {ctx.binary} --check {list_path} --host {LOOPBACK}:{origin.port} "
                    f"--timeout 10 --json - | tee {raw_path} | jq -c .")
        run = subprocess.run(["bash", "-c", pipeline], capture_output=True, timeout=60)
        expect_equal(run.returncode, 0, f"exit status of the pipeline ({run.stderr.decode(errors='replace')})")
        raw = read_bytes(raw_path).decode()
        parsed = run.stdout.decode().splitlines()
        expect_equal(len(raw.splitlines()), len(lines), f"one line a proxy on standard output: {raw!r}")
        expect_equal(len(parsed), len(lines), "one object a line as jq read them")
        records = sorted((json.loads(line) for line in parsed), key=lambda r: r["index"])
        expect_equal([r["verdict"] for r in records],
                     ["answered", "answered", "refused"], "the verdict keys")
        expect_equal([r["reply"] for r in records[:2]], ["HTTP/1.0 200 OK"] * 2, "the origin's reply through tinyproxy")
        expect_equal([records[1]["address"], records[1]["proxy"]["user"]], ["rp:***@127.0.0.1", "rp"],
                     "the user, the password hidden")
        expect("s3cret" not in raw, f"the password on standard output: {raw!r}")
        origin.wait_requests(2)
        expect("3 of 3 checked \u00b7 2 answered" in run.stderr.decode(), f"summary: {run.stderr!r}")
        ctx.log(f"JSON Lines through tinyproxy: {[r['verdict'] for r in records]}")
    finally:
        origin.stop()


@scenario
def text_list_kinds(ctx):
    """A text list as users download it, imported through File > Import list..: an
    HTTP proxy (tinyproxy), dante as SOCKS5 (with and without the scheme) and SOCKS4, an
    HTTP proxy with a password (tinyproxy with BasicAuth) and a SOCKS5 proxy with a
    password in the host:port:user:password form of bought lists (microsocks), with a
    comment, a blank line, a line that is no proxy and a duplicate. Checked with
    "Detect the kind" through real input, the answering proxies saved as text; then
    the SOCKS5 row and the password row are each Committed and Sent through."""
    origin = Origin().start()
    plain = Tinyproxy(ctx.desktop, ctx.desktop.root).start()
    guarded = Tinyproxy(ctx.desktop, ctx.desktop.root, basic_auth=("rp", "s3cret")).start()
    dante = Dante(ctx.desktop, ctx.desktop.root).start()
    socks_pw = Microsocks(ctx.desktop, "rp", "s3cret").start()
    try:
        write_bytes(os.path.join(ctx.workdir, DEFAULT_LIST), EMPTY_LIST)
        bought = os.path.join(ctx.workdir, "bought.txt")
        lines = [
            "# proxies bought today",
            f"{LOOPBACK}:{plain.port}",
            "",
            f"socks5://{LOOPBACK}:{dante.port}",
            f"{LOOPBACK}:{dante.port}",
            f"socks4://{LOOPBACK}:{dante.port}",
            f"rp:s3cret@{LOOPBACK}:{guarded.port}",
            f"{LOOPBACK}:{socks_pw.port}:rp:s3cret",
            "this is not a proxy",
            f"{LOOPBACK}:{plain.port}",
        ]
        write_bytes(bought, ("\r\n".join(lines) + "\r\n").encode())
        program = Program(ctx.desktop, ctx.binary, ctx.workdir).start()
        program.menu("f", "Import list..", "i")
        program.choose_file("Import list", bought, save=False)
        message = program.answer_message()
        ctx.log(f"import message: {message!r}")
        expect("6 proxies" in message and "line 9:" in message and "line 10:" in message,
               f"the import message names the proxies added, the bad line 9 and the duplicate line 10: {message!r}")
        rows = wait_until(lambda: (lambda seen: seen if len(seen) == 6 else None)(program.list_rows()), QUICK,
                          "the six proxies of the list on the List page")
        ctx.desktop.shot("text list imported")

        page = program.show_page("Check")
        program.replace_text(program.panel_fields()["host"], f"{LOOPBACK}:{origin.port}")
        open_check_options(program, page)
        program.replace_text(time_out_field(page), "5")
        program.click(program.find("check box", "Detect the kind", within=page))
        program.click(program.find("push button", "Check all", within=page))
        wait_progress(page, "6 of 6 checked \u00b7 6 answered", 30)
        ctx.desktop.shot("text list checked with kinds detected")

        results = os.path.join(ctx.workdir, "results.csv")
        program.click(program.find("push button", "Save results as..", within=page))
        program.choose_file("Save results as", results, save=True)
        wait_until(lambda: os.path.exists(results), QUICK, "the results file")
        csv = read_bytes(results).decode()
        ctx.log("results: " + " | ".join(csv.split("\r\n")))
        expect("s3cret" not in csv, "a password in the results file")
        kinds = {(line.split(",")[0], line.split(",")[1]): (line.split(",")[3], line.split(",")[-2])
                 for line in csv.split("\r\n")[1:] if line}
        expect_equal(kinds, {
            (LOOPBACK, str(plain.port)): ("answered", "http (detected)"),
            (f"socks5://{LOOPBACK}", str(dante.port)): ("answered", "socks5"),
            (LOOPBACK, str(dante.port)): ("answered", "socks5 (detected)"),
            (f"socks4://{LOOPBACK}", str(dante.port)): ("answered", "socks4"),
            (f"rp:***@{LOOPBACK}", str(guarded.port)): ("answered", "http (detected)"),
            # The import writes a bought list's host:port:user:password as user:password@host.
            (f"rp:***@{LOOPBACK}", str(socks_pw.port)): ("answered", "socks5 (detected)"),
        }, "verdicts and kinds")

        answering = os.path.join(ctx.workdir, "working.txt")
        program.click(program.find("push button", "Save answering proxies as..", within=page))
        program.choose_file("Save answering proxies as", answering, save=True)
        expected_list = "".join(line + "\n" for line in [
            f"{LOOPBACK}:{plain.port}",
            f"socks5://{LOOPBACK}:{dante.port}",
            f"socks5://{LOOPBACK}:{dante.port}",
            f"socks4://{LOOPBACK}:{dante.port}",
            f"rp:s3cret@{LOOPBACK}:{guarded.port}",
            f"socks5://rp:s3cret@{LOOPBACK}:{socks_pw.port}"]).encode()
        wait_file(answering, expected_list, "the answering proxies as a text list")
        expect_equal(oct(os.stat(answering).st_mode & 0o777), oct(0o600), "the mode of a list holding passwords")

        answered = [e for e in origin.wait_requests(6) if e.answered]
        for exchange in answered:
            head = exchange.head.decode(errors="replace")
            expect(head.startswith(f"POST /{DEFAULT_PATH} HTTP/1.1\r\n") or
                   head.startswith(f"POST /{DEFAULT_PATH} HTTP/1.1\n"),
                   f"the origin got another request line: {head.splitlines()[0]!r}")
            expect("s3cret" not in head and "Proxy-Authorization" not in head,
                   f"the proxy's credentials reached the origin: {head!r}")

        # Commit the SOCKS5 row and Send through dante: the request in origin form.
        program.show_page("List")
        program.select_row(rows, 1)
        program.popup(program.row_point(rows, 1), "Commit")
        wait_until(lambda: program.field("connection") == f"socks5://{LOOPBACK}:{dante.port}", QUICK,
                   "the connection row to show the committed SOCKS5 proxy")
        target = f"{LOOPBACK}:{origin.port}"
        before = len(origin.snapshot())
        count = send_and_answer(program)
        expect_equal(count, len(origin.reply), "bytes reported for the Send through SOCKS5")
        sent, response = transfer_texts(program)
        expect_equal(sent, origin_request(target, DEFAULT_PATH, FORM_BODY, 300), "Send-text through SOCKS5")
        expect_equal(response, origin.reply.decode(), "Response-text through SOCKS5")
        tunnel = tunnel_text(program)
        expect("SOCKS5" in tunnel and target in tunnel, f"the SOCKS handshake is not shown: {tunnel!r}")
        exchange = wait_until(lambda: origin.snapshot()[before:] and origin.snapshot()[before], QUICK,
                              "the Send's request at the origin")
        ctx.desktop.shot("send through socks5")

        # Commit the row with a password and Send through tinyproxy's BasicAuth.
        program.show_page("List")
        program.select_row(rows, 4)
        program.popup(program.row_point(rows, 4), "Commit")
        wait_until(lambda: program.field("connection") == f"rp:s3cret@{LOOPBACK}:{guarded.port}", QUICK,
                   "the connection row to show the committed proxy with its password")
        count = send_and_answer(program)
        sent, response = transfer_texts(program)
        credentials = base64.b64encode(b"rp:s3cret").decode()
        expect(f"\nProxy-Authorization: Basic {credentials}\n" in sent,
               f"the Send-text lacks the proxy's credentials: {sent!r}")
        expect(response.endswith(Origin.REPLY_BODY.decode()), f"no answer through the password proxy: {response!r}")
        ctx.desktop.shot("send through a proxy with a password")

        exit_through_menu(program)
        saved = read_bytes(os.path.join(ctx.workdir, DEFAULT_LIST))
        expect(b"rp:s3cret@" in saved, "the list file lost the password as typed")
        expect_equal(oct(os.stat(os.path.join(ctx.workdir, DEFAULT_LIST)).st_mode & 0o777), oct(0o600),
                     "the mode of the list file holding passwords")
        ctx.log(f"text list: 6 proxies imported, kinds detected, {count} bytes through the password proxy")
    finally:
        origin.stop()


@scenario
def list_editing(ctx):
    """Insert through the popup menu and the dialog, delete a row, Edit > Undo."""
    rows = [(LOOPBACK, "3128", "first", "30", "500"), ("localhost", "8080", "second", "40", "600")]
    write_bytes(os.path.join(ctx.workdir, DEFAULT_LIST), list_file(rows))
    program = Program(ctx.desktop, ctx.binary, ctx.workdir).start()
    seen = program.wait_rows(["diamond"] * 2, "the two rows of default.xml")

    x, y, width, height = program.list_area()
    below = (x + 60, seen[-1][0] + 80)
    program.focus_main()
    program.popup(below, "Insert")
    dialog = program.wait_dialog(None, "New proxy")
    fields = [n for n in walk(dialog) if n.getRoleName() == "text"]
    expect_equal([text_of(f) for f in fields], ["", "3128", "", "80", "300"], "fields of a new proxy")
    program.desktop.activate(program.desktop.windows("^New proxy$")[0])
    for field, text in zip(fields, [LOOPBACK, "8081", "my proxy", "25", "450"]):
        program.replace_text(field, text)
    ctx.desktop.shot("new proxy typed")
    program.docs_picture(ctx.docs, "proxy-dialog.png", program.desktop.windows("^New proxy$")[0])
    program.click(program.find("push button", "Ok", within=dialog))
    program.wait_no_dialog()
    seen = program.wait_rows(["diamond"] * 3, "the new row appended")
    ctx.desktop.shot("inserted")

    program.select_row(seen, 1)
    program.popup(program.row_point(seen, 1), "Delete")
    program.wait_rows(["diamond"] * 2, "the second row deleted")
    ctx.desktop.shot("deleted")
    expect(program.menu_item_enabled("Undo"), "Edit > Undo is not enabled after a delete")

    program.menu("e", "Undo", "u")
    program.wait_rows(["diamond"] * 3, "the deleted row back")
    expect(not program.menu_item_enabled("Undo"), "Edit > Undo stays enabled after Undo")
    ctx.desktop.shot("undone")

    exit_through_menu(program)
    expected = rows + [(LOOPBACK, "8081", "localhost", "25", "450")]
    wait_file(os.path.join(ctx.workdir, DEFAULT_LIST), list_file(expected), "the list on close")
    ctx.log("list editing: insert, delete and undo saved in order")


@scenario
def soap_echo(ctx):
    """SOAP mode, the template with an echo body, a SOAP action, straight to PHP."""
    soap = SoapEcho(ctx.desktop, ctx.desktop.root, 8000).start()
    program = Program(ctx.desktop, ctx.binary, ctx.workdir).start()
    page = program.show_page("SOAP")
    program.click(program.find("radio button", "SOAP", within=page))
    wait_until(lambda: program.checked(program.find("radio button", "SOAP", within=page)), QUICK,
               "the SOAP use mode checked")
    name_field, action_field = [n for n in walk(page) if n.getRoleName() == "text"][:2]
    program.replace_text(action_field, ECHO_ACTION)
    program.click(program.find("push button", "Put this text to data window ", within=page))
    ctx.desktop.shot("soap page")
    program.docs_picture(ctx.docs, "soap-page.png")

    program.show_page("Data")
    data = program.page_texts("Data")[0]
    wait_until(lambda: text_of(data) == SOAP_TEMPLATE, QUICK, "the template in the Data page")
    program.click(data)
    # Up from the last line, not Down from the first: the long second line wraps.
    program.desktop.key("ctrl+End", "Up", "Home")
    program.desktop.type(ECHO_LINE)
    program.desktop.key("Return")
    lines = SOAP_TEMPLATE.split("\n")
    body = "\n".join(lines[:3] + [ECHO_LINE] + lines[3:])
    wait_until(lambda: text_of(data) == body, QUICK, "the echo body typed into the template")
    ctx.desktop.shot("data page")
    program.docs_picture(ctx.docs, "data-page.png")

    target = f"{LOOPBACK}:{soap.port}"
    connect_with_procon(program, target)
    fields = program.panel_fields()
    program.replace_text(fields["host"], target)
    program.replace_text(fields["request"], "/echo")
    count = send_and_answer(program)

    request = soap.wait_requests(1)[0]
    expect_equal(request["soapaction"], f'"{ECHO_ACTION}"', "SOAPAction at the server")
    expect_equal(request["uri"], "/echo", "path at the server")
    expect_equal(request["content_type"], "text/xml; charset=utf-8", "Content-Type at the server")
    expect_equal(base64.b64decode(request["body"]).decode(), body, "body at the server")

    expect_equal(program.selected_page(), "Transfer", "page in front after Send")
    sent, response = transfer_texts(program)
    expect_equal(sent, soap_request(target, "/echo", body, ECHO_ACTION), "Send-text on the Transfer page")
    expect(response.startswith("HTTP/1.1 200 OK\r\n"), f"unexpected reply {response[:80]!r}")
    expect('<return xsi:type="xsd:string">hello relay</return>' in response,
           f"the echo is missing from the reply: {response!r}")
    expect_equal(count, len(response.encode()), "bytes reported against the reply shown")
    ctx.desktop.shot("soap transfer")
    exit_through_menu(program)
    ctx.log(f"soap echo: {count} bytes from PHP's SOAP server")


@scenario
def settings_roundtrip(ctx):
    """Save Settings with a data file beside them; a new run loads them back,
    reconnects and loads the data file."""
    origin = Origin().start()
    try:
        setup = os.path.join(ctx.workdir, "setup")
        os.makedirs(setup)
        settings_path = os.path.join(setup, "probe.txt")
        data_path = os.path.join(setup, "body.xml")
        target = f"{LOOPBACK}:{origin.port}"
        body = "line one\nline two"
        action = "urn:settings-test"

        program = Program(ctx.desktop, ctx.binary, ctx.workdir).start()
        program.show_page("Data")
        data = program.page_texts("Data")[0]
        program.click(data)
        program.desktop.key("ctrl+a")
        program.desktop.type("line one")
        program.desktop.key("Return")
        program.desktop.type("line two")
        wait_until(lambda: text_of(data) == body, QUICK, "the typed body")

        page = program.show_page("SOAP")
        program.click(program.find("radio button", "SOAP", within=page))
        name_field, action_field = [n for n in walk(page) if n.getRoleName() == "text"][:2]
        program.replace_text(action_field, action)
        program.click(program.find("push button", "Save", within=page))
        program.choose_file("Save file", data_path, save=True)
        wait_file(data_path, b"line one\r\nline two", "the data file")
        wait_until(lambda: text_of(name_field) == "body.xml", QUICK, "the data file's name on the page")

        fields = program.panel_fields()
        program.replace_text(fields["connection"], target)
        program.replace_text(fields["host"], target)
        program.replace_text(fields["request"], "/settings/echo")
        program.menu("s", "Save Settings..", "t")
        program.choose_file("Save file", settings_path, save=True)
        expected = (f"Method:SOAP\r\nConnection:{target}\r\nHost:{target}\r\nRequest:/settings/echo\r\n"
                    f"SOAP-action:{action}\r\nData-file:body.xml\r\n").encode()
        wait_file(settings_path, expected, "the settings file")
        exit_through_menu(program)
        expect_equal(len(origin.snapshot()), 0, "connections before the settings were loaded")

        program = Program(ctx.desktop, ctx.binary, ctx.workdir).start()
        expect_equal(program.field("connection"), "localhost:80", "connection field of a new run")
        program.menu("s", "Load Settings..", "l")
        program.choose_file("Load file", settings_path, save=False)
        wait_until(lambda: len(origin.snapshot()) == 1, 15, "the program to reconnect to the stored address")
        wait_until(lambda: program.field("name") == "localhost", QUICK, "the reverse name after the reconnect")
        expect_equal([program.field(f) for f in ("connection", "host", "request")],
                     [target, target, "/settings/echo"], "fields after loading the settings")
        page = program.page("SOAP")
        soap_mode = program.find("radio button", "SOAP", within=page, visible=False)
        expect(program.checked(soap_mode), "SOAP mode not restored")
        name_field, action_field = [n for n in walk(page) if n.getRoleName() == "text"][:2]
        expect_equal([text_of(name_field), text_of(action_field)], ["body.xml", action],
                     "data file and SOAP action after loading")
        program.show_page("Data")
        expect_equal(text_of(program.page_texts("Data")[0]), body, "Data page loaded from the data file")
        ctx.desktop.shot("settings loaded")

        count = send_and_answer(program)
        exchanges = origin.wait_requests(1)
        expect_equal(len(exchanges), 1, "connections at the origin")
        expect_equal(exchanges[0].data.decode(), soap_request(target, "/settings/echo", body, action),
                     "request bytes at the origin")
        expect_equal(count, len(origin.reply), "bytes reported in the message box")
        exit_through_menu(program)
        ctx.log("settings: saved, loaded in a new run, reconnected and data file loaded")
    finally:
        origin.stop()


@scenario
def damaged_list(ctx):
    """A default.xml that is not well-formed: the user is told, and the original
    bytes survive the close under the backup name."""
    damaged = (b'<?xml version="1.0" encoding="utf-8"?>\n<ProxyList>\n  <Proxy>\n'
               b'    <IpNr>127.0.0.1</IpNr>\n    <Port>3128</Port>\n  </Prox>\n</ProxyList>\n')
    path = os.path.join(ctx.workdir, DEFAULT_LIST)
    write_bytes(path, damaged)
    program = Program(ctx.desktop, ctx.binary, ctx.workdir).start(expect_window=False)
    message = program.answer_message(timeout=30)
    program.wait_main_window()
    ctx.desktop.shot("after the message")

    def backups():
        return [name for name in os.listdir(ctx.workdir)
                if name != DEFAULT_LIST and os.path.isfile(os.path.join(ctx.workdir, name))
                and read_bytes(os.path.join(ctx.workdir, name)) == damaged]
    kept = wait_until(backups, QUICK, "a backup holding the original bytes")
    expect(len(kept) == 1, f"expected one backup, found {kept}")
    expect(kept[0] in message, f"the message does not name the backup {kept[0]!r}: {message!r}")
    expect(DEFAULT_LIST in message, f"the message does not name {DEFAULT_LIST}: {message!r}")
    expect_no_dialog_for(program, 1.0)

    exit_through_menu(program)
    expect_equal(read_bytes(os.path.join(ctx.workdir, kept[0])), damaged, "backup after closing")
    wait_file(path, EMPTY_LIST, "the new, empty list")
    ctx.log(f"damaged list: told {message!r}; original kept as {kept[0]}")


@scenario
def about_box(ctx):
    """The About box from the Info menu and from the list's popup menu; the popup's
    Exit ends the program like File > Exit."""
    program = Program(ctx.desktop, ctx.binary, ctx.workdir).start()

    def read_and_close():
        dialog = program.wait_dialog(None, "kalvor relayprober info")
        text = "\n".join(n.name for n in walk(dialog) if n.getRoleName() == "label" and n.name)
        expect("kalvor relayprober" in text, f"About box text: {text!r}")
        if ctx.version:
            expect(ctx.version in text, f"the About box does not show version {ctx.version}: {text!r}")
        window = program.desktop.windows("^kalvor relayprober info$")[0]
        ctx.desktop.shot("about box")
        program.docs_picture(ctx.docs, "about-box.png", window)
        program.click(program.find("push button", "OK", within=dialog))
        program.wait_no_dialog()
        return text

    program.menu("i", "About...", "a")
    first = read_and_close()
    x, y, width, height = program.list_area()
    program.focus_main()
    program.popup((x + 60, y + height // 2), "About")
    expect_equal(read_and_close(), first, "About box from the popup menu")
    program.popup((x + 60, y + height // 2), "Exit")
    program.wait_exit()
    wait_file(os.path.join(ctx.workdir, DEFAULT_LIST), EMPTY_LIST, "the list written by the popup's Exit")
    ctx.log("about box: same text from menu and popup; popup Exit closed the window")


PAGES = ["List", "Transfer", "Data", "SOAP", "Check"]


@scenario
def window_sizes(ctx):
    """A list of HTTP, SOCKS and IPv6 proxies, two with a password: the window at its
    start size, every page by a click on its tab, maximised to the whole screen and
    back by double clicks on its title bar, each page again, then File > Exit; the
    toolkit prints no warning at any step."""
    rows = [("203.0.113.7", "3128", "office gateway", "80", "300"),
            ("http://bob:hunter2@198.51.100.20", "8080", "bought, with a password", "80", "300"),
            ("socks5://user:secret@[2001:db8::1]", "1080", "SOCKS5 on IPv6", "80", "300"),
            ("socks4://192.0.2.44", "1080", "SOCKS4", "80", "300"),
            ("2001:db8::beef", "3128", "IPv6", "80", "300"),
            ("https://carol:pa55word@proxy.example.net", "443", "HTTPS to the proxy", "80", "300")]
    write_bytes(os.path.join(ctx.workdir, DEFAULT_LIST), list_file(rows))
    program = Program(ctx.desktop, ctx.binary, ctx.workdir).start()

    def quiet(step):
        warnings = ctx.desktop.toolkit_warnings("relayprober")
        expect(not warnings, f"toolkit warnings by the end of {step}:\n  " + "\n  ".join(warnings))

    def size():
        return tuple(program.extents(program.frame())[2:])

    def every_page(at):
        for title in PAGES[1:] + PAGES[:1]:
            program.show_page(title)
            ctx.desktop.shot(f"{title} page at {at}")
            quiet(f"the {title} page at {at}")

    def toggle_maximised(to):
        x, y, width, _ = program.extents(program.frame())
        ctx.desktop.double_click(x + width // 2, y + 10)
        wait_until(lambda: size() == to, QUICK, f"the window at {to[0]} x {to[1]}")
        # The pages are laid out again at the new size.
        time.sleep(0.5)

    expect_equal(size(), (710, 500), "the window's size at start")
    program.wait_rows(["diamond"] * len(rows), "the six rows")
    quiet("the start")
    program.docs_picture(ctx.docs, "main-window.png")
    every_page("710 x 500")
    toggle_maximised((1280, 1024))
    every_page("1280 x 1024")
    toggle_maximised((710, 500))
    every_page("710 x 500 again")
    exit_through_menu(program)
    quiet("File > Exit")
    ctx.log("window sizes: every page at 710 x 500 and 1280 x 1024 without a toolkit warning")
