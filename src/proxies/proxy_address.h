#pragma once

#include <cstdint>
#include <string>

// How the program talks to a proxy, as the scheme of its address says.
enum class dkProxyKind
{
    Http,    // no scheme or "http://": CONNECT and the proxy form of a request
    Socks4,  // "socks4://": this program resolves the target and sends its IPv4 address
    Socks4a, // "socks4a://": the proxy resolves the target name
    Socks5,  // "socks5://": this program resolves the target
    Socks5h, // "socks5h://": the proxy resolves the target name
};

// One proxy address parsed from what a user or a downloaded list wrote. host is
// kept as written (an IPv6 literal without its brackets); port is 1..65535.
struct dkProxyAddress
{
    dkProxyKind kind = dkProxyKind::Http;
    std::string user;
    std::string password;
    std::string host;
    uint16_t port = 0;
    bool hasCredentials = false;
};

// Why a text is not a proxy address; the reason text says the same in words.
enum class dkAddressFault
{
    None,
    Empty,
    BadCharacter,      // a blank or another control byte somewhere
    UnsupportedScheme, // "https://": TLS to the proxy itself
    UnknownScheme,
    BadCredentials,
    BadHost,
    MissingPort,
    BadPort,
};

// Reads "[scheme://][user:password@]host:port" or "host:port:user:password".
// host is a name, an IPv4 literal or an IPv6 literal in brackets ("[::1]:3128").
// The scheme is matched without regard to case.
// - Credentials end at the LAST '@' and the user at the FIRST ':', so a password
//   may hold ':' and '@' as typed, a user neither. "user@host:port" is a user
//   with an empty password.
// - In the "user:password@" form user and password are percent-decoded as in a
//   URL ("%40" -> '@'), so lines copied from curl mean what they meant there; a
//   '%' not followed by two hex digits stays as it is. The
//   "host:port:user:password" form of bought lists is taken literally; its
//   password may hold '@' where the text cannot be read as "user:password@"
//   ("h:80:u:p@x:1" is user "h" at x:1).
// - The port is digits only, 1..65535, and required.
// - The text is not trimmed: a blank, CR, LF, NUL or other control byte anywhere
//   makes it invalid. Bytes 0x80-0xFF in credentials are kept as they are.
// On failure out is left alone; why (and fault) say what is wrong.
bool dkParseProxyAddress(const std::string& text, dkProxyAddress* out, std::string* why,
                         dkAddressFault* fault = nullptr);

// The same from the list's two columns: the IP-number text carries the scheme and
// credentials as typed ("socks5://user:pw@10.0.0.1"), the port text the port. Here
// an IPv6 literal may also stand without brackets ("::1"). A port written in the
// IP-number text wins over the port column, as in the proxy dialog; an empty port
// column asks for one in the IP-number text.
bool dkParseProxyColumns(const std::string& ipNr, const std::string& port, dkProxyAddress* out, std::string* why,
                         dkAddressFault* fault = nullptr);

enum class dkShowPassword
{
    Plain,
    Masked, // "***" in place of the password
};

// "http", "socks4", "socks4a", "socks5" or "socks5h".
const char* dkProxyKindScheme(dkProxyKind kind);

// The address as a user writes it: "[scheme://][user:password@]host:port", the
// scheme left out for an HTTP proxy, "user@" for an empty password. Credentials
// are percent-encoded where they must be ('%', a ':' in the user, blanks and
// control bytes), so dkParseProxyAddress reads the text back to the same address.
std::string dkProxyAddressText(const dkProxyAddress& address, dkShowPassword show);

// "host:port", an IPv6 host in brackets: a CONNECT target or the connection field.
std::string dkProxyHostPortText(const dkProxyAddress& address);

// Equal for two addresses that reach the same proxy as the same user: kind, user,
// port, and the host without regard to case for a name, as the normalised
// address for a literal ("0:0::1" and "::1" are one). The password does not count.
std::string dkProxyAddressKey(const dkProxyAddress& address);
