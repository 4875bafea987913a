#include "request/settings.h"

#include "base/byte_text.h"
#include "base/data_file.h"
#include "base/safe_file.h"
#include "request/soap_data.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Bytes(const wxString& text)
{
    return dkTextToBytes(text);
}

class SettingsFiles : public testing::Test
{
protected:
    SettingsFiles()
    {
        char pattern[] = "/tmp/relayprober-settings-XXXXXX";
        m_dir = wxString::FromUTF8(mkdtemp(pattern));
    }
    ~SettingsFiles() override { wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE); }

    wxString Path(const wxString& name) const { return m_dir + "/" + name; }
    std::string Read(const wxString& name) const
    {
        std::string bytes;
        dkReadFileBytes(Path(name), &bytes);
        return bytes;
    }

    wxString m_dir;
};

class FakeSoapData : public dkSOAPData
{
public:
    wxString GetDataFileName() override { return ""; }
    wxString GetDataDir() override { return m_DataDir; }
    wxString GetSoapAction() override { return ""; }
    void SetDataFileName(const wxString&) override {}
    void SetSoapAction(const wxString&) override {}
};

} // namespace

TEST(SettingsText, ProxySaveWithOnlyAConnectionIsSixBareLines)
{
    dkSettings settings(nullptr);
    settings.m_Connection = "10.0.0.1:3128";
    settings.m_DataFileDir = "/home/u";
    EXPECT_EQ(settings.FormatText("/home/u"),
              "Method:PROXY\r\nConnection:10.0.0.1:3128\r\nHost:\r\nRequest:\r\nSOAP-action:\r\nData-file:\r\n");
}

TEST(SettingsText, ValuesAreWrittenAsTheyAreBytes)
{
    dkSettings settings(nullptr);
    settings.m_SoapMode = 1;
    settings.m_Connection = "localhost:80";
    settings.m_Host = dkBytesToText("h\xF6st");          // Latin-1, not UTF-8
    settings.m_Request = "/a b:c?d=\"e\"";
    settings.m_SoapAction = dkBytesToText("urn:gr\xC3\xBC\xC3\x9F");
    settings.m_DataFile = "soap.xml";
    settings.m_DataFileDir = "/home/u";
    EXPECT_EQ(settings.FormatText("/home/u"), "Method:SOAP\r\nConnection:localhost:80\r\nHost:h\xF6st\r\n"
                                              "Request:/a b:c?d=\"e\"\r\nSOAP-action:urn:gr\xC3\xBC\xC3\x9F\r\n"
                                              "Data-file:soap.xml\r\n");
    settings.m_SoapMode = 2;
    EXPECT_EQ(settings.FormatText("/home/u").substr(0, 14), "Method:PROXY\r\n") << "only 1 means SOAP";
}

TEST(SettingsText, DataFileLineNamesTheFileRelativeToTheSettingsFile)
{
    struct Case
    {
        const char* what;
        wxString dataFile;
        wxString dataDir;
        wxString chosenDir;
        std::string expectedLine;
    } const cases[] = {
        {"same folder", "d.txt", "/home/u/req", "/home/u/req", "Data-file:d.txt\r\n"},
        {"same folder apart from letter case", "d.txt", "/home/u/Req", "/home/u/req", "Data-file:d.txt\r\n"},
        {"other folder", "d.txt", "/srv/data", "/home/u/req", "Data-file:/srv/data/d.txt\r\n"},
        {"other folder, name typed with a folder", "/x/d.txt", "/srv/data", "/home/u/req",
         "Data-file:/srv/data/d.txt\r\n"},
        {"no data file", "", "/srv/data", "/home/u/req", "Data-file:\r\n"},
    };
    for (const auto& c : cases) {
        dkSettings settings(nullptr);
        settings.m_DataFile = c.dataFile;
        settings.m_DataFileDir = c.dataDir;
        const std::string text = settings.FormatText(c.chosenDir);
        EXPECT_EQ(text.substr(text.rfind("Data-file:")), c.expectedLine) << c.what;
        EXPECT_EQ(settings.m_DataFile, c.dataFile) << c.what << ": the record stays as it was";
    }
}

