#include "proxies/proxy_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "error_log.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const std::string FRESH_DECLARATION = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

std::string Entry(const std::string& ip, const std::string& port, const std::string& name, const std::string& timeout,
                  const std::string& keepAlive)
{
    return "  <Proxy>\n    <IpNr>" + ip + "</IpNr>\n    <Port>" + port + "</Port>\n    <Name>" + name +
           "</Name>\n    <Timeout>" + timeout + "</Timeout>\n    <KeepAlive>" + keepAlive +
           "</KeepAlive>\n  </Proxy>\n";
}

class ProxyFileTest : public testing::Test
{
protected:
    ProxyFileTest()
    {
        char pattern[] = "/tmp/relayprober-proxyfile-XXXXXX";
        m_dir = mkdtemp(pattern);
    }
    ~ProxyFileTest() override { wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE); }

    void Stage(const dkProxy& proxy) { m_file.GetProxyList()->Add(&proxy); }
    std::string Serialise()
    {
        std::string bytes;
        EXPECT_TRUE(m_file.SerialiseProxies(&bytes));
        return bytes;
    }
    // Parses bytes and returns the staged records (the staging list is emptied).
    std::vector<dkProxy> Parse(const std::string& bytes, int* count = nullptr)
    {
        const int n = m_file.ParseProxies(bytes);
        if (count)
            *count = n;
        std::vector<dkProxy> records;
        for (dkProxy* p = m_file.GetProxyList()->GetNext(true); p; p = m_file.GetProxyList()->GetNext(false))
            records.push_back(*p);
        m_file.GetProxyList()->Clear();
        return records;
    }
    std::string PathOf(const std::string& name) const { return m_dir + "/" + name; }
    static std::string Read(const std::string& path) { return dkTestFiles::Read(path); }
    static void Write(const std::string& path, const std::string& bytes) { dkTestFiles::Write(path, bytes); }

    dkXFile m_file;
    std::string m_dir;
    wxLogNull m_quiet;
};

TEST_F(ProxyFileTest, WritesEmptyListAsTwoLines)
{
    EXPECT_EQ(Serialise(), FRESH_DECLARATION + "<ProxyList/>\n");
}

TEST_F(ProxyFileTest, WritesOneProxyAsTenLinesWithTwoSpacesPerLevel)
{
    Stage(dkProxy("", "10.0.0.1", "3128", 80));
    EXPECT_EQ(Serialise(), FRESH_DECLARATION + "<ProxyList>\n" + Entry("10.0.0.1", "3128", "", "80", "300") +
                               "</ProxyList>\n");
    EXPECT_EQ(m_file.GetProxyList()->Count(), 0u) << "writing empties the staging list";
}

TEST_F(ProxyFileTest, WritesEveryRecordInListOrder)
{
    Stage(dkProxy("one", "10.0.0.1", "3128abc", 5));
    dkProxy two("two", "host.example", "8080", 65535);
    two.m_KeepAlive = 50;
    Stage(two);
    int count = -1;
    std::string bytes;
    ASSERT_TRUE(m_file.SerialiseProxies(&bytes, &count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(bytes, FRESH_DECLARATION + "<ProxyList>\n" + Entry("10.0.0.1", "3128abc", "one", "5", "300") +
                         Entry("host.example", "8080", "two", "65535", "50") + "</ProxyList>\n");
}

TEST_F(ProxyFileTest, EscapesMarkupCharactersAndReadsThemBack)
{
    Stage(dkProxy("a<b>&c", "10.0.0.1", "1", 80));
    const std::string bytes = Serialise();
    EXPECT_NE(bytes.find("<Name>a&lt;b&gt;&amp;c</Name>"), std::string::npos) << bytes;
    const auto records = Parse(bytes);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].m_Name, "a<b>&c");
}

