#include "exchange/frame_fixture.h"
#include "support/ui_support.h"

#include "base/byte_text.h"
#include "base/data_file.h"
#include "base/safe_file.h"
#include "exchange/connection.h"
#include "exchange/panel_ui.h"
#include "request/soap_page_ui.h"
#include "support/loopback_peer.h"

#include <wx/button.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The template text byte for byte, with LF line ends and none after the last tag. The send test
// also takes its size as the expected Content-Length.
const char* const ENVELOPE =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" >\n"
    " <soap:Body>\n"
    " </soap:Body>\n"
    "</soap:Envelope>";

// What the Data page holds at the start of a SoapPage test, so that an untouched page can be told
// from a changed one.
const char* const INITIAL_DATA = "Nr=12345&Daten=QWERTZU";

// Stands in for the main panel: holds the mode and a Data page of its own.
class FakePanel : public dkTransData
{
public:
    void OnRequestSent(const char*) override {}
    void OnResponseReceived(const char*) override {}
    // One call serves both directions: with put set the text goes into the Data control, otherwise
    // the control's value is copied out into text.
    void DataText(wxString& text, bool put) override
    {
        if (put)
            m_data->SetValue(text);
        else
            text = m_data->GetValue();
    }

    // A child of the frame, which deletes it. It has to be set before the page can use DataText,
    // which doesn't check for null.
    wxTextCtrl* m_data = nullptr;
};

// The page in a frame of its own next to a Data page, in a fresh working folder.
class SoapPage : public testing::Test
{
protected:
    SoapPage()
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "SOAP page test", wxDefaultPosition, wxSize(710, 500));
        m_panel.m_data = new wxTextCtrl(m_frame, ID_DATA, INITIAL_DATA, wxDefaultPosition, wxDefaultSize,
                                        wxTE_MULTILINE);
        m_page = new dkSoaWin(m_frame, &m_panel);
        // The helpers below look up the page's controls by id and use them without a null check,
        // so the page has to be built before a test body runs.
        m_page->EnsureBuilt();
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(m_page, 1, wxEXPAND);
        sizer->Add(m_panel.m_data, 1, wxEXPAND);
        m_frame->SetSizer(sizer);
        m_frame->Show();
    }
    ~SoapPage() override
    {
        // Destroy only schedules a top-level window for deletion. Flushing the events here gives
        // the deletion its chance while m_panel, to which the page was given a pointer, still
        // exists.
        m_frame->Destroy();
        dkFlushEvents();
    }

    void PickMode(int index)
    {
        auto* radio = static_cast<wxRadioBox*>(m_page->FindWindow(ID_USE_MODE));
        // SetSelection sends no event of its own, so the event that a user's click would cause is
        // put together by hand.
        radio->SetSelection(index);
        wxCommandEvent event(wxEVT_RADIOBOX, ID_USE_MODE);
        event.SetInt(index);
        event.SetEventObject(radio);
        radio->GetEventHandler()->ProcessEvent(event);
    }
    // Runs the button's handler before returning. A button that opens a dialog returns only once
    // the dialog is answered, so such clicks belong inside wxTEST_DIALOG.
    void Click(int id)
    {
        wxWindow* button = m_page->FindWindow(id);
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }
    int RadioSelection() { return static_cast<wxRadioBox*>(m_page->FindWindow(ID_USE_MODE))->GetSelection(); }
    wxTextCtrl* Field(int id) { return static_cast<wxTextCtrl*>(m_page->FindWindow(id)); }
    std::string DataBytes() { return dkTextToBytes(m_panel.m_data->GetValue()); }
    void SetDataBytes(const std::string& bytes) { m_panel.m_data->SetValue(dkBytesToText(bytes)); }
    std::string FileBytes(const wxString& name)
    {
        std::string bytes;
        // The ASSERT macros can't be used in a function that returns a value, so a failed read is
        // recorded here and the test goes on.
        EXPECT_TRUE(dkReadFileBytes(m_work.File(name), &bytes)) << name;
        return bytes;
    }
    void WriteFile(const wxString& name, const std::string& bytes)
    {
        ASSERT_TRUE(dkWriteFileAtomically(m_work.File(name), bytes));
    }
    void LoadThroughDialog(const wxString& name)
    {
        wxTEST_DIALOG(Click(ID_LOAD_DATA), dkExpectFile(m_work.File(name)));
    }
    void SaveThroughDialog(const wxString& name)
    {
        wxTEST_DIALOG(Click(ID_SAVE_DATA), dkExpectFile(m_work.File(name)));
    }
    // Shows the data-file dialog of a button, checks what it proposes and cancels it.
    void ExpectProposal(int button, const wxString& name)
    {
        wxTEST_DIALOG(Click(button), dkExpectDialog<wxFileDialog>([&](wxFileDialog* dialog) {
                          EXPECT_EQ(dialog->GetFilename(), name);
                          // Cancelling leaves the page's file name and folder alone, so several
                          // proposals can be checked in a row.
                          return wxID_CANCEL;
                      }));
    }

    // Declared ahead of the other members, so that the fresh folder is in place before the
    // constructor body builds the page, which takes the working folder as its first data folder.
    dkTempWorkDir m_work;
    FakePanel m_panel;
    wxFrame* m_frame = nullptr;
    dkSoaWin* m_page = nullptr;
};

} // namespace

