#include "exchange/connection.h"
#include "wire/request_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

TEST(RequestText, ProxyFormOfTheUsualRequestIsExactly309BytesWithLfOnly)
{
    const std::string head = "POST http://192.0.2.10/log/zqpost.pl HTTP/1.1\n"
                             "Content-Type: application/x-www-form-urlencoded\n"
                             "Accept: text/text, text/html, text/xml\n"
                             "Accept-Language: de, en\n"
                             "Accept-Charset: utf-8\n"
                             "User-Agent: Mozilla/4.0\n"
                             "Host: 192.0.2.10\n"
                             "Content-Length: 22\n"
                             "Proxy-Connection: Keep-Alive\n"
                             "Keep-Alive: 300";
    const std::string text =
        dkComposeRequest(MODE_PROXY, "log/zqpost.pl", "192.0.2.10", "Nr=12345&Daten=QWERTZU", 300, "");

    EXPECT_EQ(text, head + "\n\nNr=12345&Daten=QWERTZU\n\n");
    EXPECT_EQ(text.size(), 309u);
    EXPECT_EQ(head.size(), 283u);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The builder gives the head alone, without a line end.
    EXPECT_EQ(dkConnection::BuildProxyRequest(22, "log/zqpost.pl", "192.0.2.10", 300), head);
}

TEST(RequestText, SoapFormLineByLine)
{
    const std::string body = "<Envelope>\n<x/>\n</Envelope>";
    const std::string text =
        dkComposeRequest(MODE_SOAP, "/ws/service", "example.invalid:8080", body, 300, "urn:doIt");

    const std::vector<std::string> expected = {
        "POST /ws/service HTTP/1.1",
        "Host: example.invalid:8080",
        "Content-Type: text/xml; charset=utf-8",
        "Content-Length: " + std::to_string(body.size()),
        "SOAPAction: \"urn:doIt\"",
        "",
        "<Envelope>",
        "<x/>",
        "</Envelope>",
        "",
        "",
    };
    EXPECT_EQ(Lines(text), expected);
    EXPECT_EQ(text.find("Keep-Alive"), std::string::npos);

    // The connection's builder takes the SOAP action from its own field.
    dkConnection connection;
    connection.m_soapAction = "urn:doIt";
    EXPECT_EQ(connection.BuildSoapRequest(static_cast<int>(body.size()), "/ws/service", "example.invalid:8080"),
              text.substr(0, text.find("\n\n")));
}

TEST(RequestText, EmptySoapActionGivesTwoQuotes)
{
    const std::vector<std::string> lines = Lines(dkComposeRequest(MODE_SOAP, "p", "h", "b", 300, ""));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[4], "SOAPAction: \"\"");
}

TEST(RequestText, EmptyBodyHasLengthZeroAndEndsInFourLineFeeds)
{
    for (int mode : {MODE_PROXY, MODE_SOAP}) {
        SCOPED_TRACE(mode);
        const std::string text = dkComposeRequest(mode, "p", "h", "", 300, "a");
        EXPECT_NE(text.find("\nContent-Length: 0\n"), std::string::npos);
        ASSERT_GE(text.size(), 5u);
        EXPECT_EQ(text.substr(text.size() - 4), "\n\n\n\n");
        EXPECT_NE(text[text.size() - 5], '\n'); // exactly four: the header block's two and the body's two
    }
}

TEST(RequestText, OnlyMode11SelectsTheSoapForm)
{
    struct Case
    {
        int mode;
        const char* firstLine;
    } const cases[] = {
        {10, "POST http://h/p HTTP/1.1"},
        {12, "POST http://h/p HTTP/1.1"},
        {0, "POST http://h/p HTTP/1.1"},
        {-1, "POST http://h/p HTTP/1.1"},
        {11, "POST p HTTP/1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::vector<std::string> lines = Lines(dkComposeRequest(c.mode, "p", "h", "b", 300, ""));
        EXPECT_EQ(lines[0], c.firstLine);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return StartsWith(l, "Keep-Alive: "); }),
                  c.mode == MODE_SOAP ? 0 : 1);
    }
}

