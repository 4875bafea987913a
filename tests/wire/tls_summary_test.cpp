#include "wire/tls_summary.h"

#include "wire/tls_client.h"

#include "base/byte_text.h"
#include "support/test_pki.h"
#include "support/tls_memory_pair.h"
#include "support/wire_print.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// Certificates are made once for the suite: a handful of EC keys.
class TlsSummary : public testing::Test
{
protected:
    static void SetUpTestSuite() { s_pki = std::make_unique<dkTestPki>(); }
    static void TearDownTestSuite() { s_pki.reset(); }

    // Owns what the tables below refer to, so it has to last through every test body.
    static std::unique_ptr<dkTestPki> s_pki;
};
std::unique_ptr<dkTestPki> TlsSummary::s_pki;

// Seconds since the epoch of "YYYY-MM-DD HH:MM:SS UTC", or -1.
time_t ParseUtc(const std::string& text)
{
    // Zeroed because strptime sets only the fields named in the format.
    std::tm tm{};
    // strptime returns where it stopped reading, or null if the text does not match. Requiring the
    // end of the string there refuses trailing text, such as "UTC+1" in place of "UTC".
    const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S UTC", &tm);
    if (!end || *end != '\0')
        return -1;
    // Reads the fields as UTC; mktime would take them as local time and shift the result by the
    // machine's offset.
    return timegm(&tm);
}

// Compared as a whole vector, so the order counts as well as the entries. The good, expired and
// self-signed certificates all carry these names.
const std::vector<std::string> LOOPBACK_NAMES = {"DNS:localhost", "IP:127.0.0.1", "IP:::1"};

