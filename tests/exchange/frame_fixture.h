#pragma once

// The real main window in a fresh working folder, with helpers that reach its
// controls by window identifier and send commands the way the toolkit does.

#include "support/ui_support.h"

#include "app/frame_ui.h"
#include "base/byte_text.h"
#include "exchange/panel_ui.h"
#include "exchange/transfer_page_ui.h"
#include "exchange/wait_window_ui.h"
#include "proxies/proxy_list_ui.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <chrono>
#include <functional>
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
    // A command of the list's popup menu, as it travels up from the list.
    void ListCommand(int id)
    {
        dkListCtrl* list = Panel()->GetList();
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(list);
        list->ProcessWindowEvent(event);
    }
    // "&Commit" from the list's popup menu, and the exchange it starts awaited.
    void Commit()
    {
        ListCommand(ID_COMMIT);
        WaitForExchange();
    }
    // The picture a List row shows (IMAGE_...).
    int RowImage(long row = 0)
    {
        wxListItem item;
        item.SetId(row);
        item.SetMask(wxLIST_MASK_IMAGE);
        Panel()->GetList()->GetItem(item);
        return item.GetImage();
    }

    dkTempWorkDir m_workDir;
    wxWeakRef<dkFrame> m_frame;
};

// Waits the user ends with real input while they last: the close box, a click or
// Escape on the wait window. The action starts from inside a running event loop,
// as the program starts it; the test acts from a timer of that loop.
class MainFrameWaitTest : public MainFrameTest
{
protected:
    using Clock = std::chrono::steady_clock;

    // start begins the action and returns once it has ended (Click, Commit). Every
    // 50 ms while it runs, step(n) is called with n counting the calls, until it
    // returns true. Returns when start has returned.
    void WaitAndThen(const std::function<void()>& start, const std::function<bool(int)>& step)
    {
        wxEventLoop loop;
        wxTimer ticker, safety;
        int calls = 0;
        bool done = false;
        ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (done)
                return;
            m_exchangingWhenActing = m_frame && Panel()->IsExchanging();
            done = step(calls++);
        });
        safety.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.ScheduleExit(); });
        safety.StartOnce(20000);
        m_frame->CallAfter([&] {
            ticker.Start(50);
            start();
            m_returnedAt = Clock::now();
            ticker.Stop();
            loop.ScheduleExit();
        });
        loop.Run();
        safety.Stop();
    }

    // The wait window once it is on screen, else null.
    dkWaitWin* WaitWindowOnScreen()
    {
        dkWaitWin* window = m_frame ? Panel()->GetWaitWindow() : nullptr;
        return window && window->IsShownOnScreen() && window->GetScreenRect().GetWidth() > 0 ? window : nullptr;
    }
    static wxString WaitText(dkWaitWin* window)
    {
        return dynamic_cast<wxStaticText*>(window->FindWindow(ID_WAIT_TEXT))->GetLabel();
    }

    // A real click in the middle of window.
    static void ClickOn(wxWindow* window)
    {
        wxUIActionSimulator input;
        input.MouseMove(window->GetScreenRect().GetPosition() + window->GetSize() / 2);
        input.MouseClick();
    }
    // A real Escape on the wait window, once it has the focus: false while it has
    // not (the focus is asked for), true when the key went.
    static bool EscapeOn(dkWaitWin* window)
    {
        // The key goes to the window that has the focus; make that the wait window.
        if (wxGetTopLevelParent(wxWindow::FindFocus()) != window) {
            window->Raise();
            window->SetFocus();
            return false;
        }
        // Without a window manager X gives keys to the window under the pointer.
        wxUIActionSimulator input;
        input.MouseMove(window->GetScreenRect().GetPosition() + window->GetSize() / 2);
        input.Char(WXK_ESCAPE);
        return true;
    }

    static long long MsBetween(Clock::time_point from, Clock::time_point to)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    }

    bool m_exchangingWhenActing = false;
    Clock::time_point m_returnedAt;
};

inline const wxColour PROCON_YELLOW(255, 255, 136);
inline const wxColour PROCON_GREEN(170, 255, 170);
