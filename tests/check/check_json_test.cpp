#include "check/check_json.h"

#include "base/byte_text.h"
#include "check/check_report.h"
#include "proxies/text_list.h"

#include "support/file_bytes.h"
#include "support/test_passwords.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

// One line, parsed; parsing fails on anything that is not valid UTF-8 JSON.
Json Record(const dkProxy& proxy, const dkCheckTarget& target, const dkCheckResult& result)
{
    const std::string line = dkCheckJsonLine(proxy, target, result);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, ended: " << line;
    return Json::parse(line);
}

Json Record(const dkProxy& proxy, const dkCheckResult& result)
{
    return Record(proxy, dkCheckTargetFromProxy(proxy), result);
}

std::vector<std::string> Cells(const std::string& csvRow)
{
    std::vector<std::string> cells;
    for (size_t start = 0;;) {
        const size_t comma = csvRow.find(',', start);
        cells.push_back(csvRow.substr(start, comma - start));
        if (comma == std::string::npos)
            return cells;
        start = comma + 1;
    }
}

TEST(CheckJson, EveryVerdictHasAKeyOfItsOwnAndTheReadmeNamesItWithItsWords)
{
    const std::string readme = dkTestFiles::Read(std::string(RELAYPROBER_README));
    ASSERT_FALSE(readme.empty());
    std::set<std::string> keys;
    for (dkVerdict verdict : ALL_VERDICTS) {
        const std::string key = dkVerdictKey(verdict);
        SCOPED_TRACE(key);
        EXPECT_FALSE(key.empty());
        EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos);
        EXPECT_TRUE(keys.insert(key).second) << "a second verdict with this key";
        EXPECT_NE(readme.find("| `" + key + "` | " + dkVerdictText(verdict) + " |"), std::string::npos)
            << "the README's table of keys";
    }
    // The keys scripts were first given.
    EXPECT_STREQ(dkVerdictKey(dkVerdict::Answered), "answered");
    EXPECT_STREQ(dkVerdictKey(dkVerdict::Refused), "refused");
    EXPECT_STREQ(dkVerdictKey(dkVerdict::ReplyIncomplete), "reply_incomplete");
}

// Each column of the CSV row has its field: the same text, the same number, null
// where the cell is empty.
TEST(CheckJson, TheRecordHoldsEveryColumnOfTheCsvRow)
{
    const std::vector<dkProxy> proxies = {dkProxy("tls", "10.0.0.1", "3128", 80),
                                          dkProxy("", "socks5://10.0.0.2", "1080", 80)};
    dkCheckResult answered;
    answered.index = 0;
    answered.verdict = dkVerdict::Answered;
    answered.firstLine = "HTTP/1.1 200 OK";
    answered.connectUs = 1234;
    answered.firstByteUs = 9050;
    answered.totalUs = 9599;
    answered.bytes = 3000;
    answered.tunnelUs = 2000;
    answered.handshakeUs = 7250;
    answered.tlsVersion = "TLSv1.3";
    answered.kind = dkProxyKind::Socks5;
    answered.kindDetected = true;
    dkCheckResult refused;
    refused.index = 1;
    refused.verdict = dkVerdict::Refused;
    refused.totalUs = 80;
    refused.kind = dkProxyKind::Socks5;

    const struct
    {
        const char* column;
        const char* field;
    } columns[] = {
        {"IP-number", "address"}, {"Port", "port"},         {"Name", "name"},
        {"Verdict", "verdict_text"}, {"Reply", "reply"},     {"Connect ms", "connect_ms"},
        {"First byte ms", "first_byte_ms"}, {"Total ms", "total_ms"}, {"Bytes", "bytes"},
        {"Tunnel ms", "tunnel_ms"}, {"Handshake ms", "handshake_ms"}, {"TLS", "tls"},
        {"Kind", "kind"}, {"Tries", "tries"},
    };
    const std::string csv = dkCheckResultsCsv(proxies, {answered, refused});
    std::vector<std::vector<std::string>> rows;
    for (size_t start = 0, end; (end = csv.find("\r\n", start)) != std::string::npos; start = end + 2)
        rows.push_back(Cells(csv.substr(start, end - start)));
    ASSERT_EQ(rows.size(), 3u) << csv;
    ASSERT_EQ(rows[0].size(), std::size(columns)) << "a CSV column without its field here: " << csv;

    const dkCheckResult* results[] = {&answered, &refused};
    for (size_t r = 0; r < 2; ++r) {
        const Json record = Record(proxies[r], *results[r]);
        EXPECT_EQ(record["index"], r);
        for (size_t c = 0; c < std::size(columns); ++c) {
            SCOPED_TRACE(std::string(columns[c].column) + " of row " + std::to_string(r));
            EXPECT_EQ(rows[0][c], columns[c].column);
            const std::string& cell = rows[r + 1][c];
            const Json& field = record[columns[c].field];
            if (std::string(columns[c].column) == "Kind") {
                EXPECT_EQ(field.get<std::string>() + (record["kind_detected"].get<bool>() ? " (detected)" : ""),
                          cell);
            } else if (cell.empty()) {
                EXPECT_TRUE(field.is_null()) << field;
            } else if (field.is_number()) {
                EXPECT_NEAR(field.get<double>(), std::stod(cell), 1e-9) << cell;
            } else {
                EXPECT_EQ(field, cell);
            }
        }
    }
    // Numbers are numbers, whole ones whole.
    const Json record = Record(proxies[0], answered);
    EXPECT_TRUE(record["port"].is_number_unsigned());
    EXPECT_TRUE(record["bytes"].is_number_unsigned());
    EXPECT_TRUE(record["connect_ms"].is_number());
    EXPECT_EQ(record["verdict"], "answered");
}

