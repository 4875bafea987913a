#pragma once

#include "support/peer_listener.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// How a dkSocksPeer answers.
enum class dkSocksPeerKind
{
    Socks4,                 // SOCKS4 and SOCKS4a; the peer is itself the far end of the tunnel
    Socks5RefusesEveryMethod, // answers every SOCKS5 greeting with "no acceptable method" (0xFF)
};

struct dkSocksPeerScript
{
    dkSocksPeerKind kind = dkSocksPeerKind::Socks4;
    int socks4Code = 90; // the reply's CD: 90 grants, 91-93 refuse
    // Socks4, granted: the answer to the request that comes through the tunnel, sent
    // once that request is complete (as the program writes requests).
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // Socks4: a first byte that is not 4 gets a SOCKS4 refusal (CD 91) before the
    // close, as some servers answer what they cannot read.
    bool refusesOtherVersions = false;
};

// A SOCKS server on 127.0.0.1 for tests, serving any number of connections at
// once. Like a real one it closes a connection at once when its first byte is not
// its protocol's version (4, or 5), unless told to refuse it in words. It records the SOCKS request of each
// connection and, for a granted SOCKS4 tunnel, the bytes that came through it.
// Nothing is ever connected onwards, so no test can leave the machine.
class dkSocksPeer
{
public:
    explicit dkSocksPeer(dkSocksPeerScript script = {});
    ~dkSocksPeer();
    dkSocksPeer(const dkSocksPeer&) = delete;
    dkSocksPeer& operator=(const dkSocksPeer&) = delete;

    uint16_t Port() const { return m_listener.Port(); }
    int Accepted() const { return m_listener.Accepted(); }

    struct Connection
    {
        std::string socks;  // the SOCKS request (or greeting) as it came
        std::string tunnel; // what came through a granted tunnel
    };
    // Per connection that sent a byte of its protocol, in the order they came.
    std::vector<Connection> Connections();

private:
    void Serve(int fd);
    void ServeSocks4(int fd, std::string received);
    bool ReadMore(int fd, std::string* received);

    dkSocksPeerScript m_script;
    std::mutex m_mutex;
    std::vector<Connection> m_connections;
    dkPeerListener m_listener; // last: it goes first, before the state its handlers use
};
