#pragma once

#include <cstddef>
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

// Where the parts of an address text stand in it (byte offsets into the text given,
// npos where the text holds no such part). Filled as far as the text could be split,
// also when it is no address: a password's place is known once the form is.
struct dkAddressSpans
{
    bool schemeWritten = false; // "http://" is told from no scheme here
    bool colonForm = false;     // "host:port:user:password"
    size_t portBegin = std::string::npos;
    size_t portEnd = std::string::npos;
    size_t passwordBegin = std::string::npos; // a password, "" included ("user:@host")
    size_t passwordEnd = std::string::npos;
};

// Reads "[scheme://][user:password@]host:port" or "host:port:user:password".
// host is a name, an IPv4 literal or an IPv6 literal in brackets ("[::1]:3128").
// The scheme is matched without regard to case; a "://" after the first ':' or '@'
// is inside a password, not after a scheme.
// - Where the text after the scheme holds an '@' it is one of two forms, decided by
//   its beginning alone, so that a password holding '@' never names another host:
//   "host:port:user:password" when it begins with an IPv4 literal, an IPv6 literal
//   in brackets, "localhost" or a dotted name, then ':', a port, ':' (a port there
//   that is not a number in 1..65535 is a bad port; what counts as the port is the
//   text up to that ':', when it is empty or begins with a digit); otherwise
//   "user:password@host:port", credentials ending at the LAST '@' and the user at
//   its first ':'. "user@host:port" is a user with an empty password.
// - Without '@', "host:port:user:password" is read wherever the host carries more
//   than a port after it; the password keeps any further ':'.
// - A text (or what follows '@') that is a whole IPv6 literal is a host.
// - In the "user:password@" form user and password are percent-decoded as in a
//   URL ("%40" -> '@'), so lines copied from curl mean what they meant there; a
//   '%' not followed by two hex digits stays as it is. The
//   "host:port:user:password" form of bought lists is taken literally.
// - The port is digits only, 1..65535, and required.
// - The text is not trimmed: a blank, CR, LF, NUL or other control byte anywhere
//   makes it invalid. Bytes 0x80-0xFF in credentials are kept as they are.
// On failure out is left alone; why (and fault) say what is wrong, naming the part
// and never quoting the text. spans, when given, says where the parts were found.
bool dkParseProxyAddress(const std::string& text, dkProxyAddress* out, std::string* why,
                         dkAddressFault* fault = nullptr, dkAddressSpans* spans = nullptr);

// The same from the list's two columns: the IP-number text carries the scheme and
// credentials as typed ("socks5://user:pw@10.0.0.1"), the port text the port. Here
// an IPv6 literal may also stand without brackets ("::1"). A port written in the
// IP-number text wins over the port column, as in the proxy dialog; an empty port
// column asks for one in the IP-number text. spans are those of ipNr.
bool dkParseProxyColumns(const std::string& ipNr, const std::string& port, dkProxyAddress* out, std::string* why,
                         dkAddressFault* fault = nullptr, dkAddressSpans* spans = nullptr);

// Whether a row may hold a password: its texts read as an address with credentials,
// or, read as far as they go, they have a user or password where one stands (a row
// that does not read as an address may still hold what its user meant as one).
bool dkColumnsMayHoldPassword(const std::string& ipNr, const std::string& port);

// The IP-number text as the List page and the check's results show it: everything
// as typed but the password, which is "***", found where the reader finds it, also
// in a text it refuses. Where the text does not tell which part is the password
// (what looks like an unknown scheme before "//" and an '@', credentials on both
// sides of the host, a broken IPv6 bracket before more fields), more is hidden:
// all after the first field.
std::string dkMaskedColumnText(const std::string& ipNr, const std::string& port);

enum class dkShowPassword
{
    Plain,
    Masked, // "***" in place of the password
};

// "http", "socks4", "socks4a", "socks5" or "socks5h".
const char* dkProxyKindScheme(dkProxyKind kind);

// The address as a user writes it: "[scheme://][user:password@]host:port", the
// scheme left out for an HTTP proxy, "user@" for an empty password. In user and
// password every byte the reader gives a meaning to is percent-encoded ('%', ':',
// '@', '/', a '#' that would begin the line, blanks, control bytes and every byte
// from 0x80 on), so dkParseProxyAddress and a text list read the text back to the
// same address, and it reaches a terminal as plain ASCII.
std::string dkProxyAddressText(const dkProxyAddress& address, dkShowPassword show);

// "host:port", an IPv6 host in brackets: a CONNECT target or the connection field.
std::string dkProxyHostPortText(const dkProxyAddress& address);

// Equal for two addresses that reach the same proxy as the same user: kind, user,
// port, and the host without regard to case for a name, as the normalised
// address for a literal ("0:0::1" and "::1" are one). The password does not count.
std::string dkProxyAddressKey(const dkProxyAddress& address);
