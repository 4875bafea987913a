#include "base/defaults.h"
#include "check/check_command.h"
#include "check/check_report.h"
#include "proxies/proxy_file.h"
#include "proxies/text_list.h"
#include "wire/request_text.h"

#include "base/version.h"

#include "check/command_err.h"

#include "support/connect_peer.h"
#include "support/fault_peer.h"
#include "support/file_bytes.h"
#include "support/ipv6_peer.h"
#include "support/loopback_peer.h"
#include "support/socks_peer.h"
#include "support/test_passwords.h"
#include "support/test_pki.h"
#include "support/tls_peer.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string OK_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nwelcome";

std::string Entry(const std::string& ip, uint32_t port, const std::string& name)
{
    return "<Proxy><IpNr>" + ip + "</IpNr><Port>" + std::to_string(port) + "</Port><Name>" + name +
           "</Name><Timeout>80</Timeout><KeepAlive>300</KeepAlive></Proxy>";
}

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
    CheckCommand()
    {
        char pattern[] = "/tmp/relayprober-check-XXXXXX";
        m_dir = mkdtemp(pattern);
    }
    ~CheckCommand() override { wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE); }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    int Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "relayprober");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        FILE* out = std::tmpfile();
        FILE* err = std::tmpfile();
        FILE* in = std::tmpfile();
        std::fwrite(m_in.data(), 1, m_in.size(), in);
        std::rewind(in);
        const int status = dkRunCheckCommand(static_cast<int>(args.size()), argv.data(), out, err, in);
        m_out = ReadAll(out);
        m_err = ReadAll(err);
        std::fclose(out);
        std::fclose(err);
        std::fclose(in);
        return status;
    }

    std::string m_dir;
    std::string m_in; // what the command line finds on standard input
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
    const std::string summary = dkAfterHostWarning(m_err);
    EXPECT_EQ(summary.rfind("5 of 5 checked \xC2\xB7 1 answered \xC2\xB7 ", 0), 0u) << m_err;
    EXPECT_EQ(summary.find('\n'), summary.size() - 1) << "the summary alone, no progress when err is not a terminal";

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
    EXPECT_EQ(m_err.rfind("text list " + Path("list.txt") + ": 4 proxies \xC2\xB7 1 line not a proxy \xC2\xB7 "
                          "1 duplicate left out\n"
                          "  line 6: the address holds a blank or a control character\n"
                          "  line 7: the same proxy as line 2\n" +
                              HOST_WARNING_LINE + "4 of 4 checked \xC2\xB7 2 answered \xC2\xB7 ",
                          0),
              0u)
        << m_err;

    const std::string csv = dkTestFiles::Read(Path("results.csv"));
    const std::vector<std::string> lines = CsvLines(csv);
    ASSERT_EQ(lines.size(), 5u) << csv;
    EXPECT_EQ(lines[1].rfind("127.0.0.1," + w + ",,answered,HTTP/1.1 200 OK,", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("alice:***@127.0.0.1," + u + ",,answered,HTTP/1.1 200 OK,", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("127.0.0.1," + std::to_string(refused) + ",,refused,", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("127.0.0.1," + std::to_string(silent.Port()) + ",,connected but no reply", 0), 0u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.substr(line.rfind(',', line.rfind(',') - 1)), lines[0] == line ? ",Kind,Tries" : ",http,1")
            << line;
    EXPECT_EQ(csv.find("s3cret"), std::string::npos) << "the results show no password";

    EXPECT_EQ(dkTestFiles::Read(Path("answering.txt")),
              "127.0.0.1:" + w + "\nalice:s3cret@127.0.0.1:" + u + "\n");
    struct stat st;
    ASSERT_EQ(stat(Path("answering.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "a file with a password is its owner's alone";

    // The same list, the answering proxies as an XML list.
    ASSERT_EQ(Run({"--check", Path("list.txt"), "--timeout", "0.5", "--answering", Path("answering.xml")}), 0);
    dkXFile answering;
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
        const std::string beforeTries = lines[1].substr(0, lines[1].rfind(','));
        const std::string kind = beforeTries.substr(beforeTries.rfind(',') + 1);
        if (detect)
            EXPECT_TRUE(kind == "http" || kind == "http (detected)") << kind;
        else
            EXPECT_EQ(kind, "http");
        EXPECT_EQ(dkTestFiles::Read(Path("answering.txt")), "127.0.0.1:" + port + "\n");
    }
}

// A row tried again is still one row: the progress counts it once, and its Tries
// cell and its JSON's tries count its connections.
TEST_F(CheckCommand, RetriesCountARowOnceAndItsTriesInTheResults)
{
    dkFaultPeer welcome(dkFaultKind::Answer, OK_REPLY);
    dkFaultPeer resets(dkFaultKind::Reset);
    dkTestFiles::Write(Path("list.txt"), "127.0.0.1:" + std::to_string(resets.Port()) + "\n127.0.0.1:" +
                                             std::to_string(welcome.Port()) + "\n");
    ASSERT_EQ(Run({"--check", Path("list.txt"), "--timeout", "2", "--retries", "2", "--rate", "100", "--csv", "-",
                   "--json", Path("r.json")}),
              0)
        << m_err;
    EXPECT_NE(m_err.find("2 of 2 checked"), std::string::npos) << m_err;
    EXPECT_EQ(resets.Accepted(), 3);
    EXPECT_EQ(welcome.Accepted(), 1);
    const std::vector<std::string> lines = CsvLines(m_out);
    ASSERT_EQ(lines.size(), 3u) << m_out;
    const std::string resetsAt = "127.0.0.1," + std::to_string(resets.Port()) + ",";
    const std::string resetRow = lines[1].rfind(resetsAt, 0) == 0 ? lines[1] : lines[2];
    const std::string answerRow = lines[1].rfind(resetsAt, 0) == 0 ? lines[2] : lines[1];
    EXPECT_NE(resetRow.find(std::string(",") + dkVerdictText(dkVerdict::Reset) + ","), std::string::npos) << resetRow;
    EXPECT_EQ(resetRow.substr(resetRow.rfind(',')), ",3") << resetRow;
    EXPECT_EQ(answerRow.substr(answerRow.rfind(',')), ",1") << answerRow;
    const std::string json = dkTestFiles::Read(Path("r.json"));
    EXPECT_NE(json.find("\"tries\":3"), std::string::npos) << json;
    EXPECT_NE(json.find("\"tries\":1"), std::string::npos) << json;
}

TEST_F(CheckCommand, SettingsFileGivesTheRequestItsModeHostPathActionAndDataFile)
{
    dkFaultPeer peer(dkFaultKind::Answer, OK_REPLY);
    dkTestFiles::Write(Path("list.xml"), "<ProxyList>" + Entry("127.0.0.1", peer.Port(), "p") + "</ProxyList>");
    dkTestFiles::Write(Path("body.xml"), "<Envelope>\r\n<x/>\r\n</Envelope>");
    dkTestFiles::Write(Path("request.set"), "Method:SOAP\r\nConnection:127.0.0.1:1\r\nHost:soap.example\r\n"
                                            "Request:/ws/service\r\nSOAP-action:urn:doIt\r\nData-file:body.xml\r\n");
    ASSERT_EQ(Run({"--check", Path("list.xml"), "--settings", Path("request.set")}), 0) << m_err;
    const std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], dkComposeRequest(MODE_SOAP, "/ws/service", "soap.example", "<Envelope>\n<x/>\n</Envelope>",
                                            300, "urn:doIt"));
}

// The settings file's method, header lines and line ends reach every proxy; the
// command line's --method replaces the method, -H comes after the file's lines.
TEST_F(CheckCommand, SettingsFileGivesTheRequestItsChoicesAndTheCommandLineAddsToThem)
{
    dkFaultPeer peer(dkFaultKind::Answer, OK_REPLY);
    const std::string proxy = "127.0.0.1:" + std::to_string(peer.Port());
    const std::string six = "Method:PROXY\r\nConnection:\r\nHost:www.example.org\r\nRequest:ping\r\n"
                            "SOAP-action:\r\nData-file:\r\n";
    dkTestFiles::Write(Path("get.set"), six + "HTTP-method:GET\r\nHeader-line:User-Agent: probe/1\r\n"
                                              "Line-ends:CRLF\r\n");
    ASSERT_EQ(Run({"--proxy", proxy, "--settings", Path("get.set"), "-q"}), 0) << m_err;
    ASSERT_EQ(Run({"--proxy", proxy, "--settings", Path("get.set"), "--method", "HEAD", "-H", "Accept:", "-H",
                   "X-Key: 2", "-q"}),
              0)
        << m_err;
    const std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("GET http://www.example.org/ping HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("\r\nUser-Agent: probe/1\r\n"), std::string::npos) << requests[0];
    EXPECT_EQ(requests[1].rfind("HEAD http://www.example.org/ping HTTP/1.1\r\n", 0), 0u) << requests[1];
    EXPECT_NE(requests[1].find("\r\nUser-Agent: probe/1\r\n"), std::string::npos) << requests[1];
    EXPECT_EQ(requests[1].find("\r\nAccept: "), std::string::npos) << requests[1];
    EXPECT_NE(requests[1].find("\r\nX-Key: 2\r\n"), std::string::npos) << requests[1];

    dkTestFiles::Write(Path("bad.set"), six + "HTTP-method:GE T\r\n");
    EXPECT_EQ(Run({"--proxy", proxy, "--settings", Path("bad.set")}), 2);
    EXPECT_EQ(m_err.rfind("relayprober: the settings file's HTTP-method cannot be used: ", 0), 0u) << m_err;
    EXPECT_EQ(peer.Accepted(), 2);
}

TEST_F(CheckCommand, HostRequestSoapAndDataAimTheCheckOverTheSettingsFile)
{
    dkFaultPeer peer(dkFaultKind::Answer, OK_REPLY);
    dkTestFiles::Write(Path("list.xml"), "<ProxyList>" + Entry("127.0.0.1", peer.Port(), "p") + "</ProxyList>");
    dkTestFiles::Write(Path("body.xml"), "<Envelope/>");
    dkTestFiles::Write(Path("other.txt"), "a=1\r\nb=2");
    dkTestFiles::Write(Path("request.set"), "Method:SOAP\r\nHost:soap.example\r\nRequest:/ws/service\r\n"
                                            "SOAP-action:urn:doIt\r\nData-file:body.xml\r\n");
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
        const size_t before = peer.Requests().size();
        ASSERT_EQ(Run(args), 0) << m_err;
        ASSERT_EQ(peer.Requests().size(), before + 1);
        EXPECT_EQ(peer.Requests().back(), c.request);
    }
}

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
    dkTestFiles::Write(Path("empty.pem"), "");
    const std::string list = Path("list.xml");
    const struct
    {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"--check", Path("missing.xml")}, 2,
         "cannot open the proxy list " + Path("missing.xml") + ": No such file or directory\n"},
        {{"--check", m_dir}, 2, "the proxy list " + m_dir + " is not a regular file"},
        {{"--check", Path("broken.xml")}, 2, "is not a proxy list file"},
        {{"--check", list, "--concurrency", "0"}, 2, "--concurrency must be a whole number, 1 or more"},
        {{"--check", list, "--concurrency", "many"}, 2, "--concurrency must be a whole number, 1 or more"},
        {{"--check", list, "--timeout", "0"}, 2, "--timeout must be"},
        {{"--check", list, "--timeout", "-1"}, 2, "--timeout must be"},
        {{"--check", list, "--timeout", "often"}, 2, "--timeout must be"},
        {{"--check", list, "--data", Path("none.txt")}, 2,
         "cannot read the data file " + Path("none.txt") + ": No such file or directory\n"},
        {{"--check", list, "--bogus"}, 2, "Try --help."},
        {{"--check"}, 2, "Try --help."},
        {{"--bogus"}, 2, "Unknown long option 'bogus'"},
        {{"--timeout", "5"}, 2, "--check FILE or --proxy ADDRESS is needed"},
        {{"--check", list, "--settings", Path("none.set")}, 2,
         "cannot read the settings file " + Path("none.set") + ": No such file or directory\n"},
        {{"--check", list, "--settings", list}, 2, "the settings file " + list + " holds no settings"},
        {{"--check", list, "--cacert", Path("none.pem")}, 2,
         "cannot read the CA file " + Path("none.pem") + ": No such file or directory\n"},
        {{"--check", list, "--cacert", Path("empty.pem")}, 2, "cannot read the CA file " + Path("empty.pem") +
                                                                  ": it is empty\n"},
        {{"--check", list, "--settings", Path("bad-https.set")}, 2,
         "the check cannot start: the Host field is not a server to speak HTTPS to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(Run(c.args), c.status);
        EXPECT_NE(m_err.find(c.message), std::string::npos) << m_err;
    }
}

