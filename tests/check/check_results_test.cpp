// The Check page's results model without a window: which results a filter shows,
// the orders the columns sort in, the counts per verdict, and the estimate of the
// time left, against runs of dead, live and mixed lists played out in simulated time.
#include "check/check_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <queue>
#include <string>
#include <vector>

namespace {

const std::string DOT = "\xC2\xB7";

dkCheckResult Result(size_t index, dkVerdict verdict, const std::string& firstLine = "", int64_t connectUs = -1,
                     int64_t totalUs = 0)
{
    dkCheckResult r;
    r.index = index;
    r.verdict = verdict;
    r.firstLine = firstLine;
    r.connectUs = connectUs;
    r.totalUs = totalUs;
    return r;
}

// Five checked proxies, the results in the order they came (not list order).
class CheckResultsTest : public ::testing::Test
{
protected:
    CheckResultsTest()
    {
        m_proxies = {
            dkProxy("alpha", "10.0.0.2", "3128", 80),       dkProxy("", "10.0.0.10", "8080", 80),
            dkProxy("Gamma", "proxy.example", "3128", 80), dkProxy("delta", "bob:S3cret@10.0.0.1", "1080", 80),
            dkProxy("echo", "10.0.0.3", "80", 80),
        };
        m_results = {
            Result(4, dkVerdict::Refused, "", -1, 120),
            Result(0, dkVerdict::Answered, "HTTP/1.1 200 OK", 900, 5000),
            Result(2, dkVerdict::ReplyTimeout, "", 300, 10000000),
            Result(1, dkVerdict::OtherStatus, "HTTP/1.0 403 Forbidden", 400, 2000),
            Result(3, dkVerdict::Answered, "HTTP/1.1 200 Connection established", 100, 7000),
        };
    }

    // The names (or addresses, for a row without a name) of the proxies shown, in order.
    std::vector<std::string> Shown(const dkCheckFilter& filter, int column = -1, bool descending = false)
    {
        dkCheckOrder order(m_proxies, m_results);
        order.SortBy(column, descending);
        std::vector<size_t> at;
        for (size_t i = 0; i < m_results.size(); ++i)
            if (dkCheckFilterPasses(filter, m_proxies[m_results[i].index], m_results[i]))
                at.push_back(i);
        std::sort(at.begin(), at.end(), [&](size_t a, size_t b) { return order.Before(a, b); });
        std::vector<std::string> names;
        for (size_t i : at) {
            const dkProxy& p = m_proxies[m_results[i].index];
            names.push_back((p.m_Name.empty() ? p.m_IpNr : p.m_Name).utf8_string());
        }
        return names;
    }

    std::vector<dkProxy> m_proxies;
    std::vector<dkCheckResult> m_results;
};

dkCheckFilter Filter(dkCheckFilter::Show show, const std::string& text = "",
                     dkVerdict verdict = dkVerdict::Answered)
{
    dkCheckFilter filter;
    filter.show = show;
    filter.text = text;
    filter.verdict = verdict;
    return filter;
}

using Names = std::vector<std::string>;
using Show = dkCheckFilter::Show;

} // namespace

