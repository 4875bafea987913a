#include "support/ui_support.h"

#include "proxies/proxy_dialog_expect.h"

#include <wx/frame.h>
#include <wx/textctrl.h>

#include <array>

namespace {

const std::array<int, 5> FIELD_IDS = {ID_DLG_IPNR, ID_DLG_PORT, ID_DLG_NAME, ID_DLG_TIMEOUT, ID_DLG_KEEPALIVE};

class ProxyDialogTest : public testing::Test
{
protected:
    ProxyDialogTest()
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "dialog host");
        m_dialog = new dkDiaNeu(m_frame);
    }
    ~ProxyDialogTest() override
    {
        m_frame->Destroy();
        dkFlushEvents();
    }

    wxTextCtrl* Field(int id) { return dynamic_cast<wxTextCtrl*>(m_dialog->FindWindow(id)); }
    // The five field texts in row order: IP number, port, name, time-out, keep-alive.
    std::array<wxString, 5> Shown()
    {
        std::array<wxString, 5> texts;
        for (size_t i = 0; i < FIELD_IDS.size(); ++i)
            texts[i] = Field(FIELD_IDS[i])->GetValue();
        return texts;
    }
    static dkProxy Record(uint16_t timeout, uint16_t keepAlive)
    {
        dkProxy proxy(" Office ", "10.0.0.1", "8080", timeout);
        proxy.m_KeepAlive = keepAlive;
        return proxy;
    }

    wxFrame* m_frame;
    dkDiaNeu* m_dialog;
};

TEST_F(ProxyDialogTest, IsBuiltHiddenWithItsSizeColourAndPresets)
{
    EXPECT_FALSE(m_dialog->IsShown());
    EXPECT_EQ(m_dialog->GetSize(), wxSize(360, 190));
    EXPECT_EQ(m_dialog->GetBackgroundColour(), wxColour(255, 136, 255));
    EXPECT_EQ(m_dialog->GetTitle(), "New proxy");
    EXPECT_EQ(Shown(), (std::array<wxString, 5>{"", "3128", "", "80", "300"}));
    EXPECT_NE(m_dialog->FindWindow(wxID_OK), nullptr);
    EXPECT_NE(m_dialog->FindWindow(wxID_CANCEL), nullptr);
}

TEST_F(ProxyDialogTest, PrepareWithoutRecordShowsTheNewEntryPresets)
{
    m_dialog->SetFieldTexts("a", "b", "c", "d", "e");
    m_dialog->Prepare(nullptr);
    EXPECT_EQ(m_dialog->GetTitle(), "New proxy");
    EXPECT_EQ(Shown(), (std::array<wxString, 5>{"", "3128", "", "80", "300"}));
}

TEST_F(ProxyDialogTest, PrepareWithRecordShowsItsValuesAboveTheThresholds)
{
    struct Case
    {
        uint16_t timeout, keepAlive;
        const char* shownTimeout;
        const char* shownKeepAlive;
    };
    for (const Case& c : {Case{10, 49, "80", "300"}, Case{11, 50, "11", "50"}, Case{0, 0, "80", "300"},
                          Case{65535, 65535, "65535", "65535"}}) {
        const dkProxy proxy = Record(c.timeout, c.keepAlive);
        m_dialog->Prepare(&proxy);
        EXPECT_EQ(m_dialog->GetTitle(), "Change proxy");
        EXPECT_EQ(Shown(), (std::array<wxString, 5>{"10.0.0.1", "8080", " Office ", c.shownTimeout, c.shownKeepAlive}))
            << c.timeout << "/" << c.keepAlive;
    }
}

TEST_F(ProxyDialogTest, NewEntryAfterAChangeShowsNothingOfTheChangedRecord)
{
    const dkProxy proxy = Record(30, 500);
    m_dialog->Prepare(&proxy);
    m_dialog->Prepare(nullptr);
    EXPECT_EQ(m_dialog->GetTitle(), "New proxy");
    EXPECT_EQ(Shown(), (std::array<wxString, 5>{"", "3128", "", "80", "300"}));
}

TEST_F(ProxyDialogTest, SetFieldTextsFillsTheFieldsByIdentifier)
{
    m_dialog->SetFieldTexts("ip", "port", "name", "time", "keep");
    EXPECT_EQ(Shown(), (std::array<wxString, 5>{"ip", "port", "name", "time", "keep"}));
}

TEST_F(ProxyDialogTest, GetFieldTextsTrimsAndSplitsHostAndPort)
{
    const dkProxy proxy = Record(30, 500);
    m_dialog->Prepare(&proxy);
    Field(ID_DLG_IPNR)->SetValue(" 10.0.0.1 : 9090 ");
    const dkProxyTexts row = m_dialog->GetFieldTexts();
    EXPECT_EQ(row, (dkProxyTexts{"10.0.0.1", "9090", "Office", "30", "500"}));
}

TEST_F(ProxyDialogTest, OkHandsBackWhatWasTypedAndCancelEndsWithCancel)
{
    m_dialog->Prepare(nullptr);
    int result = 0;
    wxTEST_DIALOG(result = m_dialog->ShowModal(), ExpectProxyDialog([](dkDiaNeu* shown) {
                      EXPECT_EQ(shown->GetTitle(), "New proxy");
                      shown->SetFieldTexts("myproxy:", "3128", " n ", "20", "60");
                      return wxID_OK;
                  }));
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(m_dialog->GetFieldTexts(), (dkProxyTexts{"myproxy", "", "n", "20", "60"}));
    EXPECT_FALSE(m_dialog->IsShown());

    wxTEST_DIALOG(result = m_dialog->ShowModal(), ExpectProxyDialog([](dkDiaNeu*) { return wxID_CANCEL; }));
    EXPECT_EQ(result, wxID_CANCEL);
}

// Ok as the button sends it: an address the program cannot use keeps the dialog
// open with the parser's reason; any other text closes it as before.
TEST_F(ProxyDialogTest, OkWithAnAddressThatCannotBeUsedSaysWhyAndStaysOpen)
{
    m_dialog->Prepare(nullptr);
    m_dialog->Show();
    auto pressOk = [this] {
        wxWindow* ok = m_dialog->FindWindow(wxID_OK);
        wxCommandEvent event(wxEVT_BUTTON, wxID_OK);
        event.SetEventObject(ok);
        ok->ProcessWindowEvent(event);
    };
    Field(ID_DLG_IPNR)->SetValue("https://10.0.0.1:3128");
    wxTEST_DIALOG(pressOk(), dkExpectMessage("https:// proxies (TLS to the proxy itself) are not supported"));
    EXPECT_TRUE(m_dialog->IsShown());

    Field(ID_DLG_IPNR)->SetValue("socks5://u:p@[::1]:1080");
    pressOk();
    EXPECT_FALSE(m_dialog->IsShown());
    EXPECT_EQ(m_dialog->GetFieldTexts()[COL_IPNR], "socks5://u:p@[::1]");
    EXPECT_EQ(m_dialog->GetFieldTexts()[COL_PORT], "1080");
}

} // namespace
