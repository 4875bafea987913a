#include "wire/origin.h"

#include "base/defaults.h"
#include "wire/request_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Origin, TheHostFieldSaysWhetherAndWhereToSpeakHttps)
{
    struct Case
    {
        std::string field;
        bool ok;
        bool https;
        std::string host;
        uint16_t port;
        std::string authority;
    };
    const std::vector<Case> cases = {
        {"localhost", true, false, "", 443, "localhost"},
        {"http://plain.example", true, false, "plain.example", 80, "plain.example"},
        {"HTTP://[::1]:8080", true, false, "::1", 8080, "[::1]:8080"},
        {"http://host/path", false, false, "", 80, ""},
        {"https://localhost", true, true, "localhost", 443, "localhost"},
        {"HTTPS://Example.org:8443", true, true, "Example.org", 8443, "Example.org:8443"},
        {"https://127.0.0.1:65535", true, true, "127.0.0.1", 65535, "127.0.0.1:65535"},
        {"https://[::1]:4443", true, true, "::1", 4443, "[::1]:4443"},
        {"https://[::1]", true, true, "::1", 443, "[::1]"},
        {"https://", false, true, "", 443, ""},
        {"https://host/path", false, true, "", 443, ""},
        {"https://user@host", false, true, "", 443, ""},
        {"https://host:0", false, true, "", 443, ""},
        {"https://host:65536", false, true, "", 443, ""},
        {"https://host:", false, true, "", 443, ""},
        {"https://host:44a", false, true, "", 443, ""},
        {"https://::1", false, true, "", 443, ""},
        {"https://[::1", false, true, "", 443, ""},
        {"https://[::1]x", false, true, "", 443, ""},
        {"https://ho st", false, true, "", 443, ""},
        {"https://host\r\nX: y", false, true, "", 443, ""},
        {std::string("https://ho\0st", 13), false, true, "", 443, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        dkOrigin origin;
        ASSERT_EQ(dkParseHostField(c.field, &origin), c.ok);
        EXPECT_EQ(dkHostFieldIsHttps(c.field), c.https);
        if (!c.ok)
            continue;
        EXPECT_EQ(origin.https, c.https);
        if (!c.host.empty()) {
            EXPECT_EQ(origin.host, c.host);
            EXPECT_EQ(origin.port, c.port);
        }
        EXPECT_EQ(origin.authority, c.authority);
    }
}

// Inside a tunnel the request is for the server itself: origin form, Host without
// the prefix; a SOAP request keeps its form and loses only the prefix.
TEST(Origin, AnHttpsRequestIsWrittenForTheServerInsideTheTunnel)
{
    // The path gains its leading slash here, and Content-Length 3 counts only "a=1", not the two
    // newlines written after the body.
    EXPECT_EQ(dkComposeRequest(MODE_PROXY, "log/zqpost.pl", "https://localhost:8443", "a=1", 300, ""),
              "POST /log/zqpost.pl HTTP/1.1\n"
              "Content-Type: application/x-www-form-urlencoded\n"
              "Accept: text/text, text/html, text/xml\n"
              "Accept-Language: de, en\n"
              "Accept-Charset: utf-8\n"
              "User-Agent: Mozilla/4.0\n"
              "Host: localhost:8443\n"
              "Content-Length: 3\n"
              "Connection: Keep-Alive\n"
              "Keep-Alive: 300\n\na=1\n\n");
    // A path that already starts with a slash is not given a second one. The default port stays
    // out of the Host line, and the brackets of the IPv6 address stay in.
    EXPECT_EQ(dkComposeRequest(MODE_SOAP, "/soap", "https://[::1]", "<x/>", 300, "urn:a"),
              "POST /soap HTTP/1.1\nHost: [::1]\nContent-Type: text/xml; charset=utf-8\nContent-Length: 4\n"
              "SOAPAction: \"urn:a\"\n\n<x/>\n\n");
    // Without the prefix, byte for byte as always.
    EXPECT_EQ(dkComposeRequest(MODE_PROXY, "p", "localhost", "", 300, ""),
              dkBuildProxyHead(0, "p", "localhost", 300) + "\n\n\n\n");
}

} // namespace

// The plain Host field as the server a SOCKS proxy is asked for, the same in Send
// and in the check.
TEST(Origin, PlainHostAsATunnelTarget)
{
    const struct
    {
        const char* field;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"localhost", true, "localhost", 80},        {"localhost:8080", true, "localhost", 8080},
        {"[::1]", true, "::1", 80},                  {"[::1]:3128", true, "::1", 3128},
        {"::1", true, "::1", 80},                    {"", false, "", 0},
        {"[::1", false, "", 0},                      {"[::1]x", false, "", 0},
        {"host:0", false, "", 0},                    {"host:65536", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        dkOrigin target;
        const std::string why = dkReadPlainTarget(c.field, &target);
        EXPECT_EQ(why.empty(), c.ok) << why;
        if (!c.ok)
            continue;
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
        EXPECT_EQ(target.authority, c.field);
        EXPECT_FALSE(target.https);
    }
    // A field written with http:// names the same server; the scheme is no part of it.
    dkOrigin target;
    EXPECT_EQ(dkReadPlainTarget("HTTP://[::1]:8080", &target), "");
    EXPECT_EQ(target.host, "::1");
    EXPECT_EQ(target.port, 8080);
    EXPECT_EQ(target.authority, "[::1]:8080");
}