// Each fault is refused with status 2 before the list is checked: the listener
// the list names accepts no connection, and no file is made.
TEST_F(CheckCommand, OptionFaultsAreRefusedBeforeAnyConnection)
{
    dkFaultPeer peer(dkFaultKind::Answer, OK_REPLY);
    const std::string list = Path("list.txt");
    dkTestFiles::Write(list, "127.0.0.1:" + std::to_string(peer.Port()) + "\n");
    dkTestFiles::Write(Path("body.txt"), "a=1");
    dkTestFiles::Write(Path("empty.txt"), "");
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
    dkTestFiles::Write(Path("old.csv"), "kept");
    ASSERT_EQ(symlink("old.csv", Path("link.csv").c_str()), 0);
    ASSERT_EQ(symlink("made-later.csv", Path("dangling.csv").c_str()), 0);

    // The listener counts: a good command line does connect.
    ASSERT_EQ(Run({"--check", list, "--timeout", "2", "--concurrency", "1.0"}), 0) << m_err;
    ASSERT_EQ(peer.Accepted(), 1);
    // Each row's own time-out says nothing against a connect time-out.
    ASSERT_EQ(Run({"--check", list, "--timeout", "row", "--connect-timeout", "100"}), 0) << m_err;
    ASSERT_EQ(peer.Accepted(), 2);

    const std::string missing = " is missing its file";
    const std::string twice = " is given more than once";
    const std::string timeout = "--timeout must be a number of seconds between 0.001 and 65535, in digits";
    const std::string concurrency = "--concurrency must be a whole number, 1 or more, in digits";
    const std::string connectTimeout =
        "--connect-timeout must be a number of seconds between 0.001 and 65535, in digits";
    const std::string longerConnect = " (--timeout), which bounds the whole check of each proxy, its connect included";
    const std::string sameFile = "--csv and --answering name the same file: ";
    const struct
    {
        std::vector<std::string> args; // after --check LIST
        std::string message;
    } cases[] = {
        // A file option's value that begins with "-".
        {{"--csv", "-q"}, "--csv" + missing + ": -q is an option (./-q names a file of that name; - alone is "
                                              "standard output)"},
        {{"--answering", "-q"}, "--answering" + missing + ": -q is an option"},
        {{"--csv=-results.csv"}, "--csv" + missing + ": -results.csv is not taken as a file name"},
        {{"--answering:--timeout", "1"}, "--answering" + missing + ": --timeout is an option"},
        {{"--settings", "-x.set"}, "--settings" + missing + ": -x.set is not taken as a file name (./-x.set"},
        {{"--data", "-"}, "--data" + missing + ": - is not taken as a file name (./- names a file of that name)"},
        {{"--cacert", "--insecure"}, "--cacert" + missing + ": --insecure is an option"},
        {{"--csv="}, "--csv" + missing},
        // A --proxy that is not an address: the reason names the part, never the password.
        {{"--proxy", "alice:Vt9kW2qa@127.0.0.1"}, "--proxy is not a proxy address: "},
        {{"--proxy", "127.0.0.1:1", "--proxy", "bob:Vt9kW2qa@127.0.0.1:99999"}, "--proxy #2 is not a proxy address: "},
        // Request options with values that cannot be sent.
        {{"--url", "ftp://www.example.org/"}, "--url is not a URL to send to: the URL's scheme \"ftp://\" is not http:// or https://"},
        {{"--url", "http://www.example.org/", "--host", "www.example.org"},
         "--url gives the Host and the request path together: give it without --host and --request"},
        {{"--host", "http://www.example.org/index.html"},
         "--host cannot be used: the Host field holds a path or query: it belongs in the Request field"},
        {{"--host", "www.example.org?q=1"}, "--host cannot be used: the Host field holds a path or query"},
        {{"--method", "GE T"}, "--method cannot be used: the HTTP method \"GE T\""},
        {{"--method="}, "--method cannot be used: the HTTP method is empty"},
        {{"-H", "X-Key: 1", "-H", "NoColon"}, "-H cannot be used: the header line \"NoColon\" has no ':'"},
        {{"-H", "X-Key: a\rb"}, "-H cannot be used: the header line holds "},
        {{"--request-file", Path("none.txt")},
         "cannot read the request file " + Path("none.txt") + ": No such file or directory"},
        {{"--request-file", Path("empty.txt")}, "the request file " + Path("empty.txt") + " is empty"},
        {{"--request-file", Path("body.txt"), "--method", "GET"},
         "--request-file sends the file's bytes as they are: --method cannot change them"},
        {{"-H", "X-Key: 1", "--request-file", Path("body.txt")},
         "--request-file sends the file's bytes as they are: --header cannot change them"},
        {{"--request-file", Path("body.txt"), "--data", Path("body.txt")},
         "--request-file sends the file's bytes as they are: --data cannot change them"},
        // A value option given twice, in any spelling; the same value twice too.
        {{"--timeout", "1", "--timeout=2"}, "--timeout" + twice},
        {{"--check=" + list}, "--check" + twice},
        {{"--csv", Path("a.csv"), "--csv", Path("b.csv")}, "--csv" + twice},
        {{"--concurrency", "2", "--concurrency:2"}, "--concurrency" + twice},
        {{"--expect", "x", "--host", "localhost", "--expect", "x"}, "--expect" + twice},
        {{"--data", Path("body.txt"), "--data", Path("body.txt")}, "--data" + twice},
        // Two outputs to one file.
        {{"--csv", "-", "--answering", "-"},
         "--csv and --answering both write to standard output (-); give - to one of them"},
        {{"--csv", Path("out.csv"), "--answering", Path("out.csv")}, sameFile + Path("out.csv") + "\n"},
        {{"--csv", Path("out.csv"), "--answering", m_dir + "/./sub/../out.csv"},
         sameFile + Path("out.csv") + " and " + m_dir + "/./sub/../out.csv\n"},
        {{"--csv", Path("link.csv"), "--answering", Path("old.csv")}, sameFile},
        {{"--csv", Path("dangling.csv"), "--answering", Path("made-later.csv")}, sameFile},
        // Numbers in digits only.
        {{"--timeout", "0x10"}, timeout},
        {{"--timeout", "1e1"}, timeout},
        {{"--timeout", "+5"}, timeout},
        {{"--timeout", " 5"}, timeout},
        {{"--timeout", "5 "}, timeout},
        {{"--timeout", ".5"}, timeout},
        {{"--timeout", "0.0004"}, timeout},
        {{"--timeout", "65535.5"}, timeout},
        {{"--timeout="}, timeout},
        {{"--concurrency", "0x10"}, concurrency},
        {{"--concurrency", "+5"}, concurrency},
        {{"--concurrency", "2.5"}, concurrency},
        {{"--concurrency", "1e2"}, concurrency},
        {{"--concurrency", " 8"}, concurrency},
        {{"--concurrency", "-1"}, concurrency},
        {{"--connect-timeout", "0"}, connectTimeout},
        {{"--connect-timeout", "1e1"}, connectTimeout},
        {{"--connect-timeout", "65536"}, connectTimeout},
        {{"--connect-timeout", "row"}, connectTimeout},
        {{"--rate", "0"}, "--rate must be a whole number, 1 or more, in digits"},
        {{"--rate", "2.5"}, "--rate must be a whole number, 1 or more, in digits"},
        {{"--retries", "-1"}, "--retries must be a whole number, 0 or more, in digits"},
        {{"--retries", "many"}, "--retries must be a whole number, 0 or more, in digits"},
        // Longer than the whole time-out, given or the default one.
        {{"--timeout", "2", "--connect-timeout", "2.5"}, "--connect-timeout 2.5 is longer than the time-out of 2 s" +
                                                             longerConnect},
        {{"--connect-timeout", "11"}, "--connect-timeout 11 is longer than the time-out of 10 s" + longerConnect},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::string> args = {"--check", list};
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        EXPECT_EQ(Run(args), 2);
        EXPECT_EQ(m_err.rfind("relayprober: " + cases[i].message, 0), 0u) << m_err;
        EXPECT_EQ(m_err.find('\n'), m_err.size() - 1) << "the message alone: " << m_err;
        EXPECT_EQ(m_err.find("Vt9kW2qa"), std::string::npos) << m_err;
        EXPECT_EQ(m_out, "");
        EXPECT_EQ(peer.Accepted(), 2) << "no connection";
    }
    for (const char* made : {"-q", "-results.csv", "a.csv", "b.csv", "out.csv", "made-later.csv"})
        EXPECT_FALSE(wxFileName::Exists(Path(made)) || wxFileName::Exists(made)) << made;
    EXPECT_EQ(dkTestFiles::Read(Path("old.csv")), "kept");

    // ./-q names a file of that name.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
    const int status = Run({"--check", list, "--timeout", "2", "--csv", "./-q"});
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(status, 0) << m_err;
    EXPECT_EQ(dkTestFiles::Read(Path("-q")).rfind("IP-number,", 0), 0u);
}

