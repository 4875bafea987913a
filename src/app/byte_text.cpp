#include "app/byte_text.h"

#include <cstring>

static_assert(sizeof(wchar_t) == 4, "wxString holds one code point per wchar_t on this platform");

namespace {

// The character that stands for a byte 0x80-0xFF that is not part of valid UTF-8.
constexpr wxUint32 BYTE_CHAR_BASE = 0x100000;
constexpr wxUint32 BYTE_CHAR_FIRST = BYTE_CHAR_BASE + 0x80;
constexpr wxUint32 BYTE_CHAR_LAST = BYTE_CHAR_BASE + 0xFF;

bool IsContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Length of the valid UTF-8 character at p (at most `left` bytes), with its code
// point in *cp; 0 when the bytes there are not a character. RFC 3629 table:
//   00-7F | C2-DF 80-BF | E0 A0-BF 80-BF | E1-EC,EE-EF 80-BF 80-BF | ED 80-9F 80-BF
//   F0 90-BF 80-BF 80-BF | F1-F3 80-BF 80-BF 80-BF | F4 80-8F 80-BF 80-BF
size_t DecodeOne(const unsigned char* p, size_t left, wxUint32* cp)
{
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0)
            low = 0xA0; // shorter forms
        else if (b0 == 0xED)
            high = 0x9F; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            low = 0x90; // shorter forms
        else if (b0 == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    wxUint32 value = b0 & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if (!IsContinuation(p[i]))
            return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    *cp = value;
    return length;
}

void AppendUtf8(wxUint32 cp, std::string* out)
{
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

wxString dkBytesToText(const char* bytes, size_t length)
{
    std::wstring text;
    text.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length) {
        wxUint32 cp = 0;
        size_t n = DecodeOne(p + i, length - i, &cp);
        // A valid character that looks like a byte's stand-in would be written back
        // as that one byte; its bytes are kept one by one instead.
        if (cp >= BYTE_CHAR_FIRST && cp <= BYTE_CHAR_LAST)
            n = 0;
        if (n == 0) {
            text += static_cast<wchar_t>(BYTE_CHAR_BASE + p[i]);
            ++i;
        } else {
            text += static_cast<wchar_t>(cp);
            i += n;
        }
    }
    return wxString(text.data(), text.size());
}

wxString dkBytesToText(const std::string& bytes)
{
    return dkBytesToText(bytes.data(), bytes.size());
}

wxString dkBytesToText(const char* nulTerminated)
{
    return nulTerminated ? dkBytesToText(nulTerminated, std::strlen(nulTerminated)) : wxString();
}

std::string dkTextToBytes(const wxString& text)
{
    std::string bytes;
    bytes.reserve(text.length());
    for (const wxUniChar c : text) {
        const wxUint32 cp = c.GetValue();
        if (cp >= BYTE_CHAR_FIRST && cp <= BYTE_CHAR_LAST)
            bytes += static_cast<char>(cp - BYTE_CHAR_BASE);
        else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            AppendUtf8(0xFFFD, &bytes); // no text this program makes holds one
        else
            AppendUtf8(cp, &bytes);
    }
    return bytes;
}

std::string dkPrintableUtf8(const std::string& bytes)
{
    constexpr wxUint32 REPLACEMENT = 0xFFFD;
    constexpr wxUint32 CONTROL_PICTURES = 0x2400;
    constexpr wxUint32 DELETE_PICTURE = 0x2421;
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t left = bytes.size();
    while (left > 0) {
        wxUint32 cp = 0;
        size_t length = DecodeOne(p, left, &cp);
        if (length == 0) {
            length = 1;
            cp = REPLACEMENT;
        } else if (cp < 0x20) {
            cp = CONTROL_PICTURES + cp;
        } else if (cp == 0x7F) {
            cp = DELETE_PICTURE;
        } else if (cp >= 0x80 && cp <= 0x9F) {
            cp = REPLACEMENT;
        }
        if (cp < 0x80)
            out += static_cast<char>(cp);
        else
            AppendUtf8(cp, &out);
        p += length;
        left -= length;
    }
    return out;
}
