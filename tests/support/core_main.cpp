// Test entry for everything that needs no display: the toolkit's base is started,
// no window system is touched.
#include <gtest/gtest.h>

#include <csignal>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/socket.h>

namespace {

// The default handler only prints a toolkit assertion and goes on; here it fails the
// running test, as in the window tests.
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
    wxInitializer initializer;
    if (!initializer.IsOk()) {
        fprintf(stderr, "cannot initialise the toolkit\n");
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSocketBase::Initialize();
    const int rc = RUN_ALL_TESTS();
    wxSocketBase::Shutdown();
    return rc;
}
