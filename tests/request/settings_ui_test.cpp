#include "exchange/frame_fixture.h"

#include "base/safe_file.h"
#include "request/settings.h"
#include "request/soap_page_ui.h"
#include "support/loopback_peer.h"

#include <wx/filename.h>
#include <wx/radiobox.h>

namespace {

const char* const START_DATA = "Nr=12345&Daten=QWERTZU";

class SettingsCommand : public MainFrameTest
{
protected:
    dkSoaWin* SoapPage() { return Panel()->GetSoapPage(); }
    int RadioSelection() { return static_cast<wxRadioBox*>(SoapPage()->FindWindow(ID_USE_MODE))->GetSelection(); }
    std::string DataBytes() { return dkTextToBytes(Field(ID_DATA)->GetValue()); }
    std::string Value(int id) { return dkTextToBytes(Field(id)->GetValue()); }

    void MenuCommand(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_frame.get());
        m_frame->ProcessWindowEvent(event);
        WaitForExchange();
    }
    void SaveSettingsAs(const wxString& path)
    {
        wxTEST_DIALOG(MenuCommand(ID_SAVE_SETTINGS), dkExpectFile(path));
    }
    void LoadSettingsFrom(const wxString& path)
    {
        wxTEST_DIALOG(MenuCommand(ID_LOAD_SETTINGS), dkExpectFile(path));
    }
    void Write(const wxString& name, const std::string& bytes)
    {
        ASSERT_TRUE(dkWriteFileAtomically(m_workDir.File(name), bytes)) << name;
    }
    std::string Read(const wxString& name)
    {
        std::string bytes;
        EXPECT_TRUE(dkReadFileBytes(m_workDir.File(name), &bytes)) << name;
        return bytes;
    }
    void PickMode(int index)
    {
        auto* radio = static_cast<wxRadioBox*>(SoapPage()->FindWindow(ID_USE_MODE));
        radio->SetSelection(index);
        wxCommandEvent event(wxEVT_RADIOBOX, ID_USE_MODE);
        event.SetInt(index);
        event.SetEventObject(radio);
        radio->ProcessWindowEvent(event);
    }
};

} // namespace

TEST_F(SettingsCommand, DialogsAskAsTheProgramDoesAndCancelChangesNothing)
{
    Field(ID_CONNECTION)->SetValue("10.0.0.1:3128");
    wxTEST_DIALOG(MenuCommand(ID_SAVE_SETTINGS), dkExpectDialog<wxFileDialog>([&](wxFileDialog* dialog) {
                      EXPECT_EQ(dialog->GetParent(), m_frame.get()) << "the panel's window";
                      EXPECT_EQ(dialog->GetMessage(), "Save file");
                      EXPECT_EQ(dialog->GetDirectory(), m_workDir.Path());
                      EXPECT_EQ(dialog->GetFilename(), "settings.txt");
                      EXPECT_EQ(dialog->GetWildcard(), "Text files (*.txt)|*.txt");
                      EXPECT_TRUE(dialog->HasFlag(wxFD_SAVE));
                      EXPECT_FALSE(dialog->HasFlag(wxFD_OVERWRITE_PROMPT));
                      return wxID_CANCEL;
                  }));
    EXPECT_EQ(Panel()->GetSettings()->m_Connection, "10.0.0.1:3128") << "the record takes the fields before asking";
    EXPECT_FALSE(wxFileExists(m_workDir.File("settings.txt")));

    wxTEST_DIALOG(MenuCommand(ID_LOAD_SETTINGS), dkExpectDialog<wxFileDialog>([&](wxFileDialog* dialog) {
                      EXPECT_EQ(dialog->GetParent(), m_frame.get()) << "the panel's window";
                      EXPECT_EQ(dialog->GetMessage(), "Load file");
                      EXPECT_EQ(dialog->GetFilename(), "quote.txt");
                      EXPECT_EQ(dialog->GetWildcard(), "Text files (*.txt)|*.txt");
                      EXPECT_TRUE(dialog->HasFlag(wxFD_OPEN));
                      return wxID_CANCEL;
                  }));
    EXPECT_EQ(Value(ID_CONNECTION), "10.0.0.1:3128");
    EXPECT_EQ(Value(ID_HOST), "localhost");
    EXPECT_EQ(ProConColour(), PROCON_YELLOW);
}

