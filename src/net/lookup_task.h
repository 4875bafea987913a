#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// One name lookup at a time, on an event loop of its own thread, bounded by a
// time-out and stoppable: the name a host resolves back to (a forward lookup, then a
// reverse one), or the numeric address of a name. What the window looks up on its
// own (Commit's check that a row's host resolves back, the proxy dialog's fill-in)
// goes through it, so the window's thread never waits for a name server.
class dkLookupTask
{
public:
    // Runs on the task's thread when the lookup has ended; it must only hand the
    // news on (post an event, signal), never call the task.
    using Done = std::function<void()>;

    dkLookupTask();
    ~dkLookupTask();
    dkLookupTask(const dkLookupTask&) = delete;
    dkLookupTask& operator=(const dkLookupTask&) = delete;

    // The name servers later lookups ask, in c-ares' list form; empty: the system's.
    void SetNameServers(const std::string& servers);

    // host may be an IPv4 or IPv6 literal (brackets allowed) or a name.
    void StartNameOf(const std::string& host, uint16_t port, uint16_t timeoutSeconds, Done done);
    void StartAddressOf(const std::string& host, uint16_t port, uint16_t timeoutSeconds, Done done);
    // Ends the lookup under way as soon as the loop gets to it; from any thread.
    void RequestStop();
    // After done: what was found ("" for nothing); whether a stop ended it.
    std::string Finish();
    bool WasStopped() const { return m_stopped; }

    bool IsBusy() const { return m_busy; }
    long long ActionDeadlineMs() const { return m_deadlineMs; }
    // The name a name server is asked for now, "" while none is.
    std::string LookingUp() const;

private:
    struct Io;
    void Start(const std::string& host, uint16_t port, uint16_t timeoutSeconds, bool reverse, Done done);

    std::unique_ptr<Io> m_io;
    std::atomic<bool> m_busy{false};
    bool m_stopped = false;
    unsigned m_action = 0;
    long long m_deadlineMs = 0;
};
