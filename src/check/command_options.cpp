#include "check/command_options.h"

#include "base/byte_text.h"
#include "base/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

namespace {

// The characters the toolkit's parser takes into a long option's name.
bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '?';
}

const dkOptionSpelling* FindLong(const std::vector<dkOptionSpelling>& options, const std::string& name)
{
    for (const dkOptionSpelling& option : options)
        if (option.longName == name)
            return &option;
    return nullptr;
}

const dkOptionSpelling* FindShort(const std::vector<dkOptionSpelling>& options, char name)
{
    for (const dkOptionSpelling& option : options)
        if (option.shortName != 0 && option.shortName == name)
            return &option;
    return nullptr;
}

// Whether text is written as one of the options: "--name", "--name=...", "-x".
bool IsOptionText(const std::vector<dkOptionSpelling>& options, const std::string& text)
{
    if (text.size() == 2 && text[0] == '-')
        return FindShort(options, text[1]) != nullptr;
    if (text.compare(0, 2, "--") != 0)
        return false;
    size_t end = 2;
    while (end < text.size() && IsNameChar(text[end]))
        ++end;
    return FindLong(options, text.substr(2, end - 2)) != nullptr;
}

std::string FileValueFault(const std::vector<dkOptionSpelling>& options, const dkOptionSpelling& option,
                           const std::string& value)
{
    const std::string name = "--" + option.longName;
    if (option.file == dkOptionFile::No ||
        ((option.file == dkOptionFile::Write || option.file == dkOptionFile::ReadOrInput) && value == "-"))
        return {};
    if (value.empty())
        return name + " is missing its file";
    if (value[0] != '-')
        return {};
    return name + " is missing its file: " + value +
           (IsOptionText(options, value) ? " is an option" : " is not taken as a file name") + " (./" + value +
           " names a file of that name" +
           (option.file == dkOptionFile::Write         ? "; - alone is standard output)"
            : option.file == dkOptionFile::ReadOrInput ? "; - alone is standard input)"
                                                       : ")");
}

} // namespace

std::string dkOptionSpellingFault(const std::vector<std::string>& args, const std::vector<dkOptionSpelling>& options)
{
    std::set<const dkOptionSpelling*> given;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--")
            break;
        if (arg.size() < 2 || arg[0] != '-')
            continue;
        const dkOptionSpelling* option = nullptr;
        size_t valueAt = std::string::npos; // where the value starts within arg; npos: the next argument
        if (arg[1] == '-') {
            size_t end = 2;
            while (end < arg.size() && IsNameChar(arg[end]))
                ++end;
            option = FindLong(options, arg.substr(2, end - 2));
            if (!option || !option->takesValue)
                continue;
            if (end < arg.size()) {
                if (arg[end] != '=' && arg[end] != ':')
                    continue; // the parser reports the characters after the name
                valueAt = end + 1;
            }
        } else {
            // Switches may share one dash ("-qv"); the first letter that takes a
            // value takes the rest of the argument, or the next one.
            for (size_t at = 1; at < arg.size() && !option; ++at) {
                const dkOptionSpelling* letter = FindShort(options, arg[at]);
                if (!letter)
                    break;
                if (letter->takesValue) {
                    option = letter;
                    if (at + 1 < arg.size())
                        valueAt = at + 1 + (arg[at + 1] == '=' || arg[at + 1] == ':' ? 1 : 0);
                }
            }
            if (!option)
                continue;
        }
        std::string value;
        if (valueAt != std::string::npos) {
            value = arg.substr(valueAt);
        } else if (i + 1 < args.size()) {
            value = args[++i]; // taken whatever it looks like, as the parser takes it
        } else {
            continue; // the parser says the value is missing
        }
        if (!given.insert(option).second && !option->repeatable)
            return "--" + option->longName + " is given more than once";
        std::string fault = FileValueFault(options, *option, value);
        if (!fault.empty())
            return fault;
    }
    return {};
}

namespace {

namespace fs = std::filesystem;

// Where a file written to path ends up: the existing file it names, or the place it
// would be made at.
struct Place
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string where; // when it does not exist: its folder resolved, then its name; "" for nowhere
};

bool operator==(const Place& a, const Place& b)
{
    if (a.exists != b.exists)
        return false;
    return a.exists ? a.device == b.device && a.inode == b.inode : !a.where.empty() && a.where == b.where;
}

