// Send with an https:// Host in the window: what the Transfer page and the message
// say, the proxy's row, and the certificate choices of the Settings menu. Peers on
// 127.0.0.1 with certificates from a test CA.
#include "exchange/frame_fixture.h"

#include "proxies/proxy_list_ui.h"
#include "support/connect_peer.h"
#include "support/loopback_peer.h"
#include "support/test_pki.h"
#include "support/tls_peer.h"
#include "wire/request_text.h"

#include <wx/menu.h>

#include <fstream>
#include <memory>

namespace {

// Drives the real window through an https Send and reads the outcome where a user would: in the
// message box, the boxes of the Transfer page and the picture of the proxy's row. A test usually
// starts an origin and a proxy, calls UseProxy, fills the Host field and clicks Send inside
// wxTEST_DIALOG, which answers the modal message. Certificate settings are changed through menu
// commands or the panel and checked in CurrentRequest. ConnectTo is repeated before each further
// Send.
const std::string REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

class HttpsSendWindowTest : public MainFrameTest
{
protected:
    static void SetUpTestSuite() { s_pki = std::make_unique<dkTestPki>(); }
    static void TearDownTestSuite() { s_pki.reset(); }

    static dkTlsPeerScript Origin(const dkPemFiles& certificate)
    {
        dkTlsPeerScript script;
        script.certificate = certificate;
        script.reply = REPLY;
        return script;
    }

    // The proxy in the list and in the connection field, connected.
    void UseProxy(const dkConnectPeer& proxy)
    {
        Panel()->GetList()->InsertRow(-1, dkProxyTexts{"127.0.0.1", std::to_string(proxy.Port()), "", "80", "300"});
        ConnectTo(proxy.Address());
    }
    // A menu command as the menu sends it; a check item has changed its mark first.
    void MenuCommand(int id, int checked = 0)
    {
        wxMenuBar* bar = m_frame->GetMenuBar();
        if (bar->FindItem(id)->IsCheckable())
            bar->Check(id, checked != 0);
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_frame);
        event.SetInt(checked);
        m_frame->ProcessWindowEvent(event);
    }
    bool MenuEnabled(int id) { return m_frame->GetMenuBar()->IsEnabled(id); }
    static std::string Https(const dkTlsPeer& origin) { return "https://localhost:" + std::to_string(origin.Port()); }
    static std::string OriginRequest(const std::string& host)
    {
        return dkComposeRequest(MODE_PROXY, "log/zqpost.pl", host, "Nr=12345&Daten=QWERTZU", 300, "");
    }
    // Expects a message box whose text begins with prefix.
    static dkExpectDialog<wxMessageDialog> MessageBeginning(const std::string& prefix)
    {
        return dkExpectDialog<wxMessageDialog>([prefix](wxMessageDialog* box) {
            EXPECT_EQ(box->GetMessage().utf8_string().rfind(prefix, 0), 0u) << box->GetMessage().utf8_string();
            return wxID_OK;
        });
    }

    static std::unique_ptr<dkTestPki> s_pki;
};
std::unique_ptr<dkTestPki> HttpsSendWindowTest::s_pki;

} // namespace

