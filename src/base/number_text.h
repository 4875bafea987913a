#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Reads a number typed or stored as text the way the C library's strtoul does in
// base 10 on 32 bits: leading white space and one sign are accepted, conversion
// stops at the first non-digit, no digits give 0, a value beyond 4294967295 gives
// 4294967295, and a minus sign negates in unsigned arithmetic ("-1" -> 4294967295).
// Every number the program reads from a field or a stored file goes through this
// one function.
uint32_t dkTextToNumber(const wxString& text);

// A number given to a command-line option: digits, then at most a point and more
// digits ("10", "0.5"); no sign, exponent, hex, blank or lone point. False for
// anything else, *value then untouched. Digits too many for a double give infinity
// (or 0 when they are all zeros before the point), so a range check refuses them.
// Every option that takes a number reads it with this one function.
bool dkOptionTextToNumber(std::string_view text, double* value);

// The port a text names: its number when that is within 1..65535, else 0 (no
// port). The whole number counts: "70000" names no port rather than 4464.
inline uint16_t dkTextToPort(const wxString& text)
{
    const uint32_t number = dkTextToNumber(text);
    return number <= 65535 ? static_cast<uint16_t>(number) : 0;
}

// A port written where an address is written in full (a URL's or a list line's
// ":port"): digits only, leading zeros allowed, 1..65535; a longer number never wraps.
// False for anything else, *port then untouched.
bool dkDigitsToPort(std::string_view text, uint16_t* port);

// A count as the program shows it to people, in the window and on the command line
// alike: digits grouped by three with commas (1234567 -> "1,234,567"). The messages
// worded as the program always had them (" %d bytes recieved !", "%d seconds") and
// what goes into files (CSV, JSON, lists) keep plain digits.
std::string dkGroupedNumber(size_t value);