// Regression: a control character in a name used to be written raw, and the file
// then could not be read at all.
TEST_F(ProxyFileTest, LeavesOutControlCharactersXmlCannotHold)
{
    wxString name = "a";
    name += wxUniChar(0x01);
    name += "b\tc";
    name += wxUniChar(0x1B);
    Stage(dkProxy(name, "10.0.0.1", "1", 80));
    const std::string bytes = Serialise();
    EXPECT_NE(bytes.find("<Name>ab\tc</Name>"), std::string::npos) << bytes;
    int count = 0;
    const auto records = Parse(bytes, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(m_file.LastLoadResult(), dkXFile::LoadResult::Loaded);
}

TEST_F(ProxyFileTest, WriteAndReadBackKeepsTheFiveValues)
{
    dkProxy original(wxString::FromUTF8("B\xC3\xBCro \xE2\x82\xAC"), "10.0.0.1", "3128abc", 12);
    original.m_KeepAlive = 450;
    Stage(original);
    const auto records = Parse(Serialise());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].m_Name, original.m_Name);
    EXPECT_EQ(records[0].m_IpNr, original.m_IpNr);
    EXPECT_EQ(records[0].m_Port, "3128abc");
    EXPECT_EQ(records[0].m_PortNr, 3128);
    EXPECT_EQ(records[0].m_Timeout, 12);
    EXPECT_EQ(records[0].m_KeepAlive, 450);
}

struct ReadCase
{
    const char* what;
    const char* entries; // the children of the root
    int count;
    const char* name;    // of the first record taken
    uint16_t timeout;
    uint16_t keepAlive;
};

class ProxyFileReader : public ProxyFileTest, public testing::WithParamInterface<ReadCase>
{
};

TEST_P(ProxyFileReader, AcceptsWhatTheWriterNeverProduces)
{
    const ReadCase& c = GetParam();
    int count = -1;
    const auto records = Parse(std::string("<ProxyList>") + c.entries + "</ProxyList>", &count);
    EXPECT_EQ(count, c.count);
    ASSERT_EQ(records.size(), static_cast<size_t>(c.count));
    if (c.count == 0)
        return;
    EXPECT_EQ(records[0].m_Name, c.name);
    EXPECT_EQ(records[0].m_Timeout, c.timeout);
    EXPECT_EQ(records[0].m_KeepAlive, c.keepAlive);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyFileReader,
    testing::Values(
        ReadCase{"missing timeout", "<P><IpNr>h</IpNr><Name>n</Name></P>", 1, "n", 80, 300},
        ReadCase{"empty timeout", "<P><IpNr>h</IpNr><Timeout></Timeout></P>", 1, "", 0, 300},
        ReadCase{"timeout without digits", "<P><IpNr>h</IpNr><Timeout>abc</Timeout></P>", 1, "", 0, 300},
        ReadCase{"timeout with unit", "<P><IpNr>h</IpNr><Timeout>12s</Timeout></P>", 1, "", 12, 300},
        ReadCase{"keep-alive 49", "<P><IpNr>h</IpNr><KeepAlive>49</KeepAlive></P>", 1, "", 80, 300},
        ReadCase{"keep-alive 50", "<P><IpNr>h</IpNr><KeepAlive>50</KeepAlive></P>", 1, "", 80, 50},
        ReadCase{"empty keep-alive", "<P><IpNr>h</IpNr><KeepAlive/></P>", 1, "", 80, 300},
        ReadCase{"values in any order", "<P><KeepAlive>60</KeepAlive><Name>n</Name><IpNr>h</IpNr></P>", 1, "n", 80,
                 60},
        ReadCase{"missing IpNr skipped", "<P><Name>a</Name></P><P><IpNr>h</IpNr><Name>b</Name></P>", 1, "b", 80,
                 300},
        ReadCase{"empty IpNr skipped", "<P><IpNr></IpNr><Name>a</Name></P>", 0, "", 0, 0},
        ReadCase{"names compared exactly", "<P><ipnr>h</ipnr></P>", 0, "", 0, 0},
        ReadCase{"repeated name takes the later", "<P><IpNr>h</IpNr><Name>first</Name><Name>second</Name></P>", 1,
                 "second", 80, 300},
        ReadCase{"unknown elements ignored", "<P><IpNr>h</IpNr><Extra>x</Extra><Name>n</Name></P>", 1, "n", 80,
                 300},
        ReadCase{"values not trimmed", "<P><IpNr> h </IpNr><Name> n </Name></P>", 1, " n ", 80, 300}),
    [](const testing::TestParamInfo<ReadCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST_F(ProxyFileTest, ReadsOtherRootAndEntryNames)
{
    int count = 0;
    const auto records = Parse("<?xml version=\"1.0\"?>\n<Anything>\n <Entry><IpNr>10.0.0.1</IpNr></Entry>\n"
                               " <x><IpNr>10.0.0.2</IpNr></x>\n</Anything>\n",
                               &count);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].m_IpNr, "10.0.0.2");
}

