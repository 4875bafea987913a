/*
 * Runs an HTTP server that answers a request with text built from the peer's address and port and
 * the request's own bytes, over plain TCP and, when asked for, TLS as well. dkRunJudge() reads the
 * options, opens the listeners, prints their URLs and runs the event loop until SIGINT or SIGTERM.
 * Server accepts and counts; an accepted socket becomes a Connection, which goes from Read() to
 * Answer() to Close() and lives as long as some handler holds it. One thread runs all the
 * handlers, so the counters and the set of open connections need no lock.
 */
#include "judge/judge_server.h"

#include "base/number_text.h"
#include "base/version.h"
#include "wire/judge_answer.h"
#include "wire/reply_framing.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

// A request longer than this is refused with 413 and nothing of it is echoed.
constexpr size_t kRequestLimit = 64 * 1024;
// Connections served at once; further ones wait in the listen queue.
constexpr size_t kMaxConnections = 1000;
// Each connection ends this long after it was accepted, whatever its peer does.
constexpr int kConnectionMs = 10000;
// How often the count line is written.
constexpr auto kCountEvery = std::chrono::minutes(1);
// How much is read at once.
constexpr size_t kReadChunk = 16 * 1024;

// Totals since the start. The last three need not add up to connections: a failed handshake, or a
// peer that leaves without sending a byte, is counted in connections alone.
struct Counts
{
    unsigned long long connections = 0;
    unsigned long long answered = 0;
    unsigned long long refused = 0;
    unsigned long long timedOut = 0;
};

// Gives the status line and headers up to the blank line; the caller appends a body of exactly
// length bytes.
std::string Head(std::string_view status, size_t length)
{
    std::string head = "HTTP/1.1 ";
    head.append(status);
    head.append("\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
                "Cache-Control: no-store\r\nContent-Length: ");
    head.append(std::to_string(length));
    head.append("\r\nConnection: close\r\n\r\n");
    return head;
}

