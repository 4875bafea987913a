// The request with the user's choices: method, header lines of their own, line
// ends, exact bytes, and the URL that fills the Host and Request fields.
#include "base/defaults.h"
#include "wire/request_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string BODY = "Nr=12345&Daten=QWERTZU";
const std::string AUTH = "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==";
const dkProxyRoute NO_ROUTE;

// A request cut where a server cuts it: head lines, the line end each had, and what
// follows the blank line.
struct ReadRequest
{
    std::vector<std::string> lines;
    bool everyLineCrLf = true;
    bool anyCr = false;
    std::string afterBlankLine;
    bool blankLineFound = false;
};

ReadRequest Read(const std::string& text)
{
    ReadRequest read;
    size_t start = 0;
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
        const bool cr = lf > start && text[lf - 1] == '\r';
        read.everyLineCrLf = read.everyLineCrLf && cr;
        read.anyCr = read.anyCr || cr;
        const std::string line = text.substr(start, lf - start - (cr ? 1 : 0));
        start = lf + 1;
        if (line.empty()) {
            read.blankLineFound = true;
            read.afterBlankLine = text.substr(start);
            return read;
        }
        read.lines.push_back(line);
    }
    return read;
}

std::string NameOf(const std::string& line)
{
    return line.substr(0, line.find(':'));
}

std::vector<std::string> Names(const std::vector<std::string>& lines)
{
    std::vector<std::string> names;
    for (size_t i = 1; i < lines.size(); ++i)
        names.push_back(NameOf(lines[i]));
    return names;
}

std::string ValueOf(const std::vector<std::string>& lines, const std::string& name)
{
    for (size_t i = 1; i < lines.size(); ++i)
        if (NameOf(lines[i]) == name)
            return lines[i].substr(name.size() + 2);
    return "<none>";
}

dkRequestChoices Choices(const std::string& method, std::vector<std::string> headerLines = {}, bool crlf = false)
{
    dkRequestChoices choices;
    choices.method = method;
    choices.headerLines = std::move(headerLines);
    choices.crlf = crlf;
    return choices;
}

// Empty where nothing is to be said, else holding these words.
void ExpectSaying(const std::string& text, const char* words)
{
    if (*words == '\0')
        EXPECT_EQ(text, "");
    else
        EXPECT_NE(text.find(words), std::string::npos) << text;
}

} // namespace

