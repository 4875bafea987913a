#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

// A listening socket on 127.0.0.1 (a free port) that gives every connection it
// accepts to a handler on a thread of its own, so that one stuck connection holds
// up no other. Stop (the destructor calls it) ends the accepting, lets every
// handler see Stopping() and joins them all; a handler therefore waits only with
// Wait, in short slices. The listener closes each connection once its handler
// returns.
class dkPeerListener
{
public:
    // fd is the accepted connection; index counts connections from 0 in the order
    // they were accepted.
    using Handler = std::function<void(int fd, size_t index)>;

    dkPeerListener();
    ~dkPeerListener();
    dkPeerListener(const dkPeerListener&) = delete;
    dkPeerListener& operator=(const dkPeerListener&) = delete;

    // Starts accepting; call once. The owner of the handler's state calls Stop
    // before that state goes.
    void Start(Handler handler);
    void Stop();

    bool Stopping() const { return m_stop; }
    uint16_t Port() const { return m_port; }
    int Accepted() const { return m_accepted; }

    // Waits until fd is ready for events (POLLIN, POLLOUT) or has hung up: true; false
    // when timeoutMs pass first or the listener stops.
    bool Wait(int fd, short events, int timeoutMs) const;

private:
    void Accept();

    int m_listenFd = -1;
    uint16_t m_port = 0;
    Handler m_handler;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_acceptThread;
    // Touched only by the accepting thread, and by Stop once that has ended.
    std::vector<std::thread> m_connections;
};

// Writes all of bytes to a blocking socket; false when the peer is gone.
bool dkSendAll(int fd, std::string_view bytes);

// Copies bytes both ways between two blocking sockets; a side that closes has its
// close passed on (the other side's writing half is shut), and the relay ends when
// both have closed, either side fails, the listener stops or idleMs pass without a
// byte.
void dkRelayBothWays(const dkPeerListener& listener, int client, int target, int idleMs);

// Makes closing fd reset the connection (SO_LINGER with a zero time).
void dkResetOnClose(int fd);
