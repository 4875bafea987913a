#include "check/check_results.h"

#include "base/byte_text.h"
#include "base/number_text.h"
#include "check/check_report.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <queue>

namespace {

std::string LowerAscii(std::string bytes)
{
    for (char& c : bytes)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return bytes;
}

bool Holds(const std::string& bytes, const std::string& lowerNeedle)
{
    return LowerAscii(bytes).find(lowerNeedle) != std::string::npos;
}

std::string TrimBlanks(const std::string& bytes)
{
    const size_t first = bytes.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos)
        return std::string();
    return bytes.substr(first, bytes.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// Dotted IPv4 numbers sort by their value, before every other address.
const uint64_t OTHER_ADDRESS = UINT64_MAX - 1;
const uint64_t NO_KEY_YET = UINT64_MAX;

uint64_t AddressKey(const wxString& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, dkTextToBytes(dkTrimBoth(address)).c_str(), &parsed) != 1)
        return OTHER_ADDRESS;
    return ntohl(parsed.s_addr);
}

template <class T>
int Compare(const T& a, const T& b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

} // namespace

bool dkCheckFilterPasses(const dkCheckFilter& filter, const dkProxy& proxy, const dkCheckResult& result)
{
    switch (filter.show) {
    case dkCheckFilter::Show::All:
        break;
    case dkCheckFilter::Show::Answered:
        if (!dkVerdictIsAnswering(result.verdict))
            return false;
        break;
    case dkCheckFilter::Show::NotAnswered:
        if (dkVerdictIsAnswering(result.verdict))
            return false;
        break;
    case dkCheckFilter::Show::Verdict:
        if (result.verdict != filter.verdict)
            return false;
        break;
    }
    const std::string needle = LowerAscii(TrimBlanks(filter.text));
    if (needle.empty())
        return true;
    return Holds(dkCheckShownAddress(proxy), needle) || Holds(dkTextToBytes(dkTrimBoth(proxy.m_Name)), needle) ||
           Holds(result.firstLine, needle);
}

bool dkCheckHasFigure(int column, const dkProxy& proxy, const dkCheckResult& result)
{
    switch (column) {
    case CHECK_COL_IPNR:
        return !dkTrimBoth(proxy.m_IpNr).empty();
    case CHECK_COL_PORT:
        return proxy.m_PortNr > 0;
    case CHECK_COL_NAME:
        return !dkTrimBoth(proxy.m_Name).empty();
    case CHECK_COL_REPLY:
        return !result.firstLine.empty();
    case CHECK_COL_CONNECT:
        return result.connectUs >= 0;
    case CHECK_COL_FIRST_BYTE:
        return result.firstByteUs >= 0;
    // A proxy that was never reached took no time worth comparing: a refusal's 0.1 ms
    // is not a fast proxy.
    case CHECK_COL_TOTAL:
        return result.connectUs >= 0;
    case CHECK_COL_BYTES:
        return result.firstByteUs >= 0;
    case CHECK_COL_TUNNEL:
        return result.tunnelUs >= 0;
    case CHECK_COL_HANDSHAKE:
        return result.handshakeUs >= 0;
    case CHECK_COL_TLS:
        return !result.tlsVersion.empty();
    default:
        return true;
    }
}

void dkCheckOrder::SortBy(int column, bool descending)
{
    m_column = column >= 0 && column < CHECK_COLUMNS ? column : -1;
    m_descending = m_column >= 0 && descending;
}

uint64_t dkCheckOrder::AddressKeyOf(size_t index) const
{
    if (m_addressKeys.size() != m_proxies.size())
        m_addressKeys.assign(m_proxies.size(), NO_KEY_YET);
    uint64_t& key = m_addressKeys[index];
    if (key == NO_KEY_YET)
        key = AddressKey(m_proxies[index].m_IpNr);
    return key;
}

