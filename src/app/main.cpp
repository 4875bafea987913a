#include "app/app_ui.h"

wxIMPLEMENT_APP(dkApp);
