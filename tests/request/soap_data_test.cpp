/*
 * Checks how ResolveDataPath turns a file name into the path to open, and what it does to the data
 * directory on the way. A table drives it: for each row a new object gets a directory, resolves
 * one name, and both the returned path and the directory left behind are compared. The fixture
 * supplies a working folder whose name is known, because the rows about the working directory
 * depend on it.
 */
#include "request/soap_data.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <cstdlib>

namespace {

class FakeSoapData : public dkSOAPData
{
public:
    wxString GetDataFileName() override { return ""; }
    wxString GetDataDir() override { return m_DataDir; }
    wxString GetSoapAction() override { return ""; }
    void SetDataFileName(const wxString&) override {}
    void SetSoapAction(const wxString&) override {}
};

// Works in a fresh folder with a known name, so that its name can be given in
// other letter cases.
class ResolveDataPathTest : public testing::Test
{
protected:
    ResolveDataPathTest()
    {
        m_previous = wxGetCwd();
        // mkdtemp writes over the six X characters in place, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/relayprober-resolve-XXXXXX";
        m_cwd = wxString::FromUTF8(mkdtemp(pattern));
        wxSetWorkingDirectory(m_cwd);
    }
    ~ResolveDataPathTest() override
    {
        // Leave the folder before removing it, so that the tests after this one don't run in a
        // deleted working folder.
        wxSetWorkingDirectory(m_previous);
        wxFileName::Rmdir(m_cwd, wxPATH_RMDIR_RECURSIVE);
    }

    wxString m_cwd;
    wxString m_previous;
};

} // namespace

TEST_F(ResolveDataPathTest, PathAndDataDirectoryForEachKindOfName)
{
    struct Case
    {
        const char* what;
        wxString dataDir;
        wxString name;
        wxString expectedPath;
        wxString expectedDataDir;
    } const cases[] = {
        {"empty name", "/srv/data", "", "", "/srv/data"},
        {"bare name, data directory is the working directory", m_cwd, "a.xml", "a.xml", m_cwd},
        {"bare name, data directory differs from the working directory only in letter case", m_cwd.Upper(),
         "a.xml", "a.xml", m_cwd.Upper()},
        {"bare name elsewhere", "/srv/data", "a.xml", "/srv/data/a.xml", "/srv/data"},
        {"bare name, no data directory yet", "", "a.xml", "a.xml", ""},
        {"full path", "/srv/data", "/home/u/req/b.txt", "/home/u/req/b.txt", "/home/u/req"},
        {"relative path", "/srv/data", "req/b.txt", "req/b.txt", "req"},
        {"file in the root folder", "/srv/data", "/b.txt", "/b.txt", "/"},
        {"name keeps its colons and blanks", "/srv/data", "/x/a b:c.xml", "/x/a b:c.xml", "/x"},
    };
    for (const auto& c : cases) {
        // A new object for each row, because resolving a name with a folder overwrites m_DataDir:
        // after /home/u/req/b.txt it is /home/u/req.
        FakeSoapData data;
        data.m_DataDir = c.dataDir;
        EXPECT_EQ(data.ResolveDataPath(c.name), c.expectedPath) << c.what;
        EXPECT_EQ(data.m_DataDir, c.expectedDataDir) << c.what;
    }
}
