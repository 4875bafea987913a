#pragma once

#include <asio.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct ares_channeldata;
struct ares_addrinfo;

// Looks host names up on an Asio event loop without a thread of its own: c-ares
// reads /etc/hosts and sends the queries, the loop watches c-ares' sockets and its
// time-outs. Every lookup starts at once, however many others are under way, so a
// name whose server is slow holds up no other name.
class dkNameResolver
{
public:
    // The addresses found for a name, in the order to try them; none when the name
    // did not resolve.
    using Done = std::function<void(std::vector<asio::ip::address>)>;

    explicit dkNameResolver(asio::io_context& loop);
    ~dkNameResolver();
    dkNameResolver(const dkNameResolver&) = delete;
    dkNameResolver& operator=(const dkNameResolver&) = delete;

    // The name servers to ask, in c-ares' list form ("127.0.0.1:5353,[::1]:53", port
    // 53 where none is given; empty: the system's configuration), how long one query
    // waits for an answer and how many times it is sent to each server. Applies to
    // the channel the next lookup opens.
    void Configure(std::string nameServers, std::chrono::milliseconds tryTimeout, int tries);

    // Starts looking name up. done runs on the loop, never from within Lookup and
    // never once Close has ended the lookup. Servers that cannot be used (a list
    // c-ares does not take) resolve nothing.
    void Lookup(const std::string& name, Done done);

    // Starts looking up the name address resolves back to ("" when none), by the
    // same rules as Lookup. A loopback address is named from the hosts file alone,
    // "localhost" where the file does not name it: a name server knows nothing of
    // this machine's loopback, and asking one costs seconds where it never answers.
    using NameDone = std::function<void(std::string)>;
    void LookupName(const asio::ip::address& address, NameDone done);

    // Ends every lookup under way without running its done and gives every socket
    // back to c-ares, which closes it. The loop then has nothing of the resolver left
    // to wait for. A later Lookup opens a new channel.
    void Close();

    asio::io_context& Loop() { return m_loop; }

private:
    struct Request;
    struct NameRequest;
    struct Watch;

    bool Open();
    void WatchSocket(int fd, bool read, bool write);
    void Arm(const std::shared_ptr<Watch>& watch);
    void Process(int readFd, int writeFd);
    void ScheduleTimeout();
    static void OnSocketState(void* data, int fd, int readable, int writable);
    static void OnAnswer(void* arg, int status, int timeouts, ares_addrinfo* result);
    static void OnName(void* arg, int status, int timeouts, char* node, char* service);

    asio::io_context& m_loop;
    ares_channeldata* m_channel = nullptr;
    bool m_unusable = false; // the last Open failed: lookups resolve nothing until Configure
    std::string m_nameServers;
    std::chrono::milliseconds m_tryTimeout{5000};
    int m_tries = 2;
    std::map<int, std::shared_ptr<Watch>> m_watches;
    asio::steady_timer m_timer;
};

// The addresses of a host text with port, in the order to try them: an IPv4 or IPv6
// literal (brackets allowed) at once, digits and dots that are no address never (no
// name server is asked in vain), a name through resolver. forProxy keeps only the
// addresses a proxy can have (dkIsProxyEndpointAddress, and a port of 1-65535);
// resolved says whether the text named any address at all. then runs on the
// resolver's loop, never from within this call; lookingUp, when given, is told the
// name while a name server is asked and "" once it has answered.
using dkResolveDone = std::function<void(std::vector<asio::ip::tcp::endpoint> found, bool resolved)>;
void dkResolveHost(dkNameResolver& resolver, const std::string& host, uint16_t port, bool forProxy,
                   dkResolveDone then, std::function<void(const std::string&)> lookingUp = {});
