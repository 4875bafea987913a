#include "proxies/proxy_list_ui.h"

#include "app/frame_ui.h"
#include "app/number_text.h"
#include "app/plain_menu_item_ui.h"
#include "exchange/connection.h"
#include "exchange/defaults.h"
#include "proxies/proxy_dialog_ui.h"
#include "proxies/proxy_pictures.h"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/menu.h>

namespace {

const int IMAGE_SIZE = 16;
// A time-out of this many seconds or less in a row counts as unset.
const uint32_t MAX_UNSET_TIMEOUT = 9;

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

wxString ColumnText(const wxListCtrl& list, long row, int column)
{
    if (column == COL_IPNR)
        return list.GetItemText(row);
    wxListItem item;
    item.SetId(row);
    item.SetColumn(column);
    item.SetMask(wxLIST_MASK_TEXT);
    return list.GetItem(item) ? item.GetText() : wxString();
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
wxEND_EVENT_TABLE()

dkListCtrl::dkListCtrl(wxWindow* parent, dkPanel* panel) : m_Panel(panel), m_Dialog(nullptr), m_PopupMenu(nullptr)
{
    Create(parent, ID_LISTCTRL, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxSUNKEN_BORDER, wxDefaultValidator,
           "listCtrl");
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

    m_Dialog = new dkDiaNeu(this);
}

dkListCtrl::~dkListCtrl()
{
    for (auto& [inner, router] : m_Routers) {
        inner->RemoveEventHandler(router);
        delete router;
    }
    delete m_Dialog;
    delete m_PopupMenu;
    delete m_UndoProxy;
}

void dkListCtrl::OnRightDown(wxMouseEvent& event)
{
    // Not skipped: the control's own right-button handling would select the row.
    PopupMenu(m_PopupMenu, event.GetPosition());
}

void dkListCtrl::OnInsert(wxCommandEvent&)
{
    const long before = GetItemCount();
    EditProxy(-1);
    ColourRows(before);
}

void dkListCtrl::OnChange(wxCommandEvent&)
{
    const int row = FirstSelectedRow();
    if (row >= 0)
        EditProxy(row);
}

void dkListCtrl::OnDelete(wxCommandEvent&)
{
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

int dkListCtrl::FirstSelectedRow() const
{
    return static_cast<int>(GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

void dkListCtrl::EditProxy(int row)
{
    std::unique_ptr<dkProxy> current;
    if (row >= 0) {
        dkProxy* record = nullptr;
        if (!ProxyFromRow(row, &record))
            return;
        current.reset(record);
    }
    m_Dialog->Prepare(current.get());
    current.reset();
    if (m_Dialog->ShowModal() != wxID_OK)
        return;

    dkProxyTexts texts = m_Dialog->GetFieldTexts();
    const uint32_t port = dkTextToNumber(texts[COL_PORT]);
    if (port == 0)
        return;
    const uint16_t port16 = static_cast<uint16_t>(port);
    if (!texts[COL_IPNR].empty())
        texts[COL_NAME] = ResolveHostName(texts[COL_IPNR], port16);
    else if (!texts[COL_NAME].empty())
        texts[COL_IPNR] = ResolveAddress(texts[COL_NAME], port16);
    if (texts[COL_IPNR].empty())
        return;
    if (row >= 0)
        DeleteItem(row);
    InsertRow(row, texts);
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
    if (row < 0 || row >= GetItemCount())
        return false;
    dkProxyTexts texts;
    for (int column = COL_IPNR; column <= COL_KEEPALIVE; ++column)
        texts[column] = ColumnText(*this, row, column);

    uint32_t timeout = DEFAULT_TIMEOUT_SECONDS;
    if (!texts[COL_TIMEOUT].empty()) {
        timeout = dkTextToNumber(texts[COL_TIMEOUT]);
        if (timeout <= MAX_UNSET_TIMEOUT)
            timeout = DEFAULT_TIMEOUT_SECONDS;
    }
    *out = new dkProxy(texts[COL_NAME], texts[COL_IPNR], texts[COL_PORT], static_cast<uint16_t>(timeout));

    uint32_t keepAlive = DEFAULT_KEEP_ALIVE_MS;
    if (!texts[COL_KEEPALIVE].empty()) {
        keepAlive = dkTextToNumber(texts[COL_KEEPALIVE]);
        if (keepAlive < MIN_KEEP_ALIVE_MS)
            keepAlive = DEFAULT_KEEP_ALIVE_MS;
    }
    (*out)->m_KeepAlive = static_cast<uint16_t>(keepAlive);
    return true;
}

void dkListCtrl::InsertRow(long pos, const dkProxyTexts& texts)
{
    const long count = GetItemCount();
    if (pos > count || pos < 0)
        pos = count;
    const long index = InsertItem(pos, texts[COL_IPNR], IMAGE_EMBLEM);
    SetItemImage(index, IMAGE_NO_ANSWER, -1);
    for (int column = COL_PORT; column <= COL_KEEPALIVE; ++column)
        SetItem(index, column, texts[column]);
}

void dkListCtrl::InsertProxy(long pos, const dkProxy* proxy)
{
    InsertRow(pos, proxy->GetTexts());
}

void dkListCtrl::ColourRows(long from)
{
    if (from < 0)
        from = 0;
    const long count = GetItemCount();
    for (long row = from; row < count; ++row)
        SetItemBackgroundColour(row, row % 2 ? StripeColour() : *wxWHITE);
}

bool dkListCtrl::UndoDelete()
{
    if (!m_UndoProxy)
        return false;
    InsertProxy(m_UndoRow, m_UndoProxy);
    delete m_UndoProxy;
    m_UndoProxy = nullptr;
    ColourRows(m_UndoRow);
    return true;
}

int dkListCtrl::FillFromList(dkProxyList* list)
{
    if (GetItemCount() > 0)
        DeleteAllItems();
    int inserted = 0;
    for (const dkProxy* proxy = list->GetNext(true); proxy; proxy = list->GetNext(false))
        InsertProxy(inserted++, proxy);
    list->Clear();
    ColourRows(0);
    return inserted;
}

int dkListCtrl::StoreToList(dkProxyList* list)
{
    list->Clear();
    int stored = 0;
    dkProxy* record = nullptr;
    while (ProxyFromRow(stored, &record)) {
        list->Add(record);
        delete record;
        record = nullptr;
        ++stored;
    }
    return stored;
}

int dkListCtrl::MarkProxy(const wxString& hostPort, bool ok, const wxString& name)
{
    const wxString host = hostPort.BeforeFirst(':');
    // An empty host would match the first row whatever it holds.
    if (host.empty())
        return -1;
    const long row = FindItem(-1, host, true);
    if (row == wxNOT_FOUND)
        return -1;
    SetItemImage(row, ok ? IMAGE_ANSWERED : IMAGE_NO_ANSWER, -1);
    if (!name.empty())
        SetItem(row, COL_NAME, name);
    return static_cast<int>(row);
}
