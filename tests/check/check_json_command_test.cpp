#include "support/fault_peer.h"
#include "support/file_bytes.h"
#include "support/loopback_peer.h"
#include "support/test_passwords.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <wx/filename.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The built program's --json, as a script uses it: through a shell, into jq.

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

const std::string OK_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nwelcome";

std::string Entry(const std::string& ip, const std::string& port, const std::string& name)
{
    return "<Proxy><IpNr>" + ip + "</IpNr><Port>" + port + "</Port><Name>" + name + "</Name></Proxy>";
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class JsonCommand : public testing::Test
{
protected:
    JsonCommand()
    {
        char pattern[] = "/tmp/relayprober-json-XXXXXX";
        m_dir = mkdtemp(pattern);
    }
    ~JsonCommand() override { wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE); }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    // The program, without a display, as bash runs the pipeline; the exit status of
    // the last command, or what the pipeline writes into PIPESTATUS.
    static int Shell(const std::string& command)
    {
        const std::string line = "bash -c '" + command + "'";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::string Program() { return std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + RELAYPROBER_PROGRAM; }

    std::string m_dir;
};

// Every line jq reads is a whole object, one for each proxy, and standard output
// holds those lines alone: no proxy line, no summary.
TEST_F(JsonCommand, JsonToStandardOutputIsAnObjectALineThatJqReadsAndNothingElse)
{
    dkFaultPeer welcome(dkFaultKind::Answer, OK_REPLY);
    dkFaultPeer withUser(dkFaultKind::Answer, OK_REPLY);
    dkFaultPeer silent(dkFaultKind::Silent);
    const std::string refused = std::to_string(dkUnusedLoopbackPort());
    const std::vector<std::string> passwords = {"Vt9kW2qa", "Hm4zR8yb"};
    dkTestFiles::Write(Path("list.xml"),
                       "<?xml version=\"1.0\"?><ProxyList>" +
                           Entry("127.0.0.1", std::to_string(welcome.Port()), "welcome") +
                           Entry("127.0.0.1", refused, "refused") +
                           Entry("127.0.0.1", std::to_string(silent.Port()), "silent") +
                           Entry("alice:Vt9kW2qa@127.0.0.1", std::to_string(withUser.Port()), "caf&#xE9; &#x202E;") +
                           Entry("bob:Hm4zR8yb@127.0.0.1", "99999", "=1+1") + "</ProxyList>");

    const int status =
        Shell(Program() + " --check " + Path("list.xml") + " --timeout 0.5 --json - 2>" + Path("err") + " | tee " +
              Path("raw") + " | jq -c . >" + Path("parsed") + "; echo ${PIPESTATUS[@]} >" + Path("statuses"));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(dkTestFiles::Read(Path("statuses")), "0 0 0\n")
        << "relayprober, tee, jq: " << dkTestFiles::Read(Path("err"));
    const std::string raw = dkTestFiles::Read(Path("raw"));
    const std::vector<std::string> lines = Lines(raw);
    ASSERT_EQ(lines.size(), 5u) << raw;
    EXPECT_EQ(Lines(dkTestFiles::Read(Path("parsed"))).size(), 5u) << "jq read each line as one object";
    EXPECT_EQ(dkPasswordsIn(raw, passwords), "");

    std::set<size_t> indexes;
    std::vector<Json> byIndex(5);
    for (const std::string& line : lines) {
        const Json record = Json::parse(line); // every byte of standard output is JSON
        ASSERT_TRUE(record.is_object()) << line;
        const size_t index = record["index"];
        ASSERT_LT(index, 5u);
        EXPECT_TRUE(indexes.insert(index).second) << "one line a proxy: " << raw;
        byIndex[index] = record;
    }
    const struct
    {
        const char* verdict;
        const char* name;
    } expected[] = {
        {"answered", "welcome"}, {"refused", "refused"}, {"reply_timeout", "silent"},
        {"answered", "caf\xC3\xA9 <U+202E>"}, {"invalid_address", "=1+1"},
    };
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(byIndex[i]["verdict"], expected[i].verdict) << byIndex[i];
        EXPECT_EQ(byIndex[i]["name"], expected[i].name);
    }
    EXPECT_EQ(byIndex[0]["port"], welcome.Port());
    EXPECT_EQ(byIndex[0]["reply"], "HTTP/1.1 200 OK");
    EXPECT_TRUE(byIndex[0]["connect_ms"].is_number());
    EXPECT_TRUE(byIndex[1]["connect_ms"].is_null());
    EXPECT_EQ(byIndex[3]["address"], "alice:***@127.0.0.1");
    EXPECT_EQ(byIndex[3]["proxy"]["user"], "alice");
    EXPECT_NE(dkTestFiles::Read(Path("err")).find("5 of 5 checked \xC2\xB7 2 answered"), std::string::npos)
        << "the summary goes to standard error";
}

