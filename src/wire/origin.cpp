#include "wire/origin.h"

#include <cctype>

namespace {

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// A port of 1 to 5 digits in 1-65535.
bool ParsePort(const std::string& text, uint16_t* port)
{
    if (text.empty() || text.size() > 5)
        return false;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

} // namespace

bool dkHostFieldIsHttps(const std::string& field)
{
    return StartsWithNoCase(field, HTTPS_PREFIX);
}

bool dkParseHostField(const std::string& field, dkOrigin* out)
{
    dkOrigin origin;
    if (!dkHostFieldIsHttps(field)) {
        origin.authority = field;
        *out = origin;
        return true;
    }
    origin.https = true;
    const std::string rest = field.substr(std::string(HTTPS_PREFIX).size());
    // Whatever would end the authority or change the request is not a host.
    if (rest.empty() || rest.find_first_of("/?#@ \t\r\n\v\f") != std::string::npos ||
        rest.find('\0') != std::string::npos)
        return false;
    std::string portText;
    if (rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close == 1)
            return false;
        origin.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return false;
            portText = after.substr(1);
            if (!ParsePort(portText, &origin.port))
                return false;
        }
    } else {
        const size_t colon = rest.find(':');
        origin.host = rest.substr(0, colon);
        if (origin.host.empty() || origin.host.find(']') != std::string::npos)
            return false;
        if (colon != std::string::npos) {
            // A second colon would be an IPv6 literal without its brackets.
            portText = rest.substr(colon + 1);
            if (!ParsePort(portText, &origin.port))
                return false;
        }
    }
    origin.authority = rest;
    *out = origin;
    return true;
}
