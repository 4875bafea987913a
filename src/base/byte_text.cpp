#include "base/byte_text.h"

#include <cstdio>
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

namespace {

enum class Controls
{
    Pictures, // a control character is shown as its picture
    Kept,
};

// Puts the code points cp is shown as through append: a hidden format character as
// its number, and with Controls::Pictures a control character as its picture (C1
// controls, which have none, as U+FFFD).
template <typename Append>
void AppendShown(wxUint32 cp, Controls controls, Append append)
{
    constexpr wxUint32 REPLACEMENT = 0xFFFD;
    constexpr wxUint32 CONTROL_PICTURES = 0x2400;
    constexpr wxUint32 DELETE_PICTURE = 0x2421;
    if (dkIsHiddenFormatCharacter(cp)) {
        char name[16];
        std::snprintf(name, sizeof name, "<U+%04X>", static_cast<unsigned>(cp));
        for (const char* c = name; *c; ++c)
            append(static_cast<wxUint32>(*c));
        return;
    }
    if (controls == Controls::Pictures) {
        if (cp < 0x20)
            cp = CONTROL_PICTURES + cp;
        else if (cp == 0x7F)
            cp = DELETE_PICTURE;
        else if (cp >= 0x80 && cp <= 0x9F)
            cp = REPLACEMENT;
    }
    append(cp);
}

bool ChangedWhenShown(wxUint32 cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || dkIsHiddenFormatCharacter(cp);
}

} // namespace

bool dkIsHiddenFormatCharacter(wxUint32 cp)
{
    return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
           cp == 0xFEFF;
}

std::string dkPrintableUtf8(const std::string& bytes)
{
    constexpr wxUint32 REPLACEMENT = 0xFFFD;
    std::string out;
    out.reserve(bytes.size());
    const auto append = [&out](wxUint32 cp) {
        if (cp < 0x80)
            out += static_cast<char>(cp);
        else
            AppendUtf8(cp, &out);
    };
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t left = bytes.size();
    while (left > 0) {
        wxUint32 cp = 0;
        size_t length = DecodeOne(p, left, &cp);
        if (length == 0) {
            length = 1;
            cp = REPLACEMENT;
        }
        AppendShown(cp, Controls::Pictures, append);
        p += length;
        left -= length;
    }
    return out;
}

wxString dkPrintableText(const wxString& text)
{
    // Nearly every cell holds nothing to change, and a list shows many cells.
    const wxStringCharType* chars = text.wx_str();
    const size_t length = text.length();
    size_t first = 0;
    while (first < length && !ChangedWhenShown(static_cast<wxUint32>(chars[first])))
        ++first;
    if (first == length)
        return text;
    std::wstring shown(chars, first);
    const auto append = [&shown](wxUint32 cp) { shown += static_cast<wchar_t>(cp); };
    // A byte's stand-in is no control and no format character: it stays.
    for (size_t i = first; i < length; ++i)
        AppendShown(static_cast<wxUint32>(chars[i]), Controls::Pictures, append);
    return wxString(shown.data(), shown.size());
}

std::string dkHiddenFormatNamed(const std::string& bytes)
{
    // Every hidden format character's UTF-8 begins with E2 or EF.
    if (bytes.find_first_of("\xE2\xEF") == std::string::npos)
        return bytes;
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t left = bytes.size();
    while (left > 0) {
        wxUint32 cp = 0;
        size_t length = DecodeOne(p, left, &cp);
        if (length == 0)
            length = 1;
        if (length > 1 && dkIsHiddenFormatCharacter(cp))
            AppendShown(cp, Controls::Kept, [&out](wxUint32 c) { out += static_cast<char>(c); });
        else
            out.append(reinterpret_cast<const char*>(p), length);
        p += length;
        left -= length;
    }
    return out;
}
