#pragma once

#include "wire/proxy_address.h"
#include "wire/socks.h"

#include <wx/string.h>

#include <cstdint>
#include <string>

// Pure pieces of one exchange: the request text and the connection field.
// Line ends are a single LF; nothing is encoded, trimmed or checked, so what the
// user typed is what goes on the wire. The text grows as needed, so fields of any
// length give exactly these bytes.

// Keep-alive values of 49 or less become 300.
uint16_t dkNormaliseKeepAlive(uint16_t keepAlive);

// Request line and headers of the form-encoded request in absolute form, without a
// final line end.
std::string dkBuildProxyHead(size_t bodyLength, const std::string& path, const std::string& host,
                             uint16_t keepAlive);

// The same request in origin form, for the server at the far end of a tunnel: the
// request line names the path alone, and the connection header is the server's.
std::string dkBuildOriginHead(size_t bodyLength, const std::string& path, const std::string& authority,
                              uint16_t keepAlive);

// Request line and headers of the SOAP request in origin form, without a final line end.
std::string dkBuildSoapHead(size_t bodyLength, const std::string& path, const std::string& host,
                            const std::string& soapAction);

// The whole request: head for the mode, LF LF, body, LF LF. Mode MODE_SOAP selects
// the SOAP form, every other value the proxy form. keepAlive is used as given. A host
// written "https://host[:port]" is a request that travels inside TLS: the proxy form
// becomes the origin form, and either form's Host header is host[:port] without the
// prefix.
std::string dkComposeRequest(int mode, const std::string& path, const std::string& host,
                             const std::string& body, uint16_t keepAlive, const std::string& soapAction);

// How a request reaches the Host through the proxy it is sent to.
struct dkProxyRoute
{
    // A SOCKS proxy: the connection is a tunnel to the Host, so the proxy form of the
    // request becomes the origin form, as for an https:// Host.
    bool socks = false;
    // An HTTP proxy given with a user: the value of Proxy-Authorization ("Basic ..."),
    // sent on the proxy form of the request and on CONNECT. Empty otherwise.
    std::string authorization;
};

// The route for a proxy address: SOCKS for the SOCKS kinds, Basic credentials for an
// HTTP proxy that has them.
dkProxyRoute dkRouteFor(const dkProxyAddress& proxy);

// The handshake a SOCKS proxy of this kind speaks (SOCKS5 for socks5h://, which
// differs only in who resolves the name).
dkSocksKind dkSocksKindOf(dkProxyKind kind);

// "Basic " and the base64 of "user:password", as a proxy reads them.
std::string dkBasicCredentials(const std::string& user, const std::string& password);

// Why a user cannot be sent to an HTTP proxy, "" where it can: Basic authentication
// joins user and password with ':', so a user name holding one would be read up to
// it (RFC 7617 does not allow it). SOCKS5 sends the two apart.
std::string dkBasicCredentialsProblem(const std::string& user);

// The header line for CONNECT: "Proxy-Authorization: ...\r\n", or "" without credentials.
std::string dkConnectAuthorizationLines(const dkProxyRoute& route);

// dkComposeRequest for a request that goes through the given route: the SOAP form
// is unchanged; the form request travels in origin form through SOCKS, and carries
// "Proxy-Authorization" as its last header line in proxy form when the route has
// credentials (inside TLS the credentials go on CONNECT instead, never to the server).
std::string dkComposeRequest(int mode, const std::string& path, const std::string& host,
                             const std::string& body, uint16_t keepAlive, const std::string& soapAction,
                             const dkProxyRoute& route);

// The connection field read: the proxy (or in SOAP mode the server) to connect to.
struct dkHostPort
{
    wxString host;
    uint16_t port = 80;
    // The whole address: kind and credentials as typed, host as bytes (an IPv6
    // literal without brackets), port.
    dkProxyAddress address;
};

// The connection field as a proxy address: "[scheme://][user:password@]host[:port]",
// "host:port:user:password", IPv6 in brackets or a bare IPv6 literal; port 80 where
// none is written. False (and why) for a text the proxy address parser does not read.
bool dkReadConnectionAddress(const std::string& text, dkProxyAddress* out, std::string* why);

// Returns false for a text of 3 characters or fewer but "::1", and for texts that
// are not tried at all. The field is read as a proxy address
// ("[scheme://][user:password@]host[:port]", "host:port:user:password", IPv6 in
// brackets or a bare IPv6 literal), port 80 where none is written. A text that is
// no such address but has no scheme, '@' or '[' is read as it always was: host is
// the text before the first ':' (the whole text without one) and port the text after
// it read as strtoul does; false for a port number beyond 65535. why, when given,
// says what is wrong with a text that is not tried.
bool dkParseConnectionField(const wxString& text, dkHostPort* out, std::string* why = nullptr);

// The connection field for a List row: its IP-number text as typed (scheme and
// credentials included), ':' and its port text; a bare IPv6 literal at the end of
// the IP-number text is put in brackets ("::1" and "3128" give "[::1]:3128").
wxString dkConnectionFieldForRow(const wxString& ipNr, const wxString& port);
