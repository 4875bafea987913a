#include "proxies/proxy_list_ui.h"

#include "app/frame_ui.h"
#include "base/byte_text.h"
#include "base/defaults.h"
#include "base/fitted_column_ui.h"
#include "base/number_text.h"
#include "base/plain_menu_item_ui.h"
#include "check/check_report.h"
#include "exchange/panel_ui.h"
#include "proxies/proxy_dialog_ui.h"
#include "proxies/proxy_pictures.h"
#include "proxies/text_list.h"
#include "wire/request_text.h"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/menu.h>

#include <algorithm>
#include <unordered_set>

namespace {

const int IMAGE_SIZE = 16;
// What the IP-number column needs besides its text: the list leaves 8 pixels of a
// column's width empty and draws the row picture in the first column with 5 pixels
// after it; 8 pixels more keep the text off the next column.
const int ADDRESS_BESIDE_TEXT = 8 + IMAGE_SIZE + 5 + 8;
// The Name column keeps this much when it makes room for the addresses.
const int NAME_LEAST_WIDTH = 120;

const wxColour& StripeColour()
{
    static const wxColour s_pink(255, 238, 238);
    return s_pink;
}

// Gives every transparent pixel next to the picture the mean colour of its visible
// neighbours. Scaling averages neighbouring pixels, and without this the invisible
// colour of the transparent ones would show as a dark fringe around the outline.
void BleedIntoTransparent(wxImage& image)
{
    const int w = image.GetWidth();
    const int h = image.GetHeight();
    const wxImage source = image.Copy();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (source.GetAlpha(x, y) != wxIMAGE_ALPHA_TRANSPARENT)
                continue;
            int r = 0, g = 0, b = 0, n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h ||
                        source.GetAlpha(nx, ny) == wxIMAGE_ALPHA_TRANSPARENT)
                        continue;
                    r += source.GetRed(nx, ny);
                    g += source.GetGreen(nx, ny);
                    b += source.GetBlue(nx, ny);
                    ++n;
                }
            if (n > 0)
                image.SetRGB(x, y, r / n, g / n, b / n);
        }
    }
}

wxIcon IconFromPicture(const char* const* xpm)
{
    wxImage image(xpm);
    if (image.GetWidth() != IMAGE_SIZE || image.GetHeight() != IMAGE_SIZE) {
        image.InitAlpha(); // the transparent colour becomes alpha 0
        BleedIntoTransparent(image);
        image.Rescale(IMAGE_SIZE, IMAGE_SIZE, wxIMAGE_QUALITY_HIGH);
    }
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}

// On this platform the list control is made of inner windows (column header and
// rows) that receive the mouse. This handler sits on top of such an inner window and
// hands a right-button press to the view, with the position in the view's own
// client coordinates, before the inner window can act on it: the inner window would
// otherwise select the row under the pointer.
class dkRightButtonRouter : public wxEvtHandler
{
public:
    dkRightButtonRouter(wxWindow* from, wxWindow* to) : m_from(from), m_to(to) {}

private:
    void OnRightDown(wxMouseEvent& event)
    {
        wxMouseEvent routed(event);
        routed.SetPosition(m_to->ScreenToClient(m_from->ClientToScreen(event.GetPosition())));
        routed.SetEventObject(m_to);
        routed.SetId(m_to->GetId());
        m_to->GetEventHandler()->ProcessEvent(routed);
    }

    wxWindow* m_from;
    wxWindow* m_to;

    wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(dkRightButtonRouter, wxEvtHandler)
    EVT_RIGHT_DOWN(dkRightButtonRouter::OnRightDown)
wxEND_EVENT_TABLE()

// Whether text begins with prefix when both are taken in capitals, letter by letter:
// the list control's own FindItem match.
bool BeginsWithIgnoringCase(const wxString& text, const wxString& prefix)
{
    if (text.length() < prefix.length())
        return false;
    wxString::const_iterator t = text.begin();
    for (wxString::const_iterator p = prefix.begin(); p != prefix.end(); ++p, ++t)
        if (wxToupper(*t) != wxToupper(*p))
            return false;
    return true;
}

// The first letters of an address as MarkProxy compares them: in capitals, one byte
// each, zero past the end of the text. The search through a long list reads these
// eight bytes a row, which stay in the cache, and compares in full only an address
// whose first letters fit.
const size_t KEY_LETTERS = 8;
// The key of a text whose first letters are not all plain ASCII in capitals: such an
// address is always compared in full.
const uint64_t FULL_COMPARE = ~uint64_t(0);

uint64_t SearchKey(const wxString& text)
{
    uint64_t key = 0;
    size_t i = 0;
    for (wxString::const_iterator c = text.begin(); c != text.end() && i < KEY_LETTERS; ++c, ++i) {
        const wxUint32 upper = wxToupper(*c).GetValue();
        if (upper == 0 || upper > 0x7F)
            return FULL_COMPARE;
        key |= uint64_t(upper) << (8 * i);
    }
    return key;
}

// The first letters of a prefix, to find the rows whose first letters (SearchKey)
// may begin with it. An empty prefix is begun by none.
class KeyPrefix
{
public:
    explicit KeyPrefix(const wxString& prefix)
    {
        const uint64_t key = SearchKey(prefix);
        const size_t letters = std::min(prefix.length(), KEY_LETTERS);
        if (letters == 0) {
            // Under a mask that clears every letter, no key has a letter's bit.
            m_mask = 0;
            m_key = 1;
            m_full = false;
        } else if (key == FULL_COMPARE) {
            // Every row may begin with it: each is compared in full.
            m_mask = 0;
            m_key = 0;
        } else {
            m_mask = letters == KEY_LETTERS ? ~uint64_t(0) : (uint64_t(1) << (8 * letters)) - 1;
            m_key = key & m_mask;
        }
    }
    // A row whose key is FULL_COMPARE may begin with any prefix that is not empty.
    bool MayBegin(uint64_t key) const { return ((key & m_mask) == m_key) | (m_full & (key == FULL_COMPARE)); }

private:
    uint64_t m_mask;
    uint64_t m_key;
    bool m_full = true;
};

// The first row from `from` on whose key either prefix may begin; keys.size() when
// none. Nearly every row of a long list fits neither: the keys are taken a block at
// a time, without a branch for each.
size_t NextThatMayFit(const std::vector<uint64_t>& keys, size_t from, const KeyPrefix& a, const KeyPrefix& b)
{
    const size_t BLOCK = 16;
    size_t i = from;
    for (; i + BLOCK <= keys.size(); i += BLOCK) {
        bool any = false;
        for (size_t j = i; j < i + BLOCK; ++j)
            any |= a.MayBegin(keys[j]) | b.MayBegin(keys[j]);
        if (any)
            break;
    }
    for (; i < keys.size(); ++i)
        if (a.MayBegin(keys[i]) || b.MayBegin(keys[i]))
            return i;
    return keys.size();
}

// The IP number as the page shows it. Only a text with an '@' or three ':' can
// hold a password; the others, nearly every row, are shown without a conversion.
wxString ShownAddress(const dkProxyTexts& texts)
{
    const wxString& ipNr = texts[COL_IPNR];
    if (ipNr.find('@') == wxString::npos && ipNr.Freq(':') < 3)
        return ipNr;
    return dkBytesToText(dkMaskedColumnText(dkTextToBytes(ipNr), dkTextToBytes(texts[COL_PORT])));
}

} // namespace

wxImageList* CreateProxyImages()
{
    auto* images = new wxImageList(IMAGE_SIZE, IMAGE_SIZE, true, 1);
    images->Add(IconFromPicture(proxy_emblem_xpm));
    images->Add(IconFromPicture(proxy_diamond_xpm));
    images->Add(IconFromPicture(proxy_smiley_xpm));
    return images;
}

wxBEGIN_EVENT_TABLE(dkListCtrl, wxListCtrl)
    EVT_MENU(ID_DELETE, dkListCtrl::OnDelete)
    EVT_MENU(ID_INSERT, dkListCtrl::OnInsert)
    EVT_MENU(ID_CHANGE, dkListCtrl::OnChange)
    EVT_RIGHT_DOWN(dkListCtrl::OnRightDown)
    EVT_LIST_DELETE_ITEM(wxID_ANY, dkListCtrl::OnItemDeleted)
    EVT_LIST_DELETE_ALL_ITEMS(wxID_ANY, dkListCtrl::OnAllItemsDeleted)
    EVT_LIST_ITEM_SELECTED(wxID_ANY, dkListCtrl::OnStateMoved)
    EVT_LIST_ITEM_DESELECTED(wxID_ANY, dkListCtrl::OnStateMoved)
    EVT_LIST_ITEM_FOCUSED(wxID_ANY, dkListCtrl::OnStateMoved)
wxEND_EVENT_TABLE()

