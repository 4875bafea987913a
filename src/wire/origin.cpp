#include "wire/origin.h"

#include "base/ascii_case.h"
#include "base/number_text.h"

#include <algorithm>

bool dkHostFieldIsHttps(const std::string& field)
{
    return dkStartsWithNoCase(field, HTTPS_PREFIX);
}

bool dkHostFieldIsHttp(const std::string& field)
{
    return dkStartsWithNoCase(field, HTTP_PREFIX);
}

bool dkParseHostField(const std::string& field, dkOrigin* out)
{
    dkOrigin origin;
    const bool https = dkHostFieldIsHttps(field);
    if (!https && !dkHostFieldIsHttp(field)) {
        origin.authority = field;
        *out = origin;
        return true;
    }
    origin.https = https;
    if (!https)
        origin.port = 80;
    const std::string rest = field.substr(std::string(https ? HTTPS_PREFIX : HTTP_PREFIX).size());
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

std::string dkHostFieldAuthority(const std::string& field)
{
    dkOrigin origin;
    return dkParseHostField(field, &origin) ? origin.authority : field;
}

std::string dkReadPlainTarget(const std::string& prefixed, dkOrigin* out)
{
    const std::string field =
        dkHostFieldIsHttp(prefixed) ? prefixed.substr(std::string(HTTP_PREFIX).size()) : prefixed;
    dkOrigin target;
    target.port = 80;
    target.authority = field;
    std::string portText;
    bool portWritten = false;
    if (!field.empty() && field.front() == '[') {
        const size_t close = field.find(']');
        if (close == std::string::npos)
            return "the Host field's '[' has no ']'";
        target.host = field.substr(1, close - 1);
        const std::string tail = field.substr(close + 1);
        if (!tail.empty()) {
            if (tail.front() != ':')
                return "unexpected text after the Host field's ']'";
            portText = tail.substr(1);
            portWritten = true;
        }
    } else if (std::count(field.begin(), field.end(), ':') == 1) {
        const size_t colon = field.find(':');
        target.host = field.substr(0, colon);
        portText = field.substr(colon + 1);
        portWritten = true;
    } else {
        target.host = field;
    }
    if (target.host.empty())
        return "the Host field names no server";
    if (portWritten && !dkDigitsToPort(portText, &target.port))
        return "the Host field's port \"" + portText + "\" is not within 1 to 65535";
    *out = target;
    return "";
}
