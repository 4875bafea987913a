/*
 * Puts a command line's outputs and options to the test in three ways: whether an option repeats
 * or lacks its file, whether two paths lead to one file, and whether an output can be written. The
 * first works on text alone, against a table of spellings kept here. The other two need real
 * files, links and pipes, so a fixture makes a temporary folder and turns it into the working
 * directory while a test runs. Their case tables run first, and the files are then looked at again
 * to show that asking changed nothing. Only after that does the last test have files made.
 */
#include "check/command_options.h"

#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The command line's kinds of option, with a short option that takes a value,
// which the program itself does not have.
const std::vector<dkOptionSpelling> SPELLINGS = {
    {"quiet", 'q', false, dkOptionFile::No},      {"verbose", 'v', false, dkOptionFile::No},
    {"timeout", 0, true, dkOptionFile::No},       {"expect", 0, true, dkOptionFile::No},
    {"check", 0, true, dkOptionFile::Read},       {"csv", 0, true, dkOptionFile::Write},
    {"output", 'o', true, dkOptionFile::Write},   {"detect-kind", 0, false, dkOptionFile::No},
    {"list", 0, true, dkOptionFile::ReadOrInput}, {"header", 'H', true, dkOptionFile::No, true},
};

// An empty answer means no fault; otherwise the answer is the message for the leftmost one.
// Messages use the long name whatever was typed: in -qo a.csv --output b.csv, q is a switch, o
// takes a.csv, and --output is then reported as the repeat.
TEST(OptionSpelling, FindsTheFirstRepeatOrFileValueThatIsMissing)
{
    const std::string twice = " is given more than once";
    const struct
    {
        // The words as a shell would split them, without the program's name in front.
        std::vector<std::string> args;
        std::string fault;
    } cases[] = {
        {{"--check", "list.txt", "--timeout", "5", "--csv", "out.csv", "-q"}, ""},
        // Every spelling of a value option counts, in any mix.
        {{"--timeout", "5", "--timeout", "6"}, "--timeout" + twice},
        {{"--timeout=5", "--timeout", "6"}, "--timeout" + twice},
        {{"--timeout", "5", "--timeout:6"}, "--timeout" + twice},
        {{"--timeout=", "--timeout=6"}, "--timeout" + twice},
        {{"-o", "a.csv", "--output=b.csv"}, "--output" + twice},
        {{"-oa.csv", "-o=b.csv"}, "--output" + twice},
        {{"-qo", "a.csv", "--output", "b.csv"}, "--output" + twice},
        // A value is taken whatever it looks like, as the parser takes it: no option.
        {{"--expect", "--timeout", "--timeout", "5"}, ""},
        {{"--expect", "-q", "--expect=-v"}, "--expect" + twice},
        // Switches, unknown options, a value missing at the end, and what follows "--".
        {{"-q", "--quiet", "-qq", "--detect-kind", "--detect-kind"}, ""},
        {{"--bogus", "1", "--bogus", "2"}, ""},
        {{"--timeoutx=1", "--timeout", "2"}, ""},
        {{"--timeout", "1", "--timeout"}, ""},
        {{"--timeout", "1", "--", "--timeout", "2"}, ""},
        // A file option's value beginning with "-" is a value missing.
        {{"--csv", "-q"}, "--csv is missing its file: -q is an option (./-q names a file of that name; - alone "
                          "is standard output)"},
        {{"--csv=-q"}, "--csv is missing its file: -q is an option (./-q names a file of that name; - alone is "
                       "standard output)"},
        {{"--check", "--timeout", "5"}, "--check is missing its file: --timeout is an option (./--timeout names a "
                                        "file of that name)"},
        {{"--check", "-list.txt"}, "--check is missing its file: -list.txt is not taken as a file name "
                                   "(./-list.txt names a file of that name)"},
        {{"-o", "-x"}, "--output is missing its file: -x is not taken as a file name (./-x names a file of that "
                       "name; - alone is standard output)"},
        {{"--check", "-"}, "--check is missing its file: - is not taken as a file name (./- names a file of that "
                           "name)"},
        {{"--csv="}, "--csv is missing its file"},
        {{"--check", ""}, "--check is missing its file"},
        {{"--csv", "-", "-o", "-", "--check", "./-q"}, ""},
        // "-" alone is standard input for a list that may come from there.
        {{"--list", "-"}, ""},
        {{"--list", "-x"}, "--list is missing its file: -x is not taken as a file name (./-x names a file of that "
                           "name; - alone is standard input)"},
        // A repeatable option may come again, in any spelling; the others still may not.
        {{"-H", "A: 1", "--header", "B: 2", "-HC: 3", "--header=A: 1"}, ""},
        {{"-H", "A: 1", "--timeout", "1", "-H", "B: 2", "--timeout", "2"}, "--timeout" + twice},
        // The first fault from the left.
        {{"--csv", "-q", "--timeout", "1", "--timeout", "2"}, "--csv is missing its file: -q is an option (./-q "
                                                              "names a file of that name; - alone is standard "
                                                              "output)"},
        {{"--timeout", "1", "--timeout", "2", "--csv", "-q"}, "--timeout" + twice},
    };
    // Many rows hold similar words, so a failure is traced by its position in the table.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dkOptionSpellingFault(cases[i].args, SPELLINGS), cases[i].fault);
    }
}