TEST_F(ProxyFileTest, Iso88591FileIsWrittenBackByteForByte)
{
    const std::string original = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ProxyList>\n" +
                                 Entry("10.0.0.1", "3128", "B\xFCro", "80", "300") + "</ProxyList>\n";
    const auto records = Parse(original);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].m_Name, wxString::FromUTF8("B\xC3\xBCro"));
    Stage(records[0]);
    EXPECT_EQ(Serialise(), original);
}

// Regression: the toolkit failed and left a truncated file when a value no longer fit
// the encoding the list had been read in.
TEST_F(ProxyFileTest, Iso88591ListWithValuesBeyondLatin1IsWrittenInUtf8)
{
    Parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ProxyList/>");
    Stage(dkProxy(wxString::FromUTF8("\xE2\x82\xAC"), "10.0.0.1", "1", 80));
    const std::string bytes = Serialise();
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << bytes;
    EXPECT_NE(bytes.find("<Name>\xE2\x82\xAC</Name>"), std::string::npos);
    const auto records = Parse(bytes);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].m_Name, wxString::FromUTF8("\xE2\x82\xAC"));
}

// Regression: the toolkit writes a UTF-16 list with two stray bytes after the
// declaration, so the saved list could not be read on the next start.
TEST_F(ProxyFileTest, Utf16ListIsWrittenInUtf8AndReadsBack)
{
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<ProxyList>\n" +
                             Entry("10.0.0.1", "3128", "B\xC3\xBCro \xE2\x82\xAC", "80", "300") + "</ProxyList>\n";
    std::string utf16 = "\xFF\xFE";
    for (wxUniChar c : wxString::FromUTF8(text.c_str())) {
        utf16 += static_cast<char>(c.GetValue() & 0xFF);
        utf16 += static_cast<char>(c.GetValue() >> 8);
    }
    Write(PathOf("list.xml"), utf16);
    ASSERT_EQ(m_file.LoadProxies(PathOf("list.xml")), 1);
    const dkProxy record = *m_file.GetProxyList()->GetNext(true);
    m_file.GetProxyList()->Clear();
    Stage(record);

    ASSERT_EQ(m_file.SaveProxies(PathOf("list.xml")), 1);

    EXPECT_EQ(Read(PathOf("list.xml")), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text.substr(text.find('\n') + 1));
    EXPECT_EQ(m_file.LoadProxies(PathOf("list.xml")), 1);
    EXPECT_EQ(m_file.GetProxyList()->GetNext(true)->m_Name, wxString::FromUTF8("B\xC3\xBCro \xE2\x82\xAC"));
}

