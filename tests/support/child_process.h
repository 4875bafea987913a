#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs work in a forked child and returns what it returned: false also when the
// child died or was killed. For checks that change what the whole process may do
// (its user, its memory limit) without changing it for the tests after them; the
// parent waits, so work may use anything the test set up.
inline bool dkRunInChild(const std::function<bool()>& work)
{
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Nothing may return into the test framework's copy in the child.
        try {
            _exit(work() ? 0 : 1);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a check run by dkRunReportingChild said: code 0 when it passed, 1 when it
// failed (message says how), 2 when the child could not be set up for it (message
// says why: the test is skipped), -1 when the child died.
struct dkChildReport
{
    int code = -1;
    std::string message;
};

// Runs prepare, then check, in a forked child, each returning "" for success or a
// message; the message comes back through a pipe. For checks that need the process
// in a namespace of its own (a private /etc/hosts, a private network).
inline dkChildReport dkRunReportingChild(const std::function<std::string()>& prepare,
                                         const std::function<std::string()>& check)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {2, "no pipe"};
    const pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return {2, "no child process"};
    }
    if (child == 0) {
        close(pipeFds[0]);
        std::string message;
        int code = 2;
        try {
            message = prepare();
            if (message.empty()) {
                message = check();
                code = message.empty() ? 0 : 1;
            }
        } catch (...) {
            message = "the check threw";
            code = 1;
        }
        if (!message.empty() && write(pipeFds[1], message.data(), message.size()) < 0)
            code = 1;
        _exit(code);
    }
    close(pipeFds[1]);
    dkChildReport report;
    char chunk[512];
    ssize_t n;
    while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0)
        report.message.append(chunk, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    if (waitpid(child, &status, 0) == child)
        report.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return report;
}
