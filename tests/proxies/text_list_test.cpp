#include "proxies/text_list.h"

#include "base/byte_text.h"
#include "check/check_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <ostream>
#include <vector>

namespace {

// A read list in short: each proxy's text with its line ("10.0.0.1:80@1"), then
// the rejected lines' numbers and the duplicates' "line=first".
struct ListCase
{
    std::string text;
    std::vector<std::string> proxies;
    size_t rejectedCount;
    std::vector<size_t> rejectedLines;
    size_t duplicateCount;
    std::vector<std::string> duplicates;
};

// Cases print by their index alone: their texts hold passwords.
void PrintTo(const ListCase&, std::ostream* out) { *out << "(the case of this index)"; }

class TextListReads : public testing::TestWithParam<ListCase>
{
};

TEST_P(TextListReads, ProxiesInFileOrderAndTheLinesThatGaveNone)
{
    const ListCase& c = GetParam();
    const dkTextList list = dkReadTextList(c.text);

    std::vector<std::string> proxies;
    ASSERT_EQ(list.lines.size(), list.proxies.size());
    for (size_t i = 0; i < list.proxies.size(); ++i)
        proxies.push_back(dkProxyAddressText(list.proxies[i], dkShowPassword::Plain) + "@" +
                          std::to_string(list.lines[i]));
    EXPECT_EQ(proxies, c.proxies);

    EXPECT_EQ(list.rejectedCount, c.rejectedCount);
    std::vector<size_t> rejectedLines;
    for (const dkListLineNote& note : list.rejected) {
        rejectedLines.push_back(note.line);
        EXPECT_FALSE(note.why.empty()) << "line " << note.line;
    }
    EXPECT_EQ(rejectedLines, c.rejectedLines);

    EXPECT_EQ(list.duplicateCount, c.duplicateCount);
    std::vector<std::string> duplicates;
    for (const dkListDuplicate& duplicate : list.duplicates)
        duplicates.push_back(std::to_string(duplicate.line) + "=" + std::to_string(duplicate.firstLine));
    EXPECT_EQ(duplicates, c.duplicates);
}

INSTANTIATE_TEST_SUITE_P(
    TextList, TextListReads,
    testing::Values(
        ListCase{"", {}, 0, {}, 0, {}},
        ListCase{"\xEF\xBB\xBF", {}, 0, {}, 0, {}},
        ListCase{"10.0.0.1:80", {"10.0.0.1:80@1"}, 0, {}, 0, {}},
        ListCase{"\xEF\xBB\xBF"
                 "10.0.0.1:80\n",
                 {"10.0.0.1:80@1"}, 0, {}, 0, {}},
        // A BOM only counts at the very start.
        ListCase{"\n\xEF\xBB\xBF"
                 "10.0.0.1:80\n",
                 {}, 1, {2}, 0, {}},
        ListCase{"10.0.0.1:80\r\n"
                 "socks5://u:p@h.example:1080\r\n"
                 "[::1]:3128",
                 {"10.0.0.1:80@1", "socks5://u:p@h.example:1080@2", "[::1]:3128@3"}, 0, {}, 0, {}},
        // Comments, blank lines, blanks around a proxy; the numbers count every line.
        ListCase{"# fresh list\n"
                 "\n"
                 "   # indented comment\n"
                 " \t10.0.0.1:80 \t\r\n"
                 "\r\n"
                 "\t\n"
                 "10.0.0.2:8000:buyer:pw\n",
                 {"10.0.0.1:80@4", "buyer:pw@10.0.0.2:8000@7"}, 0, {}, 0, {}},
        // Rejected: the count is of all, the notes of the first five.
        ListCase{"nonsense\n10.0.0.1\n10.0.0.1:80\nhttps://h.example:443\n1.2.3.4:80 US\n"
                 "10.0.0.1:0\nx\ny\n10.0.0.2:80\n",
                 {"10.0.0.1:80@3", "10.0.0.2:80@9"}, 7, {1, 2, 4, 5, 6}, 0, {}},
        // A CR inside a line is not a line end.
        ListCase{"10.0.0.1:80\r10.0.0.2:80\n", {}, 1, {1}, 0, {}},
        ListCase{std::string("10.0.0.1:80\0\n10.0.0.2:80", 24), {"10.0.0.2:80@2"}, 1, {1}, 0, {}},
        // Duplicates: same kind, user, host and port; the first stays.
        ListCase{"H.Example:80\n"
                 "h.example:80\n"
                 "http://h.example:80\n"
                 "socks5://h.example:80\n"
                 "h.example:81\n"
                 "u:one@h.example:80\n"
                 "h.example:80:u:two\n"
                 "[2001:db8::1]:80\n"
                 "[2001:DB8:0:0::1]:80\n",
                 {"H.Example:80@1", "socks5://h.example:80@4", "h.example:81@5", "u:one@h.example:80@6",
                  "[2001:db8::1]:80@8"},
                 0,
                 {},
                 4,
                 {"2=1", "3=1", "7=6", "9=8"}},
        ListCase{"10.0.0.1:80\n10.0.0.1:80\n10.0.0.1:80\n10.0.0.1:80\n10.0.0.1:80\n10.0.0.1:80\n10.0.0.1:80\n",
                 {"10.0.0.1:80@1"}, 0, {}, 6, {"2=1", "3=1", "4=1", "5=1", "6=1"}}));

TEST(TextList, BytesThatAreNotUtf8SurviveInCredentialsAndComments)
{
    const dkTextList list = dkReadTextList("# caf\xE9\n"
                                           "u:\xFF\xFE\xC3\x28@h.example:80\n");
    ASSERT_EQ(list.proxies.size(), 1u);
    EXPECT_EQ(list.proxies[0].password, "\xFF\xFE\xC3\x28");
    EXPECT_EQ(dkWriteTextList(list.proxies), "u:%FF%FE%C3(@h.example:80\n");
}

TEST(TextList, DropKnownProxiesKeepsTheRestInOrderWithTheirLines)
{
    dkTextList list = dkReadTextList("10.0.0.1:80\n"
                                     "socks5://10.0.0.2:1080\n"
                                     "u:pw@H.Example:80\n"
                                     "10.0.0.4:80\n");
    std::vector<dkProxyAddress> known(3);
    ASSERT_TRUE(dkParseProxyAddress("10.0.0.1:80", &known[0], nullptr));
    ASSERT_TRUE(dkParseProxyAddress("h.example:80:u:other", &known[1], nullptr));
    // Another kind at the same place is another proxy.
    ASSERT_TRUE(dkParseProxyAddress("10.0.0.2:1080", &known[2], nullptr));

    std::vector<size_t> droppedLines;
    EXPECT_EQ(dkDropKnownProxies(&list, known, &droppedLines), 2u);
    EXPECT_EQ(droppedLines, (std::vector<size_t>{1, 3}));
    ASSERT_EQ(list.proxies.size(), 2u);
    EXPECT_EQ(dkProxyAddressText(list.proxies[0], dkShowPassword::Plain), "socks5://10.0.0.2:1080");
    EXPECT_EQ(dkProxyAddressText(list.proxies[1], dkShowPassword::Plain), "10.0.0.4:80");
    EXPECT_EQ(list.lines, (std::vector<size_t>{2, 4}));

    EXPECT_EQ(dkDropKnownProxies(&list, {}), 0u);
    EXPECT_EQ(list.proxies.size(), 2u);
}

TEST(TextList, WritesOneProxyPerLineWithLfAndCredentialsInClear)
{
    EXPECT_EQ(dkWriteTextList({}), "");
    const std::string text = "10.0.0.1:80\n"
                             "socks5h://buyer:s3cret@[2001:db8::1]:1080\n"
                             "socks4://10.0.0.3:1080\n"
                             "u:p%25w@h.example:8080\n";
    const dkTextList list = dkReadTextList(text);
    ASSERT_EQ(list.proxies.size(), 4u);
    EXPECT_EQ(dkWriteTextList(list.proxies), text);
}

// A line of a list as a row of the List page: the IP-number text, the port, what
// the page shows, and whether the row counts as holding a password.
TEST(TextList, ListPageColumnsOfAnAddressReadBackAndShowNoPassword)
{
    struct Case
    {
        const char* line;
        const char* ipNr;
        const char* shown;
        bool password;
    } const cases[] = {
        {"10.0.0.1:3128", "10.0.0.1", "10.0.0.1", false},
        {"http://proxy.example:8080", "proxy.example", "proxy.example", false},
        {"socks5://10.0.0.1:1080", "socks5://10.0.0.1", "socks5://10.0.0.1", false},
        {"SOCKS4A://h.example:1080", "socks4a://h.example", "socks4a://h.example", false},
        {"socks5://user:pw@10.0.0.1:1080", "socks5://user:pw@10.0.0.1", "socks5://user:***@10.0.0.1", true},
        {"user:p@ss:w@h.example:80", "user:p%40ss%3Aw@h.example", "user:***@h.example", true},
        {"10.0.0.2:80:buyer:s3cret", "buyer:s3cret@10.0.0.2", "buyer:***@10.0.0.2", true},
        {"h.example:80:u:50%off", "u:50%25off@h.example", "u:***@h.example", true},
        {"user@h.example:80", "user@h.example", "user@h.example", true},
        {"[2001:db8::1]:3128", "[2001:db8::1]", "[2001:db8::1]", false},
        {"socks5h://u:pw@[::1]:1080", "socks5h://u:pw@[::1]", "socks5h://u:***@[::1]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        dkProxyAddress address;
        ASSERT_TRUE(dkParseProxyAddress(c.line, &address, nullptr));
        const std::string ipNr = dkTextToBytes(dkProxyFromAddress(address).m_IpNr);
        const std::string port = std::to_string(address.port);
        EXPECT_EQ(ipNr, c.ipNr);
        dkProxyAddress back;
        ASSERT_TRUE(dkParseProxyColumns(ipNr, port, &back, nullptr));
        EXPECT_EQ(dkProxyAddressKey(back), dkProxyAddressKey(address));
        EXPECT_EQ(back.password, address.password);
        EXPECT_EQ(dkMaskedColumnText(ipNr, port), c.shown);
        EXPECT_EQ(dkColumnsMayHoldPassword(ipNr, port), c.password);
    }
}

// Texts typed into a row by hand, which need not read as an address.
TEST(TextList, MasksThePasswordOfRowsAsTyped)
{
    struct Case
    {
        const char* ipNr;
        const char* port;
        const char* shown;
        bool password;
    } const cases[] = {
        {"Socks5://Buyer:pw@h.example", "1080", "Socks5://Buyer:***@h.example", true},
        {"h.example:80:u:p:w", "", "h.example:80:u:***", true},
        {"u:secret@", "", "u:***@", true},           // no host: not an address, still a password
        {"u:secret@h.example", "abc", "u:***@h.example", true},
        {"2001:db8::1:2", "3128", "2001:db8::1:2", false}, // many colons, no credentials
        {"fe80::1", "", "fe80::1", false},
        {"", "", "", false},
        {"relay.example", "3128", "relay.example", false},
        // Masked where the reader finds the password, also in a row it refuses.
        {"10.0.0.1:80x:alice:P@ss.word", "80", "10.0.0.1:80x:alice:***", true},
        {"127.0.0.1:18001:carol:S3c@retC", "18001", "127.0.0.1:18001:carol:***", true},
        {"10.0.0.1:80x:alice:pw", "", "10.0.0.1:80x:alice:***", true},
        {"[::1]:1080:u:p@w", "", "[::1]:1080:u:***", true},
        {"u:p w@h.example", "1", "u:***@h.example", true},
        // What looks like an unknown scheme may be a user and a password beginning "//".
        {"buyer://secret@10.0.0.1", "8000", "buyer:***", true},
        {"ftp://u:pw@h.example", "1", "ftp:***", true},
        // Credentials on both sides of the host: everything after the user is hidden.
        {"u:p@10.0.0.1:80:u2:p2", "", "u:***", true},
        {"h.example:80:u", "", "h.example:80:u", false},
        {"socks5://[::1:80:u:p", "", "socks5://***", true},
        {"[::1]x:80:u:pw", "", "***", true},
        {"[::1", "", "[::1", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(dkMaskedColumnText(c.ipNr, c.port), c.shown);
        EXPECT_EQ(dkColumnsMayHoldPassword(c.ipNr, c.port), c.password);
    }
}

// The text list goes through the one address reader: a line whose password holds
// '@' is its own host's, and a line that is no proxy is told by the field at fault,
// never quoted.
TEST(TextList, LinesWithAtSignsReadAsTheReaderReadsThemAndAreNeverQuoted)
{
    const dkTextList list = dkReadTextList("127.0.0.1:80x:alice:P@ss!w0rd\n"
                                           "127.0.0.1:18001:carol:S3c@retC\n"
                                           "%23hash:%2F%2Fsecret@10.0.0.1:8000\n"
                                           "#hash:pw@10.0.0.1:8000\n"
                                           "buyer://secret@10.0.0.1:8000\n");
    ASSERT_EQ(list.proxies.size(), 2u);
    EXPECT_EQ(list.proxies[0].host, "127.0.0.1");
    EXPECT_EQ(list.proxies[0].user, "carol");
    EXPECT_EQ(list.proxies[0].password, "S3c@retC");
    EXPECT_EQ(list.proxies[1].user, "#hash");
    EXPECT_EQ(list.proxies[1].password, "//secret");
    const std::string report = dkImportReport(list, 2, 0, {}, "bought.txt");
    EXPECT_NE(report.find("\nline 1: the port is not a number\n"), std::string::npos) << "the reason alone";
    EXPECT_NE(report.find("\nline 5: the scheme is none of"), std::string::npos);
    for (const char* secret : {"ss!w0rd", "P@ss", "secret", "buyer", "alice"})
        EXPECT_EQ(report.find(secret), std::string::npos);
}

TEST(TextList, ImportReportNamesTheFirstLinesOfEachKindInOneMessage)
{
    dkTextList list = dkReadTextList("# bought today\r\n"
                                     "10.0.0.1:80\r\n"
                                     "\r\n"
                                     "10.0.0.2\r\n"
                                     "ftp://10.0.0.3:21\r\n"
                                     "10.0.0.1:80\r\n"
                                     "10.0.0.9:80\r\n"
                                     "10.0.0.4:80\r\n");
    std::vector<dkProxyAddress> known(1);
    ASSERT_TRUE(dkParseProxyAddress("10.0.0.9:80", &known[0], nullptr));
    std::vector<size_t> knownLines;
    const size_t dropped = dkDropKnownProxies(&list, known, &knownLines);
    EXPECT_EQ(dkImportReport(list, 2, dropped, knownLines, "list.txt"),
              "2 proxies were added from \"list.txt\".\n\n"
              "2 lines are not proxies and were skipped:\n"
              "line 4: the port is missing\n"
              "line 5: the scheme is none of http, socks4, socks4a, socks5 and socks5h\n\n"
              "2 duplicates were not added again:\n"
              "line 6: the same proxy as line 2\n"
              "line 7: already in the list");

    EXPECT_EQ(dkImportReport(dkReadTextList("10.0.0.1:80\n"), 1, 0, {}, "a.txt"), "") << "nothing to tell";
    EXPECT_EQ(dkImportReport(dkReadTextList(""), 0, 0, {}, "empty.txt"), "No proxies were added from \"empty.txt\".");

    // Many bad lines: the first few and a count; nothing of a hostile line or of the
    // file's name reaches the message unprintable or long.
    std::string text = "h:" + std::string(5000, '9') + "\x1b[2J\n";
    for (int i = 0; i < 20; ++i)
        text += "not a proxy\n";
    const std::string report = dkImportReport(dkReadTextList(text), 0, 0, {}, "bad\x1b.txt");
    EXPECT_EQ(report.find('\x1b'), std::string::npos);
    EXPECT_LT(report.size(), 1500u);
    EXPECT_NE(report.find("21 lines are not proxies"), std::string::npos) << report;
    EXPECT_NE(report.find("line 5: "), std::string::npos) << report;
    EXPECT_EQ(report.find("line 6: "), std::string::npos) << report;
    EXPECT_NE(report.find("... and 16 more"), std::string::npos) << report;
}

// A list of n lines in the forms bought and downloaded lists use.
std::string ListOfLines(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i) {
        const int port = 1 + i % 60000;
        switch (i % 4) {
        case 0:
            text += "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                    std::to_string(i % 256) + ":" + std::to_string(port) + "\r\n";
            break;
        case 1:
            text += "socks5://user" + std::to_string(i) + ":pw@host" + std::to_string(i) + ".example:" +
                    std::to_string(port) + "\n";
            break;
        case 2:
            text += "[2001:db8::" + std::to_string(i % 10000) + ":" + std::to_string(i / 10000) + "]:" +
                    std::to_string(port) + "\n";
            break;
        default:
            text += "172.16.0.1:" + std::to_string(port) + ":buyer:pw" + std::to_string(i) + "\n";
        }
    }
    return text;
}

// The fastest of three reads, in microseconds.
int64_t FastestRead(const std::string& text, dkTextList* list)
{
    int64_t best = INT64_MAX;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        *list = dkReadTextList(text);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        best = std::min<int64_t>(best, std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
    }
    return best;
}

// Reading grows with the list, not with its square: ten times the lines take ten to
// thirty times as long here (the larger sets of keys no longer fit the caches), a
// hundred times would show a quadratic step. Measured against the same machine's
// read of a tenth of the list, best of five, so that a loaded machine or the
// sanitizers slow both alike.
TEST(TextList, ReadsAHundredThousandLinesQuickly)
{
    dkTextList small;
    dkTextList large;
    const int64_t tenth = FastestRead(ListOfLines(10000), &small);
    const int64_t whole = FastestRead(ListOfLines(100000), &large);
    EXPECT_EQ(large.proxies.size() + large.duplicateCount, 100000u);
    EXPECT_EQ(large.rejectedCount, 0u);
    EXPECT_LT(whole, 60 * std::max<int64_t>(tenth, 1000)) << whole << " us against " << tenth << " us";
}

} // namespace
