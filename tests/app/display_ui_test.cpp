// Start-up against a display that turns connections away: a test binary is started
// as a child on a display of the test's own, which hangs up on the first connections
// as a busy X server does and joins the later ones to the real server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The X library looks for display N first at this name in the abstract socket
// namespace, then at the same path in the file system.
std::string DisplaySocketName(int number)
{
    return "/tmp/.X11-unix/X" + std::to_string(number);
}

sockaddr_un SocketAddress(const std::string& name, bool abstract, socklen_t& length)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    memcpy(address.sun_path + offset, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1));
    return address;
}

int ConnectToDisplay(int number)
{
    for (bool abstract : {true, false}) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t length;
        const sockaddr_un address = SocketAddress(DisplaySocketName(number), abstract, length);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
            return fd;
        close(fd);
    }
    return -1;
}

int DisplayNumber(const char* display)
{
    const char* colon = display ? strrchr(display, ':') : nullptr;
    return colon ? atoi(colon + 1) : -1;
}

// A display of the test's own in front of the real one: it hangs up on the first
// `refuse` connections and joins each later one to the real server, byte for byte.
class FrontDisplay
{
public:
    explicit FrontDisplay(int refuse) : m_refuse(refuse)
    {
        for (int number = 4200; number < 4300 && m_listenFd < 0; ++number) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            socklen_t length;
            const sockaddr_un address = SocketAddress(DisplaySocketName(number), true, length);
            if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 16) == 0) {
                m_listenFd = fd;
                m_number = number;
            } else {
                close(fd);
            }
        }
        if (m_listenFd >= 0)
            m_thread = std::thread([this] { Serve(); });
    }

    ~FrontDisplay()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (std::thread& pump : m_pumps)
            pump.join();
        if (m_listenFd >= 0)
            close(m_listenFd);
    }

    bool Ok() const { return m_listenFd >= 0; }
    std::string Name() const { return ":" + std::to_string(m_number); }
    int Connections() const { return m_connections; }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd ready{m_listenFd, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            const int client = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            if (++m_connections <= m_refuse) {
                close(client);
                continue;
            }
            m_pumps.emplace_back([this, client] { Join(client); });
        }
    }

    void Join(int client)
    {
        const int server = ConnectToDisplay(DisplayNumber(getenv("DISPLAY")));
        pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[65536];
        bool open = server >= 0;
        while (open && !m_stop) {
            if (poll(ends, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2 && open; ++i) {
                if (!ends[i].revents)
                    continue;
                const ssize_t got = read(ends[i].fd, buffer, sizeof buffer);
                open = got > 0 && write(ends[1 - i].fd, buffer, got) == got;
            }
        }
        close(client);
        if (server >= 0)
            close(server);
    }

    const int m_refuse;
    int m_listenFd = -1;
    int m_number = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
    std::vector<std::thread> m_pumps; // touched by the serving thread only, until it is joined
};

std::string ReadU16String(std::istream& in)
{
    unsigned char size[2];
    if (!in.read(reinterpret_cast<char*>(size), 2))
        return {};
    std::string text(size[0] * 256u + size[1], '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    return text;
}

void WriteU16String(std::ostream& out, const std::string& text)
{
    out.put(static_cast<char>(text.size() >> 8)).put(static_cast<char>(text.size() & 0xff)) << text;
}

// The child sends the real server's cookie whatever display it connects to: an
// authority file whose one entry holds that cookie for every address and display.
// Empty when the server asks for none (no XAUTHORITY, or no entry for it).
std::string AuthorityForAnyDisplay(const std::string& path)
{
    const char* real = getenv("XAUTHORITY");
    if (!real)
        return {};
    std::ifstream in(real, std::ios::binary);
    const std::string number = std::to_string(DisplayNumber(getenv("DISPLAY")));
    while (in) {
        char family[2];
        if (!in.read(family, 2))
            break;
        ReadU16String(in); // address
        const std::string entryNumber = ReadU16String(in);
        const std::string name = ReadU16String(in);
        const std::string data = ReadU16String(in);
        if (entryNumber == number && name == "MIT-MAGIC-COOKIE-1") {
            std::ofstream out(path, std::ios::binary);
            out.put('\xff').put('\xff'); // any family and address
            WriteU16String(out, "");
            WriteU16String(out, ""); // any display
            WriteU16String(out, name);
            WriteU16String(out, data);
            return path;
        }
    }
    return {};
}

struct ChildRun
{
    int status = -1;
    double seconds = 0;
    std::string output;
};

// Starts this test binary, running no test at all, on `display`: what is left is the
// start of the toolkit and its end.
ChildRun StartOn(const std::string& display, const std::string& authority)
{
    std::vector<std::string> settings;
    for (char** entry = environ; *entry; ++entry)
        if (strncmp(*entry, "DISPLAY=", 8) != 0 && (authority.empty() || strncmp(*entry, "XAUTHORITY=", 11) != 0))
            settings.push_back(*entry);
    settings.push_back("DISPLAY=" + display);
    if (!authority.empty())
        settings.push_back("XAUTHORITY=" + authority);
    std::vector<char*> envp;
    for (std::string& setting : settings)
        envp.push_back(&setting[0]);
    envp.push_back(nullptr);

    char outputPath[] = "/tmp/relayprober-display-XXXXXX";
    const int outputFd = mkstemp(outputPath);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
    std::string self = "/proc/self/exe", noTests = "--gtest_filter=-*";
    char* argv[] = {&self[0], &noTests[0], nullptr};

    ChildRun run;
    const auto start = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
        while (waitpid(pid, &run.status, WNOHANG) == 0) {
            if (Clock::now() - start > std::chrono::seconds(60)) {
                kill(pid, SIGKILL);
                waitpid(pid, &run.status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    close(outputFd);
    std::ifstream in(outputPath);
    run.output.assign(std::istreambuf_iterator<char>(in), {});
    unlink(outputPath);
    return run;
}

class DisplayStart : public testing::Test
{
protected:
    ~DisplayStart() override
    {
        if (!m_authority.empty())
            unlink(m_authority.c_str());
    }

    std::string Authority()
    {
        m_authority = AuthorityForAnyDisplay("/tmp/relayprober-display-auth-" + std::to_string(getpid()));
        return m_authority;
    }

    std::string m_authority;
};

TEST_F(DisplayStart, SurvivesConnectionsTheDisplayHangsUpOn)
{
    FrontDisplay display(3);
    ASSERT_TRUE(display.Ok());
    const ChildRun run = StartOn(display.Name(), Authority());
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_GE(display.Connections(), 4) << "three refused, then the one that worked";
    EXPECT_EQ(run.output.find("Error"), std::string::npos) << "a try that failed says nothing once one works:\n"
                                                             << run.output;
}

TEST_F(DisplayStart, GivesUpAfterTenTriesWithTheReason)
{
    FrontDisplay display(1000);
    ASSERT_TRUE(display.Ok());
    const ChildRun run = StartOn(display.Name(), Authority());
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.output;
    EXPECT_EQ(display.Connections(), 10);
    EXPECT_LT(run.seconds, 20);
    EXPECT_NE(run.output.find("Unable to initialize GTK+"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("No connection to the display \"" + display.Name() + "\" in 10 tries over 4.8 s."),
              std::string::npos)
        << run.output;
}

} // namespace
