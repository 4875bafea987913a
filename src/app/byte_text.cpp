#include "app/byte_text.h"

#include <wx/strconv.h>

#include <cstring>

namespace {

wxMBConvUTF8& LosslessUtf8()
{
    static wxMBConvUTF8 s_conv(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return s_conv;
}

} // namespace

wxString dkBytesToText(const char* bytes, size_t length)
{
    if (length == 0)
        return wxString();
    return wxString(bytes, LosslessUtf8(), length);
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
    if (text.empty())
        return std::string();
    const wxCharBuffer buffer = text.mb_str(LosslessUtf8());
    return std::string(buffer.data(), buffer.length());
}