TEST_F(SoapPage, StartsInProxyModeWithTheTemplateAndTheWorkingFolder)
{
    EXPECT_EQ(m_page->GetId(), ID_SOAP_PAGE);
    EXPECT_EQ(m_page->GetBackgroundColour(), wxColour(204, 255, 187));
    EXPECT_EQ(RadioSelection(), 0);
    EXPECT_FALSE(m_page->IsSoapSelected());
    EXPECT_EQ(Field(ID_SOAP_TEMPLATE)->GetValue(), ENVELOPE);
    EXPECT_EQ(m_page->GetDataFileName(), "");
    EXPECT_EQ(m_page->GetSoapAction(), "");
    EXPECT_EQ(m_page->GetDataDir(), m_work.Path());

    auto* radio = static_cast<wxRadioBox*>(m_page->FindWindow(ID_USE_MODE));
    EXPECT_EQ(radio->GetLabel(), "&Use mode");
    EXPECT_EQ(radio->GetString(0), "Proxy");
    EXPECT_EQ(radio->GetString(1), "SOAP");
    const struct
    {
        int id;
        const char* label;
    } buttons[] = {{ID_LOAD_DATA, "Load"}, {ID_SAVE_DATA, "Save"}, {ID_PUT_TEXT, "Put this text to data window "}};
    for (const auto& b : buttons)
        EXPECT_EQ(m_page->FindWindow(b.id)->GetLabel(), b.label);
    wxArrayString labels;
    // The static labels have no known ids and are searched by text. Automatic ids in wxWidgets are
    // negative; children with ids from 0 to 1000 are left out of the search.
    for (wxWindow* child : m_page->GetChildren())
        if (child->GetId() < 0 || child->GetId() > 1000)
            labels.push_back(child->GetLabel());
    for (const char* label : {"&Data -file  or XML-SOAP-file", "&SOAP", "SOAP-action:"})
        EXPECT_NE(labels.Index(label), wxNOT_FOUND) << label;
}

// Only the save proposal follows the mode: soap.xml after selection 1, datas.txt after selection
// 0. The load proposal stays soap.xml in both.
TEST_F(SoapPage, RadioBoxSetsTheModeAndTheSaveProposal)
{
    PickMode(1);
    EXPECT_EQ(m_panel.m_mode, MODE_SOAP);
    EXPECT_TRUE(m_page->IsSoapSelected());
    ExpectProposal(ID_SAVE_DATA, "soap.xml");
    ExpectProposal(ID_LOAD_DATA, "soap.xml");

    PickMode(0);
    EXPECT_EQ(m_panel.m_mode, MODE_PROXY);
    EXPECT_FALSE(m_page->IsSoapSelected());
    ExpectProposal(ID_SAVE_DATA, "datas.txt");
    ExpectProposal(ID_LOAD_DATA, "soap.xml");
}