// What was not reached, not given or not shown is null, never "" or -1; the port
// cell the CSV shows as "?" (it may hold anything) is null too.
TEST(CheckJson, WhatIsMissingIsNull)
{
    const dkProxy row("", "10.0.0.1", "80:zoe:S3cretZ9", 80);
    dkCheckResult result;
    result.verdict = dkVerdict::ConnectTimeout;
    result.totalUs = 10000000;
    const Json record = Record(row, result);
    for (const char* field : {"port", "name", "reply", "connect_ms", "first_byte_ms", "tunnel_ms", "handshake_ms",
                              "tls"})
        EXPECT_TRUE(record[field].is_null()) << field << ": " << record[field];
    EXPECT_EQ(record["total_ms"], 10000.0);
    EXPECT_EQ(record["bytes"], 0);
    EXPECT_TRUE(record["proxy"]["user"].is_null()) << "no user";
    EXPECT_EQ(record["proxy"]["port"], 80) << "the port the colon form gave";

    // A row that names no proxy has no kind, host, port or user to tell.
    const dkProxy broken("", "10.0.0.1", "99999", 80);
    dkCheckResult invalid;
    invalid.verdict = dkVerdict::InvalidAddress;
    invalid.firstLine = "the port is not within 1 to 65535";
    const Json bad = Record(broken, invalid);
    EXPECT_EQ(bad["port"], 99999) << "the column as it stands";
    EXPECT_EQ(bad["proxy"], Json::parse(R"({"kind":null,"host":null,"port":null,"user":null})"));
}

