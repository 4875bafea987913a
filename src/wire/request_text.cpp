#include "wire/request_text.h"

#include "base/ascii_case.h"
#include "base/byte_text.h"
#include "base/defaults.h"
#include "base/number_text.h"
#include "wire/origin.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>

uint16_t dkNormaliseKeepAlive(uint16_t keepAlive)
{
    return keepAlive < MIN_KEEP_ALIVE_MS ? DEFAULT_KEEP_ALIVE_MS : keepAlive;
}

namespace {

// A request's head as lines without their line ends: the request line first.
using HeadLines = std::vector<std::string>;

std::string Joined(const HeadLines& lines, const char* lineEnd)
{
    std::string text;
    size_t size = 0;
    for (const std::string& line : lines)
        size += line.size() + 2;
    text.reserve(size);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += lineEnd;
        text += lines[i];
    }
    return text;
}

// The form request's head: its request line, the fixed header lines, and the
// header that asks the next hop to keep the connection. Without a body there is no
// Content-Type or Content-Length line.
HeadLines FormLines(const std::string& requestLine, bool withBody, size_t bodyLength, const std::string& host,
                    const char* connectionHeader, uint16_t keepAlive)
{
    HeadLines lines{requestLine};
    if (withBody)
        lines.push_back("Content-Type: application/x-www-form-urlencoded");
    lines.push_back("Accept: text/text, text/html, text/xml");
    lines.push_back("Accept-Language: de, en");
    lines.push_back("Accept-Charset: utf-8");
    lines.push_back("User-Agent: Mozilla/4.0");
    lines.push_back("Host: " + host);
    if (withBody)
        lines.push_back("Content-Length: " + std::to_string(bodyLength));
    lines.push_back(std::string(connectionHeader) + ": Keep-Alive");
    lines.push_back("Keep-Alive: " + std::to_string(keepAlive));
    return lines;
}

HeadLines SoapLines(const std::string& requestLine, bool withBody, size_t bodyLength, const std::string& host,
                    const std::string& soapAction)
{
    HeadLines lines{requestLine, "Host: " + host};
    if (withBody) {
        lines.push_back("Content-Type: text/xml; charset=utf-8");
        lines.push_back("Content-Length: " + std::to_string(bodyLength));
    }
    lines.push_back("SOAPAction: \"" + soapAction + "\"");
    return lines;
}

// tchar of RFC 9110: what a method and a field name are made of.
bool IsTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// The field name of a header line: the text before its first ':'.
std::string_view NameOf(std::string_view line) { return line.substr(0, line.find(':')); }

bool ValueIsEmpty(std::string_view line)
{
    const std::string_view value = line.substr(line.find(':') + 1);
    return value.find_first_not_of(" \t") == std::string_view::npos;
}

// The user's header lines applied to the composed head: each acts on the composed
// line of its name while that line is still there (replaced in place, or removed
// by "Name:" alone); any other line is added at the end. Lines the user added are
// never replaced by later ones.
void ApplyHeaderLines(HeadLines* lines, const std::vector<std::string>& headerLines)
{
    std::vector<bool> composed(lines->size(), true);
    composed[0] = false; // the request line is no header
    for (const std::string& line : headerLines) {
        if (!dkHeaderLineProblem(line).empty())
            continue;
        const std::string_view name = NameOf(line);
        size_t at = 0;
        for (size_t i = 1; i < lines->size() && at == 0; ++i)
            if (composed[i] && dkEqualsNoCase(NameOf((*lines)[i]), name))
                at = i;
        if (at == 0) {
            if (!ValueIsEmpty(line)) {
                lines->push_back(line);
                composed.push_back(false);
            }
        } else if (ValueIsEmpty(line)) {
            lines->erase(lines->begin() + static_cast<std::ptrdiff_t>(at));
            composed.erase(composed.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            (*lines)[at] = line;
            composed[at] = false;
        }
    }
}

// Where the blank line that ends a request's head begins, and how long it is (1 for
// LF, 2 for CR LF); npos when the bytes hold none.
size_t BlankLineAt(const std::string& bytes, size_t* length)
{
    size_t lineStart = 0;
    for (size_t lf = bytes.find('\n'); lf != std::string::npos; lf = bytes.find('\n', lineStart)) {
        if (lineStart > 0 && (lf == lineStart || (lf == lineStart + 1 && bytes[lineStart] == '\r'))) {
            *length = lf + 1 - lineStart;
            return lineStart;
        }
        lineStart = lf + 1;
    }
    return std::string::npos;
}

} // namespace

