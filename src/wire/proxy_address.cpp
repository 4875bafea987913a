#include "wire/proxy_address.h"

#include "base/number_text.h"
#include "wire/check_host.h"

#include <arpa/inet.h>

#include <algorithm>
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

const Scheme SCHEMES[] = {
    {"http", dkProxyKind::Http},       {"socks4", dkProxyKind::Socks4},   {"socks4a", dkProxyKind::Socks4a},
    {"socks5", dkProxyKind::Socks5},   {"socks5h", dkProxyKind::Socks5h},
};

std::string Lowered(std::string text)
{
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

// Every byte the reader gives a meaning to, and every one a terminal might act on.
// A '#' is only a comment where it begins a line, which only a user can do.
std::string PercentEncoded(const std::string& text, bool first)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7f || c == '%' || c == ':' || c == '@' || c == '/' || (first && i == 0 && c == '#')) {
            result += '%';
            result += HEX[c >> 4];
            result += HEX[c & 15];
        } else {
            result += static_cast<char>(c);
        }
    }
    return result;
}

bool IsIpv6Literal(const std::string& host)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool IsIpv4Literal(const std::string& host)
{
    unsigned char buffer[4];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1;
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
    if (text.find_first_not_of("0123456789") != std::string::npos)
        *failure = {dkAddressFault::BadPort, "the port is not a number"};
    else
        *failure = {dkAddressFault::BadPort, "the port is not within 1 to 65535"};
    return false;
}

const size_t NONE = std::string::npos;

// How a text splits into its parts, before any part is judged. Every offset is into
// the whole text; NONE where the part is not there.
struct Layout
{
    size_t restBegin = 0; // after "scheme://"
    bool schemeWritten = false;
    bool urlForm = false;   // "user:password@" before the host
    bool colonForm = false; // ":user:password" after the port
    size_t userBegin = NONE, userEnd = NONE;
    size_t passwordBegin = NONE, passwordEnd = NONE;
    size_t hostBegin = NONE, hostEnd = NONE; // an IPv6 literal without its brackets
    bool bracketed = false;
    bool unclosedBracket = false; // "[" without "]"
    bool textAfterBracket = false; // "]" followed by something else than ":"
    bool bareIpv6 = false;         // the host part is a whole IPv6 literal
    size_t portBegin = NONE, portEnd = NONE;
    size_t afterPortBegin = NONE; // the ':' that follows the port
};

bool IsHostNameByte(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }

// Whether rest (text after the scheme) begins as "host:port:" does, host an IP
// literal, "localhost" or a dotted name: such a text with an '@' in it is a bought
// list's line whose password holds the '@'. The port counts as one when it is
// empty or begins with a digit, so that a bad port is told as one.
bool BeginsLikeHostAndPort(const std::string& rest)
{
    size_t portBegin = 0;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == NONE || !IsIpv6Literal(rest.substr(1, close - 1)) || close + 1 >= rest.size() ||
            rest[close + 1] != ':')
            return false;
        portBegin = close + 2;
    } else {
        const size_t colon = rest.find(':');
        if (colon == NONE || colon == 0)
            return false;
        const std::string head = rest.substr(0, colon);
        for (unsigned char c : head)
            if (!IsHostNameByte(c))
                return false;
        if (!IsIpv4Literal(head) && head.find('.') == NONE && Lowered(head) != "localhost")
            return false;
        portBegin = colon + 1;
    }
    const size_t portEnd = rest.find_first_of(":@", portBegin);
    if (portEnd == NONE || rest[portEnd] != ':')
        return false;
    return portEnd == portBegin || std::isdigit(static_cast<unsigned char>(rest[portBegin]));
}

// The host part from begin to the end of text: "host[:port[:user:password]]",
// "[v6][:port[...]]" or, where allowed, a whole IPv6 literal.
void SplitHostPart(const std::string& text, size_t begin, Layout* layout)
{
    const std::string part = text.substr(begin);
    size_t portColon = NONE;
    if (!part.empty() && part[0] == '[') {
        layout->bracketed = true;
        const size_t close = part.find(']');
        if (close == NONE) {
            layout->unclosedBracket = true;
            return;
        }
        layout->hostBegin = begin + 1;
        layout->hostEnd = begin + close;
        if (close + 1 < part.size()) {
            if (part[close + 1] != ':') {
                layout->textAfterBracket = true;
                return;
            }
            portColon = close + 1;
        }
    } else if (part.find(':') != part.rfind(':') && IsIpv6Literal(part)) {
        layout->bareIpv6 = true;
        layout->hostBegin = begin;
        layout->hostEnd = text.size();
    } else {
        portColon = part.find(':');
        layout->hostBegin = begin;
        layout->hostEnd = portColon == NONE ? text.size() : begin + portColon;
    }
    if (portColon == NONE)
        return;
    layout->portBegin = begin + portColon + 1;
    const size_t next = part.find(':', portColon + 1);
    layout->portEnd = next == NONE ? text.size() : begin + next;
    if (next == NONE)
        return;
    // ":user:password" after the port; the password keeps any further ':'.
    layout->afterPortBegin = begin + next;
    if (layout->urlForm)
        return;
    layout->colonForm = true;
    layout->userBegin = begin + next + 1;
    const size_t colon = part.find(':', next + 1);
    layout->userEnd = colon == NONE ? text.size() : begin + colon;
    if (colon != NONE) {
        layout->passwordBegin = begin + colon + 1;
        layout->passwordEnd = text.size();
    }
}

