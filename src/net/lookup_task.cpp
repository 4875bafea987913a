/*
 * Looks up a host's address, or the name behind its first address, on a private loop thread. The
 * owner's side numbers each lookup and posts it; the loop's side arms a deadline, resolves, and
 * ends once, by result, deadline or stop, calling done on the loop thread. Finish reads the result
 * without a lock, so it belongs after done has run and before the next start. Only the name being
 * looked up is read while work goes on, under its mutex.
 */
#include "net/lookup_task.h"

#include "net/io_loop.h"
#include "net/name_resolver.h"
#include "net/steady_time.h"

#include <chrono>
#include <mutex>

struct dkLookupTask::Io
{
    Io() : resolver(loop.Context()), deadline(loop.Context()) {}
    ~Io()
    {
        // Joining the loop's thread first means no handler can be using the resolver while this
        // thread closes it.
        loop.Stop();
        resolver.Close();
    }

    void Run(unsigned action, const std::string& host, uint16_t port, bool reverse, long long deadlineMs,
             Done whenDone)
    {
        gen = action;
        finished = false;
        stopped = false;
        found.clear();
        done = std::move(whenDone);
        // The deadline was fixed when the lookup was started, so time spent queued on the loop
        // counts against it.
        deadline.expires_at(std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadlineMs)));
        deadline.async_wait([this, action](const asio::error_code& ec) {
            if (!ec)
                Interrupt(action, false);
        });
        dkResolveHost(
            resolver, host, port, false,
            [this, action, reverse](std::vector<asio::ip::tcp::endpoint> endpoints, bool) {
                if (Stale(action))
                    return;
                if (endpoints.empty()) {
                    End();
                    return;
                }
                if (!reverse) {
                    found = endpoints.front().address().to_string();
                    End();
                    return;
                }
                resolver.LookupName(endpoints.front().address(), [this, action](std::string name) {
                    if (Stale(action))
                        return;
                    found = std::move(name);
                    End();
                });
            },
            [this](const std::string& name) { SetLookingUp(name); });
    }

    // Cancelling cannot take back a callback already queued, so each carries its action number:
    // one from action 3 that arrives when gen is 4 is dropped.
    bool Stale(unsigned action) const { return finished || action != gen; }

    void Interrupt(unsigned action, bool stop)
    {
        if (Stale(action))
            return;
        stopped = stop;
        resolver.Close();
        found.clear();
        End();
    }

    void End()
    {
        finished = true;
        deadline.cancel();
        SetLookingUp("");
        // Moved out and cleared before the call, so the member is already empty when the callback
        // runs and cannot fire twice.
        Done whenDone = std::move(done);
        done = nullptr;
        if (whenDone)
            whenDone();
    }

    void SetLookingUp(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(lookingUpMutex);
        lookingUp = name;
    }

    dkIoLoop loop; // before everything that uses it
    dkNameResolver resolver;
    asio::steady_timer deadline;
    unsigned gen = 0;
    // True from the start, so an interrupt with no lookup running is stale and does nothing.
    bool finished = true;
    bool stopped = false;
    std::string found;
    Done done;
    mutable std::mutex lookingUpMutex;
    std::string lookingUp;
};

dkLookupTask::dkLookupTask() : m_io(std::make_unique<Io>()) {}

dkLookupTask::~dkLookupTask() = default;

void dkLookupTask::SetNameServers(const std::string& servers)
{
    // Capturing servers by reference works because RunAndWait blocks until the work has run.
    Io* io = m_io.get();
    io->loop.RunAndWait([io, &servers] {
        io->resolver.Close();
        io->resolver.Configure(servers, std::chrono::milliseconds(5000), 2);
    });
}

void dkLookupTask::StartNameOf(const std::string& host, uint16_t port, uint16_t timeoutSeconds, Done done)
{
    Start(host, port, timeoutSeconds, true, std::move(done));
}

void dkLookupTask::StartAddressOf(const std::string& host, uint16_t port, uint16_t timeoutSeconds, Done done)
{
    Start(host, port, timeoutSeconds, false, std::move(done));
}

void dkLookupTask::Start(const std::string& host, uint16_t port, uint16_t timeoutSeconds, bool reverse, Done done)
{
    m_busy = true;
    m_stopped = false;
    m_deadlineMs = dkSteadyNowMs() + static_cast<long long>(timeoutSeconds) * 1000;
    const unsigned action = ++m_action;
    Io* io = m_io.get();
    const long long at = m_deadlineMs;
    io->loop.Post([io, action, host, port, reverse, at, done = std::move(done)]() mutable {
        io->Run(action, host, port, reverse, at, std::move(done));
    });
}

void dkLookupTask::RequestStop()
{
    if (!m_busy)
        return;
    Io* io = m_io.get();
    // The stop names the lookup it was meant for; if that one has ended or a newer one runs by
    // then, Interrupt ignores it.
    const unsigned action = m_action;
    io->loop.Post([io, action] { io->Interrupt(action, true); });
}

std::string dkLookupTask::Finish()
{
    m_busy = false;
    m_stopped = m_io->stopped;
    return m_io->found;
}

std::string dkLookupTask::LookingUp() const
{
    std::lock_guard<std::mutex> lock(m_io->lookingUpMutex);
    return m_io->lookingUp;
}