std::string dkBuildProxyHead(size_t bodyLength, const std::string& path, const std::string& host,
                             uint16_t keepAlive)
{
    return Joined(FormLines("POST http://" + host + "/" + path + " HTTP/1.1", true, bodyLength, host,
                            "Proxy-Connection", keepAlive),
                  "\n");
}

std::string dkBuildOriginHead(size_t bodyLength, const std::string& path, const std::string& authority,
                              uint16_t keepAlive)
{
    return Joined(FormLines("POST /" + path + " HTTP/1.1", true, bodyLength, authority, "Connection", keepAlive),
                  "\n");
}

std::string dkBuildSoapHead(size_t bodyLength, const std::string& path, const std::string& host,
                            const std::string& soapAction)
{
    return Joined(SoapLines("POST " + path + " HTTP/1.1", true, bodyLength, host, soapAction), "\n");
}

std::string dkComposeRequest(int mode, const std::string& path, const std::string& host,
                             const std::string& body, uint16_t keepAlive, const std::string& soapAction)
{
    return dkComposeRequest(mode, path, host, body, keepAlive, soapAction, dkProxyRoute());
}

dkProxyRoute dkRouteFor(const dkProxyAddress& proxy)
{
    dkProxyRoute route;
    route.socks = proxy.kind != dkProxyKind::Http;
    if (!route.socks && proxy.hasCredentials)
        route.authorization = dkBasicCredentials(proxy.user, proxy.password);
    return route;
}

dkSocksKind dkSocksKindOf(dkProxyKind kind)
{
    switch (kind) {
    case dkProxyKind::Socks4: return dkSocksKind::Socks4;
    case dkProxyKind::Socks4a: return dkSocksKind::Socks4a;
    default: return dkSocksKind::Socks5;
    }
}

std::string dkBasicCredentialsProblem(const std::string& user)
{
    if (user.find(':') == std::string::npos)
        return std::string();
    return "the user name holds a ':', which an HTTP proxy's Basic authentication cannot carry";
}

std::string dkBasicCredentials(const std::string& user, const std::string& password)
{
    const std::string plain = user + ":" + password;
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&encoded[0]),
                                  reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    encoded.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return "Basic " + encoded;
}

std::string dkConnectAuthorizationLines(const dkProxyRoute& route)
{
    return route.authorization.empty() ? std::string() : "Proxy-Authorization: " + route.authorization + "\r\n";
}

std::string dkComposeRequest(int mode, const std::string& path, const std::string& host,
                             const std::string& body, uint16_t keepAlive, const std::string& soapAction,
                             const dkProxyRoute& route)
{
    return dkComposeRequest(mode, path, host, body, keepAlive, soapAction, route, dkRequestChoices());
}

bool dkMethodCarriesBody(const std::string& method)
{
    return method != "GET" && method != "HEAD" && method != "OPTIONS" && method != "DELETE";
}

std::string dkMethodProblem(const std::string& method)
{
    if (method.empty())
        return "the HTTP method is empty";
    if (!IsToken(method))
        return "the HTTP method \"" + dkPrintableUtf8(method) +
               "\" is not a token: only letters, digits and !#$%&'*+-.^_`|~ may be in it";
    return std::string();
}

