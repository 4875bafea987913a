#include "app/check_command.h"
#include "exchange/check_report.h"
#include "exchange/defaults.h"
#include "exchange/request_text.h"
#include "proxies/proxy_file.h"
#include "proxies/text_list.h"

#include "app/version.h"

#include "support/connect_peer.h"
#include "support/fault_peer.h"
#include "support/file_bytes.h"
#include "support/ipv6_peer.h"
#include "support/loopback_peer.h"
#include "support/socks_peer.h"
#include "support/test_pki.h"
#include "support/tls_peer.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// The body "welcome" is 7 bytes long, as Content-Length says; change one with the other. The first
// test also passes this word to --expect, so it is what tells this reply from the one with the
// body "no".
const std::string OK_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nwelcome";

// One proxy of an XML list. The port is 32 bits wide so that a test can write one above 65535. The
// keep-alive of 300 comes back as the 300 in the expected dkComposeRequest calls below. Name and
// address go in unescaped, so they must hold no XML markup.
std::string Entry(const std::string& ip, uint32_t port, const std::string& name)
{
    return "<Proxy><IpNr>" + ip + "</IpNr><Port>" + std::to_string(port) + "</Port><Name>" + name +
           "</Name><Timeout>80</Timeout><KeepAlive>300</KeepAlive></Proxy>";
}

// Serves both the temporary files of Run, which stand at their end after writing and need the
// rewind, and the pipes from popen, where the seek fails without harm because nothing has been
// read yet. The loop takes whatever fread returns, so a short last chunk is kept.
std::string ReadAll(FILE* file)
{
    std::rewind(file);
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, n);
    return text;
}

// Splits at CRLF and leaves out both bytes, hence end + 2: "a\r\nb\r\n" gives "a" and "b". Text
// after the last CRLF is dropped, so a row without its line end shows up as a wrong line count.
// Quotes are not looked at; a cell with a line break inside would be cut in two.
std::vector<std::string> CsvLines(const std::string& csv)
{
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = csv.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(csv.substr(start, end - start));
    return lines;
}

// Runs the command line in this process with out and err captured.
class CheckCommand : public testing::Test
{
protected:
    // mkdtemp writes the folder's final name over the X characters, so the pattern has to be a
    // writable array and not a pointer to a literal. GoogleTest builds a new fixture for each
    // test, which gives each one an empty folder.
    CheckCommand()
    {
        char pattern[] = "/tmp/relayprober-check-XXXXXX";
        m_dir = mkdtemp(pattern);
    }
    ~CheckCommand() override { wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE); }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    // Returns the command's exit status and replaces m_out and m_err, so a test that runs twice
    // must look at the first output before the second call. The arguments are given without the
    // program name, which is put in front here.
    int Run(std::vector<std::string> args)
    {
        // This has to come before the pointers are taken: inserting moves the strings, and argv
        // would then point at memory that no longer holds them. The null added at the end is not
        // counted in the argc passed on, as in a real main.
        args.insert(args.begin(), "relayprober");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        FILE* out = std::tmpfile();
        FILE* err = std::tmpfile();
        const int status = dkRunCheckCommand(static_cast<int>(args.size()), argv.data(), out, err);
        m_out = ReadAll(out);
        m_err = ReadAll(err);
        std::fclose(out);
        std::fclose(err);
        return status;
    }

    // The folder with the test's lists, settings and results; the destructor removes it with its
    // contents.
    std::string m_dir;
    // What the last Run wrote to standard output, and below it what it wrote to standard error.
    std::string m_out;
    std::string m_err;
};

