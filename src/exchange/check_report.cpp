#include "exchange/check_report.h"

#include "app/byte_text.h"
#include "exchange/defaults.h"

#include <cstdio>

dkCheckTarget dkCheckTargetFromProxy(const dkProxy& proxy)
{
    dkCheckTarget target;
    target.host = dkTextToBytes(dkTrimBoth(proxy.m_IpNr));
    target.port = proxy.m_Valid ? proxy.m_PortNr : 0;
    // The time-out a Commit of the row would take over, so that the window and the
    // command line wait equally long for the same list.
    target.timeoutSeconds = proxy.m_Timeout <= MAX_UNSET_TIMEOUT_SECONDS ? DEFAULT_TIMEOUT_SECONDS : proxy.m_Timeout;
    target.keepAlive = proxy.m_KeepAlive;
    return target;
}

// Milliseconds with one decimal, cut rather than rounded: 12345 gives "12.3" and 1999 gives "1.9".
// A negative time means there was none to measure and gives an empty text. Whole-number arithmetic
// keeps the decimal point a '.' in every locale.
std::string dkCheckMillisText(int64_t micros)
{
    if (micros < 0)
        return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%lld", static_cast<long long>(micros / 1000),
                  static_cast<long long>(micros % 1000 / 100));
    return text;
}

std::string dkGroupedNumber(size_t value)
{
    std::string digits = std::to_string(value);
    // Works from the right, so an inserted comma never shifts the places still to come: 1234567
    // becomes "1234,567", then "1,234,567". Three digits or fewer get no comma.
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string dkCheckProgressText(size_t checked, size_t total, size_t answered, double elapsedSeconds)
{
    std::string text = dkGroupedNumber(checked) + " of " + dkGroupedNumber(total) + " checked \xC2\xB7 " +
                       dkGroupedNumber(answered) + " answered";
    if (checked > 0 && checked < total && elapsedSeconds >= 0) {
        const double left = elapsedSeconds / static_cast<double>(checked) * static_cast<double>(total - checked);
        text += " \xC2\xB7 about " + dkGroupedNumber(static_cast<size_t>(left + 0.5)) + " s left";
    }
    return text;
}

namespace {

// Cells hold what peers sent and what downloaded lists say. A spreadsheet runs a
// cell that begins like a formula, quoted or not, so such a cell gets a leading
// apostrophe, which makes it text; and the file stays valid UTF-8 without a byte
// that acts on a terminal (see dkPrintableUtf8).
bool LooksLikeFormula(const std::string& bytes)
{
    return !bytes.empty() && std::string("=+-@\t\r").find(bytes.front()) != std::string::npos;
}

std::string CsvField(const std::string& bytes)
{
    std::string text = dkPrintableUtf8(bytes);
    // The test reads the bytes as they came, not the printable text, so a leading tab or carriage
    // return counts whatever the conversion made of it. The apostrophe goes in before the quoting
    // below and so ends up inside the quotes: "=1,2" is written as "'=1,2" with its quotes.
    if (LooksLikeFormula(bytes))
        text.insert(0, "'");
    if (text.find_first_of(",\"") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside a quoted field is doubled, the CSV way of telling it from the closing
        // one.
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

void AppendRow(std::string* csv, const std::vector<std::string>& fields)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            *csv += ',';
        *csv += CsvField(fields[i]);
    }
    *csv += "\r\n";
}

} // namespace

std::string dkCheckResultsCsv(const std::vector<dkProxy>& proxies, const std::vector<dkCheckResult>& results)
{
    std::string csv;
    AppendRow(&csv, {"IP-number", "Port", "Name", "Verdict", "Reply", "Connect ms", "First byte ms", "Total ms",
                     "Bytes", "Tunnel ms", "Handshake ms", "TLS"});
    for (const dkCheckResult& r : results) {
        if (r.index >= proxies.size())
            continue;
        const dkProxyTexts texts = proxies[r.index].GetTexts();
        AppendRow(&csv, {dkTextToBytes(texts[COL_IPNR]), dkTextToBytes(texts[COL_PORT]),
                         dkTextToBytes(texts[COL_NAME]), dkVerdictText(r.verdict), r.firstLine,
                         dkCheckMillisText(r.connectUs), dkCheckMillisText(r.firstByteUs),
                         dkCheckMillisText(r.totalUs), std::to_string(r.bytes), dkCheckMillisText(r.tunnelUs),
                         dkCheckMillisText(r.handshakeUs), r.tlsVersion});
    }
    return csv;
}

std::vector<dkProxy> dkAnsweringProxies(const std::vector<dkProxy>& proxies,
                                        const std::vector<dkCheckResult>& results)
{
    std::vector<bool> answering(proxies.size(), false);
    for (const dkCheckResult& r : results)
        if (r.index < proxies.size() && dkVerdictIsAnswering(r.verdict))
            answering[r.index] = true;
    std::vector<dkProxy> kept;
    for (size_t i = 0; i < proxies.size(); ++i)
        if (answering[i])
            kept.push_back(proxies[i]);
    return kept;
}