TEST_F(HttpsSendWindowTest, SendThroughTheTunnelShowsTunnelTlsAndBytes)
{
    Panel()->TrustCaFile(s_pki->CaFile());
    dkTlsPeer origin(Origin(s_pki->Good()));
    dkConnectPeer proxy;
    UseProxy(proxy);
    Field(ID_HOST)->SetValue(Https(origin));

    // The message counts header and body together, 43 bytes for REPLY.
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(wxString::Format(" %d bytes recieved !", int(REPLY.size()))));

    const std::string port = std::to_string(origin.Port());
    const std::string connect = "CONNECT localhost:" + port + " HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n";
    const std::string tunnel = BoxBytes(ID_TUNNEL_TEXT);
    // The box holds the CONNECT request, the proxy's answer and the TLS summary in this order,
    // with nothing between them.
    EXPECT_EQ(tunnel.rfind(connect + dkConnectPeer::ESTABLISHED + "TLS: TLSv1.3, ", 0), 0u) << tunnel;
    EXPECT_NE(tunnel.find("Certificate subject: CN=localhost\n"), std::string::npos) << tunnel;
    EXPECT_NE(tunnel.find("Certificate verification: ok\n"), std::string::npos) << tunnel;
    // The send box shows the request as it was before encryption, without the CONNECT.
    EXPECT_EQ(BoxBytes(ID_SEND_TEXT), OriginRequest(Https(origin)));
    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), REPLY);
    ASSERT_TRUE(origin.WaitForRequests(1, 2000));
    EXPECT_EQ(origin.Requests(), std::vector<std::string>{OriginRequest(Https(origin))});
    EXPECT_EQ(RowImage(), IMAGE_ANSWERED);

    // A plain Send afterwards leaves the box empty.
    dkLoopbackPeer plain({"ok"});
    ConnectTo(plain.Address());
    Field(ID_HOST)->SetValue("localhost");
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(" 2 bytes recieved !"));
    EXPECT_EQ(BoxBytes(ID_TUNNEL_TEXT), "");
}

TEST_F(HttpsSendWindowTest, CertificateFailureIsItsOwnMessageAndTheRowGetsTheDiamond)
{
    Panel()->TrustCaFile(s_pki->CaFile());
    dkTlsPeer origin(Origin(s_pki->Expired()));
    dkConnectPeer proxy;
    UseProxy(proxy);
    Field(ID_HOST)->SetValue(Https(origin));

    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage("Certificate not trusted: certificate has expired"));

    EXPECT_EQ(RowImage(), IMAGE_NO_ANSWER);
    // The line ends right after the reason; with verification off a "(not enforced" remark would
    // follow it.
    EXPECT_NE(BoxBytes(ID_TUNNEL_TEXT).find("Certificate verification: certificate has expired\n"), std::string::npos)
        << BoxBytes(ID_TUNNEL_TEXT);
    // Both boxes stay empty because the Send ended before the request was written.
    EXPECT_EQ(BoxBytes(ID_SEND_TEXT), "");
    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), "");
}

TEST_F(HttpsSendWindowTest, VerificationCanBeTurnedOffInTheSettingsMenu)
{
    EXPECT_TRUE(m_frame->GetMenuBar()->IsChecked(ID_VERIFY_CERTIFICATES));
    // The menu mark and the setting used for a Send must agree, so both are checked at the start
    // and the setting again after each command.
    EXPECT_EQ(Panel()->CurrentRequest().tls.verify, dkTlsVerify::Peer);
    // Nobody trusts the test CA here: with verification off the Send goes through.
    dkTlsPeer origin(Origin(s_pki->Good()));
    dkConnectPeer proxy;
    UseProxy(proxy);
    Field(ID_HOST)->SetValue(Https(origin));

    MenuCommand(ID_VERIFY_CERTIFICATES, 0);
    EXPECT_EQ(Panel()->CurrentRequest().tls.verify, dkTlsVerify::Off);
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(wxString::Format(" %d bytes recieved !", int(REPLY.size()))));
    EXPECT_NE(BoxBytes(ID_TUNNEL_TEXT).find("Certificate not checked"), std::string::npos) << BoxBytes(ID_TUNNEL_TEXT);

    MenuCommand(ID_VERIFY_CERTIFICATES, 1);
    EXPECT_EQ(Panel()->CurrentRequest().tls.verify, dkTlsVerify::Peer);
    ConnectTo(proxy.Address());
    // Fails with the same origin and proxy that just worked, so turning verification back on takes
    // effect for the next Send.
    wxTEST_DIALOG(Click(ID_SEND), MessageBeginning("Certificate not trusted: "));
}