TEST_F(CheckCommand, ChecksTheListAndWritesTheResultsAndTheAnsweringProxies)
{
    dkFaultPeer welcome(dkFaultKind::Answer, OK_REPLY);
    dkFaultPeer silent(dkFaultKind::Silent);
    dkFaultPeer other(dkFaultKind::Answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno");
    const uint16_t refused = dkUnusedLoopbackPort();
    dkTestFiles::Write(Path("list.xml"), "<?xml version=\"1.0\"?><ProxyList>" +
                                             Entry("127.0.0.1", silent.Port(), "silent") +
                                             Entry("127.0.0.1", welcome.Port(), "welcome") +
                                             Entry("127.0.0.1", refused, "refused") +
                                             Entry("127.0.0.1", other.Port(), "other") +
                                             Entry("127.0.0.1", welcome.Port() + 65536u, "wraps") + "</ProxyList>");

    ASSERT_EQ(Run({"--check", Path("list.xml"), "--timeout", "0.5", "--expect", "welcome", "--concurrency=2",
                   "--csv", Path("results.csv"), "--answering", Path("answering.xml")}),
              0)
        << m_err;
    EXPECT_EQ(m_out, "127.0.0.1:" + std::to_string(welcome.Port()) + "\n") << "the answering proxy alone";
    EXPECT_EQ(m_err.rfind("5 of 5 checked \xC2\xB7 1 answered \xC2\xB7 ", 0), 0u) << m_err;
    EXPECT_EQ(m_err.find('\n'), m_err.size() - 1) << "the summary alone, no progress when err is not a terminal";

    const std::string csv = dkTestFiles::Read(Path("results.csv"));
    const std::vector<std::string> lines = CsvLines(csv);
    ASSERT_EQ(lines.size(), 6u) << csv;
    const std::string port = std::to_string(silent.Port());
    EXPECT_EQ(lines[1].rfind("127.0.0.1," + port + ",silent,connected but no reply within the time-out,,", 0), 0u);
    EXPECT_NE(lines[2].find(",welcome,answered,HTTP/1.1 200 OK,"), std::string::npos);
    EXPECT_NE(lines[3].find(",refused,refused,,"), std::string::npos);
    EXPECT_NE(lines[4].find(",other,answered without the expected text,HTTP/1.1 200 OK,"), std::string::npos);
    // Not the welcome peer's port cut to 16 bits.
    const std::string wrapped = std::to_string(welcome.Port() + 65536);
    EXPECT_EQ(lines[5].rfind("127.0.0.1," + wrapped + ",wraps,invalid address or port,the port is not within 1 to 65535,",
                             0),
              0u)
        << lines[5];

    dkXFile answering;
    EXPECT_EQ(answering.LoadProxies(Path("answering.xml")), 1);
    const dkProxy* kept = answering.GetProxyList()->GetNext(true);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->m_Name, "welcome");
    EXPECT_EQ(kept->m_PortNr, welcome.Port());
}

