#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

#include <sys/socket.h>

// Name lookups that block until the system's resolver answers, for callers off the
// window's thread (the tests, a command-line tool). The window and the single
// exchange look names up on an event loop instead (dkNameResolver, dkLookupTask).

enum class dkAddressFamily
{
    Any,
    Ipv4Only,
};

// The addresses of host (a name, or an IPv4 or IPv6 literal, brackets allowed) and
// port, IPv4 and IPv6 in the order the system's resolver gives them; only IPv4 ones
// for dkAddressFamily::Ipv4Only. Literals are read without a lookup; digits and
// dots that are no IPv4 address name no host.
std::vector<sockaddr_storage> dkLookUpHost(const std::string& host, uint16_t port,
                                           dkAddressFamily family = dkAddressFamily::Any);
// The numeric text of an address ("127.0.0.1", "::1").
std::string dkAddressNumbers(const sockaddr_storage& address);
// The name an address resolves back to, "" when none. A loopback address is named
// as dkLoopbackName names it.
std::string dkAddressName(const sockaddr_storage& address);

// An address of this machine's loopback (127.0.0.0/8, ::1, and ::ffff:127.x.y.z).
bool dkIsLoopback(const sockaddr_storage& address);
// The name of a loopback address: the first the hosts file gives it, "localhost"
// where the file does not name it. A name server knows nothing of this machine's
// loopback, and asking one costs seconds where it never answers.
std::string dkLoopbackName(const sockaddr_storage& address);

// Reverse lookup: the name host resolves back to, "" when there is none. host may be
// a List row's IP-number text: a scheme and credentials in it are passed over.
wxString ResolveHostName(const wxString& host, uint16_t port);
// Forward lookup: the numeric address of host (IPv4 or IPv6), "" when none.
wxString ResolveAddress(const wxString& host, uint16_t port);
