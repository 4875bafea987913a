#include "request/request_choices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

} // namespace

TEST(HeaderLinesText, SplitsAtEveryLineEndAndLeavesOutBlankLines)
{
    const struct
    {
        const char* what;
        std::string text;
        Lines lines;
    } cases[] = {
        {"empty box", "", {}},
        {"one line", "User-Agent: probe/1", {"User-Agent: probe/1"}},
        {"LF, CR LF and a lone CR", "A: 1\nB: 2\r\nC: 3\rD: 4\n", {"A: 1", "B: 2", "C: 3", "D: 4"}},
        {"blank lines and blanks at the ends", "\n  \n\tA: 1  \n\r\n", {"A: 1"}},
        {"blanks inside stay", "X-Two:  a  b", {"X-Two:  a  b"}},
        {"a name alone", "  Content-Type:  ", {"Content-Type:"}},
        {"bytes that are not UTF-8", "Cookie: \xFF\x80", {"Cookie: \xFF\x80"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dkHeaderLinesOfText(c.text), c.lines) << c.what;
        EXPECT_EQ(dkHeaderLinesOfText(dkHeaderTextOfLines(c.lines)), c.lines) << c.what << ": back into the box";
    }
}

TEST(RequestChoicesOfBoxes, TakesWhatTheBoxesHoldOrSaysWhyNot)
{
    const struct
    {
        const char* what;
        std::string method;
        std::string headers;
        std::string why; // "" for choices that can be sent
    } cases[] = {
        {"the defaults", "POST", "", ""},
        {"any token", "PROPFIND", "User-Agent: probe/1\nAccept:\n", ""},
        {"no method", "", "", "The HTTP method is empty."},
        {"a blank in the method", "GE T", "",
         "The HTTP method \"GE T\" is not a token: only letters, digits and !#$%&'*+-.^_`|~ may be in it."},
        {"a header line without a colon", "GET", "Good: 1\n\nno colon here",
         "Header line 2 cannot be sent: the header line \"no colon here\" has no ':' between name and value."},
        {"a header line without a name", "GET", ": v",
         "Header line 1 cannot be sent: the header line \": v\" has no name before its ':'."},
        {"a blank in the name", "GET", "User Agent: x", "Header line 1 cannot be sent: the header name \"User Agent\" "
         "is not a token: only letters, digits and !#$%&'*+-.^_`|~ may be in it, no blank."},
        {"the method is looked at first", "", "no colon", "The HTTP method is empty."},
    };
    for (const auto& c : cases) {
        dkRequestChoices choices;
        std::string why;
        EXPECT_EQ(dkReadRequestChoices(c.method, c.headers, true, &choices, &why), c.why.empty()) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        // Taken as typed either way: the Check page says what a check would send.
        EXPECT_EQ(choices.method, c.method) << c.what;
        EXPECT_EQ(choices.headerLines, dkHeaderLinesOfText(c.headers)) << c.what;
        EXPECT_TRUE(choices.crlf) << c.what;
    }
}

TEST(HostFieldSentence, RefusesAPathAQueryOrAnotherSchemeAndLeavesTheRestAsItWas)
{
    const std::string inRequest = "The Host field holds a path or query: it belongs in the Request field.";
    const struct
    {
        const char* host;
        std::string why;
    } cases[] = {
        {"localhost", ""},
        {"127.0.0.1:8080", ""},
        {"http://localhost", ""},
        {"HTTP://[::1]:8080", ""},
        {"https://localhost:18443", ""},
        // Said where it always was: the Send cannot speak TLS, the check does not start.
        {"", ""},
        {"https://localhost:0", ""},
        {"localhost/log", inRequest},
        {"localhost?x=1", inRequest},
        {"http://localhost:8080/index.html", inRequest},
        {"https://localhost/ping", inRequest},
        {"ftp://localhost", "The Host field's scheme \"ftp://\" is not http:// or https://."},
        {"http://user@localhost",
         "The Host field is not http://host or http://host:port (a user, a blank or a bad port)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dkHostFieldSentence(c.host), c.why) << c.host;
}