int dkCheckOrder::CompareFigures(const dkCheckResult& x, const dkCheckResult& y) const
{
    const dkProxy& p = m_proxies[x.index];
    const dkProxy& q = m_proxies[y.index];
    switch (m_column) {
    case CHECK_COL_IPNR: {
        const int order = Compare(AddressKeyOf(x.index), AddressKeyOf(y.index));
        return order != 0 ? order : dkTrimBoth(p.m_IpNr).CmpNoCase(dkTrimBoth(q.m_IpNr));
    }
    case CHECK_COL_PORT:
        return Compare(p.m_PortNr, q.m_PortNr);
    case CHECK_COL_NAME:
        return dkTrimBoth(p.m_Name).CmpNoCase(dkTrimBoth(q.m_Name));
    case CHECK_COL_KIND: {
        const int order = Compare(static_cast<int>(x.kind), static_cast<int>(y.kind));
        return order != 0 ? order : Compare(x.kindDetected, y.kindDetected);
    }
    case CHECK_COL_VERDICT:
        return Compare(static_cast<int>(x.verdict), static_cast<int>(y.verdict));
    case CHECK_COL_REPLY:
        return Compare(x.firstLine, y.firstLine);
    case CHECK_COL_CONNECT:
        return Compare(x.connectUs, y.connectUs);
    case CHECK_COL_FIRST_BYTE:
        return Compare(x.firstByteUs, y.firstByteUs);
    case CHECK_COL_TOTAL:
        return Compare(x.totalUs, y.totalUs);
    case CHECK_COL_BYTES:
        return Compare(x.bytes, y.bytes);
    case CHECK_COL_TUNNEL:
        return Compare(x.tunnelUs, y.tunnelUs);
    case CHECK_COL_HANDSHAKE:
        return Compare(x.handshakeUs, y.handshakeUs);
    case CHECK_COL_TLS:
        return Compare(x.tlsVersion, y.tlsVersion);
    default:
        return 0;
    }
}

bool dkCheckOrder::Before(size_t a, size_t b) const
{
    const dkCheckResult& x = m_results[a];
    const dkCheckResult& y = m_results[b];
    if (m_column >= 0) {
        const bool xHas = dkCheckHasFigure(m_column, m_proxies[x.index], x);
        const bool yHas = dkCheckHasFigure(m_column, m_proxies[y.index], y);
        if (xHas != yHas)
            return xHas;
        if (xHas) {
            const int order = CompareFigures(x, y);
            if (order != 0)
                return m_descending ? order > 0 : order < 0;
        }
        if (x.verdict != y.verdict)
            return static_cast<int>(x.verdict) < static_cast<int>(y.verdict);
    }
    return x.index < y.index;
}

std::string dkVerdictCountsText(const dkVerdictCounts& counts)
{
    std::vector<size_t> verdicts;
    for (size_t v = 0; v < counts.size(); ++v)
        if (counts[v] > 0)
            verdicts.push_back(v);
    std::stable_sort(verdicts.begin(), verdicts.end(), [&](size_t a, size_t b) { return counts[a] > counts[b]; });
    std::string text;
    for (size_t v : verdicts) {
        if (!text.empty())
            text += " \xC2\xB7 ";
        text += dkGroupedNumber(counts[v]) + " " + dkVerdictText(ALL_VERDICTS[v]);
    }
    return text;
}

std::string dkCheckRunText(size_t checked, double seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f s", std::max(0.0, seconds));
    std::string run = text;
    if (seconds <= 0)
        return run;
    const double rate = static_cast<double>(checked) / seconds;
    if (rate < 10) {
        std::snprintf(text, sizeof text, "%.1f", rate);
        run += " \xC2\xB7 " + std::string(text) + " a second";
    } else {
        run += " \xC2\xB7 " + dkGroupedNumber(static_cast<size_t>(rate + 0.5)) + " a second";
    }
    return run;
}

void dkTimeoutShares::Add(double share)
{
    share = std::min(1.0, std::max(0.0, share));
    const size_t bucket = std::min(BUCKETS - 1, static_cast<size_t>(share * (BUCKETS - 1)));
    ++count[bucket];
    sum[bucket] += share;
    ++total;
}

