#include "app/app_ui.h"

wxIMPLEMENT_APP_NO_MAIN(dkApp);

int main(int argc, char** argv)
{
    wxDISABLE_DEBUG_LOGGING_IN_RELEASE_BUILD();
#ifdef RELAYPROBER_RELEASE
    dkReportAssertsOnStderr();
#endif
    return wxEntry(argc, argv);
}
