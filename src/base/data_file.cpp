#include "base/data_file.h"

#include "base/safe_file.h"

#include <wx/log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

dkReadResult ReportTooLarge(const wxString& path, size_t limit)
{
    wxLogError("The file \"%s\" was not read: it is larger than %lu bytes.", path, static_cast<unsigned long>(limit));
    return dkReadResult::TooLarge;
}

} // namespace

dkReadResult dkReadUserFile(const wxString& path, size_t limit, std::string* bytes)
{
    const wxCharBuffer native = path.fn_str();
    if (!native.data() || !*native.data())
        return dkReadResult::CannotOpen;
    // Judged before opening: opening a device or a pipe can block or have effects of
    // its own.
    struct stat named;
    if (stat(native.data(), &named) != 0)
        return dkReadResult::CannotOpen;
    if (!S_ISREG(named.st_mode))
        return dkReadResult::NotAFile;
    const int fd = open(native.data(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return dkReadResult::CannotOpen;
    // The name may have been given to something else between the two looks.
    struct stat opened;
    dkReadResult result = dkReadResult::Ok;
    if (fstat(fd, &opened) != 0)
        result = dkReadResult::CannotOpen;
    else if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        result = dkReadResult::NotAFile;
    else if (static_cast<unsigned long long>(opened.st_size) > limit)
        result = ReportTooLarge(path, limit);
    std::string data;
    if (result == dkReadResult::Ok) {
        data.reserve(static_cast<size_t>(opened.st_size));
        const dkReadEnd end = dkReadAtMost(fd, limit, &data);
        if (end == dkReadEnd::TooLarge)
            result = ReportTooLarge(path, limit);
        else if (end == dkReadEnd::Failed)
            result = dkReadResult::CannotOpen;
    }
    close(fd);
    if (result == dkReadResult::Ok)
        bytes->swap(data);
    return result;
}
