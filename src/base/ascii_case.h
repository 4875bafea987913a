#pragma once

#include <string_view>

// Case as HTTP compares names and schemes: ASCII letters only, whatever the locale.
inline char dkAsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool dkEqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (dkAsciiLower(a[i]) != dkAsciiLower(b[i]))
            return false;
    return true;
}

inline bool dkStartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && dkEqualsNoCase(text.substr(0, prefix.size()), prefix);
}
