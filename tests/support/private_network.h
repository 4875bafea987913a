#pragma once

#include "support/child_process.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

// Makes this process's network one of its own: only its loopback, up, and no route
// anywhere else. "" when it is; else why not.
inline std::string dkEnterPrivateNetwork()
{
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("no private network namespace here: ") + std::strerror(errno) +
               (errno == EPERM ? " (it needs root)" : "");
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        close(fd);
    return up ? std::string() : std::string("the private network's loopback cannot be brought up");
}

// Runs check in a child process with a network of its own (dkEnterPrivateNetwork),
// so whatever the check tries to reach never leaves the machine. Code 2 (skip) where
// no network namespace can be made.
inline dkChildReport dkRunInPrivateNetwork(const std::function<std::string()>& check)
{
    return dkRunReportingChild(dkEnterPrivateNetwork, check);
}

// The port of the private network of dkRunWithSilentPort whose connects are never
// answered, on every loopback address.
inline constexpr uint16_t SILENT_PORT = 3128;

// As dkRunInPrivateNetwork, with an nftables rule in that network that drops every
// SYN to SILENT_PORT: a connect there is never answered, neither accepted nor
// refused, as a dead proxy on the internet leaves it. Code 2 (skip) also where the
// rule cannot be made (no nft program: the nftables package; no permission).
inline dkChildReport dkRunWithSilentPort(const std::function<std::string()>& check)
{
    return dkRunReportingChild(
        [] {
            std::string problem = dkEnterPrivateNetwork();
            if (!problem.empty())
                return problem;
            // A missing nft closes the pipe unread: that is told below, not a SIGPIPE.
            std::signal(SIGPIPE, SIG_IGN);
            FILE* nft = popen("nft -f - >/dev/null 2>&1", "w");
            if (!nft)
                return std::string("nft cannot be started");
            const std::string rules = "table inet silent {\n"
                                      "  chain input {\n"
                                      "    type filter hook input priority 0;\n"
                                      "    tcp dport " + std::to_string(SILENT_PORT) + " tcp flags syn drop\n"
                                      "  }\n"
                                      "}\n";
            std::fwrite(rules.data(), 1, rules.size(), nft);
            const int status = pclose(nft);
            if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return std::string(WIFEXITED(status) && WEXITSTATUS(status) == 127
                                       ? "no nft program here (the nftables package)"
                                       : "nft may not drop connects here (it needs root)");
            return std::string();
        },
        check);
}
