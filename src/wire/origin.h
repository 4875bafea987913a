#pragma once

#include "wire/tls_client.h"

#include <cstdint>
#include <string>

// The Host field names the server the request is for. Written as
// "https://host[:port]" it asks for HTTPS: through a proxy, a CONNECT tunnel to
// host:port with TLS inside; in SOAP mode, TLS straight to the server. Without the
// prefix the field is plain HTTP and is used byte for byte as it always was.
inline constexpr const char* HTTPS_PREFIX = "https://";
inline constexpr uint16_t HTTPS_DEFAULT_PORT = 443;

struct dkOrigin
{
    bool https = false;
    // The server's name or address as TLS asks for it (SNI) and checks the
    // certificate against: without brackets around an IPv6 literal.
    std::string host;
    // 443 unless the field gives a port.
    uint16_t port = HTTPS_DEFAULT_PORT;
    // host[:port] as the field gives it, brackets kept: the request's Host header
    // and the CONNECT target's text.
    std::string authority;
};

// True when the field begins with "https://" (in any case).
bool dkHostFieldIsHttps(const std::string& field);

// Reads the Host field. A field without the prefix gives https = false and the
// field itself as authority. With the prefix, false when what follows is not a
// host with an optional port: empty, a path, a user name, a port outside 1-65535,
// an unclosed bracket, or bytes that would change the request (blanks, CR, LF, NUL).
bool dkParseHostField(const std::string& field, dkOrigin* out);

// The plain Host field as the server a SOCKS proxy is asked to connect to:
// "name", "name:port", "[v6]", "[v6]:port" or a bare IPv6 literal; port 80 unless
// given; authority is the field. Returns "" or why the field names no such server.
std::string dkReadPlainTarget(const std::string& field, dkOrigin* out);

// How TLS is to be spoken: whether the certificate must verify, one more CA file
// (PEM) to trust beside the system's store ("" for none), and the versions agreed to.
struct dkTlsOptions
{
    dkTlsVerify verify = dkTlsVerify::Peer;
    std::string extraCaFile;
    dkTlsVersions versions = dkTlsVersions::Modern;
};
