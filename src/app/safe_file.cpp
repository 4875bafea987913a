#include "app/safe_file.h"

#include <wx/log.h>

#include <cerrno>
#include <climits>
#include <limits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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

bool AllDigits(const std::string& text)
{
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

// True when path names one of this process's open descriptors (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N and whatever else leads into the process's own fd
// folder), with its number in *fd. Such a name must not be followed: its link
// points at the file the descriptor was opened on, or at "pipe:[N]", and writing by
// that name would replace the file behind the shell's redirection or fail.
bool NamesOwnDescriptor(const std::string& path, int* fd)
{
    if (path == "/dev/stdout" || path == "/dev/stderr") {
        *fd = path == "/dev/stdout" ? 1 : 2;
        return true;
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || !AllDigits(path.substr(slash + 1)))
        return false;
    const int number = std::atoi(path.c_str() + slash + 1);
    const std::string folder = path.substr(0, slash);
    if (folder == "/dev/fd" || folder == "/proc/self/fd") {
        *fd = number;
        return true;
    }
    // /dev/fd leads to /proc/self/fd, /proc/self to /proc/<pid>, /proc/thread-self
    // to /proc/<pid>/task/<tid>; a folder name that only leads there is the same.
    char* real = realpath(folder.empty() ? "/" : folder.c_str(), nullptr);
    if (!real)
        return false;
    const std::string resolved(real);
    free(real);
    const std::string own = "/proc/" + std::to_string(getpid()) + "/";
    if (resolved.compare(0, own.size(), own) != 0)
        return false;
    const std::string rest = resolved.substr(own.size());
    const std::string task = "task/";
    const bool ownFolder =
        rest == "fd" || (rest.compare(0, task.size(), task) == 0 && rest.size() > task.size() + 3 &&
                         rest.compare(rest.size() - 3, 3, "/fd") == 0 &&
                         AllDigits(rest.substr(task.size(), rest.size() - task.size() - 3)));
    if (ownFolder)
        *fd = number;
    return ownFolder;
}

// The name of the file a path finally stands for once its symbolic links are
// followed, whether or not that file exists yet: saving through a link writes what
// the link points to, and a link pointing at nothing gets its file created. A name
// that leads to one of the process's own descriptors gives that descriptor in
// *descriptor instead (-1 otherwise).
bool FollowLinks(const std::string& path, std::string* target, int* descriptor, int* err)
{
    *descriptor = -1;
    std::string current = path;
    // As many links as the kernel itself follows in one name before giving up.
    for (int hops = 0; hops <= 40; ++hops) {
        if (NamesOwnDescriptor(current, descriptor))
            return true;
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
bool WriteInPlace(const wxString& path, const std::string& target, const std::string& bytes, dkFileAccess access)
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
    // Before the first byte: the passwords must never stand in a file others may read.
    if (access == dkFileAccess::OwnerOnly && (st.st_mode & 077) != 0 && fchmod(fd, st.st_mode & 07700) != 0) {
        const int err = errno;
        close(fd);
        return ReportUnchanged(path, err);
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

// The reader of a pipe may go away at any time; the write must then fail with EPIPE
// rather than end the program, which SIGPIPE would do unless something ignores it.
// The signal is held back for this thread while the writes run and the one they
// raised is taken away before it is let through again.
class SigpipeHeldBack
{
public:
    SigpipeHeldBack()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeHeldBack()
    {
        if (m_raised && !m_wasPending) {
            const struct timespec none = {0, 0};
            while (sigtimedwait(&m_pipe, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    void Raised() { m_raised = true; }
    SigpipeHeldBack(const SigpipeHeldBack&) = delete;
    SigpipeHeldBack& operator=(const SigpipeHeldBack&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
    bool m_raised = false;
};

// Writes everything from where the descriptor stands, waiting when it does not take
// bytes at once (a descriptor someone else made non-blocking stays so). False with
// the error in *err.
bool WriteAllToStream(int fd, const std::string& bytes, int* err)
{
    SigpipeHeldBack held;
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                struct pollfd ready = {fd, POLLOUT, 0};
                if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
                    *err = errno;
                    return false;
                }
                continue;
            }
            *err = errno;
            if (errno == EPIPE)
                held.Raised();
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Why a target that is neither a regular file nor a stream is not written; empty
// when it may be.
wxString RefusalFor(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISBLK(mode))
        return "it is a disk (a block device), and the program writes no disks directly";
    return wxString();
}

bool ReportStreamFailure(const wxString& path, int err)
{
    if (err == EPIPE)
        wxLogError("Cannot write the file \"%s\": the program reading from it stopped before it had everything.",
                   path);
    else
        wxLogError("Cannot write the file \"%s\": %s. Part of it may have been written.", path, strerror(err));
    return false;
}

// A pipe, a terminal or a device takes the bytes as they come: it is opened as it
// is, never created, truncated or replaced.
bool WriteToStream(const wxString& path, const std::string& target, mode_t mode, const std::string& bytes)
{
    // A socket's name only leads to a listener; a socket is written when the process
    // has one open (standard output given by a service manager).
    const wxString refusal =
        S_ISSOCK(mode) ? wxString("it is a socket, which cannot be opened as a file") : RefusalFor(mode);
    if (!refusal.empty()) {
        wxLogError("Cannot write the file \"%s\": %s.", path, refusal);
        return false;
    }
    // Without O_NONBLOCK a FIFO nobody reads would hold the open, and the window
    // with it, until a reader came; a terminal line would wait for its carrier.
    const int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENXIO && S_ISFIFO(mode))
            wxLogError("Cannot write the file \"%s\": no program is reading from it. Start the program that "
                       "reads it, then write again.",
                       path);
        else
            wxLogError("Cannot write the file \"%s\": %s.", path, strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || !RefusalFor(st.st_mode).empty()) {
        close(fd);
        wxLogError("Cannot write the file \"%s\": it changed while it was being opened.", path);
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int err = errno;
        close(fd);
        wxLogError("Cannot write the file \"%s\": %s.", path, strerror(err));
        return false;
    }
    int err = 0;
    bool ok = WriteAllToStream(fd, bytes, &err);
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    return ok || ReportStreamFailure(path, err);
}

// An open descriptor of the process (standard output, a pipe from the shell) is
// written as it stands: from its position, with its flags, and left open, so what
// went through it before stays.
bool WriteToDescriptor(const wxString& path, int fd, const std::string& bytes)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        wxLogError("Cannot write the file \"%s\": the program has no descriptor %d open.", path, fd);
        return false;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        wxLogError("Cannot write the file \"%s\": descriptor %d is open for reading only.", path, fd);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        wxLogError("Cannot write the file \"%s\": %s.", path, strerror(errno));
        return false;
    }
    const wxString refusal = RefusalFor(st.st_mode);
    if (!refusal.empty()) {
        wxLogError("Cannot write the file \"%s\": %s.", path, refusal);
        return false;
    }
    int err = 0;
    return WriteAllToStream(fd, bytes, &err) || ReportStreamFailure(path, err);
}

} // namespace

bool dkWriteFileAtomically(const wxString& path, const std::string& bytes, dkFileAccess access)
{
    const std::string native = NativePath(path);
    if (native.empty()) {
        wxLogError("Cannot write the file \"%s\": the name cannot be used.", path);
        return false;
    }
    std::string target;
    int descriptor = -1;
    int err = 0;
    if (!FollowLinks(native, &target, &descriptor, &err))
        return ReportUnchanged(path, err);
    if (descriptor >= 0)
        return WriteToDescriptor(path, descriptor, bytes);

    struct stat old;
    const bool exists = stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        return WriteToStream(path, target, old.st_mode, bytes);
    // A rename needs only the folder's permission, so without this check a file the
    // user made read-only would be replaced as if it were not.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return ReportUnchanged(path, errno);
    // A rename would give the new bytes to this name alone; the other links would keep
    // the old file.
    if (exists && old.st_nlink > 1)
        return WriteInPlace(path, target, bytes, access);

    const std::string folder = FolderOf(target);
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + "/." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        if (exists && (errno == EACCES || errno == EPERM || errno == EROFS))
            return WriteInPlace(path, target, bytes, access);
        wxLogError("Cannot write the file \"%s\": %s.", path, strerror(errno));
        return false;
    }
    const std::string temp(name.data());

    // A file shared with the user by someone else would become the user's own; it is
    // written in place instead, which it allows, and keeps its owner.
    if (exists && !KeepOwner(fd, old)) {
        close(fd);
        unlink(temp.c_str());
        return WriteInPlace(path, target, bytes, access);
    }
    mode_t mode = exists ? (old.st_mode & 07777) : ModeForNewFile();
    if (access == dkFileAccess::OwnerOnly)
        mode &= exists ? 07700 : 0600;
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
