#pragma once

#include "check/check_engine.h"
#include "proxies/proxy.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// The columns of the Check page's results list, in order.
enum dkCheckColumn {
    CHECK_COL_IPNR = 0,
    CHECK_COL_PORT,
    CHECK_COL_NAME,
    CHECK_COL_KIND, // the kind the proxy was spoken to, marked where detected
    CHECK_COL_VERDICT,
    CHECK_COL_REPLY,
    CHECK_COL_CONNECT,
    CHECK_COL_FIRST_BYTE,
    CHECK_COL_TOTAL,
    CHECK_COL_BYTES,
    CHECK_COL_TUNNEL,    // HTTPS: when the proxy's tunnel opened
    CHECK_COL_HANDSHAKE, // HTTPS: when the TLS handshake ended
    CHECK_COL_TLS,       // HTTPS: the TLS version agreed
    CHECK_COLUMNS
};

// Which results the Check page shows: all, the answering ones, those that did not
// answer, or one verdict's; and of those, the ones whose address, name or reply
// holds the text (in any case of ASCII letters; blanks around it do not count).
struct dkCheckFilter
{
    enum class Show { All, Answered, NotAnswered, Verdict };
    Show show = Show::All;
    dkVerdict verdict = dkVerdict::Answered; // for Show::Verdict
    std::string text;                        // bytes, as typed
};

// Whether the filter lets the result of this proxy through.
bool dkCheckFilterPasses(const dkCheckFilter& filter, const dkProxy& proxy, const dkCheckResult& result);

// The order the results are shown in. By a column: rows that have no figure in it
// (a time not reached, no reply, no name, a proxy that was never reached for the
// total) come last in either direction; ties go by verdict, then list order. Without
// a column: list order.
class dkCheckOrder
{
public:
    dkCheckOrder(const std::vector<dkProxy>& proxies, const std::vector<dkCheckResult>& results)
        : m_proxies(proxies), m_results(results)
    {
    }

    // A new check: forgets what was worked out for the proxies of the last one.
    void Clear() { m_addressKeys.clear(); }
    // -1: list order.
    void SortBy(int column, bool descending);
    int Column() const { return m_column; }
    bool Descending() const { return m_descending; }
    // Whether results[a] is shown before results[b].
    bool Before(size_t a, size_t b) const;

private:
    uint64_t AddressKeyOf(size_t index) const;
    // <0, 0, >0 as x's figure in the column comes before, with or after y's; both have one.
    int CompareFigures(const dkCheckResult& x, const dkCheckResult& y) const;

    const std::vector<dkProxy>& m_proxies;
    const std::vector<dkCheckResult>& m_results;
    int m_column = -1;
    bool m_descending = false;
    // What the IP-number column sorts by, one a proxy, worked out when first asked.
    mutable std::vector<uint64_t> m_addressKeys;
};

// Whether a result has a figure to sort by in a column (see dkCheckOrder).
bool dkCheckHasFigure(int column, const dkProxy& proxy, const dkCheckResult& result);

// How many results came to each verdict, indexed by the verdict's value.
using dkVerdictCounts = std::array<size_t, std::size(ALL_VERDICTS)>;

// "311 answered · 9,100 refused · 589 connected but no reply within the time-out":
// every verdict that occurred, the most frequent first (ties in the verdicts'
// order); "" when there is none.
std::string dkVerdictCountsText(const dkVerdictCounts& counts);

// What a check that has ended took: "17.3 s · 578 a second" (the rate with one
// decimal below 10 a second); the rate is left out when no time passed.
std::string dkCheckRunText(size_t checked, double seconds);

// The remaining-time estimate. A row in flight: its time-out, how long it has been
// running, whether it is past its connect (when that is known), and the time-out of
// its connect (0: none of its own).
struct dkRowInFlight
{
    // In this order: every finished row, those that never got past their connect,
    // those that did are the rows that tell how such a row ends.
    enum class Connect { Unknown, Under, Done };
    double timeoutSeconds = 0;
    double runningSeconds = 0;
    Connect connect = Connect::Unknown;
    double connectTimeoutSeconds = 0;
};

// How much of its time-out each row finished so far took, in hundredths (the last
// bucket: the whole time-out), with the sum of the shares in each bucket.
struct dkTimeoutShares
{
    static constexpr size_t BUCKETS = 101;
    std::array<size_t, BUCKETS> count{};
    std::array<double, BUCKETS> sum{};
    size_t total = 0;

    void Add(double share);
};

// What is left of a running check and how the rows finished so far spent their time.
struct dkCheckLoad
{
    // The rows the engine runs at once.
    size_t concurrency = 1;
    // The time-outs (seconds) of the rows not started yet, in the order they start,
    // as runs of equal time-outs: (time-out, rows).
    std::vector<std::pair<double, size_t>> waiting;
    std::vector<dkRowInFlight> inFlight;
    dkTimeoutShares finished;
    // Those of the finished rows that never got past their connect.
    dkTimeoutShares finishedUnconnected{};
};

// Seconds until the last row has finished: each row in flight ends as the rows that
// ran at least as long ended (those that got past their connect for a row past its
// own, those that never did for a row still at it; the product-limit estimate, in
// which rows still running count as having got as far as they have); what no such
// row tells ends at the first bound still ahead: its connect time-out while it may be
// at its connect (as a proxy that never answers it), else its deadline. Each row
// waiting starts when a place comes free and takes the average share of its time-out
// that the rows started so far take (those in flight counted as above; the whole
// time-out while nothing has started). 0 when nothing is left.
double dkCheckSecondsLeft(const dkCheckLoad& load);

// Follows a running check from outside the engine: which rows wait, which are in
// flight since when, and what the finished ones took. The engine starts rows in list
// order, a new one whenever one ends, so the results, taken in the order they come,
// say when each row started. Times are seconds since the engine was started.
class dkCheckEta
{
public:
    // The time-out each target gets (seconds), in the order given to the engine, the
    // concurrency in force (dkCheckEngine::Concurrency()) and the connect time-out
    // (seconds; 0 for none).
    dkCheckEta(std::vector<double> timeouts, size_t concurrency, double connectTimeoutSeconds = 0);
    // The time-outs the engine gives these targets with these options.
    static std::vector<double> TimeoutsOf(const std::vector<dkCheckTarget>& targets, const dkCheckOptions& options);

    // A result taken from the engine; every result, in the order they were taken.
    void Finished(const dkCheckResult& result);
    // Tells which rows in flight are still at their connect (dkCheckEngine::Connecting);
    // without it, every row in flight counts as such.
    void FollowConnects(std::function<bool(size_t)> connecting) { m_connecting = std::move(connecting); }
    dkCheckLoad Load(double elapsedSeconds) const;
    // -1 once every row has finished.
    double SecondsLeft(double elapsedSeconds) const;

private:
    void StartNext(double at);

    std::vector<double> m_timeouts;
    size_t m_concurrency;
    double m_connectTimeout;
    std::function<bool(size_t)> m_connecting;
    std::vector<double> m_startedAt; // -1: not started
    std::vector<size_t> m_inFlight;  // rows, in no order
    std::vector<size_t> m_slot;      // each row's position in m_inFlight
    size_t m_next = 0;
    size_t m_finishedRows = 0;
    dkTimeoutShares m_shares;
    dkTimeoutShares m_unconnectedShares;
};

// "1,204 of 10,000 checked · 311 answered · about 12 s left"; the estimate only for
// secondsLeft >= 0 and while rows are left, and never below "about 1 s".
std::string dkCheckProgressLine(size_t checked, size_t total, size_t answered, double secondsLeft);
