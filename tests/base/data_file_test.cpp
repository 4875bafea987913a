#include "base/data_file.h"

#include "base/safe_file.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <cstdlib>
#include <fstream>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TransformCase
{
    const char* name;
    std::string input;
    std::string expected;
};

// Every byte but NUL and CR, with LF as the file's CR LF: the form a saved data file has.
std::string SavedFormOfAllBytes()
{
    std::string bytes;
    for (int b = 1; b <= 0xFF; ++b) {
        if (b == '\r')
            continue;
        if (b == '\n')
            bytes += '\r';
        bytes += static_cast<char>(b);
    }
    return bytes;
}

} // namespace

TEST(DataFile, FileBytesBecomeDataText)
{
    const TransformCase cases[] = {
        {"empty file", "", ""},
        {"CR LF line ends become LF", "a\r\nb\r\n", "a\nb\n"},
        {"lone CR line ends vanish", "a\rb\r", "ab"},
        {"LF line ends stay", "a\nb", "a\nb"},
        {"a NUL ends the text", std::string("ab\0cd", 5), "ab"},
        {"a NUL first gives nothing", std::string("\0ab", 3), ""},
        {"Latin-1 and invalid UTF-8 bytes stay", "\xE4\xF6\xFC\xFF\x80", "\xE4\xF6\xFC\xFF\x80"},
        {"UTF-8 stays", "gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dkDataFromFileBytes(c.input), c.expected) << c.name;
}

TEST(DataFile, DataTextBecomesFileBytes)
{
    const TransformCase cases[] = {
        {"empty text", "", ""},
        {"LF becomes CR LF", "a\nb\n", "a\r\nb\r\n"},
        {"no line end, no change", "Nr=12345&Daten=QWERTZU", "Nr=12345&Daten=QWERTZU"},
        {"a NUL ends what is written", std::string("ab\0\ncd", 6), "ab"},
        {"high bytes stay", "\x80\xFF\n\xC3", "\x80\xFF\r\n\xC3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dkFileBytesFromData(c.input), c.expected) << c.name;
}

TEST(DataFile, SavedFileOfEveryByteSurvivesLoadAndSave)
{
    const std::string saved = SavedFormOfAllBytes();
    const std::string text = dkDataFromFileBytes(saved);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.size(), 254u);
    EXPECT_EQ(dkFileBytesFromData(text), saved);
}

class DataFileRead : public testing::Test
{
protected:
    DataFileRead()
    {
        char pattern[] = "/tmp/relayprober-data-XXXXXX";
        m_dir = mkdtemp(pattern);
    }
    ~DataFileRead() override { wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE); }

    wxString Path(const char* name) const { return wxString::FromUTF8(m_dir + "/" + name); }
    std::string Native(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

TEST_F(DataFileRead, ReadsRegularFilesWhole)
{
    ASSERT_TRUE(dkWriteFileAtomically(Path("a.txt"), std::string("x\0y\xFF", 4)));
    ASSERT_EQ(symlink(Native("a.txt").c_str(), Native("link.txt").c_str()), 0);
    for (const char* name : {"a.txt", "link.txt"}) {
        std::string bytes = "old";
        EXPECT_EQ(dkReadUserFile(Path(name), DATA_FILE_LIMIT, &bytes), dkReadResult::Ok) << name;
        EXPECT_EQ(bytes, std::string("x\0y\xFF", 4)) << name;
    }
    std::string bytes = "old";
    EXPECT_EQ(dkReadUserFile(Path("a.txt"), 4, &bytes), dkReadResult::Ok) << "a file of exactly the limit";
}

TEST_F(DataFileRead, RefusesWhatCannotBeLoadedWholeAndKeepsTheBuffer)
{
    ASSERT_EQ(mkdir(Native("folder").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(Native("pipe").c_str(), 0600), 0);
    ASSERT_TRUE(dkWriteFileAtomically(Path("five.txt"), "12345"));
    // A sparse file: enormous to the reader, nothing on disk.
    const int fd = open(Native("huge.txt").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(DATA_FILE_LIMIT) + 1), 0);
    close(fd);

    struct Case
    {
        wxString path;
        size_t limit;
        dkReadResult expected;
    } const cases[] = {
        {Path("missing.txt"), DATA_FILE_LIMIT, dkReadResult::CannotOpen},
        {"", DATA_FILE_LIMIT, dkReadResult::CannotOpen},
        {Path("folder"), DATA_FILE_LIMIT, dkReadResult::NotAFile},
        {Path("pipe"), DATA_FILE_LIMIT, dkReadResult::NotAFile},
        {"/dev/zero", DATA_FILE_LIMIT, dkReadResult::NotAFile},
        {Path("huge.txt"), DATA_FILE_LIMIT, dkReadResult::TooLarge},
        {Path("five.txt"), 4, dkReadResult::TooLarge},
        // A regular file whose size says 0: only reading shows what it holds.
        {"/proc/self/status", 16, dkReadResult::TooLarge},
    };
    for (const auto& c : cases) {
        std::string bytes = "old";
        EXPECT_EQ(dkReadUserFile(c.path, c.limit, &bytes), c.expected) << c.path;
        EXPECT_EQ(bytes, "old") << c.path;
    }
}

TEST_F(DataFileRead, StopsAtTheLimitWhileReadingAFileThatNeverEnds)
{
    // The page map of a process's address space says its size is 0 and reads as
    // hundreds of gigabytes: only a read that stops at the limit returns. It runs in a
    // child whose address space may grow by 256 MB, so a reader without a bound fails
    // there at once instead of taking the machine's memory.
    if (access("/proc/self/pagemap", R_OK) != 0)
        GTEST_SKIP() << "no page map to read";
    EXPECT_TRUE(dkRunInChild([] {
        unsigned long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (256u << 20);
        const rlimit limit{cap, cap};
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            return false;
        wxLogNull quiet;
        std::string bytes = "old";
        return dkReadUserFile("/proc/self/pagemap", 1u << 20, &bytes) == dkReadResult::TooLarge && bytes == "old";
    }));
}
