#include "exchange/check_report.h"

#include "app/byte_text.h"

#include <gtest/gtest.h>

namespace {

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
    const std::vector<dkProxy> proxies = {
        dkProxy("plain", "10.0.0.1", "3128", 80),
        dkProxy(dkBytesToText("Caf\xC3\xA9, \"quoted\""), " 10.0.0.2 ", "8080", 5),
    };
    const std::vector<dkCheckResult> results = {
        Result(1, dkVerdict::Answered, "HTTP/1.1 200 OK, \"fine\"", 1234, 5678, 12345, 3000),
        Result(0, dkVerdict::ConnectTimeout, "", -1, -1, 80000000, 0),
    };
    EXPECT_EQ(dkCheckResultsCsv(proxies, results),
              "IP-number,Port,Name,Verdict,Reply,Connect ms,First byte ms,Total ms,Bytes\r\n"
              "10.0.0.2,8080,\"Caf\xC3\xA9, \"\"quoted\"\"\",answered,\"HTTP/1.1 200 OK, \"\"fine\"\"\","
              "1.2,5.6,12.3,3000\r\n"
              "10.0.0.1,3128,plain,no answer to the connect within the time-out,,,,80000.0,0\r\n");
}

TEST(CheckReport, CsvKeepsBytesThatAreNotUtf8AndQuotesLineBreaks)
{
    const std::vector<dkProxy> proxies = {dkProxy(dkBytesToText("bad\xFF\xFEname"), "10.0.0.1", "1", 80)};
    const std::string csv =
        dkCheckResultsCsv(proxies, {Result(0, dkVerdict::Answered, std::string("a\rb\xC0", 4), 0, 0, 0, 4)});
    EXPECT_NE(csv.find("bad\xFF\xFEname,answered,\"a\rb\xC0\",0.0,0.0,0.0,4\r\n"), std::string::npos) << csv;
}

TEST(CheckReport, AnsweringProxiesAreThePlainAnswersInListOrder)
{
    std::vector<dkProxy> proxies;
    for (int i = 0; i < 5; ++i)
        proxies.emplace_back("p" + std::to_string(i), "10.0.0." + std::to_string(i), "3128", 80);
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
    EXPECT_EQ(dkCheckTargetFromProxy(dkProxy("n", "10.0.0.1", "83547", 17)).port, 0) << "not 18011";
    // As the List page takes a row for Commit: 9 s or less counts as unset, 80 s.
    for (uint16_t seconds : {0, 1, 9})
        EXPECT_EQ(dkCheckTargetFromProxy(dkProxy("n", "10.0.0.1", "80", seconds)).timeoutSeconds, 80) << seconds;
    EXPECT_EQ(dkCheckTargetFromProxy(dkProxy("n", "10.0.0.1", "80", 10)).timeoutSeconds, 10);
}

} // namespace
