/*
 * Runs the installed microsocks program for as long as the object lives and tells when it can be
 * reached. The constructor settles the address and port, builds the command line from them and
 * hands it to the dkDaemon member. It does not itself check that the server listens, so call
 * WaitListening before connecting to Port.
 */
#pragma once

#include "support/loopback_peer.h"
#include "support/proxy_daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Debian's microsocks, a real SOCKS5 server, in the foreground on a free loopback
// port (127.0.0.1, or ::1 when asked); stopped and reaped at the end.
class dkMicrosocks
{
public:
    static constexpr const char* PATH = "/usr/bin/microsocks";

    static bool Installed() { return access(PATH, X_OK) == 0; }

    // Members are initialised in the order of their declaration, so Args, called for m_daemon,
    // finds the address and port already set.
    explicit dkMicrosocks(std::vector<std::string> extraArgs = {}, std::string listenIp = "127.0.0.1")
        : m_listenIp(std::move(listenIp)), m_port(dkUnusedLoopbackPort()), m_daemon(PATH, Args(extraArgs))
    {
    }

    uint16_t Port() const { return m_port; }

    // True once a connection to it is accepted, within timeoutMs.
    bool WaitListening(int timeoutMs) const
    {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The time is checked before each try, so a timeoutMs of 0 returns false without one.
        while (std::chrono::steady_clock::now() < bound) {
            if (CanConnect())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    std::vector<std::string> Args(const std::vector<std::string>& extraArgs) const
    {
        // The first entry is the program's own name, as argv[0]; extra arguments follow the
        // address and port.
        std::vector<std::string> args = {"microsocks", "-i", m_listenIp, "-p", std::to_string(m_port)};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        return args;
    }

    bool CanConnect() const
    {
        // An IPv4 address has no colon, an IPv6 address always has one.
        const bool v6 = m_listenIp.find(':') != std::string::npos;
        const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        // Large enough for either family; size tells connect how much of it counts.
        sockaddr_storage storage{};
        socklen_t size = 0;
        if (v6) {
            auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
            addr->sin6_family = AF_INET6;
            addr->sin6_port = htons(m_port);
            inet_pton(AF_INET6, m_listenIp.c_str(), &addr->sin6_addr);
            size = sizeof *addr;
        } else {
            auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
            addr->sin_family = AF_INET;
            addr->sin_port = htons(m_port);
            inet_pton(AF_INET, m_listenIp.c_str(), &addr->sin_addr);
            size = sizeof *addr;
        }
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&storage), size) == 0;
        // Only a probe: the server sees a connection that ends without sending anything.
        close(fd);
        return connected;
    }

    std::string m_listenIp;
    uint16_t m_port = 0;
    dkDaemon m_daemon; // last: started once the port is known
};
