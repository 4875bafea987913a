#include "base/number_text.h"

#include <charconv>
#include <cmath>

uint32_t dkTextToNumber(const wxString& text)
{
    const uint64_t limit = 0xFFFFFFFFu;
    auto it = text.begin();
    const auto end = text.end();
    while (it != end && (*it == ' ' || *it == '\t' || *it == '\n' || *it == '\v' || *it == '\f' || *it == '\r'))
        ++it;
    bool negative = false;
    if (it != end && (*it == '+' || *it == '-')) {
        negative = *it == '-';
        ++it;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (; it != end && *it >= '0' && *it <= '9'; ++it) {
        value = value * 10 + static_cast<uint64_t>(static_cast<wxChar>(*it) - '0');
        if (value > limit) {
            overflow = true;
            value = limit;
        }
    }
    if (overflow)
        return static_cast<uint32_t>(limit);
    const uint32_t result = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - result) : result;
}

bool dkDigitsToPort(std::string_view text, uint16_t* port)
{
    if (text.empty())
        return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535)
            return false;
    }
    if (value == 0)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

bool dkOptionTextToNumber(std::string_view text, double* value)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t at = 0;
    while (at < text.size() && isDigit(text[at]))
        ++at;
    const size_t whole = at;
    if (whole == 0)
        return false;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const size_t fraction = at;
        while (at < text.size() && isDigit(text[at]))
            ++at;
        if (at == fraction)
            return false;
    }
    if (at != text.size())
        return false;
    double number = 0;
    const std::from_chars_result read = std::from_chars(text.data(), text.data() + text.size(), number);
    if (read.ec == std::errc::result_out_of_range)
        number = text.find_first_not_of('0') < whole ? HUGE_VAL : 0.0;
    else if (read.ec != std::errc() || read.ptr != text.data() + text.size())
        return false;
    *value = number;
    return true;
}

std::string dkGroupedNumber(size_t value)
{
    std::string digits = std::to_string(value);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}
