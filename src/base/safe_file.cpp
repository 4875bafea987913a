#include "base/safe_file.h"

#include "base/byte_text.h"

#include <wx/log.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <climits>
#include <limits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string NativePath(const wxString& path)
{
    const wxCharBuffer buffer = path.fn_str();
    return buffer.data() ? std::string(buffer.data()) : std::string();
}

bool AllDigits(const std::string& text)
{
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

// True when path, as written, names one of this process's open descriptors
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N), with its number in *fd.
// These names are known without looking at the disk, so they work without /proc too.
bool NamesOwnDescriptorByName(const std::string& path, int* fd)
{
    if (path == "/dev/stdout" || path == "/dev/stderr") {
        *fd = path == "/dev/stdout" ? 1 : 2;
        return true;
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || !AllDigits(path.substr(slash + 1)))
        return false;
    const std::string folder = path.substr(0, slash);
    if (folder != "/dev/fd" && folder != "/proc/self/fd")
        return false;
    *fd = std::atoi(path.c_str() + slash + 1);
    return true;
}

// True when the open folder is this process's own fd folder: /proc/<pid>/fd or
// /proc/<pid>/task/<tid>/fd, wherever the walk came from (/dev/fd, /proc/self,
// /proc/thread-self). A name in it must not be followed: its link points at the file
// the descriptor was opened on, or at "pipe:[N]", and writing by that name would
// replace the file behind the shell's redirection or fail.
bool IsOwnDescriptorFolder(int folder)
{
    std::vector<char> buffer(PATH_MAX);
    const std::string self = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t n = readlink(self.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return false;
    const std::string resolved(buffer.data(), static_cast<size_t>(n));
    const std::string own = "/proc/" + std::to_string(getpid()) + "/";
    if (resolved.compare(0, own.size(), own) != 0)
        return false;
    const std::string rest = resolved.substr(own.size());
    const std::string task = "task/";
    return rest == "fd" || (rest.compare(0, task.size(), task) == 0 && rest.size() > task.size() + 3 &&
                            rest.compare(rest.size() - 3, 3, "/fd") == 0 &&
                            AllDigits(rest.substr(task.size(), rest.size() - task.size() - 3)));
}

// A descriptor closed when its holder goes.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { Reset(-1); }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            Reset(other.m_fd);
            other.m_fd = -1;
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Where a path finally leads: a name in a folder that is held open, so that the write
// happens in the folder whose names were checked, whatever is renamed meanwhile.
struct Place
{
    Descriptor folder;   // opened with O_PATH
    std::string name;    // never "" nor ".."; "." when the path names a folder itself
    bool exists = false; // then st is the name's own status; it was not a link
    struct stat st {};
    int descriptor = -1; // one of the process's own descriptors, to be written instead
};

enum class LinkRefusal { None, OtherOwner, PointsAtNothing };

struct WalkProblem
{
    int err = 0;                                // why the path cannot be followed
    LinkRefusal refusal = LinkRefusal::None; // or the link that is not followed
    std::string link;                           // that link's path
};

// As many links as the kernel itself follows in one name before giving up.
constexpr int MAX_LINKS = 40;

// A folder everyone may add names to, where only a name's owner may take it away
// (/tmp): a link there may have been planted by anyone.
bool IsSharedFolder(const struct stat& folder)
{
    return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

std::string Joined(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The folder above a folder named without links, as text.
std::string ParentOf(const std::string& folder)
{
    if (folder == "/")
        return folder;
    const size_t slash = folder.rfind('/');
    const std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
    if (folder.empty() || last == "..")
        return Joined(folder, "..");
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : folder.substr(0, slash);
}

// Puts the names of path in front of the names still to walk. Empty names and "."
// change nothing; true when the path ends as only a folder's name can ("/", "." or
// "..").
bool PutInFront(const std::string& path, std::deque<std::string>* names)
{
    std::vector<std::string> parts;
    std::string last;
    for (size_t start = 0;;) {
        const size_t slash = path.find('/', start);
        last = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!last.empty() && last != ".")
            parts.push_back(last);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    names->insert(names->begin(), parts.begin(), parts.end());
    return last.empty() || last == "." || last == "..";
}

bool ReadLinkAt(int link, std::string* text, int* err)
{
    std::vector<char> buffer(PATH_MAX);
    // An O_PATH descriptor of the link itself: the text read is that of the link
    // whose owner was looked at, even if the name has been replaced since.
    const ssize_t n = readlinkat(link, "", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) {
        *err = n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG;
        return false;
    }
    text->assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

bool OpenFolder(Descriptor* folder, const char* path, int at, int* err)
{
    folder->Reset(openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder->Get() < 0)
        *err = errno;
    return folder->Get() >= 0;
}

// Follows path name by name, as the kernel would, to the name it finally stands for,
// whether or not that file exists yet: saving through a link writes what the link
// points to, and a link pointing at nothing gets its file created. Links are read
// here, not by the kernel, so that the rule for shared folders holds whether or not
// the system enforces it (fs.protected_symlinks): a link, at any hop and in any part
// of the path, that sits in a shared folder is followed only when it belongs to the
// user the program runs as or to the folder's owner, and no file is created through
// such a link when the chain it starts ends at nothing. Elsewhere links are followed.
//
// What stays true while others change the disk: every name is opened with
// O_PATH | O_NOFOLLOW and looked at through that descriptor, so the link whose owner
// was checked is the link whose text is read; each folder is held open, so the
// folder whose mode and owner decided is the folder the next name is looked up in,
// and a folder renamed or swapped for a link after it was entered does not move
// the walk. In a shared folder a checked link cannot be swapped at all: only its
// owner (the user, or the folder's owner) may remove it. The write then happens in
// the held final folder (see dkWriteFileAtomically).
bool FindPlace(const std::string& path, Place* place, WalkProblem* problem)
{
    if (NamesOwnDescriptorByName(path, &place->descriptor))
        return true;
    Descriptor folder;
    // The folder reached so far, without links, as text: for naming a link refused.
    std::string shown;
    if (path[0] == '/') {
        shown = "/";
    } else {
        char* cwd = getcwd(nullptr, 0);
        if (cwd)
            shown = cwd;
        free(cwd);
    }
    if (!OpenFolder(&folder, path[0] == '/' ? "/" : ".", AT_FDCWD, &problem->err))
        return false;
    std::deque<std::string> names;
    bool folderOnly = PutInFront(path, &names);
    // The first link in a shared folder on the chain that leads to the final name.
    std::string sharedLink;
    int links = 0;
    const uid_t user = geteuid();
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        const bool last = names.empty() && !folderOnly;
        if (name == "..") {
            if (!OpenFolder(&folder, "..", folder.Get(), &problem->err))
                return false;
            shown = ParentOf(shown);
            continue;
        }
        if (last && AllDigits(name) && IsOwnDescriptorFolder(folder.Get())) {
            place->descriptor = std::atoi(name.c_str());
            return true;
        }
        Descriptor entry(openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (entry.Get() < 0 || fstat(entry.Get(), &st) != 0) {
            problem->err = errno;
            if (entry.Get() >= 0 || errno != ENOENT || !last)
                return false;
            if (!sharedLink.empty()) {
                problem->refusal = LinkRefusal::PointsAtNothing;
                problem->link = sharedLink;
                return false;
            }
            place->folder = std::move(folder);
            place->name = name;
            return true;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > MAX_LINKS) {
                problem->err = ELOOP;
                return false;
            }
            struct stat holder;
            if (fstat(folder.Get(), &holder) != 0) {
                problem->err = errno;
                return false;
            }
            if (IsSharedFolder(holder)) {
                if (st.st_uid != user && st.st_uid != holder.st_uid) {
                    problem->refusal = LinkRefusal::OtherOwner;
                    problem->link = Joined(shown, name);
                    return false;
                }
                if (last && sharedLink.empty())
                    sharedLink = Joined(shown, name);
            }
            std::string text;
            if (!ReadLinkAt(entry.Get(), &text, &problem->err))
                return false;
            if (last && NamesOwnDescriptorByName(text, &place->descriptor))
                return true;
            if (text[0] == '/') {
                if (!OpenFolder(&folder, "/", AT_FDCWD, &problem->err))
                    return false;
                shown = "/";
            }
            const bool endsAsFolder = PutInFront(text, &names);
            if (last)
                folderOnly = endsAsFolder;
            continue;
        }
        if (!last) {
            if (!S_ISDIR(st.st_mode)) {
                problem->err = ENOTDIR;
                return false;
            }
            folder = std::move(entry);
            shown = Joined(shown, name);
            continue;
        }
        place->folder = std::move(folder);
        place->name = name;
        place->exists = true;
        place->st = st;
        return true;
    }
    // The path names a folder.
    place->exists = fstat(folder.Get(), &place->st) == 0;
    if (!place->exists) {
        problem->err = errno;
        return false;
    }
    place->folder = std::move(folder);
    place->name = ".";
    return true;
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

void SyncFolder(int folder)
{
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// The name was made a link after the walk had found a file there.
bool ReportChanged(const wxString& path)
{
    wxLogError("Cannot write the file \"%s\": it changed while it was being opened.", path);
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
bool WriteInPlace(const wxString& path, int folder, const std::string& name, const std::string& bytes,
                  dkFileAccess access)
{
    const int fd = openat(folder, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ELOOP ? ReportChanged(path) : ReportUnchanged(path, errno);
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

// Why a name that is not a regular file is not opened as a stream; empty when it may
// be. A socket's name only leads to a listener; a socket is written when the process
// has one open (standard output given by a service manager).
wxString StreamRefusalFor(mode_t mode)
{
    return S_ISSOCK(mode) ? wxString("it is a socket, which cannot be opened as a file") : RefusalFor(mode);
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
bool WriteToStream(const wxString& path, int folder, const std::string& name, mode_t mode,
                   const std::string& bytes)
{
    const wxString refusal = StreamRefusalFor(mode);
    if (!refusal.empty()) {
        wxLogError("Cannot write the file \"%s\": %s.", path, refusal);
        return false;
    }
    // Without O_NONBLOCK a FIFO nobody reads would hold the open, and the window
    // with it, until a reader came; a terminal line would wait for its carrier.
    const int fd = openat(folder, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP)
            return ReportChanged(path);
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
        return ReportChanged(path);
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

// Makes a new, empty file beside name in the folder, readable by its owner only,
// under a name nobody else has: O_EXCL never opens what is already there, a link
// included.
int MakeTemporaryFile(int folder, const std::string& name, std::string* made)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        // Before the system has gathered randomness (early at boot) the clock stands in:
        // the name need not be secret, only new, and O_EXCL makes sure it is.
        if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch().count() + attempt;
            for (size_t i = 0; i < sizeof random; ++i)
                random[i] = static_cast<unsigned char>(static_cast<unsigned long long>(now) >> (i * 6));
        }
        std::string candidate = "." + name + ".";
        for (unsigned char r : random)
            candidate += letters[r % (sizeof letters - 1)];
        const int fd = openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *made = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Why a link on the way is not followed, in words.
std::string LinkRefusalText(const WalkProblem& problem)
{
    // The link's path holds names anyone could have chosen: shown as printable text.
    const std::string link = "the symbolic link \"" + dkPrintableUtf8(problem.link) +
                             "\" is in a folder that everyone may write to and ";
    if (problem.refusal == LinkRefusal::OtherOwner)
        return link + "belongs to another user, so the program does not follow it";
    return link + "points at nothing, so the program does not create a file through it";
}

bool ReportLinkRefused(const wxString& path, const WalkProblem& problem)
{
    wxLogError("Cannot write the file \"%s\": %s. Nothing was written.", path,
               wxString::FromUTF8(LinkRefusalText(problem)));
    return false;
}

} // namespace

bool dkWriteFileAtomically(const wxString& path, const std::string& bytes, dkFileAccess access)
{
    const std::string native = NativePath(path);
    if (native.empty()) {
        wxLogError("Cannot write the file \"%s\": the name cannot be used.", path);
        return false;
    }
    Place place;
    WalkProblem problem;
    if (!FindPlace(native, &place, &problem))
        return problem.refusal != LinkRefusal::None ? ReportLinkRefused(path, problem)
                                                    : ReportUnchanged(path, problem.err);
    if (place.descriptor >= 0)
        return WriteToDescriptor(path, place.descriptor, bytes);

    // From here on the name is used only in the folder the walk ended in, and never
    // followed: what is not a regular file and a file written in place are opened
    // with O_NOFOLLOW (a name made a link since is refused), the temporary file is
    // made with O_EXCL, and the rename replaces the name itself. Someone who may
    // change that folder can still swap the file for another one; the bytes then
    // still go to that name and nowhere else.
    const int folder = place.folder.Get();
    const std::string& name = place.name;
    const bool exists = place.exists;
    const struct stat& old = place.st;
    if (exists && !S_ISREG(old.st_mode))
        return WriteToStream(path, folder, name, old.st_mode, bytes);
    // A rename needs only the folder's permission, so without this check a file the
    // user made read-only would be replaced as if it were not.
    if (exists && faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0)
        return ReportUnchanged(path, errno);
    // A rename would give the new bytes to this name alone; the other links would keep
    // the old file.
    if (exists && old.st_nlink > 1)
        return WriteInPlace(path, folder, name, bytes, access);

    std::string temp;
    const int fd = MakeTemporaryFile(folder, name, &temp);
    if (fd < 0) {
        if (exists && (errno == EACCES || errno == EPERM || errno == EROFS))
            return WriteInPlace(path, folder, name, bytes, access);
        wxLogError("Cannot write the file \"%s\": %s.", path, strerror(errno));
        return false;
    }

    // A file shared with the user by someone else would become the user's own; it is
    // written in place instead, which it allows, and keeps its owner.
    if (exists && !KeepOwner(fd, old)) {
        close(fd);
        unlinkat(folder, temp.c_str(), 0);
        return WriteInPlace(path, folder, name, bytes, access);
    }
    mode_t mode = exists ? (old.st_mode & 07777) : ModeForNewFile();
    if (access == dkFileAccess::OwnerOnly)
        mode &= exists ? 07700 : 0600;
    bool ok = WriteAllAt(fd, bytes);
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
    if (ok && renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlinkat(folder, temp.c_str(), 0);
        return ReportUnchanged(path, err);
    }
    SyncFolder(folder);
    return true;
}

int dkOpenGrowingFile(const wxString& path, std::string* why)
{
    const std::string native = NativePath(path);
    if (native.empty()) {
        *why = "the name cannot be used";
        return -1;
    }
    Place place;
    WalkProblem problem;
    if (!FindPlace(native, &place, &problem)) {
        *why = problem.refusal != LinkRefusal::None ? LinkRefusalText(problem) : strerror(problem.err);
        return -1;
    }
    if (place.descriptor >= 0) {
        const int flags = fcntl(place.descriptor, F_GETFL);
        const int fd = flags < 0 || (flags & O_ACCMODE) == O_RDONLY
                           ? -1
                           : fcntl(place.descriptor, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            *why = "the program has no descriptor " + std::to_string(place.descriptor) + " open for writing";
        return fd;
    }
    const bool stream = place.exists && !S_ISREG(place.st.st_mode);
    if (stream) {
        const wxString refusal = StreamRefusalFor(place.st.st_mode);
        if (!refusal.empty()) {
            *why = dkTextToBytes(refusal);
            return -1;
        }
    }
    // Only in the folder the walk ended in, never through a link made since; a
    // stream opened without waiting for a reader, then made to wait for each write.
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW |
                      (stream ? O_NONBLOCK : place.exists ? O_TRUNC : O_CREAT | O_EXCL);
    const int fd = openat(place.folder.Get(), place.name.c_str(), flags, 0666);
    if (fd < 0) {
        if (errno == ELOOP || errno == EEXIST)
            *why = "it changed while it was being opened";
        else if (errno == ENXIO && stream && S_ISFIFO(place.st.st_mode))
            *why = "no program is reading from it";
        else
            *why = strerror(errno);
        return -1;
    }
    const int now = fcntl(fd, F_GETFL);
    if (stream && (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) < 0)) {
        *why = strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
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
