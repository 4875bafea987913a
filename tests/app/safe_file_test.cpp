#include "app/safe_file.h"

#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/file_size_limit.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SafeFileTest : public testing::Test
{
protected:
    SafeFileTest()
    {
        char pattern[] = "/tmp/relayprober-safefile-XXXXXX";
        m_dir = mkdtemp(pattern);
    }
    ~SafeFileTest() override { wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE); }

    std::string PathOf(const std::string& name) const { return m_dir + "/" + name; }
    static std::string Read(const std::string& path) { return dkTestFiles::Read(path); }
    static void Write(const std::string& path, const std::string& bytes) { dkTestFiles::Write(path, bytes); }
    size_t EntriesInDir() const
    {
        wxArrayString files;
        wxDir::GetAllFiles(m_dir, &files, "", wxDIR_FILES | wxDIR_HIDDEN);
        return files.size();
    }

    std::string m_dir;
    wxLogNull m_quiet;
};

} // namespace

TEST_F(SafeFileTest, WritesNewFileAndReplacesOldOne)
{
    const std::string path = PathOf("list.xml");
    ASSERT_TRUE(dkWriteFileAtomically(wxString::FromUTF8(path), "first"));
    EXPECT_EQ(Read(path), "first");
    ASSERT_TRUE(dkWriteFileAtomically(wxString::FromUTF8(path), std::string("second\0x", 8)));
    EXPECT_EQ(Read(path), std::string("second\0x", 8));
    EXPECT_EQ(EntriesInDir(), 1u) << "no temporary file may be left behind";
}

TEST_F(SafeFileTest, FailedWriteLeavesTheOldFileByteIdentical)
{
    const std::string path = PathOf("default.xml");
    const std::string old = "<?xml version=\"1.0\"?>\n<ProxyList/>\n";
    Write(path, old);
    bool ok;
    {
        FileSizeLimit limit(16);
        ok = dkWriteFileAtomically(wxString::FromUTF8(path), std::string(4096, 'x'));
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(Read(path), old);
    EXPECT_EQ(EntriesInDir(), 1u);
}

TEST_F(SafeFileTest, MissingFolderFailsWithoutCreatingAnything)
{
    EXPECT_FALSE(dkWriteFileAtomically(wxString::FromUTF8(PathOf("no/such/folder/x.txt")), "x"));
    EXPECT_EQ(EntriesInDir(), 0u);
}

TEST_F(SafeFileTest, FollowsSymbolicLinkAndKeepsMode)
{
    const std::string real = PathOf("real.txt");
    const std::string link = PathOf("link.txt");
    Write(real, "old");
    chmod(real.c_str(), 0640);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    ASSERT_TRUE(dkWriteFileAtomically(wxString::FromUTF8(link), "new"));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Read(real), "new");
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SafeFileTest, ReadsBytesAndReportsMissingFile)
{
    const std::string path = PathOf("data.bin");
    const std::string bytes("a\0\xFF\r\n", 5);
    Write(path, bytes);
    std::string read;
    ASSERT_TRUE(dkReadFileBytes(wxString::FromUTF8(path), &read));
    EXPECT_EQ(read, bytes);
    EXPECT_FALSE(dkReadFileBytes(wxString::FromUTF8(PathOf("missing")), &read));
    EXPECT_FALSE(dkReadFileBytes(wxString::FromUTF8(m_dir), &read)) << "a folder is not a file";
}