// The shown selection and the page's own choice are separate. SetMode with SyncUseMode moves the
// selection, while the save proposal stays with the last radio event: after PickMode(1) it is
// still soap.xml although the box shows Proxy again.
TEST_F(SoapPage, SyncUseModeMovesOnlyTheRadioBox)
{
    m_panel.SetMode(MODE_SOAP);
    m_page->SyncUseMode();
    EXPECT_EQ(RadioSelection(), 1);
    EXPECT_FALSE(m_page->IsSoapSelected());
    ExpectProposal(ID_SAVE_DATA, "datas.txt");

    PickMode(1);
    m_panel.SetMode(MODE_PROXY);
    m_page->SyncUseMode();
    EXPECT_EQ(RadioSelection(), 0);
    EXPECT_EQ(m_panel.m_mode, MODE_PROXY);
    ExpectProposal(ID_SAVE_DATA, "soap.xml");

    m_panel.SetMode(12);
    m_page->SyncUseMode();
    EXPECT_EQ(RadioSelection(), 0) << "every mode but SOAP is shown as Proxy";
}

TEST_F(SoapPage, FileDialogsAskAsTheProgramDoes)
{
    wxTEST_DIALOG(Click(ID_SAVE_DATA), dkExpectDialog<wxFileDialog>([&](wxFileDialog* dialog) {
                      EXPECT_EQ(dialog->GetMessage(), "Save file");
                      EXPECT_EQ(dialog->GetDirectory(), m_work.Path());
                      EXPECT_EQ(dialog->GetWildcard(), "XML and text files (*.xml;*.txt)|*.xml;*.txt");
                      EXPECT_TRUE(dialog->HasFlag(wxFD_SAVE));
                      // Without this flag the dialog doesn't ask before an existing file is
                      // picked, which fits the save test that replaces old.txt.
                      EXPECT_FALSE(dialog->HasFlag(wxFD_OVERWRITE_PROMPT));
                      return wxID_CANCEL;
                  }));
    wxTEST_DIALOG(Click(ID_LOAD_DATA), dkExpectDialog<wxFileDialog>([&](wxFileDialog* dialog) {
                      EXPECT_EQ(dialog->GetMessage(), "Load file");
                      EXPECT_EQ(dialog->GetWildcard(), "XML and text files (*.xml;*.txt)|*.xml;*.txt");
                      EXPECT_TRUE(dialog->HasFlag(wxFD_OPEN));
                      return wxID_CANCEL;
                  }));
    EXPECT_EQ(DataBytes(), INITIAL_DATA) << "a cancelled dialog changes nothing";
    EXPECT_EQ(m_page->GetDataFileName(), "");
    EXPECT_EQ(m_page->GetDataDir(), m_work.Path());
}

TEST_F(SoapPage, PutTextReplacesTheWholeDataPage)
{
    PickMode(1);
    Click(ID_PUT_TEXT);
    EXPECT_EQ(m_panel.m_data->GetValue(), ENVELOPE);
    EXPECT_EQ(m_panel.m_mode, MODE_SOAP);

    // An empty template is put across like any other text: it clears the Data page instead of
    // leaving the envelope there.
    Field(ID_SOAP_TEMPLATE)->SetValue("");
    Click(ID_PUT_TEXT);
    EXPECT_EQ(m_panel.m_data->GetValue(), "");
}

TEST_F(SoapPage, LoadedFilesBecomeDataText)
{
    // The NUL row passes its length, 6 + 1 + 5 = 12, because a string made from the literal alone
    // would stop at the NUL. The last row mixes two encodings of the same letters to show that
    // bytes are kept whether or not they form valid UTF-8.
    const struct
    {
        const char* what;
        std::string file;
        std::string data;
    } cases[] = {
        {"CR LF file", "<a>\r\n <b/>\r\n</a>\r\n", "<a>\n <b/>\n</a>\n"},
        {"NUL ends the text", std::string("before\0after", 12), "before"},
        {"empty file", "", ""},
        {"Latin-1 and UTF-8 bytes", "gr\xFC\xDF / gr\xC3\xBC\xC3\x9F", "gr\xFC\xDF / gr\xC3\xBC\xC3\x9F"},
    };
    for (const auto& c : cases) {
        // Start from known text, so that a load that did nothing can't pass on what the row before
        // left behind.
        SetDataBytes(INITIAL_DATA);
        WriteFile("in.xml", c.file);
        LoadThroughDialog("in.xml");
        EXPECT_EQ(DataBytes(), c.data) << c.what;
        EXPECT_EQ(m_page->GetDataFileName(), "in.xml") << c.what;
        EXPECT_EQ(m_page->GetDataDir(), m_work.Path()) << c.what;
    }
}

