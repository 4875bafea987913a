#pragma once

#include "wire/proxy_address.h"
#include "wire/socks.h"

#include <wx/string.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Pure pieces of one exchange: the request text and the connection field.
// Line ends are a single LF unless the user chooses CR LF; nothing is encoded,
// trimmed or checked, so what the user typed is what goes on the wire. The text grows as needed, so fields of any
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

// What the user chose beyond the fields: the method, header lines of their own and
// line ends. The defaults give the request exactly as the overloads above write it.
struct dkRequestChoices
{
    // Any HTTP token, case as typed (methods are case-sensitive).
    std::string method = "POST";
    // "Name: value" replaces the composed line of that name (case-insensitive) where
    // it stands, else it is added before the blank line; "Name:" alone (or with
    // blanks) removes the composed line. Taken in order, each acts on a composed
    // line still there: a line the user added is never replaced or removed by a
    // later one, so two lines of one new name are both sent.
    std::vector<std::string> headerLines;
    // The request line, the header lines and the blank line end in CR LF; the body
    // is unchanged and Content-Length counts it, and the request ends with it (the
    // two line feeds the LF form has always sent after the body are left out, as a
    // strict server would read them as the start of another request).
    bool crlf = false;
};

// False for GET, HEAD, OPTIONS and DELETE (exactly so written), true for every other
// method: those send no body and no Content-Type or Content-Length line.
bool dkMethodCarriesBody(const std::string& method);

// Why a method cannot be sent, "" when it can: empty, or not an HTTP token.
std::string dkMethodProblem(const std::string& method);

// Why a header line cannot be used, "" when it can: no ':', an empty name or one
// that is not a token, CR, LF or NUL in the name or the value.
std::string dkHeaderLineProblem(const std::string& line);

// The composed request with the user's choices. The request line names the method;
// a method that carries no body ends the request with the blank line after the
// header lines (no body and no trailing line feeds), one that carries a body is
// written as POST is. SOAPAction stays in SOAP mode for every method. Header lines that
// dkHeaderLineProblem refuses are not written. Default choices give the bytes of
// the overload without them.
std::string dkComposeRequest(int mode, const std::string& path, const std::string& host,
                             const std::string& body, uint16_t keepAlive, const std::string& soapAction,
                             const dkProxyRoute& route, const dkRequestChoices& choices);

// Bytes sent exactly as written. For an HTTP proxy with a user spoken to in proxy
// form (insideTunnel false: not through SOCKS, not inside a CONNECT tunnel),
// "Proxy-Authorization" is added before the blank line unless the bytes hold one;
// nothing else changes.
std::string dkExactRequest(const std::string& bytes, const dkProxyRoute& route, bool insideTunnel);

// The method a request's bytes begin with (up to the first space or line end), ""
// when the bytes begin with none.
std::string dkRequestMethodOf(std::string_view bytes);

// A URL: "http://" or "https://" (any case), host (IPv6 in brackets), optional port,
// then path and query.
struct dkRequestUrl
{
    // For the Host field: "host[:port]" for http://, "https://host[:port]" for https://.
    std::string hostField;
    // Path and query as written ("#fragment" dropped), "/" when the URL has none.
    std::string path;
};

// Reads a URL; false and why (naming the part at fault, never quoting a password)
// for another scheme, a user name, a missing or malformed host, a bad port, blanks
// or control bytes.
bool dkReadRequestUrl(const std::string& url, dkRequestUrl* out, std::string* why);

// The Request field's value for a URL's path in a mode, so the request line holds
// the path exactly once: proxy mode drops one leading '/', SOAP mode keeps it.
std::string dkRequestFieldForUrlPath(int mode, const std::string& path);

// Why a Host field cannot be used, "" when it can: a path or query in it (it belongs
// in Request), a scheme other than http:// or https://, an https:// field that names
// no host. "http://host[:port]" is fine; the scheme is not written into the request.
std::string dkHostFieldProblem(const std::string& host);

// How the Request field will be written in a mode, for a warning ("" when as given):
// in proxy mode a leading '/' gives a doubled '/', in SOAP mode a path without a
// leading '/' is written without one.
std::string dkRequestFieldNote(int mode, const std::string& path);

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
