#include "request/data_file.h"

#include "app/safe_file.h"

#include <wx/log.h>

#include <sys/stat.h>

std::string dkDataFromFileBytes(const std::string& fileBytes)
{
    std::string text;
    text.reserve(fileBytes.size());
    for (const char c : fileBytes) {
        if (c == '\0')
            break;
        if (c != '\r')
            text += c;
    }
    return text;
}

std::string dkFileBytesFromData(const std::string& dataBytes)
{
    std::string bytes;
    bytes.reserve(dataBytes.size() + dataBytes.size() / 16);
    for (const char c : dataBytes) {
        if (c == '\0')
            break;
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }
    return bytes;
}

dkReadResult dkReadUserFile(const wxString& path, size_t limit, std::string* bytes)
{
    const wxCharBuffer native = path.fn_str();
    if (!native.data() || !*native.data())
        return dkReadResult::CannotOpen;
    struct stat st;
    if (stat(native.data(), &st) != 0)
        return dkReadResult::CannotOpen;
    if (!S_ISREG(st.st_mode))
        return dkReadResult::NotAFile;
    std::string data;
    if (static_cast<unsigned long long>(st.st_size) <= limit && !dkReadFileBytes(path, &data))
        return dkReadResult::CannotOpen;
    // Checked again after reading: the file may have grown since it was measured.
    if (static_cast<unsigned long long>(st.st_size) > limit || data.size() > limit) {
        wxLogError("The file \"%s\" was not read: it is larger than %lu bytes.", path, static_cast<unsigned long>(limit));
        return dkReadResult::TooLarge;
    }
    bytes->swap(data);
    return dkReadResult::Ok;
}
