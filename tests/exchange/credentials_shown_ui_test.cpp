// What the window shows of lists that hold passwords and of peers that send text
// made to mislead the eye: no cell, label, box or message holds any piece of a
// password, a port cell that is not a number shows as "?", hidden format
// characters show as their number, and the list file still keeps every byte.
#include "check/check_fixture.h"

#include "base/byte_text.h"
#include "exchange/wait_window_ui.h"
#include "proxies/proxy_dialog_expect.h"
#include "support/fault_peer.h"
#include "support/file_bytes.h"
#include "support/loopback_peer.h"
#include "support/test_passwords.h"

#include <memory>

namespace {

const std::vector<std::string> PASSWORDS = {"Vt9kW2qa", "Hm4zR8yb", "S3cretZ9", "Jd6xN1uc",
                                            "Lc8uF4nd", "Gy2#hT6o", "Qp3!vL8s"};

class ShownCredentialsTest : public CheckPageTest
{
protected:
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(event);
    }
    // Every text the List page shows, one cell at a time, with where it is.
    std::vector<std::pair<std::string, std::string>> ListCells()
    {
        std::vector<std::pair<std::string, std::string>> cells;
        for (long row = 0; row < List()->GetItemCount(); ++row)
            for (int column = COL_IPNR; column <= COL_KEEPALIVE; ++column)
                cells.emplace_back("List row " + std::to_string(row) + " column " + std::to_string(column),
                                   List()->GetItemText(row, column).utf8_string());
        return cells;
    }
    void ExpectNoPasswordInTheLists(const std::vector<std::string>& passwords = PASSWORDS)
    {
        for (const auto& [where, text] : ListCells())
            EXPECT_EQ(dkPasswordsIn(text, passwords), "") << where;
        const auto cells = Cells();
        for (size_t row = 0; row < cells.size(); ++row)
            for (size_t column = 0; column < cells[row].size(); ++column)
                EXPECT_EQ(dkPasswordsIn(cells[row][column], passwords), "")
                    << "Check row " << row << " column " << column;
    }
    std::string Label(wxWindow* window)
    {
        auto* label = dynamic_cast<wxStaticText*>(window);
        return label ? label->GetLabel().utf8_string() : std::string();
    }
    // A double click on a result: the Transfer page shows its exchange.
    void ActivateResult(long position)
    {
        wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, ID_CHECK_RESULTS);
        event.SetEventObject(Results());
        event.m_itemIndex = position;
        Results()->ProcessWindowEvent(event);
    }
    // The IP-number, port and name a row keeps, as the list file gets them.
    dkProxyTexts StoredTexts(int row)
    {
        dkProxy* proxy = nullptr;
        EXPECT_TRUE(List()->ProxyFromRow(row, &proxy));
        const std::unique_ptr<dkProxy> owned(proxy);
        return owned ? dkProxyTexts{owned->m_IpNr, owned->m_Port, owned->m_Name, "", ""} : dkProxyTexts{};
    }
};

} // namespace