// The address as a peer would be told: a v4-mapped IPv6 address (from the
// dual-stack listener) as the IPv4 address it maps.
std::string AddressText(const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

class Server;

// What the server needs of a connection to end it when the judge stops.
class Closable
{
public:
    // Plain and TLS connections are different template instances; this common base lets Server
    // keep both in one set.
    virtual ~Closable() = default;
    virtual void Close() = 0;
};

// One connection, from its accept to its close.
template <class Stream>
class Connection : public Closable, public std::enable_shared_from_this<Connection<Stream>>
{
public:
    // The further arguments go to the stream's constructor: the socket alone for plain TCP, the
    // socket and the TLS context for TLS.
    template <class... Args>
    Connection(Server& server, int deadlineMs, Args&&... args);
    ~Connection();

    tcp::socket& Socket()
    {
        if constexpr (std::is_same_v<Stream, TlsStream>)
            return m_stream.next_layer();
        else
            return m_stream;
    }
    void Start();

private:
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

    void Read();
    void Answer(std::string_view status, std::string body);
    void Drain();
    void Close() override;

    Server& m_server;
    // Must stay declared before m_deadline, which is built from this stream's executor.
    Stream m_stream;
    asio::steady_timer m_deadline;
    int m_deadlineMs;
    std::string m_request;
    dkRequestHead m_head;
    // A member because async_write() reads from it until its handler runs, long after Answer() has
    // returned.
    std::string m_answer;
    bool m_answered = false;
    bool m_closed = false;
};

class Server
{
public:
    Server(asio::io_context& context, FILE* out, int deadlineMs)
        : m_context(context), m_out(out), m_deadlineMs(deadlineMs), m_countTimer(context)
    {
    }

    // Listens on endpoint; "" or why not.
    std::string Listen(const tcp::endpoint& endpoint, asio::ssl::context* tls, bool dualStack)
    {
        auto listener = std::make_unique<Listener>(m_context, tls);
        asio::error_code error;
        listener->acceptor.open(endpoint.protocol(), error);
        if (!error) {
            listener->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
            if (dualStack)
                listener->acceptor.set_option(asio::ip::v6_only(false), error);
            // Errors of the options above are dropped here, so that bind and listen decide whether
            // the endpoint can be used.
            error.clear();
            listener->acceptor.bind(endpoint, error);
        }
        if (!error)
            listener->acceptor.listen(asio::socket_base::max_listen_connections, error);
        // The listener has not been added to m_listeners yet, so its socket closes on return and
        // ListenOn() can try the same port again over IPv4.
        if (error)
            return error.message();
        m_listeners.push_back(std::move(listener));
        return {};
    }

    // The index is the order of the successful Listen() calls, which dkRunJudge() matches with its
    // own list of places. Where port 0 was asked for, this is the port the system chose.
    uint16_t Port(size_t listener) const { return m_listeners[listener]->acceptor.local_endpoint().port(); }

    void Start()
    {
        for (auto& listener : m_listeners)
            Accept(*listener);
        ScheduleCount();
    }

    // Closes the listeners and every connection: the loop then runs out of work.
    void Stop()
    {
        // Set before anything is closed, so that a handler already queued sees it and neither
        // accepts nor arms a timer again.
        m_stopped = true;
        for (auto& listener : m_listeners) {
            listener->acceptor.close();
            listener->retry.cancel();
        }
        m_countTimer.cancel();
        // Close() just starts a connection's end: its cancelled handlers still have to run, and
        // the last one to let go destroys it, which erases it from m_open. Walking a copy keeps
        // this loop independent of such changes.
        const std::set<Closable*> open = m_open;
        for (Closable* connection : open)
            connection->Close();
    }

    Counts& Tally() { return m_counts; }

    void Began(Closable* connection) { m_open.insert(connection); }

    void Ended(Closable* connection)
    {
        // Called from the connection's destructor, so its slot is free once no handler holds it
        // any more, not as soon as its socket is closed.
        m_open.erase(connection);
        --m_active;
        if (m_paused && !m_stopped && m_active < kMaxConnections) {
            m_paused = false;
            for (auto& listener : m_listeners)
                Accept(*listener);
        }
    }

private:
    struct Listener
    {
        Listener(asio::io_context& context, asio::ssl::context* tlsContext)
            : acceptor(context), tls(tlsContext), retry(context)
        {
        }
        tcp::acceptor acceptor;
        asio::ssl::context* tls;
        asio::steady_timer retry;
        bool accepting = false;
    };

    void Accept(Listener& listener)
    {
        // Start(), the accept handler, the retry timer and Ended() all come here; the flag keeps
        // each listener to one pending accept.
        if (m_stopped || listener.accepting)
            return;
        if (m_active >= kMaxConnections) {
            m_paused = true;
            return;
        }
        listener.accepting = true;
        listener.acceptor.async_accept([this, &listener](const asio::error_code& error, tcp::socket socket) {
            listener.accepting = false;
            if (error == asio::error::operation_aborted || m_stopped)
                return;
            if (error) {
                // Out of descriptors or the like: try again in a moment.
                listener.retry.expires_after(std::chrono::milliseconds(100));
                // A failed accept is likely to fail again at once, and without the pause the loop
                // would spin. Stop() cancels this timer, which arrives as an error in e.
                listener.retry.async_wait([this, &listener](const asio::error_code& e) {
                    if (!e)
                        Accept(listener);
                });
                return;
            }
            // Counted before the Connection exists; the matching decrement is in Ended(). A
            // Connection made anywhere else would have to raise m_active as well, or the count
            // would fall below zero and wrap.
            ++m_active;
            ++m_counts.connections;
            if (m_active >= kMaxConnections) {
                // At the cap no listener may take one more: what the others wait
                // for is cancelled, and Ended() starts them again.
                m_paused = true;
                for (auto& other : m_listeners)
                    if (other.get() != &listener)
                        other->acceptor.cancel();
            }
            if (listener.tls)
                std::make_shared<Connection<TlsStream>>(*this, m_deadlineMs, std::move(socket), *listener.tls)
                    ->Start();
            else
                std::make_shared<Connection<tcp::socket>>(*this, m_deadlineMs, std::move(socket))->Start();
            // Comes after the new connection has been counted, so at the cap this call sets
            // m_paused instead of taking one more.
            Accept(listener);
        });
    }

    void ScheduleCount()
    {
        m_countTimer.expires_after(kCountEvery);
        // Each run arms the next. The pending wait would keep the event loop from ending, so
        // Stop() cancels it.
        m_countTimer.async_wait([this](const asio::error_code& error) {
            if (error || m_stopped)
                return;
            std::fprintf(m_out, "%llu connections, %llu answered, %llu refused (413), %llu timed out\n",
                         m_counts.connections, m_counts.answered, m_counts.refused, m_counts.timedOut);
            std::fflush(m_out);
            ScheduleCount();
        });
    }

    asio::io_context& m_context;
    FILE* m_out;
    int m_deadlineMs;
    asio::steady_timer m_countTimer;
    // The accept and retry handlers hold references to the listeners; behind unique_ptr their
    // addresses stay the same when the vector grows.
    std::vector<std::unique_ptr<Listener>> m_listeners;
    Counts m_counts;
    // Plain pointers that own nothing: a connection enters in its constructor and leaves in its
    // destructor.
    std::set<Closable*> m_open;
    size_t m_active = 0;
    bool m_paused = false;
    bool m_stopped = false;
};

template <class Stream>
template <class... Args>
Connection<Stream>::Connection(Server& server, int deadlineMs, Args&&... args)
    : m_server(server), m_stream(std::forward<Args>(args)...), m_deadline(m_stream.get_executor()),
      m_deadlineMs(deadlineMs)
{
    m_server.Began(this);
}

template <class Stream>
Connection<Stream>::~Connection()
{
    m_server.Ended(this);
}

// Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
// object. The deadline is armed before the handshake, so a peer that stalls in TLS is ended too,
// and it is not extended by later reads.
template <class Stream>
void Connection<Stream>::Start()
{
    auto self = this->shared_from_this();
    m_deadline.expires_after(std::chrono::milliseconds(m_deadlineMs));
    m_deadline.async_wait([self](const asio::error_code& error) {
        if (error)
            return;
        // The timer may already have expired, with its handler queued, when Close() cancels it, so
        // m_closed is asked here too. A connection cut off while its answer is being sent does not
        // count as timed out.
        if (!self->m_answered && !self->m_closed)
            ++self->m_server.Tally().timedOut;
        self->Close();
    });
    if constexpr (kTls) {
        m_stream.async_handshake(asio::ssl::stream_base::server, [self](const asio::error_code& error) {
            if (error)
                self->Close();
            else
                self->Read();
        });
    } else {
        Read();
    }
}

template <class Stream>
void Connection<Stream>::Read()
{
    const size_t have = m_request.size();
    // One byte more than the limit may be read, which is how a request that is too long shows
    // itself: with 65536 bytes held the room is 1, and a 65537th byte leads to the 413. Read() is
    // not called again beyond that, so the room never reaches 0.
    const size_t room = std::min(kReadChunk, kRequestLimit + 1 - have);
    // The read writes straight into m_request, which must not change until the handler has run;
    // the handler then cuts it back to the bytes that arrived.
    m_request.resize(have + room);
    auto self = this->shared_from_this();
    m_stream.async_read_some(asio::buffer(&m_request[have], room), [self, have](const asio::error_code& error,
                                                                                 size_t n) {
        self->m_request.resize(have + n);
        if (self->m_closed)
            return;
        const std::string_view bytes = self->m_request;
        // Where the request ends changes only with a line end, or once its length
        // is known: a peer that sends a byte at a time costs a scan per line, not per byte.
        if (std::memchr(bytes.data() + have, '\n', n) != nullptr)
            self->m_head = dkExamineRequest(bytes);
        else if (self->m_head.length != 0 && bytes.size() >= self->m_head.length)
            self->m_head.framing = dkRequestFraming::Complete;
        const dkRequestHead& head = self->m_head;
        // A request whose known length is already too great is refused before the rest of it
        // arrives; the size check catches one whose length is not known yet.
        if (head.length > kRequestLimit || bytes.size() > kRequestLimit) {
            ++self->m_server.Tally().refused;
            self->Answer("413 Content Too Large", "the request is longer than 65536 bytes\n");
            return;
        }
        if (head.framing == dkRequestFraming::Complete) {
            self->Answer("200 OK", {});
            return;
        }
        if (error) {
            // A peer that stops sending before its request is whole gets what arrived.
            const bool ended = error == asio::error::eof || error == asio::ssl::error::stream_truncated;
            // A peer that leaves without sending anything gets no answer, and other errors, such
            // as a reset, just close the connection.
            if (ended && !bytes.empty())
                self->Answer("200 OK", {});
            else
                self->Close();
            return;
        }
        self->Read();
    });
}

// Answers status; a 200 answer's body is what was seen of the request.
template <class Stream>
void Connection<Stream>::Answer(std::string_view status, std::string body)
{
    // Set before the write starts, so that a deadline that fires while the answer is on its way is
    // not added to timedOut.
    m_answered = true;
    // An empty body is the callers' sign for a 200 answer, to be built here; the 413 brings its
    // own text and skips this part, the answered count included.
    if (body.empty()) {
        if (m_head.framing == dkRequestFraming::Complete && m_head.length < m_request.size())
            m_request.resize(static_cast<size_t>(m_head.length)); // bytes past the request are not its
        asio::error_code error;
        // Asked while the socket is still open. It fails when the peer has already gone, and then
        // there is nobody to answer.
        const tcp::endpoint peer = Socket().remote_endpoint(error);
        if (error) {
            Close();
            return;
        }
        body = dkWriteJudgeAnswer(RELAYPROBER_VERSION, AddressText(peer.address()), peer.port(), m_request);
        ++m_server.Tally().answered;
    }
    // Swapping with an empty string gives the memory back, where clear() may keep it. With 1000
    // connections of up to 64 KiB each, that is some 62 MiB not held while the answers are sent.
    std::string().swap(m_request);
    m_answer = Head(status, body.size());
    m_answer += body;
    std::string().swap(body);
    auto self = this->shared_from_this();
    asio::async_write(m_stream, asio::buffer(m_answer), [self](const asio::error_code& error, size_t) {
        std::string().swap(self->m_answer);
        if (error || self->m_closed) {
            self->Close();
            return;
        }
        if constexpr (kTls) {
            // Sends the TLS closing alert and waits for the peer's; whatever comes of it, the
            // connection is closed. The deadline still bounds the wait.
            self->m_stream.async_shutdown([self](const asio::error_code&) { self->Close(); });
        } else {
            // Ends our sending side alone: the peer sees the end of the answer while we can still
            // read.
            asio::error_code ignored;
            self->Socket().shutdown(tcp::socket::shutdown_send, ignored);
            self->Drain();
        }
    });
}

// Reads and drops what the peer still sends until it closes, so that closing does
// not reset the connection before the answer has reached it.
template <class Stream>
void Connection<Stream>::Drain()
{
    // Shared by all connections that drain: what lands here is never looked at, so they may
    // overwrite each other's bytes.
    static char sink[4096];
    auto self = this->shared_from_this();
    Socket().async_read_some(asio::buffer(sink), [self](const asio::error_code& error, size_t) {
        if (error || self->m_closed)
            self->Close();
        else
            self->Drain();
    });
}

template <class Stream>
void Connection<Stream>::Close()
{
    // The deadline, Stop() and the handlers may each call this for the same connection; the first
    // call does the work.
    if (m_closed)
        return;
    m_closed = true;
    asio::error_code ignored;
    // The timer's handler holds the connection, so left running it would keep a finished one, and
    // its place under the cap, until the deadline.
    m_deadline.cancel();
    // Pending operations end with an error, and their handlers then let go of the connection.
    Socket().close(ignored);
}

struct Place
{
    bool given = false;
    std::string address; // "" for every address
    uint16_t port = 0;
};

// "[ADDRESS:]PORT", IPv6 addresses in brackets.
bool ParsePlace(std::string_view text, Place* place)
{
    // Without a colon the whole text is the port. "[::1]:8080" has its "]:" at 4, which gives the
    // three characters "::1" and the port "8080"; ":8080" leaves the address empty, meaning every
    // address.
    std::string_view portText = text;
    place->address.clear();
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find("]:");
        if (close == std::string_view::npos)
            return false;
        place->address = std::string(text.substr(1, close - 1));
        portText = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        place->address = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
        if (place->address.find(':') != std::string::npos)
            return false; // an IPv6 address goes in brackets
    }
    // Port 0 takes any free port; the URLs printed then say which.
    uint16_t port = 0;
    if (portText != "0" && !dkDigitsToPort(portText, &port))
        return false;
    // Numeric addresses pass, host names do not. ListenOn() relies on this check, as it parses the
    // address again with the form of make_address() that throws.
    if (!place->address.empty()) {
        asio::error_code error;
        asio::ip::make_address(place->address, error);
        if (error)
            return false;
    }
    place->port = port;
    // Set last: after a failure address may already have been written, but given is still false.
    place->given = true;
    return true;
}

