#pragma once

// Helpers for tests that build the real windows under a virtual X server.
// Include this header instead of <wx/testing.h>: it makes every failed dialog
// expectation a failed test.

#include <gtest/gtest.h>

#include <wx/filedlg.h>
#include <wx/gdicmn.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

class dkTestModalHook;
#define wxTEST_DIALOG_HOOK_CLASS dkTestModalHook
#include <wx/testing.h>

class dkTestModalHook : public wxTestingModalHook
{
public:
    dkTestModalHook(const char* file, int line, const char* func) : wxTestingModalHook(file, line, func) {}

protected:
    void ReportFailure(const wxString& msg) override { ADD_FAILURE() << msg.utf8_string(); }
};

// Expects a message box with exactly this text and answers it with id.
class dkExpectMessage : public wxExpectModalBase<wxMessageDialog, dkExpectMessage>
{
public:
    explicit dkExpectMessage(const wxString& text, int id = wxID_OK) : m_text(text), m_id(id) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetMessage().utf8_string(), m_text.utf8_string());
        EXPECT_EQ(dlg->GetCaption().utf8_string(), std::string("kalvor"));
        return m_id;
    }
    wxString GetDefaultDescription() const override { return "message box \"" + m_text + "\""; }

private:
    wxString m_text;
    int m_id;
};

// Expects a file dialog, puts path into it and answers id. GTK fills the chooser
// asynchronously, so this waits (bounded) until the dialog reports the path.
class dkExpectFile : public wxExpectModalBase<wxFileDialog, dkExpectFile>
{
public:
    explicit dkExpectFile(const wxString& path, int id = wxID_OK) : m_path(path), m_id(id) {}

protected:
    int OnInvoked(wxFileDialog* dlg) const override;
    wxString GetDefaultDescription() const override { return "file dialog for \"" + m_path + "\""; }

private:
    wxString m_path;
    int m_id;
};

// Expects a dialog of class T; the check runs on the dialog before it is answered.
template <class T>
class dkExpectDialog : public wxExpectModalBase<T, dkExpectDialog<T>>
{
public:
    dkExpectDialog(std::function<int(T*)> onShown) : m_onShown(std::move(onShown)) {}

protected:
    int OnInvoked(T* dlg) const override { return m_onShown(dlg); }

private:
    std::function<int(T*)> m_onShown;
};

// Records every message box shown while it lives and answers it with OK.
class dkMessageRecorder : public wxModalDialogHook
{
public:
    dkMessageRecorder() { Register(); }
    std::vector<wxString> m_messages;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}
};

// Runs the event loop for ms milliseconds, so that timers fire and queued events run.
void dkRunEventLoopFor(int ms);
// Polls (processing events) until pred holds or timeoutMs pass; returns pred().
bool dkWaitUntil(const std::function<bool()>& pred, int timeoutMs = 5000);
class wxTopLevelWindow;
// Asks the window to close the way the window manager's close box does: GTK's
// delete request on the window's own widget, which the toolkit turns into a close
// only when it chooses to. False when GTK's function cannot be found.
bool dkRequestCloseAsWindowManager(wxTopLevelWindow* window);
// The part of a window that is on screen, in screen coordinates: its rectangle cut
// by every parent's up to the top-level window; empty when GTK has not mapped it.
// Unlike IsShownOnScreen, empty for a window inside a folded pane.
wxRect dkVisibleRect(wxWindow* window);
// The text a label draws: all of it, or, where the toolkit cut it at the end to fit
// the label's width, the part drawn followed by "…" (UTF-8). Read from the label's
// own text layout; "" when that cannot be reached.
std::string dkLabelTextAsDrawn(wxWindow* label);
// Processes pending events, idle handling and deferred deletions.
void dkFlushEvents();
class wxListCtrl;
// The rows selected in a list control, in order.
std::vector<long> dkSelectedRows(const wxListCtrl* list);
class wxWindow;
// The column header of a report list: its inner window at the top, above the rows'.
wxWindow* dkListHeader(const wxListCtrl* list);
// A fresh empty folder under the system's temporary folder, made the working
// directory while the object lives and removed afterwards.
class dkTempWorkDir
{
public:
    dkTempWorkDir();
    ~dkTempWorkDir();
    const wxString& Path() const { return m_path; }
    wxString File(const wxString& name) const;

private:
    wxString m_path;
    wxString m_previous;
};
