#pragma once

#include <functional>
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
