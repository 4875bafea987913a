#pragma once

#include "support/child_process.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <string>

// Runs check in a child process that sees hostsText as its /etc/hosts (a private
// mount namespace; the machine's file stays as it is). Code 2 (skip) where no mount
// namespace can be made.
inline dkChildReport dkRunWithHostsFile(const std::string& hostsText, const std::function<std::string()>& check)
{
    char path[] = "/tmp/relayprober-hosts-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0)
        return {2, "cannot write a hosts file"};
    const bool written = write(file, hostsText.data(), hostsText.size()) == static_cast<ssize_t>(hostsText.size());
    close(file);
    if (!written) {
        unlink(path);
        return {2, "cannot write a hosts file"};
    }
    const dkChildReport report = dkRunReportingChild(
        [&path] {
            if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
                return std::string("no private mount namespace here");
            return std::string();
        },
        check);
    unlink(path);
    return report;
}
