#include "check/command_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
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
    if (option.file == dkOptionFile::No || (option.file == dkOptionFile::Write && value == "-"))
        return {};
    if (value.empty())
        return name + " is missing its file";
    if (value[0] != '-')
        return {};
    return name + " is missing its file: " + value +
           (IsOptionText(options, value) ? " is an option" : " is not taken as a file name") + " (./" + value +
           " names a file of that name" + (option.file == dkOptionFile::Write ? "; - alone is standard output)" : ")");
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
        if (!given.insert(option).second)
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