// Each output is opened, or made sure of, before the first connection: one that
// cannot be written ends the program at once with status 3 and the system's reason,
// although the list's proxy would keep the check waiting for 30 s.
TEST_F(CheckCommand, AnOutputThatCannotBeWrittenEndsTheProgramBeforeAnyConnection)
{
    dkFaultPeer silent(dkFaultKind::Silent);
    const std::string list = Path("list.xml");
    dkTestFiles::Write(list, "<ProxyList>" + Entry("127.0.0.1", silent.Port(), "silent") + "</ProxyList>");
    ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(Path("unread").c_str(), 0600), 0);
    const struct
    {
        const char* option;
        std::string path;
        std::string message;
    } cases[] = {
        {"--csv", Path("no/such/folder/x.csv"), "the results to " + Path("no/such/folder/x.csv") +
                                                    ": No such file or directory"},
        {"--answering", list + "/x.xml", "the answering proxies to " + list + "/x.xml: Not a directory"},
        {"--csv", Path("folder"), "the results to " + Path("folder") + ": it is a folder"},
        {"--answering", Path("unread"), "the answering proxies to " + Path("unread") +
                                            ": no program is reading from it"},
        {"--csv", "/dev/fd/900", "the results to /dev/fd/900: the program has no descriptor 900 open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(Run({"--check", list, "--timeout", "30", c.option, c.path}), 3);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        EXPECT_EQ(m_err, "relayprober: cannot write " + c.message + "\n");
        EXPECT_EQ(m_out, "");
    }
    EXPECT_EQ(silent.Accepted(), 0) << "no connection";
}