// The one place an address text is taken apart: every reader, and the masking of a
// password, goes by this.
Layout Split(const std::string& text)
{
    Layout layout;
    const size_t separator = text.find("://");
    if (separator != NONE && text.find_first_of(":@") == separator) {
        layout.schemeWritten = true;
        layout.restBegin = separator + 3;
    }
    const std::string rest = text.substr(layout.restBegin);
    const size_t at = rest.rfind('@');
    if (at == NONE || BeginsLikeHostAndPort(rest)) {
        SplitHostPart(text, layout.restBegin, &layout);
        return layout;
    }
    layout.urlForm = true;
    const size_t colon = rest.find(':');
    layout.userBegin = layout.restBegin;
    layout.userEnd = layout.restBegin + std::min(colon, at);
    if (colon < at) {
        layout.passwordBegin = layout.restBegin + colon + 1;
        layout.passwordEnd = layout.restBegin + at;
    }
    SplitHostPart(text, layout.restBegin + at + 1, &layout);
    return layout;
}

std::string Piece(const std::string& text, size_t begin, size_t end)
{
    return begin == NONE ? std::string() : text.substr(begin, end - begin);
}

void FillSpans(const Layout& layout, dkAddressSpans* spans)
{
    if (!spans)
        return;
    spans->schemeWritten = layout.schemeWritten;
    spans->colonForm = layout.colonForm;
    spans->portBegin = layout.portBegin;
    spans->portEnd = layout.portEnd;
    spans->passwordBegin = layout.passwordBegin;
    spans->passwordEnd = layout.passwordEnd;
}

bool IsKnownScheme(const std::string& written)
{
    const std::string scheme = Lowered(written);
    for (const Scheme& candidate : SCHEMES)
        if (scheme == candidate.name)
            return true;
    return scheme == "https";
}

bool ReadScheme(const std::string& text, const Layout& layout, dkProxyAddress* address, Failure* failure)
{
    if (!layout.schemeWritten)
        return true;
    const std::string scheme = Lowered(text.substr(0, layout.restBegin - 3));
    for (const Scheme& candidate : SCHEMES) {
        if (scheme == candidate.name) {
            address->kind = candidate.kind;
            return true;
        }
    }
    if (scheme == "https")
        *failure = {dkAddressFault::UnsupportedScheme, "https:// proxies (TLS to the proxy itself) are not supported"};
    else
        *failure = {dkAddressFault::UnknownScheme,
                    "the scheme is none of http, socks4, socks4a, socks5 and socks5h"};
    return false;
}

bool ReadCredentials(const std::string& text, const Layout& layout, dkProxyAddress* address, Failure* failure)
{
    if (layout.urlForm) {
        if (layout.afterPortBegin != NONE) {
            *failure = {dkAddressFault::BadCredentials, "credentials both before '@' and after the port"};
            return false;
        }
        address->user = PercentDecoded(Piece(text, layout.userBegin, layout.userEnd));
        address->password = PercentDecoded(Piece(text, layout.passwordBegin, layout.passwordEnd));
        address->hasCredentials = true;
        if (address->user.empty()) {
            *failure = {dkAddressFault::BadCredentials, "the user name before '@' is empty"};
            return false;
        }
    } else if (layout.colonForm) {
        if (layout.passwordBegin == NONE) {
            *failure = {dkAddressFault::BadCredentials,
                        "a user after the port needs a password after it: host:port:user:password"};
            return false;
        }
        address->user = Piece(text, layout.userBegin, layout.userEnd);
        address->password = Piece(text, layout.passwordBegin, layout.passwordEnd);
        address->hasCredentials = true;
        if (address->user.empty()) {
            *failure = {dkAddressFault::BadCredentials, "the user name after the port is empty"};
            return false;
        }
    }
    return true;
}

bool ReadHost(const std::string& text, const Layout& layout, PortRule rule, dkProxyAddress* address,
              Failure* failure)
{
    if (layout.unclosedBracket) {
        *failure = {dkAddressFault::BadHost, "the '[' before an IPv6 address has no ']'"};
        return false;
    }
    address->host = Piece(text, layout.hostBegin, layout.hostEnd);
    if (layout.bracketed && !IsIpv6Literal(address->host)) {
        *failure = {dkAddressFault::BadHost, "the host in brackets is not an IPv6 address"};
        return false;
    }
    if (layout.textAfterBracket) {
        *failure = {dkAddressFault::BadHost, "unexpected text after the IPv6 address's ']'"};
        return false;
    }
    if (layout.bareIpv6 && rule == PortRule::InText) {
        *failure = {dkAddressFault::BadHost, "an IPv6 address with a port is written in brackets: [address]:port"};
        return false;
    }
    if (address->host.empty()) {
        *failure = {dkAddressFault::BadHost, "the host is missing"};
        return false;
    }
    if (dkClassifyHost(address->host) == dkHostKind::Invalid) {
        *failure = {dkAddressFault::BadHost, "the host is neither a host name nor a proxy's IP address"};
        return false;
    }
    return true;
}

