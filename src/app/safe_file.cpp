#include "app/safe_file.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string NativePath(const wxString& path)
{
    const wxCharBuffer buffer = path.fn_str();
    return buffer.data() ? std::string(buffer.data()) : std::string();
}

// The file a path names after following symbolic links, so that saving through a
// link replaces what the link points to instead of the link itself.
std::string ResolveTarget(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved))
            return resolved;
    }
    return path;
}

mode_t ModeForNewFile()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool WriteAll(int fd, const std::string& bytes)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

bool dkWriteFileAtomically(const wxString& path, const std::string& bytes)
{
    const std::string target = ResolveTarget(NativePath(path));
    if (target.empty()) {
        wxLogError("Cannot write the file \"%s\": the name cannot be used.", path);
        return false;
    }
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    std::string pattern = folder + "/." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        wxLogError("Cannot write the file \"%s\": %s.", path, strerror(errno));
        return false;
    }
    const std::string temp(name.data());

    struct stat st;
    const mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : ModeForNewFile();

    bool ok = WriteAll(fd, bytes);
    int err = ok ? 0 : errno;
    if (ok && fchmod(fd, mode) != 0) {
        ok = false;
        err = errno;
    }
    if (ok && fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        wxLogError("Cannot write the file \"%s\": %s. The file on disk was left as it was.", path, strerror(err));
        return false;
    }
    SyncFolder(folder);
    return true;
}

bool dkReadFileBytes(const wxString& path, std::string* bytes)
{
    const std::string native = NativePath(path);
    const int fd = open(native.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    std::string data;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        data.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    bytes->swap(data);
    return true;
}