std::string dkHeaderLineProblem(const std::string& line)
{
    const size_t colon = line.find(':');
    const struct
    {
        char byte;
        const char* name;
    } refused[] = {{'\r', "a CR"}, {'\n', "a LF"}, {'\0', "a NUL byte"}};
    for (const auto& r : refused) {
        const size_t at = line.find(r.byte);
        if (at != std::string::npos)
            return std::string("the header line holds ") + r.name + " in its " + (at < colon ? "name" : "value");
    }
    if (colon == std::string::npos)
        return "the header line \"" + dkPrintableUtf8(line) + "\" has no ':' between name and value";
    if (colon == 0)
        return "the header line \"" + dkPrintableUtf8(line) + "\" has no name before its ':'";
    if (!IsToken(std::string_view(line).substr(0, colon)))
        return "the header name \"" + dkPrintableUtf8(line.substr(0, colon)) +
               "\" is not a token: only letters, digits and !#$%&'*+-.^_`|~ may be in it, no blank";
    return std::string();
}

std::string dkComposeRequest(int mode, const std::string& path, const std::string& host,
                             const std::string& body, uint16_t keepAlive, const std::string& soapAction,
                             const dkProxyRoute& route, const dkRequestChoices& choices)
{
    dkOrigin origin;
    const bool read = dkParseHostField(host, &origin);
    const bool https = read && origin.https;
    const std::string& authority = read ? origin.authority : host;
    const bool withBody = dkMethodCarriesBody(choices.method);
    const std::string& method = choices.method;
    HeadLines lines;
    if (mode == MODE_SOAP) {
        lines = SoapLines(method + " " + path + " HTTP/1.1", withBody, body.size(), authority, soapAction);
    } else if (https || route.socks) {
        lines = FormLines(method + " /" + path + " HTTP/1.1", withBody, body.size(), authority, "Connection",
                          keepAlive);
    } else {
        lines = FormLines(method + " http://" + authority + "/" + path + " HTTP/1.1", withBody, body.size(),
                          authority, "Proxy-Connection", keepAlive);
        if (!route.authorization.empty())
            lines.push_back("Proxy-Authorization: " + route.authorization);
    }
    ApplyHeaderLines(&lines, choices.headerLines);
    const char* lineEnd = choices.crlf ? "\r\n" : "\n";
    std::string text = Joined(lines, lineEnd);
    text.reserve(text.size() + body.size() + 8);
    text += lineEnd;
    text += lineEnd;
    if (!withBody)
        return text;
    text += body;
    // The form has always ended in two more line feeds after the body; a request
    // with CR LF line ends is for a strict server and ends where its length says.
    if (!choices.crlf)
        text += "\n\n";
    return text;
}

std::string dkExactRequest(const std::string& bytes, const dkProxyRoute& route, bool insideTunnel)
{
    if (route.authorization.empty() || route.socks || insideTunnel)
        return bytes;
    size_t blankLength = 0;
    size_t at = BlankLineAt(bytes, &blankLength);
    std::string lineEnd = blankLength == 2 ? "\r\n" : "\n";
    if (at == std::string::npos) {
        // No blank line: the header block runs to the end; the line goes after its
        // last whole line.
        const size_t lastLf = bytes.rfind('\n');
        if (lastLf == std::string::npos)
            return bytes;
        at = lastLf + 1;
        lineEnd = lastLf > 0 && bytes[lastLf - 1] == '\r' ? "\r\n" : "\n";
    }
    // Header lines are those after the request line, up to the blank line.
    const size_t firstLf = bytes.find('\n');
    for (size_t start = firstLf + 1; start < at;) {
        const size_t lf = bytes.find('\n', start);
        if (dkEqualsNoCase(NameOf(std::string_view(bytes).substr(start, lf - start)), "Proxy-Authorization"))
            return bytes;
        start = lf + 1;
    }
    return bytes.substr(0, at) + "Proxy-Authorization: " + route.authorization + lineEnd + bytes.substr(at);
}

std::string dkRequestMethodOf(std::string_view bytes)
{
    size_t end = 0;
    while (end < bytes.size() && IsTokenChar(bytes[end]))
        ++end;
    if (end == 0 || (end < bytes.size() && bytes[end] != ' ' && bytes[end] != '\r' && bytes[end] != '\n'))
        return std::string();
    return std::string(bytes.substr(0, end));
}

