/*
 * Checks how a TLS client is prepared and how its failures are explained. A context is set up
 * first, then a connection made from it is given the host, and only then is the handshake run;
 * both set-up calls return an empty string for success and a reason otherwise. Most tests shake
 * hands with a server in memory, while the last one runs the same calls on an asio stream over a
 * real socket. Certificates come from one test PKI shared by the suite. The OpenSSL error queue
 * belongs to the thread and outlives a call, so several tests also require it to be empty
 * afterwards.
 */
#include "wire/tls_client.h"

#include "support/test_pki.h"
#include "support/tls_memory_pair.h"
#include "support/tls_peer.h"
#include "support/wire_print.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

class TlsClient : public testing::Test
{
protected:
    static void SetUpTestSuite() { s_pki = std::make_unique<dkTestPki>(); }
    static void TearDownTestSuite() { s_pki.reset(); }

    static std::unique_ptr<dkTestPki> s_pki;
};
// Null until SetUpTestSuite has run, so it can be used in test bodies but not in static
// initializers.
std::unique_ptr<dkTestPki> TlsClient::s_pki;

TEST_F(TlsClient, SaysWhyAnExtraCaFileCannotBeUsed)
{
    const std::string notPem = s_pki->Folder() + "/not-pem.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(notPem) << "hello\n";
    const std::string missing = s_pki->Folder() + "/missing.pem";
    struct Case
    {
        const char* what;
        // Empty means that no extra CA file is wanted, which must succeed.
        std::string file;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"none", "", true},
        {"the test CA", s_pki->CaFile(), true},
        {"a file that is not there", missing, false},
        {"a file without a certificate", notPem, false},
        {"a key, not a certificate", s_pki->Good().key, false},
        {"a folder", s_pki->Folder(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkClientContext context;
        const std::string error = dkSetUpTlsClient(context.Get(), dkTlsVerify::Peer, c.file);
        if (c.ok) {
            EXPECT_EQ(error, "");
        } else {
            // Searching backwards from position 0 can match only at the very start, so a result of
            // 0 means the error begins with this text.
            EXPECT_EQ(error.rfind("cannot load the CA file " + c.file + ": ", 0), 0u) << error;
            // The prefix alone would pass the check above; a longer text shows that a reason
            // follows the colon.
            EXPECT_GT(error.size(), ("cannot load the CA file " + c.file + ": ").size()) << "no reason given";
        }
        // Nothing is left in the thread's error queue to be blamed on a later call.
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}

TEST_F(TlsClient, SendsTheNameAndExpectsItOrTheAddressInTheCertificate)
{
    struct Case
    {
        const char* what;
        std::string host;
        std::string serverName; // what the server receives as SNI
        bool trusted;           // by the good certificate (localhost, 127.0.0.1, ::1)
    };
    const std::vector<Case> cases = {
        {"the name", "localhost", "localhost", true},
        {"the name in capitals", "LOCALHOST", "LOCALHOST", true},
        {"another name", "example.org", "example.org", false},
        {"an IPv4 address: no SNI", "127.0.0.1", "", true},
        {"another IPv4 address", "127.0.0.2", "", false},
        {"an IPv6 address", "::1", "", true},
        {"an IPv6 address in brackets", "[::1]", "", true},
        {"another IPv6 address", "::2", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkClientContext context;
        ASSERT_EQ(dkSetUpTlsClient(context.Get(), dkTlsVerify::Peer, s_pki->CaFile()), "");
        dkTlsMemoryPair pair(context.Get(), s_pki->Good());
        // The host decides both what is sent as SNI and what the certificate must contain. "[::1]"
        // is matched as the address ::1 and sends no SNI, while "LOCALHOST" is sent as written and
        // still matches localhost.
        ASSERT_EQ(dkSetUpTlsConnection(pair.Client(), c.host), "");
        EXPECT_EQ(pair.Handshake(), c.trusted) << pair.ClientError();
        // OpenSSL returns null when no name was received, which is mapped to "" for the
        // comparison. The name arrives in the client's first message, so it is known even in the
        // rows where the client then rejects the certificate.
        const char* sent = SSL_get_servername(pair.Server(), TLSEXT_NAMETYPE_host_name);
        EXPECT_EQ(sent ? std::string(sent) : std::string(), c.serverName);
    }
}

TEST_F(TlsClient, RefusesAHostItCannotSend)
{
    dkClientContext context;
    ASSERT_EQ(dkSetUpTlsClient(context.Get(), dkTlsVerify::Peer, ""), "");
    // The length 10 keeps the NUL and what follows it; without it the string would end at "local".
    // "[]" has nothing between its brackets, and 300 bytes is more than the 255 OpenSSL takes as a
    // server name.
    const std::vector<std::string> hosts = {"", "[]", std::string("local\0host", 10), std::string(300, 'a')};
    for (const std::string& host : hosts) {
        SSL* ssl = SSL_new(context.Get());
        // An EXPECT rather than an ASSERT, so that a failure still reaches SSL_free below.
        EXPECT_NE(dkSetUpTlsConnection(ssl, host), "") << host.size() << " bytes";
        EXPECT_EQ(ERR_peek_error(), 0u);
        SSL_free(ssl);
    }
}

TEST_F(TlsClient, AFailureWithoutACertificateFaultIsTheLibrarysReason)
{
    // The client wants TLS 1.3 only, the server offers up to 1.2: no certificate is
    // ever looked at.
    dkClientContext context;
    ASSERT_EQ(dkSetUpTlsClient(context.Get(), dkTlsVerify::Peer, s_pki->CaFile()), "");
    // Set after the client set-up, so that this minimum is the one in force when the connection is
    // made.
    SSL_CTX_set_min_proto_version(context.Get(), TLS1_3_VERSION);
    dkTlsMemoryPair pair(context.Get(), s_pki->Good(), TLS1_2_VERSION);
    ASSERT_EQ(dkSetUpTlsConnection(pair.Client(), "localhost"), "");
    ASSERT_FALSE(pair.Handshake());
    ASSERT_NE(pair.ClientError(), "");
    const dkTlsFailure failure = dkExplainTlsFailure(pair.Client(), pair.ClientError());
    EXPECT_EQ(failure.kind, dkTlsFailureKind::HandshakeFailed);
    // With no certificate to blame, the text handed in must come back unchanged.
    EXPECT_EQ(failure.reason, pair.ClientError());
    EXPECT_NE(failure.reason.find("(SSL routines)"), std::string::npos) << failure.reason;

    // With verification off a bad certificate never ends a handshake, so a failure
    // is never blamed on it.
    dkClientContext lenient;
    ASSERT_EQ(dkSetUpTlsClient(lenient.Get(), dkTlsVerify::Off, ""), "");
    dkTlsMemoryPair expired(lenient.Get(), s_pki->Expired());
    ASSERT_TRUE(expired.Handshake());
    // The connection still records a verification fault here, so the result alone cannot decide
    // the kind: it counts only when verification is enforced.
    EXPECT_EQ(dkExplainTlsFailure(expired.Client(), "stream truncated").kind, dkTlsFailureKind::HandshakeFailed);
}

// The same set-up drives asio's SSL stream, as the list check will.
TEST_F(TlsClient, SetsUpAnAsioStream)
{
    struct Case
    {
        const char* what;
        // A reference, so the files it names must outlive the table.
        const dkPemFiles& leaf;
        bool trusted;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"good", s_pki->Good(), true, ""},
        {"expired", s_pki->Expired(), false, "certificate has expired"},
        {"wrong name", s_pki->WrongName(), false, "hostname mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkTlsPeerScript script;
        script.certificate = c.leaf;
        script.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        dkTlsPeer peer(script);

        asio::io_context io;
        asio::ssl::context context(asio::ssl::context::tls_client);
        // A connection copies its verification mode from the context when it is created, so this
        // has to come before the stream is built.
        ASSERT_EQ(dkSetUpTlsClient(context.native_handle(), dkTlsVerify::Peer, s_pki->CaFile()), "");
        asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
        ASSERT_EQ(dkSetUpTlsConnection(stream.native_handle(), "localhost"), "");
        asio::error_code error;
        // The socket goes to an address, but the certificate is checked against "localhost" as
        // given above; the two are independent.
        stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), peer.Port()}, error);
        ASSERT_FALSE(error) << error.message();
        stream.handshake(asio::ssl::stream_base::client, error);
        if (!c.trusted) {
            ASSERT_TRUE(error);
            const dkTlsFailure failure = dkExplainTlsFailure(stream.native_handle(), error.message());
            EXPECT_EQ(failure.kind, dkTlsFailureKind::CertificateNotTrusted);
            EXPECT_EQ(failure.reason, c.reason);
            continue;
        }
        ASSERT_FALSE(error) << error.message();
        // The bare LFs and the two bytes beyond the stated length are deliberate input: the
        // comparison below expects the peer to receive exactly these bytes.
        const std::string request = "POST / HTTP/1.1\nContent-Length: 1\n\nx\n\n";
        asio::write(stream, asio::buffer(request), error);
        ASSERT_FALSE(error) << error.message();
        std::string reply;
        // Reads until the stream reports an error, normally the peer's close, so the error is
        // expected and the text is checked instead.
        asio::read(stream, asio::dynamic_buffer(reply), error);
        EXPECT_EQ(reply, script.reply);
        ASSERT_TRUE(peer.WaitForRequests(1, 2000));
        EXPECT_EQ(peer.Requests(), std::vector<std::string>{request});
        EXPECT_EQ(peer.ServerNames(), std::vector<std::string>{"localhost"});
    }
}

} // namespace
