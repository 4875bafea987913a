/*
 * Starts the application: the toolkit is set up first, then the main window is created, shown and
 * published in g_mainFrame. Separately, a handler can be installed that prints toolkit assertions.
 */
#include "app/app_ui.h"

#include "app/frame_ui.h"

#include <wx/fs_inet.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/sysopt.h>

#include <cstdio>

namespace {

void WriteAssertToStderr(const wxString& file, int line, const wxString& func, const wxString& cond,
                         const wxString& msg)
{
    // An assertion without a message is reported by its failed condition instead.
    const wxString& what = msg.empty() ? cond : msg;
    std::fprintf(stderr, "relayprober: toolkit assertion in %s() at %s:%d: %s\n", func.utf8_str().data(),
                 file.utf8_str().data(), line, what.utf8_str().data());
}

} // namespace

void dkReportAssertsOnStderr()
{
    wxSetAssertHandler(WriteAssertToStderr);
}

void dkInitToolkit(wxApp* app)
{
    wxSystemOptions::SetOption("no-maskblt", 1);
    wxInitAllImageHandlers();
    // wxFileSystem takes ownership of the handler and deletes it at toolkit cleanup.
    wxFileSystem::AddHandler(new wxInternetFSHandler);
    app->SetVendorName("kalvor");
    app->SetAppName("Vantul");
}

bool dkApp::OnInit()
{
    dkInitToolkit(this);
    const wxString title = wxGetTranslation(APP_TITLE);
    auto* frame = new dkFrame(title, wxDefaultPosition, wxSize(710, 500));
    frame->Show(true);
    g_mainFrame = frame;
    return true;
}
