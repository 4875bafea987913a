// Test entry for everything that needs no display: the toolkit's base is started,
// no window system is touched.
#include <gtest/gtest.h>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/socket.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    wxInitializer initializer;
    if (!initializer.IsOk()) {
        fprintf(stderr, "cannot initialise the toolkit\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSocketBase::Initialize();
    const int rc = RUN_ALL_TESTS();
    wxSocketBase::Shutdown();
    return rc;
}