double dkCheckSecondsLeft(const dkCheckLoad& load)
{
    const dkTimeoutShares& done = load.finished;
    constexpr size_t BUCKETS = dkTimeoutShares::BUCKETS;
    const auto bucketOf = [](double share) {
        return std::min(BUCKETS - 1, static_cast<size_t>(std::min(1.0, std::max(0.0, share)) * (BUCKETS - 1)));
    };
    // By kind of row (every row; those still at or never past their connect; those
    // past it), in hundredths of their time-out: the rows that ended in each, the
    // sum of their shares, and the rows still at risk there, which ran at least that
    // long: those ended there or later and those in flight that have got so far.
    struct Kind
    {
        std::array<size_t, BUCKETS> ended{};
        std::array<double, BUCKETS> sum{};
        std::array<size_t, BUCKETS + 1> atRisk{};
    };
    std::array<Kind, 3> kinds;
    std::array<std::array<size_t, BUCKETS>, 3> inFlightAt{};
    const dkTimeoutShares& unconnected = load.finishedUnconnected;
    for (size_t b = 0; b < BUCKETS; ++b) {
        kinds[0].ended[b] = done.count[b];
        kinds[0].sum[b] = done.sum[b];
        kinds[1].ended[b] = unconnected.count[b];
        kinds[1].sum[b] = unconnected.sum[b];
        kinds[2].ended[b] = done.count[b] - unconnected.count[b];
        kinds[2].sum[b] = done.sum[b] - unconnected.sum[b];
    }
    for (const dkRowInFlight& row : load.inFlight) {
        const size_t b = bucketOf(row.runningSeconds / std::max(row.timeoutSeconds, 0.001));
        ++inFlightAt[0][b];
        if (row.connect != dkRowInFlight::Connect::Unknown)
            ++inFlightAt[static_cast<size_t>(row.connect)][b];
    }
    for (size_t k = 0; k < kinds.size(); ++k)
        for (size_t b = BUCKETS; b-- > 0;)
            kinds[k].atRisk[b] = kinds[k].atRisk[b + 1] + kinds[k].ended[b] + inFlightAt[k][b];

    // A row's result reaches the owner up to a batch interval after it ended: a row
    // that seems to run a little longer than every finished one may have ended too.
    const double resultDelay = 0.25;
    // The share of its time-out a row in flight takes in all, as its kind's rows
    // that ran as long ended (the product-limit estimate, which counts the rows still
    // running as having got so far); what is left ends at the first bound ahead of
    // it: the connect time-out while it may still be at its connect, else its deadline.
    const auto expectedShare = [&](const dkRowInFlight& row, double timeout) {
        const double share = std::min(1.0, row.runningSeconds / timeout);
        const Kind& kind = kinds[static_cast<size_t>(row.connect)];
        double expected = 0;
        double surviving = 1;
        for (size_t b = bucketOf((row.runningSeconds - resultDelay) / timeout); b < BUCKETS; ++b) {
            if (kind.ended[b] == 0)
                continue;
            const double hazard = static_cast<double>(kind.ended[b]) / static_cast<double>(kind.atRisk[b]);
            expected += surviving * hazard * std::max(share, kind.sum[b] / static_cast<double>(kind.ended[b]));
            surviving *= 1 - hazard;
        }
        const double connectTimeout = row.connectTimeoutSeconds;
        const bool connectBound =
            row.connect != dkRowInFlight::Connect::Done && connectTimeout > 0 && connectTimeout < timeout;
        return expected + surviving * (connectBound ? std::max(share, connectTimeout / timeout) : 1.0);
    };

    // The rows started so far, those in flight by what they are expected to take,
    // give the share a row to come takes.
    double sharesStarted = 0;
    for (size_t b = 0; b < BUCKETS; ++b)
        sharesStarted += done.sum[b];
    std::priority_queue<double, std::vector<double>, std::greater<double>> freeAt;
    for (const dkRowInFlight& row : load.inFlight) {
        const double timeout = std::max(row.timeoutSeconds, 0.001);
        const double share = expectedShare(row, timeout);
        sharesStarted += share;
        freeAt.push(std::max(0.0, share * timeout - row.runningSeconds));
    }
    const size_t started = done.total + load.inFlight.size();
    const double rowShare = started > 0 ? sharesStarted / static_cast<double>(started) : 1.0;

    const size_t places = std::max<size_t>(1, load.concurrency);
    while (freeAt.size() < places)
        freeAt.push(0);
    for (const auto& [timeout, rows] : load.waiting) {
        const double takes = rowShare * timeout;
        for (size_t row = 0; row < rows; ++row) {
            const double at = freeAt.top();
            freeAt.pop();
            freeAt.push(at + takes);
        }
    }
    double last = 0;
    for (; !freeAt.empty(); freeAt.pop())
        last = freeAt.top();
    return last;
}

