#pragma once

#include "support/ui_support.h"

#include "proxies/proxy_dialog_ui.h"

#include <functional>

// Expects the proxy dialog and answers it with what `answer` returns. The dialog has
// two wxObject bases, so the toolkit's class lookup for it is ambiguous; the
// expectation is made for wxDialog and the dialog checked by its C++ type.
inline dkExpectDialog<wxDialog> ExpectProxyDialog(std::function<int(dkDiaNeu*)> answer)
{
    return dkExpectDialog<wxDialog>([answer](wxDialog* shown) {
        auto* dialog = dynamic_cast<dkDiaNeu*>(shown);
        EXPECT_NE(dialog, nullptr) << "expected the proxy dialog, got \"" << shown->GetTitle().utf8_string() << "\"";
        return dialog ? answer(dialog) : wxID_CANCEL;
    });
}

// Answers the proxy dialog with these five field texts and Ok.
inline dkExpectDialog<wxDialog> ConfirmProxyDialog(const wxString& ip, const wxString& port, const wxString& name,
                                                   const wxString& timeout = "80", const wxString& keepAlive = "300")
{
    return ExpectProxyDialog([=](dkDiaNeu* dialog) {
        dialog->SetFieldTexts(ip, port, name, timeout, keepAlive);
        return wxID_OK;
    });
}
