#include "app/display_ui.h"

#include "app/display_retry.h"

#include <wx/log.h>

#include <cstdlib>
#include <thread>

namespace {

// Keeps what the toolkit logs while a try fails. Left with the usual target, each
// failed try would come up as an error box once the program runs.
class dkKeepLastError : public wxLog
{
public:
    wxString m_last;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Warning)
            m_last = text;
    }
};

} // namespace

bool dkDisplayApp::Initialize(int& argc, wxChar** argv)
{
    const char* display = getenv("DISPLAY");
    dkKeepLastError kept;
    wxLog* previous = wxLog::SetActiveTarget(&kept);
    const dkRetryOutcome outcome = dkRetry(
        dkDisplayRetryPlan(display),
        [&] {
            if (wxApp::Initialize(argc, argv))
                return true;
            // The toolkit's own set-up (stock pens, brushes, fonts) is done before it
            // reaches the display and is not undone when that fails; undo it here, or
            // the next try would make it again and lose the first.
            wxAppBase::CleanUp();
            return false;
        },
        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
    wxLog::SetActiveTarget(previous);
    if (!outcome.ok) {
        if (!kept.m_last.empty())
            wxLogError("%s", kept.m_last);
        if (outcome.tries > 1)
            wxLogError("No connection to the display \"%s\" in %d tries over %.1f s.", display, outcome.tries,
                       outcome.paused.count() / 1000.0);
    }
    return outcome.ok;
}