// Paths in a folder of the test's own, written relative to it as a user would.
class SameOutputFile : public testing::Test
{
protected:
    // The test framework builds a new fixture for each test, so each one starts in an empty
    // folder. The working directory belongs to the whole process, which is why the old one is kept
    // for the destructor.
    SameOutputFile()
    {
        // mkdtemp writes the folder's name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/relayprober-same-XXXXXX";
        m_dir = mkdtemp(pattern);
        // Must be asked before the chdir below, or the way back would be lost.
        char here[4096];
        m_oldDir = getcwd(here, sizeof here) ? here : "/";
        EXPECT_EQ(chdir(m_dir.c_str()), 0);
    }
    ~SameOutputFile() override
    {
        // Leave before removing: otherwise the process would stay in a deleted folder and relative
        // paths in later tests would fail. m_dir is absolute, so it still holds after the move.
        EXPECT_EQ(chdir(m_oldDir.c_str()), 0);
        wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE);
    }

    std::string m_dir;
    std::string m_oldDir;
};

TEST_F(SameOutputFile, FollowsFoldersLinksAndInodesToTheFileWritten)
{
    ASSERT_EQ(mkdir("sub", 0700), 0);
    dkTestFiles::Write(m_dir + "/old.csv", "a");
    dkTestFiles::Write(m_dir + "/other.csv", "b");
    // A link's target is read from the folder the link is in, here the same one.
    ASSERT_EQ(symlink("old.csv", "link.csv"), 0);
    // A hard link has no target to follow: the two names share only their inode, so comparing
    // resolved paths would not find them equal.
    ASSERT_EQ(link("old.csv", "hard.csv"), 0);
    // The target does not exist yet, but a write through the link would make it in sub. The file's
    // future place has to be compared, not the link's own name.
    ASSERT_EQ(symlink("sub/made-later.csv", "dangling.csv"), 0);
    ASSERT_EQ(symlink("sub", "subling"), 0);
    const struct
    {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"new.csv", "new.csv", true},
        {"./new.csv", "new.csv", true},
        {"sub/../new.csv", "new.csv", true},
        {"sub//x.csv", "subling/x.csv", true},
        {"new.csv", "New.csv", false},
        {"new.csv", "sub/new.csv", false},
        {"old.csv", "./old.csv", true},
        {"link.csv", "old.csv", true},
        {"hard.csv", "old.csv", true},
        {"old.csv", "other.csv", false},
        {"dangling.csv", "sub/made-later.csv", true},
        {"dangling.csv", "made-later.csv", false},
        // A folder that does not exist leads nowhere: both writes fail on their own.
        {"none/x.csv", "none/../x.csv", false},
        {"none/x.csv", "none/x.csv", true},
        {"/dev/stdout", "/dev/stdout", true},
        {"/dev/null", "/dev/null/../null", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dkSameOutputFile(cases[i].a, cases[i].b), cases[i].same);
        // The answer must not depend on the order, as when the link comes second.
        EXPECT_EQ(dkSameOutputFile(cases[i].b, cases[i].a), cases[i].same);
    }
    // Asking must neither empty an existing file nor make the dangling link's target.
    EXPECT_EQ(dkTestFiles::Read(m_dir + "/old.csv"), "a") << "nothing written";
    EXPECT_FALSE(wxFileName::Exists(m_dir + "/sub/made-later.csv")) << "nothing made";
}

