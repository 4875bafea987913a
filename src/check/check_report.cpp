#include "check/check_report.h"

#include "base/byte_text.h"
#include "base/defaults.h"
#include "base/safe_file.h"
#include "check/check_results.h"
#include "proxies/proxy_file.h"
#include "proxies/text_list.h"
#include "wire/origin.h"
#include "wire/tunnel.h"

#include <wx/log.h>

#include <cstdio>

dkCheckTarget dkCheckTargetFromProxy(const dkProxy& proxy)
{
    // A row that names a proxy is checked as its address says (kind, credentials, a
    // port written with it); the port column is read as the row has always read it.
    // One that does not is not connected to: the parser's reason is its first line.
    const std::string portText =
        proxy.m_Valid ? std::to_string(proxy.m_PortNr) : dkTextToBytes(dkTrimBoth(proxy.m_Port));
    const std::string ipText = dkTextToBytes(dkTrimBoth(proxy.m_IpNr));
    dkProxyAddress address;
    dkAddressSpans spans;
    std::string problem;
    if (dkParseProxyColumns(ipText, portText, &address, &problem, nullptr, &spans)) {
        dkCheckTarget target = dkCheckTargetFromAddress(address, proxy.m_Timeout, proxy.m_KeepAlive);
        // The text tells "http://" from no scheme.
        target.kindGiven = spans.schemeWritten;
        return target;
    }
    dkCheckTarget target = dkCheckTargetFromAddress(dkProxyAddress(), proxy.m_Timeout, proxy.m_KeepAlive);
    target.host = ipText;
    target.port = 0;
    target.problem = problem;
    return target;
}

