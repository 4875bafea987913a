#include "app/safe_file.h"

#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/unprivileged.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <cerrno>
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

namespace {

enum class Who { Root, User };
// Refused: false, old bytes. Replaced: a new file renamed over the old one.
// InPlace: the same file, new bytes, seen through every hard link.
enum class Outcome { Refused, Replaced, InPlace };

struct ProtectionCase
{
    const char* what;
    mode_t folderMode; // the folder belongs to root
    mode_t fileMode;   // 0: there is no file yet
    Who fileOwner;
    bool hardLinked;
    Who writer;
    Outcome expected;
};

bool SameFileState(const struct stat& a, const struct stat& b)
{
    return a.st_mode == b.st_mode && a.st_uid == b.st_uid && a.st_gid == b.st_gid;
}

} // namespace

TEST_F(SafeFileTest, KeepsWhatTheUserProtectedAndWhatTheFileSharesWithOthers)
{
    if (!dkTestUser::IsRoot())
        GTEST_SKIP() << "playing both root and an ordinary user needs root";
    const uid_t user = dkTestUser::UnusedId();
    ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
    const ProtectionCase cases[] = {
        {"read-only file of the user's in an open folder", 0777, 0444, Who::User, false, Who::User, Outcome::Refused},
        {"the same file written by root", 0777, 0444, Who::User, false, Who::Root, Outcome::Replaced},
        {"read-only file in a read-only folder", 0555, 0444, Who::User, false, Who::User, Outcome::Refused},
        {"hard-linked read-only file", 0777, 0444, Who::User, true, Who::User, Outcome::Refused},
        {"new file in a folder the user may not add to", 0555, 0, Who::User, false, Who::User, Outcome::Refused},
        {"writable file in a folder the user may not add to", 0555, 0644, Who::User, false, Who::User,
         Outcome::InPlace},
        {"writable file in an open folder", 0777, 0644, Who::User, false, Who::User, Outcome::Replaced},
        {"another user's shared file in a sticky folder", 01777, 0666, Who::Root, false, Who::User,
         Outcome::InPlace},
        {"another user's shared file in an open folder", 0777, 0666, Who::Root, false, Who::User,
         Outcome::InPlace},
        {"hard-linked file of the user's", 0777, 0644, Who::User, true, Who::User, Outcome::InPlace},
        {"hard-linked file written by root", 0755, 0644, Who::Root, true, Who::Root, Outcome::InPlace},
        {"another user's file written by root", 0755, 0640, Who::User, false, Who::Root, Outcome::Replaced},
    };
    int n = 0;
    for (const ProtectionCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = PathOf("case" + std::to_string(++n));
        const std::string path = folder + "/list.xml";
        const std::string other = folder + "/other-name.xml";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        struct stat before{};
        if (c.fileMode) {
            Write(path, "old bytes");
            const uid_t owner = c.fileOwner == Who::User ? user : 0;
            ASSERT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(owner)), 0);
            ASSERT_EQ(chmod(path.c_str(), c.fileMode), 0);
            if (c.hardLinked) {
                ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
            }
            ASSERT_EQ(stat(path.c_str(), &before), 0);
        }
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        wxArrayString entriesBefore;
        wxDir::GetAllFiles(folder, &entriesBefore, "", wxDIR_FILES | wxDIR_HIDDEN);

        const auto write = [&] { return dkWriteFileAtomically(wxString::FromUTF8(path), "new bytes"); };
        const bool written = c.writer == Who::User ? dkTestUser::RunAsUser(write) : write();

        wxArrayString entriesAfter;
        wxDir::GetAllFiles(folder, &entriesAfter, "", wxDIR_FILES | wxDIR_HIDDEN);
        EXPECT_EQ(entriesAfter.size(), entriesBefore.size()) << "no file added, none left behind";
        struct stat after{};
        const bool exists = stat(path.c_str(), &after) == 0;
        if (c.expected == Outcome::Refused) {
            EXPECT_FALSE(written);
            EXPECT_EQ(exists, c.fileMode != 0);
            if (exists) {
                EXPECT_EQ(Read(path), "old bytes");
            }
        } else {
            EXPECT_TRUE(written);
            EXPECT_EQ(Read(path), "new bytes");
            EXPECT_EQ(after.st_ino == before.st_ino, c.expected == Outcome::InPlace);
        }
        if (exists) {
            EXPECT_TRUE(SameFileState(before, after)) << "mode, owner and group stay as they were";
        }
        if (c.hardLinked) {
            EXPECT_EQ(Read(other), Read(path)) << "every link names the same file";
        }
    }
}

TEST_F(SafeFileTest, InPlaceWriteThatCannotGetRoomLeavesTheOldBytes)
{
    const std::string path = PathOf("list.xml");
    Write(path, "old bytes");
    ASSERT_EQ(link(path.c_str(), PathOf("second.xml").c_str()), 0);
    bool ok;
    {
        FileSizeLimit limit(16);
        ok = dkWriteFileAtomically(wxString::FromUTF8(path), std::string(4096, 'x'));
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(Read(path), "old bytes");

    ASSERT_TRUE(dkWriteFileAtomically(wxString::FromUTF8(path), "short"));
    EXPECT_EQ(Read(PathOf("second.xml")), "short") << "a shorter text leaves none of the old one's tail";
}

TEST_F(SafeFileTest, LinkToNothingCreatesTheFileWhereItPointsAndStays)
{
    ASSERT_EQ(mkdir(PathOf("sub").c_str(), 0755), 0);
    struct Case
    {
        const char* link;
        std::string pointsTo;
        const char* created; // nullptr: the write fails and creates nothing
    } const cases[] = {
        {"relative.xml", "target.xml", "target.xml"},
        {"absolute.xml", PathOf("sub/absolute-target.xml"), "sub/absolute-target.xml"},
        {"sub/up.xml", "../up-target.xml", "up-target.xml"},
        {"chain.xml", "relative.xml", "target.xml"},
        {"into-missing-folder.xml", "missing/x.xml", nullptr},
        {"loop-a.xml", "loop-b.xml", nullptr},
        {"loop-b.xml", "loop-a.xml", nullptr},
    };
    for (const Case& c : cases)
        ASSERT_EQ(symlink(c.pointsTo.c_str(), PathOf(c.link).c_str()), 0) << c.link;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        unlink(PathOf("target.xml").c_str());
        EXPECT_EQ(dkWriteFileAtomically(wxString::FromUTF8(PathOf(c.link)), c.link), c.created != nullptr);
        struct stat st;
        ASSERT_EQ(lstat(PathOf(c.link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
        if (c.created) {
            EXPECT_EQ(Read(PathOf(c.created)), c.link);
        }
    }
    EXPECT_FALSE(wxDirExists(PathOf("missing")));
}