Place PlaceOf(const std::string& path)
{
    Place place;
    std::string p = path;
    // A link to nothing makes its target when written through: follow it by hand,
    // as the kernel would, a bounded number of times.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (stat(p.c_str(), &st) == 0) {
            place.exists = true;
            place.device = st.st_dev;
            place.inode = st.st_ino;
            return place;
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(p.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
            break;
        const fs::path to(std::string(target, static_cast<size_t>(n)));
        p = to.is_absolute() ? to.string() : (fs::path(p).parent_path() / to).string();
    }
    // A file still to be made: its folder as it resolves, and its name. A folder
    // that does not exist leads nowhere, and nowhere is no shared place.
    const fs::path file(p);
    const fs::path name = file.filename();
    std::error_code error;
    const fs::path folder = fs::canonical(file.has_parent_path() ? file.parent_path() : fs::path("."), error);
    if (!error && !name.empty() && name != "." && name != "..")
        place.where = (folder / name).string();
    return place;
}

} // namespace

bool dkSameOutputFile(const std::string& a, const std::string& b)
{
    return a == b || PlaceOf(a) == PlaceOf(b);
}

namespace {

// The descriptor a name stands for when it names one of the process's own, or -1.
int OwnDescriptorOf(const std::string& path)
{
    if (path == "/dev/stdin")
        return 0;
    if (path == "/dev/stdout")
        return 1;
    if (path == "/dev/stderr")
        return 2;
    for (const char* folder : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t length = std::strlen(folder);
        if (path.compare(0, length, folder) != 0 || path.size() == length || path.size() > length + 9)
            continue;
        const std::string number = path.substr(length);
        if (number.find_first_not_of("0123456789") == std::string::npos)
            return std::atoi(number.c_str());
    }
    return -1;
}

std::string Reason(int err) { return std::strerror(err); }

// The folder a name is made in, as written.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Why a file of this kind is never written to, "" when it may be.
std::string RefusalOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISBLK(mode))
        return "it is a disk (a block device), and the program writes no disks directly";
    if (S_ISSOCK(mode))
        return "it is a socket, which cannot be opened as a file";
    return {};
}

// Opens a stream as the end's writer would: never created or truncated, and without
// waiting for a FIFO's reader to come.
std::string OpenStream(const std::string& path, mode_t mode, int* fd)
{
    const int opened = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (opened < 0)
        return errno == ENXIO && S_ISFIFO(mode) ? "no program is reading from it" : Reason(errno);
    const int flags = fcntl(opened, F_GETFL);
    if (flags < 0 || fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int err = errno;
        close(opened);
        return Reason(err);
    }
    *fd = opened;
    return {};
}

} // namespace

std::string dkOpenOutput(const std::string& path, bool asItComes, int* fd)
{
    *fd = -1;
    if (path.empty())
        return Reason(ENOENT);
    const int own = OwnDescriptorOf(path);
    if (own >= 0) {
        const int flags = fcntl(own, F_GETFL);
        if (flags < 0)
            return "the program has no descriptor " + std::to_string(own) + " open";
        if ((flags & O_ACCMODE) == O_RDONLY)
            return "descriptor " + std::to_string(own) + " is open for reading only";
        if (asItComes && (*fd = fcntl(own, F_DUPFD_CLOEXEC, 3)) < 0)
            return Reason(errno);
        return {};
    }
    // A link another user planted in a shared folder (sticky and writable by all, as
    // /tmp) is not followed by the writer; say so now rather than after the check.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        struct stat held;
        if (stat(FolderOf(path).c_str(), &held) == 0 && (held.st_mode & S_ISVTX) != 0 && (held.st_mode & S_IWOTH) != 0 &&
            st.st_uid != geteuid() && st.st_uid != held.st_uid)
            return "the symbolic link \"" + path + "\" is in a folder that everyone may write to and belongs to "
                   "another user, so the program does not follow it";
    }
    if (stat(path.c_str(), &st) == 0) {
        const std::string refusal = RefusalOf(st.st_mode);
        if (!refusal.empty())
            return refusal;
        if (!S_ISREG(st.st_mode))
            return OpenStream(path, st.st_mode, fd);
        if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            return Reason(errno);
    } else {
        if (errno != ENOENT)
            return Reason(errno);
        // A file to be made: its folder must be there and let this process add a name.
        const std::string folder = FolderOf(path);
        struct stat held;
        if (stat(folder.c_str(), &held) != 0)
            return Reason(errno);
        if (!S_ISDIR(held.st_mode))
            return Reason(ENOTDIR);
        if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return Reason(errno);
    }
    if (asItComes) {
        // Made or emptied now, through the links the end's writer would follow, and
        // never through one planted in a shared folder.
        std::string why;
        *fd = dkOpenGrowingFile(dkBytesToText(path), &why);
        return *fd < 0 ? why : std::string();
    }
    return {};
}
