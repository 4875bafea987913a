#pragma once

// The main window with rows on its List page, and helpers that drive the Check page
// through its controls and read what it shows.

#include "exchange/frame_fixture.h"

#include "check/check_page_ui.h"
#include "proxies/proxy_list_ui.h"

#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/spinctrl.h>

#include <regex>
#include <string>
#include <vector>

// Replies of the answering peers: complete responses, so a reply ends at once.
inline const std::string REPLY_200 = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
inline const std::string REPLY_403 = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";

class CheckPageTest : public MainFrameTest
{
protected:
    dkCheckWin* Page() { return Panel()->GetCheckPage(); }
    wxWindow* PageWindow(int id) { return Page()->FindWindow(id); }
    wxListCtrl* Results() { return dynamic_cast<wxListCtrl*>(PageWindow(ID_CHECK_RESULTS)); }
    dkListCtrl* List() { return Panel()->GetList(); }

    // A row at the end of the List page: 127.0.0.1 at port, with its own time-out.
    void AddRow(uint16_t port, const wxString& name, const wxString& timeout = "80")
    {
        List()->InsertRow(-1, dkProxyTexts{"127.0.0.1", wxString::Format("%d", int(port)), name, timeout, "300"});
    }

    void ClickOnPage(int id) { ClickButton(PageWindow(id)); }

    void SetCheckTimeout(const wxString& seconds)
    {
        dynamic_cast<wxTextCtrl*>(PageWindow(ID_CHECK_TIMEOUT))->SetValue(seconds);
    }

    // "Check all" and the wait until the check has ended by itself.
    void CheckAllToTheEnd(int timeoutMs = 5000)
    {
        ClickOnPage(ID_CHECK_ALL);
        ASSERT_TRUE(dkWaitUntil([&] { return !Page()->IsRunning(); }, timeoutMs)) << "the check did not end";
    }

    // The cells of the results list, as shown, one vector a row.
    std::vector<std::vector<std::string>> Cells()
    {
        std::vector<std::vector<std::string>> rows;
        for (long row = 0; row < Results()->GetItemCount(); ++row) {
            std::vector<std::string> cells;
            for (int column = 0; column < CHECK_COLUMNS; ++column)
                cells.push_back(Results()->GetItemText(row, column).utf8_string());
            rows.push_back(cells);
        }
        return rows;
    }
    std::vector<std::string> Column(int column)
    {
        std::vector<std::string> cells;
        for (const auto& row : Cells())
            cells.push_back(row[static_cast<size_t>(column)]);
        return cells;
    }

    std::string ProgressText()
    {
        return dynamic_cast<wxStaticText*>(PageWindow(ID_CHECK_PROGRESS))->GetLabelText().utf8_string();
    }
    // The progress line without what the check took and its rate, which vary.
    std::string ProgressCounts()
    {
        return std::regex_replace(ProgressText(), RUN_TEXT, "");
    }
    std::string StaticText(int id)
    {
        return dynamic_cast<wxStaticText*>(PageWindow(id))->GetLabelText().utf8_string();
    }

    // " · 0.4 s · 7.5 a second", after a check has ended.
    inline static const std::regex RUN_TEXT{" \xC2\xB7 [0-9]+\\.[0-9] s \xC2\xB7 [0-9.,]+ a second"};

    int RowImage(long row)
    {
        wxListItem item;
        item.SetId(row);
        item.SetMask(wxLIST_MASK_IMAGE);
        List()->GetItem(item);
        return item.GetImage();
    }
};
