#pragma once

#include <wx/string.h>

#include <cstdint>

// Reads a number typed or stored as text the way the C library's strtoul does in
// base 10 on 32 bits: leading white space and one sign are accepted, conversion
// stops at the first non-digit, no digits give 0, a value beyond 4294967295 gives
// 4294967295, and a minus sign negates in unsigned arithmetic ("-1" -> 4294967295).
// Every number the program reads from text goes through this one function.
uint32_t dkTextToNumber(const wxString& text);

// The same number cut to its low 16 bits, as ports, time-outs and keep-alives are held.
inline uint16_t dkTextToNumber16(const wxString& text)
{
    return static_cast<uint16_t>(dkTextToNumber(text));
}
