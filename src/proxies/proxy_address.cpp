/*
 * Reads proxy addresses from text and writes them back as text or as a key for comparison. Both
 * public parsers run Parse, which refuses blanks, takes off the scheme and hands the rest to
 * ParseAfterScheme; if that fails on a text with '@', it tries once more with the '@' as part of
 * the credentials behind the port. PortRule decides whether a missing port is an error. The work
 * is done on a local address, and Report copies it to the caller only on success.
 */
#include "proxies/proxy_address.h"

#include "app/number_text.h"
#include "exchange/check_host.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

namespace {

// SOCKS5 sends user and password each behind a one-byte length.
const size_t SOCKS5_CREDENTIAL_MAX = 255;

enum class PortRule
{
    InText,   // the text must carry the port
    Separate, // the port may come from elsewhere; a bare IPv6 literal is a host
};

// Filled where a parse stops: a code to branch on and words to show. After a second attempt that
// succeeds it still holds the first one's reason, which Report ignores.
struct Failure
{
    dkAddressFault fault;
    std::string why;
};

struct Scheme
{
    const char* name;
    dkProxyKind kind;
};

// Read in both directions: Parse looks a name up, dkProxyKindScheme a kind. Names must be in lower
// case here, since Parse lowers the typed scheme before it compares.
const Scheme SCHEMES[] = {
    {"http", dkProxyKind::Http},       {"socks4", dkProxyKind::Socks4},   {"socks4a", dkProxyKind::Socks4a},
    {"socks5", dkProxyKind::Socks5},   {"socks5h", dkProxyKind::Socks5h},
};

std::string Lowered(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, hence the step through
    // unsigned char.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string PercentDecoded(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is kept as it stands, so "50%" stays "50%". "%40"
        // gives 4 * 16 + 0 = 64, which is '@'.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                result += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

std::string PercentEncoded(const std::string& text, bool encodeColon)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string result;
    for (unsigned char c : text) {
        // '%' is escaped so that a literal "%41" is written "%2541" and does not read back as "A".
        // '@' needs no escape because the parser splits at the last one. As c is unsigned, bytes
        // from 0x80 up are not taken for control characters.
        if (c == '%' || c <= 0x20 || c == 0x7f || (encodeColon && c == ':')) {
            result += '%';
            result += HEX[c >> 4];
            result += HEX[c & 15];
        } else {
            result += static_cast<char>(c);
        }
    }
    return result;
}

// Takes the bare form only: brackets make inet_pton refuse the text, so callers strip them first.
bool IsIpv6Literal(const std::string& host)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Digits only, 1..65535; leading zeros are allowed, a longer number never wraps.
bool ReadPort(const std::string& text, uint16_t* port, Failure* failure)
{
    if (text.empty()) {
        *failure = {dkAddressFault::MissingPort, "the port is missing"};
        return false;
    }
    if (dkDigitsToPort(text, port))
        return true;
    // The conversion has already failed, and this only picks the reason: "80a" is not a number,
    // "70000" is out of range.
    if (text.find_first_not_of("0123456789") != std::string::npos)
        *failure = {dkAddressFault::BadPort, "the port \"" + text + "\" is not a number"};
    else
        *failure = {dkAddressFault::BadPort, "the port " + text + " is not within 1 to 65535"};
    return false;
}

bool CheckHost(const std::string& host, Failure* failure)
{
    if (host.empty()) {
        *failure = {dkAddressFault::BadHost, "the host is missing"};
        return false;
    }
    if (dkClassifyHost(host) == dkHostKind::Invalid) {
        *failure = {dkAddressFault::BadHost, "\"" + host + "\" is neither a host name nor a proxy's IP address"};
        return false;
    }
    return true;
}

enum class Credentials
{
    BeforeAt,      // "user:password@" is looked for
    AfterPortOnly, // only "host:port:user:password", whose password may hold '@'
};

// text is what follows the scheme. On return the port is 0 when none was written
// and the rule lets it come separately.
bool ParseAfterScheme(const std::string& text, PortRule rule, Credentials credentials, dkProxyAddress* address,
                      Failure* failure)
{
    std::string rest = text;
    // The last '@' counts, so "u:p@ss@host:80" has the password "p@ss".
    const size_t at = credentials == Credentials::BeforeAt ? rest.rfind('@') : std::string::npos;
    if (at != std::string::npos) {
        const std::string userInfo = rest.substr(0, at);
        // The split comes before the decoding, so a user name can hold a ':' written as "%3A".
        // Without a ':' all of userInfo is the user and the password is empty.
        const size_t colon = userInfo.find(':');
        address->user = PercentDecoded(userInfo.substr(0, colon));
        address->password = colon == std::string::npos ? std::string() : PercentDecoded(userInfo.substr(colon + 1));
        address->hasCredentials = true;
        if (address->user.empty()) {
            *failure = {dkAddressFault::BadCredentials, "the user name before '@' is empty"};
            return false;
        }
        rest = rest.substr(at + 1);
    }

    std::string portText;
    bool portWritten = false;
    std::string after; // what follows the port: ":user:password" of a bought list
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            *failure = {dkAddressFault::BadHost, "the '[' before an IPv6 address has no ']'"};
            return false;
        }
        // For "[::1]:3128" close is 4, and the three characters from index 1 are "::1".
        address->host = rest.substr(1, close - 1);
        if (!IsIpv6Literal(address->host)) {
            *failure = {dkAddressFault::BadHost, "\"" + address->host + "\" in brackets is not an IPv6 address"};
            return false;
        }
        const std::string tail = rest.substr(close + 1);
        if (!tail.empty()) {
            if (tail[0] != ':') {
                *failure = {dkAddressFault::BadHost, "unexpected text after the IPv6 address's ']'"};
                return false;
            }
            // The search starts behind the leading ':'. In ":3128:u:p" it finds index 5, so the
            // port is the four characters "3128" and after becomes ":u:p".
            const size_t colon = tail.find(':', 1);
            portText = tail.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
            // Set even if nothing follows the ':', so "[::1]:" fails for a missing port instead of
            // taking one from elsewhere.
            portWritten = true;
            if (colon != std::string::npos)
                after = tail.substr(colon);
        }
    } else if (rule == PortRule::Separate && rest.find(':') != rest.rfind(':') && IsIpv6Literal(rest)) {
        address->host = rest;
    } else {
        const size_t colon = rest.find(':');
        address->host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            const size_t second = rest.find(':', colon + 1);
            portText = rest.substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1);
            portWritten = true;
            if (second != std::string::npos)
                after = rest.substr(second);
        }
        // Without this test "2001:db8::1" would be reported as host "2001" with the bad port
        // "db8"; the message about brackets tells the user what to change.
        if (!after.empty() && IsIpv6Literal(rest)) {
            *failure = {dkAddressFault::BadHost, "an IPv6 address with a port is written in brackets: [" + rest + "]:port"};
            return false;
        }
    }

    if (!after.empty()) {
        // ":user:password" after the port; the password keeps any further ':'.
        if (address->hasCredentials) {
            *failure = {dkAddressFault::BadCredentials, "credentials both before '@' and after the port"};
            return false;
        }
        const size_t colon = after.find(':', 1);
        if (colon == std::string::npos) {
            *failure = {dkAddressFault::BadCredentials, "a user after the port needs a password after it: host:port:user:password"};
            return false;
        }
        // Taken literally, unlike the form before '@': a "%41" here stays three characters.
        address->user = after.substr(1, colon - 1);
        address->password = after.substr(colon + 1);
        address->hasCredentials = true;
        if (address->user.empty()) {
            *failure = {dkAddressFault::BadCredentials, "the user name after the port is empty"};
            return false;
        }
    }

    if (!CheckHost(address->host, failure))
        return false;
    if (portWritten || rule == PortRule::InText)
        return ReadPort(portText, &address->port, failure);
    address->port = 0;
    return true;
}