TEST(SettingsText, ReaderTakesWhatItKnowsAndKeepsTheRest)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool matched;
        int soapMode;
        const char* connection;
        const char* host;
        const char* request;
        const char* soapAction;
        const char* dataFile;
    } const cases[] = {
        {"CR LF file", "Method:SOAP\r\nConnection:127.0.0.1:8080\r\nHost:h\r\nRequest:/r\r\nSOAP-action:urn:x\r\nData-file:d.xml\r\n",
         true, 1, "127.0.0.1:8080", "h", "/r", "urn:x", "d.xml"},
        {"LF file", "Method:SOAP\nConnection:127.0.0.1:8080\nHost:h\nRequest:/r\nSOAP-action:urn:x\nData-file:d.xml\n",
         true, 1, "127.0.0.1:8080", "h", "/r", "urn:x", "d.xml"},
        {"CR file, last line unended", "Method:SOAP\rHost:h\rData-file:d.xml", true, 1, "prev-conn", "h", "prev-req",
         "prev-action", "d.xml"},
        {"keys in any letter case", "method:SOAP\r\nHOST:h\r\nconnection:c:1\r\nrequest:r\r\nsoap-ACTION:a\r\nDATA-FILE:f\r\n",
         true, 1, "c:1", "h", "r", "a", "f"},
        {"soap in small letters is proxy mode", "Method:soap\r\n", true, 0, "prev-conn", "prev-host", "prev-req",
         "prev-action", "prev-file"},
        {"blanks around key and value", " Host :  word  \r\n\tRequest\t:\tp a t h\t\r\n", true, 1, "prev-conn", "word",
         "p a t h", "prev-action", "prev-file"},
        {"value keeps its colons", "Connection:10.0.0.1:8080\r\nData-file:C:\\data\\d.xml\r\n", true, 1,
         "10.0.0.1:8080", "prev-host", "prev-req", "prev-action", "C:\\data\\d.xml"},
        {"empty value empties the field", "Host:\r\nSOAP-action:   \r\n", true, 1, "prev-conn", "", "prev-req", "",
         "prev-file"},
        {"three characters before the colon", "Nam:x\r\nabc:Host:h\r\n:Host\r\n", false, 1, "prev-conn",
         "prev-host", "prev-req", "prev-action", "prev-file"},
        {"line without colon", "Host h\r\n", false, 1, "prev-conn", "prev-host", "prev-req", "prev-action",
         "prev-file"},
        {"blank before a short key counts", " Nam:x\r\n", true, 1, "prev-conn", "prev-host", "prev-req",
         "prev-action", "prev-file"},
        {"only a foreign key", "Comment:anything\r\n", true, 1, "prev-conn", "prev-host", "prev-req", "prev-action",
         "prev-file"},
        {"empty file", "", false, 1, "prev-conn", "prev-host", "prev-req", "prev-action", "prev-file"},
        {"no Method line keeps the mode", "Host:h\r\n", true, 1, "prev-conn", "h", "prev-req", "prev-action",
         "prev-file"},
        {"a key twice ends with the last", "Host:a\r\nHost:b\r\nMethod:SOAP\r\nMethod:PROXY\r\n", true, 0,
         "prev-conn", "b", "prev-req", "prev-action", "prev-file"},
        {"UTF-8 byte order mark before the first key", "\xEF\xBB\xBFMethod:PROXY\r\n", true, 0, "prev-conn",
         "prev-host", "prev-req", "prev-action", "prev-file"},
        {"bytes that are not UTF-8", "Host:h\xF6st\r\nRequest:\xFF\x80/p\r\n", true, 1, "prev-conn", "h\xF6st",
         "\xFF\x80/p", "prev-action", "prev-file"},
    };
    for (const auto& c : cases) {
        dkSettings settings(nullptr);
        settings.m_SoapMode = 1;
        settings.m_Connection = "prev-conn";
        settings.m_Host = "prev-host";
        settings.m_Request = "prev-req";
        settings.m_SoapAction = "prev-action";
        settings.m_DataFile = "prev-file";
        settings.m_DataFileDir = "/prev";
        EXPECT_EQ(settings.ParseText(c.text), c.matched) << c.what;
        EXPECT_EQ(settings.m_SoapMode, c.soapMode) << c.what;
        EXPECT_EQ(Bytes(settings.m_Connection), c.connection) << c.what;
        EXPECT_EQ(Bytes(settings.m_Host), c.host) << c.what;
        EXPECT_EQ(Bytes(settings.m_Request), c.request) << c.what;
        EXPECT_EQ(Bytes(settings.m_SoapAction), c.soapAction) << c.what;
        EXPECT_EQ(Bytes(settings.m_DataFile), c.dataFile) << c.what;
        EXPECT_EQ(settings.m_DataFileDir, "/prev") << c.what;
    }
}