TEST_F(SettingsCommand, SaveWritesSixLinesWithCrLf)
{
    Field(ID_CONNECTION)->SetValue("10.0.0.1:3128");
    Field(ID_HOST)->SetValue("");
    Field(ID_REQUEST)->SetValue("");
    SaveSettingsAs(m_workDir.File("proxy.txt"));
    EXPECT_EQ(Read("proxy.txt"),
              "Method:PROXY\r\nConnection:10.0.0.1:3128\r\nHost:\r\nRequest:\r\nSOAP-action:\r\nData-file:\r\n");

    PickMode(1);
    Field(ID_HOST)->SetValue(dkBytesToText("h\xF6st"));
    Field(ID_REQUEST)->SetValue("/svc");
    SoapPage()->SetSoapAction("urn:a:b");
    SoapPage()->SetDataFileName("d.xml");
    SaveSettingsAs(m_workDir.File("soap.txt"));
    EXPECT_EQ(Read("soap.txt"), "Method:SOAP\r\nConnection:10.0.0.1:3128\r\nHost:h\xF6st\r\nRequest:/svc\r\n"
                                "SOAP-action:urn:a:b\r\nData-file:d.xml\r\n");
}

TEST_F(SettingsCommand, DataFileIsNamedRelativeToTheSettingsFile)
{
    ASSERT_TRUE(wxFileName::Mkdir(m_workDir.File("req")));
    Field(ID_DATA)->SetValue("saved body");
    wxTEST_DIALOG(
        {
            wxWindow* save = SoapPage()->FindWindow(ID_SAVE_DATA);
            wxCommandEvent click(wxEVT_BUTTON, ID_SAVE_DATA);
            click.SetEventObject(save);
            save->ProcessWindowEvent(click);
        },
        dkExpectFile(m_workDir.File("req/d.txt")));
    EXPECT_EQ(Read("req/d.txt"), "saved body");

    SaveSettingsAs(m_workDir.File("req/near.txt"));
    SaveSettingsAs(m_workDir.File("far.txt"));
    EXPECT_NE(Read("req/near.txt").find("\r\nData-file:d.txt\r\n"), std::string::npos);
    EXPECT_NE(Read("far.txt").find("\r\nData-file:" + dkTextToBytes(m_workDir.File("req/d.txt")) + "\r\n"),
              std::string::npos);

    for (const char* settings : {"req/near.txt", "far.txt"}) {
        Field(ID_DATA)->SetValue("changed");
        LoadSettingsFrom(m_workDir.File(settings));
        EXPECT_EQ(DataBytes(), "saved body") << settings;
    }
}