bool Parse(const std::string& text, PortRule rule, dkProxyAddress* address, Failure* failure)
{
    if (text.empty()) {
        *failure = {dkAddressFault::Empty, "the address is empty"};
        return false;
    }
    // Runs on the raw text, so callers trim first. A blank written as "%20" in the credentials
    // before '@' passes and is decoded later.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) {
            *failure = {dkAddressFault::BadCharacter, "the address holds a blank or a control character"};
            return false;
        }
    }
    std::string rest = text;
    // A "://" after the first ':' or '@' is inside a password, not after a scheme.
    const size_t separator = text.find("://");
    if (separator != std::string::npos && text.find_first_of(":@") == separator) {
        const std::string scheme = Lowered(text.substr(0, separator));
        rest = text.substr(separator + 3);
        bool known = false;
        for (const Scheme& candidate : SCHEMES) {
            if (scheme == candidate.name) {
                address->kind = candidate.kind;
                known = true;
            }
        }
        // https is not in SCHEMES; testing it before known gives it a fault of its own instead of
        // the one for an unknown scheme.
        if (scheme == "https") {
            *failure = {dkAddressFault::UnsupportedScheme, "https:// proxies (TLS to the proxy itself) are not supported"};
            return false;
        }
        if (!known) {
            *failure = {dkAddressFault::UnknownScheme,
                        "unknown scheme \"" + text.substr(0, separator) + "://\"; known are http, socks4, socks4a, "
                        "socks5 and socks5h"};
            return false;
        }
    }
    const dkProxyKind kind = address->kind;
    if (!ParseAfterScheme(rest, rule, Credentials::BeforeAt, address, failure)) {
        // "host:port:user:p@ss" reads no other way; the first reason stays the one told.
        dkProxyAddress literal;
        // The second attempt starts from a fresh address, so no user or password left by the first
        // one gets in; only the kind is carried over. "h:80:user:p@ss" first reads as the host
        // "ss" without a port, then as the host "h", port 80, user "user" and password "p@ss".
        literal.kind = kind;
        Failure ignored = *failure;
        if (rest.find('@') == std::string::npos ||
            !ParseAfterScheme(rest, rule, Credentials::AfterPortOnly, &literal, &ignored) || !literal.hasCredentials)
            return false;
        *address = literal;
    }
    const bool socks5 = address->kind == dkProxyKind::Socks5 || address->kind == dkProxyKind::Socks5h;
    // The sizes are those of the decoded bytes, so "%40" counts as one. The other kinds have no
    // limit here.
    if (socks5 && (address->user.size() > SOCKS5_CREDENTIAL_MAX || address->password.size() > SOCKS5_CREDENTIAL_MAX)) {
        *failure = {dkAddressFault::BadCredentials, "a SOCKS5 user name or password is at most 255 bytes"};
        return false;
    }
    return true;
}

