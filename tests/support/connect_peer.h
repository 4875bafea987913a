#pragma once

#include "support/peer_listener.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// How a dkConnectPeer answers every CONNECT.
enum class dkConnectFault
{
    Tunnel,          // "200 Connection established", then bytes relayed both ways
    Forbidden,       // "403 Forbidden" with a body, then close
    AuthRequired,    // "407 Proxy Authentication Required" with Proxy-Authenticate, then close
    CloseAfterOk,    // "200 Connection established", then close at once
};

// A CONNECT proxy on 127.0.0.1 for tests, serving any number of connections at
// once. It reads each request up to its empty line and records it, and tunnels to
// 127.0.0.1:port only: a target host other than 127.0.0.1, localhost or ::1 gets
// a 403 and no name is ever looked up, so a test can never leave the machine; a
// target nothing listens on gets a 502. Bytes the client sent behind its request
// go through the tunnel first. Every wait is short; the destructor stops and joins
// everything.
class dkConnectPeer
{
public:
    explicit dkConnectPeer(dkConnectFault fault = dkConnectFault::Tunnel);
    ~dkConnectPeer();
    dkConnectPeer(const dkConnectPeer&) = delete;
    dkConnectPeer& operator=(const dkConnectPeer&) = delete;

    uint16_t Port() const { return m_listener.Port(); }
    std::string Address() const; // "127.0.0.1:PORT"
    int Accepted() const { return m_listener.Accepted(); }

    // The request head of each connection (up to and with its empty line), in the
    // order accepted.
    std::vector<std::string> Requests();
    // Waits (bounded) until n connections have delivered their request head, or
    // stopped sending before its end.
    bool WaitForRequests(int n, int timeoutMs);

    // The answers the faults give, for tests that compare bytes.
    static const char* const ESTABLISHED;
    static const char* const FORBIDDEN;
    static const char* const AUTH_REQUIRED;

private:
    void Serve(int fd, size_t index);
    void Relay(int client, int target);

    dkConnectFault m_fault;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_requests;
    int m_heads = 0;
    dkPeerListener m_listener; // last: it goes first, before the state its handlers use
};
