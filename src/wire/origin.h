#pragma once

#include "wire/tls_client.h"

#include <cstdint>
#include <string>

// The Host field names the server the request is for. Written as
// "https://host[:port]" it asks for HTTPS: through a proxy, a CONNECT tunnel to
// host:port with TLS inside; in SOAP mode, TLS straight to the server. Written
// "http://host[:port]" it is plain HTTP to host[:port]; the scheme is not written
// into the request. Without either prefix the field is plain HTTP and is used byte
// for byte as it always was.
inline constexpr const char* HTTPS_PREFIX = "https://";
inline constexpr const char* HTTP_PREFIX = "http://";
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
// True when the field begins with "http://" (in any case).
bool dkHostFieldIsHttp(const std::string& field);

// Reads the Host field. A field without a prefix gives https = false and the field
// itself as authority. With "https://" or "http://", false when what follows is not
// a host with an optional port: empty, a path, a user name, a port outside 1-65535,
// an unclosed bracket, or bytes that would change the request (blanks, CR, LF, NUL);
// the authority is then what follows the prefix, and for http:// host and port
// (80 unless given) are filled in too.
bool dkParseHostField(const std::string& field, dkOrigin* out);

// The Host field as the request's Host header and target name it: the authority
// of a field dkParseHostField reads, else the field as typed.
std::string dkHostFieldAuthority(const std::string& field);

// The plain Host field as the server a SOCKS proxy is asked to connect to:
// "name", "name:port", "[v6]", "[v6]:port" or a bare IPv6 literal, any of them
// after "http://"; port 80 unless given; authority is the field without the prefix. Returns "" or why the field names no such server.
std::string dkReadPlainTarget(const std::string& field, dkOrigin* out);

// How TLS is to be spoken: whether the certificate must verify, one more CA file
// (PEM) to trust beside the system's store ("" for none), and the versions agreed to.
struct dkTlsOptions
{
    dkTlsVerify verify = dkTlsVerify::Peer;
    std::string extraCaFile;
    dkTlsVersions versions = dkTlsVersions::Modern;
};
