#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// A peer on 127.0.0.1 for the benchmarks: it takes one connection after the other,
// reads the whole request, answers with a fixed reply at once and closes. It knows
// both request forms it meets: the program's (LF line ends, a further LF LF after the
// body) and an ordinary HTTP client's (CR LF line ends, the body last).
class dkBenchPeer
{
public:
    explicit dkBenchPeer(std::string reply);
    ~dkBenchPeer();
    dkBenchPeer(const dkBenchPeer&) = delete;
    dkBenchPeer& operator=(const dkBenchPeer&) = delete;

    bool Listening() const { return m_listenFd >= 0; }
    uint16_t Port() const { return m_port; }

    // While on, the bytes of every request are kept, the last one readable below.
    void Record(bool on) { m_record = on; }
    std::string LastRequest();
    long Served() const { return m_served; }

private:
    void Serve();
    void HandleClient(int fd);

    std::string m_reply;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_record{false};
    std::atomic<long> m_served{0};
    std::mutex m_mutex;
    std::string m_last;
    std::thread m_thread;
};

// A reply of exactly `size` bytes: a status line and headers that an HTTP client
// accepts, the rest body.
std::string dkBenchReply(size_t size);

// How many bytes of `buffer` make one whole request; 0 while it is incomplete.
size_t dkBenchRequestLength(const std::string& buffer);
