#pragma once

#include "support/loopback_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Debian's microsocks, a real SOCKS5 server, in the foreground on a free loopback
// port ("-u user -P password" among extraArgs demands a password); stopped and
// reaped at the end.
class dkMicrosocks
{
public:
    static constexpr const char* PROGRAM = "/usr/bin/microsocks";
    static bool Installed() { return access(PROGRAM, X_OK) == 0; }

    explicit dkMicrosocks(std::vector<std::string> extraArgs = {})
    {
        m_port = dkUnusedLoopbackPort();
        std::vector<std::string> args = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(m_port)};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, 1);
            dup2(devNull, 2);
            execv(PROGRAM, argv.data());
            _exit(127);
        }
    }
    ~dkMicrosocks()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    dkMicrosocks(const dkMicrosocks&) = delete;
    dkMicrosocks& operator=(const dkMicrosocks&) = delete;

    uint16_t Port() const { return m_port; }
    bool WaitListening(int timeoutMs) const
    {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < bound) {
            const int fd = dkConnectLoopback(m_port);
            if (fd >= 0) {
                close(fd);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    uint16_t m_port = 0;
    pid_t m_pid = -1;
};