TEST_F(HttpsSendWindowTest, TlsOneZeroIsAllowedInTheSettingsMenu)
{
    EXPECT_FALSE(m_frame->GetMenuBar()->IsChecked(ID_ALLOW_LEGACY_TLS));
    EXPECT_EQ(Panel()->CurrentRequest().tls.versions, dkTlsVersions::Modern);
    Panel()->TrustCaFile(s_pki->CaFile());
    dkTlsPeerScript script = Origin(s_pki->Good());
    script.versions = dkTlsPeerVersions::OnlyTls10;
    dkTlsPeer origin(script);
    dkConnectPeer proxy;
    UseProxy(proxy);
    Field(ID_HOST)->SetValue(Https(origin));
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage("TLS handshake failed: the server offers only TLS 1.0"));
    EXPECT_EQ(RowImage(), IMAGE_NO_ANSWER);

    MenuCommand(ID_ALLOW_LEGACY_TLS, 1);
    EXPECT_EQ(Panel()->CurrentRequest().tls.versions, dkTlsVersions::Legacy);
    EXPECT_EQ(Panel()->CurrentRequest().tls.verify, dkTlsVerify::Peer) << "verification stays as it was";
    ConnectTo(proxy.Address());
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(wxString::Format(" %d bytes recieved !", int(REPLY.size()))));
    EXPECT_NE(BoxBytes(ID_TUNNEL_TEXT).find("TLS: TLSv1, "), std::string::npos) << BoxBytes(ID_TUNNEL_TEXT);
    EXPECT_EQ(RowImage(), IMAGE_ANSWERED);

    MenuCommand(ID_ALLOW_LEGACY_TLS, 0);
    EXPECT_EQ(Panel()->CurrentRequest().tls.versions, dkTlsVersions::Modern);
    ConnectTo(proxy.Address());
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage("TLS handshake failed: the server offers only TLS 1.0"));
}

TEST_F(HttpsSendWindowTest, TrustACaFileFromTheMenuAndForgetItAgain)
{
    // Forgetting is offered only while a file is chosen, so the entry is followed through choosing
    // and forgetting.
    EXPECT_FALSE(MenuEnabled(ID_FORGET_CA_FILE));
    wxTEST_DIALOG(MenuCommand(ID_TRUST_CA_FILE), dkExpectFile(s_pki->CaFile()));
    EXPECT_EQ(Panel()->CurrentRequest().tls.extraCaFile, s_pki->CaFile());
    EXPECT_TRUE(MenuEnabled(ID_FORGET_CA_FILE));

    dkTlsPeer origin(Origin(s_pki->Good()));
    dkConnectPeer proxy;
    UseProxy(proxy);
    Field(ID_HOST)->SetValue(Https(origin));
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(wxString::Format(" %d bytes recieved !", int(REPLY.size()))));

    MenuCommand(ID_FORGET_CA_FILE);
    EXPECT_EQ(Panel()->CurrentRequest().tls.extraCaFile, "");
    EXPECT_FALSE(MenuEnabled(ID_FORGET_CA_FILE));
    ConnectTo(proxy.Address());
    wxTEST_DIALOG(Click(ID_SEND), MessageBeginning("Certificate not trusted: "));

    // A file that holds no certificate: said when it is chosen, and again on Send.
    const wxString junk = m_workDir.File("junk.pem");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is chosen.
    std::ofstream(junk.utf8_string()) << "not a certificate\n";
    // Two dialogs open one after the other, and the expectations must be listed in that order: the
    // file choice, then the complaint about the file.
    wxTEST_DIALOG(MenuCommand(ID_TRUST_CA_FILE), dkExpectFile(junk),
                  MessageBeginning("The CA file cannot be used: cannot load the CA file " + junk.utf8_string()));
    ConnectTo(proxy.Address());
    // The unusable file stays chosen despite the complaint, so Send stops while setting up TLS
    // instead of going on without it.
    wxTEST_DIALOG(Click(ID_SEND), MessageBeginning("Cannot set up TLS: cannot load the CA file "));
    // One connection from UseProxy and one from each of the two later ConnectTo calls; the Sends
    // used these and opened none of their own.
    EXPECT_EQ(proxy.Accepted(), 3);
}