std::string dkRequestFieldForUrlPath(int mode, const std::string& path)
{
    if (mode != MODE_SOAP && !path.empty() && path[0] == '/')
        return path.substr(1);
    return path;
}

std::string dkRequestFieldNote(int mode, const std::string& path)
{
    if (mode == MODE_SOAP) {
        if (path.empty() || path[0] != '/')
            return "the Request field has no leading '/': SOAP mode writes it as given, without one";
        return std::string();
    }
    if (!path.empty() && path[0] == '/')
        return "the Request field begins with '/': Proxy mode writes a '/' before it, so the path has a doubled '/'";
    return std::string();
}

namespace {

bool Refuse(std::string* why, std::string reason)
{
    if (why)
        *why = std::move(reason);
    return false;
}

// A host name as a URL may hold one: letters, digits, '-', '.', '_' and '~'.
bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// host[:port] of a URL: a name, an IPv4 number, or an IPv6 literal in brackets.
bool ReadAuthority(std::string_view authority, std::string* why)
{
    if (authority.find('@') != std::string_view::npos)
        return Refuse(why, "the URL holds a user (user@host): a proxy's user goes in its address, not in the URL");
    std::string_view host = authority;
    std::string_view port;
    bool portWritten = false;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return Refuse(why, "the URL's host has a '[' without its ']'");
        host = authority.substr(1, close - 1);
        const std::string_view tail = authority.substr(close + 1);
        if (!tail.empty()) {
            if (tail.front() != ':')
                return Refuse(why, "the URL's host is followed by text that is no port");
            port = tail.substr(1);
            portWritten = true;
        }
        in6_addr address{};
        if (inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1)
            return Refuse(why, "the URL's host in brackets is not an IPv6 address");
    } else {
        const size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            if (authority.find(':', colon + 1) != std::string_view::npos)
                return Refuse(why, "the URL's host is an IPv6 address without brackets ([::1])");
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            portWritten = true;
        }
        if (host.empty())
            return Refuse(why, "the URL names no host");
        if (!std::all_of(host.begin(), host.end(), IsNameChar))
            return Refuse(why, "the URL's host \"" + dkPrintableUtf8(std::string(host)) +
                                   "\" holds a character a host name cannot have");
    }
    uint16_t number = 0;
    if (portWritten && !dkDigitsToPort(port, &number))
        // Not quoted: a password written without its '@' could be what follows the ':'.
        return Refuse(why, "the URL's port is not a number within 1 to 65535");
    return true;
}

} // namespace

bool dkReadRequestUrl(const std::string& url, dkRequestUrl* out, std::string* why)
{
    const bool https = dkStartsWithNoCase(url, HTTPS_PREFIX);
    if (!https && !dkStartsWithNoCase(url, HTTP_PREFIX)) {
        const size_t scheme = url.find("://");
        // What comes before "://" is a scheme only when it is one word; a password is
        // never quoted.
        if (scheme != std::string::npos && scheme > 0 && scheme <= 16 && url.find_first_of(":@/") == scheme)
            return Refuse(why, "the URL's scheme \"" + dkPrintableUtf8(url.substr(0, scheme)) +
                                   "://\" is not http:// or https://");
        return Refuse(why, "the URL does not begin with http:// or https://");
    }
    const std::string rest = url.substr(std::string(https ? HTTPS_PREFIX : HTTP_PREFIX).size());
    const size_t end = rest.find_first_of("/?#");
    const std::string authority = rest.substr(0, end);
    const auto control = std::find_if(url.begin(), url.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ';
    });
    if (control != url.end()) {
        const size_t at = static_cast<size_t>(control - url.begin());
        const size_t authorityEnd = (https ? 8 : 7) + authority.size();
        const bool inPath = at >= authorityEnd;
        return Refuse(why, std::string("the URL's ") + (inPath ? "path" : "host") + " holds " +
                               (*control == ' ' ? "a space" : "a control byte") +
                               (inPath ? ": write it as %20 or the like" : ""));
    }
    if (!ReadAuthority(authority, why))
        return false;
    dkRequestUrl result;
    result.hostField = (https ? std::string(HTTPS_PREFIX) : std::string()) + authority;
    std::string path = end == std::string::npos ? std::string() : rest.substr(end);
    path = path.substr(0, path.find('#'));
    if (path.empty() || path[0] == '?')
        path = "/" + path;
    result.path = path;
    *out = result;
    return true;
}