// On return the port is 0 when none was written and the rule lets it come separately.
bool Parse(const std::string& text, PortRule rule, dkProxyAddress* address, Failure* failure, const Layout& layout)
{
    if (text.empty()) {
        *failure = {dkAddressFault::Empty, "the address is empty"};
        return false;
    }
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) {
            *failure = {dkAddressFault::BadCharacter, "the address holds a blank or a control character"};
            return false;
        }
    }
    if (!ReadScheme(text, layout, address, failure) || !ReadCredentials(text, layout, address, failure) ||
        !ReadHost(text, layout, rule, address, failure))
        return false;
    address->port = 0;
    if (layout.portBegin != NONE || rule == PortRule::InText) {
        if (!ReadPort(Piece(text, layout.portBegin, layout.portEnd), &address->port, failure))
            return false;
    }
    const bool socks5 = address->kind == dkProxyKind::Socks5 || address->kind == dkProxyKind::Socks5h;
    if (socks5 && (address->user.size() > SOCKS5_CREDENTIAL_MAX || address->password.size() > SOCKS5_CREDENTIAL_MAX)) {
        *failure = {dkAddressFault::BadCredentials, "a SOCKS5 user name or password is at most 255 bytes"};
        return false;
    }
    return true;
}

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

bool dkParseProxyAddress(const std::string& text, dkProxyAddress* out, std::string* why, dkAddressFault* fault,
                         dkAddressSpans* spans)
{
    dkProxyAddress address;
    Failure failure{dkAddressFault::None, std::string()};
    const Layout layout = Split(text);
    FillSpans(layout, spans);
    const bool ok = Parse(text, PortRule::InText, &address, &failure, layout);
    return Report(ok, address, failure, out, why, fault);
}

bool dkParseProxyColumns(const std::string& ipNr, const std::string& port, dkProxyAddress* out, std::string* why,
                         dkAddressFault* fault, dkAddressSpans* spans)
{
    dkProxyAddress address;
    Failure failure{dkAddressFault::None, std::string()};
    const Layout layout = Split(ipNr);
    FillSpans(layout, spans);
    bool ok = Parse(ipNr, port.empty() ? PortRule::InText : PortRule::Separate, &address, &failure, layout);
    if (ok && address.port == 0)
        ok = ReadPort(port, &address.port, &failure);
    return Report(ok, address, failure, out, why, fault);
}

bool dkColumnsMayHoldPassword(const std::string& ipNr, const std::string& port)
{
    dkProxyAddress address;
    if (dkParseProxyColumns(ipNr, port, &address, nullptr))
        return address.hasCredentials;
    const Layout layout = Split(ipNr);
    return layout.urlForm || layout.passwordBegin != NONE || dkMaskedColumnText(ipNr, port) != ipNr;
}

std::string dkMaskedColumnText(const std::string& ipNr, const std::string&)
{
    // Where a password stands depends on the IP-number text alone.
    const Layout layout = Split(ipNr);
    if (layout.urlForm && layout.schemeWritten && !IsKnownScheme(ipNr.substr(0, layout.restBegin - 3)))
        // "buyer://secret@host": what looks like a scheme may be a user whose
        // password begins with "//".
        return ipNr.substr(0, layout.restBegin - 3) + ":***";
    if (layout.urlForm && layout.afterPortBegin != NONE)
        // Credentials on both sides of the host: which is which cannot be told.
        return ipNr.substr(0, layout.userEnd) + ":***";
    if (layout.passwordBegin != NONE)
        return ipNr.substr(0, layout.passwordBegin) + "***" + ipNr.substr(layout.passwordEnd);
    // A broken bracket hides where the port and the credentials after it would stand.
    const bool brokenBracket = layout.unclosedBracket || layout.textAfterBracket;
    if (!layout.urlForm && brokenBracket && std::count(ipNr.begin() + layout.restBegin, ipNr.end(), ':') >= 3)
        return ipNr.substr(0, layout.restBegin) + "***";
    return ipNr;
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
        text += PercentEncoded(address.user, true);
        if (show == dkShowPassword::Masked)
            text += ":***";
        else if (!address.password.empty())
            text += ":" + PercentEncoded(address.password, false);
        text += "@";
    }
    return text + dkProxyHostPortText(address);
}

std::string dkProxyAddressKey(const dkProxyAddress& address)
{
    std::string host = Lowered(address.host);
    unsigned char buffer[16];
    char normal[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET6, host.c_str(), buffer) == 1 && inet_ntop(AF_INET6, buffer, normal, sizeof normal))
        host = normal;
    std::string key(1, static_cast<char>('0' + static_cast<int>(address.kind)));
    key += '\0';
    key += address.hasCredentials ? address.user : std::string();
    key += '\0';
    key += host;
    key += '\0';
    key += std::to_string(address.port);
    return key;
}
