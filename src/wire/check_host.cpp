#include "wire/check_host.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace {

bool IsLabelChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }

std::string Lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

bool dkIsProxyAddress(const unsigned char* bytes, size_t size)
{
    static const unsigned char MAPPED_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (size == 16) {
        if (std::equal(MAPPED_PREFIX, MAPPED_PREFIX + 12, bytes))
            return dkIsProxyAddress(bytes + 12, 4);
        if (bytes[0] == 0xff)
            return false;
        return std::any_of(bytes, bytes + 16, [](unsigned char b) { return b != 0; });
    }
    if (size != 4)
        return false;
    if (bytes[0] == 0 || (bytes[0] & 0xf0) == 0xe0)
        return false;
    return !std::all_of(bytes, bytes + 4, [](unsigned char b) { return b == 0xff; });
}

dkHostKind dkClassifyHost(const std::string& host)
{
    if (host.empty())
        return dkHostKind::Invalid;
    unsigned char buffer[sizeof(in6_addr)];
    if (inet_pton(AF_INET, host.c_str(), buffer) == 1)
        return dkIsProxyAddress(buffer, sizeof(in_addr)) ? dkHostKind::Address : dkHostKind::Invalid;
    if (inet_pton(AF_INET6, host.c_str(), buffer) == 1)
        return dkIsProxyAddress(buffer, sizeof(in6_addr)) ? dkHostKind::Address : dkHostKind::Invalid;

    // One trailing dot marks a fully qualified name.
    std::string name = host.back() == '.' ? host.substr(0, host.size() - 1) : host;
    if (name.empty() || name.size() > 253)
        return dkHostKind::Invalid;
    bool onlyDigitsAndDots = true;
    size_t labelLength = 0;
    for (unsigned char c : name) {
        if (c == '.') {
            if (labelLength == 0)
                return dkHostKind::Invalid;
            labelLength = 0;
            continue;
        }
        if (!IsLabelChar(c) || ++labelLength > 63)
            return dkHostKind::Invalid;
        onlyDigitsAndDots = onlyDigitsAndDots && std::isdigit(c);
    }
    if (labelLength == 0 || onlyDigitsAndDots)
        return dkHostKind::Invalid;
    // Reserved never to resolve; asking the resolver would still send a query out.
    name = Lowered(name);
    if (name == "invalid" || EndsWith(name, ".invalid"))
        return dkHostKind::NeverResolves;
    return dkHostKind::Name;
}
