#pragma once

#include "support/loopback_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// A program of Debian's run in the foreground for a test, its output thrown away;
// stopped (SIGTERM) and reaped at the end.
class dkDaemon
{
public:
    dkDaemon(const char* path, std::vector<std::string> args)
    {
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, 1);
            dup2(devNull, 2);
            execv(path, argv.data());
            _exit(127);
        }
    }
    ~dkDaemon()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    dkDaemon(const dkDaemon&) = delete;
    dkDaemon& operator=(const dkDaemon&) = delete;

private:
    pid_t m_pid = -1;
};

// True once 127.0.0.1:port accepts a connection, within timeoutMs.
inline bool dkWaitLoopbackListening(uint16_t port, int timeoutMs)
{
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < bound) {
        const int fd = dkConnectLoopback(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A folder of its own under /tmp for a daemon's configuration, removed at the end.
class dkDaemonFolder
{
public:
    explicit dkDaemonFolder(const std::string& name)
    {
        std::string pattern = "/tmp/relayprober-" + name + "-XXXXXX";
        m_dir = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~dkDaemonFolder()
    {
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }
    dkDaemonFolder(const dkDaemonFolder&) = delete;
    dkDaemonFolder& operator=(const dkDaemonFolder&) = delete;

    const std::string& Path() const { return m_dir; }
    std::string Read(const std::string& file) const
    {
        std::ifstream in(m_dir + "/" + file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string m_dir;
};

// Debian's squid in the foreground on 127.0.0.1, taking clients from 127.0.0.1 only,
// caching nothing and writing no files; it keeps its client connections open as a
// proxy in the wild does. It starts slowly: wait for it.
class dkSquid
{
public:
    static constexpr const char* PATH = "/usr/sbin/squid";

    static bool Installed() { return access(PATH, X_OK) == 0; }

    dkSquid() : m_folder("squid"), m_port(dkUnusedLoopbackPort()), m_daemon(PATH, Start(m_folder, m_port)) {}

    uint16_t Port() const { return m_port; }
    bool WaitListening(int timeoutMs) const { return dkWaitLoopbackListening(m_port, timeoutMs); }

private:
    static std::vector<std::string> Start(const dkDaemonFolder& folder, uint16_t port)
    {
        const std::string config = folder.Path() + "/squid.conf";
        std::ofstream(config) << "http_port 127.0.0.1:" << port << "\n"
                              << "acl loopback src 127.0.0.1/32\n"
                                 "http_access allow loopback\n"
                                 "http_access deny all\n"
                                 "cache deny all\n"
                                 "cache_mem 8 MB\n"
                                 "pinger_enable off\n"
                                 "pid_filename none\n"
                                 "access_log none\n"
                                 "cache_log /dev/null\n"
                                 "cache_store_log none\n"
                                 "coredump_dir none\n"
                                 "shutdown_lifetime 0 seconds\n";
        return {"squid", "-N", "-f", config};
    }

    dkDaemonFolder m_folder;
    uint16_t m_port;
    dkDaemon m_daemon; // last: stopped before its folder goes
};

// Debian's tinyproxy in the foreground on 127.0.0.1, allowed to reach 127.0.0.1 and localhost
// only, with its configuration and log in a folder of its own.
class dkTinyproxy
{
public:
    static constexpr const char* PATH = "/usr/bin/tinyproxy";

    static bool Installed() { return access(PATH, X_OK) == 0; }

    dkTinyproxy() : m_folder("tinyproxy"), m_port(dkUnusedLoopbackPort()), m_daemon(PATH, Args()) {}

    uint16_t Port() const { return m_port; }
    // Waits (bounded) until it accepts connections.
    bool WaitListening(int timeoutMs) const { return dkWaitLoopbackListening(m_port, timeoutMs); }
    std::string Log() const { return m_folder.Read("tinyproxy.log"); }

private:
    std::vector<std::string> Args() const
    {
        const std::string dir = m_folder.Path();
        const std::string filter = dir + "/allowed-hosts";
        std::ofstream(filter) << "^127\\.0\\.0\\.1$\n^localhost$\n";
        // No ConnectPort line: CONNECT to any port.
        std::ofstream(dir + "/tinyproxy.conf")
            << "Port " << m_port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
            << "LogFile \"" << dir << "/tinyproxy.log\"\nLogLevel Info\nFilterDefaultDeny Yes\n"
            << "Filter \"" << filter << "\"\nXTinyproxy No\n";
        return {"tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"};
    }

    dkDaemonFolder m_folder;
    uint16_t m_port;
    dkDaemon m_daemon; // last: stopped before its folder goes
};