TEST_F(SoapPage, SavedFileHasCrLfAndTheDataBytes)
{
    SetDataBytes("<a>\n gr\xFC\xDF \xC3\xBC\n</a>");
    SaveThroughDialog("out.txt");
    // Each LF is written as CR LF and the other bytes stay as they are, so the two line ends make
    // the file two bytes longer than the text.
    EXPECT_EQ(FileBytes("out.txt"), "<a>\r\n gr\xFC\xDF \xC3\xBC\r\n</a>");
    EXPECT_EQ(m_page->GetDataFileName(), "out.txt");

    WriteFile("old.txt", "old contents");
    SetDataBytes("");
    SaveThroughDialog("old.txt");
    EXPECT_EQ(FileBytes("old.txt"), "") << "an existing file is replaced without a question";
}

TEST_F(SoapPage, EveryByteSurvivesLoadAndSave)
{
    std::string saved;
    std::string text;
    // NUL is left out because it would end the text on loading, and CR because line ends are
    // rewritten. LF stands in the file as CR LF, so the text has 254 bytes and the file 255.
    for (int b = 1; b <= 0xFF; ++b) {
        if (b == '\r')
            continue;
        if (b == '\n')
            saved += '\r';
        saved += static_cast<char>(b);
        text += static_cast<char>(b);
    }
    WriteFile("all.txt", saved);
    LoadThroughDialog("all.txt");
    EXPECT_EQ(DataBytes(), text);
    SaveThroughDialog("again.txt");
    EXPECT_EQ(FileBytes("again.txt"), saved);
}

TEST_F(SoapPage, SaveIntoAnotherFolderMakesItTheDataFolder)
{
    ASSERT_TRUE(wxFileName::Mkdir(m_work.File("sub")));
    SaveThroughDialog("sub/d.txt");
    EXPECT_EQ(FileBytes("sub/d.txt"), INITIAL_DATA);
    EXPECT_EQ(m_page->GetDataFileName(), "d.txt");
    EXPECT_EQ(m_page->GetDataDir(), m_work.File("sub"));

    // Change the text first, so that reading the saved bytes back is visible. The working folder
    // has no d.txt of its own; only the folder passed in leads to the file.
    SetDataBytes("changed");
    m_page->LoadDataFile(m_page->GetDataDir());
    EXPECT_EQ(DataBytes(), INITIAL_DATA) << "the bare name is looked up in the data folder";
}

TEST_F(SoapPage, LoadDataFileFindsNamesWithAndWithoutFolders)
{
    ASSERT_TRUE(wxFileName::Mkdir(m_work.File("sub")));
    // The same name in both folders with different contents, so that the text tells which file was
    // read.
    WriteFile("sub/d.txt", "in sub");
    WriteFile("d.txt", "in work");

    m_page->SetDataFileName("d.txt");
    m_page->LoadDataFile(m_work.File("sub"));
    EXPECT_EQ(DataBytes(), "in sub");

    m_page->LoadDataFile(m_work.Path().Upper());
    EXPECT_EQ(DataBytes(), "in work") << "a data folder equal to the working folder apart from case";

    // A name with a folder of its own wins over the folder passed in: /elsewhere is not used, and
    // the data folder becomes the one in the name.
    m_page->SetDataFileName(m_work.File("sub/d.txt"));
    m_page->LoadDataFile("/elsewhere");
    EXPECT_EQ(DataBytes(), "in sub");
    EXPECT_EQ(m_page->GetDataDir(), m_work.File("sub"));
}

