// Test entry for tests that build real windows: starts the toolkit on the X server
// named by DISPLAY (the test command starts a virtual one), fails the running test on
// any toolkit assertion or unexpected modal dialog, and logs to stderr.
#include <gtest/gtest.h>

#include <csignal>

#include "app/app_ui.h"

#include <cstdlib>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

namespace {

class dkTestApp : public dkDisplayApp
{
public:
    bool OnInit() override
    {
        dkInitToolkit(this);
        return true;
    }
};

// Registered first, so it is asked last: a dialog that no test expected is
// cancelled instead of hanging the headless run, and the test fails.
class dkUnexpectedDialogHook : public wxModalDialogHook
{
protected:
    int Enter(wxDialog* dialog) override
    {
        wxString what = dialog->GetTitle();
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
            what = box->GetMessage();
        ADD_FAILURE() << "unexpected modal dialog: " << what.utf8_string();
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "toolkit assertion in " << func.utf8_string() << ": " << cond.utf8_string() << " "
        << msg.utf8_string();
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // As in the program: a write to a peer that has gone must fail, not end the tests.
    signal(SIGPIPE, SIG_IGN);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    // The tests read widgets directly; the accessibility bridge would only slow them
    // down and leak its own allocations.
    setenv("NO_AT_BRIDGE", "1", 0);
    // Set before the toolkit starts, so that the reason a failed start gives is printed;
    // a start that works drops it, so it is set once more afterwards.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxApp::SetInstance(new dkTestApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        fprintf(stderr, "cannot start the toolkit: is an X server running (DISPLAY)?\n");
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    if (!wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        return 1;
    }
    int rc;
    {
        dkUnexpectedDialogHook unexpected;
        unexpected.Register();
        rc = RUN_ALL_TESTS();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