TEST_F(TlsSummary, DescribesTheHandshakeAndTheCertificate)
{
    struct Case
    {
        const char* what;
        const dkPemFiles& leaf;
        std::string host;
        std::string issuer;
        std::vector<std::string> names;
        // The library's text for the verification result, where "ok" is the only one that counts
        // as verified.
        std::string verification;
    };
    // One certificate is tried with several hosts, since the result depends on both. The
    // wrong-name certificate gives "hostname mismatch" for localhost but "IP address mismatch" for
    // 127.0.0.1.
    const std::vector<Case> cases = {
        {"good, by name", s_pki->Good(), "localhost", "CN=relayprober test CA", LOOPBACK_NAMES, "ok"},
        {"good, by IPv4 address", s_pki->Good(), "127.0.0.1", "CN=relayprober test CA", LOOPBACK_NAMES, "ok"},
        {"good, by IPv6 address", s_pki->Good(), "[::1]", "CN=relayprober test CA", LOOPBACK_NAMES, "ok"},
        {"expired", s_pki->Expired(), "localhost", "CN=relayprober test CA", LOOPBACK_NAMES, "certificate has expired"},
        {"wrong name", s_pki->WrongName(), "localhost", "CN=relayprober test CA", {"DNS:wrong.example"},
         "hostname mismatch"},
        {"wrong address", s_pki->WrongName(), "127.0.0.1", "CN=relayprober test CA", {"DNS:wrong.example"},
         "IP address mismatch"},
        {"self-signed", s_pki->SelfSigned(), "localhost", "CN=localhost", LOOPBACK_NAMES, "self-signed certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Verification off: every handshake completes and the result is still recorded.
        dkClientContext context;
        ASSERT_EQ(dkSetUpTlsClient(context.Get(), dkTlsVerify::Off, s_pki->CaFile()), "");
        dkTlsMemoryPair pair(context.Get(), c.leaf);
        // Needed even with verification off: without an expected host there would be nothing to
        // compare, and no mismatch would be recorded.
        ASSERT_EQ(dkSetUpTlsConnection(pair.Client(), c.host), "");
        ASSERT_TRUE(pair.Handshake()) << pair.ClientError();

        const dkTlsSummary summary = dkSummarizeTls(pair.Client());
        EXPECT_EQ(summary.protocol, "TLSv1.3");
        // The cipher is whatever the two ends agree on, so it is compared with the server's view
        // instead of a fixed name.
        EXPECT_EQ(summary.cipher, SSL_CIPHER_get_name(SSL_get_current_cipher(pair.Server())));
        EXPECT_TRUE(summary.hasCertificate);
        // The certificate's file tells which leaf the row uses: the wrong-name one has its own
        // subject, and the others are all issued to localhost.
        EXPECT_EQ(summary.subject, c.leaf.cert == s_pki->WrongName().cert ? "CN=wrong.example" : "CN=localhost");
        EXPECT_EQ(summary.issuer, c.issuer);
        EXPECT_EQ(summary.names, c.names);
        EXPECT_EQ(summary.verification, c.verification);
        EXPECT_EQ(summary.verified, c.verification == "ok");
        // Follows the mode and not the outcome, so it is false even in the rows that verify.
        EXPECT_FALSE(summary.verificationEnforced);
    }
}

TEST_F(TlsSummary, GivesTheValidityInUtc)
{
    const time_t now = time(nullptr);
    struct Case
    {
        const char* what;
        const dkPemFiles& leaf;
        time_t from;
        time_t until;
    };
    // 86400 is one day in seconds: the good certificate runs from a day ago to 30 days ahead, the
    // expired one from 30 days ago to a day ago.
    const std::vector<Case> cases = {
        {"good", s_pki->Good(), now - 86400, now + 30 * 86400},
        {"expired", s_pki->Expired(), now - 30 * 86400, now - 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkClientContext context;
        // No CA file and no host are given, because the dates are read from the certificate
        // whatever verification finds.
        ASSERT_EQ(dkSetUpTlsClient(context.Get(), dkTlsVerify::Off, ""), "");
        dkTlsMemoryPair pair(context.Get(), c.leaf);
        ASSERT_TRUE(pair.Handshake()) << pair.ClientError();
        const dkTlsSummary summary = dkSummarizeTls(pair.Client());
        // Made moments ago: a minute covers any slowness, an hour's error would not pass.
        EXPECT_NEAR(static_cast<double>(ParseUtc(summary.validFrom)), static_cast<double>(c.from), 60) << summary.validFrom;
        // A date that ParseUtc cannot read gives -1, decades from the expected time, so a
        // malformed text fails here too.
        EXPECT_NEAR(static_cast<double>(ParseUtc(summary.validUntil)), static_cast<double>(c.until), 60)
            << summary.validUntil;
    }
}

TEST_F(TlsSummary, DescribesACertificateThatEndedTheHandshake)
{
    struct Case
    {
        const char* what;
        const dkPemFiles& leaf;
        // Left empty in the last row, so the test CA is unknown and an otherwise good certificate
        // has no trusted issuer.
        std::string caFile;
        std::string reason;
        std::string subject;
    };
    const std::vector<Case> cases = {
        {"expired", s_pki->Expired(), s_pki->CaFile(), "certificate has expired", "CN=localhost"},
        {"wrong name", s_pki->WrongName(), s_pki->CaFile(), "hostname mismatch", "CN=wrong.example"},
        {"self-signed", s_pki->SelfSigned(), s_pki->CaFile(), "self-signed certificate", "CN=localhost"},
        {"issuer not trusted", s_pki->Good(), "", "unable to get local issuer certificate", "CN=localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkClientContext context;
        ASSERT_EQ(dkSetUpTlsClient(context.Get(), dkTlsVerify::Peer, c.caFile), "");
        dkTlsMemoryPair pair(context.Get(), c.leaf);
        ASSERT_EQ(dkSetUpTlsConnection(pair.Client(), "localhost"), "");
        ASSERT_FALSE(pair.Handshake());
        // The library reports the same error in every row; only the recorded verification result
        // tells them apart, and the explanation below has to take its reason from there.
        EXPECT_EQ(pair.ClientError(), "certificate verify failed (SSL routines)");

        const dkTlsFailure failure = dkExplainTlsFailure(pair.Client(), pair.ClientError());
        EXPECT_EQ(failure.kind, dkTlsFailureKind::CertificateNotTrusted);
        EXPECT_EQ(failure.reason, c.reason);

        // The handshake did not complete, yet the rejected certificate must still be described, so
        // that a reader can see what was refused.
        const dkTlsSummary summary = dkSummarizeTls(pair.Client());
        EXPECT_TRUE(summary.hasCertificate);
        EXPECT_EQ(summary.subject, c.subject);
        EXPECT_FALSE(summary.names.empty());
        EXPECT_EQ(summary.verification, c.reason);
        EXPECT_FALSE(summary.verified);
        EXPECT_TRUE(summary.verificationEnforced);
    }
}

TEST_F(TlsSummary, ShowsOneItemALine)
{
    dkClientContext context;
    ASSERT_EQ(dkSetUpTlsClient(context.Get(), dkTlsVerify::Peer, s_pki->CaFile()), "");
    dkTlsMemoryPair pair(context.Get(), s_pki->Good());
    ASSERT_EQ(dkSetUpTlsConnection(pair.Client(), "localhost"), "");
    ASSERT_TRUE(pair.Handshake()) << pair.ClientError();
    const dkTlsSummary summary = dkSummarizeTls(pair.Client());
    // The cipher and the dates differ from run to run and are taken from the summary itself; all
    // other text is fixed, as is the order of the lines.
    const std::vector<std::string> expected = {
        "TLS: TLSv1.3, " + summary.cipher,
        "Certificate subject: CN=localhost",
        "Certificate issuer: CN=relayprober test CA",
        "Certificate valid from: " + summary.validFrom,
        "Certificate valid until: " + summary.validUntil,
        "Certificate names: DNS:localhost, IP:127.0.0.1, IP:::1",
        "Certificate verification: ok",
    };
    EXPECT_EQ(dkTlsSummaryLines(summary), expected);

    // Changing a copy reaches the other wordings without another handshake. A failed result with
    // enforcement off gets the note in brackets, and an empty list of names is written as "none".
    dkTlsSummary offAndFailed = summary;
    offAndFailed.verified = false;
    offAndFailed.verificationEnforced = false;
    offAndFailed.verification = "certificate has expired";
    offAndFailed.names.clear();
    const std::vector<std::string> lines = dkTlsSummaryLines(offAndFailed);
    // at() throws if there are fewer lines, where an index would read past the end.
    EXPECT_EQ(lines.at(5), "Certificate names: none");
    EXPECT_EQ(lines.at(6), "Certificate verification: certificate has expired (not enforced: verification is turned off)");

    // A summary with nothing filled in shrinks to two lines instead of printing empty fields.
    dkTlsSummary noCertificate;
    EXPECT_EQ(dkTlsSummaryLines(noCertificate),
              (std::vector<std::string>{"TLS: nothing agreed", "Certificate: none sent"}));
}

TEST_F(TlsSummary, SaysNothingWasAgreedWhenTheHandshakeEndedBeforeTheServersHello)
{
    // The client wants TLS 1.3 only, the server speaks up to 1.2.
    dkClientContext context;
    ASSERT_EQ(dkSetUpTlsClient(context.Get(), dkTlsVerify::Peer, s_pki->CaFile()), "");
    SSL_CTX_set_min_proto_version(context.Get(), TLS1_3_VERSION);
    dkTlsMemoryPair pair(context.Get(), s_pki->Good(), TLS1_2_VERSION);
    // No host was set, which does not matter here: the versions clash before a name could be
    // checked.
    ASSERT_FALSE(pair.Handshake());
    const dkTlsSummary summary = dkSummarizeTls(pair.Client());
    // Empty, not the version the client asked for, because the server never accepted one.
    EXPECT_EQ(summary.protocol, "");
    EXPECT_EQ(summary.cipher, "");
    EXPECT_FALSE(summary.hasCertificate);
    EXPECT_FALSE(summary.verified);
    EXPECT_EQ(dkTlsSummaryLines(summary), (std::vector<std::string>{"TLS: nothing agreed", "Certificate: none sent"}));
}

TEST_F(TlsSummary, NamesTheOlderProtocolAndItsCipher)
{
    dkClientContext context;
    ASSERT_EQ(dkSetUpTlsClient(context.Get(), dkTlsVerify::Peer, s_pki->CaFile()), "");
    // The last argument caps the server at TLS 1.2, so this also shows that the normal set-up
    // still accepts that version.
    dkTlsMemoryPair pair(context.Get(), s_pki->Good(), TLS1_2_VERSION);
    ASSERT_EQ(dkSetUpTlsConnection(pair.Client(), "localhost"), "");
    ASSERT_TRUE(pair.Handshake()) << pair.ClientError();
    const dkTlsSummary summary = dkSummarizeTls(pair.Client());
    EXPECT_EQ(summary.protocol, "TLSv1.2");
    // A TLS 1.2 suite name includes the key exchange and the signature, ECDSA here because the
    // test keys are EC. The rest of the name is left open, as it depends on what the two ends
    // prefer.
    EXPECT_EQ(summary.cipher.rfind("ECDHE-ECDSA-", 0), 0u) << summary.cipher;
    EXPECT_EQ(summary.verification, "ok");
}

// The peer writes the subject and the names: whatever it puts there must reach the
// page as printable text and must not pass for more fields or names than it is.
TEST_F(TlsSummary, MakesThePeersTextHarmless)
{
    struct Case
    {
        const char* what;
        std::string commonName;
        int commonNameType;
        std::vector<std::string> dnsNames;
        std::string subject;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"UTF-8 stays as it is", "Gr\xc3\xbc\xc3\x9f" "e", V_ASN1_UTF8STRING, {"b\xc3\xbc" "cher.example"},
         "CN=Gr\xc3\xbc\xc3\x9f" "e", {"DNS:b\xc3\xbc" "cher.example"}},
        {"Latin-1 text becomes UTF-8", "Gr\xfc\xdf" "e", V_ASN1_T61STRING, {"localhost"},
         "CN=Gr\xc3\xbc\xc3\x9f" "e", {"DNS:localhost"}},
        {"control characters become pictures", "a\x1b[31mb\r\nc", V_ASN1_UTF8STRING, {"x\x07y"},
         "CN=a\xe2\x90\x9b[31mb\xe2\x90\x8d\xe2\x90\x8a" "c", {"DNS:x\xe2\x90\x87y"}},
        {"bytes that are not UTF-8", "a\xff\x1b", V_ASN1_BIT_STRING, {"\xfe" "b"},
         "CN=a\xef\xbf\xbd\xe2\x90\x9b", {"DNS:\xef\xbf\xbd" "b"}},
        {"a direction override and a zero-width space are named", "moc.\xe2\x80\xaelive", V_ASN1_UTF8STRING,
         {"bank\xe2\x80\x8b.example"}, "CN=moc.<U+202E>live", {"DNS:bank<U+200B>.example"}},
        {"commas that would pass for more", "localhost, O=Bank", V_ASN1_UTF8STRING, {"a.example, DNS:bank.example"},
         "CN=localhost\\, O=Bank", {"DNS:a.example\\, DNS:bank.example"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkLeafSpec spec;
        spec.commonName = c.commonName;
        spec.commonNameType = c.commonNameType;
        spec.dnsNames = c.dnsNames;
        spec.ipAddresses = {};
        const dkPemFiles leaf = s_pki->MakeLeaf("hostile", spec);
        dkClientContext context;
        ASSERT_EQ(dkSetUpTlsClient(context.Get(), dkTlsVerify::Off, s_pki->CaFile()), "");
        dkTlsMemoryPair pair(context.Get(), leaf);
        ASSERT_TRUE(pair.Handshake()) << pair.ClientError();
        const dkTlsSummary summary = dkSummarizeTls(pair.Client());
        EXPECT_EQ(summary.subject, c.subject);
        EXPECT_EQ(summary.names, c.names);
        for (const std::string& line : dkTlsSummaryLines(summary))
            EXPECT_EQ(dkPrintableUtf8(line), line) << "not printable: " << line;
    }
}

} // namespace