std::string dkHostFieldProblem(const std::string& host)
{
    if (host.empty())
        return "the Host field is empty";
    const size_t scheme = host.find("://");
    const bool https = dkHostFieldIsHttps(host);
    if (!https && !dkHostFieldIsHttp(host) && scheme != std::string::npos && host.find_first_of(":@/") == scheme)
        return "the Host field's scheme \"" + dkPrintableUtf8(host.substr(0, scheme)) +
               "://\" is not http:// or https://";
    const size_t after = https ? 8 : dkHostFieldIsHttp(host) ? 7 : 0;
    if (host.find_first_of("/?#", after) != std::string::npos)
        return "the Host field holds a path or query: it belongs in the Request field";
    dkOrigin origin;
    if (!dkParseHostField(host, &origin))
        return std::string("the Host field is not ") + (https ? "https" : "http") +
               "://host or " + (https ? "https" : "http") + "://host:port (a user, a blank or a bad port)";
    return std::string();
}

bool dkReadConnectionAddress(const std::string& text, dkProxyAddress* out, std::string* why)
{
    return dkParseProxyColumns(text, "80", out, why);
}

bool dkParseConnectionField(const wxString& text, dkHostPort* out, std::string* why)
{
    const std::string bytes = dkTextToBytes(text);
    dkHostPort result;
    std::string reason;
    const bool read = dkReadConnectionAddress(bytes, &result.address, &reason);
    // Short texts are typing in progress; "::1" is the one short address.
    if (text.length() <= 3 && !(read && result.address.host.find(':') != std::string::npos)) {
        if (why)
            *why = "the address is too short";
        return false;
    }
    if (read) {
        result.host = dkBytesToText(result.address.host);
        result.port = result.address.port;
        *out = result;
        return true;
    }
    if (bytes.find("://") != std::string::npos || bytes.find_first_of("@[") != std::string::npos) {
        if (why)
            *why = reason;
        return false;
    }
    const int colon = text.Find(':');
    if (colon == wxNOT_FOUND) {
        result.host = text;
    } else {
        result.host = text.Left(static_cast<size_t>(colon));
        const uint32_t port = dkTextToNumber(text.Mid(static_cast<size_t>(colon) + 1));
        // Cut to 16 bits, a larger number would name another port.
        if (port > 65535) {
            if (why)
                *why = "the port is beyond 65535";
            return false;
        }
        result.port = static_cast<uint16_t>(port);
    }
    result.address.host = dkTextToBytes(result.host);
    result.address.port = result.port;
    *out = result;
    return true;
}

wxString dkConnectionFieldForRow(const wxString& ipNr, const wxString& port)
{
    const std::string bytes = dkTextToBytes(ipNr);
    dkProxyAddress address;
    dkAddressSpans spans;
    const std::string& host = address.host;
    const bool read = dkParseProxyColumns(bytes, dkTextToBytes(port), &address, nullptr, nullptr, &spans);
    // A port written in the text ("host:port:user:password") is the one used: another
    // after it would become part of the password.
    if (read && spans.portBegin != std::string::npos)
        return ipNr;
    if (read && host.find(':') != std::string::npos && bytes.size() >= host.size() &&
        bytes.compare(bytes.size() - host.size(), host.size(), host) == 0)
        return dkBytesToText(bytes.substr(0, bytes.size() - host.size()) + "[" + host + "]") + ":" + port;
    return ipNr + ":" + port;
}