TEST_F(SettingsCommand, LoadReconnectsAndTheNextSendCarriesTheDataFile)
{
    // The data file holds every byte but NUL, with CR LF line ends.
    std::string dataFile;
    std::string body;
    for (int b = 1; b <= 0xFF; ++b) {
        if (b == '\r')
            continue;
        if (b == '\n')
            dataFile += '\r';
        dataFile += static_cast<char>(b);
        body += static_cast<char>(b);
    }
    dkLoopbackPeer peer(dkPeerScript{"HTTP/1.1 200 OK\n\nok"});
    ASSERT_TRUE(wxFileName::Mkdir(m_workDir.File("setup")));
    Write("setup/body.txt", dataFile);
    Write("setup/s.txt", "Method:SOAP\r\nConnection:" + peer.Address() +
                             "\r\nHost:svc.test\r\nRequest:/soap/endpoint\r\nSOAP-action:urn:probe:Run\r\n"
                             "Data-file:body.txt\r\n");

    LoadSettingsFrom(m_workDir.File("setup/s.txt"));
    EXPECT_TRUE(Panel()->IsConnected());
    EXPECT_EQ(ProConColour(), PROCON_GREEN);
    EXPECT_TRUE(dkWaitUntil([&] { return peer.Connections() == 1; }, 2000)) << "connected at once";
    EXPECT_EQ(Value(ID_CONNECTION), peer.Address());
    EXPECT_EQ(Value(ID_HOST), "svc.test");
    EXPECT_EQ(Value(ID_REQUEST), "/soap/endpoint");
    EXPECT_EQ(SoapPage()->GetSoapAction(), "urn:probe:Run");
    EXPECT_EQ(SoapPage()->GetDataFileName(), "body.txt");
    EXPECT_EQ(SoapPage()->GetDataDir(), m_workDir.File("setup"));
    EXPECT_EQ(Panel()->m_mode, MODE_SOAP);
    EXPECT_EQ(RadioSelection(), 1);
    EXPECT_FALSE(SoapPage()->IsSoapSelected()) << "the Save proposal is the user's pick, not the file's";
    EXPECT_EQ(DataBytes(), body);

    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(" 19 bytes recieved !"));
    ASSERT_TRUE(peer.WaitForRequests(1, 2000));
    ASSERT_EQ(peer.Requests().size(), 1u) << "the send used the connection the load opened";
    EXPECT_EQ(peer.Requests()[0], "POST /soap/endpoint HTTP/1.1\nHost: svc.test\n"
                                  "Content-Type: text/xml; charset=utf-8\nContent-Length: 254\n"
                                  "SOAPAction: \"urn:probe:Run\"\n\n" +
                                      body + "\n\n");
}

TEST_F(SettingsCommand, FileWithoutOurLinesChangesNothingOnScreen)
{
    dkLoopbackPeer peer;
    Write("none.txt", "Nam:x\r\nabc:" + peer.Address() + "\r\nno colon at all\r\n");
    Write("empty.txt", "");
    for (const char* name : {"none.txt", "empty.txt"}) {
        LoadSettingsFrom(m_workDir.File(name));
        EXPECT_EQ(Value(ID_CONNECTION), "localhost:80") << name;
        EXPECT_EQ(Value(ID_HOST), "localhost") << name;
        EXPECT_EQ(Value(ID_REQUEST), "log/zqpost.pl") << name;
        EXPECT_EQ(DataBytes(), START_DATA) << name;
    }
    dkRunEventLoopFor(100);
    EXPECT_EQ(peer.Connections(), 0);
}

TEST_F(SettingsCommand, ForeignKeyAloneAppliesTheRecordsPreviousValues)
{
    PickMode(1);
    Write("comment.txt", "Comment:anything\r\n");
    LoadSettingsFrom(m_workDir.File("comment.txt"));
    EXPECT_EQ(Panel()->m_mode, MODE_PROXY);
    EXPECT_EQ(RadioSelection(), 0);
    EXPECT_EQ(Value(ID_CONNECTION), "");
    EXPECT_EQ(Value(ID_HOST), "");
    EXPECT_EQ(Value(ID_REQUEST), "");
    EXPECT_EQ(DataBytes(), START_DATA) << "no data file named, the Data page stays";
}

TEST_F(SettingsCommand, FailedConnectAndMissingDataFileShowNoMessage)
{
    const std::string refused = "127.0.0.1:" + std::to_string(dkUnusedLoopbackPort());
    Write("s.txt", "Connection:" + refused + "\r\nHost:h\r\nData-file:missing.xml\r\n");
    LoadSettingsFrom(m_workDir.File("s.txt"));
    EXPECT_FALSE(Panel()->IsConnected());
    EXPECT_EQ(ProConColour(), PROCON_YELLOW);
    EXPECT_EQ(Value(ID_CONNECTION), refused);
    EXPECT_EQ(Value(ID_HOST), "h");
    EXPECT_EQ(SoapPage()->GetDataFileName(), "missing.xml");
    EXPECT_EQ(DataBytes(), START_DATA);
}

TEST_F(SettingsCommand, FailedSaveShowsNoMessageOfItsOwn)
{
    // Nothing can be created in /proc, not even by the superuser; the toolkit's log
    // tells the user.
    SaveSettingsAs("/proc/relayprober-settings.txt");
    EXPECT_FALSE(wxFileExists("/proc/relayprober-settings.txt"));
}
