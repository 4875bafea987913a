#include "check/command_err.h"

#include "support/fault_peer.h"
#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// The built program ended from outside while it checks: by Ctrl-C and SIGTERM, and by
// a reader of its standard output that goes away, as `| head -1` does.

namespace {

using Clock = std::chrono::steady_clock;

const std::string OK_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nwelcome";

// The program as a shell starts it: standard output a pipe this test reads, standard
// error a file, the signals at their defaults.
class ProgramChild
{
public:
    ProgramChild(std::vector<std::string> args, const std::string& errPath)
    {
        args.insert(args.begin(), RELAYPROBER_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // Only what may run between fork and exec in a process with threads.
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fds[1], 1);
            dup2(err, 2);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            signal(SIGPIPE, SIG_DFL);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        m_out = fds[0];
    }
    ~ProgramChild()
    {
        CloseOutput();
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ProgramChild(const ProgramChild&) = delete;
    ProgramChild& operator=(const ProgramChild&) = delete;

    pid_t Pid() const { return m_pid; }

    // The next line of standard output without its line end; "" when none came in time.
    std::string ReadLine(std::chrono::milliseconds within)
    {
        const auto deadline = Clock::now() + within;
        std::string line;
        while (Clock::now() < deadline) {
            struct pollfd ready = {m_out, POLLIN, 0};
            if (poll(&ready, 1, 50) != 1)
                continue;
            char c;
            if (read(m_out, &c, 1) != 1)
                return "";
            if (c == '\n')
                return line;
            line += c;
        }
        return "";
    }

    void CloseOutput()
    {
        if (m_out >= 0)
            close(m_out);
        m_out = -1;
    }

    // The wait status once the program has ended; false when it has not within.
    bool Ended(std::chrono::milliseconds within, int* status)
    {
        const auto deadline = Clock::now() + within;
        do {
            if (waitpid(m_pid, status, WNOHANG) == m_pid) {
                m_reaped = true;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (Clock::now() < deadline);
        return false;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_reaped = false;
};

class CheckCommandStop : public testing::Test
{
protected:
    CheckCommandStop()
    {
        char pattern[] = "/tmp/relayprober-stop-XXXXXX";
        m_dir = mkdtemp(pattern);
    }
    ~CheckCommandStop() override { wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE); }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

std::string Line(const dkFaultPeer& peer) { return "127.0.0.1:" + std::to_string(peer.Port()); }

// Standard error after the line on what the text list held.
// Standard error after the note on the text list and the Host warning that follows it.
std::string AfterListNote(const std::string& err)
{
    EXPECT_EQ(err.rfind("text list ", 0), 0u) << err;
    return dkAfterHostWarning(err.substr(err.find('\n') + 1));
}

// One proxy answers at once, the next keeps the check waiting for 30 s: the signal
// comes while it waits.
TEST_F(CheckCommandStop, SignalEndsTheCheckAndTheResultsSoFarAreWritten)
{
    const struct
    {
        int signal;
        int status;
        const char* name;
    } cases[] = {
        {SIGINT, 130, "SIGINT"},
        {SIGTERM, 143, "SIGTERM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dkFaultPeer welcome(dkFaultKind::Answer, OK_REPLY);
        dkFaultPeer silent(dkFaultKind::Silent);
        dkTestFiles::Write(Path("list.txt"), Line(welcome) + "\n" + Line(silent) + "\n");
        ProgramChild program({"--check", Path("list.txt"), "--concurrency", "1", "--timeout", "30", "--csv",
                              Path("results.csv"), "--answering", Path("working.txt")},
                             Path("err.txt"));
        ASSERT_GT(program.Pid(), 0);
        EXPECT_EQ(program.ReadLine(std::chrono::seconds(10)), Line(welcome));
        for (int i = 0; i < 500 && silent.Accepted() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(silent.Accepted(), 1) << "the check waits on the second proxy";

        kill(program.Pid(), c.signal);
        int status = 0;
        ASSERT_TRUE(program.Ended(std::chrono::seconds(5), &status)) << "the check ends at once";
        ASSERT_TRUE(WIFEXITED(status)) << "it ends by itself, not killed by the signal";
        EXPECT_EQ(WEXITSTATUS(status), c.status);

        const std::string err = AfterListNote(dkTestFiles::Read(Path("err.txt")));
        EXPECT_EQ(err.rfind("1 of 2 checked \xC2\xB7 1 answered \xC2\xB7 ", 0), 0u) << err;
        EXPECT_NE(err.find(std::string("relayprober: interrupted by ") + c.name +
                           "; the results so far are written to " + Path("results.csv") + " and " +
                           Path("working.txt") + "\n"),
                  std::string::npos)
            << err;
        const std::string csv = dkTestFiles::Read(Path("results.csv"));
        EXPECT_EQ(csv.rfind("IP-number,Port,Name,", 0), 0u) << csv;
        EXPECT_NE(csv.find("\r\n127.0.0.1," + std::to_string(welcome.Port()) + ",,answered,"), std::string::npos)
            << csv;
        EXPECT_EQ(csv.find(std::to_string(silent.Port())), std::string::npos) << "no verdict for the unfinished";
        EXPECT_EQ(dkTestFiles::Read(Path("working.txt")), Line(welcome) + "\n");
    }
}

// The reader takes the first line and goes: the program ends soon after, by itself,
// with the status the check had and nothing on standard error but its summary,
// although no other proxy answers (no line to write finds the reader gone) and the
// last one would keep it waiting for 30 s. With the CSV on standard output the
// reader goes before anything is written.
TEST_F(CheckCommandStop, ReaderOfStandardOutputGoingAwayEndsTheCheckQuietly)
{
    const struct
    {
        const char* what;
        std::vector<std::string> options;
        bool laterAnswers;
        bool readFirstLine;
        const char* summary;
    } cases[] = {
        {"proxy lines, read end closed after the first", {"--timeout", "30"}, false, true,
         "1 of 2 checked \xC2\xB7 1 answered \xC2\xB7 "},
        {"the CSV, read end closed at once", {"--timeout", "3", "--csv", "-"}, true, false,
         "3 of 3 checked \xC2\xB7 2 answered \xC2\xB7 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dkFaultPeer first(dkFaultKind::Answer, OK_REPLY);
        dkFaultPeer later(dkFaultKind::Answer, OK_REPLY, true, 1000);
        dkFaultPeer silent(dkFaultKind::Silent);
        dkTestFiles::Write(Path("list.txt"),
                           Line(first) + "\n" + (c.laterAnswers ? Line(later) + "\n" : "") + Line(silent) + "\n");
        std::vector<std::string> args = {"--check", Path("list.txt"), "--concurrency", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ProgramChild program(args, Path("err.txt"));
        ASSERT_GT(program.Pid(), 0);
        if (c.readFirstLine) {
            EXPECT_EQ(program.ReadLine(std::chrono::seconds(10)), Line(first));
        }
        program.CloseOutput();

        int status = 0;
        ASSERT_TRUE(program.Ended(std::chrono::seconds(10), &status)) << "the program goes on checking";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string err = AfterListNote(dkTestFiles::Read(Path("err.txt")));
        EXPECT_EQ(err.rfind(c.summary, 0), 0u) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "the summary alone: " << err;
    }
}

} // namespace
