#pragma once

// The real main window in a fresh working folder, with helpers that reach its
// controls by window identifier and send commands the way the toolkit does.

#include "support/ui_support.h"

#include "app/frame_ui.h"
#include "base/byte_text.h"
#include "exchange/panel_ui.h"
#include "exchange/transfer_page_ui.h"
#include "proxies/proxy_list_ui.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <chrono>
#include <string>
#include <thread>

class MainFrameTest : public testing::Test
{
protected:
    MainFrameTest()
    {
        m_frame = new dkFrame(APP_TITLE, wxDefaultPosition, wxSize(710, 500));
        m_frame->Show(true);
        dkFlushEvents();
    }
    ~MainFrameTest() override
    {
        if (m_frame)
            m_frame->Destroy();
        dkFlushEvents();
    }

    dkPanel* Panel() { return m_frame->GetPanel(); }

    // A control of the connection or request row, or the Data page.
    wxWindow* PanelWindow(int id)
    {
        if (id == ID_DATA)
            return Panel()->GetNotebook()->FindWindow(id);
        for (wxWindow* child : Panel()->GetChildren())
            if (child->GetId() == id)
                return child;
        return nullptr;
    }
    wxTextCtrl* Field(int id) { return dynamic_cast<wxTextCtrl*>(PanelWindow(id)); }

    wxWindow* TransferPage() { return Panel()->GetTransferPage(); }
    wxTextCtrl* TransferBox(int id) { return dynamic_cast<wxTextCtrl*>(TransferPage()->FindWindow(id)); }
    wxString TimeoutLabel()
    {
        return dynamic_cast<wxStaticText*>(TransferPage()->FindWindow(ID_TIMEOUT_LABEL))->GetLabel();
    }
    // The bytes a box holds, as the program would write them out.
    std::string BoxBytes(int id) { return dkTextToBytes(TransferBox(id)->GetValue()); }

    wxColour ProConColour() { return PanelWindow(ID_PROCON)->GetBackgroundColour(); }

    // A button click as the toolkit delivers it: the event starts at the button
    // and travels up to the panel.
    static void ClickButton(wxWindow* button)
    {
        ASSERT_NE(button, nullptr);
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }
    // A click on a panel button, and the exchange it starts awaited: the window
    // takes its events meanwhile, as the program's event loop would.
    void Click(int id)
    {
        ClickButton(PanelWindow(id));
        WaitForExchange();
    }
    static void YieldWithoutIdle()
    {
        const long events = wxEVT_CATEGORY_ALL & ~wxEVT_CATEGORY_CLIPBOARD;
        if (wxEventLoopBase* active = wxEventLoopBase::GetActive()) {
            active->YieldFor(events);
            return;
        }
        wxEventLoop loop;
        wxEventLoopActivator activate(&loop);
        loop.YieldFor(events);
    }
    // The window's native events, timers and posted events, but no idle time: a
    // window closed as the exchange ends is still there when this returns, as it was
    // when the Send handler returned.
    void WaitForExchange()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_frame && Panel()->IsExchanging() && std::chrono::steady_clock::now() < limit) {
            YieldWithoutIdle();
            wxTheApp->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Types address into the connection field and presses "Pro-con", expecting success.
    void ConnectTo(const std::string& address)
    {
        Field(ID_CONNECTION)->SetValue(address);
        Click(ID_PROCON);
        ASSERT_TRUE(Panel()->IsConnected()) << address;
    }

    // Adds a row to the List page and selects it.
    void AddSelectedRow(const dkProxyTexts& texts)
    {
        dkListCtrl* list = Panel()->GetList();
        list->InsertRow(-1, texts);
        list->SetItemState(list->GetItemCount() - 1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    // "&Commit" from the list's popup menu, as it travels up from the list.
    void Commit()
    {
        dkListCtrl* list = Panel()->GetList();
        wxCommandEvent event(wxEVT_MENU, ID_COMMIT);
        event.SetEventObject(list);
        list->ProcessWindowEvent(event);
        WaitForExchange();
    }

    dkTempWorkDir m_workDir;
    wxWeakRef<dkFrame> m_frame;
};

inline const wxColour PROCON_YELLOW(255, 255, 136);
inline const wxColour PROCON_GREEN(170, 255, 170);