// A downloaded list: one proxy a line in the forms such lists use, with comments,
// lines that are no proxies and a proxy twice.
TEST_F(CheckCommand, ChecksATextListAndWritesTheAnsweringProxiesAsATextList)
{
    dkFaultPeer welcome(dkFaultKind::Answer, OK_REPLY);
    dkFaultPeer withUser(dkFaultKind::Answer, OK_REPLY);
    dkFaultPeer silent(dkFaultKind::Silent);
    const uint16_t refused = dkUnusedLoopbackPort();
    const std::string w = std::to_string(welcome.Port());
    const std::string u = std::to_string(withUser.Port());
    dkTestFiles::Write(Path("list.txt"), "\xEF\xBB\xBF# bought today\r\n"
                                         "127.0.0.1:" + w + "\r\n"
                                         "  127.0.0.1:" + u + ":alice:s3cret\n"
                                         "\n"
                                         "127.0.0.1:" + std::to_string(refused) + "\n"
                                         "<not a proxy>\n"
                                         "127.0.0.1:" + w + "\n"
                                         "127.0.0.1:" + std::to_string(silent.Port()) + "\n");

    ASSERT_EQ(Run({"--check", Path("list.txt"), "--timeout", "0.5", "--csv", Path("results.csv"), "--answering",
                   Path("answering.txt")}),
              0)
        << m_err;
    // The comment and the blank line are not counted among the lines that are no proxy. The notes
    // on the list come before the summary of the check, and the whole text is compared in that
    // order.
    EXPECT_EQ(m_err.rfind("text list " + Path("list.txt") + ": 4 proxies \xC2\xB7 1 line not a proxy \xC2\xB7 "
                          "1 duplicate left out\n"
                          "  line 6: the address holds a blank or a control character\n"
                          "  line 7: the same proxy as line 2\n"
                          "4 of 4 checked \xC2\xB7 2 answered \xC2\xB7 ",
                          0),
              0u)
        << m_err;

    const std::string csv = dkTestFiles::Read(Path("results.csv"));
    const std::vector<std::string> lines = CsvLines(csv);
    ASSERT_EQ(lines.size(), 5u) << csv;
    EXPECT_EQ(lines[1].rfind("127.0.0.1," + w + ",,answered,HTTP/1.1 200 OK,", 0), 0u) << lines[1];
    // The password is replaced by three asterisks in the results, while the user name stays. The
    // list of answering proxies further down keeps the password, because it is meant to be used
    // again.
    EXPECT_EQ(lines[2].rfind("alice:***@127.0.0.1," + u + ",,answered,HTTP/1.1 200 OK,", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("127.0.0.1," + std::to_string(refused) + ",,refused,", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("127.0.0.1," + std::to_string(silent.Port()) + ",,connected but no reply", 0), 0u);
    // Compares the last cell of each line, comma included: the heading's is "Kind", and the rows
    // have "http" whether the proxy answered or not.
    for (const std::string& line : lines)
        EXPECT_EQ(line.substr(line.rfind(',')), lines[0] == line ? ",Kind" : ",http") << line;
    EXPECT_EQ(csv.find("s3cret"), std::string::npos) << "the results show no password";

    EXPECT_EQ(dkTestFiles::Read(Path("answering.txt")),
              "127.0.0.1:" + w + "\nalice:s3cret@127.0.0.1:" + u + "\n");
    struct stat st;
    ASSERT_EQ(stat(Path("answering.txt").c_str(), &st), 0);
    // 077 selects the permission bits of group and others. Mode 0600 gives 0 and passes; 0644
    // would leave 044 and fail.
    EXPECT_EQ(st.st_mode & 077, 0u) << "a file with a password is its owner's alone";

    // The same list, the answering proxies as an XML list.
    ASSERT_EQ(Run({"--check", Path("list.txt"), "--timeout", "0.5", "--answering", Path("answering.xml")}), 0);
    dkXFile answering;
    // Two proxies, as in the text list. XML entries have no field for the credentials here: they
    // are expected in front of the host in m_IpNr, in clear.
    EXPECT_EQ(answering.LoadProxies(Path("answering.xml")), 2);
    const dkProxy* first = answering.GetProxyList()->GetNext(true);
    const dkProxy* second = answering.GetProxyList()->GetNext(false);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->m_IpNr, "127.0.0.1");
    EXPECT_EQ(first->m_PortNr, welcome.Port());
    EXPECT_EQ(second->m_IpNr, "alice:s3cret@127.0.0.1");
    EXPECT_EQ(second->m_PortNr, withUser.Port());
}

// Kind detection tries HTTP first: a proxy that answers HTTP is and stays an HTTP
// proxy, written without a scheme.
TEST_F(CheckCommand, DetectKindFindsAnHttpProxyToBeOne)
{
    dkFaultPeer peer(dkFaultKind::Answer, OK_REPLY);
    const std::string port = std::to_string(peer.Port());
    dkTestFiles::Write(Path("list.txt"), "127.0.0.1:" + port + "\n");
    // The same list and peer are used with and without detection, and the answering file is
    // written anew by each run. A scheme in front of the address would break the comparison at the
    // end of the loop.
    for (bool detect : {false, true}) {
        SCOPED_TRACE(detect);
        std::vector<std::string> args = {"--check", Path("list.txt"), "--timeout", "2", "--csv", "-",
                                         "--answering", Path("answering.txt")};
        if (detect)
            args.push_back("--detect-kind");
        ASSERT_EQ(Run(args), 0) << m_err;
        const std::vector<std::string> lines = CsvLines(m_out);
        ASSERT_EQ(lines.size(), 2u) << m_out;
        EXPECT_EQ(lines[1].rfind("127.0.0.1," + port + ",,answered,", 0), 0u) << lines[1];
        const std::string kind = lines[1].substr(lines[1].rfind(',') + 1);
        // With detection on, the cell may or may not carry the mark that the kind was detected;
        // both are accepted. Without the option the plain word is required.
        if (detect)
            EXPECT_TRUE(kind == "http" || kind == "http (detected)") << kind;
        else
            EXPECT_EQ(kind, "http");
        EXPECT_EQ(dkTestFiles::Read(Path("answering.txt")), "127.0.0.1:" + port + "\n");
    }
}

TEST_F(CheckCommand, SettingsFileGivesTheRequestItsModeHostPathActionAndDataFile)
{
    dkFaultPeer peer(dkFaultKind::Answer, OK_REPLY);
    dkTestFiles::Write(Path("list.xml"), "<ProxyList>" + Entry("127.0.0.1", peer.Port(), "p") + "</ProxyList>");
    dkTestFiles::Write(Path("body.xml"), "<Envelope>\r\n<x/>\r\n</Envelope>");
    // The data file is named without a folder, and the test doesn't change the working directory,
    // so body.xml must be looked up beside the settings file. The Connection line names port 1,
    // but the request has to arrive at the peer from the list.
    dkTestFiles::Write(Path("request.set"), "Method:SOAP\r\nConnection:127.0.0.1:1\r\nHost:soap.example\r\n"
                                            "Request:/ws/service\r\nSOAP-action:urn:doIt\r\nData-file:body.xml\r\n");
    ASSERT_EQ(Run({"--check", Path("list.xml"), "--settings", Path("request.set")}), 0) << m_err;
    const std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The body file has CRLF line ends, while the expected request is composed from text with LF.
    EXPECT_EQ(requests[0], dkComposeRequest(MODE_SOAP, "/ws/service", "soap.example", "<Envelope>\n<x/>\n</Envelope>",
                                            300, "urn:doIt"));
}

TEST_F(CheckCommand, HostRequestSoapAndDataAimTheCheckOverTheSettingsFile)
{
    dkFaultPeer peer(dkFaultKind::Answer, OK_REPLY);
    dkTestFiles::Write(Path("list.xml"), "<ProxyList>" + Entry("127.0.0.1", peer.Port(), "p") + "</ProxyList>");
    dkTestFiles::Write(Path("body.xml"), "<Envelope/>");
    dkTestFiles::Write(Path("other.txt"), "a=1\r\nb=2");
    dkTestFiles::Write(Path("request.set"), "Method:SOAP\r\nHost:soap.example\r\nRequest:/ws/service\r\n"
                                            "SOAP-action:urn:doIt\r\nData-file:body.xml\r\n");
    // The cases go from options alone to options over a file. The third shows what is merged:
    // host, path and data come from the options, while the SOAP mode and the action "urn:doIt"
    // stay as the settings file gave them. The second has no action, because --soap alone sets
    // none.
    const struct
    {
        std::vector<std::string> options;
        std::string request;
    } cases[] = {
        {{"--host", "mine.example:8080", "--request", "/in"},
         dkComposeRequest(MODE_PROXY, "/in", "mine.example:8080", DEFAULT_DATA_TEXT, 300, "")},
        {{"--soap", "--data", Path("body.xml")},
         dkComposeRequest(MODE_SOAP, DEFAULT_REQUEST_PATH, DEFAULT_SERVER_HOST, "<Envelope/>", 300, "")},
        {{"--settings", Path("request.set"), "--host", "mine.example", "--request", "/in", "--data", Path("other.txt")},
         dkComposeRequest(MODE_SOAP, "/in", "mine.example", "a=1\nb=2", 300, "urn:doIt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.front() + " " + c.options.back());
        std::vector<std::string> args = {"--check", Path("list.xml")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The peer lives through the whole loop and keeps the requests of earlier cases, so the
        // count is taken before the run and must grow by exactly one.
        const size_t before = peer.Requests().size();
        ASSERT_EQ(Run(args), 0) << m_err;
        ASSERT_EQ(peer.Requests().size(), before + 1);
        EXPECT_EQ(peer.Requests().back(), c.request);
    }
}

// With neither settings nor options for the request, each part must come from the defaults shared
// with the window. The expected text is composed from the same constants, so a changed default
// needs no change here.
TEST_F(CheckCommand, WithoutSettingsTheRequestIsTheWindowsStartRequest)
{
    dkFaultPeer peer(dkFaultKind::Answer, OK_REPLY);
    dkTestFiles::Write(Path("list.xml"), "<ProxyList>" + Entry("127.0.0.1", peer.Port(), "p") + "</ProxyList>");
    ASSERT_EQ(Run({"--check=" + Path("list.xml")}), 0) << m_err;
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0], dkComposeRequest(MODE_PROXY, DEFAULT_REQUEST_PATH, DEFAULT_SERVER_HOST,
                                                   DEFAULT_DATA_TEXT, 300, ""));
}

TEST_F(CheckCommand, BadOptionsAndUnreadableFilesEndWithAClearMessage)
{
    dkTestFiles::Write(Path("list.xml"), "<ProxyList></ProxyList>");
    dkTestFiles::Write(Path("broken.xml"), "<ProxyList><Proxy>");
    dkTestFiles::Write(Path("bad-https.set"), "Method:PROXY\r\nHost:https://localhost:99999\r\n");
    const std::string list = Path("list.xml");
    // Status 2 stands for bad options and unreadable input, 3 for output that can't be written.
    // The list most cases use is empty, so no proxy is contacted; such a run would otherwise end
    // with 1, which makes 2 and 3 clear signs of the failure. 1001 is the first concurrency above
    // the limit.
    const struct
    {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"--check", Path("missing.xml")}, 2, "cannot open the proxy list"},
        {{"--check", Path("broken.xml")}, 2, "is not a proxy list file"},
        {{"--check", list, "--concurrency", "0"}, 2, "--concurrency must be between 1 and 1000"},
        {{"--check", list, "--concurrency", "1001"}, 2, "--concurrency must be between 1 and 1000"},
        {{"--check", list, "--concurrency", "many"}, 2, "Try --help."},
        {{"--check", list, "--timeout", "0"}, 2, "--timeout must be"},
        {{"--check", list, "--timeout", "-1"}, 2, "--timeout must be"},
        {{"--check", list, "--timeout", "often"}, 2, "--timeout must be"},
        {{"--check", list, "--data", Path("none.txt")}, 2, "cannot read the data file " + Path("none.txt")},
        {{"--check", list, "--bogus"}, 2, "Try --help."},
        {{"--check"}, 2, "Try --help."},
        {{"--bogus"}, 2, "Unknown long option 'bogus'"},
        {{"--timeout", "5"}, 2, "--check LIST is needed"},
        {{"--check", list, "--settings", Path("none.set")}, 2, "cannot read the settings file"},
        {{"--check", list, "--cacert", Path("none.pem")}, 2, "cannot read the CA file " + Path("none.pem")},
        {{"--check", list, "--settings", Path("bad-https.set")}, 2,
         "the check cannot start: the Host field is not a server to speak HTTPS to"},
        {{"--check", list, "--csv", Path("no/such/folder/x.csv")}, 3, "cannot write the results"},
        {{"--check", list, "--answering", Path("no/such/folder/x.xml")}, 3, "cannot write the answering proxies"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(Run(c.args), c.status);
        EXPECT_NE(m_err.find(c.message), std::string::npos) << m_err;
    }
}

// An https:// Host from the settings file: a tunnel through each proxy to the
// server, whose certificate the options decide on.
TEST_F(CheckCommand, HttpsHostIsCheckedThroughTheTunnelAsTheTlsOptionsSay)
{
    dkTestPki pki;
    // The certificate and the options vary together: trust can come from --cacert, be waived by
    // --insecure, or be missing. The last case leaves the reason open and fixes the verdict alone.
    const struct
    {
        const char* what;
        const dkPemFiles& certificate;
        std::vector<std::string> options;
        std::string cells;
    } cases[] = {
        {"the test CA trusted", pki.Good(), {"--cacert", pki.CaFile()}, ",p,answered,HTTP/1.1 200 OK,"},
        {"self-signed, not verified", pki.SelfSigned(), {"--insecure"}, ",p,answered,HTTP/1.1 200 OK,"},
        {"self-signed", pki.SelfSigned(), {}, ",p,certificate not trusted,self-signed certificate,"},
        {"the test CA not trusted", pki.Good(), {}, ",p,certificate not trusted,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dkTlsPeerScript script;
        script.certificate = c.certificate;
        script.reply = OK_REPLY;
        // The origin must be running before the settings file is written, because its port goes
        // into the Host line. The proxy's own port goes into the list.
        dkTlsPeer origin(script);
        dkConnectPeer proxy;
        dkTestFiles::Write(Path("list.xml"), "<ProxyList>" + Entry("127.0.0.1", proxy.Port(), "p") + "</ProxyList>");
        dkTestFiles::Write(Path("https.set"),
                           "Method:PROXY\r\nHost:https://localhost:" + std::to_string(origin.Port()) + "\r\n");
        std::vector<std::string> args = {"--check", Path("list.xml"), "--settings", Path("https.set"), "--timeout",
                                         "3", "--csv", "-"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The expected cells decide the exit status too: a proxy whose tunnel leads to an
        // untrusted certificate doesn't count as answering, so with this single proxy the status
        // is 1.
        const bool answered = c.cells.find("answered") != std::string::npos;
        ASSERT_EQ(Run(args), answered ? 0 : 1) << m_err;
        // Skips the heading line, so that a match has to lie in the proxy's row.
        const size_t row = m_out.find("\r\n") + 2;
        EXPECT_NE(m_out.find(c.cells, row), std::string::npos) << m_out;
        // The TLS version comes before the kind, the last column.
        const std::string tls = m_out.substr(0, m_out.rfind(','));
        EXPECT_EQ(m_out.substr(tls.size()), ",http\r\n");
        // The text between the last two commas is the TLS cell. For a row ending in
        // ",TLSv1.3,http" the variable tls ends in ",TLSv1.3" and ending is "TLSv1.3". Without a
        // handshake tls ends in two commas, so that cell and the one before it are both empty.
        const std::string ending = tls.substr(tls.rfind(',') + 1);
        if (answered)
            EXPECT_TRUE(ending == "TLSv1.3" || ending == "TLSv1.2") << m_out;
        else
            EXPECT_EQ(tls.substr(tls.size() - 2), ",,") << "no handshake, no TLS version: " << m_out;
    }
}

TEST_F(CheckCommand, DashWritesTheFileToStandardOutputAndTheSummaryToStandardError)
{
    dkFaultPeer peer(dkFaultKind::Answer, OK_REPLY);
    dkTestFiles::Write(Path("list.xml"), "<ProxyList>" + Entry("127.0.0.1", peer.Port(), "p") + "</ProxyList>");
    const struct
    {
        const char* option;
        const char* starts;
        const char* holds;
    } cases[] = {
        {"--csv", "IP-number,Port,Name,", ",p,answered,HTTP/1.1 200 OK,"},
        {"--answering", "<?xml", "<Name>p</Name>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        ASSERT_EQ(Run({"--check", Path("list.xml"), c.option, "-"}), 0) << m_err;
        // With a file on standard output the proxy lines must stay away, or the output would no
        // longer be a valid CSV or XML file.
        EXPECT_EQ(m_out.rfind(c.starts, 0), 0u) << "standard output holds the file alone: " << m_out;
        EXPECT_NE(m_out.find(c.holds), std::string::npos) << m_out;
        EXPECT_EQ(m_err.rfind("1 of 1 checked \xC2\xB7 1 answered", 0), 0u) << m_err;
        // The dash must not be taken for a file name, neither in the test's folder nor in the
        // working directory.
        EXPECT_FALSE(wxFileName::Exists(wxString::FromUTF8(m_dir + "/-")));
        EXPECT_FALSE(wxFileName::Exists("-"));
    }
}

// What a script reads: one line per answering proxy, as the address is written to
// be used again: its scheme when it is not plain HTTP, the kind detection found,
// credentials in clear, an IPv6 host in brackets.
TEST_F(CheckCommand, EachAnsweringProxyIsALineOnStandardOutput)
{
    dkFaultPeer plain(dkFaultKind::Answer, OK_REPLY);
    dkFaultPeer withUser(dkFaultKind::Answer, OK_REPLY);
    dkFaultPeer schemed(dkFaultKind::Answer, OK_REPLY);
    dkSocksPeer socks;
    dkIpv6Peer ipv6(OK_REPLY);
    const uint16_t refused = dkUnusedLoopbackPort();
    const auto port = [](uint16_t p) { return std::to_string(p); };
    // The SOCKS peer is listed with its scheme and again without it; the second needs
    // --detect-kind to be found, and both print the same line. In the password, byte E4 becomes
    // %E4 and the percent sign %25, since a bare one would read as the start of an escape. Where
    // the IPv6 peer could not start, no line is expected for it.
    const struct
    {
        std::string listed;
        std::string printed; // empty: no line
    } cases[] = {
        {"127.0.0.1:" + port(plain.Port()), "127.0.0.1:" + port(plain.Port())},
        {"http://127.0.0.1:" + port(schemed.Port()), "127.0.0.1:" + port(schemed.Port())},
        {"socks4://127.0.0.1:" + port(socks.Port()), "socks4://127.0.0.1:" + port(socks.Port())},
        {"127.0.0.1:" + port(socks.Port()), "socks4://127.0.0.1:" + port(socks.Port())},
        // A password beyond ASCII is percent-encoded, as the address reader reads it back.
        {"127.0.0.1:" + port(withUser.Port()) + ":alice:p\xE4ss%", "alice:p%E4ss%25@127.0.0.1:" + port(withUser.Port())},
        {"[::1]:" + port(ipv6.Port()), ipv6.Ok() ? "[::1]:" + port(ipv6.Port()) : ""},
        {"127.0.0.1:" + port(refused), ""},
    };
    std::string list;
    // A multiset, because the SOCKS line is due twice and a set would hide a lost one. It also
    // leaves the order open, in which the proxies may finish differently from run to run.
    std::multiset<std::string> expected;
    for (const auto& c : cases) {
        list += c.listed + "\n";
        if (!c.printed.empty())
            expected.insert(c.printed);
    }
    dkTestFiles::Write(Path("list.txt"), list + "not a proxy\n");

    ASSERT_EQ(Run({"--check", Path("list.txt"), "--detect-kind", "--timeout", "3"}), 0) << m_err;
    std::multiset<std::string> printed;
    for (size_t start = 0, end; (end = m_out.find('\n', start)) != std::string::npos; start = end + 1)
        printed.insert(m_out.substr(start, end - start));
    EXPECT_EQ(printed, expected) << m_out;
    // The loop above collects lines that have their line end; this makes sure no unfinished text
    // was left behind it.
    EXPECT_EQ(m_out.back(), '\n');
    EXPECT_NE(m_err.find("checked \xC2\xB7 "), std::string::npos) << m_err;

    // --quiet: the same lines, nothing else.
    ASSERT_EQ(Run({"--check", Path("list.txt"), "--detect-kind", "--timeout", "3", "--quiet"}), 0);
    EXPECT_EQ(std::count(m_out.begin(), m_out.end(), '\n'), static_cast<long>(expected.size())) << m_out;
    EXPECT_EQ(m_err, "");
}

// The rows of an XML list and the lines of a text list go through the one address
// reader: each password reaches its own host, and what standard output and the
// answering list say reads back as the same proxies. No password in a message.
TEST_F(CheckCommand, CredentialsGoToTheirOwnHostAndTheLinesWrittenReadBackAsTheSameProxies)
{
    dkFaultPeer carol(dkFaultKind::Answer, OK_REPLY);
    dkFaultPeer hash(dkFaultKind::Answer, OK_REPLY);
    dkFaultPeer bom(dkFaultKind::Answer, OK_REPLY);
    const auto port = [](const dkFaultPeer& peer) { return std::to_string(peer.Port()); };
    const struct
    {
        std::string ipNr;
        dkFaultPeer* peer;
        std::string basic;   // of "user:password" as sent
        std::string printed; // the line on standard output
    } rows[] = {
        // A bought list's line whose password holds '@' ("carol:S3c@retC").
        {"127.0.0.1:" + port(carol) + ":carol:S3c@retC", &carol, "Y2Fyb2w6UzNjQHJldEM=",
         "carol:S3c%40retC@127.0.0.1:" + port(carol)},
        // A user beginning with '#' and a password with '/' ("#hash:/x").
        {"#hash:/x@127.0.0.1", &hash, "I2hhc2g6L3g=", "%23hash:%2Fx@127.0.0.1:" + port(hash)},
        // A user beginning with a byte order mark.
        {"\xEF\xBB\xBF" "bom:bomPw@127.0.0.1", &bom, "77u/Ym9tOmJvbVB3", "%EF%BB%BFbom:bomPw@127.0.0.1:" + port(bom)},
    };
    std::string xml = "<?xml version=\"1.0\"?><ProxyList>";
    std::multiset<std::string> expected;
    for (const auto& row : rows) {
        xml += Entry(row.ipNr, row.peer->Port(), "n");
        expected.insert(row.printed);
    }
    xml += Entry("127.0.0.1:80x:alice:P@ss!w0rd", 80, "bad") + "</ProxyList>";
    dkTestFiles::Write(Path("list.xml"), xml);

    ASSERT_EQ(Run({"--check", Path("list.xml"), "--timeout", "3", "--csv", Path("results.csv"), "--answering",
                   Path("answering.txt")}),
              0)
        << m_err;
    std::multiset<std::string> printed;
    for (size_t start = 0, end; (end = m_out.find('\n', start)) != std::string::npos; start = end + 1)
        printed.insert(m_out.substr(start, end - start));
    EXPECT_EQ(printed, expected) << m_out;
    for (const auto& row : rows) {
        const std::vector<std::string> requests = row.peer->Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_NE(requests[0].find("\nProxy-Authorization: Basic " + row.basic + "\n"), std::string::npos);
    }
    const std::string csv = dkTestFiles::Read(Path("results.csv"));
    EXPECT_NE(csv.find(",bad,invalid address or port,the port is not a number,"), std::string::npos);
    for (const char* password : {"S3c", "retC", "/x", "bomPw", "P@ss", "w0rd"}) {
        EXPECT_EQ(csv.find(password), std::string::npos) << "the results show no password";
        EXPECT_EQ(m_err.find(password), std::string::npos) << "standard error shows no password";
    }

    // Read back, the answering list and the lines printed are the same proxies, and
    // checked again each password goes to its host as before.
    const dkTextList answering = dkReadTextList(dkTestFiles::Read(Path("answering.txt")));
    EXPECT_EQ(answering.rejectedCount, 0u);
    ASSERT_EQ(answering.proxies.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        dkProxyAddress printedAddress;
        ASSERT_TRUE(dkParseProxyAddress(rows[i].printed, &printedAddress, nullptr));
        EXPECT_EQ(dkProxyAddressKey(answering.proxies[i]), dkProxyAddressKey(printedAddress));
        EXPECT_EQ(answering.proxies[i].password, printedAddress.password);
    }
    ASSERT_EQ(Run({"--check", Path("answering.txt"), "--timeout", "3"}), 0) << m_err;
    for (const auto& row : rows) {
        const std::vector<std::string> requests = row.peer->Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1], requests[0]);
    }
}

// 0 means that at least one proxy answered, 1 that none did, an empty list included. The peer with
// the 404 reply is in the dead list: a reply of that kind is not enough. Failure to write the
// results gives 3 although a proxy answered, and its line is still printed. The time-out "row" is
// accepted, unlike "often" in the test of bad options.
TEST_F(CheckCommand, ExitStatusSaysWhetherAnyProxyAnswered)
{
    dkFaultPeer welcome(dkFaultKind::Answer, OK_REPLY);
    dkFaultPeer other(dkFaultKind::Answer, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    const std::string refused = "127.0.0.1:" + std::to_string(dkUnusedLoopbackPort()) + "\n";
    const std::string answering = "127.0.0.1:" + std::to_string(welcome.Port()) + "\n";
    dkTestFiles::Write(Path("mixed.txt"), refused + answering);
    dkTestFiles::Write(Path("dead.txt"), refused + "127.0.0.1:" + std::to_string(other.Port()) + "\n");
    dkTestFiles::Write(Path("empty.txt"), "# nothing yet\n");
    dkTestFiles::Write(Path("empty.xml"), "<ProxyList></ProxyList>");
    const struct
    {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"--check", Path("mixed.txt")}, 0, answering},
        {{"--check", Path("mixed.txt"), "--timeout", "row"}, 0, answering},
        {{"--check", Path("dead.txt")}, 1, ""},
        {{"--check", Path("mixed.txt"), "--expect", "not there"}, 1, ""},
        {{"--check", Path("empty.txt")}, 1, ""},
        {{"--check", Path("empty.xml"), "--csv", "-"}, 1, "IP-number,Port,Name,"},
        {{"--version"}, 0, "relayprober " RELAYPROBER_VERSION "\n"},
        {{"--check", Path("missing.txt")}, 2, ""},
        {{"--check", Path("mixed.txt"), "--csv", Path("no/such/folder/x.csv")}, 3, answering},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(Run(c.args), c.status) << m_err;
        // An empty expectation needs its own branch: compared as a prefix it would match whatever
        // was printed.
        if (c.out.empty())
            EXPECT_EQ(m_out, "");
        else
            EXPECT_EQ(m_out.substr(0, c.out.size()), c.out);
    }
}

TEST_F(CheckCommand, HelpListsEveryOptionAndSucceeds)
{
    EXPECT_EQ(Run({"--help"}), 0);
    // "Exit status" is no option but a piece of the help text that has to be there as well. A new
    // option should be added to this list by hand.
    for (const char* option : {"--check", "--settings", "--host", "--request", "--soap", "--data", "--concurrency",
                               "--timeout", "--expect", "--detect-kind", "--csv", "--answering", "--insecure",
                               "--cacert", "--quiet", "--version", "--help", "Exit status"})
        EXPECT_NE(m_out.find(option), std::string::npos) << option;
}

// The decision depends on there being an argument, not on knowing it: "--checked" is no option,
// yet it must lead to the command line, where it can be reported, and not open the window.
TEST(CheckCommandLine, AnyArgumentKeepsTheWindowFromStarting)
{
    const struct
    {
        std::vector<const char*> args;
        bool commandLine;
    } cases[] = {
        {{"relayprober"}, false},
        {{"relayprober", "--check", "x"}, true},
        {{"relayprober", "--check=x"}, true},
        {{"relayprober", "--help"}, true},
        {{"relayprober", "-h"}, true},
        {{"relayprober", "--checked"}, true},
        {{"relayprober", "--timeout", "5"}, true},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(dkWantsCommandLine(static_cast<int>(argv.size()), argv.data()), c.commandLine) << c.args.back();
    }
}

// The program itself, with no X server to talk to.
TEST(CheckCommandProgram, RunsWithoutADisplay)
{
    dkFaultPeer peer(dkFaultKind::Answer, OK_REPLY);
    char pattern[] = "/tmp/relayprober-program-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string list = dir + "/list.xml";
    dkTestFiles::Write(list, "<ProxyList>" + Entry("127.0.0.1", peer.Port(), "p") + "</ProxyList>");
    const std::string program = RELAYPROBER_PROGRAM;
    // env -u takes the variables away for the started program alone, so the test shows the same
    // thing on a desktop and on a server.
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY ";

    FILE* help = popen((noDisplay + program + " --help 2>&1").c_str(), "r");
    ASSERT_NE(help, nullptr);
    const std::string helpText = ReadAll(help);
    // pclose waits for the program and returns its wait status, where 0 means a normal exit with
    // status 0. The output is read to its end first, so the program can't stall on a full pipe.
    EXPECT_EQ(pclose(help), 0) << helpText;
    EXPECT_NE(helpText.find("--check"), std::string::npos) << helpText;

    FILE* check = popen((noDisplay + program + " --check " + list + " --timeout 2 2>&1").c_str(), "r");
    ASSERT_NE(check, nullptr);
    const std::string summary = ReadAll(check);
    EXPECT_EQ(pclose(check), 0) << summary;
    const std::string line = "127.0.0.1:" + std::to_string(peer.Port()) + "\n";
    // Both streams share one pipe here. The proxy's line must come first, so it has to be flushed
    // before the summary is written, although standard output is not a terminal.
    EXPECT_EQ(summary.rfind(line + "1 of 1 checked \xC2\xB7 1 answered", 0), 0u) << summary;
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}

// The shell opens out.txt as standard output and the answering proxy's line goes
// there first: writing the results to /dev/stdout must add to that file, not replace it.
TEST(CheckCommandProgram, ResultsToDevStdoutFollowTheProxyLinesInTheRedirectedFile)
{
    dkFaultPeer peer(dkFaultKind::Answer, OK_REPLY);
    char pattern[] = "/tmp/relayprober-program-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string list = dir + "/list.xml";
    dkTestFiles::Write(list, "<ProxyList>" + Entry("127.0.0.1", peer.Port(), "p") + "</ProxyList>");
    const std::string out = dir + "/out.txt";
    // Standard error is not redirected, so out.txt holds the proxy line and the CSV without the
    // summary.
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + RELAYPROBER_PROGRAM +
                                " --check " + list + " --timeout 2 --csv /dev/stdout > " + out;
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string text = dkTestFiles::Read(out);
    // The line break in front of the heading is part of the search: the CSV must start on a new
    // line after the proxy's line. Had the file been cut when /dev/stdout was opened, the proxy's
    // line would be missing from its start.
    const size_t header = text.find("\nIP-number,Port,Name,");
    EXPECT_EQ(text.rfind("127.0.0.1:" + std::to_string(peer.Port()) + "\n", 0), 0u) << text;
    EXPECT_NE(header, std::string::npos) << text;
    EXPECT_NE(text.find(",p,answered,", header), std::string::npos) << text;
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}

} // namespace