TEST_F(ShownCredentialsTest, NoCellLabelBoxOrMessageHoldsAPasswordOfTheList)
{
    dkMessageRecorder messages;
    dkFaultPeer first(dkFaultKind::Answer, REPLY_200);
    dkFaultPeer second(dkFaultKind::Answer, REPLY_200);
    const wxString a = wxString::Format("%d", int(first.Port()));
    const wxString b = wxString::Format("%d", int(second.Port()));
    const wxString refused = wxString::Format("%d", int(dkUnusedLoopbackPort()));
    const dkProxyTexts rows[] = {
        {"alice:Vt9kW2qa@127.0.0.1", a, "user form", "80", "300"},
        {"127.0.0.1:" + b + ":bob:Hm4zR8yb", b, "colon form", "80", "300"},
        {"127.0.0.1", a + ":zoe:S3cretZ9", "port cell", "80", "300"},
        {"socks5://dave:Jd6xN1uc@127.0.0.1", refused, "refused", "80", "300"},
        {"ivy:Lc8uF4nd@127.0.0.1", "x" + a, "bad port cell", "80", "300"},
        {"frank:Gy2#hT6o@127.0.0.1", "", "no port", "80", "300"},
    };
    for (const dkProxyTexts& row : rows)
        List()->InsertRow(-1, row);
    SetCheckTimeout("1");
    CheckAllToTheEnd();

    ExpectNoPasswordInTheLists();
    // A failure here names the cells, never their text, which may hold a password.
    EXPECT_TRUE(Column(CHECK_COL_PORT) == (std::vector<std::string>{a.utf8_string(), b.utf8_string(), "?",
                                                                   refused.utf8_string(), "?", ""}))
        << "the Check page's Port column";
    EXPECT_TRUE(List()->GetItemText(2, COL_PORT) == "?") << "List row 2";
    EXPECT_TRUE(List()->GetItemText(4, COL_PORT) == "?") << "List row 4";
    EXPECT_EQ(Column(CHECK_COL_VERDICT).at(2), "answered") << "the port cell still reads as it always did";
    for (int id : {ID_CHECK_PROGRESS, ID_CHECK_COUNTS, ID_CHECK_SHOWN, ID_CHECK_WILL_SEND, ID_CHECK_HOST_WARNING})
        EXPECT_EQ(dkPasswordsIn(Label(PageWindow(id)), PASSWORDS), "") << "label " << id;
    for (long position = 0; position < Results()->GetItemCount(); ++position) {
        SCOPED_TRACE("result " + std::to_string(position));
        ActivateResult(position);
        EXPECT_EQ(dkPasswordsIn(Label(TransferPage()->FindWindow(ID_TRANSFER_PROXY)), PASSWORDS), "");
        EXPECT_EQ(dkPasswordsIn(Label(TransferPage()->FindWindow(ID_TIMEOUT_LABEL)), PASSWORDS), "");
        EXPECT_EQ(dkPasswordsIn(BoxBytes(ID_TUNNEL_TEXT), PASSWORDS), "");
    }
    for (size_t i = 0; i < messages.m_messages.size(); ++i)
        EXPECT_EQ(dkPasswordsIn(messages.m_messages[i].utf8_string(), PASSWORDS), "") << "message " << i;

    // The rows keep what they hold: the Change dialog starts from the stored port
    // text, and the list file written on close holds every byte of it.
    List()->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxCommandEvent change(wxEVT_MENU, ID_CHANGE);
    change.SetEventObject(List());
    wxTEST_DIALOG(List()->ProcessWindowEvent(change),
                  ExpectProxyDialog([&](dkDiaNeu* dialog) {
                      const auto* port = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(ID_DLG_PORT));
                      EXPECT_TRUE(port && port->GetValue() == a + ":zoe:S3cretZ9") << "the stored port text";
                      return wxID_OK;
                  }));
    const dkProxyTexts stored = StoredTexts(2);
    EXPECT_EQ(stored[COL_IPNR], "127.0.0.1");
    EXPECT_TRUE(stored[COL_PORT] == a + ":zoe:S3cretZ9") << "the port text as it was";
    EXPECT_TRUE(List()->GetItemText(2, COL_PORT) == "?") << "List row 2 after the change";
    m_frame->Close(false);
    dkFlushEvents();
    const std::string saved = dkTestFiles::Read(m_workDir.File("default.xml").utf8_string());
    EXPECT_NE(saved.find("<Port>" + a.utf8_string() + ":zoe:S3cretZ9</Port>"), std::string::npos)
        << "the list file keeps the port cell";
}

