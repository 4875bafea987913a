/*
 * Keeps one io_context running on a private thread, where the work guard stops run() from
 * returning while nothing is queued.
 */
#include "net/io_loop.h"

#include <condition_variable>
#include <mutex>

dkIoLoop::dkIoLoop() : m_work(asio::make_work_guard(m_context))
{
    m_thread = std::thread([this] { m_context.run(); });
}

dkIoLoop::~dkIoLoop()
{
    Stop();
}

void dkIoLoop::Stop()
{
    m_work.reset();
    m_context.stop();
    if (m_thread.joinable())
        m_thread.join();
}

void dkIoLoop::Post(std::function<void()> work)
{
    asio::post(m_context, std::move(work));
}

void dkIoLoop::RunAndWait(const std::function<void()>& work)
{
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    asio::post(m_context, [&] {
        work();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        // Notifying under the lock keeps the waiter from returning and destroying ran before this
        // call is through.
        ran.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    ran.wait(lock, [&] { return done; });
}