// What can be written is made sure of before a check, and streams are opened then.
using OpenOutput = SameOutputFile;

// The second argument decides how far the call goes: with false a plain file is only checked and
// no descriptor is handed back, with true it is opened at once.
TEST_F(OpenOutput, TellsWhyAnOutputCannotBeWritten)
{
    ASSERT_EQ(mkdir("sub", 0700), 0);
    dkTestFiles::Write(m_dir + "/old.csv", "kept");
    ASSERT_EQ(mkfifo("unread", 0600), 0);
    ASSERT_EQ(mkfifo("read", 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer and the test would hang. The descriptor
    // stays open through the table, since it is what makes "read" differ from "unread".
    const int reader = open("read", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int readOnly = open("old.csv", O_RDONLY);
    ASSERT_GE(readOnly, 0);
    // The system picks the number at run time, so both the path and the expected message are built
    // from it.
    const std::string readOnlyName = "/dev/fd/" + std::to_string(readOnly);
    const struct
    {
        std::string path;
        std::string why;
        bool opened; // a stream held open for the writes to come
    } cases[] = {
        {"old.csv", "", false},
        {"new.csv", "", false},
        {"sub/new.csv", "", false},
        {"none/new.csv", "No such file or directory", false},
        {"old.csv/new.csv", "Not a directory", false},
        {"sub", "it is a folder", false},
        {"unread", "no program is reading from it", false},
        {"read", "", true},
        {"/dev/null", "", true},
        {"/dev/stderr", "", false},
        {readOnlyName, "descriptor " + std::to_string(readOnly) + " is open for reading only", false},
        {"/dev/fd/900", "the program has no descriptor 900 open", false},
        {"", "No such file or directory", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A negative start value, set anew for each row, keeps an earlier row's descriptor from
        // counting as opened.
        int fd = -2;
        EXPECT_EQ(dkOpenOutput(c.path, false, &fd), c.why);
        EXPECT_EQ(fd >= 0, c.opened);
        if (fd >= 0) {
            // With O_NONBLOCK left on, a write to a full pipe would fail instead of waiting for
            // the reader.
            EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_WRONLY) << "blocking writes";
            close(fd);
        }
    }
    EXPECT_EQ(dkTestFiles::Read(m_dir + "/old.csv"), "kept") << "nothing written";
    EXPECT_FALSE(wxFileName::Exists(m_dir + "/new.csv")) << "nothing made";
    // Root may write whatever the permission bits say, so the refusal can be seen only as another
    // user.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod("old.csv", 0400), 0);
        int fd = -1;
        EXPECT_EQ(dkOpenOutput("old.csv", false, &fd), "Permission denied");
    }

    // Written as it comes: the file is made, or emptied, now.
    for (const char* name : {"new.csv", "sub/new.csv"}) {
        int fd = -1;
        EXPECT_EQ(dkOpenOutput(name, true, &fd), "");
        ASSERT_GE(fd, 0);
        // One byte written and read back shows that the descriptor really leads to the named file.
        EXPECT_EQ(write(fd, "x", 1), 1);
        close(fd);
        EXPECT_EQ(dkTestFiles::Read(m_dir + "/" + name), "x");
    }
    int fd = -1;
    EXPECT_EQ(dkOpenOutput("/dev/stderr", true, &fd), "");
    // Above 2 means it is none of the standard streams, so closing it leaves the test's own
    // standard error open.
    EXPECT_GT(fd, 2) << "a descriptor of its own";
    close(fd);
    close(reader);
    close(readOnly);
}

} // namespace