// The defaults are today's request, byte for byte, through either overload; the
// worked example is checked whole in request_text_test.
TEST(RequestChoices, DefaultChoicesKeepTheRequestOfEveryModeAndRoute)
{
    dkProxyRoute withUser;
    withUser.authorization = AUTH;
    dkProxyRoute socks;
    socks.socks = true;
    struct Case
    {
        int mode;
        std::string path, host;
        dkProxyRoute route;
    } const cases[] = {
        {MODE_PROXY, "log/zqpost.pl", "192.0.2.10", NO_ROUTE},
        {MODE_PROXY, "log/zqpost.pl", "192.0.2.10", withUser},
        {MODE_PROXY, "log/zqpost.pl", "localhost:8080", socks},
        {MODE_PROXY, "x", "https://example.org:8443", withUser},
        {MODE_SOAP, "/ws", "example.org", withUser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(dkComposeRequest(c.mode, c.path, c.host, BODY, 300, "urn:a", c.route, dkRequestChoices()),
                  dkComposeRequest(c.mode, c.path, c.host, BODY, 300, "urn:a", c.route));
    }
    EXPECT_EQ(dkComposeRequest(MODE_PROXY, "log/zqpost.pl", "192.0.2.10", BODY, 300, "", {}, dkRequestChoices()).size(),
              309u);
}

// Whole requests for a few choices, written out as a server receives them.
TEST(RequestChoices, WholeRequestsForOtherMethodsHeaderLinesAndLineEnds)
{
    EXPECT_EQ(dkComposeRequest(MODE_PROXY, "log/zqpost.pl", "192.0.2.10", BODY, 300, "", {}, Choices("GET")),
              "GET http://192.0.2.10/log/zqpost.pl HTTP/1.1\n"
              "Accept: text/text, text/html, text/xml\n"
              "Accept-Language: de, en\n"
              "Accept-Charset: utf-8\n"
              "User-Agent: Mozilla/4.0\n"
              "Host: 192.0.2.10\n"
              "Proxy-Connection: Keep-Alive\n"
              "Keep-Alive: 300\n"
              "\n");
    EXPECT_EQ(dkComposeRequest(MODE_SOAP, "/ws", "h.example", "<x/>", 300, "urn:a", {}, Choices("HEAD", {}, true)),
              "HEAD /ws HTTP/1.1\r\nHost: h.example\r\nSOAPAction: \"urn:a\"\r\n\r\n");
    EXPECT_EQ(dkComposeRequest(MODE_PROXY, "up", "https://example.org:8443", "a=1", 300, "", {},
                               Choices("PUT", {"user-agent: probe/1", "Accept-Language:", "X-Key: k"}, true)),
              "PUT /up HTTP/1.1\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Accept: text/text, text/html, text/xml\r\n"
              "Accept-Charset: utf-8\r\n"
              "user-agent: probe/1\r\n"
              "Host: example.org:8443\r\n"
              "Content-Length: 3\r\n"
              "Connection: Keep-Alive\r\n"
              "Keep-Alive: 300\r\n"
              "X-Key: k\r\n"
              "\r\n"
              "a=1");
    // A Host written with http:// is plain HTTP to that host; the scheme is not written.
    EXPECT_EQ(dkComposeRequest(MODE_PROXY, "p", "http://h.example:8080", "", 300, "", {}, Choices("DELETE")),
              "DELETE http://h.example:8080/p HTTP/1.1\nAccept: text/text, text/html, text/xml\n"
              "Accept-Language: de, en\nAccept-Charset: utf-8\nUser-Agent: Mozilla/4.0\nHost: h.example:8080\n"
              "Proxy-Connection: Keep-Alive\nKeep-Alive: 300\n\n");
}

// Every method in every mode, with each kind of header rule and both line ends: read
// back as a server reads it.
TEST(RequestChoices, EveryMethodModeHeaderRuleAndLineEnd)
{
    dkProxyRoute withUser;
    withUser.authorization = AUTH;
    dkProxyRoute socks;
    socks.socks = true;
    const std::vector<std::string> formNames = {"Content-Type",  "Accept", "Accept-Language", "Accept-Charset",
                                                "User-Agent",    "Host",   "Content-Length",  "Proxy-Connection",
                                                "Keep-Alive"};
    std::vector<std::string> originNames = formNames;
    originNames[7] = "Connection";
    std::vector<std::string> withUserNames = formNames;
    withUserNames.push_back("Proxy-Authorization");
    struct Mode
    {
        const char* name;
        int mode;
        std::string path, host;
        dkProxyRoute route;
        std::string target; // in the request line
        std::string hostValue;
        std::vector<std::string> names; // of the POST request
    } const modes[] = {
        {"proxy", MODE_PROXY, "p", "h.example", NO_ROUTE, "http://h.example/p", "h.example", formNames},
        {"proxy, user", MODE_PROXY, "p", "h.example", withUser, "http://h.example/p", "h.example", withUserNames},
        {"proxy, http://", MODE_PROXY, "p", "http://h.example:81", NO_ROUTE, "http://h.example:81/p", "h.example:81",
         formNames},
        {"https", MODE_PROXY, "p", "https://h.example", withUser, "/p", "h.example", originNames},
        {"socks", MODE_PROXY, "p", "h.example", socks, "/p", "h.example", originNames},
        {"soap", MODE_SOAP, "/p", "h.example", withUser, "/p", "h.example",
         {"Host", "Content-Type", "Content-Length", "SOAPAction"}},
    };
    struct Rule
    {
        const char* name;
        std::vector<std::string> lines;
    } const rules[] = {
        {"none", {}},
        {"replace, another case", {"user-agent: probe/1"}},
        {"replace Host", {"HOST: other.example"}},
        {"add", {"X-Probe: 1"}},
        {"remove", {"Accept-Language:"}},
        {"remove what is not there", {"X-Absent:"}},
    };
    const char* const methods[] = {"POST", "PUT", "PATCH", "PROPFIND", "get", "GET", "HEAD", "OPTIONS", "DELETE"};
    for (const Mode& m : modes)
        for (const Rule& r : rules)
            for (const char* method : methods)
                for (bool crlf : {false, true}) {
                    SCOPED_TRACE(std::string(m.name) + " / " + r.name + " / " + method + (crlf ? " / CR LF" : ""));
                    const bool withBody = dkMethodCarriesBody(method);
                    const std::string text = dkComposeRequest(m.mode, m.path, m.host, BODY, 300, "urn:a", m.route,
                                                              Choices(method, r.lines, crlf));
                    const ReadRequest read = Read(text);
                    ASSERT_TRUE(read.blankLineFound);
                    ASSERT_FALSE(read.lines.empty());
                    EXPECT_EQ(read.lines[0], std::string(method) + " " + m.target + " HTTP/1.1");
                    EXPECT_EQ(read.everyLineCrLf, crlf);
                    EXPECT_EQ(read.anyCr, crlf);

                    std::vector<std::string> names;
                    for (const std::string& name : m.names)
                        if (withBody || (name != "Content-Type" && name != "Content-Length"))
                            names.push_back(name);
                    std::string added;
                    for (const std::string& line : r.lines) {
                        const std::string name = NameOf(line);
                        bool found = false;
                        for (std::string& n : names)
                            if (!found && strcasecmp(n.c_str(), name.c_str()) == 0) {
                                n = name;
                                found = true;
                            }
                        const bool remove = line.size() == name.size() + 1;
                        if (remove && found)
                            names.erase(std::find(names.begin(), names.end(), name));
                        if (!remove && !found)
                            names.push_back(name);
                    }
                    EXPECT_EQ(Names(read.lines), names);
                    for (const std::string& line : r.lines) {
                        if (line.size() > NameOf(line).size() + 1) {
                            EXPECT_NE(std::find(read.lines.begin(), read.lines.end(), line), read.lines.end());
                        }
                    }
                    if (r.lines.empty() || NameOf(r.lines[0]) != "HOST") {
                        EXPECT_EQ(ValueOf(read.lines, "Host"), m.hostValue);
                    }
                    if (m.mode == MODE_SOAP) {
                        EXPECT_EQ(ValueOf(read.lines, "SOAPAction"), "\"urn:a\"");
                    }
                    if (withBody) {
                        EXPECT_EQ(ValueOf(read.lines, "Content-Length"), std::to_string(BODY.size()));
                        EXPECT_EQ(read.afterBlankLine, crlf ? BODY : BODY + "\n\n");
                    } else {
                        EXPECT_EQ(read.afterBlankLine, "");
                    }
                }
}

// How header lines act in turn: on the composed line of their name while it is
// there, as typed; lines the composer would not write are left out.
TEST(RequestChoices, HeaderLinesActInTurnOnTheComposedLines)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> expected; // the head after the request line
    } const cases[] = {
        {"the user's lines are never replaced",
         {"User-Agent: a", "User-Agent: b"},
         {"Host: h", "SOAPAction: \"\"", "User-Agent: a", "User-Agent: b"}},
        {"removed, then added at the end", {"Host:", "Host: late"}, {"SOAPAction: \"\"", "Host: late"}},
        {"blanks alone remove", {"SOAPAction: \t "}, {"Host: h"}},
        {"the value as typed", {"X-Sp:  two  spaces ", "host:h2"}, {"host:h2", "SOAPAction: \"\"", "X-Sp:  two  spaces "}},
        {"refused lines are left out",
         {"Bad Name: x", "X-Cr: a\rb", "NoColon", "X-Ok: 1"},
         {"Host: h", "SOAPAction: \"\"", "X-Ok: 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dkRequestChoices choices = Choices("GET", c.lines);
        std::vector<std::string> lines = Read(dkComposeRequest(MODE_SOAP, "/", "h", "", 300, "", {}, choices)).lines;
        lines.erase(lines.begin());
        EXPECT_EQ(lines, c.expected);
    }
}

TEST(RequestChoices, MethodsAndHeaderLinesThatCannotBeSentSayWhy)
{
    const struct
    {
        const char* method;
        bool carriesBody;
        const char* problem;
    } methods[] = {
        {"POST", true, ""},
        {"M-SEARCH", true, ""},
        {"get", true, ""}, // methods are case-sensitive: this is not GET
        {"GET", false, ""},
        {"HEAD", false, ""},
        {"OPTIONS", false, ""},
        {"DELETE", false, ""},
        {"", true, "the HTTP method is empty"},
        {"G T", true, "the HTTP method \"G T\" is not a token"},
        {"GET\r\n", true, "the HTTP method \"GET\xe2\x90\x8d\xe2\x90\x8a\" is not a token"},
        {"(x)", true, "is not a token"},
    };
    for (const auto& m : methods) {
        SCOPED_TRACE(m.method);
        EXPECT_EQ(dkMethodCarriesBody(m.method), m.carriesBody);
        const std::string problem = dkMethodProblem(m.method);
        ExpectSaying(problem, m.problem);
    }

    const struct
    {
        std::string line;
        const char* problem;
    } lines[] = {
        {"X-Ok: v", ""},
        {"X:", ""},
        {"X: \ttab and caf\xc3\xa9", ""},
        {"", "has no ':'"},
        {"NoColon", "has no ':'"},
        {": v", "has no name before its ':'"},
        {"Na me: v", "the header name \"Na me\" is not a token"},
        {"X : v", "the header name \"X \" is not a token"},
        {"X: a\r\nY: b", "the header line holds a CR in its value"},
        {"X\n: v", "the header line holds a LF in its name"},
        {std::string("X: a\0b", 6), "the header line holds a NUL byte in its value"},
        {"Cr\rNoColon", "the header line holds a CR in its name"},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l.line);
        const std::string problem = dkHeaderLineProblem(l.line);
        ExpectSaying(problem, l.problem);
        EXPECT_EQ(problem.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
    }
}

// Bytes sent as written: only a proxy with a user spoken to in proxy form gets a
// line of its own, before the blank line and in the bytes' own line ends.
TEST(RequestChoices, ExactBytesGetProxyAuthorizationOnlyWhereAProxyReadsIt)
{
    dkProxyRoute withUser;
    withUser.authorization = AUTH;
    dkProxyRoute socks;
    socks.socks = true;
    const std::string line = "Proxy-Authorization: " + AUTH;
    const struct
    {
        const char* name;
        std::string bytes;
        dkProxyRoute route;
        bool insideTunnel;
        std::string expected;
    } cases[] = {
        {"no user", "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n", NO_ROUTE, false, "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"CR LF", "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\nbody", withUser, false,
         "GET http://h/ HTTP/1.1\r\nHost: h\r\n" + line + "\r\n\r\nbody"},
        {"LF", "POST http://h/ HTTP/1.1\nHost: h\n\nx\n\n", withUser, false,
         "POST http://h/ HTTP/1.1\nHost: h\n" + line + "\n\nx\n\n"},
        {"held already, in any case", "GET / HTTP/1.1\nproxy-authorization: Basic eA==\n\n", withUser, false,
         "GET / HTTP/1.1\nproxy-authorization: Basic eA==\n\n"},
        {"named in the body only", "GET / HTTP/1.1\n\nProxy-Authorization: x\n", withUser, false,
         "GET / HTTP/1.1\n" + line + "\n\nProxy-Authorization: x\n"},
        {"no blank line", "GET / HTTP/1.1\r\nHost: h\r\n", withUser, false,
         "GET / HTTP/1.1\r\nHost: h\r\n" + line + "\r\n"},
        {"not one whole line", "GET / HTTP/1.1", withUser, false, "GET / HTTP/1.1"},
        {"inside a tunnel", "GET / HTTP/1.1\r\n\r\n", withUser, true, "GET / HTTP/1.1\r\n\r\n"},
        {"through SOCKS", "GET / HTTP/1.1\r\n\r\n", socks, false, "GET / HTTP/1.1\r\n\r\n"},
        {"any bytes", std::string("\x16\x03\x01\0\n\n", 6), NO_ROUTE, false, std::string("\x16\x03\x01\0\n\n", 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dkExactRequest(c.bytes, c.route, c.insideTunnel), c.expected);
    }
}

TEST(RequestChoices, TheMethodIsReadFromTheBytes)
{
    const struct
    {
        std::string bytes;
        const char* method;
    } cases[] = {
        {"HEAD /x HTTP/1.1\r\n\r\n", "HEAD"}, {"GET", "GET"},         {"M-SEARCH * HTTP/1.1", "M-SEARCH"},
        {"OPTIONS\r\n", "OPTIONS"},           {"", ""},               {" GET / HTTP/1.1", ""},
        {"GE(T / HTTP/1.1", ""},              {"\x16\x03\x01", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(dkRequestMethodOf(c.bytes), c.method);
    }
}

TEST(RequestUrl, AUrlGivesTheHostFieldAndThePath)
{
    const struct
    {
        const char* url;
        const char* hostField;
        const char* path;
    } cases[] = {
        {"http://127.0.0.1:8080/ping", "127.0.0.1:8080", "/ping"},
        {"HTTPS://Example.org/a/b?c=d&e=%20#top", "https://Example.org", "/a/b?c=d&e=%20"},
        {"http://[::1]:3128", "[::1]:3128", "/"},
        {"https://[2001:db8::1]/", "https://[2001:db8::1]", "/"},
        {"http://h.example?q=1", "h.example", "/?q=1"},
        {"http://h.example#only", "h.example", "/"},
        {"http://h_1.example:65535//x", "h_1.example:65535", "//x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        dkRequestUrl url;
        std::string why;
        ASSERT_TRUE(dkReadRequestUrl(c.url, &url, &why)) << why;
        EXPECT_EQ(url.hostField, c.hostField);
        EXPECT_EQ(url.path, c.path);
        EXPECT_EQ(dkHostFieldProblem(url.hostField), "");
    }
}

TEST(RequestUrl, WhatIsNoUrlIsRefusedWithTheFieldAtFaultAndNoPassword)
{
    const struct
    {
        std::string url;
        const char* why;
    } cases[] = {
        {"ftp://h.example/x", "the URL's scheme \"ftp://\" is not http:// or https://"},
        {"h.example/x", "the URL does not begin with http:// or https://"},
        {"user:s3cret@ftp://h", "the URL does not begin with http:// or https://"},
        {"http://user:s3cret@h.example/x", "the URL holds a user"},
        {"http://user:s3cret/x@h.example", "the URL's port is not a number"},
        {"http://", "the URL names no host"},
        {"http:///x", "the URL names no host"},
        {"http://:80/x", "the URL names no host"},
        {"http://h:0/", "the URL's port is not a number within 1 to 65535"},
        {"http://h:65536/", "the URL's port"},
        {"http://h:/", "the URL's port"},
        {"http://h:8o/", "the URL's port"},
        {"http://h x/", "the URL's host holds a space"},
        {"http://h/a b", "the URL's path holds a space"},
        {"http://h/a\tb", "the URL's path holds a control byte"},
        {std::string("http://h/\0", 10), "the URL's path holds a control byte"},
        {"http://h/\r\nX: y", "the URL's path holds a control byte"},
        {"http://::1/", "an IPv6 address without brackets"},
        {"http://[::1/", "a '[' without its ']'"},
        {"http://[zz]/", "not an IPv6 address"},
        {"http://[::1]x/", "followed by text that is no port"},
        {"http://h!.example/", "holds a character a host name cannot have"},
        {"http://b\xc3\xbc"
         "cher.example/",
         "holds a character a host name cannot have"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        dkRequestUrl url;
        url.path = "unchanged";
        std::string why;
        EXPECT_FALSE(dkReadRequestUrl(c.url, &url, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
        EXPECT_EQ(url.path, "unchanged");
    }
}

// From a URL to the fields to the request line: the path is there exactly once in
// every mode, and the Host header names the URL's host.
TEST(RequestUrl, TheRequestLineHoldsTheUrlsPathOnce)
{
    const struct
    {
        int mode;
        const char* url;
        const char* requestLine;
        const char* hostValue;
    } cases[] = {
        {MODE_PROXY, "http://127.0.0.1:8080/ping", "GET http://127.0.0.1:8080/ping HTTP/1.1", "127.0.0.1:8080"},
        {MODE_PROXY, "http://h.example", "GET http://h.example/ HTTP/1.1", "h.example"},
        {MODE_PROXY, "http://h.example//a?b", "GET http://h.example//a?b HTTP/1.1", "h.example"},
        {MODE_PROXY, "https://h.example:8443/p?q", "GET /p?q HTTP/1.1", "h.example:8443"},
        {MODE_SOAP, "http://h.example/ws", "GET /ws HTTP/1.1", "h.example"},
        {MODE_SOAP, "https://[::1]:8443/ws", "GET /ws HTTP/1.1", "[::1]:8443"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        dkRequestUrl url;
        ASSERT_TRUE(dkReadRequestUrl(c.url, &url, nullptr));
        const std::string field = dkRequestFieldForUrlPath(c.mode, url.path);
        const ReadRequest read =
            Read(dkComposeRequest(c.mode, field, url.hostField, "", 300, "", {}, Choices("GET")));
        ASSERT_FALSE(read.lines.empty());
        EXPECT_EQ(read.lines[0], c.requestLine);
        EXPECT_EQ(ValueOf(read.lines, "Host"), c.hostValue);
    }
}

TEST(RequestUrl, HostFieldsAndRequestFieldsThatWouldNotBeMeant)
{
    const struct
    {
        const char* host;
        const char* problem;
    } hosts[] = {
        {"localhost", ""},
        {"HTTP://h.example:8080", ""},
        {"https://[::1]:8443", ""},
        {"", "the Host field is empty"},
        {"http://www.example.org/index.html", "holds a path or query: it belongs in the Request field"},
        {"h.example/index.html", "holds a path or query: it belongs in the Request field"},
        {"h.example?x=1", "holds a path or query"},
        {"https://h.example/", "holds a path or query"},
        {"ftp://h.example", "the Host field's scheme \"ftp://\" is not http:// or https://"},
        {"https://", "the Host field is not https://host or https://host:port"},
        {"http://u@h.example", "the Host field is not http://host or http://host:port"},
        {"http://h.example:0", "the Host field is not http://host"},
    };
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.host);
        const std::string problem = dkHostFieldProblem(h.host);
        ExpectSaying(problem, h.problem);
    }

    const struct
    {
        int mode;
        const char* path;
        const char* note;
    } paths[] = {
        {MODE_PROXY, "log/zqpost.pl", ""},
        {MODE_PROXY, "", ""},
        {MODE_PROXY, "/ping", "doubled '/'"},
        {MODE_SOAP, "/ws", ""},
        {MODE_SOAP, "ws", "without one"},
        {MODE_SOAP, "", "without one"},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        const std::string note = dkRequestFieldNote(p.mode, p.path);
        ExpectSaying(note, p.note);
    }
}