// A FIFO is opened before the check, so that a reader missing is told at once; the
// results then go through that same opening.
TEST_F(CheckCommand, AFifoWithAReaderGetsItsFileThroughTheOpeningMadeBeforeTheCheck)
{
    dkFaultPeer welcome(dkFaultKind::Answer, OK_REPLY);
    const std::string list = Path("list.xml");
    dkTestFiles::Write(list, "<ProxyList>" + Entry("127.0.0.1", welcome.Port(), "welcome") + "</ProxyList>");
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    const int reader = open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(Run({"--check", list, "--timeout", "5", "--csv", Path("fifo")}), 0) << m_err;
    std::string csv;
    char chunk[4096];
    for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;)
        csv.append(chunk, static_cast<size_t>(n));
    close(reader);
    EXPECT_EQ(csv.rfind("IP-number,Port,Name,", 0), 0u) << csv;
    EXPECT_NE(csv.find(",welcome,answered,"), std::string::npos) << csv;
}

// A list from standard input (a text list or an XML one, told apart as from a file)
// and proxies named with --proxy, alone or besides a list: each proxy is checked once.
TEST_F(CheckCommand, ListsComeFromStandardInputAndProxiesFromTheCommandLine)
{
    dkFaultPeer a(dkFaultKind::Answer, OK_REPLY);
    dkFaultPeer b(dkFaultKind::Answer, OK_REPLY);
    const std::string lineA = "127.0.0.1:" + std::to_string(a.Port());
    const std::string lineB = "127.0.0.1:" + std::to_string(b.Port());
    const std::string refused = "127.0.0.1:" + std::to_string(dkUnusedLoopbackPort());
    dkTestFiles::Write(Path("a.txt"), lineA + "\n");
    const struct
    {
        std::vector<std::string> args;
        std::string input;
        std::multiset<std::string> printed;
        std::string summary;
    } cases[] = {
        {{"--check", "-"}, lineA + "\n" + refused + "\n", {lineA}, "2 of 2 checked"},
        {{"--check", "-"}, "<ProxyList>" + Entry("127.0.0.1", b.Port(), "b") + "</ProxyList>", {lineB},
         "1 of 1 checked"},
        {{"--check", "-"}, "", {}, "0 of 0 checked"},
        {{"--proxy", lineA, "--proxy", "user:pw@" + lineB}, "", {lineA, "user:pw@" + lineB}, "2 of 2 checked"},
        {{"--check", Path("a.txt"), "--proxy", lineA, "--proxy=" + lineB}, "", {lineA, lineB}, "2 of 2 checked"},
        {{"--proxy", refused, "--check", "-", "--proxy", lineB}, lineA + "\n", {lineA, lineB}, "3 of 3 checked"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        m_in = cases[i].input;
        std::vector<std::string> args = cases[i].args;
        args.insert(args.end(), {"--timeout", "5", "--host", "www.example.org"});
        EXPECT_EQ(Run(args), cases[i].printed.empty() ? 1 : 0) << m_err;
        std::multiset<std::string> printed;
        for (size_t start = 0, end; (end = m_out.find('\n', start)) != std::string::npos; start = end + 1)
            printed.insert(m_out.substr(start, end - start));
        EXPECT_EQ(printed, cases[i].printed) << m_out;
        EXPECT_NE(m_err.find(cases[i].summary), std::string::npos) << m_err;
    }
    // A text list on standard input is named so in the note on it.
    m_in = lineA + "\nnot a proxy\n";
    EXPECT_EQ(Run({"--check", "-", "--timeout", "5"}), 0) << m_err;
    EXPECT_EQ(m_err.rfind("text list standard input: 1 proxy \xC2\xB7 1 line not a proxy", 0), 0u) << m_err;
}

// What --url, --method, -H, --crlf and --request-file make of the request every
// proxy gets, read back at a proxy that records it.
TEST_F(CheckCommand, RequestOptionsShapeWhatEveryProxyGets)
{
    dkFaultPeer proxy(dkFaultKind::Answer, OK_REPLY);
    const std::string exact = "OPTIONS * HTTP/1.1\r\nHost: www.example.org\nx-odd:  as written \r\n\r\n";
    dkTestFiles::Write(Path("request.txt"), exact);
    const struct
    {
        std::vector<std::string> args;
        std::string begins;
        std::vector<std::string> holds;
        std::vector<std::string> lacks;
    } cases[] = {
        {{"--url", "http://www.example.org/ping?x=1"}, "POST http://www.example.org/ping?x=1 HTTP/1.1\n",
         {"\nHost: www.example.org\n", "\n\nNr=12345&Daten=QWERTZU"}, {}},
        {{"--url", "HTTP://www.example.org:8080"}, "POST http://www.example.org:8080/ HTTP/1.1\n",
         {"\nHost: www.example.org:8080\n"}, {}},
        {{"--soap", "--url", "http://www.example.org/svc/echo"}, "POST /svc/echo HTTP/1.1\n",
         {"\nHost: www.example.org\n"}, {}},
        {{"--url", "http://www.example.org/ping", "--method", "GET"}, "GET http://www.example.org/ping HTTP/1.1\n",
         {}, {"Content-Length", "Content-Type", "Nr=12345"}},
        {{"--method", "PUT"}, "PUT http://localhost/log/zqpost.pl HTTP/1.1\n", {"\nContent-Length: 22\n"}, {}},
        {{"--host", "http://www.example.org:81", "--request", "ping"}, "POST http://www.example.org:81/ping HTTP/1.1\n",
         {}, {}},
        {{"-H", "User-Agent: probe/1", "-H", "X-Key: k7"}, "POST http://localhost/log/zqpost.pl HTTP/1.1\n",
         {"\nUser-Agent: probe/1\n", "\nX-Key: k7\n"}, {"Mozilla/4.0"}},
        {{"-H", "Content-Type:"}, "POST ", {"\nContent-Length: 22\n"}, {"Content-Type"}},
        {{"--crlf"}, "POST http://localhost/log/zqpost.pl HTTP/1.1\r\n", {"\r\nHost: localhost\r\n"}, {"y\n"}},
        {{"--request-file", Path("request.txt"), "--host", "www.example.org"}, exact, {}, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::string> args = {"--proxy", "127.0.0.1:" + std::to_string(proxy.Port()), "--timeout", "5",
                                         "-q"};
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        EXPECT_EQ(Run(args), 0) << m_err;
        const std::vector<std::string> requests = proxy.Requests();
        ASSERT_EQ(requests.size(), i + 1);
        const std::string& request = requests.back();
        EXPECT_EQ(request.rfind(cases[i].begins, 0), 0u) << request;
        for (const std::string& part : cases[i].holds)
            EXPECT_NE(request.find(part), std::string::npos) << part << " in\n" << request;
        for (const std::string& part : cases[i].lacks)
            EXPECT_EQ(request.find(part), std::string::npos) << part << " in\n" << request;
    }
    EXPECT_EQ(proxy.Requests().back(), exact) << "the file's bytes and nothing else";
}

// --request takes the field's meaning; standard error says when the path is written
// with a doubled '/' (Proxy mode) or without a leading one (SOAP mode).
TEST_F(CheckCommand, ARequestPathWrittenOtherwiseThanItLooksIsNoted)
{
    dkFaultPeer proxy(dkFaultKind::Answer, OK_REPLY);
    const std::string doubled = "relayprober: --request: the Request field begins with '/': Proxy mode writes a '/' "
                                "before it, so the path has a doubled '/'; --url writes a URL's path as given\n";
    const std::string bare = "relayprober: --request: the Request field has no leading '/': SOAP mode writes it as "
                             "given, without one; --url writes a URL's path as given\n";
    const struct
    {
        std::vector<std::string> args;
        std::string note;
    } cases[] = {
        {{"--request", "/ping"}, doubled},
        {{"--request", "ping"}, ""},
        {{"--soap", "--request", "svc"}, bare},
        {{"--soap", "--request", "/svc"}, ""},
        {{"--request", "/ping", "-q"}, ""},
        {{"--url", "http://www.example.org//twice"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = {"--proxy", "127.0.0.1:" + std::to_string(proxy.Port()), "--timeout", "5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.args[0] != "--url")
            args.insert(args.end(), {"--host", "www.example.org"});
        EXPECT_EQ(Run(args), 0) << m_err;
        if (c.note.empty())
            EXPECT_EQ(m_err.find("--request:"), std::string::npos) << m_err;
        else
            EXPECT_EQ(m_err.rfind(c.note, 0), 0u) << m_err;
    }
}

// The window's warning on a Host that is this machine, on standard error before the
// check; not with --quiet, another Host or in SOAP mode, where the rows are the servers.
TEST_F(CheckCommand, AHostThatIsThisMachineIsWarnedOfBeforeTheCheck)
{
    dkFaultPeer welcome(dkFaultKind::Answer, OK_REPLY);
    const std::string list = Path("list.xml");
    dkTestFiles::Write(list, "<ProxyList>" + Entry("127.0.0.1", welcome.Port(), "welcome") + "</ProxyList>");
    // A URL on this machine was given on purpose: warned, but not told to give one.
    const std::string toldOfUrl = HOST_WARNING_LINE;
    const std::string withUrl = toldOfUrl.substr(0, toldOfUrl.find(" Name your server")) + "\n";
    const struct
    {
        std::vector<std::string> args;
        std::string warning; // "" for none
    } cases[] = {
        {{}, toldOfUrl},
        {{"--host", "127.0.0.1:8080"}, toldOfUrl},
        {{"--host", "https://localhost"}, toldOfUrl},
        {{"--url", "http://127.0.0.1:8080/ping"}, withUrl},
        {{"--host", "www.example.org"}, ""},
        {{"--url", "http://www.example.org/ping"}, ""},
        {{"--soap"}, ""},
        {{"-q"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "the default Host" : c.args.back());
        std::vector<std::string> args = {"--check", list, "--timeout", "5", "--insecure"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Run(args);
        if (c.warning.empty())
            EXPECT_EQ(m_err.find("the Host is this machine"), std::string::npos) << m_err;
        else
            EXPECT_EQ(m_err.rfind(c.warning, 0), 0u) << m_err;
    }
}

// An https:// Host from the settings file: a tunnel through each proxy to the
// server, whose certificate the options decide on.
TEST_F(CheckCommand, HttpsHostIsCheckedThroughTheTunnelAsTheTlsOptionsSay)
{
    dkTestPki pki;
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
        dkTlsPeer origin(script);
        dkConnectPeer proxy;
        dkTestFiles::Write(Path("list.xml"), "<ProxyList>" + Entry("127.0.0.1", proxy.Port(), "p") + "</ProxyList>");
        dkTestFiles::Write(Path("https.set"),
                           "Method:PROXY\r\nHost:https://localhost:" + std::to_string(origin.Port()) + "\r\n");
        std::vector<std::string> args = {"--check", Path("list.xml"), "--settings", Path("https.set"), "--timeout",
                                         "3", "--csv", "-"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const bool answered = c.cells.find("answered") != std::string::npos;
        ASSERT_EQ(Run(args), answered ? 0 : 1) << m_err;
        const size_t row = m_out.find("\r\n") + 2;
        EXPECT_NE(m_out.find(c.cells, row), std::string::npos) << m_out;
        // The TLS version comes before the kind and the tries, the last columns.
        const std::string kind = m_out.substr(0, m_out.rfind(','));
        const std::string tls = kind.substr(0, kind.rfind(','));
        EXPECT_EQ(m_out.substr(tls.size()), ",http,1\r\n");
        const std::string ending = tls.substr(tls.rfind(',') + 1);
        if (answered)
            EXPECT_TRUE(ending == "TLSv1.3" || ending == "TLSv1.2") << m_out;
        else
            EXPECT_EQ(tls.substr(tls.size() - 2), ",,") << "no handshake, no TLS version: " << m_out;
    }
}

// A server that speaks TLS 1.0 alone is refused by name, and answers with --tls-legacy.
TEST_F(CheckCommand, TlsLegacyAllowsAServerThatSpeaksOnlyTls10)
{
    dkTestPki pki;
    dkTlsPeerScript script;
    script.certificate = pki.Good();
    script.reply = OK_REPLY;
    script.versions = dkTlsPeerVersions::OnlyTls10;
    dkTlsPeer origin(script);
    dkConnectPeer proxy;
    dkTestFiles::Write(Path("list.xml"), "<ProxyList>" + Entry("127.0.0.1", proxy.Port(), "p") + "</ProxyList>");
    const std::vector<std::string> args = {"--check", Path("list.xml"), "--host",
                                           "https://localhost:" + std::to_string(origin.Port()), "--cacert",
                                           pki.CaFile(), "--timeout", "3", "--csv", Path("results.csv")};

    ASSERT_EQ(Run(args), 1) << m_err;
    EXPECT_EQ(m_out, "");
    const std::string refused = dkTestFiles::Read(Path("results.csv"));
    EXPECT_NE(refused.find(",p,TLS handshake failed,the server offers only TLS 1.0,"), std::string::npos) << refused;

    std::vector<std::string> legacy = args;
    legacy.push_back("--tls-legacy");
    ASSERT_EQ(Run(legacy), 0) << m_err;
    EXPECT_EQ(m_out, "127.0.0.1:" + std::to_string(proxy.Port()) + "\n");
    const std::string answered = dkTestFiles::Read(Path("results.csv"));
    EXPECT_NE(answered.find(",p,answered,HTTP/1.1 200 OK,"), std::string::npos) << answered;
    EXPECT_NE(answered.find(",TLSv1,http,1\r\n"), std::string::npos) << answered;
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
        EXPECT_EQ(m_out.rfind(c.starts, 0), 0u) << "standard output holds the file alone: " << m_out;
        EXPECT_NE(m_out.find(c.holds), std::string::npos) << m_out;
        EXPECT_EQ(dkAfterHostWarning(m_err).rfind("1 of 1 checked \xC2\xB7 1 answered", 0), 0u) << m_err;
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
    EXPECT_EQ(m_out.back(), '\n');
    EXPECT_NE(m_err.find("checked \xC2\xB7 "), std::string::npos) << m_err;

    // --quiet: the same lines, nothing else.
    ASSERT_EQ(Run({"--check", Path("list.txt"), "--detect-kind", "--timeout", "3", "--quiet"}), 0);
    EXPECT_EQ(std::count(m_out.begin(), m_out.end(), '\n'), static_cast<long>(expected.size())) << m_out;
    EXPECT_EQ(m_err, "");
}

// Replies that began as HTTP and did not finish are no answer, whatever their status:
// the CSV says what became of each, beside one that finished at the close.
TEST_F(CheckCommand, AReplyThatDoesNotFinishIsIncompleteInTheCsv)
{
    dkFaultPeer silentAfterStatus(dkFaultKind::Answer, "HTTP/1.1 200 OK\r\n", false);
    dkFaultPeer closesEarly(dkFaultKind::Answer, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
    dkFaultPeer endsAtClose(dkFaultKind::Answer, "HTTP/1.0 200 OK\r\n\r\nbody until close");
    const auto line = [](const dkFaultPeer& peer) { return "127.0.0.1:" + std::to_string(peer.Port()) + "\n"; };
    dkTestFiles::Write(Path("list.txt"), line(silentAfterStatus) + line(closesEarly) + line(endsAtClose));

    ASSERT_EQ(Run({"--check", Path("list.txt"), "--timeout", "1", "--csv", Path("results.csv")}), 0) << m_err;
    EXPECT_EQ(m_out, line(endsAtClose)) << "the reply that finished at the close alone answered";
    const std::vector<std::string> lines = CsvLines(dkTestFiles::Read(Path("results.csv")));
    ASSERT_EQ(lines.size(), 4u);
    const auto row = [](const dkFaultPeer& peer, const std::string& verdict) {
        return "127.0.0.1," + std::to_string(peer.Port()) + ",," + verdict + ",";
    };
    EXPECT_EQ(lines[1].rfind(row(silentAfterStatus, "reply incomplete,not finished within the time-out"), 0), 0u)
        << lines[1];
    EXPECT_EQ(lines[2].rfind(row(closesEarly, "reply incomplete,closed before the end"), 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind(row(endsAtClose, "answered,HTTP/1.0 200 OK"), 0), 0u) << lines[3];

    dkTestFiles::Write(Path("dead.txt"), line(silentAfterStatus) + line(closesEarly));
    EXPECT_EQ(Run({"--check", Path("dead.txt"), "--timeout", "1", "--csv", "-"}), 1) << "no proxy answered";
    EXPECT_EQ(CsvLines(m_out).size(), 3u) << m_out;

    // Asked for a tunnel: the answer to CONNECT never reached the end of its header block.
    dkTestFiles::Write(Path("tunnel.txt"), line(silentAfterStatus));
    EXPECT_EQ(Run({"--check", Path("tunnel.txt"), "--timeout", "1", "--host", "https://localhost:443", "--csv", "-"}),
              1);
    const std::vector<std::string> tunnel = CsvLines(m_out);
    ASSERT_EQ(tunnel.size(), 2u) << m_out;
    EXPECT_EQ(tunnel[1].rfind(row(silentAfterStatus, "reply incomplete,the answer to CONNECT did not finish"), 0), 0u)
        << tunnel[1];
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
        // An output that cannot be written ends the program before any proxy is checked.
        {{"--check", Path("mixed.txt"), "--csv", Path("no/such/folder/x.csv")}, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(Run(c.args), c.status) << m_err;
        if (c.out.empty())
            EXPECT_EQ(m_out, "");
        else
            EXPECT_EQ(m_out.substr(0, c.out.size()), c.out);
    }
}

// Usage first, then each option with what its value is, within a terminal's width.
TEST_F(CheckCommand, HelpListsEveryOptionAndSucceeds)
{
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_EQ(m_out.rfind("Usage: relayprober [--check FILE|-] [--proxy ADDRESS]... [OPTION]...\n", 0), 0u) << m_out;
    for (const char* option :
         {"--check FILE ", "--proxy ADDRESS ", "--settings FILE ", "--url URL ", "--method NAME ",
          "-H, --header TEXT ", "--crlf ", "--request-file FILE", "--host HOST ", "--request TEXT ", "--soap ",
          "--data FILE ", "--concurrency N ", "--timeout SECONDS ", "--connect-timeout SECONDS", "--rate N ",
          "--retries N ", "--expect TEXT ",
          "--detect-kind ", "--csv FILE ", "--answering FILE ", "--json FILE ", "--insecure ", "--cacert FILE ", "--tls-legacy ", "-q, --quiet ",
          "--version ", "-h, --help ", "Exit status", "man relayprober"})
        EXPECT_NE(m_out.find(option), std::string::npos) << option;
    EXPECT_EQ(m_out.find("<str>"), std::string::npos) << m_out;
    for (size_t start = 0, end; (end = m_out.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 100u) << m_out.substr(start, end - start);
}

// Passwords go to their proxies and into the lists made to be used (the proxy lines
// on standard output, the answering list), nowhere else: not into standard error,
// not into the CSV, whatever the row holds and however it fails to read.
class CheckCommandPasswords : public CheckCommand
{
protected:
    // Checks the list and expects no piece of any password on standard error or in
    // the CSV, and answering proxies on standard output.
    void CheckWithoutLeaks(const std::string& list, int answering)
    {
        ASSERT_EQ(Run({"--check", Path(list), "--timeout", "0.5", "--csv", Path("results.csv"), "--answering",
                       Path("answering.txt")}),
                  answering > 0 ? 0 : 1)
            << dkPasswordsIn(m_err, m_passwords);
        EXPECT_EQ(dkPasswordsIn(m_err, m_passwords), "") << "on standard error";
        m_csv = CsvLines(dkTestFiles::Read(Path("results.csv")));
        for (size_t i = 0; i < m_csv.size(); ++i)
            EXPECT_EQ(dkPasswordsIn(m_csv[i], m_passwords), "") << "in CSV line " << i;
        EXPECT_EQ(std::count(m_out.begin(), m_out.end(), '\n'), answering);
    }
    static std::string Entry(const std::string& ip, const std::string& port, const std::string& name)
    {
        return "<Proxy><IpNr>" + ip + "</IpNr><Port>" + port + "</Port><Name>" + name + "</Name></Proxy>";
    }
    static std::string XmlList(const std::string& entries)
    {
        return "<?xml version=\"1.0\"?><ProxyList>" + entries + "</ProxyList>";
    }

    dkFaultPeer m_first{dkFaultKind::Answer, OK_REPLY};
    dkFaultPeer m_second{dkFaultKind::Answer, OK_REPLY};
    const std::string m_a = std::to_string(m_first.Port());
    const std::string m_b = std::to_string(m_second.Port());
    const std::vector<std::string> m_passwords = {"Vt9kW2qa", "Hm4zR8yb", "Jd6xN1uc", "S3cretZ9", "Rk5tB7mw",
                                                  "Qp3!vL8s", "Lc8uF4nd", "Gy2#hT6o", "P@ss!w0rdK", "Xw@4!nB7h"};
    std::vector<std::string> m_csv;
};

TEST_F(CheckCommandPasswords, NoPasswordReachesStandardErrorOrTheResults)
{
    const std::string refused = std::to_string(dkUnusedLoopbackPort());
    dkTestFiles::Write(Path("list.txt"), "alice:Vt9kW2qa@127.0.0.1:" + m_a + "\n"
                                         "127.0.0.1:" + m_b + ":bob:Hm4zR8yb\n"
                                         "socks5://dave:Jd6xN1uc@127.0.0.1:" + refused + "\n"
                                         "erin:Qp3!vL8s@127.0.0.1:99999\n"
                                         "frank:Gy2#hT6o@127.0.0.1\n"
                                         "alice:Vt9kW2qa@127.0.0.1:" + m_a + "\n");
    CheckWithoutLeaks("list.txt", 2);
    EXPECT_NE(dkPasswordsIn(m_out, m_passwords), "") << "the answering proxies' lines hold them";
    EXPECT_NE(dkPasswordsIn(dkTestFiles::Read(Path("answering.txt")), m_passwords), "") << "and so does their list";

    // A port cell may hold a password too: the colon form split over the two
    // columns, or anything else. It is shown as "?".
    dkTestFiles::Write(Path("list.xml"), XmlList(Entry("127.0.0.1", m_a + ":zoe:S3cretZ9", "port cell") +
                                                 Entry("gina:Rk5tB7mw@127.0.0.1", m_b, "user form") +
                                                 Entry("ivy:Lc8uF4nd@127.0.0.1", "x" + m_a, "bad port cell")));
    CheckWithoutLeaks("list.xml", 2);
    ASSERT_EQ(m_csv.size(), 4u);
    EXPECT_EQ(m_csv[1].rfind("127.0.0.1,?,port cell,answered,", 0), 0u) << "line 1, by index only";
    EXPECT_EQ(m_csv[2].rfind("gina:***@127.0.0.1," + m_b + ",user form,answered,", 0), 0u) << "line 2";
    EXPECT_EQ(m_csv[3].rfind("ivy:***@127.0.0.1,?,bad port cell,invalid address or port,", 0), 0u) << "line 3";
}

// A colon form whose port is not a number, with an '@' in the password: the reason
// for the line names the field, never the tail of the password after the '@'.
TEST_F(CheckCommandPasswords, NoPartOfAPasswordIsQuotedForALineThatDoesNotRead)
{
    dkTestFiles::Write(Path("list.txt"), "127.0.0.1:80x:carol:P@ss!w0rdK\n");
    CheckWithoutLeaks("list.txt", 0);
    dkTestFiles::Write(Path("list.xml"), XmlList(Entry("127.0.0.1:80x:hank:Xw@4!nB7h", "", "bad port")));
    CheckWithoutLeaks("list.xml", 0);
}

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
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY ";

    FILE* help = popen((noDisplay + program + " --help 2>&1").c_str(), "r");
    ASSERT_NE(help, nullptr);
    const std::string helpText = ReadAll(help);
    EXPECT_EQ(pclose(help), 0) << helpText;
    EXPECT_NE(helpText.find("--check"), std::string::npos) << helpText;

    FILE* check = popen((noDisplay + program + " --check " + list + " --timeout 2 2>&1").c_str(), "r");
    ASSERT_NE(check, nullptr);
    const std::string summary = ReadAll(check);
    EXPECT_EQ(pclose(check), 0) << summary;
    const std::string line = "127.0.0.1:" + std::to_string(peer.Port()) + "\n";
    EXPECT_EQ(summary.rfind(HOST_WARNING_LINE + line + "1 of 1 checked \xC2\xB7 1 answered", 0), 0u) << summary;
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}

// Standard output is one file by every name it has: "-" is the descriptor the
// program prints to, /dev/stdout and /dev/fd/1 lead to the same file.
TEST(CheckCommandProgram, StandardOutputByAnyOfItsNamesIsOneOutput)
{
    dkFaultPeer peer(dkFaultKind::Answer, OK_REPLY);
    char pattern[] = "/tmp/relayprober-program-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string list = dir + "/list.txt";
    dkTestFiles::Write(list, "127.0.0.1:" + std::to_string(peer.Port()) + "\n");
    const struct
    {
        const char* csv;
        const char* answering;
        const char* names;
    } cases[] = {
        {"-", "/dev/stdout", "standard output and /dev/stdout"},
        {"/dev/fd/1", "-", "/dev/fd/1 and standard output"},
        {"/dev/stdout", "/dev/fd/1", "/dev/stdout and /dev/fd/1"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + RELAYPROBER_PROGRAM +
                                    " --check " + list + " --csv " + cases[i].csv + " --answering " +
                                    cases[i].answering + " > " + dir + "/out 2> " + dir + "/err";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_EQ(dkTestFiles::Read(dir + "/err"),
                  std::string("relayprober: --csv and --answering name the same file: ") + cases[i].names + "\n");
        EXPECT_EQ(dkTestFiles::Read(dir + "/out"), "");
    }
    EXPECT_EQ(peer.Accepted(), 0) << "no connection";
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}

// An output named like a file the check reads would replace it with the results:
// refused before the list is touched or any proxy is connected to.
TEST(CheckCommandProgram, AnOutputNeverReplacesAFileTheCheckReads)
{
    dkFaultPeer peer(dkFaultKind::Answer, OK_REPLY);
    char pattern[] = "/tmp/relayprober-program-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string list = dir + "/list.txt";
    const std::string listText = "127.0.0.1:" + std::to_string(peer.Port()) + "\n";
    dkTestFiles::Write(list, listText);
    dkTestFiles::Write(dir + "/data.txt", "a=1");
    const struct
    {
        std::string args;
        std::string message;
    } cases[] = {
        {"--csv " + list, "--check and --csv name the same file: " + list},
        {"--json " + dir + "/./list.txt", "--check and --json name the same file: " + list},
        {"--answering " + list, "--check and --answering name the same file: " + list},
        {"--data " + dir + "/data.txt --csv " + dir + "/data.txt", "--data and --csv name the same file: " + dir + "/data.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + RELAYPROBER_PROGRAM +
                                    " --check " + list + " " + c.args + " > " + dir + "/out 2> " + dir + "/err";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        const std::string err = dkTestFiles::Read(dir + "/err");
        EXPECT_NE(err.find("relayprober: " + c.message + "; writing "), std::string::npos) << err;
        EXPECT_EQ(dkTestFiles::Read(list), listText);
        EXPECT_EQ(dkTestFiles::Read(dir + "/data.txt"), "a=1");
    }
    EXPECT_EQ(peer.Accepted(), 0) << "no connection";
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}

// Runs the built program with an open-file limit of limit (soft and hard, so that it
// cannot raise it), standard output and standard error to files; its exit status.
int RunWithFileLimit(rlim_t limit, std::vector<std::string> args, const std::string& outPath,
                     const std::string& errPath)
{
    args.insert(args.begin(), RELAYPROBER_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Only what is safe between fork and exec in a process with threads.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(120);
        // The test's own descriptors would take the program's room.
        for (int fd = 3; fd < 4096; ++fd)
            close(fd);
        const rlimit lowered = {limit, limit};
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            _exit(121);
        execv(argv[0], argv.data());
        _exit(122);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// With 20 descriptors the check has room for 10 connections at once (half the limit,
// the rest kept for the program's own files); standard error tells when that holds
// the check back, unless --quiet.
TEST(CheckCommandProgram, SaysWhenTheOpenFileLimitAllowsFewerConnections)
{
    char pattern[] = "/tmp/relayprober-program-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string port = std::to_string(dkUnusedLoopbackPort());
    std::string rows;
    for (int host = 1; host <= 12; ++host)
        rows += "127.0.0." + std::to_string(host) + ":" + port + "\n";
    dkTestFiles::Write(dir + "/twelve.txt", rows);
    dkTestFiles::Write(dir + "/three.txt", rows.substr(0, rows.find("127.0.0.4")));
    const std::string note =
        "relayprober: the open-file limit (ulimit -n) allows only 10 connections at once; using 10 instead of ";
    const struct
    {
        rlim_t limit;
        const char* list;
        std::vector<std::string> options;
        std::string note; // the line before the summary; "": none
    } cases[] = {
        {20, "twelve.txt", {"--concurrency", "500"}, note + "500\n"},
        {20, "twelve.txt", {}, note + "512\n"},
        {20, "twelve.txt", {"--concurrency", "99999999999999999999"}, note + "99999999999999999999\n"},
        {20, "twelve.txt", {"--concurrency", "10"}, ""},
        // Three rows fit in the room there is: the limit holds nothing back.
        {20, "three.txt", {"--concurrency", "500"}, ""},
        {1024, "twelve.txt", {"--concurrency", "500"}, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        for (const char* quiet : {"", "--quiet", "-q"}) {
            SCOPED_TRACE(quiet);
            std::vector<std::string> args = {"--check", dir + "/" + cases[i].list, "--timeout", "2"};
            args.insert(args.end(), cases[i].options.begin(), cases[i].options.end());
            if (*quiet)
                args.push_back(quiet);
            ASSERT_EQ(RunWithFileLimit(cases[i].limit, args, dir + "/out", dir + "/err"), 1);
            const std::string err = dkTestFiles::Read(dir + "/err");
            if (*quiet) {
                EXPECT_EQ(err, "");
                continue;
            }
            // After the line on what the text list held and the Host warning, before the summary.
            const size_t start = err.find('\n') + 1 + HOST_WARNING_LINE.size();
            EXPECT_EQ(err.substr(err.find('\n') + 1, HOST_WARNING_LINE.size()), HOST_WARNING_LINE) << err;
            EXPECT_EQ(err.rfind("text list ", 0), 0u) << err;
            EXPECT_EQ(err.substr(start, cases[i].note.size()), cases[i].note) << err;
            const std::string rows = std::string(cases[i].list) == "three.txt" ? "3" : "12";
            EXPECT_EQ(err.find(rows + " of " + rows + " checked"), start + cases[i].note.size()) << err;
        }
    }
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}

// Root runs the check in a shared folder where another user has made the output
// names links: nothing is written where they point, and the program says why on
// standard error and ends with the status of a file it cannot write, before any
// proxy is connected to.
TEST_F(CheckCommand, OutputNamedByALinkAnotherUserPlantedInASharedFolderIsRefused)
{
    if (!dkTestUser::IsRoot())
        GTEST_SKIP() << "a link of another user needs root";
    dkFaultPeer welcome(dkFaultKind::Answer, OK_REPLY);
    const std::string list = Path("list.xml");
    dkTestFiles::Write(list, "<ProxyList>" + Entry("127.0.0.1", welcome.Port(), "welcome") + "</ProxyList>");
    ASSERT_EQ(mkdir(Path("private").c_str(), 0755), 0);
    dkTestFiles::Write(Path("private/old.txt"), "old bytes");
    ASSERT_EQ(mkdir(Path("shared").c_str(), 0755), 0);
    ASSERT_EQ(chmod(Path("shared").c_str(), 01777), 0);
    const struct
    {
        const char* option;
        const char* target;
        const char* what;
    } cases[] = {
        {"--csv", "old.txt", "cannot write the results to "},
        {"--csv", "new.csv", "cannot write the results to "},
        {"--answering", "old.txt", "cannot write the answering proxies to "},
        {"--answering", "new.xml", "cannot write the answering proxies to "},
        {"--json", "old.txt", "cannot open the JSON file "},
        {"--json", "new.json", "cannot open the JSON file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.target);
        const std::string link = Path("shared/out");
        unlink(link.c_str());
        ASSERT_TRUE(dkTestUser::PlantLink(Path("private/") + c.target, link, dkTestUser::OTHER_USER));
        // The program itself: its standard error is where the file helper's message goes.
        FILE* program = popen(("env -u DISPLAY -u WAYLAND_DISPLAY " RELAYPROBER_PROGRAM " --check " + list +
                               " --timeout 2 " + c.option + " " + link + " 2>&1 >/dev/null")
                                  .c_str(),
                              "r");
        ASSERT_NE(program, nullptr);
        const std::string err = ReadAll(program);
        const int status = pclose(program);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << err;
        EXPECT_NE(err.find("the symbolic link \"" + link + "\" is in a folder that everyone may write to and "
                           "belongs to another user, so the program does not follow it"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(c.what + link), std::string::npos) << err;
        EXPECT_EQ(dkTestFiles::Read(Path("private/old.txt")), "old bytes");
        EXPECT_FALSE(wxFileExists(Path("private/new.csv")));
        EXPECT_FALSE(wxFileExists(Path("private/new.xml")));
        EXPECT_FALSE(wxFileExists(Path("private/new.json")));
    }
    EXPECT_EQ(welcome.Accepted(), 0) << "no connection";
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
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + RELAYPROBER_PROGRAM +
                                " --check " + list + " --timeout 2 --csv /dev/stdout > " + out;
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string text = dkTestFiles::Read(out);
    const size_t header = text.find("\nIP-number,Port,Name,");
    EXPECT_EQ(text.rfind("127.0.0.1:" + std::to_string(peer.Port()) + "\n", 0), 0u) << text;
    EXPECT_NE(header, std::string::npos) << text;
    EXPECT_NE(text.find(",p,answered,", header), std::string::npos) << text;
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}

} // namespace
