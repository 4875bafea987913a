/*
 * Forward and reverse lookups that block the calling thread in getaddrinfo and getnameinfo. The
 * two text entry points turn a host into bytes, take its addresses from dkLookUpHost and go on
 * with the first one alone, giving either its numbers or the name it resolves back to. Loopback
 * addresses leave that path and are named from the hosts file. Nothing is kept between calls, and
 * a failure shows as an empty string or an empty list.
 */
#include "net/lookups.h"

#include "base/byte_text.h"
#include "wire/proxy_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

socklen_t AddressLength(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The first name the hosts file gives the address, "" when it names it nowhere.
std::string NameFromHostsFile(const sockaddr_storage& address)
{
    std::ifstream hosts("/etc/hosts");
    // Addresses are compared as numeric text, so a line that spells the loopback 0:0:0:0:0:0:0:1
    // still matches ::1.
    const std::string wanted = dkAddressNumbers(address);
    std::string line;
    while (std::getline(hosts, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string numbers, name;
        if (!(fields >> numbers >> name))
            continue;
        // Only a literal is read: a name there must not start a lookup of its own.
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo* literal = nullptr;
        if (getaddrinfo(numbers.c_str(), nullptr, &hints, &literal) != 0)
            continue;
        sockaddr_storage parsed{};
        std::memcpy(&parsed, literal->ai_addr, std::min<size_t>(literal->ai_addrlen, sizeof parsed));
        freeaddrinfo(literal);
        if (dkAddressNumbers(parsed) == wanted)
            return name;
    }
    return std::string();
}

} // namespace

bool dkIsLoopback(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
    if (address.ss_family != AF_INET6)
        return false;
    const in6_addr& six = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&six) || (IN6_IS_ADDR_V4MAPPED(&six) && six.s6_addr[12] == 127);
}

std::string dkLoopbackName(const sockaddr_storage& address)
{
    const std::string name = NameFromHostsFile(address);
    return name.empty() ? "localhost" : name;
}

std::vector<sockaddr_storage> dkLookUpHost(const std::string& host, uint16_t port, dkAddressFamily family)
{
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    std::vector<sockaddr_storage> found;
    // c_str() would end at an embedded NUL and a shorter name than the caller gave would be looked
    // up.
    if (name.empty() || name.find('\0') != std::string::npos)
        return found;
    addrinfo hints{};
    hints.ai_family = family == dkAddressFamily::Ipv4Only ? AF_INET : AF_UNSPEC;
    // Asking for one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    // Digits and dots name no host ("300.300.300.300"): no name server is asked.
    if (name.find_first_not_of("0123456789.") == std::string::npos)
        hints.ai_flags |= AI_NUMERICHOST;
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
        return found;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage) ||
            (entry->ai_family != AF_INET && entry->ai_family != AF_INET6))
            continue;
        sockaddr_storage address{};
        std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
        found.push_back(address);
    }
    freeaddrinfo(list);
    return found;
}

std::string dkAddressNumbers(const sockaddr_storage& address)
{
    char text[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), AddressLength(address), text, sizeof text, nullptr,
                    0, NI_NUMERICHOST) != 0)
        return std::string();
    return text;
}

std::string dkAddressName(const sockaddr_storage& address)
{
    if (dkIsLoopback(address))
        return dkLoopbackName(address);
    char text[NI_MAXHOST];
    // NI_NAMEREQD turns a missing name into a failure; without it the numbers would come back as
    // if they were the name.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), AddressLength(address), text, sizeof text, nullptr,
                    0, NI_NAMEREQD) != 0)
        return std::string();
    return text;
}

wxString ResolveHostName(const wxString& host, uint16_t port)
{
    std::string bytes = dkTextToBytes(host);
    dkProxyAddress parsed;
    // The fixed "1" only fills the parser's port column; port itself goes to dkLookUpHost. Text
    // the parser does not take is looked up as it stands.
    if (dkParseProxyColumns(bytes, "1", &parsed, nullptr))
        bytes = parsed.host;
    const std::vector<sockaddr_storage> found = dkLookUpHost(bytes, port);
    return found.empty() ? wxString() : dkBytesToText(dkAddressName(found.front()));
}

wxString ResolveAddress(const wxString& host, uint16_t port)
{
    const std::vector<sockaddr_storage> found = dkLookUpHost(dkTextToBytes(host), port);
    return found.empty() ? wxString() : wxString::FromUTF8(dkAddressNumbers(found.front()));
}