TEST_F(CheckResultsTest, FilterShowsTheChosenVerdictsWhoseAddressNameOrReplyHoldTheText)
{
    const struct
    {
        dkCheckFilter filter;
        Names shown; // in list order
    } cases[] = {
        {Filter(Show::All), {"alpha", "10.0.0.10", "Gamma", "delta", "echo"}},
        {Filter(Show::Answered), {"alpha", "delta"}},
        {Filter(Show::NotAnswered), {"10.0.0.10", "Gamma", "echo"}},
        {Filter(Show::Verdict, "", dkVerdict::ReplyTimeout), {"Gamma"}},
        {Filter(Show::Verdict, "", dkVerdict::Reset), {}},
        // The text, in any case, in the address as shown, the name or the reply.
        {Filter(Show::All, "GAMMA"), {"Gamma"}},
        {Filter(Show::All, "10.0.0.1"), {"10.0.0.10", "delta"}},
        {Filter(Show::All, " forbidden "), {"10.0.0.10"}},
        {Filter(Show::All, "200"), {"alpha", "delta"}},
        {Filter(Show::NotAnswered, "200"), {}},
        {Filter(Show::Answered, "established"), {"delta"}},
        // The password is not shown, so it is not found either.
        {Filter(Show::All, "s3cret"), {}},
        {Filter(Show::All, "bob:***"), {"delta"}},
        {Filter(Show::All, "   "), {"alpha", "10.0.0.10", "Gamma", "delta", "echo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.text + " / " + std::to_string(static_cast<int>(c.filter.show)));
        EXPECT_EQ(Shown(c.filter), c.shown);
    }
}

TEST_F(CheckResultsTest, RowsWithoutTheFigureSortLastEitherWayAndTiesGoByVerdictThenListOrder)
{
    const dkCheckFilter all;
    const struct
    {
        int column;
        bool descending;
        Names shown;
    } cases[] = {
        {-1, false, {"alpha", "10.0.0.10", "Gamma", "delta", "echo"}},
        // The refused row never reached its proxy: its total is no figure.
        {CHECK_COL_TOTAL, false, {"10.0.0.10", "alpha", "delta", "Gamma", "echo"}},
        {CHECK_COL_TOTAL, true, {"Gamma", "delta", "alpha", "10.0.0.10", "echo"}},
        {CHECK_COL_CONNECT, false, {"delta", "Gamma", "10.0.0.10", "alpha", "echo"}},
        {CHECK_COL_CONNECT, true, {"alpha", "10.0.0.10", "Gamma", "delta", "echo"}},
        // Without a reply line: last, the refusal before the time-out (verdict order).
        {CHECK_COL_REPLY, false, {"10.0.0.10", "delta", "alpha", "echo", "Gamma"}},
        {CHECK_COL_REPLY, true, {"alpha", "delta", "10.0.0.10", "echo", "Gamma"}},
        // No name: last either way.
        {CHECK_COL_NAME, false, {"alpha", "delta", "echo", "Gamma", "10.0.0.10"}},
        {CHECK_COL_NAME, true, {"Gamma", "echo", "delta", "alpha", "10.0.0.10"}},
        // Dotted numbers by value, before names; a password's row by its text.
        {CHECK_COL_IPNR, false, {"alpha", "echo", "10.0.0.10", "delta", "Gamma"}},
        // Ties in the port: by verdict, then in list order, in both directions.
        {CHECK_COL_PORT, false, {"echo", "delta", "alpha", "Gamma", "10.0.0.10"}},
        {CHECK_COL_PORT, true, {"10.0.0.10", "alpha", "Gamma", "delta", "echo"}},
        {CHECK_COL_VERDICT, false, {"alpha", "delta", "10.0.0.10", "echo", "Gamma"}},
        {CHECK_COL_VERDICT, true, {"Gamma", "echo", "10.0.0.10", "alpha", "delta"}},
        // No TLS anywhere: all ties, by verdict then list order.
        {CHECK_COL_TLS, true, {"alpha", "delta", "10.0.0.10", "echo", "Gamma"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + (c.descending ? " descending" : " ascending"));
        EXPECT_EQ(Shown(all, c.column, c.descending), c.shown);
    }
}

TEST(CheckResults, CountsSayEveryVerdictThatOccurredTheMostFrequentFirst)
{
    dkVerdictCounts counts{};
    EXPECT_EQ(dkVerdictCountsText(counts), "");
    counts[static_cast<size_t>(dkVerdict::Answered)] = 311;
    counts[static_cast<size_t>(dkVerdict::Refused)] = 9100;
    counts[static_cast<size_t>(dkVerdict::ReplyTimeout)] = 311;
    EXPECT_EQ(dkVerdictCountsText(counts), "9,100 refused " + DOT + " 311 answered " + DOT +
                                               " 311 connected but no reply within the time-out");
    counts.at(static_cast<size_t>(dkVerdict::ReplyIncomplete)) = 2;
    EXPECT_EQ(dkVerdictCountsText(counts), "9,100 refused " + DOT + " 311 answered " + DOT +
                                               " 311 connected but no reply within the time-out " + DOT +
                                               " 2 reply incomplete");
}

TEST(CheckResults, RunTextGivesTheDurationAndTheRate)
{
    const struct
    {
        size_t checked;
        double seconds;
        const char* text;
    } cases[] = {
        {10000, 17.3, "17.3 s \xC2\xB7 578 a second"},
        {3, 0.4, "0.4 s \xC2\xB7 7.5 a second"},
        {100000, 5.26, "5.3 s \xC2\xB7 19,011 a second"},
        {0, 0, "0.0 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dkCheckRunText(c.checked, c.seconds), c.text);
}

TEST(CheckResults, ProgressLineNeverSaysZeroSecondsWhileRowsAreLeft)
{
    const struct
    {
        size_t checked, total, answered;
        double left;
        std::string text;
    } cases[] = {
        {1204, 10000, 311, 12.4, "1,204 of 10,000 checked " + DOT + " 311 answered " + DOT + " about 12 s left"},
        {9999, 10000, 311, 0.01, "9,999 of 10,000 checked " + DOT + " 311 answered " + DOT + " about 1 s left"},
        {0, 10000, 0, 0, "0 of 10,000 checked " + DOT + " 0 answered " + DOT + " about 1 s left"},
        {0, 10000, 0, 4000, "0 of 10,000 checked " + DOT + " 0 answered " + DOT + " about 4,000 s left"},
        {10, 10, 3, 0, "10 of 10 checked " + DOT + " 3 answered"},
        {5, 10, 3, -1, "5 of 10 checked " + DOT + " 3 answered"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dkCheckProgressLine(c.checked, c.total, c.answered, c.left), c.text);
}

// The estimate from a load given by hand: rows in flight end by what the finished
// rows took, rows waiting fill the places as they come free.
TEST(CheckResults, SecondsLeftFillsThePlacesWithTheRowsWaiting)
{
    dkTimeoutShares allTimedOut;
    for (int i = 0; i < 4; ++i)
        allTimedOut.Add(1.0);
    dkTimeoutShares tenthOfTheirs;
    for (int i = 0; i < 4; ++i)
        tenthOfTheirs.Add(0.1);
    const struct
    {
        const char* what;
        dkCheckLoad load;
        double left;
    } cases[] = {
        {"nothing left", {2, {}, {}, allTimedOut}, 0},
        // 1 s and 4 s to go; three more of 5 s each on two places: 1+5+5, 4+5.
        {"time-outs", {2, {{5.0, 3}}, {{5, 4}, {5, 1}}, allTimedOut}, 11},
        // Nothing finished yet: every row is taken to run to its time-out.
        {"nothing finished", {1, {{10.0, 2}}, {{10, 3}}, {}}, 27},
        // Rows take a tenth of their time-out; the one in flight has 0.5 s to go.
        {"quick rows", {1, {{10.0, 4}}, {{10, 0.5}}, tenthOfTheirs}, 4.5},
        // A row in flight, past its connect, longer than any finished one took: it runs
        // to its deadline.
        {"an outlier", {1, {}, {{10, 5}}, tenthOfTheirs}, 5},
        // Nothing finished, a row still at its connect: it ends at its connect
        // time-out of 5 s, as a proxy that never answers does; the two waiting take
        // half their time-out each.
        {"at its connect", {1, {{10.0, 2}}, {{10, 1, dkRowInFlight::Connect::Under, 5}}, {}}, 14},
        // More places than rows: the longest decides.
        {"idle places", {1000, {{5.0, 1}, {20.0, 1}}, {}, allTimedOut}, 20},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(dkCheckSecondsLeft(c.load), c.left, 1e-6) << c.what;
}

namespace {

// A list played out as the engine runs it: rows start in list order, each in the
// first place that comes free; results reach the owner in batches every 100 ms.
struct SimulatedRow
{
    double takes;
    double timeout;
    double connectsAfter = 0; // seconds until its connect is done; -1: never
};

struct Finish
{
    double at;
    size_t index;
    double start;
};

std::vector<Finish> PlayOut(const std::vector<SimulatedRow>& rows, size_t concurrency)
{
    std::priority_queue<double, std::vector<double>, std::greater<double>> free;
    for (size_t i = 0; i < concurrency; ++i)
        free.push(0);
    std::vector<Finish> finishes;
    for (size_t i = 0; i < rows.size(); ++i) {
        const double start = free.top();
        free.pop();
        finishes.push_back({start + rows[i].takes, i, start});
        free.push(start + rows[i].takes);
    }
    std::stable_sort(finishes.begin(), finishes.end(), [](const Finish& a, const Finish& b) { return a.at < b.at; });
    return finishes;
}

// Deterministic numbers in [0, 1).
struct Numbers
{
    uint64_t state = 12345;
    double Next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
};

// dead: share of rows that run to their time-out, spread evenly over the list; the
// others answer or are refused within quickest..slowest seconds.
std::vector<SimulatedRow> List(size_t rows, double dead, double timeout, double quickest, double slowest)
{
    Numbers numbers;
    std::vector<SimulatedRow> list;
    for (size_t i = 0; i < rows; ++i) {
        const bool isDead = std::floor(static_cast<double>(i + 1) * dead) > std::floor(static_cast<double>(i) * dead);
        const double quick = quickest + (slowest - quickest) * numbers.Next();
        list.push_back({isDead ? timeout + 0.002 : quick, timeout});
    }
    return list;
}

// A public list, shuffled: refused at once, silent (the connect is never answered:
// the row ends at the connect time-out), slow (connected, the reply comes after
// seconds) and answering, in these shares.
std::vector<SimulatedRow> PublicList(size_t rows, double timeout, double connectTimeout)
{
    Numbers numbers;
    std::vector<SimulatedRow> list;
    for (size_t i = 0; i < rows; ++i) {
        const double kind = numbers.Next();
        const double spread = numbers.Next();
        if (kind < 0.45)
            list.push_back({0.001 + 0.01 * spread, timeout, -1});
        else if (kind < 0.75)
            list.push_back({connectTimeout + 0.002, timeout, -1});
        else if (kind < 0.85)
            list.push_back({2 + 7 * spread, timeout, 0.05});
        else
            list.push_back({0.05 + 0.5 * spread, timeout, 0.02});
    }
    return list;
}

} // namespace

// A dead or live list: from the first tenth of the rows to the end. A mixed list:
// until the last tenth, where whether the last few rows run to their time-out
// decides, which nothing can tell in advance.
TEST(CheckResults, EstimateIsWithinAQuarterOfTheTimeLeftFromTheFirstTenthOn)
{
    const struct
    {
        const char* what;
        std::vector<SimulatedRow> rows;
        size_t concurrency;
        bool toTheEnd;
        double connectTimeout = 0;
        bool toTheHalf = false;
    } cases[] = {
        {"dead list, one at a time", List(30, 1.0, 5, 0, 0), 1, true},
        {"dead list, 64 at once", List(2000, 1.0, 10, 0, 0), 64, true},
        {"dead list, 1000 at once", List(10000, 1.0, 10, 0, 0), 1000, true},
        {"live list, one at a time", List(200, 0.0, 10, 0.05, 0.15), 1, true},
        {"live list, 1000 at once", List(20000, 0.0, 10, 0.2, 0.6), 1000, true},
        {"mixed list, one at a time", List(1000, 0.3, 5, 0.01, 0.3), 1, false},
        {"mixed list, 100 at once", List(10000, 0.7, 5, 0.001, 0.05), 100, false},
        {"mixed list, 1000 at once", List(10000, 0.7, 5, 0.001, 0.05), 1000, false},
        // The check tells which rows are still at their connect: a slow row past its
        // connect goes by the rows that got past theirs, still running ones counted
        // as far as they got; a silent one by those that never did. Up to the half:
        // towards the end the few slow rows started last decide, which an average
        // cannot foresee.
        {"public list, 200 at once", PublicList(5000, 10, 5), 200, false, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Finish> finishes = PlayOut(c.rows, c.concurrency);
        const double end = finishes.back().at;
        std::vector<double> timeouts;
        for (const SimulatedRow& row : c.rows)
            timeouts.push_back(row.timeout);
        dkCheckEta eta(timeouts, c.concurrency, c.connectTimeout);
        std::vector<double> startOf(c.rows.size());
        for (const Finish& finish : finishes)
            startOf[finish.index] = finish.start;
        double now = 0;
        eta.FollowConnects([&](size_t row) {
            const double after = c.rows[row].connectsAfter;
            return after < 0 || now - startOf[row] < after;
        });
        const size_t rows = finishes.size();
        size_t taken = 0;
        for (int tick = 1; taken < rows; ++tick) {
            now = tick * 0.1;
            for (; taken < rows && finishes[taken].at <= now; ++taken) {
                dkCheckResult result;
                result.index = finishes[taken].index;
                result.totalUs = static_cast<int64_t>(c.rows[result.index].takes * 1e6);
                const double connectedAfter = c.rows[result.index].connectsAfter;
                result.connectUs = connectedAfter < 0 ? -1 : static_cast<int64_t>(connectedAfter * 1e6);
                eta.Finished(result);
            }
            if (taken >= rows || taken * 10 < rows || (!c.toTheEnd && (rows - taken) * 10 < rows) ||
                (c.toTheHalf && taken * 2 > rows))
                continue;
            const double real = end - now;
            const double left = eta.SecondsLeft(now);
            // The line shows whole seconds: half a second either way is as good as exact.
            const double off = std::max(0.0, std::fabs(left - real) - 0.5);
            ASSERT_LE(off, 0.25 * real) << "at " << now << " s: " << left << " s estimated, " << real << " s left";
        }
        EXPECT_EQ(eta.SecondsLeft(end + 0.1), -1) << "nothing left once every row finished";
    }
}