std::string dkCheckMillisText(int64_t micros)
{
    if (micros < 0)
        return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%lld", static_cast<long long>(micros / 1000),
                  static_cast<long long>(micros % 1000 / 100));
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
    if (LooksLikeFormula(bytes))
        text.insert(0, "'");
    if (text.find_first_of(",\"") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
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
    // Kind and Tries are last, so that a script reading the other columns by
    // position reads them where they always were.
    AppendRow(&csv, {"IP-number", "Port", "Name", "Verdict", "Reply", "Connect ms", "First byte ms", "Total ms",
                     "Bytes", "Tunnel ms", "Handshake ms", "TLS", "Kind", "Tries"});
    for (const dkCheckResult& r : results) {
        if (r.index >= proxies.size())
            continue;
        const dkProxyTexts texts = proxies[r.index].GetTexts();
        AppendRow(&csv, {dkCheckShownAddress(proxies[r.index]), dkTextToBytes(dkShownPort(texts[COL_PORT])),
                         dkTextToBytes(texts[COL_NAME]), dkVerdictText(r.verdict), r.firstLine,
                         dkCheckMillisText(r.connectUs), dkCheckMillisText(r.firstByteUs),
                         dkCheckMillisText(r.totalUs), std::to_string(r.bytes), dkCheckMillisText(r.tunnelUs),
                         dkCheckMillisText(r.handshakeUs), r.tlsVersion, dkCheckKindText(r),
                         std::to_string(r.tries)});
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
    std::vector<bool> detected(proxies.size(), false);
    std::vector<dkProxyKind> kinds(proxies.size(), dkProxyKind::Http);
    for (const dkCheckResult& r : results)
        if (r.index < proxies.size() && dkVerdictIsAnswering(r.verdict)) {
            answering[r.index] = true;
            detected[r.index] = r.kindDetected && r.kind != dkProxyKind::Http;
            kinds[r.index] = r.kind;
        }
    std::vector<dkProxy> kept;
    for (size_t i = 0; i < proxies.size(); ++i) {
        if (!answering[i])
            continue;
        kept.push_back(proxies[i]);
        if (detected[i])
            kept.back().m_IpNr = wxString(dkProxyKindScheme(kinds[i])) + "://" + dkTrimBoth(proxies[i].m_IpNr);
    }
    return kept;
}

dkCheckTarget dkCheckTargetFromAddress(const dkProxyAddress& address, uint16_t timeoutSeconds, uint16_t keepAlive)
{
    dkCheckTarget target;
    target.host = address.host;
    target.port = address.port;
    target.timeoutSeconds = timeoutSeconds <= MAX_UNSET_TIMEOUT_SECONDS ? DEFAULT_TIMEOUT_SECONDS : timeoutSeconds;
    target.keepAlive = keepAlive;
    target.kind = address.kind;
    target.kindGiven = address.kind != dkProxyKind::Http;
    target.hasCredentials = address.hasCredentials;
    target.user = address.user;
    target.password = address.password;
    return target;
}

namespace {

// "[scheme://][user:password@]host": the address's text without its ":port".
std::string AddressWithoutPort(const dkProxyAddress& address, dkShowPassword show)
{
    const std::string text = dkProxyAddressText(address, show);
    return text.substr(0, text.size() - 1 - std::to_string(address.port).size());
}

bool ParseRow(const dkProxy& proxy, dkProxyAddress* address)
{
    return dkParseProxyColumns(dkTextToBytes(dkTrimBoth(proxy.m_IpNr)), dkTextToBytes(dkTrimBoth(proxy.m_Port)),
                               address, nullptr);
}

} // namespace

dkProxy dkProxyFromAddress(const dkProxyAddress& address)
{
    dkProxy proxy(wxString(), dkBytesToText(AddressWithoutPort(address, dkShowPassword::Plain)),
                  wxString::Format("%u", static_cast<unsigned>(address.port)), DEFAULT_TIMEOUT_SECONDS);
    return proxy;
}

std::string dkCheckShownAddress(const dkProxy& proxy)
{
    // As the List page shows the row, so that the two pages name a proxy alike.
    return dkMaskedColumnText(dkTextToBytes(dkTrimBoth(proxy.m_IpNr)), dkTextToBytes(dkTrimBoth(proxy.m_Port)));
}

std::string dkCheckKindText(const dkCheckResult& result)
{
    std::string text = dkProxyKindScheme(result.kind);
    if (result.kindDetected)
        text += " (detected)";
    return text;
}

namespace {

// Whether a SOCKS proxy connected to the Host: a verdict on what came through the
// tunnel says it did.
bool SocksEstablished(const dkCheckResult& result)
{
    switch (result.verdict) {
    case dkVerdict::Answered:
    case dkVerdict::AnsweredWithoutText:
    case dkVerdict::OtherStatus:
    case dkVerdict::WantsAuthentication:
    case dkVerdict::NotHttp:
    case dkVerdict::TlsHandshakeFailed:
    case dkVerdict::CertificateNotTrusted:
    case dkVerdict::ReplyIncomplete:
        return true;
    default:
        return result.tunnelUs >= 0;
    }
}

std::string VerdictLine(const dkCheckResult& result)
{
    std::string line = dkVerdictText(result.verdict);
    if (!result.firstLine.empty())
        line += ": " + result.firstLine;
    return line + "\n";
}

} // namespace

std::string dkCheckTunnelText(const dkCheckRequest& request, const dkCheckResult& result)
{
    dkOrigin origin;
    const bool https = dkParseHostField(request.host, &origin) && origin.https;
    std::string text;
    if (result.kind != dkProxyKind::Http) {
        text += dkCheckKindText(result) + " handshake for " + dkHostFieldAuthority(request.host) + "\n";
        if (!SocksEstablished(result))
            return text + VerdictLine(result);
        text += "established\n";
    } else if (!https) {
        return std::string();
    } else {
        std::string connect;
        if (request.mode != MODE_SOAP && dkConnectRequestBytes(origin.host, origin.port, "", &connect))
            text += connect;
    }
    if (!https)
        return text;
    if (!result.tlsVersion.empty())
        return text + "TLS: " + result.tlsVersion + "\n";
    return text + VerdictLine(result);
}

dkListFormat dkListFormatOfName(const wxString& name)
{
    return name.Lower().EndsWith(".txt") ? dkListFormat::Text : dkListFormat::Xml;
}

dkListFormat dkListFormatOfBytes(const std::string& bytes)
{
    size_t at = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    at = bytes.find_first_not_of(" \t\r\n", at);
    return at != std::string::npos && bytes[at] == '<' ? dkListFormat::Xml : dkListFormat::Text;
}

bool dkProxyListBytes(const std::vector<dkProxy>& proxies, dkListFormat format, std::string* bytes,
                      bool* credentials)
{
    *credentials = false;
    std::vector<dkProxyAddress> addresses;
    for (const dkProxy& proxy : proxies) {
        dkProxyAddress address;
        if (!ParseRow(proxy, &address))
            continue;
        *credentials = *credentials || address.hasCredentials;
        addresses.push_back(address);
    }
    if (format == dkListFormat::Text) {
        *bytes = dkWriteTextList(addresses);
        return true;
    }
    dkXFile file;
    for (const dkProxy& proxy : proxies)
        file.GetProxyList()->Add(&proxy);
    return file.SerialiseProxies(bytes);
}

bool dkWriteProxyList(const wxString& path, const std::vector<dkProxy>& proxies)
{
    std::string bytes;
    bool credentials = false;
    if (!dkProxyListBytes(proxies, dkListFormatOfName(path), &bytes, &credentials)) {
        wxLogError("Cannot write the file \"%s\": the list cannot be put into XML.", path);
        return false;
    }
    return dkWriteFileAtomically(path, bytes, credentials ? dkFileAccess::OwnerOnly : dkFileAccess::AsBefore);
}
