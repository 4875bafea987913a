#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A loopback peer that serves any number of connections at once, all in one way:
// the misbehaving proxies a list check must survive. A request is complete as the
// program writes it (see dkRequestComplete), or, for a CONNECT, at its empty line.
enum class dkFaultKind
{
    Answer,    // answers each complete request with the reply, then closes (or stays open)
    Silent,    // accepts and reads, never answers
    Trickle,   // after the request, one byte every trickleMs: the reply's bytes in turn, or 'x' for ever without one
    Reset,     // reads the request and resets the connection
    Close,     // reads the request and closes without a word
    AnswerAtOnceThenReset, // sends the reply as soon as it accepts, then resets without reading
};

struct dkFaultScript
{
    dkFaultKind kind = dkFaultKind::Answer;
    std::string reply;
    bool closeAfterReply = true;
    int replyDelayMs = 0;
    int trickleMs = 1000;
    // Answer: sent laterMs after the reply (an interim response, then the real one).
    std::string laterReply;
    int laterMs = 0;
};

// "100 Continue" at once, 300 ms later a complete 200 response holding "WORKING",
// and the connection stays open.
inline dkFaultScript dkInterimThenAnswer()
{
    dkFaultScript script;
    script.reply = "HTTP/1.1 100 Continue\r\n\r\n";
    script.laterReply = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nWORKING";
    script.laterMs = 300;
    script.closeAfterReply = false;
    return script;
}

class dkFaultPeer
{
public:
    explicit dkFaultPeer(dkFaultKind kind, std::string reply = {}, bool closeAfterReply = true,
                         int replyDelayMs = 0, int trickleMs = 1000);
    explicit dkFaultPeer(dkFaultScript script);
    ~dkFaultPeer();
    dkFaultPeer(const dkFaultPeer&) = delete;
    dkFaultPeer& operator=(const dkFaultPeer&) = delete;

    uint16_t Port() const { return m_port; }
    int Accepted() const { return m_accepted; }
    // The complete requests received so far.
    std::vector<std::string> Requests();
    // Connections the peer still holds open.
    int OpenConnections() const { return m_open; }

private:
    void Serve();

    dkFaultScript m_script;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_open{0};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// A listener that never accepts and whose accept queue is full: connecting to it
// gets no answer at all.
class dkDeafListener
{
public:
    dkDeafListener();
    ~dkDeafListener();
    dkDeafListener(const dkDeafListener&) = delete;
    dkDeafListener& operator=(const dkDeafListener&) = delete;
    uint16_t Port() const { return m_port; }

private:
    int m_listenFd = -1;
    std::vector<int> m_fillers;
    uint16_t m_port = 0;
};

// Descriptors this process has open now.
int dkOpenDescriptorCount();
