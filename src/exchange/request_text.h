#pragma once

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

// Host and port of the connection field ("host" or "host:port").
struct dkHostPort
{
    wxString host;
    uint16_t port = 80;
};

// Returns false for a text of 3 characters or fewer and for a port number beyond
// 65535: such a field is not tried at all. Otherwise host is the text before the
// first ':' (the whole text without one) and port the text after it read as
// strtoul does (80 without ':').
bool dkParseConnectionField(const wxString& text, dkHostPort* out);
