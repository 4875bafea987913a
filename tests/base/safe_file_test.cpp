/*
 * Checks dkWriteFileAtomically and dkReadFileBytes on real files, links, FIFOs, sockets and device
 * nodes, and judges them by what the file system shows afterwards. Two fixtures give each test a
 * fresh folder under /tmp and delete it at the end: SafeFileTest for regular files and links,
 * StreamTargetTest for targets that take bytes as a stream. The larger tests walk tables of cases:
 * set up the target, record its state, write once, then compare bytes, inode, mode, owner or
 * folder entries. Tests that play two users need root, hand the user's write to
 * dkTestUser::RunAsUser, and skip themselves otherwise.
 */
#include "base/safe_file.h"

#include <gtest/gtest.h>

#include "base/log_capture.h"

#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/unprivileged.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <algorithm>
#include <vector>
#include <unistd.h>

namespace {

// GoogleTest constructs a new fixture for every test, so file names such as list.xml can be used
// again without one test seeing another's files.
class SafeFileTest : public testing::Test
{
protected:
    SafeFileTest()
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array. It
        // returns a pointer into the same array, which m_dir copies before the array goes out of
        // scope. The folder is created with mode 0700, so a test that acts as another user must
        // open it with chmod first.
        char pattern[] = "/tmp/relayprober-safefile-XXXXXX";
        m_dir = mkdtemp(pattern);
    }
    ~SafeFileTest() override { wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE); }

    std::string PathOf(const std::string& name) const { return m_dir + "/" + name; }
    static std::string Read(const std::string& path) { return dkTestFiles::Read(path); }
    static void Write(const std::string& path, const std::string& bytes) { dkTestFiles::Write(path, bytes); }
    // Counts hidden files too, so a temporary file with a leading dot would show. Without
    // wxDIR_DIRS the listing does not go down into subfolders, nor count them.
    size_t EntriesInDir() const
    {
        wxArrayString files;
        wxDir::GetAllFiles(m_dir, &files, "", wxDIR_FILES | wxDIR_HIDDEN);
        return files.size();
    }

    std::string m_dir;
    // Silences wxWidgets logging for as long as the fixture lives, since many tests provoke
    // failures. A test that wants to read a message has to switch logging on again for that
    // moment.
    wxLogNull m_quiet;
};

} // namespace

TEST_F(SafeFileTest, WritesNewFileAndReplacesOldOne)
{
    const std::string path = PathOf("list.xml");
    ASSERT_TRUE(dkWriteFileAtomically(wxString::FromUTF8(path), "first"));
    EXPECT_EQ(Read(path), "first");
    // The length is given because the string holds a zero byte: six letters, the zero and the x
    // make 8. Without it std::string would stop after "second" and nothing would show that the
    // content is written by length.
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
        // The braces end the life of the limit before the checks below read files again; ok is
        // declared outside so that the result outlives it. The 4096 bytes are far more than the 16
        // allowed.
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
    // 0640 is neither the 0644 that a usual umask gives a new file nor the 0600 of a typical
    // temporary file, so finding it afterwards shows that the mode was taken over from the old
    // file.
    chmod(real.c_str(), 0640);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    ASSERT_TRUE(dkWriteFileAtomically(wxString::FromUTF8(link), "new"));
    struct stat st;
    // lstat looks at the link itself. A writer that renamed its new file over the link would leave
    // a regular file here, and real.txt would still hold "old".
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Read(real), "new");
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A file of passwords: only its owner may read what was written, whichever way it
// was written; without the flag a file keeps the mode it had.
TEST_F(SafeFileTest, OwnerOnlyTakesTheGroupAndOthersAwayFromTheFileWritten)
{
    const struct
    {
        const char* what;
        mode_t oldMode; // 0: no file yet
        bool hardLinked; // written in place
        dkFileAccess access;
        // The mode expected after the write. OwnerOnly drops the bits of group and others and
        // keeps the owner's: 0755 becomes 0700, and 0664 becomes 0600. AsBefore leaves the old
        // mode whole.
        mode_t mode;
    } cases[] = {
        {"a new file", 0, false, dkFileAccess::OwnerOnly, 0600},
        {"an old file others could read", 0644, false, dkFileAccess::OwnerOnly, 0600},
        {"an old executable", 0755, false, dkFileAccess::OwnerOnly, 0700},
        {"a hard-linked file, written in place", 0664, true, dkFileAccess::OwnerOnly, 0600},
        {"an old file as before", 0644, false, dkFileAccess::AsBefore, 0644},
        {"a hard-linked file as before", 0664, true, dkFileAccess::AsBefore, 0664},
    };
    // The umask belongs to the whole process, so it is fixed here to make the new-file case
    // independent of the caller's setting, and put back after the loop.
    const mode_t mask = umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = PathOf("secret.txt");
        const std::string other = PathOf("other-name.txt");
        // All cases use the same two names. If the second one stayed from an earlier hard-link
        // case, the next plain case would still be hard-linked, and link() in the last case would
        // fail because the name exists.
        unlink(path.c_str());
        unlink(other.c_str());
        if (c.oldMode) {
            Write(path, "old");
            // chmod is not cut by the umask, while the mode at creation is: under 022 a file meant
            // to be 0664 would start as 0644.
            ASSERT_EQ(chmod(path.c_str(), c.oldMode), 0);
        }
        if (c.hardLinked) {
            ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
        }
        ASSERT_TRUE(dkWriteFileAtomically(wxString::FromUTF8(path), "user:pw@10.0.0.1:3128\n", c.access));
        EXPECT_EQ(Read(path), "user:pw@10.0.0.1:3128\n");
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (c.hardLinked) {
            // A rename would give only the first name the new file and leave the old bytes under
            // the second, so this shows that the write went in place.
            EXPECT_EQ(Read(other), "user:pw@10.0.0.1:3128\n") << "the other name names the same file";
        }
    }
    umask(mask);
}