TEST_F(SoapPage, UnloadableDataFileLeavesTheDataPageAsItWas)
{
    ASSERT_TRUE(wxFileName::Mkdir(m_work.File("folder")));
    // Opening a pipe that has no writer normally blocks the reader, so this name would hang the
    // test if the page opened it like a plain file. The two devices in the list below have no end
    // to read up to.
    ASSERT_EQ(mkfifo(dkTextToBytes(m_work.File("pipe")).c_str(), 0600), 0);
    const int fd = open(dkTextToBytes(m_work.File("huge.txt")).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // One byte above the limit, the smallest size that must be refused. ftruncate extends the file
    // without writing data, so making it is quick.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(DATA_FILE_LIMIT) + 1), 0);
    close(fd);

    for (const char* name : {"", "missing.txt", "folder", "pipe", "huge.txt", "/dev/zero", "/dev/urandom"}) {
        m_page->SetDataFileName(name);
        m_page->LoadDataFile(m_work.Path());
        EXPECT_EQ(DataBytes(), INITIAL_DATA) << name;
    }
}

TEST_F(SoapPage, FailedSaveShowsNoMessageAndWritesNothing)
{
    // Nothing can be created in /proc, not even by the superuser.
    const wxString target = "/proc/relayprober-data.txt";
    // The file dialog is the only one expected here, so wxTEST_DIALOG reports a message box after
    // it as a failure.
    wxTEST_DIALOG(Click(ID_SAVE_DATA), dkExpectFile(target));
    EXPECT_FALSE(wxFileExists(target));
    // The page takes over the chosen name and folder even though the write fails.
    EXPECT_EQ(m_page->GetDataFileName(), "relayprober-data.txt");
    EXPECT_EQ(m_page->GetDataDir(), "/proc");
    EXPECT_EQ(DataBytes(), INITIAL_DATA);
}

namespace {

using SoapExchange = MainFrameTest;

} // namespace

TEST_F(SoapExchange, UseModeDecidesTheFormOfTheNextSend)
{
    // The reply has 15 + 2 + 2 = 19 characters, the count that the message after each send has to
    // show.
    dkLoopbackPeer peer(dkPeerScript{"HTTP/1.1 200 OK\n\nok"});
    dkSoaWin* page = Panel()->GetSoapPage();
    ASSERT_NE(page, nullptr);
    auto* radio = static_cast<wxRadioBox*>(page->FindWindow(ID_USE_MODE));
    const auto pick = [&](int index) {
        radio->SetSelection(index);
        wxCommandEvent event(wxEVT_RADIOBOX, ID_USE_MODE);
        event.SetInt(index);
        event.SetEventObject(radio);
        radio->ProcessWindowEvent(event);
    };
    const auto click = [&](int id) {
        wxWindow* button = page->FindWindow(id);
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    };

    pick(1);
    click(ID_PUT_TEXT);
    page->SetSoapAction("urn:probe:Run");
    Field(ID_HOST)->SetValue("svc.test");
    Field(ID_REQUEST)->SetValue("/soap");
    ConnectTo(peer.Address());
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(" 19 bytes recieved !"));

    pick(0);
    // The line break typed as CR LF is expected to go out as LF, so the body is a=1, LF, b=2: 7
    // bytes, as its Content-Length says.
    Field(ID_DATA)->SetValue("a=1\r\nb=2");
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(" 19 bytes recieved !"));

    // The peer records requests on its own side of the connection, so wait for both, with a limit,
    // before reading the list.
    ASSERT_TRUE(peer.WaitForRequests(2, 2000));
    const std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string envelope = ENVELOPE;
    // In SOAP mode the request line has the path alone and the host stands in its header. The two
    // LF behind the envelope are not part of Content-Length.
    EXPECT_EQ(requests[0], "POST /soap HTTP/1.1\nHost: svc.test\nContent-Type: text/xml; charset=utf-8\n"
                           "Content-Length: " + std::to_string(envelope.size()) +
                               "\nSOAPAction: \"urn:probe:Run\"\n\n" + envelope + "\n\n");
    // In Proxy mode the host moves into the request line, followed by a slash and the Request
    // field's own text /soap. With its line end that is 36 characters.
    EXPECT_EQ(requests[1].substr(0, 36), "POST http://svc.test//soap HTTP/1.1\n");
    EXPECT_EQ(requests[1].find("SOAPAction"), std::string::npos);
    EXPECT_NE(requests[1].find("\nContent-Length: 7\n"), std::string::npos);
    // The last 11 characters are the end of the head (2), the body (7) and the two closing LF,
    // which Content-Length doesn't count.
    EXPECT_EQ(requests[1].substr(requests[1].size() - 11), "\n\na=1\nb=2\n\n");
}