dkListCtrl::dkListCtrl(wxWindow* parent, dkPanel* panel) : m_Panel(panel), m_Dialog(nullptr), m_PopupMenu(nullptr)
{
    Create(parent, ID_LISTCTRL, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL | wxSUNKEN_BORDER,
           wxDefaultValidator, "listCtrl");
    m_WhiteAttr.SetBackgroundColour(*wxWHITE);
    m_StripeAttr.SetBackgroundColour(StripeColour());
    m_Images.reset(CreateProxyImages());
    SetImageList(m_Images.get(), wxIMAGE_LIST_SMALL);
    m_UndoProxy = nullptr;
    m_UndoRow = 0;

    InsertColumn(COL_IPNR, "IP-number", wxLIST_FORMAT_LEFT, 110);
    InsertColumn(COL_PORT, "Port", wxLIST_FORMAT_CENTRE, 80);
    wxListItem nameColumn;
    nameColumn.SetText("Name");
    nameColumn.SetAlign(wxLIST_FORMAT_LEFT);
    InsertColumn(COL_NAME, nameColumn);
    SetColumnWidth(COL_NAME, 360);
    InsertColumn(COL_TIMEOUT, "Timeout", wxLIST_FORMAT_CENTRE, 60);
    InsertColumn(COL_KEEPALIVE, "K. alive", wxLIST_FORMAT_CENTRE, 60);
    m_AddressColumn = std::make_unique<dkFittedColumn>(this, COL_IPNR, ADDRESS_BESIDE_TEXT);
    // The Name column, the widest, makes the room a longer address takes: the five
    // columns stay within the window's start size.
    m_AddressColumn->TakeRoomFrom(COL_NAME, NAME_LEAST_WIDTH);

    m_PopupMenu = new wxMenu(wxString(), 0);
    m_PopupMenu->Append(ID_COMMIT, "&Commit");
    m_PopupMenu->Append(ID_INSERT, "&Insert");
    m_PopupMenu->Append(ID_CHANGE, "&Change");
    m_PopupMenu->Append(ID_DELETE, "&Delete");
    m_PopupMenu->AppendSeparator();
    m_PopupMenu->Append(new dkPlainMenuItem(m_PopupMenu, wxID_ABOUT, "&About"));
    m_PopupMenu->AppendSeparator();
    m_PopupMenu->Append(new dkPlainMenuItem(m_PopupMenu, wxID_EXIT, "E&xit"));

    // Every inner window the control is built of (none where the control is native)
    // passes its right-button presses to this view.
    for (wxWindow* inner : GetChildren()) {
        auto* router = new dkRightButtonRouter(inner, this);
        inner->PushEventHandler(router);
        m_Routers.emplace_back(inner, router);
    }
}

dkListCtrl::~dkListCtrl()
{
    m_Lookups.reset();
    for (auto& [inner, router] : m_Routers) {
        inner->RemoveEventHandler(router);
        delete router;
    }
    delete m_Dialog;
    delete m_PopupMenu;
    delete m_UndoProxy;
}

wxString dkListCtrl::OnGetItemText(long item, long column) const
{
    if (item < 0 || static_cast<size_t>(item) >= m_Rows.size() || column < COL_IPNR || column > COL_KEEPALIVE)
        return wxString();
    // The row keeps its texts as the list file holds them; only what is shown changes.
    const dkProxyTexts& texts = m_Rows[static_cast<size_t>(item)]->texts;
    if (column == COL_IPNR)
        return dkPrintableText(ShownAddress(texts));
    if (column == COL_PORT)
        return dkShownPort(texts[COL_PORT]);
    return dkPrintableText(texts[static_cast<size_t>(column)]);
}

int dkListCtrl::OnGetItemImage(long item) const
{
    if (item < 0 || static_cast<size_t>(item) >= m_Rows.size())
        return -1;
    return m_Rows[static_cast<size_t>(item)]->image;
}

wxItemAttr* dkListCtrl::OnGetItemAttr(long item) const
{
    if (item < 0 || static_cast<size_t>(item) >= m_Colours.size())
        return nullptr;
    switch (m_Colours[static_cast<size_t>(item)]) {
    case RowColour::White:
        return const_cast<wxItemAttr*>(&m_WhiteAttr);
    case RowColour::Stripe:
        return const_cast<wxItemAttr*>(&m_StripeAttr);
    case RowColour::None:
        break;
    }
    return nullptr;
}

