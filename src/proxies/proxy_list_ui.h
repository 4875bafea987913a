#pragma once

#include "net/lookup_task.h"
#include "proxies/proxy.h"
#include "wire/proxy_address.h"

#include <wx/listctrl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class dkPanel;
class dkDiaNeu;
class dkFittedColumn;
class wxImageList;
class wxMenu;

enum {
    ID_LISTCTRL = 1000,
    ID_COMMIT = 110,
    ID_INSERT = 111,
    ID_CHANGE = 112,
    ID_DELETE = 113,
};

// The three row pictures, 16 x 16: emblem, red diamond, yellow smiley. The caller
// owns the list.
wxImageList* CreateProxyImages();
enum { IMAGE_EMBLEM = 0, IMAGE_NO_ANSWER = 1, IMAGE_ANSWERED = 2 };

// The "List" page: one proxy per row, a popup menu, and a one-level undo of Delete,
// of a delete of many rows and of an import. A password in a row's IP number is shown as "***"; the row keeps
// it as typed.
// The rows' texts, pictures and colours live here; the control is virtual and asks
// for what it draws, so a list of 100,000 proxies is shown as fast as it is read.
// Rows are added only through this class (InsertRow, FillFromList); DeleteItem and
// DeleteAllItems may be called as on any list control.
class dkListCtrl : public wxListCtrl
{
public:
    dkListCtrl(wxWindow* parent, dkPanel* panel);
    ~dkListCtrl() override;

    // The proxy dialog for a new row (-1) or the given one; the name or address left
    // empty is looked up from the other before the row is stored. stripe: a new row
    // gets the stripes of the rows before it.
    void EditProxy(int row, bool stripe = false);
    // A lookup of the dialog's fill-in is under way: the row comes once it has ended.
    bool IsLookingUp() const;
    // A new record from the first selected row, or null; the caller owns it.
    dkProxy* GetSelectedProxy();
    bool ProxyFromRow(int row, dkProxy** out);
    void InsertRow(long pos, const dkProxyTexts& texts);
    void InsertProxy(long pos, const dkProxy* proxy);
    void ColourRows(long from);
    // Undoes the last Delete, DeleteRows or import: the deleted rows come back where
    // they were, or the imported rows go. False when there is nothing to undo.
    bool UndoDelete();
    // Deletes these rows (numbers in any order; those that are no row are passed
    // over) in one step, which Undo takes back while no row has come or gone since.
    // Selection and focus stay on the rows they were on. Returns how many went.
    size_t DeleteRows(const std::vector<long>& rows);
    // Changes whenever a row comes or goes, so that what was worked out from row
    // numbers can tell whether they still name the same rows. An Undo that puts the
    // rows back as they were gives the number back they had.
    uint64_t RowsVersion() const { return m_RowsVersion; }
    // Appends a row for each proxy (see dkProxyFromAddress: the scheme and credentials
    // in the IP-number text, no name, the time-out and keep-alive a new row gets);
    // returns how many. Undo takes them away
    // again while no row has come or gone since.
    size_t AppendProxies(const std::vector<dkProxyAddress>& proxies);
    // The proxies of the rows whose texts read as one (dkParseProxyColumns), in row
    // order; *skipped (when given) gets the number of rows that do not.
    std::vector<dkProxyAddress> RowAddresses(size_t* skipped = nullptr) const;
    int FillFromList(dkProxyList* list);
    int StoreToList(dkProxyList* list);
    // Marks the first row that names the proxy of the connection field hostPort (kind,
    // user, host and port); failing that, the first row whose IP number begins with
    // its host. Returns the row, -1 for none.
    int MarkProxy(const wxString& hostPort, bool ok, const wxString& name);
    int FirstSelectedRow() const;
    // Shows one of the row pictures (IMAGE_...) on a row; false when there is no such row.
    bool SetRowImage(long row, int image);

    // The proxy dialog, made the first time it is asked for and kept from then on.
    dkDiaNeu* GetDialog();
    wxMenu* GetPopupMenu() { return m_PopupMenu; }

protected:
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemImage(long item) const override;
    wxItemAttr* OnGetItemAttr(long item) const override;

private:
    void OnRightDown(wxMouseEvent& event);
    // Rows may not come or go while a check puts its results on them by number.
    bool RefusedDuringCheck();
    void OnInsert(wxCommandEvent& event);
    void OnChange(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnItemDeleted(wxListEvent& event);
    void OnAllItemsDeleted(wxListEvent& event);
    void OnStateMoved(wxListEvent& event);
    // After a row was put in, selection and focus follow the rows they were on.
    void MoveStatesDown(const std::vector<std::pair<long, long>>& selectedRuns, long focused);
    void SetImage(long row, int image);
    // The IP-number column fits every row's address as shown (see dkFittedColumn).
    void FitAddresses();
    // The record a row stands for, with the time-out and keep-alive made valid (see
    // ProxyFromRow).
    dkProxy RecordFromRow(size_t row) const;
    void RowsCameOrWent();
    struct Row;
    // The selected rows and the focused one, by the row they are on: taken off the
    // control before rows come or go, and put back on wherever those rows then are.
    struct Marks
    {
        std::vector<const Row*> selected;
        const Row* focused = nullptr;
    };
    Marks TakeMarks();
    void PutMarks(const Marks& marks);

    void LookUp(bool nameOfAddress, const wxString& text, uint16_t port, uint16_t timeoutSeconds,
                std::function<void(const wxString&)> then);

    dkPanel* m_Panel;
    // The dialog's fill-in of a list that has no main panel to look up for it.
    std::unique_ptr<dkLookupTask> m_Lookups;
    std::function<void(const wxString&)> m_AfterLookup;
    dkDiaNeu* m_Dialog;
    wxMenu* m_PopupMenu;
    int m_UndoRow = 0;
    dkProxy* m_UndoProxy = nullptr;
    // The rows of the last import, m_UndoImportCount rows from m_UndoImportFrom (the
    // end of the list then); 0 once any row has come or gone since.
    size_t m_UndoImportFrom = 0;
    size_t m_UndoImportCount = 0;
    // The rows of the last DeleteRows with the row number each had, in order; empty
    // once any row has come or gone since; the rows' version before it.
    std::vector<std::pair<size_t, std::unique_ptr<Row>>> m_UndoRows;
    uint64_t m_UndoVersionBefore = 0;
    uint64_t m_RowsVersion = 0;
    // The last version handed out: a version is never handed out twice.
    uint64_t m_LastRowsVersion = 0;
    // The row pictures; the control only refers to them.
    std::unique_ptr<wxImageList> m_Images;
    // Handlers pushed onto the control's inner windows, see the constructor.
    std::vector<std::pair<wxWindow*, wxEvtHandler*>> m_Routers;
    // Keeps the IP-number column as wide as the addresses shown.
    std::unique_ptr<dkFittedColumn> m_AddressColumn;

    struct Row
    {
        dkProxyTexts texts;
        int image;
    };
    // Background of a row: none until ColourRows reaches it, then white or the stripe.
    enum class RowColour : uint8_t { None, White, Stripe };
    std::vector<std::unique_ptr<Row>> m_Rows;
    std::vector<RowColour> m_Colours;
    // What MarkProxy searches first, one per row (see SearchKey).
    std::vector<uint64_t> m_Keys;
    wxItemAttr m_WhiteAttr;
    wxItemAttr m_StripeAttr;
    // Set while selection and focus are moved along with the rows they were on: the
    // moves are not selections by anybody and are not reported.
    bool m_MovingStates = false;

    wxDECLARE_EVENT_TABLE();
};