dkCheckEta::dkCheckEta(std::vector<double> timeouts, size_t concurrency, double connectTimeoutSeconds)
    : m_timeouts(std::move(timeouts)),
      m_concurrency(std::max<size_t>(1, concurrency)),
      m_connectTimeout(connectTimeoutSeconds),
      m_startedAt(m_timeouts.size(), -1),
      m_slot(m_timeouts.size(), 0)
{
    while (m_next < m_timeouts.size() && m_next < m_concurrency)
        StartNext(0);
}

std::vector<double> dkCheckEta::TimeoutsOf(const std::vector<dkCheckTarget>& targets, const dkCheckOptions& options)
{
    // As the engine sets each row's deadline.
    std::vector<double> timeouts;
    timeouts.reserve(targets.size());
    for (const dkCheckTarget& target : targets)
        timeouts.push_back(options.timeoutMs > 0 ? static_cast<double>(options.timeoutMs) / 1000
                                                 : std::max(1.0, static_cast<double>(target.timeoutSeconds)));
    return timeouts;
}

void dkCheckEta::StartNext(double at)
{
    m_startedAt[m_next] = at;
    m_slot[m_next] = m_inFlight.size();
    m_inFlight.push_back(m_next);
    ++m_next;
}

void dkCheckEta::Finished(const dkCheckResult& result)
{
    const size_t row = result.index;
    if (row >= m_startedAt.size() || m_startedAt[row] < 0)
        return;
    const size_t slot = m_slot[row];
    if (slot >= m_inFlight.size() || m_inFlight[slot] != row)
        return; // already finished
    m_inFlight[slot] = m_inFlight.back();
    m_slot[m_inFlight[slot]] = slot;
    m_inFlight.pop_back();
    ++m_finishedRows;
    const double took = static_cast<double>(std::max<int64_t>(0, result.totalUs)) / 1e6;
    m_shares.Add(took / std::max(m_timeouts[row], 0.001));
    if (result.connectUs < 0)
        m_unconnectedShares.Add(took / std::max(m_timeouts[row], 0.001));
    // Its place goes to the next row at once.
    if (m_next < m_timeouts.size())
        StartNext(m_startedAt[row] + took);
}

dkCheckLoad dkCheckEta::Load(double elapsedSeconds) const
{
    dkCheckLoad load;
    load.concurrency = m_concurrency;
    load.finished = m_shares;
    load.finishedUnconnected = m_unconnectedShares;
    load.inFlight.reserve(m_inFlight.size());
    for (size_t row : m_inFlight)
        load.inFlight.push_back({m_timeouts[row], std::max(0.0, elapsedSeconds - m_startedAt[row]),
                                 !m_connecting     ? dkRowInFlight::Connect::Unknown
                                 : m_connecting(row) ? dkRowInFlight::Connect::Under
                                                     : dkRowInFlight::Connect::Done,
                                 m_connectTimeout});
    for (size_t row = m_next; row < m_timeouts.size(); ++row) {
        if (load.waiting.empty() || load.waiting.back().first != m_timeouts[row])
            load.waiting.emplace_back(m_timeouts[row], 0);
        ++load.waiting.back().second;
    }
    return load;
}

double dkCheckEta::SecondsLeft(double elapsedSeconds) const
{
    if (m_finishedRows >= m_timeouts.size())
        return -1;
    return dkCheckSecondsLeft(Load(elapsedSeconds));
}

std::string dkCheckProgressLine(size_t checked, size_t total, size_t answered, double secondsLeft)
{
    std::string text = dkGroupedNumber(checked) + " of " + dkGroupedNumber(total) + " checked \xC2\xB7 " +
                       dkGroupedNumber(answered) + " answered";
    if (checked < total && secondsLeft >= 0)
        text += " \xC2\xB7 about " + dkGroupedNumber(std::max<size_t>(1, static_cast<size_t>(secondsLeft + 0.5))) +
                " s left";
    return text;
}