struct Options
{
    Place plain;
    Place tls;
    std::string cert;
    std::string key;
    int deadlineMs = kConnectionMs;
};

// "" or what is wrong with the options.
std::string ParseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view name = argv[i];
        std::string_view value;
        bool hasValue = false;
        // Both "--judge=8080" and "--judge 8080" are read. In the second form value is just a look
        // at the next argument, which stays an option of its own unless take() claims it.
        if (const size_t eq = name.find('='); name.substr(0, 2) == "--" && eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        } else if (i + 1 < argc) {
            value = argv[i + 1];
        }
        // Claims the option's value. For the separate form it steps i past it, so it must run once
        // for an option: a second call would swallow the argument after it.
        const auto take = [&]() -> bool {
            if (!hasValue) {
                if (i + 1 >= argc)
                    return false;
                ++i;
            }
            return true;
        };
        const auto place = [&](Place* where) -> std::string {
            if (where->given)
                return std::string(name) + " is given twice";
            if (!take())
                return std::string(name) + " needs [ADDRESS:]PORT";
            if (!ParsePlace(value, where))
                return std::string(name) + ": not [ADDRESS:]PORT: " + std::string(value);
            return {};
        };
        const auto file = [&](std::string* where) -> std::string {
            if (!where->empty())
                return std::string(name) + " is given twice";
            // An empty file name is refused because an empty string means "not given" in the
            // checks for repeated and missing options.
            if (!take() || value.empty())
                return std::string(name) + " needs a FILE";
            *where = std::string(value);
            return {};
        };
        std::string why;
        if (name == "--judge")
            why = place(&options->plain);
        else if (name == "--judge-https")
            why = place(&options->tls);
        else if (name == "--judge-cert")
            why = file(&options->cert);
        else if (name == "--judge-key")
            why = file(&options->key);
        else if (name == "--judge-test-deadline-ms") {
            // Not in the help: lets tests of the time-out run in less than 10 s.
            if (!take())
                return "--judge-test-deadline-ms needs a number";
            double ms = 0;
            // The upper bound is the normal deadline, so the option can shorten it but not
            // lengthen it.
            if (!dkOptionTextToNumber(value, &ms) || ms < 1 || ms > kConnectionMs)
                return "--judge-test-deadline-ms: 1 to 10000";
            options->deadlineMs = static_cast<int>(ms);
        } else
            why = "not an option of the judge: " + std::string(argv[i]);
        if (!why.empty())
            return why;
    }
    if (!options->plain.given)
        return "--judge [ADDRESS:]PORT is needed";
    // Either all three are there or none: a certificate alone, for example, makes the first
    // comparison false != true.
    if (options->tls.given != !options->cert.empty() || options->tls.given != !options->key.empty())
        return "--judge-https, --judge-cert and --judge-key go together";
    return {};
}