// DeleteItem tells the view which row goes, before the control drops it.
void dkListCtrl::OnItemDeleted(wxListEvent& event)
{
    event.Skip();
    const long row = event.GetIndex();
    if (event.GetEventObject() != this || row < 0 || static_cast<size_t>(row) >= m_Rows.size())
        return;
    m_Rows.erase(m_Rows.begin() + row);
    m_Colours.erase(m_Colours.begin() + row);
    m_Keys.erase(m_Keys.begin() + row);
    m_UndoImportCount = 0;
    m_UndoRows.clear();
    RowsCameOrWent();
}

void dkListCtrl::OnAllItemsDeleted(wxListEvent& event)
{
    event.Skip();
    if (event.GetEventObject() != this)
        return;
    m_Rows.clear();
    m_Colours.clear();
    m_Keys.clear();
    m_UndoImportCount = 0;
    m_UndoRows.clear();
    RowsCameOrWent();
}

void dkListCtrl::OnStateMoved(wxListEvent& event)
{
    if (!m_MovingStates)
        event.Skip();
}

void dkListCtrl::OnRightDown(wxMouseEvent& event)
{
    // Not skipped: the control's own right-button handling would select the row.
    PopupMenu(m_PopupMenu, event.GetPosition());
}

bool dkListCtrl::RefusedDuringCheck()
{
    return m_Panel && m_Panel->RefusedDuringCheck();
}

void dkListCtrl::OnInsert(wxCommandEvent&)
{
    if (RefusedDuringCheck())
        return;
    EditProxy(-1, true);
}

void dkListCtrl::OnChange(wxCommandEvent&)
{
    if (RefusedDuringCheck())
        return;
    const int row = FirstSelectedRow();
    if (row >= 0)
        EditProxy(row);
}

void dkListCtrl::OnDelete(wxCommandEvent&)
{
    if (RefusedDuringCheck())
        return;
    const int row = FirstSelectedRow();
    if (row < 0)
        return;
    delete m_UndoProxy;
    m_UndoProxy = nullptr;
    ProxyFromRow(row, &m_UndoProxy);
    m_UndoRow = row;
    DeleteItem(row);
    dkEnableFrameUndo();
    ColourRows(row - 1);
}

dkDiaNeu* dkListCtrl::GetDialog()
{
    if (!m_Dialog)
        m_Dialog = new dkDiaNeu(this);
    return m_Dialog;
}

