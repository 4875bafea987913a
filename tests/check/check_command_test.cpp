#include "base/defaults.h"
#include "check/check_command.h"
#include "check/check_report.h"
#include "proxies/proxy_file.h"
#include "proxies/text_list.h"
#include "wire/request_text.h"

#include "base/version.h"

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
        const int status = dkRunCheckCommand(static_cast<int>(args.size()), argv.data(), out, err);
        m_out = ReadAll(out);
        m_err = ReadAll(err);
        std::fclose(out);
        std::fclose(err);
        return status;
    }

    std::string m_dir;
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
    EXPECT_EQ(lines[2].rfind("alice:***@127.0.0.1," + u + ",,answered,HTTP/1.1 200 OK,", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("127.0.0.1," + std::to_string(refused) + ",,refused,", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("127.0.0.1," + std::to_string(silent.Port()) + ",,connected but no reply", 0), 0u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.substr(line.rfind(',')), lines[0] == line ? ",Kind" : ",http") << line;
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
        const std::string kind = lines[1].substr(lines[1].rfind(',') + 1);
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
    dkTestFiles::Write(Path("request.set"), "Method:SOAP\r\nConnection:127.0.0.1:1\r\nHost:soap.example\r\n"
                                            "Request:/ws/service\r\nSOAP-action:urn:doIt\r\nData-file:body.xml\r\n");
    ASSERT_EQ(Run({"--check", Path("list.xml"), "--settings", Path("request.set")}), 0) << m_err;
    const std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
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
    const std::string list = Path("list.xml");
    const struct
    {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"--check", Path("missing.xml")}, 2, "cannot open the proxy list"},
        {{"--check", Path("broken.xml")}, 2, "is not a proxy list file"},
        {{"--check", list, "--concurrency", "0"}, 2, "--concurrency must be a whole number between 1 and 1000"},
        {{"--check", list, "--concurrency", "1001"}, 2, "--concurrency must be a whole number between 1 and 1000"},
        {{"--check", list, "--concurrency", "many"}, 2, "--concurrency must be a whole number between 1 and 1000"},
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

// Each fault is refused with status 2 before the list is checked: the listener
// the list names accepts no connection, and no file is made.
TEST_F(CheckCommand, OptionFaultsAreRefusedBeforeAnyConnection)
{
    dkFaultPeer peer(dkFaultKind::Answer, OK_REPLY);
    const std::string list = Path("list.txt");
    dkTestFiles::Write(list, "127.0.0.1:" + std::to_string(peer.Port()) + "\n");
    dkTestFiles::Write(Path("body.txt"), "a=1");
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
    dkTestFiles::Write(Path("old.csv"), "kept");
    ASSERT_EQ(symlink("old.csv", Path("link.csv").c_str()), 0);
    ASSERT_EQ(symlink("made-later.csv", Path("dangling.csv").c_str()), 0);

    // The listener counts: a good command line does connect.
    ASSERT_EQ(Run({"--check", list, "--timeout", "2", "--concurrency", "1.0"}), 0) << m_err;
    ASSERT_EQ(peer.Accepted(), 1);

    const std::string missing = " is missing its file";
    const std::string twice = " is given more than once";
    const std::string timeout = "--timeout must be a number of seconds between 0.001 and 65535, in digits";
    const std::string concurrency = "--concurrency must be a whole number between 1 and 1000, in digits";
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
        {{"--concurrency", "99999999999999999999"}, concurrency},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::string> args = {"--check", list};
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        EXPECT_EQ(Run(args), 2);
        EXPECT_EQ(m_err.rfind("relayprober: " + cases[i].message, 0), 0u) << m_err;
        EXPECT_EQ(m_err.find('\n'), m_err.size() - 1) << "the message alone: " << m_err;
        EXPECT_EQ(m_out, "");
        EXPECT_EQ(peer.Accepted(), 1) << "no connection";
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
        // The TLS version comes before the kind, the last column.
        const std::string tls = m_out.substr(0, m_out.rfind(','));
        EXPECT_EQ(m_out.substr(tls.size()), ",http\r\n");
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
    EXPECT_NE(answered.find(",TLSv1,http\r\n"), std::string::npos) << answered;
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
        EXPECT_EQ(m_err.rfind("1 of 1 checked \xC2\xB7 1 answered", 0), 0u) << m_err;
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
        {{"--check", Path("mixed.txt"), "--csv", Path("no/such/folder/x.csv")}, 3, answering},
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

TEST_F(CheckCommand, HelpListsEveryOptionAndSucceeds)
{
    EXPECT_EQ(Run({"--help"}), 0);
    for (const char* option : {"--check", "--settings", "--host", "--request", "--soap", "--data", "--concurrency",
                               "--timeout", "--expect", "--detect-kind", "--csv", "--answering", "--json", "--insecure",
                               "--cacert", "--tls-legacy", "--quiet", "--version", "--help", "Exit status"})
        EXPECT_NE(m_out.find(option), std::string::npos) << option;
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
    EXPECT_EQ(summary.rfind(line + "1 of 1 checked \xC2\xB7 1 answered", 0), 0u) << summary;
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
        {20, "twelve.txt", {}, note + "64\n"},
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
            // After the line on what the text list held, before the summary.
            const size_t start = err.find('\n') + 1;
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
// standard error and ends with the status of a file it cannot write.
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