std::string TlsError()
{
    char text[256] = "";
    // Takes the oldest error in OpenSSL's queue; the rest are cleared so that a later report does
    // not start with a leftover of this one.
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return text;
}

// The URLs a judge listening on every address serves: one for each address of the
// machine's interfaces that is up (link-local IPv6 ones need a zone and are left
// out).
std::vector<std::string> InterfaceHosts(bool withIpv6)
{
    std::vector<std::string> hosts;
    ifaddrs* list = nullptr;
    // An empty list costs the printed URLs and nothing else; the judge still listens.
    if (getifaddrs(&list) != 0)
        return hosts;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs() may list an interface without an address, so the pointer is checked before
        // its family is read.
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP))
            continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            // make_address_v4() takes the number in host order, while the sockaddr holds it in
            // network order.
            hosts.push_back(asio::ip::make_address_v4(ntohl(in->sin_addr.s_addr)).to_string());
        } else if (withIpv6 && entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
            const asio::ip::address_v6 address(bytes);
            if (!address.is_link_local())
                hosts.push_back("[" + address.to_string() + "]");
        }
    }
    freeifaddrs(list);
    return hosts;
}

std::string UrlHost(const std::string& address)
{
    // Only an IPv6 address contains a colon: "::1" becomes "[::1]", so that the port after it can
    // be told apart.
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Listens on place; "" or why not.
std::string ListenOn(Server& server, const Place& place, asio::ssl::context* tls, bool* dualStack)
{
    if (!place.address.empty())
        return server.Listen(tcp::endpoint(asio::ip::make_address(place.address), place.port), tls, false);
    // Every address: IPv6 and IPv4 on one socket, or IPv4 alone where IPv6 is off.
    *dualStack = true;
    // Any failure here leads to the IPv4 try, a port in use as well; the reason reported is then
    // that of the second try.
    if (server.Listen(tcp::endpoint(tcp::v6(), place.port), tls, true).empty())
        return {};
    *dualStack = false;
    return server.Listen(tcp::endpoint(tcp::v4(), place.port), tls, false);
}

void RaiseDescriptorLimit()
{
    rlimit limit{};
    // A process may raise its soft limit up to the hard one without privileges. Each connection
    // needs a descriptor; if the limit cannot be raised, the retry in Accept() deals with running
    // out.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

bool dkWantsJudge(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes "--judge", "--judge=..." and anything that starts with "--judge-", but not
        // "--judges". A misspelt judge option thus still gets here and is reported by
        // ParseOptions().
        if (arg.substr(0, 7) == "--judge" && (arg.size() == 7 || arg[7] == '-' || arg[7] == '='))
            return true;
    }
    return false;
}

// Returns 0 after a signal has ended it, 2 for bad options or an unusable certificate or key, and
// 3 when a place cannot be listened on.
int dkRunJudge(int argc, char** argv, FILE* out, FILE* err)
{
    Options options;
    if (const std::string why = ParseOptions(argc, argv, &options); !why.empty()) {
        std::fprintf(err, "relayprober: %s\n", why.c_str());
        return 2;
    }
    // The listeners keep a pointer to this context, so it is declared before the server and
    // outlives it.
    std::optional<asio::ssl::context> tls;
    if (options.tls.given) {
        tls.emplace(asio::ssl::context::tls_server);
        SSL_CTX* ctx = tls->native_handle();
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        // Reads a PEM file with the server's certificate first and the intermediate ones after it.
        if (SSL_CTX_use_certificate_chain_file(ctx, options.cert.c_str()) != 1) {
            std::fprintf(err, "relayprober: --judge-cert %s: %s\n", options.cert.c_str(), TlsError().c_str());
            return 2;
        }
        if (SSL_CTX_use_PrivateKey_file(ctx, options.key.c_str(), SSL_FILETYPE_PEM) != 1) {
            std::fprintf(err, "relayprober: --judge-key %s: %s\n", options.key.c_str(), TlsError().c_str());
            return 2;
        }
        if (SSL_CTX_check_private_key(ctx) != 1) {
            std::fprintf(err, "relayprober: --judge-key %s does not belong to --judge-cert %s: %s\n",
                         options.key.c_str(), options.cert.c_str(), TlsError().c_str());
            return 2;
        }
    }
    RaiseDescriptorLimit();

    // Must stay ahead of the server, whose timer and listeners use it. One thread calls run(); a
    // second one would need locks around the state of Server and of each Connection.
    asio::io_context context(1);
    Server server(context, out, options.deadlineMs);
    struct Served
    {
        const Place* place;
        const char* scheme;
        bool dualStack = false;
    };
    std::vector<Served> served = {{&options.plain, "http"}};
    if (options.tls.given)
        served.push_back({&options.tls, "https"});
    for (Served& s : served) {
        // The fifth character of the scheme is 's' in "https" and the closing NUL in "http", so
        // TLS goes to the second place alone.
        const std::string why = ListenOn(server, *s.place, s.scheme[4] == 's' ? &*tls : nullptr, &s.dualStack);
        if (!why.empty()) {
            const std::string host = s.place->address.empty() ? "*" : UrlHost(s.place->address);
            std::fprintf(err, "relayprober: cannot listen on %s:%u: %s\n", host.c_str(), s.place->port,
                         why.c_str());
            return 3;
        }
    }
    for (size_t i = 0; i < served.size(); ++i) {
        const std::string port = std::to_string(server.Port(i));
        std::vector<std::string> hosts;
        if (served[i].place->address.empty())
            hosts = InterfaceHosts(served[i].dualStack);
        else
            hosts = {UrlHost(served[i].place->address)};
        for (const std::string& host : hosts)
            std::fprintf(out, "%s://%s:%s/\n", served[i].scheme, host.c_str(), port.c_str());
    }
    // Output to a pipe or file is buffered in blocks; without the flush a program waiting for the
    // URLs might not see them while the judge runs.
    std::fflush(out);

    asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&](const asio::error_code& error, int) {
        if (error)
            return;
        server.Stop();
    });
    server.Start();
    // Returns when no work is left: after Stop() the cancelled accepts and timers and the closed
    // connections run their last handlers, and then the loop is empty.
    context.run();
    return 0;
}