TEST(RequestText, PathIsInsertedAsTyped)
{
    struct Case
    {
        int mode;
        const char* path;
        const char* firstLine;
    } const cases[] = {
        {MODE_SOAP, "log/zqpost.pl", "POST log/zqpost.pl HTTP/1.1"},
        {MODE_SOAP, "/log/zqpost.pl", "POST /log/zqpost.pl HTTP/1.1"},
        {MODE_PROXY, "log/zqpost.pl", "POST http://localhost/log/zqpost.pl HTTP/1.1"},
        {MODE_PROXY, "/log/zqpost.pl", "POST http://localhost//log/zqpost.pl HTTP/1.1"},
        {MODE_PROXY, "", "POST http://localhost/ HTTP/1.1"},
        {MODE_PROXY, "a b?c=%20", "POST http://localhost/a b?c=%20 HTTP/1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Lines(dkComposeRequest(c.mode, c.path, "localhost", "", 300, ""))[0], c.firstLine);
    }
}

TEST(RequestText, LongFieldsAndEightBitBytesArriveWhole)
{
    // Far beyond the 500 bytes of headroom the request once had: nothing may be cut.
    const std::string path(7000, 'p');
    const std::string host(3000, 'h');
    const std::string action(4000, 'a');
    const std::string body = std::string("x\xE9y\xC3") + '\xFF';

    const std::string proxy = dkComposeRequest(MODE_PROXY, path, host, body, 300, action);
    EXPECT_EQ(Lines(proxy)[0], "POST http://" + host + "/" + path + " HTTP/1.1");
    EXPECT_EQ(Lines(proxy)[6], "Host: " + host);
    EXPECT_EQ(proxy.substr(proxy.size() - body.size() - 2), body + "\n\n");
    EXPECT_NE(proxy.find("\nContent-Length: 5\n"), std::string::npos);

    const std::string soap = dkComposeRequest(MODE_SOAP, path, host, body, 300, action);
    EXPECT_EQ(Lines(soap)[0], "POST " + path + " HTTP/1.1");
    EXPECT_EQ(Lines(soap)[4], "SOAPAction: \"" + action + "\"");
    EXPECT_EQ(soap.substr(soap.size() - body.size() - 2), body + "\n\n");
}

TEST(HostPortField, SplitsHostAndPortLikeStrtoul)
{
    struct Case
    {
        const char* text;
        bool accepted;
        const char* host;
        uint16_t port;
    } const cases[] = {
        {"a:1", false, "", 0},   // three characters or fewer are never tried
        {"", false, "", 0},
        {"abc", false, "", 0},
        {"abcd", true, "abcd", 80},
        {"host:8080x", true, "host", 8080},
        {"host:abc", true, "host", 0},
        {"host:65535", true, "host", 65535},
        {"host:65616", false, "", 0},       // not port 80: no port at all
        {"host:99999999999", false, "", 0},
        {"a:b:c", true, "a", 0},
        {"a:1:2", true, "a", 1},
        {"host:", true, "host", 0},
        {"127.0.0.1:3128", true, "127.0.0.1", 3128},
        {"host: 81", true, "host", 81},     // strtoul skips leading blanks
        {"host:-1", false, "", 0},         // 4294967295, as strtoul reads it
        // Proxy addresses: IPv6, schemes and credentials; the host is never split
        // inside an IPv6 literal.
        {"::1", true, "::1", 80},
        {"[::1]:3128", true, "::1", 3128},
        {"[::1]", true, "::1", 80},
        {"socks5://u:p@10.0.0.1:1080", true, "10.0.0.1", 1080},
        {"socks5h://proxy.example", true, "proxy.example", 80},
        {"u:p@10.0.0.1:3128", true, "10.0.0.1", 3128},
        {"10.0.0.1:3128:u:p", true, "10.0.0.1", 3128},
        {"https://10.0.0.1:3128", false, "", 0},  // TLS to the proxy itself
        {"gopher://10.0.0.1:70", false, "", 0},
        {"[::1:3128", false, "", 0},
        {"socks5://u:p@host:70000", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dkHostPort result;
        result.host = "unchanged";
        result.port = 7;
        EXPECT_EQ(dkParseConnectionField(c.text, &result), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(result.host, c.host);
            EXPECT_EQ(result.port, c.port);
        } else {
            EXPECT_EQ(result.host, "unchanged");
            EXPECT_EQ(result.port, 7);
        }
    }
}

TEST(HostPortField, CarriesTheKindAndCredentialsOfTheAddress)
{
    dkHostPort result;
    std::string why;
    ASSERT_TRUE(dkParseConnectionField("socks5://user:pa%40ss@[::1]:1080", &result, &why));
    EXPECT_EQ(result.address.kind, dkProxyKind::Socks5);
    EXPECT_EQ(result.address.user, "user");
    EXPECT_EQ(result.address.password, "pa@ss");
    EXPECT_EQ(result.address.host, "::1");
    EXPECT_EQ(result.address.port, 1080);
    // Texts only the old reading takes are plain HTTP proxies.
    ASSERT_TRUE(dkParseConnectionField("host:8080x", &result));
    EXPECT_EQ(result.address.kind, dkProxyKind::Http);
    EXPECT_EQ(result.address.host, "host");
    EXPECT_EQ(result.address.port, 8080);
    EXPECT_FALSE(result.address.hasCredentials);

    EXPECT_FALSE(dkParseConnectionField("https://10.0.0.1:3128", &result, &why));
    EXPECT_EQ(why, "https:// proxies (TLS to the proxy itself) are not supported");
}

// The field is read by the one address reader: a password holding '@' names no
// other host, and a reason quotes nothing of the text.
TEST(HostPortField, ReadsPasswordsHoldingAtSignsAsTheListsDo)
{
    const struct
    {
        const char* text;
        const char* user;
        const char* password;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"127.0.0.1:18001:carol:S3c@retC", "carol", "S3c@retC", "127.0.0.1", 18001},
        {"socks5://[::1]:1080:buyer:pw", "buyer", "pw", "::1", 1080},
        {"u:p@ss@h.example:8080", "u", "p@ss", "h.example", 8080},
        {"%23u:%2F%2Fx@[2001:db8::1]:1", "#u", "//x", "2001:db8::1", 1},
        {"u:pw@2001:db8::1", "u", "pw", "2001:db8::1", 80},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        dkHostPort result;
        ASSERT_TRUE(dkParseConnectionField(cases[i].text, &result));
        EXPECT_EQ(result.address.user, cases[i].user);
        EXPECT_EQ(result.address.password, cases[i].password);
        EXPECT_EQ(result.address.host, cases[i].host);
        EXPECT_EQ(result.port, cases[i].port);
    }
    dkHostPort result;
    std::string why;
    EXPECT_FALSE(dkParseConnectionField("127.0.0.1:80x:alice:P@ss!w0rd", &result, &why));
    EXPECT_EQ(why, "the port is not a number");
}

// Committed to the field, a row whose text carries its port is the text alone: a
// port after it would become part of the password.
TEST(HostPortField, RowCarryingItsPortIsCommittedAsTyped)
{
    EXPECT_EQ(dkConnectionFieldForRow("10.0.0.1:8000:buyer:pw", "8000"), "10.0.0.1:8000:buyer:pw");
    EXPECT_EQ(dkConnectionFieldForRow("u:pw@::1", "8000"), "u:pw@[::1]:8000");
    EXPECT_EQ(dkConnectionFieldForRow("u:pw@10.0.0.1", "8000"), "u:pw@10.0.0.1:8000");
}

TEST(HostPortField, CommittedRowBecomesAFieldThatReadsBackToItsAddress)
{
    struct Case
    {
        const char* ip;
        const char* port;
        const char* field;
    } const cases[] = {
        {"10.0.0.1", "3128", "10.0.0.1:3128"},
        {"myproxy", "0080", "myproxy:0080"}, // as typed, byte for byte
        {"::1", "3128", "[::1]:3128"},
        {"[::1]", "3128", "[::1]:3128"},
        {"fe80::1:2", "8080", "[fe80::1:2]:8080"},
        {"socks5://u:p@10.0.0.1", "1080", "socks5://u:p@10.0.0.1:1080"},
        {"socks5://u:p@::1", "1080", "socks5://u:p@[::1]:1080"},
        {"300.300.300.300", "3128", "300.300.300.300:3128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        const wxString field = dkConnectionFieldForRow(c.ip, c.port);
        EXPECT_EQ(field, c.field);
        dkProxyAddress row, read;
        if (dkParseProxyColumns(c.ip, c.port, &row, nullptr)) {
            dkHostPort parsed;
            ASSERT_TRUE(dkParseConnectionField(field, &parsed));
            EXPECT_EQ(dkProxyAddressKey(parsed.address), dkProxyAddressKey(row));
        }
    }
}

// How the request changes with the proxy it goes through.
TEST(RequestText, RouteThroughTheProxyKinds)
{
    dkProxyAddress proxy;
    // A blank in a password is written percent-encoded, as curl takes it.
    ASSERT_TRUE(dkParseProxyAddress("Aladdin:open%20sesame@127.0.0.1:3128", &proxy, nullptr));
    const dkProxyRoute http = dkRouteFor(proxy);
    EXPECT_FALSE(http.socks);
    // RFC 7617's own example.
    EXPECT_EQ(http.authorization, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(dkConnectAuthorizationLines(http), "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");

    const std::string plain = dkComposeRequest(MODE_PROXY, "p", "localhost", "a=1", 300, "");
    const std::string withAuth = dkComposeRequest(MODE_PROXY, "p", "localhost", "a=1", 300, "", http);
    EXPECT_EQ(withAuth, plain.substr(0, plain.find("\n\n")) +
                            "\nProxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\n\na=1\n\n");
    // Inside TLS the server must not see the proxy's credentials; SOAP goes to no proxy.
    EXPECT_EQ(dkComposeRequest(MODE_PROXY, "p", "https://localhost", "a=1", 300, "", http),
              dkComposeRequest(MODE_PROXY, "p", "https://localhost", "a=1", 300, ""));
    EXPECT_EQ(dkComposeRequest(MODE_SOAP, "/p", "localhost", "<a/>", 300, "x", http),
              dkComposeRequest(MODE_SOAP, "/p", "localhost", "<a/>", 300, "x"));

    ASSERT_TRUE(dkParseProxyAddress("socks5://u:p@127.0.0.1:1080", &proxy, nullptr));
    const dkProxyRoute socks = dkRouteFor(proxy);
    EXPECT_TRUE(socks.socks);
    EXPECT_TRUE(socks.authorization.empty());
    EXPECT_EQ(dkConnectAuthorizationLines(socks), "");
    EXPECT_EQ(Lines(dkComposeRequest(MODE_PROXY, "log/zqpost.pl", "localhost:8080", "a=1", 300, "", socks))[0],
              "POST /log/zqpost.pl HTTP/1.1");
    EXPECT_EQ(dkComposeRequest(MODE_PROXY, "p", "localhost:8080", "a=1", 300, "", socks),
              dkBuildOriginHead(3, "p", "localhost:8080", 300) + "\n\na=1\n\n");

    ASSERT_TRUE(dkParseProxyAddress("127.0.0.1:3128", &proxy, nullptr));
    EXPECT_EQ(dkComposeRequest(MODE_PROXY, "p", "localhost", "a=1", 300, "", dkRouteFor(proxy)), plain);
}