TEST_F(SafeFileTest, ReadsBytesAndReportsMissingFile)
{
    const std::string path = PathOf("data.bin");
    // Five bytes with an explicit length: a zero, a byte that is not valid UTF-8 and a CR LF pair.
    // A reader that stopped at zero, decoded text or translated line ends would return something
    // else.
    const std::string bytes("a\0\xFF\r\n", 5);
    Write(path, bytes);
    std::string read;
    ASSERT_TRUE(dkReadFileBytes(wxString::FromUTF8(path), &read));
    EXPECT_EQ(read, bytes);
    EXPECT_FALSE(dkReadFileBytes(wxString::FromUTF8(PathOf("missing")), &read));
    // On Linux a folder can be opened for reading and only the read itself fails, so a successful
    // open is not enough to report success.
    EXPECT_FALSE(dkReadFileBytes(wxString::FromUTF8(m_dir), &read)) << "a folder is not a file";
}

namespace {

// As file owner, Root is uid 0 and User the unused id picked in the test. As writer, it decides
// whether the write goes through RunAsUser or is called directly.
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

// Compares the whole st_mode, so file type and special bits count as well. The inode is left out
// on purpose, because a replaced file has a new one while its mode and owners must still match.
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
    // The fixture's folder starts as 0700, which would stop the ordinary user from reaching the
    // case folders at all.
    ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
    // The rows follow a few rules. A user's own read-only file is refused even in an open folder,
    // where the permissions alone would allow a rename over it; root may replace it. A writable
    // file is written in place when a rename would break something or is not allowed: it has a
    // second hard link, it belongs to another user whom a new file would not keep as owner, or the
    // folder lets the user add no name. Otherwise it is replaced.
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
        // Stays all zero when the case has no file yet. That row expects a refusal and so no file
        // afterwards, which means these zeros are not compared with anything.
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
        // Set last, once the file and its second link are in place. chmod is needed because the
        // mode passed to mkdir is cut by the umask: 0777 would come out as 0755 under 022, and the
        // user could no longer add names.
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        wxArrayString entriesBefore;
        wxDir::GetAllFiles(folder, &entriesBefore, "", wxDIR_FILES | wxDIR_HIDDEN);

        const auto write = [&] { return dkWriteFileAtomically(wxString::FromUTF8(path), "new bytes"); };
        // The same lambda runs under either identity. Only the returned bool comes back from it;
        // everything else is read from the file system, with root's rights, so a 0640 or 0444 file
        // can be inspected in every case.
        const bool written = c.writer == Who::User ? dkTestUser::RunAsUser(write) : write();