// The request's choices follow the six lines, each only when it is not the default.
TEST(SettingsText, RequestChoicesAreWrittenAfterTheSixLinesWhenNotTheDefault)
{
    const std::string six = "Method:PROXY\r\nConnection:\r\nHost:\r\nRequest:\r\nSOAP-action:\r\nData-file:\r\n";
    const struct
    {
        const char* what;
        wxString method;
        std::vector<wxString> headers;
        bool crlf;
        std::string after;
    } cases[] = {
        {"defaults", "POST", {}, false, ""},
        {"a method", "GET", {}, false, "HTTP-method:GET\r\n"},
        {"method as typed", "post", {}, false, "HTTP-method:post\r\n"},
        {"header lines in order, twice the same name",
         "POST",
         {"User-Agent: probe/1", "X-Key: a:b", "User-Agent:"},
         false,
         "Header-line:User-Agent: probe/1\r\nHeader-line:X-Key: a:b\r\nHeader-line:User-Agent:\r\n"},
        {"CR LF line ends", "POST", {}, true, "Line-ends:CRLF\r\n"},
        {"all three", "HEAD", {dkBytesToText("Cookie: n=\xFF")}, true,
         "HTTP-method:HEAD\r\nHeader-line:Cookie: n=\xFF\r\nLine-ends:CRLF\r\n"},
    };
    for (const auto& c : cases) {
        dkSettings settings(nullptr);
        settings.m_HttpMethod = c.method;
        settings.m_HeaderLines = c.headers;
        settings.m_CrLf = c.crlf;
        EXPECT_EQ(settings.FormatText(""), six + c.after) << c.what;
    }
}

// Every file read starts from the defaults: a file saved with POST has no method line,
// so a method loaded before must not outlive the next load.
TEST(SettingsText, RequestChoicesReadFromTheFileAloneWithDefaultsForWhatItLacks)
{
    const struct
    {
        const char* what;
        std::string text;
        const char* method;
        std::vector<std::string> headers;
        bool crlf;
    } cases[] = {
        {"an older file of six lines", "Method:PROXY\r\nConnection:c:1\r\nHost:h\r\nRequest:r\r\n"
                                       "SOAP-action:\r\nData-file:\r\n", "POST", {}, false},
        {"all three", "Host:h\r\nHTTP-method:GET\r\nHeader-line:A: 1\r\nLine-ends:CRLF\r\nHeader-line:B:\r\n",
         "GET", {"A: 1", "B:"}, true},
        {"keys and CRLF in any letter case", "http-METHOD:OPTIONS\nheader-LINE:X: y\nline-ends:crlf\n", "OPTIONS",
         {"X: y"}, true},
        {"LF named", "Line-ends:LF\r\n", "POST", {}, false},
        {"the same header twice, a value with colons", "Header-line:X-T: 1\r\nHeader-line:X-T: a:b:c\r\n", "POST",
         {"X-T: 1", "X-T: a:b:c"}, false},
        {"empty values", "HTTP-method:\r\nHeader-line:\r\nHeader-line:  \r\n", "POST", {}, false},
        {"a method twice ends with the last", "HTTP-method:GET\r\nHTTP-method:PUT\r\n", "PUT", {}, false},
        {"bytes that are not UTF-8", "Header-line:Cookie: \xFF\x80\r\n", "POST", {"Cookie: \xFF\x80"}, false},
    };
    for (const auto& c : cases) {
        dkSettings settings(nullptr);
        settings.m_HttpMethod = "DELETE";
        settings.m_HeaderLines = {"Old: 1"};
        settings.m_CrLf = true;
        EXPECT_TRUE(settings.ParseText(c.text)) << c.what;
        EXPECT_EQ(Bytes(settings.m_HttpMethod), c.method) << c.what;
        std::vector<std::string> headers;
        for (const wxString& line : settings.m_HeaderLines)
            headers.push_back(Bytes(line));
        EXPECT_EQ(headers, c.headers) << c.what;
        EXPECT_EQ(settings.m_CrLf, c.crlf) << c.what;
    }
}

TEST_F(SettingsFiles, SavedFileReadsBackToTheSameRecord)
{
    dkSettings saved(nullptr);
    saved.m_SoapMode = 1;
    saved.m_Connection = "127.0.0.1:8080";
    saved.m_Host = dkBytesToText("h\xF6st");
    saved.m_Request = "/soap/endpoint";
    saved.m_SoapAction = "urn:a:b";
    saved.m_DataFile = "d.xml";
    saved.m_DataFileDir = m_dir;
    saved.m_HttpMethod = "PATCH";
    saved.m_HeaderLines = {"Authorization: Bearer x", dkBytesToText("X-Name: gr\xC3\xBC\xFF")};
    saved.m_CrLf = true;
    ASSERT_TRUE(saved.SaveTo(Path("settings.txt")));
    EXPECT_EQ(Read("settings.txt"), saved.FormatText(m_dir));

    dkSettings loaded(nullptr);
    EXPECT_TRUE(loaded.LoadFrom(Path("settings.txt")));
    EXPECT_EQ(loaded.m_SoapMode, 1);
    EXPECT_EQ(loaded.m_Connection, saved.m_Connection);
    EXPECT_EQ(Bytes(loaded.m_Host), "h\xF6st");
    EXPECT_EQ(loaded.m_Request, saved.m_Request);
    EXPECT_EQ(loaded.m_SoapAction, saved.m_SoapAction);
    EXPECT_EQ(loaded.m_DataFile, "d.xml");
    EXPECT_EQ(loaded.m_DataFileDir, m_dir);
    EXPECT_EQ(loaded.m_HttpMethod, "PATCH");
    EXPECT_EQ(loaded.m_HeaderLines, saved.m_HeaderLines);
    EXPECT_TRUE(loaded.m_CrLf);
}

