#include "wire/request_text.h"

#include "base/byte_text.h"
#include "base/defaults.h"
#include "base/number_text.h"
#include "wire/origin.h"

#include <openssl/evp.h>

uint16_t dkNormaliseKeepAlive(uint16_t keepAlive)
{
    return keepAlive < MIN_KEEP_ALIVE_MS ? DEFAULT_KEEP_ALIVE_MS : keepAlive;
}

namespace {

// The form request's head: its request line, the fixed header lines, and the
// header that asks the next hop to keep the connection.
std::string FormHead(const std::string& requestLine, size_t bodyLength, const std::string& host,
                     const char* connectionHeader, uint16_t keepAlive)
{
    std::string head;
    head.reserve(250 + requestLine.size() + host.size());
    head += requestLine;
    head += "\nContent-Type: application/x-www-form-urlencoded";
    head += "\nAccept: text/text, text/html, text/xml";
    head += "\nAccept-Language: de, en";
    head += "\nAccept-Charset: utf-8";
    head += "\nUser-Agent: Mozilla/4.0";
    head += "\nHost: " + host;
    head += "\nContent-Length: " + std::to_string(bodyLength);
    head += "\n";
    head += connectionHeader;
    head += ": Keep-Alive";
    head += "\nKeep-Alive: " + std::to_string(keepAlive);
    return head;
}

} // namespace

std::string dkBuildProxyHead(size_t bodyLength, const std::string& path, const std::string& host,
                             uint16_t keepAlive)
{
    return FormHead("POST http://" + host + "/" + path + " HTTP/1.1", bodyLength, host, "Proxy-Connection",
                    keepAlive);
}

std::string dkBuildOriginHead(size_t bodyLength, const std::string& path, const std::string& authority,
                              uint16_t keepAlive)
{
    return FormHead("POST /" + path + " HTTP/1.1", bodyLength, authority, "Connection", keepAlive);
}

std::string dkBuildSoapHead(size_t bodyLength, const std::string& path, const std::string& host,
                            const std::string& soapAction)
{
    std::string head;
    head.reserve(150 + host.size() + path.size() + soapAction.size());
    head += "POST " + path + " HTTP/1.1";
    head += "\nHost: " + host;
    head += "\nContent-Type: text/xml; charset=utf-8";
    head += "\nContent-Length: " + std::to_string(bodyLength);
    head += "\nSOAPAction: \"" + soapAction + "\"";
    return head;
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
    dkOrigin origin;
    const bool https = dkParseHostField(host, &origin) && origin.https;
    std::string text;
    if (mode == MODE_SOAP) {
        text = dkBuildSoapHead(body.size(), path, https ? origin.authority : host, soapAction);
    } else if (https || route.socks) {
        text = dkBuildOriginHead(body.size(), path, https ? origin.authority : host, keepAlive);
    } else {
        text = dkBuildProxyHead(body.size(), path, host, keepAlive);
        if (!route.authorization.empty())
            text += "\nProxy-Authorization: " + route.authorization;
    }
    text.reserve(text.size() + body.size() + 4);
    text += "\n\n";
    text += body;
    text += "\n\n";
    return text;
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