        wxArrayString entriesAfter;
        wxDir::GetAllFiles(folder, &entriesAfter, "", wxDIR_FILES | wxDIR_HIDDEN);
        EXPECT_EQ(entriesAfter.size(), entriesBefore.size()) << "no file added, none left behind";
        struct stat after{};
        const bool exists = stat(path.c_str(), &after) == 0;
        if (c.expected == Outcome::Refused) {
            EXPECT_FALSE(written);
            // After a refusal the file exists exactly when it existed before: the row without a
            // file must not gain one, and the others must not lose theirs.
            EXPECT_EQ(exists, c.fileMode != 0);
            if (exists) {
                EXPECT_EQ(Read(path), "old bytes");
            }
        } else {
            EXPECT_TRUE(written);
            EXPECT_EQ(Read(path), "new bytes");
            // The inode tells the two kinds of success apart. A rename brings in the inode of the
            // new file, which cannot equal the old one because both files exist until the rename;
            // a write in place keeps it.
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
    // The second name makes the writer work in place, where no untouched old file is left to fall
    // back on. The lack of room must therefore show before any old byte is lost.
    ASSERT_EQ(link(path.c_str(), PathOf("second.xml").c_str()), 0);
    bool ok;
    {
        FileSizeLimit limit(16);
        ok = dkWriteFileAtomically(wxString::FromUTF8(path), std::string(4096, 'x'));
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(Read(path), "old bytes");

    // "short" has five bytes and "old bytes" nine. Overwriting without cutting the file would
    // leave "shortytes". Reading through the second name also shows that both names still share
    // one file.
    ASSERT_TRUE(dkWriteFileAtomically(wxString::FromUTF8(path), "short"));
    EXPECT_EQ(Read(PathOf("second.xml")), "short") << "a shorter text leaves none of the old one's tail";
}

// The test folder belongs to the running user and is not sticky, so creating a file through a link
// that points at nothing is allowed here; the shared-folder test below covers where it is not.
TEST_F(SafeFileTest, LinkToNothingCreatesTheFileWhereItPointsAndStays)
{
    ASSERT_EQ(mkdir(PathOf("sub").c_str(), 0755), 0);
    struct Case
    {
        const char* link;
        // Stored in the link as written. A relative text is resolved from the folder of the link
        // and not from the current one, so "../up-target.xml" in sub/up.xml leads to up-target.xml
        // in the test folder.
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
    // All links are made before the first write because some need each other: chain.xml goes
    // through relative.xml, and the two loop links point at one another. symlink does not mind
    // that a target is missing.
    for (const Case& c : cases)
        ASSERT_EQ(symlink(c.pointsTo.c_str(), PathOf(c.link).c_str()), 0) << c.link;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // relative.xml and chain.xml both end at target.xml. Removing it makes the second of them
        // start from a link to nothing as well.
        unlink(PathOf("target.xml").c_str());
        // The name of the link serves as the text written, so reading the created file also proves
        // which case wrote it.
        EXPECT_EQ(dkWriteFileAtomically(wxString::FromUTF8(PathOf(c.link)), c.link), c.created != nullptr);
        struct stat st;
        ASSERT_EQ(lstat(PathOf(c.link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
        if (c.created) {
            EXPECT_EQ(Read(PathOf(c.created)), c.link);
        }
    }
    // The missing folder in a link's path must not be made for the sake of the write.
    EXPECT_FALSE(wxDirExists(PathOf("missing")));
}

namespace {

// Whose a link or a folder is: the user the program runs as in most cases (root
// here), another user who may have planted a link, or a third user.
enum class Owner { Root, Other, Third };

// Third is the unused id, and the table relies on RunAsUser acting as that same user: in the row
// about an ordinary user's own link, the link's owner and the writer must be one person. Its
// return stands after the switch, so the function returns a value on every path.
uid_t IdOf(Owner owner)
{
    switch (owner) {
    case Owner::Root:
        return 0;
    case Owner::Other:
        return dkTestUser::OTHER_USER;
    case Owner::Third:
        break;
    }
    return dkTestUser::UnusedId();
}

// The owner is that of the link itself, which is what the rule for shared folders looks at, and
// not that of the file it leads to.
struct PlantedLink
{
    const char* name;   // in the case's folder
    const char* target; // as written into the link; one beginning with '/' is under the case's folder
    Owner owner;
};

// lands decides which checks run. When it is set, refused and reason are null and stay unread.
// When it is null, both must be set, because they are searched for in the log; such a row also
// needs Root as its writer, since the log is captured only for writes made directly.
struct SharedFolderCase
{
    const char* what;
    mode_t sharedMode; // of the folder "shared"; "private" is 0755 and holds old.xml
    Owner sharedOwner;
    Owner writer; // who runs the program; Third plays an ordinary user
    std::vector<PlantedLink> links;
    const char* written; // the name the program is asked to write
    const char* lands;   // where the new bytes are then found; nullptr: refused
    const char* refused; // the link the refusal names
    const char* reason;  // and part of its words
};

// Parts of the logged messages, searched for word for word, so changing the wording in the writer
// means changing it here too.
const char* const PLANTED = "belongs to another user, so the program does not follow it";
const char* const TO_NOTHING = "points at nothing, so the program does not create a file through it";

} // namespace

// A link in a shared folder (sticky and open to everyone, as /tmp) is followed only
// when it belongs to the user the program runs as or to the folder's owner, at every
// hop of a chain and in the folder part of the name too, and no file is created
// through one that points at nothing. Another user could otherwise make root's save
// create or overwrite any file. Elsewhere links are followed.
TEST_F(SafeFileTest, LinksInASharedFolderAreFollowedOnlyWhenTheUserOrTheFolderOwnerMadeThem)
{
    if (!dkTestUser::IsRoot())
        GTEST_SKIP() << "links of other users need root";
    ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
    // Both parts of the mode matter: the sticky bit and write permission for everyone. The rows
    // with 01755 and 0777 each lack one of them, and there even another user's link to nothing is
    // followed.
    const mode_t shared = 01777;
    // Take the chain with the user's own second hop: private/first.xml leads to shared/second.xml,
    // then shared/third.xml, then private/new.xml, which does not exist. The refusal names
    // second.xml, the first link met in the shared folder, because what counts is that the rest of
    // the chain ends in nothing. In the last row the expected name has a printable three-byte
    // symbol in place of each control character.
    const SharedFolderCase cases[] = {
        {"another user's link to nothing", shared, Owner::Root, Owner::Root,
         {{"shared/default.xml", "/private/new.xml", Owner::Other}}, "shared/default.xml", nullptr,
         "shared/default.xml", PLANTED},
        {"another user's link to an existing file", shared, Owner::Root, Owner::Root,
         {{"shared/default.xml", "../private/old.xml", Owner::Other}}, "shared/default.xml", nullptr,
         "shared/default.xml", PLANTED},
        {"the running user's link", shared, Owner::Third, Owner::Root,
         {{"shared/default.xml", "/private/old.xml", Owner::Root}}, "shared/default.xml", "private/old.xml",
         nullptr, nullptr},
        {"the folder owner's link", shared, Owner::Third, Owner::Root,
         {{"shared/default.xml", "../private/old.xml", Owner::Third}}, "shared/default.xml", "private/old.xml",
         nullptr, nullptr},
        {"a third user's link where the folder is the running user's", shared, Owner::Third, Owner::Root,
         {{"shared/default.xml", "../private/old.xml", Owner::Other}}, "shared/default.xml", nullptr,
         "shared/default.xml", PLANTED},
        {"an ordinary user's own link in root's shared folder", shared, Owner::Root, Owner::Third,
         {{"shared/default.xml", "../private/old.xml", Owner::Third}}, "shared/default.xml", "private/old.xml",
         nullptr, nullptr},
        {"root's link in its shared folder, written by an ordinary user", shared, Owner::Root, Owner::Third,
         {{"shared/default.xml", "../private/old.xml", Owner::Root}}, "shared/default.xml", "private/old.xml",
         nullptr, nullptr},
        {"the running user's own link to nothing", shared, Owner::Root, Owner::Root,
         {{"shared/default.xml", "/private/new.xml", Owner::Root}}, "shared/default.xml", nullptr,
         "shared/default.xml", TO_NOTHING},
        {"sticky, but only its owner may add names", 01755, Owner::Root, Owner::Root,
         {{"shared/default.xml", "/private/new.xml", Owner::Other}}, "shared/default.xml", "private/new.xml",
         nullptr, nullptr},
        {"open to everyone, not sticky", 0777, Owner::Root, Owner::Root,
         {{"shared/default.xml", "/private/new.xml", Owner::Other}}, "shared/default.xml", "private/new.xml",
         nullptr, nullptr},
        {"a chain whose second hop was planted", shared, Owner::Root, Owner::Root,
         {{"private/first.xml", "../shared/second.xml", Owner::Root},
          {"shared/second.xml", "/private/old.xml", Owner::Other}},
         "private/first.xml", nullptr, "shared/second.xml", PLANTED},
        {"a chain whose second hop is the user's and points at nothing", shared, Owner::Root, Owner::Root,
         {{"private/first.xml", "/shared/second.xml", Owner::Root},
          {"shared/second.xml", "third.xml", Owner::Root}, {"shared/third.xml", "../private/new.xml", Owner::Root}},
         "private/first.xml", nullptr, "shared/second.xml", TO_NOTHING},
        {"a chain through the user's link to an ordinary folder's link", shared, Owner::Root, Owner::Root,
         {{"shared/default.xml", "../private/second.xml", Owner::Root},
          {"private/second.xml", "old.xml", Owner::Other}},
         "shared/default.xml", "private/old.xml", nullptr, nullptr},
        {"another user's link in the folder part of the name", shared, Owner::Root, Owner::Root,
         {{"shared/sub", "/private", Owner::Other}}, "shared/sub/new.xml", nullptr, "shared/sub", PLANTED},
        {"the user's link to a folder, a new file in it", shared, Owner::Root, Owner::Root,
         {{"shared/sub", "../private", Owner::Root}}, "shared/sub/new.xml", "private/new.xml", nullptr, nullptr},
        {"a planted link reached through the user's folder link", shared, Owner::Root, Owner::Root,
         {{"private/sub", "../shared", Owner::Root}, {"shared/default.xml", "../private/old.xml", Owner::Other}},
         "private/sub/default.xml", nullptr, "shared/default.xml", PLANTED},
        {"a planted link whose name holds control characters", shared, Owner::Root, Owner::Root,
         {{"private/first.xml", "../shared/\x1b[2J\x07.xml", Owner::Root},
          {"shared/\x1b[2J\x07.xml", "../private/old.xml", Owner::Other}},
         "private/first.xml", nullptr, "shared/\xE2\x90\x9B[2J\xE2\x90\x87.xml", PLANTED},
    };
    int n = 0;
    for (const SharedFolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = PathOf("case" + std::to_string(++n));
        const uid_t writer = IdOf(c.writer);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((folder + "/private").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((folder + "/shared").c_str(), 0755), 0);
        Write(folder + "/private/old.xml", "old bytes");
        // The ordinary folder and its file go to whoever writes, so that ownership there cannot be
        // the cause of a refusal and only the links decide.
        ASSERT_EQ(chown((folder + "/private").c_str(), writer, writer), 0);
        ASSERT_EQ(chown((folder + "/private/old.xml").c_str(), writer, writer), 0);
        for (const PlantedLink& link : c.links) {
            // A leading slash means the top of the case's own folder: in case3, "/private/old.xml"
            // becomes an absolute path ending in case3/private/old.xml. Other targets go into the
            // link unchanged and resolve from the link's folder.
            const std::string target = link.target[0] == '/' ? folder + link.target : std::string(link.target);
            ASSERT_TRUE(dkTestUser::PlantLink(target, folder + "/" + link.name, IdOf(link.owner))) << link.name;
        }
        const uid_t sharedOwner = IdOf(c.sharedOwner);
        // Owner and mode are set after the links are in place. chmod is used because a mode given
        // to mkdir would lose its write bits to the umask, and the folder would no longer count as
        // shared.
        ASSERT_EQ(chown((folder + "/shared").c_str(), sharedOwner, sharedOwner), 0);
        ASSERT_EQ(chmod((folder + "/shared").c_str(), c.sharedMode), 0);
        struct stat oldBefore;
        ASSERT_EQ(stat((folder + "/private/old.xml").c_str(), &oldBefore), 0);
        const auto entries = [&](const char* sub) {
            wxArrayString files;
            wxDir::GetAllFiles(folder + "/" + sub, &files, "", wxDIR_FILES | wxDIR_HIDDEN);
            return files.size();
        };
        // Counted after setup, so the links are part of both counts and only a file added or lost
        // by the write makes a difference.
        const size_t privateBefore = entries("private");
        const size_t sharedBefore = entries("shared");

        const wxString path = wxString::FromUTF8(folder + "/" + c.written);
        bool written;
        wxString logged;
        if (c.writer == Owner::Root) {
            // EnableLogging returns the former state, which is put back once the text has been
            // taken. Without this the capture would stay empty and the checks on the message would
            // fail.
            const bool wasLogging = wxLog::EnableLogging(true); // the fixture keeps the log quiet
            dkLogCapture capture;
            written = dkWriteFileAtomically(path, "new bytes");
            logged = capture.Text();
            wxLog::EnableLogging(wasLogging);
        } else {
            // Nothing is captured for this writer, so logged stays empty. That suits the table,
            // where every row with an ordinary user expects success.
            written = dkTestUser::RunAsUser([&] { return dkWriteFileAtomically(path, "new bytes"); });
        }

        EXPECT_EQ(written, c.lands != nullptr) << logged;
        for (const PlantedLink& link : c.links) {
            struct stat st;
            EXPECT_TRUE(lstat((folder + "/" + link.name).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                << "every link stays a link";
        }
        if (c.lands) {
            // Read by the target's own path and not through the link, since the kernel can be set
            // to refuse links in sticky folders by itself.
            EXPECT_EQ(Read(folder + "/" + c.lands), "new bytes");
            // What follows applies to refusals only.
            continue;
        }
        EXPECT_EQ(Read(folder + "/private/old.xml"), "old bytes");
        struct stat oldAfter;
        ASSERT_EQ(stat((folder + "/private/old.xml").c_str(), &oldAfter), 0);
        // The inode shows a rename over the file and the modification time a write in place, even
        // one that put the same bytes back.
        EXPECT_EQ(oldAfter.st_ino, oldBefore.st_ino) << "the target was not replaced";
        EXPECT_EQ(oldAfter.st_mtim.tv_nsec, oldBefore.st_mtim.tv_nsec);
        EXPECT_FALSE(wxFileExists(folder + "/private/new.xml")) << "nothing created at the target";
        EXPECT_EQ(entries("private"), privateBefore);
        EXPECT_EQ(entries("shared"), sharedBefore) << "no temporary file left either";
        // The name is expected in quotes and in full. For a chain this is the link that was
        // refused, which may differ from the name the program was asked to write.
        EXPECT_NE(logged.Find(wxString::FromUTF8("\"" + folder + "/" + c.refused + "\"")), wxNOT_FOUND)
            << "the refusal names the link: " << logged.utf8_string();
        EXPECT_NE(logged.Find(c.reason), wxNOT_FOUND) << logged.utf8_string();
        EXPECT_EQ(logged.Find('\x1b'), wxNOT_FOUND) << "nothing in the message acts on a terminal";
    }
}

// Another user's file that this user may write is written in place with its owner
// kept; its mode cannot be made private, so a password is not put into it.
TEST_F(SafeFileTest, OwnerOnlyRefusesAFileWhoseModeCannotBeMadePrivate)
{
    if (!dkTestUser::IsRoot())
        GTEST_SKIP() << "playing both root and an ordinary user needs root";
    // Open and not sticky, so the folder itself would let the user add or rename files and cannot
    // be what causes the refusal.
    ASSERT_EQ(chmod(m_dir.c_str(), 0777), 0);
    const std::string path = PathOf("shared.xml");
    Write(path, "old bytes");
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    EXPECT_FALSE(dkTestUser::RunAsUser(
        [&] { return dkWriteFileAtomically(wxString::FromUTF8(path), "u:secret@h", dkFileAccess::OwnerOnly); }));
    // The refusal must come before anything is touched: old bytes, old mode and no second file.
    EXPECT_EQ(Read(path), "old bytes");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(EntriesInDir(), 1u);
    // The same user, file and rights, with only the flag changed, now succeed. So it was the
    // demand for privacy that stopped the first write.
    EXPECT_TRUE(dkTestUser::RunAsUser(
        [&] { return dkWriteFileAtomically(wxString::FromUTF8(path), "no password", dkFileAccess::AsBefore); }));
    EXPECT_EQ(Read(path), "no password");
}

namespace {

// Collects what arrives at the read end of a pipe or a FIFO, on a thread of its own,
// until every writer has closed its end (or nothing comes for a few seconds).
class StreamReader
{
public:
    // Takes over the descriptor, which the destructor closes. The thread starts in the body, when
    // m_bytes and the other members it uses are already constructed.
    explicit StreamReader(int fd) : m_fd(fd)
    {
        // Non-blocking, so that a read can never hang after poll has reported something; the other
        // status flags are kept.
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        m_thread = std::thread([this] { Run(); });
    }
    ~StreamReader()
    {
        // The thread must have ended before the descriptor is closed, or it could go on polling a
        // number that meanwhile belongs to another file.
        if (m_thread.joinable())
            m_thread.join();
        close(m_fd);
    }
    // Joining first means that m_bytes is read only when nobody appends to it, so no lock is
    // needed. The caller must have closed its own write end, otherwise this waits until poll gives
    // up. A second call finds nothing to join and returns the same bytes.
    std::string Bytes()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_bytes;
    }
    // The thread holds this pointer and the descriptor has one owner, so a copy would close it
    // twice. Holders keep the reader in a unique_ptr instead.
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

private:
    void Run()
    {
        // A FIFO opened before any writer came does not count as ended until one has
        // come and gone: poll waits for the writer instead of seeing the end.
        for (;;) {
            struct pollfd ready = {m_fd, POLLIN, 0};
            // Five seconds without data, or an error, end the collecting, so a lost writer cannot
            // block the test for ever. The closing of the last writer wakes poll too, without
            // being asked for.
            if (poll(&ready, 1, 5000) <= 0)
                return;
            char chunk[65536];
            const ssize_t n = read(m_fd, chunk, sizeof chunk);
            // Zero means that every writer is gone. EAGAIN and EINTR only mean that there is
            // nothing to take right now, so the loop goes back to poll.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return;
            if (n > 0)
                m_bytes.append(chunk, static_cast<size_t>(n));
        }
    }

    int m_fd;
    std::string m_bytes;
    std::thread m_thread;
};

// Because 7 is odd, i * 7 modulo 256 meets each value once in every 256 steps: 0, 7, 14 and so on,
// with i = 37 giving 259, that is 3. So a size of at least 256 contains every byte value, zero and
// line ends included.
std::string EveryByteValue(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 % 256);
    return bytes;
}

// A write that hangs in the open of a FIFO would hold the test for ever: after a few
// seconds the guard opens the FIFO's other end and takes what comes, so that the
// write ends and the test fails instead.
class HangGuard
{
public:
    explicit HangGuard(const std::string& path)
        : m_thread([this, path] {
              std::unique_lock<std::mutex> lock(m_mutex);
              // The predicate covers a wake-up without cause and also a Finish that came before
              // the wait began. It yields false only if three seconds pass with the write still
              // running.
              if (m_ended.wait_for(lock, std::chrono::seconds(3), [this] { return m_done; }))
                  return;
              m_hung = true;
              // O_NONBLOCK lets the open for reading return even with no writer there. Once a
              // reader exists, a blocked open for writing can go on, and the bytes taken here keep
              // the write from stopping at a full pipe.
              m_drain = std::make_unique<StreamReader>(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
          })
    {
    }
    // True when the write had to be released.
    bool Finish()
    {
        {
            // The lock is released before the join below. The thread needs the mutex to come back
            // from its wait, so holding it across the join would be a deadlock.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_one();
        // To be called once for each guard: destroying a thread that was not joined ends the
        // program, and a second join throws. After the join m_hung can be read without the lock.
        m_thread.join();
        return m_hung;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    bool m_hung = false;
    std::unique_ptr<StreamReader> m_drain;
    // Must stay the last member. Members are initialised in the order they are declared, and the
    // thread starts at once and uses the mutex, the condition variable and the flags.
    std::thread m_thread;
};

// lstat reports a link as a link, so one replaced by a regular file shows as a change of kind. A
// result of 0 means that nothing is there, or that it cannot be looked at.
mode_t KindOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// A target to write and what to look at once the write is over.
struct StreamTarget
{
    std::string path;
    std::unique_ptr<StreamReader> reader; // collects what a pipe or FIFO received
    int keptOpen = -1;                    // a descriptor the write must leave open
};

struct StreamCase
{
    const char* what;
    // A function and not a finished target, so that pipes and readers come into being just before
    // their own case. A reader built with the table would use up its waiting time during the
    // earlier cases.
    std::function<StreamTarget()> make;
    bool written;
    const char* reason; // part of the logged error when it is not written
};

// Unlike SafeFileTest it does not silence the log, because Check reads the reasons for refusals
// from it.
class StreamTargetTest : public testing::Test
{
protected:
    StreamTargetTest()
    {
        char pattern[] = "/tmp/relayprober-stream-XXXXXX";
        m_dir = mkdtemp(pattern);
    }
    ~StreamTargetTest() override { wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE); }

    std::string PathOf(const std::string& name) const { return m_dir + "/" + name; }

    // Lists every kind of entry by plain readdir, so FIFOs, sockets, links and folders are
    // included. The order readdir gives is not fixed, so the names are sorted to make two lists
    // comparable.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        DIR* dir = opendir(m_dir.c_str());
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Writes every case's target and checks that it was written as a stream, or
    // refused for the reason given, and in either case never replaced.
    void Check(const std::vector<StreamCase>& cases)
    {
        const std::string bytes = EveryByteValue(300000); // more than a pipe holds at once
        for (const StreamCase& c : cases) {
            SCOPED_TRACE(c.what);
            StreamTarget target = c.make();
            // Taken after make, which may itself add a socket or a link to the folder.
            const std::vector<std::string> entriesBefore = Entries();
            const mode_t kindBefore = KindOf(target.path);

            bool written;
            wxString logged;
            {
                dkLogCapture capture;
                // Started right before the write, so its three seconds cover little else. The
                // checks up to Finish must not leave the function early, since the guard's thread
                // has to be joined.
                HangGuard guard(target.path);
                written = dkWriteFileAtomically(wxString::FromUTF8(target.path), bytes);
                EXPECT_FALSE(guard.Finish()) << "the write waited until the guard released it";
                logged = capture.Text();
            }
            EXPECT_EQ(written, c.written) << logged;
            if (!c.written) {
                EXPECT_NE(logged.Find(c.reason), wxNOT_FOUND) << logged;
            }
            EXPECT_EQ(KindOf(target.path), kindBefore) << "never replaced";
            EXPECT_EQ(Entries(), entriesBefore) << "nothing created, nothing left behind";
            if (target.keptOpen >= 0) {
                EXPECT_NE(fcntl(target.keptOpen, F_GETFD), -1) << "the descriptor stays open";
                // Closed before Bytes is called: while this write end is open the pipe has not
                // ended, and the reader would wait for its whole time limit.
                close(target.keptOpen);
            }
            if (target.reader) {
                const std::string received = target.reader->Bytes();
                // Compared as a bool, so that a failure prints the two sizes and not 300000 bytes
                // twice.
                EXPECT_TRUE(received == bytes) << "received " << received.size() << " of " << bytes.size();
            }
        }
    }

    std::string m_dir;
};

} // namespace

TEST_F(StreamTargetTest, WritesPipesAndDescriptorsAsStreamsAndRefusesWhatCannotTakeAFile)
{
    const auto fifoWithReader = [this](const std::string& name) {
        StreamTarget t{PathOf(name), nullptr};
        // The reader has to be there before the write begins, since a FIFO without one is refused.
        // O_NONBLOCK lets this open return although no writer has come yet, and a link is followed
        // to its FIFO.
        t.reader = std::make_unique<StreamReader>(open(t.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        return t;
    };
    const auto pipeEnd = [](const std::function<std::string(int)>& nameFor) {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        // The read end goes to the reader, which closes it. The write end stays open under its
        // number, because the name handed to the writer only means something while that descriptor
        // exists.
        StreamTarget t{nameFor(ends[1]), std::make_unique<StreamReader>(ends[0])};
        t.keptOpen = ends[1];
        return t;
    };
    ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(PathOf("lonely-fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", PathOf("fifo-link").c_str()), 0);
    ASSERT_EQ(mkdir(PathOf("folder").c_str(), 0755), 0);
    Check({
        {"FIFO with a reader", [&] { return fifoWithReader("fifo"); }, true, nullptr},
        {"link to a FIFO", [&] { return fifoWithReader("fifo-link"); }, true, nullptr},
        {"FIFO that no program reads", [&] { return StreamTarget{PathOf("lonely-fifo"), nullptr}; }, false,
         "no program is reading from it"},
        {"/dev/fd/N of a pipe the program holds",
         [&] { return pipeEnd([](int fd) { return "/dev/fd/" + std::to_string(fd); }); }, true, nullptr},
        {"/proc/thread-self/fd/N of a pipe, its folder reached through a link",
         [&] { return pipeEnd([](int fd) { return "/proc/thread-self/fd/" + std::to_string(fd); }); }, true,
         nullptr},
        {"link to /proc/self/fd/N of a pipe",
         [&] {
             return pipeEnd([this](int fd) {
                 // The link can be made only now, as its text holds a descriptor number known once
                 // the pipe exists. If the pipe got 7, it points at /proc/self/fd/7.
                 symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), PathOf("to-descriptor").c_str());
                 return PathOf("to-descriptor");
             });
         },
         true, nullptr},
        {"descriptor that is not open",
         [] {
             // Opening and closing yields a number the system really hands out, so the name is
             // well formed but no longer belongs to an open descriptor.
             const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
             close(fd);
             return StreamTarget{"/dev/fd/" + std::to_string(fd), nullptr};
         },
         false, "no descriptor"},
        {"folder", [&] { return StreamTarget{PathOf("folder"), nullptr}; }, false, "it is a folder"},
        {"socket",
         [&] {
             const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", PathOf("socket").c_str());
             // bind is what creates the socket's entry in the folder. The entry outlives the close
             // below, so the writer meets a socket that nothing serves.
             EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             close(fd);
             return StreamTarget{PathOf("socket"), nullptr};
         },
         false, "it is a socket"},
    });
}

TEST_F(StreamTargetTest, WritesCharacterDevicesAndRefusesBlockDevices)
{
    if (!dkTestUser::IsRoot())
        GTEST_SKIP() << "making a device node needs root";
    // A loop device number no machine here has set up; the writer must not even
    // open it.
    ASSERT_EQ(mknod(PathOf("disk").c_str(), S_IFBLK | 0600, makedev(7, 250)), 0);
    // A node of its own in the test folder behaves like the system's null device, and a writer
    // that wrongly replaced it would harm only this copy.
    ASSERT_EQ(mknod(PathOf("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    Check({
        {"the null device made here", [&] { return StreamTarget{PathOf("null"), nullptr}; }, true, nullptr},
        {"block device", [&] { return StreamTarget{PathOf("disk"), nullptr}; }, false, "block device"},
    });
}

TEST_F(StreamTargetTest, ReaderThatGoesAwayIsAFailureAndNotTheEndOfTheProgram)
{
    // In a child with SIGPIPE at its default, which ends the process: the child
    // returns true only if it lived to see the write reported as failed.
    EXPECT_TRUE(dkRunInChild([] {
        // Set explicitly, because an ignored SIGPIPE is inherited from the parent and would hide
        // the very death this test looks for.
        signal(SIGPIPE, SIG_DFL);
        int ends[2];
        if (pipe(ends) != 0)
            return false;
        // With the only read end gone, a write to the pipe fails with EPIPE and raises SIGPIPE.
        close(ends[0]);
        wxLogNull quiet;
        const bool written = dkWriteFileAtomically(wxString::Format("/dev/fd/%d", ends[1]), "results");
        sigset_t pending;
        // A writer that blocks the signal during the write could leave it pending, to strike once
        // it is unblocked. So the failure must be reported and no SIGPIPE may be waiting.
        sigpending(&pending);
        return !written && sigismember(&pending, SIGPIPE) == 0;
    }));
}
