#pragma once

#include "support/child_process.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

// Runs check in a child process with a network of its own: only its loopback, up,
// and no route anywhere else, so whatever the check tries to reach never leaves the
// machine. Code 2 (skip) where no network namespace can be made.
inline dkChildReport dkRunInPrivateNetwork(const std::function<std::string()>& check)
{
    return dkRunReportingChild(
        [] {
            if (unshare(CLONE_NEWNET) != 0)
                return std::string("no private network namespace here");
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq request{};
            std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
            const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                            (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
            if (fd >= 0)
                close(fd);
            return up ? std::string() : std::string("the private network's loopback cannot be brought up");
        },
        check);
}
