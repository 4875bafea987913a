#include "wire/origin.h"

#include "app/number_text.h"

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
            if (!dkDigitsToPort(portText, &origin.port))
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
            if (!dkDigitsToPort(portText, &origin.port))
                return false;
        }
    }
    origin.authority = rest;
    *out = origin;
    return true;
}
