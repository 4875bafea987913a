#include "app/safe_file.h"

#include <wx/log.h>

#include <cerrno>
#include <climits>
#include <limits>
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

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name of the file a path finally stands for once its symbolic links are
// followed, whether or not that file exists yet: saving through a link writes what
// the link points to, and a link pointing at nothing gets its file created.
bool FollowLinks(const std::string& path, std::string* target, int* err)
{
    std::string current = path;
    // As many links as the kernel itself follows in one name before giving up.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                *err = errno;
                return false;
            }
            *target = current;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            *target = current;
            return true;
        }
        std::vector<char> buffer(PATH_MAX);
        const ssize_t n = readlink(current.c_str(), buffer.data(), buffer.size());
        if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) {
            *err = n < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        const std::string next(buffer.data(), static_cast<size_t>(n));
        current = next[0] == '/' ? next : FolderOf(current) + "/" + next;
    }
    *err = ELOOP;
    return false;
}

mode_t ModeForNewFile()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool WriteAllAt(int fd, const std::string& bytes)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    off_t offset = 0;
    while (left > 0) {
        const ssize_t n = pwrite(fd, p, left, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        offset += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool ReportUnchanged(const wxString& path, int err)
{
    wxLogError("Cannot write the file \"%s\": %s. The file on disk was left as it was.", path, strerror(err));
    return false;
}

// Puts the old file's owner and group on the new file. Anyone may keep their own user
// id and give a file a group they belong to; only root may give a file away. False
// when the new file cannot look like the old one.
bool KeepOwner(int fd, const struct stat& old)
{
    struct stat now;
    if (fstat(fd, &now) != 0)
        return false;
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid)
        return true;
    if (now.st_uid != old.st_uid)
        return fchown(fd, old.st_uid, old.st_gid) == 0;
    return fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
}

// Overwrites an existing file where it is. The length the new bytes need is claimed
// before the first old byte changes, so a full disk or a size limit refuses the write
// while the old file is still whole; only a failure of the disk itself half-way can
// leave it mixed.
bool WriteInPlace(const wxString& path, const std::string& target, const std::string& bytes)
{
    const int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return ReportUnchanged(path, errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return ReportUnchanged(path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return ReportUnchanged(path, EINVAL);
    }
    const off_t newSize = static_cast<off_t>(bytes.size());
    if (newSize > st.st_size) {
        const int err = posix_fallocate(fd, 0, newSize);
        if (err != 0) {
            // An emulated allocation may have lengthened the file before it failed.
            const bool shortened = ftruncate(fd, st.st_size) == 0;
            close(fd);
            if (shortened)
                return ReportUnchanged(path, err);
            wxLogError("Cannot write the file \"%s\": %s. The file on disk may have grown.", path, strerror(err));
            return false;
        }
    }
    bool ok = WriteAllAt(fd, bytes) && ftruncate(fd, newSize) == 0 && fsync(fd) == 0;
    int err = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        wxLogError("Cannot write the file \"%s\": %s. The file on disk may be incomplete.", path, strerror(err));
        return false;
    }
    return true;
}

} // namespace

bool dkWriteFileAtomically(const wxString& path, const std::string& bytes)
{
    const std::string native = NativePath(path);
    if (native.empty()) {
        wxLogError("Cannot write the file \"%s\": the name cannot be used.", path);
        return false;
    }
    std::string target;
    int err = 0;
    if (!FollowLinks(native, &target, &err))
        return ReportUnchanged(path, err);

    struct stat old;
    const bool exists = stat(target.c_str(), &old) == 0;
    // A rename needs only the folder's permission, so without this check a file the
    // user made read-only would be replaced as if it were not.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return ReportUnchanged(path, errno);
    // A rename would give the new bytes to this name alone; the other links would keep
    // the old file.
    if (exists && old.st_nlink > 1)
        return WriteInPlace(path, target, bytes);

    const std::string folder = FolderOf(target);
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + "/." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        if (exists && (errno == EACCES || errno == EPERM || errno == EROFS))
            return WriteInPlace(path, target, bytes);
        wxLogError("Cannot write the file \"%s\": %s.", path, strerror(errno));
        return false;
    }
    const std::string temp(name.data());

    // A file shared with the user by someone else would become the user's own; it is
    // written in place instead, which it allows, and keeps its owner.
    if (exists && !KeepOwner(fd, old)) {
        close(fd);
        unlink(temp.c_str());
        return WriteInPlace(path, target, bytes);
    }
    const mode_t mode = exists ? (old.st_mode & 07777) : ModeForNewFile();
    bool ok = WriteAllAt(fd, bytes);
    err = ok ? 0 : errno;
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
        return ReportUnchanged(path, err);
    }
    SyncFolder(folder);
    return true;
}

dkReadEnd dkReadAtMost(int fd, size_t limit, std::string* data)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return dkReadEnd::Failed;
        }
        if (n == 0)
            return dkReadEnd::Whole;
        if (static_cast<size_t>(n) > limit - data->size())
            return dkReadEnd::TooLarge;
        data->append(chunk, static_cast<size_t>(n));
    }
}

bool dkReadFileBytes(const wxString& path, std::string* bytes)
{
    const std::string native = NativePath(path);
    const int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string data;
    const bool whole = dkReadAtMost(fd, std::numeric_limits<size_t>::max(), &data) == dkReadEnd::Whole;
    close(fd);
    if (whole)
        bytes->swap(data);
    return whole;
}
