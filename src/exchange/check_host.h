#pragma once

#include <string>

// How a proxy's host text is to be reached.
enum class dkHostKind
{
    Address,       // an IPv4 or IPv6 address literal: no lookup
    Name,          // a host name: needs a lookup
    NeverResolves, // a name under the reserved top-level domain "invalid": fails without a lookup
    Invalid,       // neither an address nor a well-formed host name
};

// Numbers and dots that are not a dotted IPv4 address ("999.1.1.1", "1.2.3") are
// invalid rather than names: looking them up would only ask the resolver in vain.
dkHostKind dkClassifyHost(const std::string& host);