// What peers and lists wrote reaches a script as valid UTF-8 that does nothing on a
// terminal, as the CSV shows it, but without the apostrophe that keeps a
// spreadsheet from running a formula.
TEST(CheckJson, StringsAreValidUtf8ShownAsTheCsvShowsThemWithoutTheFormulaQuote)
{
    const struct
    {
        const char* what;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"a byte that is not UTF-8", "caf\xE9", "caf\xEF\xBF\xBD"},
        {"a cut character, byte by byte", "x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an escape", "\x1B[2Jgone", "\xE2\x90\x9B[2Jgone"},
        {"a line end and a tab", "a\r\nb\tc", "a\xE2\x90\x8D\xE2\x90\x8A" "b\xE2\x90\x89" "c"},
        {"a C1 control", "\xC2\x9B" "31m", "\xEF\xBF\xBD" "31m"},
        {"a right-to-left override", "abc\xE2\x80\xAEgpj.exe", "abc<U+202E>gpj.exe"},
        {"a formula", "=1+1", "=1+1"},
        {"a quote and a backslash", "say \"hi\" \\", "say \"hi\" \\"},
        {"plain UTF-8", "Stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const dkProxy row(dkBytesToText(c.bytes), "10.0.0.1", "3128", 80);
        dkCheckResult result;
        result.verdict = dkVerdict::NotHttp;
        result.firstLine = c.bytes;
        const Json record = Record(row, result);
        EXPECT_EQ(record["reply"], c.shown);
        EXPECT_EQ(record["name"], c.shown);
    }
    // A user name from a list, as the proxy's field.
    dkProxyAddress address;
    address.host = "10.0.0.1";
    address.port = 3128;
    address.hasCredentials = true;
    address.user = "\x1B]0;x\x07\xFF";
    const dkCheckTarget target = dkCheckTargetFromAddress(address, 80, 300);
    const Json record = Record(dkProxyFromAddress(address), target, dkCheckResult());
    EXPECT_EQ(record["proxy"]["user"], "\xE2\x90\x9B]0;x\xE2\x90\x87\xEF\xBF\xBD");
}

// Whatever a row holds and however it fails to read, the record names its user and
// never a piece of its password.
TEST(CheckJson, NoRecordHoldsAPassword)
{
    const std::vector<std::string> passwords = {"Vt9kW2qa", "Hm4zR8yb", "Jd6xN1uc", "S3cretZ9",
                                                "Rk5tB7mw", "P@ss!w0rdK", "Xw@4!nB7h"};
    const std::vector<dkProxy> rows = {
        dkProxy("", "alice:Vt9kW2qa@10.0.0.1", "3128", 80),
        dkProxy("", "socks5://bob:Hm4zR8yb@10.0.0.2", "1080", 80),
        dkProxy("", "10.0.0.3:3128:carol:Jd6xN1uc", "", 80),
        dkProxy("", "10.0.0.4", "3128:zoe:S3cretZ9", 80),
        dkProxy("", "ivy:Rk5tB7mw@10.0.0.5", "x3128", 80),
        dkProxy("", "10.0.0.6:80x:hank:P@ss!w0rdK", "", 80),
        dkProxy("", "http://gus:Xw@4!nB7h@10.0.0.7", "99999", 80),
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const dkCheckTarget target = dkCheckTargetFromProxy(rows[i]);
        dkCheckResult result;
        result.index = i;
        result.verdict = target.problem.empty() ? dkVerdict::Answered : dkVerdict::InvalidAddress;
        result.firstLine = target.problem;
        const std::string line = dkCheckJsonLine(rows[i], target, result);
        EXPECT_EQ(dkPasswordsIn(line, passwords), "") << line;
        if (i < 3) {
            EXPECT_FALSE(Json::parse(line)["proxy"]["user"].is_null()) << "the user is told: " << line;
        }
    }
    // A proxy of a text list, its password in clear in the row.
    const dkTextList list = dkReadTextList("socks5://dave:Jd6xN1uc@10.0.0.8:1080\n");
    ASSERT_EQ(list.proxies.size(), 1u);
    const dkProxy row = dkProxyFromAddress(list.proxies[0]);
    const dkCheckTarget target = dkCheckTargetFromAddress(list.proxies[0], 80, 300);
    const Json record = Record(row, target, dkCheckResult());
    EXPECT_EQ(dkPasswordsIn(record.dump(), passwords), "") << record;
    EXPECT_EQ(record["address"], "socks5://dave:***@10.0.0.8");
    EXPECT_EQ(record["proxy"], Json::parse(R"({"kind":"socks5","host":"10.0.0.8","port":1080,"user":"dave"})"));
}

} // namespace
