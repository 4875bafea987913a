#pragma once

#include <asio.hpp>

#include <functional>
#include <thread>

// An Asio event loop on a thread of its own, for the single exchange and the
// window's lookups: the thread starts with the loop and ends with it. Work posted
// to it runs there, one piece after another; handlers on its sockets and timers run
// there too, so they need no locks among themselves.
class dkIoLoop
{
public:
    dkIoLoop();
    // Stops the loop and joins its thread.
    ~dkIoLoop();
    dkIoLoop(const dkIoLoop&) = delete;
    dkIoLoop& operator=(const dkIoLoop&) = delete;

    asio::io_context& Context() { return m_context; }
    void Post(std::function<void()> work);
    // Runs work on the loop and waits until it has run; not from the loop's own thread.
    void RunAndWait(const std::function<void()>& work);
    // Ends the loop at once (what is under way gets no more handlers) and joins the
    // thread; sockets and timers of the loop may be destroyed after it.
    void Stop();

private:
    asio::io_context m_context{1};
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    std::thread m_thread;
};