// A script follows a long check: each line is there as soon as its proxy's check
// ends, while a silent proxy still holds the check, in a file and on a pipe alike.
TEST_F(JsonCommand, EachLineIsWrittenAsItsResultComes)
{
    dkFaultPeer welcome(dkFaultKind::Answer, OK_REPLY);
    dkFaultPeer silent(dkFaultKind::Silent);
    dkTestFiles::Write(Path("list.txt"), "127.0.0.1:" + std::to_string(silent.Port()) + "\n127.0.0.1:" +
                                             std::to_string(welcome.Port()) + "\n");
    const std::string check = Program() + " --check " + Path("list.txt") + " --timeout 3 -q";
    // What a file held before goes: the lines are all it holds.
    dkTestFiles::Write(Path("results.json"), std::string(10000, 'x') + "\n");
    for (const std::string& to : {Path("results.json"), std::string("-")}) {
        SCOPED_TRACE(to);
        const auto started = Clock::now();
        FILE* program = popen((check + " --json " + to).c_str(), "r");
        ASSERT_NE(program, nullptr);
        std::string first;
        if (to == "-") {
            char line[4096];
            ASSERT_NE(std::fgets(line, sizeof line, program), nullptr);
            first = line;
        } else {
            while ((first.rfind("{", 0) != 0 || first.find('\n') == std::string::npos) &&
                   Clock::now() - started < std::chrono::seconds(2)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                first = dkTestFiles::Read(to);
            }
        }
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(2)) << "before the silent proxy's time-out";
        EXPECT_EQ(Lines(first).size(), 1u) << first;
        EXPECT_EQ(Json::parse(first)["verdict"], "answered") << first;
        EXPECT_EQ(silent.OpenConnections(), 1) << "the check still runs";
        char rest[4096];
        std::string more;
        while (std::fgets(rest, sizeof rest, program))
            more += rest;
        EXPECT_EQ(pclose(program), 0);
        const std::string all = to == "-" ? first + more : dkTestFiles::Read(to);
        ASSERT_EQ(Lines(all).size(), 2u) << all;
        EXPECT_EQ(Json::parse(Lines(all)[1])["verdict"], "reply_timeout");
        EXPECT_EQ(Json::parse(Lines(all)[1])["index"], 0);
    }
}

// What the program cannot open is told with the system's reason before any proxy is
// connected to; a file that another output writes too is refused as the other
// outputs' names are. (The tests may run as root, whom file modes do not stop: the
// paths here cannot be opened by anyone.)
TEST_F(JsonCommand, AJsonFileThatCannotBeOpenedOrIsAnotherOutputEndsTheProgramBeforeAnyConnection)
{
    dkFaultPeer silent(dkFaultKind::Silent);
    dkTestFiles::Write(Path("list.txt"), "127.0.0.1:" + std::to_string(silent.Port()) + "\n");
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    const struct
    {
        std::string options;
        int status;
        std::string message;
    } cases[] = {
        {"--json " + Path("none/r.json"), 3,
         "cannot open the JSON file " + Path("none/r.json") + ": No such file or directory"},
        {"--json " + Path("list.txt/r.json"), 3,
         "cannot open the JSON file " + Path("list.txt/r.json") + ": Not a directory"},
        {"--json " + m_dir, 3, "cannot open the JSON file " + m_dir + ": it is a folder"},
        // Not a wait for a reader that may never come.
        {"--json " + Path("fifo"), 3, "cannot open the JSON file " + Path("fifo") + ": no program is reading from it"},
        {"--csv " + Path("r") + " --json " + m_dir + "/./r", 2,
         "--csv and --json name the same file: " + Path("r") + " and " + m_dir + "/./r"},
        {"--json - --answering -", 2,
         "--answering and --json both write to standard output (-); give - to one of them"},
        {"--csv - --json /dev/stdout", 2, "--csv and --json name the same file: standard output and /dev/stdout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const auto started = Clock::now();
        EXPECT_EQ(Shell(Program() + " --check " + Path("list.txt") + " -q --timeout 5 " + c.options + " >" +
                        Path("out") + " 2>" + Path("err")),
                  c.status);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
        EXPECT_EQ(dkTestFiles::Read(Path("err")), "relayprober: " + c.message + "\n");
        EXPECT_EQ(dkTestFiles::Read(Path("out")), "");
        EXPECT_FALSE(wxFileName::Exists(Path("r")));
    }
    EXPECT_EQ(silent.Accepted(), 0) << "no connection";
}

// A write that fails half-way (a full disk) ends the check there, with the reason.
TEST_F(JsonCommand, AJsonFileThatCannotBeWrittenEndsTheCheck)
{
    dkFaultPeer silent(dkFaultKind::Silent);
    dkTestFiles::Write(Path("list.txt"), "127.0.0.1:" + std::to_string(dkUnusedLoopbackPort()) + "\n127.0.0.1:" +
                                             std::to_string(silent.Port()) + "\n");
    const auto started = Clock::now();
    EXPECT_EQ(Shell(Program() + " --check " + Path("list.txt") + " --timeout 5 -q --json /dev/full 2>" + Path("err")),
              3);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3)) << "not after the silent proxy's time-out";
    EXPECT_EQ(dkTestFiles::Read(Path("err")),
              "relayprober: cannot write the JSON file /dev/full: No space left on device\n");
}

} // namespace