// Regression: version= "1.0" (legal XML) was read with the quote as part of the value
// and written back as version=""1.0"?>" encoding=...
TEST_F(ProxyFileTest, OnlyAWellFormedVersionAndEncodingAreCarriedOver)
{
    struct Case
    {
        const char* declaration;
        const char* written;
    } const cases[] = {
        {"<?xml version= \"1.0\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
        {"<?xml version = '1.0' encoding = 'ISO-8859-1' ?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
        {"<?xml version=\"1.0\" encoding= \"ISO-8859-1\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
        {"<?xml version=\"1.1\" encoding=\"iso-8859-1\"?>", "<?xml version=\"1.1\" encoding=\"iso-8859-1\"?>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declaration);
        dkXFile file;
        ASSERT_EQ(file.ParseProxies(std::string(c.declaration) + "\n<ProxyList><P><IpNr>h</IpNr></P></ProxyList>"),
                  1);
        file.GetProxyList()->Clear();
        dkProxy proxy(wxString::FromUTF8("\xC3\xA9"), "10.0.0.1", "1", 80);
        file.GetProxyList()->Add(&proxy);
        std::string bytes;
        ASSERT_TRUE(file.SerialiseProxies(&bytes));
        EXPECT_EQ(bytes.substr(0, bytes.find('\n')), c.written);
        const auto records = Parse(bytes);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].m_Name, wxString::FromUTF8("\xC3\xA9"));
    }
}

TEST_F(ProxyFileTest, FileWithoutDeclaredEncodingIsWrittenBackAsUtf8)
{
    Parse("<ProxyList><P><IpNr>h</IpNr></P></ProxyList>");
    EXPECT_EQ(Serialise(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProxyList/>\n");
}

TEST_F(ProxyFileTest, LoadOfMissingFileChangesNothing)
{
    Stage(dkProxy("kept", "10.0.0.1", "1", 80));
    EXPECT_EQ(m_file.LoadProxies(PathOf("none.xml")), 0);
    EXPECT_EQ(m_file.LastLoadResult(), dkXFile::LoadResult::Missing);
    EXPECT_EQ(m_file.GetProxyList()->Count(), 1u);
}

TEST_F(ProxyFileTest, LoadOfMalformedFileLeavesTheStagingListAndTheDeclaration)
{
    Write(PathOf("good.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ProxyList><P><IpNr>h</IpNr></P></ProxyList>");
    EXPECT_EQ(m_file.LoadProxies(PathOf("good.xml")), 1);
    Write(PathOf("bad.xml"), "<?xml version=\"1.1\" encoding=\"UTF-8\"?><ProxyList><P><IpNr>x</IpNr></P>");
    {
        ErrorLog log;
        EXPECT_EQ(m_file.LoadProxies(PathOf("bad.xml")), 0);
        EXPECT_EQ(log.m_text, "XML parsing error: 'no element found' at line 1\n");
    }
    EXPECT_EQ(m_file.LastLoadResult(), dkXFile::LoadResult::Unreadable);
    ASSERT_EQ(m_file.GetProxyList()->Count(), 1u) << "the staging list is not touched";
    EXPECT_EQ(m_file.GetProxyList()->GetNext(true)->m_IpNr, "h");
    EXPECT_EQ(Serialise(), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ProxyList>\n" +
                               Entry("h", "", "", "80", "300") + "</ProxyList>\n");
}

TEST_F(ProxyFileTest, LoadOfFileWithoutUsableEntryEmptiesTheStagingList)
{
    Stage(dkProxy("old", "10.0.0.1", "1", 80));
    Write(PathOf("empty.xml"), "<ProxyList><P><Name>x</Name></P></ProxyList>");
    EXPECT_EQ(m_file.LoadProxies(PathOf("empty.xml")), 0);
    EXPECT_EQ(m_file.LastLoadResult(), dkXFile::LoadResult::Loaded);
    EXPECT_EQ(m_file.GetProxyList()->Count(), 0u);
}

// Regression: a list nested 200,000 deep overflowed the stack when the toolkit freed
// its tree on the next save.
TEST_F(ProxyFileTest, ListNestedTooDeepIsRefused)
{
    const auto nested = [](int depth) {
        // ProxyList and P are two levels; the rest nests inside the entry.
        return "<ProxyList><P><IpNr>h</IpNr>" + [depth] {
            std::string inner;
            for (int i = 2; i < depth; ++i)
                inner += "<x>";
            for (int i = 2; i < depth; ++i)
                inner += "</x>";
            return inner;
        }() + "</P></ProxyList>";
    };
    EXPECT_EQ(Parse(nested(LIST_DEPTH_LIMIT)).size(), 1u);
    for (int depth : {LIST_DEPTH_LIMIT + 1, 200000}) {
        SCOPED_TRACE(depth);
        Stage(dkProxy("kept", "10.0.0.1", "1", 80));
        ErrorLog log;
        EXPECT_EQ(m_file.ParseProxies(nested(depth)), 0);
        EXPECT_EQ(m_file.LastLoadResult(), dkXFile::LoadResult::Unreadable);
        EXPECT_NE(log.m_text.find("nested more than 1000 levels deep"), std::string::npos) << log.m_text;
        EXPECT_EQ(m_file.GetProxyList()->Count(), 1u) << "the staging list is not touched";
        EXPECT_EQ(Parse(Serialise()).size(), 1u);
    }
}

TEST_F(ProxyFileTest, ListFileLargerThanTheLimitIsRefusedWithAMessage)
{
    const std::string path = PathOf("huge.xml");
    Write(path, "<ProxyList><P><IpNr>h</IpNr></P></ProxyList>");
    ASSERT_EQ(truncate(path.c_str(), LIST_FILE_LIMIT + 1), 0);
    Stage(dkProxy("kept", "10.0.0.1", "1", 80));
    ErrorLog log;
    EXPECT_EQ(m_file.LoadProxies(path), 0);
    EXPECT_EQ(m_file.LastLoadResult(), dkXFile::LoadResult::Unreadable);
    EXPECT_NE(log.m_text.find(path), std::string::npos) << log.m_text;
    EXPECT_EQ(m_file.GetProxyList()->Count(), 1u);
}

TEST_F(ProxyFileTest, ManyProxiesAreWrittenExactly)
{
    std::string expected = FRESH_DECLARATION + "<ProxyList>\n";
    for (int i = 0; i < 3000; ++i) {
        const std::string ip = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        Stage(dkProxy("", ip, "3128", 80));
        expected += Entry(ip, "3128", "", "80", "300");
    }
    EXPECT_EQ(Serialise(), expected + "</ProxyList>\n");
}

TEST_F(ProxyFileTest, SaveWritesTheFileAndReturnsTheCount)
{
    Stage(dkProxy("", "10.0.0.1", "3128", 80));
    EXPECT_EQ(m_file.SaveProxies(PathOf("list.xml")), 1);
    EXPECT_EQ(Read(PathOf("list.xml")),
              FRESH_DECLARATION + "<ProxyList>\n" + Entry("10.0.0.1", "3128", "", "80", "300") + "</ProxyList>\n");
}

// A list with a password is readable by its owner only, the password as typed; a
// list without one gets the mode a new file gets, or keeps the one it had.
TEST_F(ProxyFileTest, ListWithAPasswordIsWrittenReadableByItsOwnerOnly)
{
    const mode_t oldMask = umask(022);
    struct Case
    {
        const char* what;
        const char* ipNr;
        const char* port;
        mode_t before; // 0: no file yet
        mode_t after;
    } const cases[] = {
        {"user and password before the host", "socks5://buyer:s3cret@10.0.0.1", "1080", 0, 0600},
        {"a bought list's form", "10.0.0.1:3128:buyer:s3cret", "", 0644, 0600},
        {"an '@' in a row that is no address", "buyer:s3cret@", "", 0644, 0600},
        {"no password, new file", "10.0.0.1", "3128", 0, 0644},
        {"no password, old file", "socks5://10.0.0.1", "1080", 0640, 0640},
        {"an IPv6 address", "2001:db8::1:2", "3128", 0664, 0664},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = PathOf("list" + std::to_string(++n) + ".xml");
        if (c.before) {
            Write(path, "old");
            ASSERT_EQ(chmod(path.c_str(), c.before), 0);
        }
        Stage(dkProxy("", "10.0.0.9", "3128", 80));
        Stage(dkProxy("", c.ipNr, c.port, 80));
        ASSERT_EQ(m_file.SaveProxies(wxString::FromUTF8(path)), 2);
        EXPECT_NE(Read(path).find(std::string("<IpNr>") + c.ipNr + "</IpNr>"), std::string::npos);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
    }
    umask(oldMask);
}

TEST_F(ProxyFileTest, SaveIntoMissingFolderFailsAndSaysSo)
{
    Stage(dkProxy("", "10.0.0.1", "3128", 80));
    EXPECT_EQ(m_file.SaveProxies(PathOf("no/such/folder/list.xml")), -1);
    EXPECT_EQ(m_file.GetProxyList()->Count(), 0u);
}

TEST_F(ProxyFileTest, FailedWriteLeavesTheOldFileAsItWas)
{
    const std::string old = "<ProxyList><P><IpNr>old</IpNr></P></ProxyList>";
    Write(PathOf("list.xml"), old);
    for (int i = 0; i < 20; ++i)
        Stage(dkProxy("a rather long name to make the file big", "10.0.0.1", "3128", 80));
    int result;
    {
        FileSizeLimit limit(100);
        result = m_file.SaveProxies(PathOf("list.xml"));
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Read(PathOf("list.xml")), old);
}

TEST_F(ProxyFileTest, SetPathKeepsFullPathAndReturnsTheFileName)
{
    EXPECT_EQ(m_file.SetPath("/some/folder/list.xml"), "list.xml");
    EXPECT_EQ(m_file.GetFullPath(), "/some/folder/list.xml");
    EXPECT_EQ(m_file.GetFullName(), "list.xml");
}

} // namespace
