#include "app/app_ui.h"
#include "check/check_command.h"
#include "judge/judge_server.h"

#include <csignal>
#include <cstdio>

wxIMPLEMENT_APP_NO_MAIN(dkApp);

int main(int argc, char** argv)
{
    wxDISABLE_DEBUG_LOGGING_IN_RELEASE_BUILD();
    // A write to a peer that has gone (a TLS alert, a closed tunnel) must fail as a
    // write, not end the program.
    signal(SIGPIPE, SIG_IGN);
#ifdef RELAYPROBER_RELEASE
    dkReportAssertsOnStderr();
#endif
    // The judge is a server without a window, its options its own.
    if (dkWantsJudge(argc, argv))
        return dkRunJudge(argc, argv, stdout, stderr);
    // The command-line check runs without a display: it must be told apart before
    // the graphical toolkit starts, which needs one.
    if (dkWantsCommandLine(argc, argv)) {
        // Without the window's application object the toolkit starts its console
        // part alone.
        wxApp::SetInitializerFunction(nullptr);
        return dkRunCheckCommand(argc, argv, stdout, stderr);
    }
    return wxEntry(argc, argv);
}