// why and fault may be null, out may not. On failure *out keeps what it held before.
bool Report(bool ok, const dkProxyAddress& address, const Failure& failure, dkProxyAddress* out, std::string* why,
            dkAddressFault* fault)
{
    if (ok)
        *out = address;
    if (why)
        *why = ok ? std::string() : failure.why;
    if (fault)
        *fault = ok ? dkAddressFault::None : failure.fault;
    return ok;
}

} // namespace

bool dkParseProxyAddress(const std::string& text, dkProxyAddress* out, std::string* why, dkAddressFault* fault)
{
    dkProxyAddress address;
    Failure failure{dkAddressFault::None, std::string()};
    const bool ok = Parse(text, PortRule::InText, &address, &failure);
    return Report(ok, address, failure, out, why, fault);
}

bool dkParseProxyColumns(const std::string& ipNr, const std::string& port, dkProxyAddress* out, std::string* why,
                         dkAddressFault* fault)
{
    dkProxyAddress address;
    Failure failure{dkAddressFault::None, std::string()};
    // With an empty port column the address text has to carry the port itself.
    bool ok = Parse(ipNr, port.empty() ? PortRule::InText : PortRule::Separate, &address, &failure);
    if (ok && address.port == 0)
        ok = ReadPort(port, &address.port, &failure);
    return Report(ok, address, failure, out, why, fault);
}

const char* dkProxyKindScheme(dkProxyKind kind)
{
    for (const Scheme& scheme : SCHEMES) {
        if (scheme.kind == kind)
            return scheme.name;
    }
    return "http";
}

std::string dkProxyHostPortText(const dkProxyAddress& address)
{
    // The host is stored without brackets, and only an IPv6 literal holds a ':'. Unbracketed,
    // "::1" with port 3128 would become "::1:3128", which is itself a valid address.
    const bool brackets = address.host.find(':') != std::string::npos;
    std::string text = brackets ? "[" + address.host + "]" : address.host;
    return text + ":" + std::to_string(address.port);
}

std::string dkProxyAddressText(const dkProxyAddress& address, dkShowPassword show)
{
    std::string text;
    if (address.kind != dkProxyKind::Http)
        text = std::string(dkProxyKindScheme(address.kind)) + "://";
    if (address.hasCredentials) {
        // The ':' is escaped in the user only, because the first one ends the user when the text
        // is read again; the password may hold more.
        text += PercentEncoded(address.user, true);
        // The mask is written for an empty password too, so the text does not tell whether there
        // is one.
        if (show == dkShowPassword::Masked)
            text += ":***";
        else if (!address.password.empty())
            text += ":" + PercentEncoded(address.password, false);
        text += "@";
    }
    return text + dkProxyHostPortText(address);
}

// Addresses that differ only in the password get the same key. Host names compare without case,
// and IPv6 spellings are brought to one form: "0:0:0:0:0:0:0:1" becomes "::1".
std::string dkProxyAddressKey(const dkProxyAddress& address)
{
    std::string host = Lowered(address.host);
    unsigned char buffer[16];
    char normal[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET6, host.c_str(), buffer) == 1 && inet_ntop(AF_INET6, buffer, normal, sizeof normal))
        host = normal;
    std::string key(1, static_cast<char>('0' + static_cast<int>(address.kind)));
    // The fields are separated by NUL bytes, so the key has to be kept as a std::string with its
    // length; read as a C string it would end after the kind.
    key += '\0';
    key += address.hasCredentials ? address.user : std::string();
    key += '\0';
    key += host;
    key += '\0';
    key += std::to_string(address.port);
    return key;
}
