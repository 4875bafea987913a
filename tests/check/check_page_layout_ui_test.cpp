// The Check page at the window's own sizes: how many result rows show whole with the
// lines above them on screen, and a status line longer than the page.
#include "check/check_fixture.h"

#include "support/fault_peer.h"

#include <wx/collpane.h>
#include <wx/filefn.h>

namespace {

const std::string ELLIPSIS = "\xE2\x80\xA6";

class CheckLayoutTest : public CheckPageTest
{
protected:
    CheckLayoutTest()
    {
        Panel()->GetNotebook()->SetSelection(static_cast<size_t>(Panel()->GetNotebook()->FindPage(Page())));
        EXPECT_TRUE(dkWaitUntil([this] { return Results()->IsShownOnScreen(); }));
    }

    // The window at this size, once the page has been laid out for it.
    void Resize(int width, int height)
    {
        m_frame->SetSize(width, height);
        ASSERT_TRUE(dkWaitUntil([&] { return m_frame->GetSize() == wxSize(width, height); }, 3000))
            << "the window did not take " << width << " x " << height;
        dkRunEventLoopFor(200);
    }

    // The part of the window's inside that is on screen, in screen coordinates.
    wxRect Inside() { return wxRect(m_frame->ClientToScreen(wxPoint(0, 0)), m_frame->GetClientSize()); }

    // How many result rows the list shows whole, from the top, inside the window.
    int WholeRowsShown()
    {
        const wxRect list = wxRect(Results()->ClientToScreen(wxPoint(0, 0)), Results()->GetClientSize());
        const wxRect shown = list.Intersect(Inside());
        int rows = 0;
        for (long row = 0; row < Results()->GetItemCount(); ++row) {
            wxRect item;
            if (!Results()->GetItemRect(row, item))
                break;
            const wxRect onScreen(Results()->ClientToScreen(item.GetTopLeft()), item.GetSize());
            if (!shown.Contains(onScreen.GetTopLeft()) || !shown.Contains(onScreen.GetBottomLeft()))
                break;
            ++rows;
        }
        return rows;
    }

    // Whether a line of the page is on screen whole, inside the window and above the results.
    bool WholeAboveResults(int id)
    {
        wxWindow* line = PageWindow(id);
        const wxRect rect = line->GetScreenRect();
        return rect.height > 0 && dkVisibleRect(line) == rect && Inside().Contains(rect) &&
               rect.GetBottom() < Results()->GetScreenRect().GetTop();
    }
};

} // namespace

// The fullest the page gets before the options are opened: the warning that the Host
// is this machine shown, a progress line and counts after a check.
TEST_F(CheckLayoutTest, ShowsFiveResultRowsAtTheStartSizeAndEightAt710By600)
{
    dkFaultPeer answers(dkFaultKind::Answer, REPLY_200);
    for (int i = 0; i < 12; ++i)
        AddRow(answers.Port(), wxString::Format("row %d", i));
    CheckAllToTheEnd();
    ASSERT_EQ(Results()->GetItemCount(), 12);
    ASSERT_TRUE(PageWindow(ID_CHECK_HOST_WARNING)->IsShown()) << "the Host is localhost at start";
    EXPECT_FALSE(dynamic_cast<wxCollapsiblePane*>(PageWindow(ID_CHECK_OPTIONS))->IsExpanded());

    const struct
    {
        int height;
        int rows;
    } sizes[] = {{500, 5}, {600, 8}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.height);
        Resize(710, size.height);
        EXPECT_GE(WholeRowsShown(), size.rows);
        for (int id : {ID_CHECK_HOST_WARNING, ID_CHECK_PROGRESS, ID_CHECK_GAUGE, ID_CHECK_COUNTS, ID_CHECK_FILTER_SHOW})
            EXPECT_TRUE(WholeAboveResults(id)) << "window " << id;
        EXPECT_FALSE(StaticText(ID_CHECK_PROGRESS).empty());
        EXPECT_FALSE(StaticText(ID_CHECK_COUNTS).empty());
    }
}

// A save to a folder named in several scripts: the progress line, too long for the
// page, is cut at its end with "…" between whole characters, inside that name; its
// tooltip holds it all. Once the window is wide enough the whole line shows and the
// tooltip goes.
TEST_F(CheckLayoutTest, AStatusLineTooLongForThePageEndsWithAnEllipsisAndIsWholeInItsTooltip)
{
    dkFaultPeer answers(dkFaultKind::Answer, REPLY_200);
    for (int i = 0; i < 3; ++i)
        AddRow(answers.Port(), "row");
    CheckAllToTheEnd();
    const std::string folder = "\xC3\x9C" "bersicht-\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC-"
                               "\xD0\x9A\xD0\xB8\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0-"
                               "\xC3\xA9t\xC3\xA9-\xC3\xA5r";
    const wxString dir = m_workDir.File(wxString::FromUTF8(folder));
    ASSERT_TRUE(wxMkdir(dir));
    const wxString path = dir + "/results.csv";
    wxTEST_DIALOG(ClickOnPage(ID_CHECK_SAVE_RESULTS), dkExpectFile(path));

    const std::string line = ProgressText();
    ASSERT_NE(line.find(" 3 rows saved to " + path.utf8_string()), std::string::npos) << line;
    // Wide enough for the line up to a few letters into the folder's name.
    auto* progress = PageWindow(ID_CHECK_PROGRESS);
    const std::string upTo = line.substr(0, line.find(folder) + std::string("\xC3\x9C" "bersicht-\xCE\x95").size());
    Resize(m_frame->GetSize().x - progress->GetSize().x + progress->GetTextExtent(wxString::FromUTF8(upTo)).x, 500);
    ASSERT_TRUE(dkWaitUntil([&] { return dkLabelTextAsDrawn(progress).size() < line.size(); }, 2000))
        << "drawn whole: " << dkLabelTextAsDrawn(progress);
    const std::string drawn = dkLabelTextAsDrawn(progress);
    ASSERT_GT(drawn.size(), ELLIPSIS.size());
    EXPECT_EQ(drawn.substr(drawn.size() - ELLIPSIS.size()), ELLIPSIS) << drawn;
    const std::string kept = drawn.substr(0, drawn.size() - ELLIPSIS.size());
    EXPECT_EQ(line.compare(0, kept.size(), kept), 0) << "drawn: " << drawn << "\nline:  " << line;
    // The cut falls inside the folder's name, between two characters.
    EXPECT_GT(kept.size(), line.find(folder));
    EXPECT_NE(static_cast<unsigned char>(line[kept.size()]) & 0xC0, 0x80) << "cut inside a character";
    EXPECT_EQ(progress->GetToolTipText().utf8_string(), line);

    Resize(1280, 500);
    EXPECT_TRUE(dkWaitUntil([&] { return dkLabelTextAsDrawn(progress) == line; }, 2000))
        << dkLabelTextAsDrawn(progress);
    EXPECT_EQ(progress->GetToolTipText(), "");
}