TEST_F(SettingsFiles, ConnectionWithAPasswordMakesTheFileReadableByItsOwnerOnly)
{
    const mode_t oldMask = umask(022);
    const struct
    {
        const char* connection;
        mode_t mode;
    } cases[] = {
        {"socks5://buyer:s3cret@127.0.0.1:1080", 0600},
        {"127.0.0.1:3128:buyer:s3cret", 0600},
        {"127.0.0.1:3128", 0644},
        {"socks5://127.0.0.1:1080", 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection);
        dkSettings settings(nullptr);
        settings.m_Connection = c.connection;
        const wxString name = "settings.txt";
        wxRemoveFile(Path(name));
        ASSERT_TRUE(settings.SaveTo(Path(name)));
        EXPECT_NE(Read(name).find(std::string("Connection:") + c.connection + "\r\n"), std::string::npos);
        struct stat st;
        ASSERT_EQ(stat(Path(name).fn_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    umask(oldMask);
}

TEST_F(SettingsFiles, DataFileNextToTheSettingsIsFoundAfterBothMove)
{
    ASSERT_TRUE(wxFileName::Mkdir(Path("old")));
    ASSERT_TRUE(dkWriteFileAtomically(Path("old/d.txt"), "body"));
    dkSettings settings(nullptr);
    settings.m_DataFile = "d.txt";
    settings.m_DataFileDir = Path("old");
    ASSERT_TRUE(settings.SaveTo(Path("old/settings.txt")));
    EXPECT_NE(Read("old/settings.txt").find("Data-file:d.txt\r\n"), std::string::npos);

    ASSERT_EQ(rename(Bytes(Path("old")).c_str(), Bytes(Path("new")).c_str()), 0);
    dkSettings loaded(nullptr);
    ASSERT_TRUE(loaded.LoadFrom(Path("new/settings.txt")));
    EXPECT_EQ(loaded.m_DataFileDir, Path("new"));
    FakeSoapData page;
    page.m_DataDir = loaded.m_DataFileDir;
    std::string body;
    EXPECT_EQ(dkReadUserFile(page.ResolveDataPath(loaded.m_DataFile), DATA_FILE_LIMIT, &body), dkReadResult::Ok);
    EXPECT_EQ(body, "body");
}

TEST_F(SettingsFiles, DataFileElsewhereIsWrittenWithItsFullPath)
{
    ASSERT_TRUE(wxFileName::Mkdir(Path("data")));
    dkSettings settings(nullptr);
    settings.m_DataFile = "d.txt";
    settings.m_DataFileDir = Path("data");
    ASSERT_TRUE(settings.SaveTo(Path("settings.txt")));
    EXPECT_NE(Read("settings.txt").find("Data-file:" + Bytes(Path("data/d.txt")) + "\r\n"), std::string::npos);

    dkSettings loaded(nullptr);
    ASSERT_TRUE(loaded.LoadFrom(Path("settings.txt")));
    FakeSoapData page;
    page.m_DataDir = loaded.m_DataFileDir;
    EXPECT_EQ(page.ResolveDataPath(loaded.m_DataFile), Path("data/d.txt"));
}

TEST_F(SettingsFiles, FailedSaveReportsFailureAndWritesNothing)
{
    dkSettings settings(nullptr);
    settings.m_Connection = "10.0.0.1:3128";
    EXPECT_FALSE(settings.SaveTo(Path("missing-folder/settings.txt")));
    EXPECT_FALSE(wxFileExists(Path("missing-folder/settings.txt")));
}

TEST_F(SettingsFiles, UnreadableFilesMatchNothingAndChangeNoValue)
{
    ASSERT_TRUE(wxFileName::Mkdir(Path("folder")));
    ASSERT_EQ(mkfifo(Bytes(Path("pipe")).c_str(), 0600), 0);
    const int fd = open(Bytes(Path("huge.txt")).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(DATA_FILE_LIMIT) + 1), 0);
    close(fd);
    for (const char* name : {"missing.txt", "folder", "pipe", "huge.txt"}) {
        dkSettings settings(nullptr);
        settings.m_Host = "kept";
        EXPECT_FALSE(settings.LoadFrom(Path(name))) << name;
        EXPECT_EQ(settings.m_Host, "kept") << name;
        EXPECT_EQ(settings.m_DataFileDir, m_dir) << name << ": the folder is taken before reading";
    }
}
