#include "check/check_json.h"

#include "base/byte_text.h"
#include "base/safe_file.h"
#include "check/check_report.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstring>

const char* dkVerdictKey(dkVerdict verdict)
{
    switch (verdict) {
    case dkVerdict::Answered: return "answered";
    case dkVerdict::AnsweredWithoutText: return "answered_without_text";
    case dkVerdict::OtherStatus: return "other_status";
    case dkVerdict::WantsAuthentication: return "wants_authentication";
    case dkVerdict::NotHttp: return "not_http";
    case dkVerdict::Refused: return "refused";
    case dkVerdict::ConnectTimeout: return "connect_timeout";
    case dkVerdict::ReplyTimeout: return "reply_timeout";
    case dkVerdict::ClosedWithoutReply: return "closed_without_reply";
    case dkVerdict::Reset: return "reset";
    case dkVerdict::NameNotResolved: return "name_not_resolved";
    case dkVerdict::InvalidAddress: return "invalid_address";
    case dkVerdict::TunnelRefused: return "tunnel_refused";
    case dkVerdict::TlsHandshakeFailed: return "tls_handshake_failed";
    case dkVerdict::CertificateNotTrusted: return "certificate_not_trusted";
    case dkVerdict::SocksRejected: return "socks_rejected";
    case dkVerdict::SocksNoAcceptableMethod: return "socks_no_acceptable_method";
    case dkVerdict::SocksAuthRefused: return "socks_auth_refused";
    case dkVerdict::NotSocks: return "not_socks";
    case dkVerdict::ReplyIncomplete: return "reply_incomplete";
    }
    return "";
}

namespace {

using Json = nlohmann::ordered_json;

// Text as the CSV makes it safe; null where the CSV's cell is empty.
Json Text(const std::string& bytes)
{
    return bytes.empty() ? Json() : Json(dkPrintableUtf8(bytes));
}

// Milliseconds as the CSV gives them (tenths, cut, not rounded); null for -1.
Json Millis(int64_t micros)
{
    return micros < 0 ? Json() : Json(static_cast<double>(micros / 100) / 10);
}

// The Port column: its digits as a number; null where it is empty or hidden ("?").
Json PortColumn(const wxString& shown)
{
    const std::string digits = dkTextToBytes(shown);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return Json();
    return std::stoul(digits);
}

// The proxy the check was given: nothing of it for a row that names none, whose
// text may hold anything (the address column shows it, its password hidden).
Json ProxyOf(const dkCheckTarget& target)
{
    const bool named = target.problem.empty();
    Json proxy;
    proxy["kind"] = named ? Json(dkProxyKindScheme(target.kind)) : Json();
    proxy["host"] = named ? Text(target.host) : Json();
    proxy["port"] = named ? Json(target.port) : Json();
    proxy["user"] = named && target.hasCredentials ? Json(dkPrintableUtf8(target.user)) : Json();
    return proxy;
}

} // namespace

std::string dkCheckJsonLine(const dkProxy& proxy, const dkCheckTarget& target, const dkCheckResult& result)
{
    const dkProxyTexts texts = proxy.GetTexts();
    Json line;
    line["index"] = result.index;
    line["address"] = Text(dkCheckShownAddress(proxy));
    line["port"] = PortColumn(dkShownPort(texts[COL_PORT]));
    line["name"] = Text(dkTextToBytes(texts[COL_NAME]));
    line["verdict"] = dkVerdictKey(result.verdict);
    line["verdict_text"] = dkVerdictText(result.verdict);
    line["reply"] = Text(result.firstLine);
    line["connect_ms"] = Millis(result.connectUs);
    line["first_byte_ms"] = Millis(result.firstByteUs);
    line["total_ms"] = Millis(result.totalUs);
    line["bytes"] = result.bytes;
    line["tunnel_ms"] = Millis(result.tunnelUs);
    line["handshake_ms"] = Millis(result.handshakeUs);
    line["tls"] = Text(result.tlsVersion);
    line["kind"] = dkProxyKindScheme(result.kind);
    line["kind_detected"] = result.kindDetected;
    line["tries"] = result.tries;
    line["proxy"] = ProxyOf(target);
    // Every string is valid UTF-8 already; replace keeps a line whole whatever comes.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

FILE* dkOpenJsonFile(const wxString& path, std::string* why)
{
    const int fd = dkOpenGrowingFile(path, why);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "w");
    if (!file) {
        *why = std::strerror(errno);
        close(fd);
    }
    return file;
}
