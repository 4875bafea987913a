#pragma once

#include "support/child_process.h"

#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// Tests of what an ordinary user may and may not do to a file. The suites run as
// root here, and root may write any file, so the user is played by an id that no
// account and no group on this machine has.
namespace dkTestUser {

inline bool IsRoot()
{
    return geteuid() == 0;
}

inline uid_t UnusedId()
{
    static const uid_t s_id = [] {
        uid_t id = 54321;
        while (getpwuid(id) || getgrgid(static_cast<gid_t>(id)))
            ++id;
        return id;
    }();
    return s_id;
}

// The id of the other user who plants links in a shared folder: "nobody", as the
// files of a service that runs as nobody would be owned.
constexpr uid_t OTHER_USER = 65534;

// Makes a symbolic link at link that points at target and belongs to owner (root
// may give a link away). False when either step fails.
inline bool PlantLink(const std::string& target, const std::string& link, uid_t owner)
{
    return symlink(target.c_str(), link.c_str()) == 0 &&
           lchown(link.c_str(), owner, static_cast<gid_t>(owner)) == 0;
}

// Runs work in a child process that has dropped every privilege and become the
// unused user; returns what work returned (false when the child could not drop them).
inline bool RunAsUser(const std::function<bool()>& work)
{
    const uid_t id = UnusedId();
    return dkRunInChild([&] {
        return setgroups(0, nullptr) == 0 && setgid(static_cast<gid_t>(id)) == 0 && setuid(id) == 0 &&
               getuid() == id && work();
    });
}

// While it lives, the process's effective ids are those of the unused user, with no
// supplementary groups; the real and saved ids stay root's, so the destructor can
// switch back. For a window test, whose process cannot be forked: its connection to
// the X server is already open and needs no privilege. Does nothing when the process
// is not root, as it is then an ordinary user already.
class Acting
{
public:
    Acting() : m_wasRoot(IsRoot())
    {
        if (!m_wasRoot)
            return;
        m_groups.resize(static_cast<size_t>(getgroups(0, nullptr)));
        if (getgroups(static_cast<int>(m_groups.size()), m_groups.data()) < 0)
            m_groups.clear();
        const uid_t id = UnusedId();
        m_switched = setgroups(0, nullptr) == 0 && setegid(static_cast<gid_t>(id)) == 0 && seteuid(id) == 0;
    }
    ~Acting()
    {
        if (m_wasRoot && seteuid(0) == 0) {
            if (setegid(0) != 0 || setgroups(m_groups.size(), m_groups.data()) != 0) {
                // Left as the test found it as far as the system allows.
            }
        }
    }
    bool Switched() const { return m_switched || !m_wasRoot; }
    Acting(const Acting&) = delete;
    Acting& operator=(const Acting&) = delete;

private:
    bool m_wasRoot;
    std::vector<gid_t> m_groups;
    bool m_switched = false;
};

} // namespace dkTestUser