int dkListCtrl::FirstSelectedRow() const
{
    return static_cast<int>(GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

void dkListCtrl::EditProxy(int row, bool stripe)
{
    std::unique_ptr<dkProxy> current;
    if (row >= 0) {
        dkProxy* record = nullptr;
        if (!ProxyFromRow(row, &record))
            return;
        current.reset(record);
    }
    dkDiaNeu* dialog = GetDialog();
    dialog->Prepare(current.get());
    current.reset();
    if (dialog->ShowModal() != wxID_OK)
        return;

    const dkProxyTexts texts = dialog->GetFieldTexts();
    const uint16_t port = dkTextToPort(texts[COL_PORT]);
    if (port == 0)
        return;
    // The name or the address is filled in from the other: the list waits behind
    // the wait window meanwhile, within the dialog's time-out.
    uint32_t timeout = dkTextToNumber(texts[COL_TIMEOUT]);
    if (texts[COL_TIMEOUT].empty() || timeout <= MAX_UNSET_TIMEOUT_SECONDS || timeout > 65535)
        timeout = DEFAULT_TIMEOUT_SECONDS;
    auto store = [this, row, stripe](const dkProxyTexts& filled) {
        if (filled[COL_IPNR].empty())
            return;
        const long before = GetItemCount();
        if (row >= 0)
            DeleteItem(row);
        InsertRow(row, filled);
        if (stripe)
            ColourRows(before);
    };
    const bool nameOfAddress = !texts[COL_IPNR].empty();
    if (!nameOfAddress && texts[COL_NAME].empty())
        return;
    const wxString& known = texts[nameOfAddress ? COL_IPNR : COL_NAME];
    auto fill = [texts, store, nameOfAddress](const wxString& found) {
        dkProxyTexts filled = texts;
        filled[nameOfAddress ? COL_NAME : COL_IPNR] = found;
        store(filled);
    };
    LookUp(nameOfAddress, known, port, static_cast<uint16_t>(timeout), fill);
}

void dkListCtrl::LookUp(bool nameOfAddress, const wxString& text, uint16_t port, uint16_t timeoutSeconds,
                        std::function<void(const wxString&)> then)
{
    if (m_Panel) {
        m_Panel->LookUpForList(nameOfAddress, text, port, timeoutSeconds, std::move(then));
        return;
    }
    // A list without the main panel looks up on its own, with no wait window.
    if (IsLookingUp())
        return;
    if (!m_Lookups)
        m_Lookups = std::make_unique<dkLookupTask>();
    m_AfterLookup = std::move(then);
    const std::string host = dkTextToBytes(text);
    auto done = [this] { CallAfter([this] {
        const std::string found = m_Lookups->Finish();
        std::function<void(const wxString&)> then = std::move(m_AfterLookup);
        m_AfterLookup = nullptr;
        if (then && !m_Lookups->WasStopped())
            then(dkBytesToText(found));
    }); };
    if (nameOfAddress)
        m_Lookups->StartNameOf(host, port, timeoutSeconds, done);
    else
        m_Lookups->StartAddressOf(host, port, timeoutSeconds, done);
}

bool dkListCtrl::IsLookingUp() const
{
    return (m_Panel && m_Panel->IsExchanging()) || (m_Lookups && m_Lookups->IsBusy());
}

dkProxy* dkListCtrl::GetSelectedProxy()
{
    const int row = FirstSelectedRow();
    dkProxy* proxy = nullptr;
    if (row >= 0)
        ProxyFromRow(row, &proxy);
    return proxy;
}

bool dkListCtrl::ProxyFromRow(int row, dkProxy** out)
{
    if (row < 0 || row >= GetItemCount() || static_cast<size_t>(row) >= m_Rows.size())
        return false;
    *out = new dkProxy(RecordFromRow(static_cast<size_t>(row)));
    return true;
}

dkProxy dkListCtrl::RecordFromRow(size_t row) const
{
    const dkProxyTexts& texts = m_Rows[row]->texts;

    uint32_t timeout = DEFAULT_TIMEOUT_SECONDS;
    if (!texts[COL_TIMEOUT].empty()) {
        timeout = dkTextToNumber(texts[COL_TIMEOUT]);
        if (timeout <= MAX_UNSET_TIMEOUT_SECONDS)
            timeout = DEFAULT_TIMEOUT_SECONDS;
    }
    dkProxy record(texts[COL_NAME], texts[COL_IPNR], texts[COL_PORT], static_cast<uint16_t>(timeout));

    uint32_t keepAlive = DEFAULT_KEEP_ALIVE_MS;
    if (!texts[COL_KEEPALIVE].empty()) {
        keepAlive = dkTextToNumber(texts[COL_KEEPALIVE]);
        if (keepAlive < MIN_KEEP_ALIVE_MS)
            keepAlive = DEFAULT_KEEP_ALIVE_MS;
    }
    record.m_KeepAlive = static_cast<uint16_t>(keepAlive);
    return record;
}

void dkListCtrl::InsertRow(long pos, const dkProxyTexts& texts)
{
    const long count = GetItemCount();
    if (pos > count || pos < 0)
        pos = count;
    // The selected rows from pos on (as runs of neighbours) and the focused one: they
    // keep their marks when they move down.
    std::vector<std::pair<long, long>> selectedRuns;
    long focused = -1;
    if (pos < count) {
        if (GetSelectedItemCount() > 0) {
            for (long row = GetNextItem(pos - 1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
                 row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
                if (!selectedRuns.empty() && selectedRuns.back().second == row - 1)
                    selectedRuns.back().second = row;
                else
                    selectedRuns.emplace_back(row, row);
            }
        }
        focused = GetNextItem(pos - 1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    }
    m_UndoImportCount = 0;
    m_UndoRows.clear();
    RowsCameOrWent();
    // Every new row shows the red diamond; its background is left alone.
    m_Rows.insert(m_Rows.begin() + pos, std::make_unique<Row>(Row{texts, IMAGE_NO_ANSWER}));
    m_Colours.insert(m_Colours.begin() + pos, RowColour::None);
    m_Keys.insert(m_Keys.begin() + pos, SearchKey(texts[COL_IPNR]));
    SetItemCount(count + 1);
    MoveStatesDown(selectedRuns, focused);
    RefreshItems(pos, count);
    m_AddressColumn->Widen(OnGetItemText(pos, COL_IPNR));
}

void dkListCtrl::MoveStatesDown(const std::vector<std::pair<long, long>>& selectedRuns, long focused)
{
    m_MovingStates = true;
    // The control keeps selection by index: the index it has just added starts out
    // selected when nearly everything was, and a new row never is.
    const long added = GetItemCount() - 1;
    if (GetItemState(added, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED)
        SetItemState(added, 0, wxLIST_STATE_SELECTED);
    // A run of selected rows first..last moving down by one: first loses the mark and
    // last + 1 gains it.
    for (const auto& [first, last] : selectedRuns) {
        SetItemState(first, 0, wxLIST_STATE_SELECTED);
        SetItemState(last + 1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    if (focused != -1)
        SetItemState(focused + 1, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    m_MovingStates = false;
}

void dkListCtrl::FitAddresses()
{
    m_AddressColumn->Fit(m_Rows.size(), [this](size_t row) { return OnGetItemText(static_cast<long>(row), COL_IPNR); });
}

void dkListCtrl::SetImage(long row, int image)
{
    m_Rows[static_cast<size_t>(row)]->image = image;
    RefreshItem(row);
}

bool dkListCtrl::SetRowImage(long row, int image)
{
    if (row < 0 || static_cast<size_t>(row) >= m_Rows.size())
        return false;
    SetImage(row, image);
    return true;
}

void dkListCtrl::InsertProxy(long pos, const dkProxy* proxy)
{
    InsertRow(pos, proxy->GetTexts());
}

void dkListCtrl::ColourRows(long from)
{
    if (from < 0)
        from = 0;
    const long count = std::min(static_cast<long>(GetItemCount()), static_cast<long>(m_Colours.size()));
    for (long row = from; row < count; ++row)
        m_Colours[static_cast<size_t>(row)] = row % 2 ? RowColour::Stripe : RowColour::White;
    if (from < count)
        RefreshItems(from, count - 1);
}

void dkListCtrl::RowsCameOrWent()
{
    m_RowsVersion = ++m_LastRowsVersion;
}

dkListCtrl::Marks dkListCtrl::TakeMarks()
{
    Marks marks;
    for (long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        marks.selected.push_back(m_Rows[static_cast<size_t>(row)].get());
    const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    m_MovingStates = true;
    if (!marks.selected.empty())
        SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    if (focused != -1) {
        marks.focused = m_Rows[static_cast<size_t>(focused)].get();
        SetItemState(focused, 0, wxLIST_STATE_FOCUSED);
    }
    m_MovingStates = false;
    return marks;
}

void dkListCtrl::PutMarks(const Marks& marks)
{
    if (marks.selected.empty() && !marks.focused)
        return;
    std::unordered_set<const Row*> selected(marks.selected.begin(), marks.selected.end());
    m_MovingStates = true;
    for (size_t row = 0; row < m_Rows.size(); ++row) {
        const Row* at = m_Rows[row].get();
        if (selected.count(at))
            SetItemState(static_cast<long>(row), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        if (at == marks.focused)
            SetItemState(static_cast<long>(row), wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    }
    m_MovingStates = false;
}

size_t dkListCtrl::DeleteRows(const std::vector<long>& rows)
{
    std::vector<bool> going(m_Rows.size(), false);
    size_t count = 0;
    for (long row : rows)
        if (row >= 0 && static_cast<size_t>(row) < m_Rows.size() && !going[static_cast<size_t>(row)]) {
            going[static_cast<size_t>(row)] = true;
            ++count;
        }
    if (count == 0)
        return 0;
    const Marks marks = TakeMarks();
    // One level of undo: these rows are now the last change.
    delete m_UndoProxy;
    m_UndoProxy = nullptr;
    m_UndoImportCount = 0;
    m_UndoRows.clear();
    m_UndoRows.reserve(count);
    size_t kept = 0;
    for (size_t row = 0; row < m_Rows.size(); ++row) {
        if (going[row]) {
            m_UndoRows.emplace_back(row, std::move(m_Rows[row]));
            continue;
        }
        m_Rows[kept] = std::move(m_Rows[row]);
        m_Keys[kept] = m_Keys[row];
        ++kept;
    }
    m_Rows.resize(kept);
    m_Keys.resize(kept);
    m_Colours.resize(kept);
    m_UndoVersionBefore = m_RowsVersion;
    RowsCameOrWent();
    SetItemCount(static_cast<long>(kept));
    PutMarks(marks);
    ColourRows(static_cast<long>(m_UndoRows.front().first));
    Refresh();
    return count;
}

bool dkListCtrl::UndoDelete()
{
    if (!m_UndoRows.empty()) {
        const Marks marks = TakeMarks();
        std::vector<std::unique_ptr<Row>> rows;
        rows.reserve(m_Rows.size() + m_UndoRows.size());
        size_t next = 0;
        for (auto& [at, row] : m_UndoRows) {
            while (rows.size() < at && next < m_Rows.size())
                rows.push_back(std::move(m_Rows[next++]));
            rows.push_back(std::move(row));
        }
        while (next < m_Rows.size())
            rows.push_back(std::move(m_Rows[next++]));
        const size_t from = m_UndoRows.front().first;
        m_Rows = std::move(rows);
        m_Keys.resize(m_Rows.size());
        for (size_t row = from; row < m_Rows.size(); ++row)
            m_Keys[row] = SearchKey(m_Rows[row]->texts[COL_IPNR]);
        m_Colours.resize(m_Rows.size(), RowColour::None);
        m_UndoRows.clear();
        // No row came or went since the delete (that would have dropped the rows to
        // undo): they are back where they were, and row numbers from before it hold again.
        m_RowsVersion = m_UndoVersionBefore;
        SetItemCount(static_cast<long>(m_Rows.size()));
        PutMarks(marks);
        ColourRows(static_cast<long>(from));
        Refresh();
        return true;
    }
    if (m_UndoImportCount > 0) {
        const size_t from = m_UndoImportFrom;
        m_UndoImportCount = 0;
        m_Rows.resize(from);
        m_Colours.resize(from);
        m_Keys.resize(from);
        RowsCameOrWent();
        // The control forgets the marks of the rows past the new count.
        SetItemCount(static_cast<long>(from));
        Refresh();
        return true;
    }
    if (!m_UndoProxy)
        return false;
    InsertProxy(m_UndoRow, m_UndoProxy);
    delete m_UndoProxy;
    m_UndoProxy = nullptr;
    ColourRows(m_UndoRow);
    return true;
}

size_t dkListCtrl::AppendProxies(const std::vector<dkProxyAddress>& proxies)
{
    if (proxies.empty())
        return 0;
    const size_t from = m_Rows.size();
    // The times are the same on every row: formatted once.
    const wxString timeout = wxString::Format("%d", DEFAULT_TIMEOUT_SECONDS);
    const wxString keepAlive = wxString::Format("%d", DEFAULT_KEEP_ALIVE_MS);
    m_Rows.reserve(from + proxies.size());
    m_Keys.reserve(from + proxies.size());
    for (const dkProxyAddress& address : proxies) {
        const dkProxy proxy = dkProxyFromAddress(address);
        dkProxyTexts texts{proxy.m_IpNr, proxy.m_Port, proxy.m_Name, timeout, keepAlive};
        m_Keys.push_back(SearchKey(texts[COL_IPNR]));
        m_Rows.push_back(std::make_unique<Row>(Row{std::move(texts), IMAGE_NO_ANSWER}));
    }
    m_Colours.resize(m_Rows.size(), RowColour::None);
    // One level of undo: the import is now the last change.
    delete m_UndoProxy;
    m_UndoProxy = nullptr;
    m_UndoRows.clear();
    RowsCameOrWent();
    m_UndoImportFrom = from;
    m_UndoImportCount = proxies.size();
    SetItemCount(static_cast<long>(m_Rows.size()));
    // Where most rows were selected, the control counts every new index as selected
    // too; new rows never are.
    if (GetItemState(static_cast<long>(from), wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED) {
        m_MovingStates = true;
        for (size_t row = from; row < m_Rows.size(); ++row)
            SetItemState(static_cast<long>(row), 0, wxLIST_STATE_SELECTED);
        m_MovingStates = false;
    }
    ColourRows(static_cast<long>(from));
    FitAddresses();
    return proxies.size();
}

std::vector<dkProxyAddress> dkListCtrl::RowAddresses(size_t* skipped) const
{
    std::vector<dkProxyAddress> addresses;
    addresses.reserve(m_Rows.size());
    size_t unread = 0;
    for (const auto& row : m_Rows) {
        dkProxyAddress address;
        if (dkParseProxyColumns(dkTextToBytes(row->texts[COL_IPNR]), dkTextToBytes(row->texts[COL_PORT]), &address,
                                nullptr))
            addresses.push_back(std::move(address));
        else
            ++unread;
    }
    if (skipped)
        *skipped = unread;
    return addresses;
}

int dkListCtrl::FillFromList(dkProxyList* list)
{
    if (GetItemCount() > 0)
        DeleteAllItems();
    // Each record becomes the next row, all in one go: the control learns the new
    // count once instead of once a row.
    m_Rows.reserve(list->Count());
    m_Keys.reserve(list->Count());
    for (const dkProxy* proxy = list->GetNext(true); proxy; proxy = list->GetNext(false)) {
        m_Rows.push_back(std::make_unique<Row>(Row{proxy->GetTexts(), IMAGE_NO_ANSWER}));
        m_Keys.push_back(SearchKey(m_Rows.back()->texts[COL_IPNR]));
    }
    m_Colours.assign(m_Rows.size(), RowColour::None);
    m_UndoRows.clear();
    RowsCameOrWent();
    const int inserted = static_cast<int>(m_Rows.size());
    list->Clear();
    SetItemCount(inserted);
    ColourRows(0);
    FitAddresses();
    return inserted;
}

int dkListCtrl::StoreToList(dkProxyList* list)
{
    list->Clear();
    // The list stores a copy of each record: the records are made here, not on the heap.
    const size_t count = std::min(static_cast<size_t>(GetItemCount()), m_Rows.size());
    for (size_t row = 0; row < count; ++row) {
        const dkProxy record = RecordFromRow(row);
        list->Add(&record);
    }
    return static_cast<int>(count);
}

int dkListCtrl::MarkProxy(const wxString& hostPort, bool ok, const wxString& name)
{
    // The first row from the top that names the field's proxy (kind, user, host and
    // port, as dkProxyAddressKey compares them); failing that, as FindItem(-1, host,
    // true) would find it on the rows' own texts, the first row whose IP number
    // begins with the field's host, ignoring case.
    dkProxyAddress wanted;
    const bool parsed = dkReadConnectionAddress(dkTextToBytes(hostPort), &wanted, nullptr);
    const wxString host = parsed ? dkBytesToText(wanted.host) : hostPort.BeforeFirst(':');
    // An empty host would match the first row whatever it holds.
    if (host.empty())
        return -1;
    const KeyPrefix hostPrefix(host);
    const KeyPrefix schemePrefix(parsed ? wxString(dkProxyKindScheme(wanted.kind)) + "://" : wxString());
    // The rows that can name the proxy otherwise than beginning with its host or
    // scheme: a user before the host, an IPv6 literal written another way. Only
    // their texts are searched; the others are passed over by their first letters.
    const wxString otherForms = wanted.hasCredentials ? "@" : "";
    const bool ipv6 = wanted.host.find(':') != std::string::npos;
    const std::string wantedKey = parsed ? dkProxyAddressKey(wanted) : std::string();

    // Only the rows whose first letters may fit are read: the others are passed
    // over by their keys alone, without touching their texts.
    const bool searchTexts = parsed && (wanted.hasCredentials || ipv6);
    size_t row = m_Rows.size();
    size_t byPrefix = m_Rows.size();
    for (size_t i = 0; i < m_Rows.size(); ++i) {
        if (!searchTexts)
            i = NextThatMayFit(m_Keys, i, hostPrefix, schemePrefix);
        if (i == m_Rows.size())
            break;
        const uint64_t key = m_Keys[i];
        const bool hostKey = hostPrefix.MayBegin(key);
        const bool schemeKey = schemePrefix.MayBegin(key);
        const dkProxyTexts& texts = m_Rows[i]->texts;
        const bool beginsWithHost = hostKey && BeginsWithIgnoringCase(texts[COL_IPNR], host);
        if (beginsWithHost && byPrefix == m_Rows.size())
            byPrefix = i;
        if (!parsed && beginsWithHost)
            break;
        if (!parsed)
            continue;
        const bool mayName = beginsWithHost || schemeKey ||
                             (!otherForms.empty() && texts[COL_IPNR].find_first_of(otherForms) != wxString::npos) ||
                             (ipv6 && texts[COL_IPNR].find(':') != wxString::npos);
        if (!mayName)
            continue;
        dkProxyAddress address;
        if (dkParseProxyColumns(dkTextToBytes(texts[COL_IPNR]), dkTextToBytes(texts[COL_PORT]), &address, nullptr) &&
            dkProxyAddressKey(address) == wantedKey) {
            row = i;
            break;
        }
    }
    if (row == m_Rows.size())
        row = byPrefix;
    if (row == m_Rows.size())
        return -1;
    if (!name.empty())
        m_Rows[row]->texts[COL_NAME] = name;
    SetImage(static_cast<long>(row), ok ? IMAGE_ANSWERED : IMAGE_NO_ANSWER);
    return static_cast<int>(row);
}
