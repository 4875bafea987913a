/*
 * Turns text into numbers: one reader is lenient and clamps, the other accepts a port in plain
 * digits or nothing.
 */
#include "app/number_text.h"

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
            // Clamping keeps the 64-bit value from wrapping, however many digits follow.
            value = limit;
        }
    }
    if (overflow)
        return static_cast<uint32_t>(limit);
    const uint32_t result = static_cast<uint32_t>(value);
    // "-1" gives 0 - 1 = 4294967295; an overflow has returned already, whatever its sign.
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
        // Tested at each digit, so value stays below 655360 and cannot wrap; "70000" fails at its
        // fifth digit.
        if (value > 65535)
            return false;
    }
    if (value == 0)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}
