#pragma once

#include <cstddef>
#include <string>

// How a proxy's host text is to be reached.
enum class dkHostKind
{
    Address,       // an IPv4 or IPv6 address literal: no lookup
    Name,          // a host name: needs a lookup
    NeverResolves, // a name under the reserved top-level domain "invalid": fails without a lookup
    Invalid,       // neither a proxy's address (see dkIsProxyAddress) nor a well-formed host name
};

// Numbers and dots that are not a dotted IPv4 address ("999.1.1.1", "1.2.3") are
// invalid rather than names: looking them up would only ask the resolver in vain.
dkHostKind dkClassifyHost(const std::string& host);

// False for addresses no proxy can have: the unspecified address (all of 0.0.0.0/8,
// and ::), multicast (224.0.0.0/4, ff00::/8), the broadcast 255.255.255.255, and
// the IPv4-mapped IPv6 forms of these (::ffff:0.0.0.0). A connect to one of them
// reaches this machine's own services or nobody. bytes is an address in network
// order, 4 bytes (IPv4) or 16 (IPv6).
bool dkIsProxyAddress(const unsigned char* bytes, size_t size);