TEST_F(ShownCredentialsTest, ImportTellsNoPasswordOfTheLinesItReadOrLeftOut)
{
    const wxString path = m_workDir.File("bought.txt");
    dkTestFiles::Write(path.utf8_string(), "alice:Vt9kW2qa@127.0.0.1:3128\n"
                                           "127.0.0.1:3129:bob:Hm4zR8yb\n"
                                           "erin:Qp3!vL8s@127.0.0.1:99999\n"
                                           "frank:Gy2#hT6o@127.0.0.1\n"
                                           "socks9://dave:Jd6xN1uc@127.0.0.1:1080\n"
                                           "alice:Vt9kW2qa@127.0.0.1:3128\n");
    wxString shown;
    wxTEST_DIALOG(Command(ID_IMPORT_LIST), dkExpectFile(path), dkExpectDialog<wxMessageDialog>([&](wxMessageDialog* box) {
                      shown = box->GetMessage();
                      return wxID_OK;
                  }));
    EXPECT_NE(shown.Find("2 proxies were added"), wxNOT_FOUND) << "no password in it: " << shown.utf8_string();
    EXPECT_EQ(dkPasswordsIn(shown.utf8_string(), PASSWORDS), "") << "the import's message";
    ASSERT_EQ(List()->GetItemCount(), 2);
    ExpectNoPasswordInTheLists();
}

// A colon form whose port is not a number, with an '@' in the password: neither the
// masked address nor the reason shows the tail of the password after the '@'.
TEST_F(ShownCredentialsTest, NoPartOfAPasswordIsShownForARowThatDoesNotRead)
{
    dkMessageRecorder messages;
    const std::vector<std::string> passwords = {"P@ss!w0rdK", "Xw@4!nB7h"};
    List()->InsertRow(-1, dkProxyTexts{"127.0.0.1:80x:carol:P@ss!w0rdK", "", "text line", "80", "300"});
    List()->InsertRow(-1, dkProxyTexts{"127.0.0.1:80x:hank:Xw@4!nB7h", "3128", "with a port", "80", "300"});
    CheckAllToTheEnd();
    ExpectNoPasswordInTheLists(passwords);
    for (size_t i = 0; i < messages.m_messages.size(); ++i)
        EXPECT_EQ(dkPasswordsIn(messages.m_messages[i].utf8_string(), passwords), "") << "message " << i;
}

// Peer and list text with direction overrides, zero-width characters and a byte
// order mark: every cell and label shows each as its number; the request and
// reply boxes keep the bytes.
TEST_F(ShownCredentialsTest, HiddenFormatCharactersShowAsTheirNumber)
{
    const std::string rlo = "\xE2\x80\xAE";
    dkFaultPeer peer(dkFaultKind::Answer, "HTTP/1.1 200 O" + rlo + "K\r\nContent-Length: 2\r\n\r\nok");
    const wxString port = wxString::Format("%d", int(peer.Port()));
    List()->InsertRow(-1, dkProxyTexts{"127.0.0.1", port, dkBytesToText("moc." + rlo + "live\xE2\x80\x8B\xEF\xBB\xBF"),
                                       "80", "300"});
    CheckAllToTheEnd();
    EXPECT_EQ(List()->GetItemText(0, COL_NAME).utf8_string(), "moc.<U+202E>live<U+200B><U+FEFF>");
    EXPECT_EQ(Column(CHECK_COL_NAME), std::vector<std::string>{"moc.<U+202E>live<U+200B><U+FEFF>"});
    EXPECT_EQ(Column(CHECK_COL_REPLY), std::vector<std::string>{"HTTP/1.1 200 O<U+202E>K"});

    ActivateResult(0);
    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT).rfind("HTTP/1.1 200 O" + rlo + "K\r\n", 0), 0u) << "the reply's bytes";
    auto* transfer = dynamic_cast<dkAuWin*>(TransferPage());
    ASSERT_NE(transfer, nullptr);
    transfer->SetTunnelText("HTTP/1.1 200 C" + rlo + "onnected\r\n\xFF\r\n");
    EXPECT_EQ(BoxBytes(ID_TUNNEL_TEXT), "HTTP/1.1 200 C<U+202E>onnected\r\n\xFF\r\n") << "line ends and bytes stay";
    EXPECT_EQ(dkWaitWin::WaitText(dkBytesToText("10.0.0.1" + rlo + ":8080"), 2000, 80).utf8_string(),
              "Waiting for 10.0.0.1<U+202E>:8080 \xE2\x80\xA6 2 s of 80");
}
