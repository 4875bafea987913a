#pragma once

#include "proxies/proxy.h"

#include <wx/listctrl.h>

#include <memory>
#include <utility>
#include <vector>

class dkPanel;
class dkDiaNeu;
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

// The "List" page: one proxy per row, a popup menu, and a one-level undo of Delete.
class dkListCtrl : public wxListCtrl
{
public:
    dkListCtrl(wxWindow* parent, dkPanel* panel);
    ~dkListCtrl() override;

    void EditProxy(int row);
    // A new record from the first selected row, or null; the caller owns it.
    dkProxy* GetSelectedProxy();
    bool ProxyFromRow(int row, dkProxy** out);
    void InsertRow(long pos, const dkProxyTexts& texts);
    void InsertProxy(long pos, const dkProxy* proxy);
    void ColourRows(long from);
    bool UndoDelete();
    int FillFromList(dkProxyList* list);
    int StoreToList(dkProxyList* list);
    // Marks the first row whose IP number begins with the host part of hostPort.
    int MarkProxy(const wxString& hostPort, bool ok, const wxString& name);
    int FirstSelectedRow() const;

    dkDiaNeu* GetDialog() { return m_Dialog; }
    wxMenu* GetPopupMenu() { return m_PopupMenu; }

private:
    void OnRightDown(wxMouseEvent& event);
    void OnInsert(wxCommandEvent& event);
    void OnChange(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);

    dkPanel* m_Panel;
    dkDiaNeu* m_Dialog;
    wxMenu* m_PopupMenu;
    int m_UndoRow = 0;
    dkProxy* m_UndoProxy = nullptr;
    // The row pictures; the control only refers to them.
    std::unique_ptr<wxImageList> m_Images;
    // Handlers pushed onto the control's inner windows, see the constructor.
    std::vector<std::pair<wxWindow*, wxEvtHandler*>> m_Routers;

    wxDECLARE_EVENT_TABLE();
};
