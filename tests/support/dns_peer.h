#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <utility>

// How the test name server answers one name: with this address after this delay,
// to A queries for an IPv4 address and to AAAA queries for an IPv6 one. Queries of
// the other type get an empty answer after the same delay. A reverse name
// ("7.2.0.192.in-addr.arpa", see dkReverseName) answers PTR queries with the name it
// points to instead.
struct dkDnsAnswer
{
    dkDnsAnswer(std::string address = {}, int delayMs = 0) : address(std::move(address)), delayMs(delayMs) {}
    static dkDnsAnswer PointerTo(std::string name, int delayMs = 0)
    {
        dkDnsAnswer answer({}, delayMs);
        answer.pointsTo = std::move(name);
        return answer;
    }

    std::string address;
    int delayMs = 0;
    std::string pointsTo;
};

// A DNS server on 127.0.0.1 (UDP) for tests, so that lookups never leave the
// machine: it answers the names it is given as told and every other name at once
// with "no such name" (NXDOMAIN).
class dkDnsPeer
{
public:
    explicit dkDnsPeer(std::map<std::string, dkDnsAnswer> names);
    ~dkDnsPeer();
    dkDnsPeer(const dkDnsPeer&) = delete;
    dkDnsPeer& operator=(const dkDnsPeer&) = delete;

    // "127.0.0.1:PORT", as a list of name servers takes it.
    std::string Server() const;
    // Queries received so far.
    int Queries() const { return m_queries; }

private:
    void Serve();

    std::map<std::string, dkDnsAnswer> m_names;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
    std::thread m_thread;
};

// The name a reverse lookup of address asks for: "7.2.0.192.in-addr.arpa", or the
// nibbles under ip6.arpa for IPv6; "" for text that is no address.
std::string dkReverseName(const std::string& address);
