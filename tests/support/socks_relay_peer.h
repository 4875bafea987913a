#pragma once

#include "support/peer_listener.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// How a dkSocksRelayPeer answers.
struct dkSocksRelayScript
{
    // 0: grant every request and relay to its target. Otherwise the reply code
    // every request is refused with: SOCKS5 REP 1-255, SOCKS4 CD (91 when this is
    // not a SOCKS4 code).
    int refuseWith = 0;
    // SOCKS5: a user and password to demand (RFC 1929); empty: no authentication.
    std::string user;
    std::string password;
    // Bytes sent in place of any SOCKS answer (a proxy that speaks something else);
    // empty: SOCKS.
    std::string foreignAnswer;
};

// A SOCKS4, SOCKS4a and SOCKS5 proxy on 127.0.0.1 for tests that relays onwards, serving any number of
// connections at once. It relays only to loopback targets: 127.0.0.1, ::1 and the
// name "localhost" (read as 127.0.0.1, never looked up); any other target is
// refused as unreachable (SOCKS5 REP 4, SOCKS4 CD 91), so a test can never leave
// the machine. Every wait is short; the destructor stops and joins everything.
class dkSocksRelayPeer
{
public:
    explicit dkSocksRelayPeer(dkSocksRelayScript script = {});
    ~dkSocksRelayPeer();
    dkSocksRelayPeer(const dkSocksRelayPeer&) = delete;
    dkSocksRelayPeer& operator=(const dkSocksRelayPeer&) = delete;

    uint16_t Port() const { return m_listener.Port(); }
    int Accepted() const { return m_listener.Accepted(); }

    // What one connection asked for, as far as it got.
    struct Request
    {
        int version = 0;       // 4 or 5; 0 when the first byte was neither
        std::string host;      // the target: an address's numbers or the name sent
        bool nameSent = false; // SOCKS4a or SOCKS5 with a domain name
        uint16_t port = 0;
        std::string user;      // SOCKS4 USERID or the SOCKS5 user name
        std::string password;  // SOCKS5 only
        bool complete = false; // the connect request was read whole
    };
    std::vector<Request> Requests();
    // Waits (bounded) until n connections have been served up to their answer.
    bool WaitForRequests(int n, int timeoutMs);

private:
    void Serve(int fd, size_t index);
    bool ServeSocks4(int fd, Request* request, int* target);
    bool ServeSocks5(int fd, Request* request, int* target);
    bool Read(int fd, size_t count, std::string* out);
    bool ReadUntilNul(int fd, std::string* out);
    // Connects to a loopback target; -1 for any other target or nothing listening.
    int ConnectTarget(const Request& request);

    dkSocksRelayScript m_script;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Request> m_requests;
    int m_served = 0;
    dkPeerListener m_listener; // last: it goes first, before the state its handlers use
};
