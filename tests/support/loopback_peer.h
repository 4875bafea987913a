#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A scripted TCP peer on 127.0.0.1 for tests: it accepts connections one after the
// other, records the bytes of each request, waits as told, answers and closes (or
// keeps the connection open until the client closes it or the peer stops).
struct dkPeerScript
{
    std::string reply;              // bytes sent back once the request is complete
    bool closeAfterReply = true;    // false: keep the connection open after replying
    int delayBeforeReplyMs = 0;     // wait this long before answering
    uint16_t port = 0;              // listen on this loopback port; 0: any free one
};

class dkLoopbackPeer
{
public:
    explicit dkLoopbackPeer(dkPeerScript script = {});
    ~dkLoopbackPeer();
    dkLoopbackPeer(const dkLoopbackPeer&) = delete;
    dkLoopbackPeer& operator=(const dkLoopbackPeer&) = delete;

    uint16_t Port() const { return m_port; }
    std::string Address() const; // "127.0.0.1:PORT"

    // Bytes received on each connection so far, in the order the connections came.
    std::vector<std::string> Requests();
    int Connections();
    // Waits (bounded) until n connections have delivered a complete request.
    bool WaitForRequests(int n, int timeoutMs);

private:
    void Serve();
    void HandleClient(int fd);

    dkPeerScript m_script;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_requests;
    int m_complete = 0;
    std::thread m_thread;
};

// A listener on 127.0.0.1 whose accept queue is full: one connection is made to it
// and never accepted, so a further connection attempt gets no answer and waits.
class dkFullListener
{
public:
    dkFullListener();
    ~dkFullListener();
    dkFullListener(const dkFullListener&) = delete;
    dkFullListener& operator=(const dkFullListener&) = delete;

    uint16_t Port() const { return m_port; }
    std::string Address() const; // "127.0.0.1:PORT"

private:
    int m_listenFd = -1;
    int m_queuedFd = -1;
    uint16_t m_port = 0;
};

// A listening TCP socket on 127.0.0.1; *port 0 asks for any free port, and the port
// in use is stored back. -1 when it cannot be made.
int dkListenOnLoopback(uint16_t* port, int backlog = 16);
// A blocking TCP connection to 127.0.0.1:port, or -1.
int dkConnectLoopback(uint16_t port);

// A loopback port on which nothing listens: connecting to it is refused.
uint16_t dkUnusedLoopbackPort();

// True when buffer holds a whole request as the program writes it: headers, LF LF,
// Content-Length bytes of body and the closing LF LF; with CR LF line ends, headers,
// CR LF CR LF and the body; without a Content-Length line, the head alone.
bool dkRequestComplete(const std::string& buffer);
