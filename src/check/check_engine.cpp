#include "check/check_engine.h"

#include "base/defaults.h"
#include "base/number_text.h"
#include "net/link.h"
#include "net/name_resolver.h"
#include "wire/check_host.h"
#include "wire/reply_framing.h"
#include "wire/request_text.h"
#include "wire/socks.h"
#include "wire/tls_client.h"
#include "wire/tunnel.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <openssl/ssl.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <tuple>

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string dkCheckRequestBytes(const dkCheckRequest& request, uint16_t keepAlive)
{
    if (request.exact)
        return dkExactRequest(request.exactBytes, dkProxyRoute(), false);
    return dkComposeRequest(request.mode, request.path, request.host, request.body, dkNormaliseKeepAlive(keepAlive),
                            request.soapAction, dkProxyRoute(), request.choices);
}

size_t dkRaiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? static_cast<size_t>(1) << 20 : static_cast<size_t>(limit.rlim_cur);
}

size_t dkConnectionRoom()
{
    const size_t fileLimit = dkRaiseOpenFileLimit();
    // Leave room for the program's own files, the lookups and the toolkit.
    return fileLimit > 128 ? fileLimit - 64 : std::max<size_t>(1, fileLimit / 2);
}

std::string dkConnectTimeoutText(int64_t connectTimeoutMs)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(connectTimeoutMs) / 1000);
    return std::string("no answer within the connect time-out of ") + seconds + " s";
}

namespace {

int64_t MicrosSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// How long one query of a name lookup waits for an answer (it is sent twice to each
// server): a third of the longest time-out the check has, and no longer than the
// system's resolver would wait. A lookup still under way when its proxy's time-out
// ends is of no use to anyone.
std::chrono::milliseconds LookupTryTimeout(const std::vector<dkCheckTarget>& targets, const dkCheckOptions& options)
{
    int64_t longestMs = options.timeoutMs;
    if (longestMs <= 0)
        for (const dkCheckTarget& target : targets)
            longestMs = std::max<int64_t>(longestMs, 1000 * std::max<int64_t>(1, target.timeoutSeconds));
    return std::chrono::milliseconds(std::clamp<int64_t>(longestMs / 3, 100, 5000));
}

bool IsSocks(dkProxyKind kind) { return kind != dkProxyKind::Http; }

// socks4:// and socks5:// have this program look the Host name up; the others send it.
bool ResolvesHostHere(dkProxyKind kind) { return kind == dkProxyKind::Socks4 || kind == dkProxyKind::Socks5; }

// The first line of bytes a peer sent, as a person reads it in place of a status line.
std::string FirstLineOf(const std::string& bytes)
{
    return bytes.substr(0, bytes.find_first_of("\r\n"));
}

class Probe;

} // namespace

struct dkCheckEngine::Run
{
    Run(dkCheckEngine* owner, std::vector<dkCheckTarget> targets, const dkCheckRequest& request,
        const dkCheckOptions& options, size_t concurrency, const dkOrigin& origin,
        std::unique_ptr<asio::ssl::context> tls)
        : owner(owner),
          targets(std::move(targets)),
          request(request),
          options(options),
          concurrency(concurrency),
          origin(origin),
          tls(std::move(tls)),
          resolver(loop),
          probes(this->targets.size()),
          connecting(new std::atomic<bool>[this->targets.size()]()),
          deadlineTimer(loop),
          flushTimer(loop),
          rateTimer(loop)
    {
        method = request.exact ? dkRequestMethodOf(request.exactBytes) : request.choices.method;
        resolver.Configure(options.nameServers, LookupTryTimeout(this->targets, options), 2);
        if (origin.https) {
            socksHost = origin.host;
            socksPort = origin.port;
        } else {
            dkOrigin target;
            socksHostProblem = dkReadPlainTarget(request.host, &target);
            socksHost = target.host;
            socksPort = target.port;
        }
        asio::error_code ec;
        asio::ip::make_address(socksHost, ec);
        socksHostIsAddress = !ec;
    }

    std::shared_ptr<const std::string> RequestFor(uint16_t keepAlive, const dkProxyRoute& route);
    // Runs then once the Host's addresses are known (at once when they are); the
    // name is looked up once a check, by the first proxy that needs it.
    void WhenHostKnown(std::function<void()> then);
    void LaunchMore();
    // Starts the row's try; false when the row ends at once without a connection.
    bool Launch(size_t index, unsigned tries);
    // Whether --rate holds the next start back; arms the timer that resumes starting.
    bool RateHoldsBack();
    void Finished(dkCheckResult&& result, bool wasActive);
    // The proxy of this row is to be ended ms milliseconds from now, unless it has
    // ended by then; with an attempt, only when that attempt's connect is still
    // under way then.
    void AddDeadline(size_t index, int64_t ms, unsigned attempt = 0);
    void ArmDeadlineTimer(Clock::time_point at);
    void CancelDeadlineTimer();
    // Ends every proxy whose deadline has come; forgets those that ended before it.
    void SweepDeadlines();
    void ScheduleFlush();
    void StopAll();

    // One thread runs the loop, and only it touches the sockets and timers: they need
    // no locks of their own. (Stop posts to the loop from the owner's thread.)
    asio::io_context loop{ASIO_CONCURRENCY_HINT_UNSAFE_IO}; // first: destroyed last, after everything that uses it
    dkCheckEngine* owner;
    std::vector<dkCheckTarget> targets;
    dkCheckRequest request;
    dkCheckOptions options;
    size_t concurrency;
    // An https:// Host: where TLS goes, and the one context every connection is made
    // from (set up once: loading the system's certificates takes a while).
    dkOrigin origin;
    std::unique_ptr<asio::ssl::context> tls;
    // The request's method, which the reply's framing depends on.
    std::string method;
    std::string connectRequest; // proxy mode over TLS: the CONNECT every proxy without a user gets
    // Where a SOCKS proxy is asked to connect: the Host field's server (an IPv6
    // literal without brackets), or why the field names none.
    std::string socksHost;
    uint16_t socksPort = 0;
    std::string socksHostProblem;
    bool socksHostIsAddress = false;
    enum class HostLookup { NotStarted, Running, Done } hostLookup = HostLookup::NotStarted;
    std::vector<asio::ip::address> hostAddresses;
    std::vector<std::function<void()>> hostWaiters;
    dkNameResolver resolver; // one channel a check, closed when the check ends
    // The request bytes by keep-alive and route: proxies that differ in neither share them.
    std::map<std::tuple<uint16_t, bool, std::string>, std::shared_ptr<const std::string>> requests;
    // The proxies under way, by row; empty where none is.
    std::vector<std::shared_ptr<Probe>> probes;
    // By row: its check has not got past the connect (a lookup or a connect under
    // way). Read by the owner's thread (Connecting).
    std::unique_ptr<std::atomic<bool>[]> connecting;
    // Deadlines by time-out in milliseconds. They are added as time goes on, so the
    // deadlines of one time-out come in the order they fall due; one timer waits for
    // the earliest of all, in place of a timer of each proxy's own.
    struct Deadline
    {
        Clock::time_point at;
        size_t index;
        unsigned attempt; // 0: the whole check's; else that attempt's connect
    };
    std::map<int64_t, std::deque<Deadline>> deadlines;
    asio::steady_timer deadlineTimer;
    Clock::time_point deadlineAt{};
    bool deadlineArmed = false;
    unsigned deadlineWait = 0; // counts the timer's waits: a wait replaced by another is stale
    size_t next = 0;
    size_t active = 0;
    bool launchPosted = false;
    bool stopping = false;
    std::vector<dkCheckResult> batch;
    asio::steady_timer flushTimer;
    bool flushArmed = false;
    Clock::time_point lastFlush{};
    // Rows to be tried again (row, the try it will be), started before new rows.
    std::deque<std::pair<size_t, unsigned>> again;
    // With a rate: when the next connection may start, and the timer that waits for it.
    Clock::time_point nextStartAt{};
    asio::steady_timer rateTimer;
    bool rateArmed = false;
};

namespace {

// One proxy's check: has a deadline (kept by the run), which ends the check of this
// proxy whatever it is waiting for, and owns the socket of the attempt under way. For an https:// Host
// the socket goes into a TLS stream once the tunnel is open (or at once in SOAP
// mode), and the request and the reply travel inside it. A SOCKS proxy gets the
// handshake to the Host first; the request then goes in origin form.
//
// Kind detection tries HTTP, then SOCKS5, then SOCKS4, each on a fresh connection
// within the one deadline; an attempt whose bytes show the kind decides it, and
// the check goes on in that kind. When none does, the first attempt's verdict
// stands. A user name HTTP cannot carry skips the HTTP attempt.
class Probe : public std::enable_shared_from_this<Probe>
{
public:
    Probe(dkCheckEngine::Run& run, size_t index, unsigned tries)
        : m_run(run),
          m_target(run.targets[index]),
          m_socket(run.loop),
          m_index(index),
          m_tries(tries)
    {
        m_result.index = index;
    }

    void Start(bool isAddress)
    {
        m_start = Clock::now();
        SetConnecting(true);
        m_detecting = m_run.options.detectKind && !m_target.kindGiven;
        // A user HTTP cannot carry is tried as SOCKS alone.
        const bool httpCannotCarry = m_target.hasCredentials && !dkBasicCredentialsProblem(m_target.user).empty();
        m_firstKind = m_detecting && httpCannotCarry ? dkProxyKind::Socks5 : dkProxyKind::Http;
        m_kind = m_detecting ? m_firstKind : m_target.kind;
        m_result.kind = m_kind;
        const int64_t ms = m_run.options.timeoutMs > 0 ? m_run.options.timeoutMs
                                                       : 1000 * std::max<int64_t>(1, m_target.timeoutSeconds);
        m_run.AddDeadline(m_index, ms);
        if (isAddress) {
            asio::error_code ec;
            const auto address = asio::ip::make_address(m_target.host, ec);
            m_endpoints = {tcp::endpoint(address, m_target.port)};
            StartAttempt();
            return;
        }
        m_phase = Phase::Lookup;
        // The lookup holds the probe weakly: the run keeps it alive meanwhile,
        // and an answer that comes after this proxy's check has ended is dropped.
        // Addresses no proxy can have are never connected to.
        std::weak_ptr<Probe> weak = shared_from_this();
        const uint16_t port = m_target.port;
        m_run.resolver.Lookup(m_target.host, [weak, port](std::vector<asio::ip::address> found) {
            auto self = weak.lock();
            if (!self || self->m_done)
                return;
            for (const asio::ip::address& address : found)
                if (dkIsProxyEndpointAddress(address))
                    self->m_endpoints.emplace_back(address, port);
            if (!self->m_endpoints.empty())
                self->StartAttempt();
            else
                self->Finish(found.empty() ? dkVerdict::NameNotResolved : dkVerdict::InvalidAddress);
        });
    }

    // Stop: ends without a result.
    void Abort()
    {
        m_done = true;
        Close();
    }

    // The proxy's time-out has passed: it ends with what it has.
    void OnDeadline()
    {
        if (m_done)
            return;
        m_deadlinePassed = true;
        switch (m_phase) {
        case Phase::Lookup: Finish(dkVerdict::NameNotResolved); break;
        case Phase::Connect: Finish(dkVerdict::ConnectTimeout); break;
        case Phase::HostLookup:
            FinishWithReason(dkVerdict::NameNotResolved,
                             "the Host name \"" + m_run.socksHost + "\" was not resolved within the time-out");
            break;
        case Phase::Socks:
            FinishWithReason(dkVerdict::ReplyTimeout, m_tunnelFirstByteUs < 0
                                                          ? ""
                                                          : "the SOCKS handshake did not end within the time-out");
            break;
        case Phase::Tunnel:
            if (m_tunnelFirstByteUs < 0)
                Finish(dkVerdict::ReplyTimeout);
            else // the answer began but its header block never ended
                FinishWithTunnelAnswer(m_tunnel.Finish());
            break;
        case Phase::Handshake:
            FinishWithReason(dkVerdict::TlsHandshakeFailed, "the handshake did not end within the time-out");
            break;
        case Phase::Reply:
            if (m_result.bytes > 0)
                FinishWithReply(dkReplyEnd::StillOpen);
            else
                Finish(dkVerdict::ReplyTimeout);
            break;
        }
    }

    // The connect time-out of an attempt has passed: a connect still under way then
    // was never answered.
    void OnConnectDeadline(unsigned attempt)
    {
        if (Stale(attempt) || m_phase != Phase::Connect)
            return;
        FinishWithReason(dkVerdict::ConnectTimeout, dkConnectTimeoutText(m_run.options.connectTimeoutMs));
    }

private:
    enum class Phase { Lookup, Connect, HostLookup, Socks, Tunnel, Handshake, Reply };

    // A handler of an attempt that has ended (or of a check that has) does nothing.
    bool Stale(unsigned attempt) const { return m_done || attempt != m_attempt; }

    // One connection to the proxy in the kind m_kind, everything of an earlier
    // attempt but the deadline gone.
    void StartAttempt()
    {
        ++m_attempt;
        m_result = dkCheckResult();
        m_result.index = m_index;
        m_result.kind = m_kind;
        m_tls.reset();
        m_socket = tcp::socket(m_run.loop);
        m_tunnel = dkTunnelReader();
        m_socks.reset();
        m_tunnelFirstByteUs = -1;
        m_resetSeen = false;
        m_closedSeen = false;
        m_connected = false;
        SetConnecting(true);
        m_hostKnown = true;
        if (IsSocks(m_kind) && ResolvesHostHere(m_kind) && !m_run.socksHostIsAddress &&
            m_run.socksHostProblem.empty()) {
            // Looked up beside the connect; the handshake starts when both are done.
            m_hostKnown = false;
            std::weak_ptr<Probe> weak = shared_from_this();
            const unsigned attempt = m_attempt;
            m_run.WhenHostKnown([weak, attempt] {
                auto self = weak.lock();
                if (!self || self->Stale(attempt))
                    return;
                self->m_hostKnown = true;
                if (self->m_connected)
                    self->StartSocks();
            });
        }
        m_phase = Phase::Connect;
        if (m_run.options.connectTimeoutMs > 0)
            m_run.AddDeadline(m_index, m_run.options.connectTimeoutMs, m_attempt);
        if (m_endpoints.size() == 1 && !IsSocks(m_kind) && !m_run.tls && !m_detecting) {
            ConnectThenWrite();
            return;
        }
        dkConnectInOrder(m_socket, m_endpoints,
                         [self = shared_from_this(), attempt = m_attempt](const asio::error_code& ec, size_t) {
                             if (!self->Stale(attempt))
                                 self->OnConnected(ec);
                         });
    }

    // A plain HTTP proxy at one address: the request is written as soon as the
    // connect is under way. The write waits for the connection; the first bytes that
    // go out say it is up, and a write that fails before says why the connect did
    // (the socket's own error, the one the connect would report). No step of its own
    // waits for the connect.
    void ConnectThenWrite()
    {
        const asio::error_code ec = dkStartConnect(m_socket, m_endpoints.front());
        if (ec) {
            asio::post(m_run.loop, [self = shared_from_this(), attempt = m_attempt, ec] {
                if (!self->Stale(attempt))
                    self->OnConnected(ec);
            });
            return;
        }
        WriteRequest(Phase::Connect);
    }

    void OnConnected(const asio::error_code& ec)
    {
        const bool tls = m_run.tls != nullptr;
        const bool socks = IsSocks(m_kind);
        if (ec) {
            // A peer may answer and reset at once; the network can then report the
            // reset before the answer was read. Whatever arrived is the reply. (A
            // proxy asked for a tunnel, or a server asked for TLS, has sent nothing
            // that could be read as an answer yet.)
            if (dkIsReset(ec) && !tls && !socks) {
                m_resetSeen = true;
                m_phase = Phase::Reply;
                Read();
                return;
            }
            if (dkIsReset(ec))
                Finish(dkVerdict::Reset);
            else
                Finish(ec == asio::error::timed_out ? dkVerdict::ConnectTimeout : dkVerdict::Refused);
            return;
        }
        m_result.connectUs = MicrosSince(m_start);
        m_connected = true;
        SetConnecting(false);
        if (socks) {
            m_phase = Phase::HostLookup;
            if (m_hostKnown)
                StartSocks();
        } else if (!tls) {
            WriteRequest();
        } else if (m_run.request.mode == MODE_SOAP) {
            Handshake();
        } else {
            OpenTunnel();
        }
    }

    // An HTTP proxy's route: Basic credentials where the row has a user.
    dkProxyRoute Route() const
    {
        dkProxyRoute route;
        route.socks = IsSocks(m_kind);
        if (!route.socks && m_target.hasCredentials)
            route.authorization = dkBasicCredentials(m_target.user, m_target.password);
        return route;
    }

    // The CONNECT, and the proxy's answer read as it arrives, up to its header block.
    void OpenTunnel()
    {
        m_phase = Phase::Tunnel;
        const std::string* request = &m_run.connectRequest;
        if (m_target.hasCredentials) {
            if (!dkConnectRequestBytes(m_run.origin.host, m_run.origin.port, dkConnectAuthorizationLines(Route()),
                                       &m_output)) {
                FinishWithReason(dkVerdict::InvalidAddress, "the user name or password cannot be sent on CONNECT");
                return;
            }
            request = &m_output;
        }
        WriteThenRead(*request, &Probe::ReadTunnelAnswer);
    }

    // Writes bytes that open a tunnel (they live until the write is done), then
    // reads the answer, whatever the write met.
    void WriteThenRead(const std::string& bytes, void (Probe::*read)())
    {
        asio::async_write(m_socket, asio::buffer(bytes), [self = shared_from_this(), attempt = m_attempt,
                                                          read](const asio::error_code& ec, size_t) {
            if (self->Stale(attempt))
                return;
            self->NoteWriteFailure(ec);
            ((*self).*read)();
        });
    }

    // Reads the next bytes of a tunnel's opening into m_chunk.
    void ReadChunk(size_t size, void (Probe::*then)(const asio::error_code&, size_t))
    {
        m_chunk.resize(size);
        m_socket.async_read_some(asio::buffer(m_chunk), [self = shared_from_this(), attempt = m_attempt,
                                                         then](const asio::error_code& ec, size_t n) {
            if (!self->Stale(attempt))
                ((*self).*then)(ec, n);
        });
    }

    void ReadTunnelAnswer() { ReadChunk(dkTunnelReader::LIMIT, &Probe::OnTunnelAnswer); }

    void OnTunnelAnswer(const asio::error_code& ec, size_t n)
    {
        if (n > 0 && m_tunnelFirstByteUs < 0)
            m_tunnelFirstByteUs = MicrosSince(m_start);
        dkTunnelState state = m_tunnel.Feed(std::string_view(m_chunk.data(), n));
        if (state == dkTunnelState::NeedMore && !ec) {
            ReadTunnelAnswer();
            return;
        }
        if (state == dkTunnelState::NeedMore)
            state = m_tunnel.Finish();
        if (state == dkTunnelState::Closed) {
            const bool reset = m_resetSeen || (ec && !dkIsClose(ec) && !m_closedSeen);
            Finish(reset ? dkVerdict::Reset : dkVerdict::ClosedWithoutReply);
            return;
        }
        if (state != dkTunnelState::Established) {
            FinishWithTunnelAnswer(state);
            return;
        }
        m_kindAnswered = true;
        m_result.tunnelUs = MicrosSince(m_start);
        // The client speaks first in TLS: a proxy that talks before the hello is
        // not a tunnel a handshake can go through.
        if (!m_tunnel.TakeLeftover().empty()) {
            FinishWithReason(dkVerdict::TlsHandshakeFailed,
                             "the proxy sent bytes of its own through the tunnel before the handshake");
            return;
        }
        Handshake();
    }

    // The SOCKS handshake to the Host, with the Host's address where this program
    // resolves it.
    void StartSocks()
    {
        if (!m_run.socksHostProblem.empty()) {
            FinishWithReason(dkVerdict::InvalidAddress, m_run.socksHostProblem);
            return;
        }
        std::string host = m_run.socksHost;
        if (ResolvesHostHere(m_kind) && !m_run.socksHostIsAddress) {
            const std::vector<asio::ip::address>& found = m_run.hostAddresses;
            if (found.empty()) {
                FinishWithReason(dkVerdict::NameNotResolved, "the Host name \"" + m_run.socksHost +
                                                                 "\" did not resolve here; socks4a:// and socks5h:// "
                                                                 "leave it to the proxy");
                return;
            }
            // SOCKS4 carries IPv4 only: with none found, the step says why it cannot.
            auto chosen = found.front();
            if (m_kind == dkProxyKind::Socks4)
                for (const asio::ip::address& address : found)
                    if (address.is_v4()) {
                        chosen = address;
                        break;
                    }
            host = chosen.to_string();
        }
        std::optional<dkSocksCredentials> credentials;
        if (m_target.hasCredentials)
            credentials = dkSocksCredentials{m_target.user, m_target.password};
        m_socks.emplace(dkSocksKindOf(m_kind), host, m_run.socksPort, std::move(credentials));
        if (m_socks->State() == dkSocksState::Failed) {
            FinishWithReason(dkVerdict::InvalidAddress, m_socks->Reason());
            return;
        }
        m_phase = Phase::Socks;
        WriteSocks(m_socks->TakeOutput());
    }

    void WriteSocks(std::string output)
    {
        m_output = std::move(output);
        WriteThenRead(m_output, &Probe::ReadSocks);
    }

    void ReadSocks() { ReadChunk(512, &Probe::OnSocksBytes); }

    void OnSocksBytes(const asio::error_code& ec, size_t n)
    {
        if (n > 0 && m_tunnelFirstByteUs < 0)
            m_tunnelFirstByteUs = MicrosSince(m_start);
        dkSocksState state = n > 0 ? m_socks->Feed(std::string_view(m_chunk.data(), n)) : m_socks->State();
        NoteSocksKind();
        if (state == dkSocksState::NeedMore) {
            if (!ec) {
                std::string output = m_socks->TakeOutput();
                if (!output.empty())
                    WriteSocks(std::move(output));
                else
                    ReadSocks();
                return;
            }
            state = m_socks->Finish();
        }
        if (state == dkSocksState::Established) {
            OnSocksEstablished();
            return;
        }
        FinishWithSocksFailure(ec);
    }

    // The kind is shown by the first reply: SOCKS5's method reply has version 5,
    // SOCKS4's reply version 0 and a code of 90 to 93.
    void NoteSocksKind()
    {
        const std::string& got = m_socks->Received();
        if (m_kind == dkProxyKind::Socks5)
            m_kindAnswered = m_kindAnswered || (!got.empty() && got[0] == 5);
        else if (got.size() >= 2 && got[0] == 0) {
            const int code = static_cast<unsigned char>(got[1]);
            m_kindAnswered = m_kindAnswered || (code >= 90 && code <= 93);
        }
    }

    void OnSocksEstablished()
    {
        m_result.tunnelUs = MicrosSince(m_start);
        std::string leftover = m_socks->TakeLeftover();
        if (m_run.tls) {
            if (!leftover.empty()) {
                FinishWithReason(dkVerdict::TlsHandshakeFailed,
                                 "the proxy sent bytes of its own through the tunnel before the handshake");
                return;
            }
            Handshake();
            return;
        }
        // Whatever the Host sent before the request is where its reply begins.
        if (!leftover.empty()) {
            leftover.resize(std::min(leftover.size(), dkCheckEngine::REPLY_LIMIT));
            m_result.firstByteUs = MicrosSince(m_start);
            m_result.bytes = leftover.size();
            m_result.reply = std::move(leftover);
        }
        WriteRequest();
    }

    void FinishWithSocksFailure(const asio::error_code& ec)
    {
        const std::string& got = m_socks->Received();
        m_result.firstByteUs = m_tunnelFirstByteUs;
        m_result.bytes = got.size();
        if (m_run.options.keepReplies)
            m_result.reply = got;
        const std::string& reason = m_socks->Reason();
        switch (m_socks->FailureKind()) {
        case dkSocksFailureKind::Rejected: FinishWithReason(dkVerdict::SocksRejected, reason, KeepReply::Yes); return;
        case dkSocksFailureKind::NoAcceptableMethod:
            FinishWithReason(dkVerdict::SocksNoAcceptableMethod, reason, KeepReply::Yes);
            return;
        case dkSocksFailureKind::AuthRefused:
            FinishWithReason(dkVerdict::SocksAuthRefused, reason, KeepReply::Yes);
            return;
        case dkSocksFailureKind::NotSocks:
            FinishWithReason(dkVerdict::NotSocks, FirstLineOf(got), KeepReply::Yes);
            return;
        case dkSocksFailureKind::Malformed:
            // The bytes are SOCKS's, not text: the step's reading of them says more.
            FinishWithReason(dkVerdict::NotSocks, reason, KeepReply::Yes);
            return;
        case dkSocksFailureKind::Closed:
        case dkSocksFailureKind::None: {
            const bool reset = m_resetSeen || (ec && !dkIsClose(ec) && !m_closedSeen);
            FinishWithReason(reset ? dkVerdict::Reset : dkVerdict::ClosedWithoutReply, got.empty() ? "" : reason,
                             KeepReply::Yes);
            return;
        }
        case dkSocksFailureKind::CannotSend: FinishWithReason(dkVerdict::InvalidAddress, reason); return;
        }
    }

    void Handshake()
    {
        m_phase = Phase::Handshake;
        const std::string problem =
            dkStartTls(m_tls, std::move(m_socket), *m_run.tls, m_run.origin.host,
                       [self = shared_from_this(), attempt = m_attempt](const asio::error_code& ec) {
                           if (!self->Stale(attempt))
                               self->OnHandshake(ec);
                       });
        if (!problem.empty())
            FinishWithReason(dkVerdict::TlsHandshakeFailed, problem);
    }

    void OnHandshake(const asio::error_code& ec)
    {
        if (ec) {
            const dkTlsFailure failure = dkExplainTlsFailure(m_tls->native_handle(), dkHandshakeReason(ec));
            FinishWithReason(failure.kind == dkTlsFailureKind::CertificateNotTrusted
                                 ? dkVerdict::CertificateNotTrusted
                                 : dkVerdict::TlsHandshakeFailed,
                             failure.reason);
            return;
        }
        // TLS straight to the proxy (SOAP mode) came through: what speaks it is no SOCKS proxy.
        m_kindAnswered = m_kindAnswered || m_kind == dkProxyKind::Http;
        m_result.handshakeUs = MicrosSince(m_start);
        m_result.tlsVersion = SSL_get_version(m_tls->native_handle());
        WriteRequest();
    }

    template <class Buffer, class Handler>
    void WriteAll(const Buffer& buffer, Handler&& handler)
    {
        if (m_tls)
            asio::async_write(*m_tls, buffer, std::forward<Handler>(handler));
        else
            asio::async_write(m_socket, buffer, std::forward<Handler>(handler));
    }

    // Not all of what was written went out, but the peer may have answered already:
    // what is there is read next, and the failure decides only when nothing is.
    void NoteWriteFailure(const asio::error_code& ec)
    {
        if (!ec)
            return;
        if (dkIsReset(ec))
            m_resetSeen = true;
        else
            m_closedSeen = true;
    }

    // The request, then the reply. From Phase::Connect (see ConnectThenWrite) the
    // first bytes written also tell how the connect went.
    void WriteRequest(Phase from = Phase::Reply)
    {
        m_phase = from;
        auto request = m_run.RequestFor(m_target.keepAlive, Route());
        if (from != Phase::Connect) {
            WriteRest(std::move(request), 0);
            return;
        }
        m_socket.async_write_some(asio::buffer(*request), [self = shared_from_this(), request,
                                                           attempt = m_attempt](const asio::error_code& ec, size_t n) {
            if (self->Stale(attempt))
                return;
            if (ec) { // nothing went out: the connection never came up
                self->OnConnected(ec);
                return;
            }
            self->m_result.connectUs = MicrosSince(self->m_start);
            self->m_connected = true;
            self->SetConnecting(false);
            self->m_phase = Phase::Reply;
            if (n < request->size())
                self->WriteRest(request, n);
            else
                self->Read();
        });
    }

    // The request from byte `from` on, then the reply, whatever the write met.
    void WriteRest(std::shared_ptr<const std::string> request, size_t from)
    {
        WriteAll(asio::buffer(*request) + from,
                 [self = shared_from_this(), request, attempt = m_attempt](const asio::error_code& ec, size_t) {
                     if (self->Stale(attempt))
                         return;
                     self->NoteWriteFailure(ec);
                     self->Read();
                 });
    }

    void Read()
    {
        if (m_result.reply.size() != dkCheckEngine::REPLY_LIMIT)
            m_result.reply.resize(dkCheckEngine::REPLY_LIMIT);
        const size_t have = m_result.bytes;
        auto buffer = asio::buffer(&m_result.reply[have], dkCheckEngine::REPLY_LIMIT - have);
        auto handler = [self = shared_from_this(), attempt = m_attempt](const asio::error_code& ec, size_t n) {
            if (!self->Stale(attempt))
                self->OnRead(ec, n);
        };
        if (m_tls)
            m_tls->async_read_some(buffer, std::move(handler));
        else
            m_socket.async_read_some(buffer, std::move(handler));
    }

    void OnRead(const asio::error_code& ec, size_t n)
    {
        if (n > 0 && m_result.bytes == 0)
            m_result.firstByteUs = MicrosSince(m_start);
        m_result.bytes += n;
        if (!ec) {
            // Trying HTTP on a proxy of unknown kind: bytes that cannot become a
            // status line already say it is not HTTP.
            const dkReplyHead head =
                dkExamineReply(std::string_view(m_result.reply.data(), m_result.bytes), m_run.method);
            if (m_result.bytes >= dkCheckEngine::REPLY_LIMIT || head.framing == dkReplyFraming::Complete ||
                (m_detecting && !m_kindAnswered && !head.beginsAsHttp))
                FinishWithReply(dkReplyEnd::StillOpen);
            else
                Read();
            return;
        }
        if (m_result.bytes > 0)
            FinishWithReply(dkReplyEnd::Closed);
        else if (m_resetSeen || (!dkIsClose(ec) && !m_closedSeen))
            Finish(dkVerdict::Reset);
        else
            Finish(dkVerdict::ClosedWithoutReply);
    }

    void FinishWithReply(dkReplyEnd end)
    {
        std::string& reply = m_result.reply;
        reply.resize(m_result.bytes);
        const dkVerdict verdict = dkJudgeReply(reply, end, m_run.options.expect, &m_result.firstLine, m_run.method);
        m_kindAnswered = m_kindAnswered || verdict != dkVerdict::NotHttp;
        // A SOCKS4 server that refuses what it cannot read as a request in its own
        // words: SOCKS5 need not be tried.
        m_socks4Replied = m_detecting && reply.size() >= 2 && reply[0] == 0 &&
                          static_cast<unsigned char>(reply[1]) >= 90 && static_cast<unsigned char>(reply[1]) <= 93;
        if (m_run.options.keepReplies)
            reply.shrink_to_fit();
        else
            std::string().swap(reply);
        Finish(verdict, KeepReply::Yes);
    }

    // The proxy's answer to CONNECT is what it replied: its status line is shown and
    // its bytes kept as the reply.
    void FinishWithTunnelAnswer(dkTunnelState state)
    {
        m_result.firstLine = m_tunnel.StatusLine();
        m_result.firstByteUs = m_tunnelFirstByteUs;
        m_result.bytes = m_tunnel.Answer().size();
        if (m_run.options.keepReplies)
            m_result.reply = m_tunnel.Answer();
        // The answer ends with its header block; without it, an answer that began as
        // HTTP did not finish, whatever its status.
        const dkReplyHead head = dkExamineReply(m_tunnel.Answer());
        const bool finished = head.headerEnd != 0 || (m_result.bytes >= dkTunnelReader::LIMIT && head.statusLineEnded);
        dkVerdict verdict = dkVerdict::TunnelRefused;
        if (!finished && dkUnfinishedIsHttp(head, m_result.bytes, dkTunnelReader::LIMIT)) {
            verdict = dkVerdict::ReplyIncomplete;
            m_result.firstLine = CONNECT_NOT_FINISHED;
        } else if (!finished || state == dkTunnelState::NotHttp) {
            verdict = dkVerdict::NotHttp;
            m_result.firstLine = FirstLineOf(m_tunnel.Answer());
        } else if (state == dkTunnelState::WantsAuthentication) {
            verdict = dkVerdict::WantsAuthentication;
        }
        m_kindAnswered = m_kindAnswered || verdict != dkVerdict::NotHttp;
        Finish(verdict, KeepReply::Yes);
    }

    enum class KeepReply { No, Yes };

    void FinishWithReason(dkVerdict verdict, const std::string& reason, KeepReply keep = KeepReply::No)
    {
        m_result.firstLine = reason;
        Finish(verdict, keep);
    }

    // The kind to try after m_kind while detecting; Http where none is left.
    dkProxyKind NextKind(dkProxyKind kind) const
    {
        if (kind == dkProxyKind::Http)
            return m_socks4Replied ? dkProxyKind::Socks4 : dkProxyKind::Socks5;
        return kind == dkProxyKind::Socks5 ? dkProxyKind::Socks4 : dkProxyKind::Http;
    }

    void Finish(dkVerdict verdict, KeepReply keep = KeepReply::No)
    {
        auto self = shared_from_this();
        // Nothing listens where the connect failed: no other kind is tried then.
        const bool tryNext = m_detecting && !m_kindAnswered && !m_deadlinePassed && m_connected &&
                             NextKind(m_kind) != dkProxyKind::Http && !m_run.stopping;
        // The attempt's connection is of no more use: a reset ends it with one packet
        // where a close would take four.
        if (tryNext)
            SetResetOnClose();
        Close();
        if (keep == KeepReply::No)
            std::string().swap(m_result.reply);
        m_result.verdict = verdict;
        if (m_detecting && !m_kindAnswered) {
            if (m_kind == m_firstKind)
                m_fallback = std::move(m_result);
            if (tryNext) {
                m_kind = NextKind(m_kind);
                StartAttempt();
                return;
            }
            if (m_fallback)
                m_result = std::move(*m_fallback);
        }
        m_done = true;
        SetConnecting(false);
        m_result.kindDetected = m_detecting && m_kindAnswered;
        m_result.tries = m_tries;
        m_result.totalUs = MicrosSince(m_start);
        m_run.probes[m_index].reset();
        m_run.Finished(std::move(m_result), true);
    }

    void SetConnecting(bool connecting) { m_run.connecting[m_index].store(connecting, std::memory_order_relaxed); }

    void SetResetOnClose()
    {
        asio::error_code ignored;
        tcp::socket& socket = m_tls ? m_tls->next_layer() : m_socket;
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
    }

    // Closing the socket beneath the TLS stream ends whatever the stream waits for;
    // no goodbye is sent, since a check that has its verdict owes the server none.
    void Close()
    {
        asio::error_code ignored;
        if (m_tls)
            m_tls->next_layer().close(ignored);
        else
            m_socket.close(ignored);
    }

    dkCheckEngine::Run& m_run;
    const dkCheckTarget& m_target;
    tcp::socket m_socket; // moved into m_tls when TLS begins
    std::optional<asio::ssl::stream<tcp::socket>> m_tls;
    size_t m_index;
    unsigned m_tries; // this is the row's try of that number, from 1
    dkCheckResult m_result;
    std::vector<tcp::endpoint> m_endpoints;
    dkTunnelReader m_tunnel;
    std::optional<dkSocksHandshake> m_socks;
    std::string m_chunk;
    std::string m_output; // a SOCKS step's bytes or a CONNECT of this proxy's own, while written
    int64_t m_tunnelFirstByteUs = -1;
    Clock::time_point m_start;
    Phase m_phase = Phase::Connect;
    dkProxyKind m_kind = dkProxyKind::Http; // spoken in the attempt under way
    unsigned m_attempt = 0;
    bool m_done = false;
    bool m_connected = false;
    bool m_hostKnown = true;
    bool m_deadlinePassed = false;
    // Detection: the row's kind is tried out; the attempt under way showed its kind.
    bool m_detecting = false;
    bool m_kindAnswered = false;
    bool m_socks4Replied = false; // the HTTP attempt got a SOCKS4 reply
    dkProxyKind m_firstKind = dkProxyKind::Http; // the kind detection tries first
    std::optional<dkCheckResult> m_fallback; // the first attempt's result, while another kind is tried
    // The connect or the write met a reset, or the write found the peer closed: a
    // read that then finds nothing tells that, not what the read itself saw.
    bool m_resetSeen = false;
    bool m_closedSeen = false;
};

} // namespace

std::shared_ptr<const std::string> dkCheckEngine::Run::RequestFor(uint16_t keepAlive, const dkProxyRoute& route)
{
    // Every proxy gets the same bytes but for its keep-alive and route: compose each
    // variant once. The route changes nothing in SOAP mode and inside TLS.
    const uint16_t normal = dkNormaliseKeepAlive(keepAlive);
    const bool routeCounts = request.mode != MODE_SOAP && !origin.https;
    auto& cached = requests[routeCounts ? std::make_tuple(normal, route.socks, route.authorization)
                                        : std::make_tuple(normal, false, std::string())];
    if (cached)
        return cached;
    const dkProxyRoute used = routeCounts ? route : dkProxyRoute();
    if (request.exact)
        cached = std::make_shared<const std::string>(dkExactRequest(request.exactBytes, used, origin.https));
    else
        cached = std::make_shared<const std::string>(dkComposeRequest(request.mode, request.path, request.host,
                                                                      request.body, normal, request.soapAction,
                                                                      used, request.choices));
    return cached;
}

void dkCheckEngine::Run::WhenHostKnown(std::function<void()> then)
{
    if (hostLookup == HostLookup::Done) {
        then();
        return;
    }
    hostWaiters.push_back(std::move(then));
    if (hostLookup == HostLookup::Running)
        return;
    hostLookup = HostLookup::Running;
    resolver.Lookup(socksHost, [this](std::vector<asio::ip::address> found) {
        hostAddresses = std::move(found);
        hostLookup = HostLookup::Done;
        std::vector<std::function<void()>> waiters;
        waiters.swap(hostWaiters);
        for (auto& waiter : waiters)
            waiter();
    });
}

void dkCheckEngine::Run::LaunchMore()
{
    while (!stopping && active < concurrency && (!again.empty() || next < targets.size()) && !RateHoldsBack()) {
        bool connects = false;
        if (!again.empty()) {
            const auto [index, tries] = again.front();
            again.pop_front();
            connects = Launch(index, tries);
        } else {
            connects = Launch(next++, 1);
        }
        if (connects && options.rate > 0)
            nextStartAt = std::max(nextStartAt, Clock::now()) + std::chrono::nanoseconds(1'000'000'000 / options.rate);
    }
    // Lookups still under way for proxies already given up must not keep the loop,
    // and so the check, running; nor must the wait for deadlines.
    if (active == 0 && next >= targets.size() && again.empty()) {
        resolver.Close();
        CancelDeadlineTimer();
    }
}

bool dkCheckEngine::Run::RateHoldsBack()
{
    if (options.rate == 0 || Clock::now() >= nextStartAt)
        return false;
    if (!rateArmed) {
        rateArmed = true;
        rateTimer.expires_at(nextStartAt);
        rateTimer.async_wait([this](const asio::error_code& ec) {
            rateArmed = false;
            if (!ec)
                LaunchMore();
        });
    }
    return true;
}

void dkCheckEngine::Run::AddDeadline(size_t index, int64_t ms, unsigned attempt)
{
    const Clock::time_point at = Clock::now() + std::chrono::milliseconds(ms);
    std::deque<Deadline>& queue = deadlines[ms];
    while (!queue.empty() && !probes[queue.front().index])
        queue.pop_front();
    queue.push_back({at, index, attempt});
    if (!deadlineArmed || at < deadlineAt)
        ArmDeadlineTimer(at);
}

void dkCheckEngine::Run::ArmDeadlineTimer(Clock::time_point at)
{
    deadlineArmed = true;
    deadlineAt = at;
    deadlineTimer.expires_at(at);
    deadlineTimer.async_wait([this, wait = ++deadlineWait](const asio::error_code& ec) {
        if (ec || wait != deadlineWait)
            return;
        deadlineArmed = false;
        SweepDeadlines();
    });
}

void dkCheckEngine::Run::CancelDeadlineTimer()
{
    deadlineArmed = false;
    ++deadlineWait; // a wait already over and queued must not sweep
    deadlineTimer.cancel();
}

void dkCheckEngine::Run::SweepDeadlines()
{
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> earliest;
    for (auto& [ms, queue] : deadlines) {
        while (!queue.empty() && (!probes[queue.front().index] || queue.front().at <= now)) {
            // Ending the proxy drops the run's hold on it.
            const Deadline due = queue.front();
            queue.pop_front();
            if (std::shared_ptr<Probe> probe = probes[due.index]) {
                if (due.attempt == 0)
                    probe->OnDeadline();
                else
                    probe->OnConnectDeadline(due.attempt);
            }
        }
        if (!queue.empty() && (!earliest || queue.front().at < *earliest))
            earliest = queue.front().at;
    }
    if (earliest && !stopping)
        ArmDeadlineTimer(*earliest);
}

bool dkCheckEngine::Run::Launch(size_t index, unsigned tries)
{
    const dkCheckTarget& target = targets[index];
    const dkHostKind kind = dkClassifyHost(target.host);
    if (!target.problem.empty() || target.port == 0 || kind == dkHostKind::Invalid ||
        kind == dkHostKind::NeverResolves) {
        dkCheckResult result;
        result.index = index;
        result.kind = target.kind;
        result.firstLine = target.problem;
        result.verdict = kind == dkHostKind::NeverResolves && target.problem.empty() ? dkVerdict::NameNotResolved
                                                                                     : dkVerdict::InvalidAddress;
        Finished(std::move(result), false);
        return false;
    }
    // Spoken to as HTTP (no detection to try SOCKS), the credentials must fit Basic.
    const bool detecting = options.detectKind && !target.kindGiven;
    if (target.kind == dkProxyKind::Http && !detecting && target.hasCredentials && request.mode != MODE_SOAP) {
        const std::string problem = dkBasicCredentialsProblem(target.user);
        if (!problem.empty()) {
            dkCheckResult result;
            result.index = index;
            result.kind = target.kind;
            result.firstLine = problem;
            result.verdict = dkVerdict::InvalidAddress;
            Finished(std::move(result), false);
            return false;
        }
    }
    auto probe = std::make_shared<Probe>(*this, index, tries);
    probes[index] = probe;
    ++active;
    probe->Start(kind == dkHostKind::Address);
    return true;
}

void dkCheckEngine::Run::Finished(dkCheckResult&& result, bool wasActive)
{
    // A connect not answered or a reset may be the network's, not the proxy's: the
    // row goes again, its result so far dropped.
    const bool tryAgain = (result.verdict == dkVerdict::ConnectTimeout || result.verdict == dkVerdict::Reset) &&
                          wasActive && result.tries <= options.retries && !stopping;
    if (tryAgain) {
        again.emplace_back(result.index, result.tries + 1);
    } else {
        batch.push_back(std::move(result));
        ScheduleFlush();
    }
    if (wasActive) {
        --active;
        if (!launchPosted) {
            launchPosted = true;
            asio::post(loop, [this] {
                launchPosted = false;
                LaunchMore();
            });
        }
    }
}

void dkCheckEngine::Run::ScheduleFlush()
{
    if (flushArmed || stopping)
        return;
    flushArmed = true;
    flushTimer.expires_at(std::max(Clock::now(), lastFlush + BATCH_INTERVAL));
    flushTimer.async_wait([this](const asio::error_code& ec) {
        flushArmed = false;
        if (ec)
            return;
        lastFlush = Clock::now();
        owner->Deliver(&batch, false);
    });
}

void dkCheckEngine::Run::StopAll()
{
    stopping = true;
    next = targets.size();
    for (std::shared_ptr<Probe>& probe : probes)
        if (probe) {
            probe->Abort();
            probe.reset();
        }
    again.clear();
    CancelDeadlineTimer();
    flushTimer.cancel();
    rateTimer.cancel();
    resolver.Close();
}

dkCheckEngine::dkCheckEngine() = default;

dkCheckEngine::~dkCheckEngine()
{
    Stop();
}

bool dkCheckEngine::Start(std::vector<dkCheckTarget> targets, const dkCheckRequest& request,
                          const dkCheckOptions& options, Notify notify)
{
    m_startProblem.clear();
    if (IsRunning()) {
        m_startProblem = "a check is still running";
        return false;
    }
    Join();
    dkOrigin origin;
    if (!dkParseHostField(request.host, &origin)) {
        m_startProblem = dkHostFieldIsHttps(request.host) ? "the Host field is not a server to speak HTTPS to: it must read "
                                        "https://host or https://host:port"
                                      : dkHostFieldProblem(request.host);
        return false;
    }
    if (!request.exact) {
        m_startProblem = dkMethodProblem(request.choices.method);
        for (const std::string& line : request.choices.headerLines)
            if (m_startProblem.empty())
                m_startProblem = dkHeaderLineProblem(line);
        if (!m_startProblem.empty())
            return false;
    }
    std::unique_ptr<asio::ssl::context> tls;
    std::string connectRequest;
    if (origin.https) {
        tls = dkMakeTlsContext(request.tls, &m_startProblem);
        if (!tls)
            return false;
        if (request.mode != MODE_SOAP && !dkConnectRequestBytes(origin.host, origin.port, {}, &connectRequest)) {
            m_startProblem = "the Host field names no server a tunnel can be opened to";
            return false;
        }
    }
    m_concurrency = std::min(std::max<size_t>(1, options.concurrency), dkConnectionRoom());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.clear();
        m_ended = false;
    }
    m_notify = std::move(notify);
    m_run = std::make_unique<Run>(this, std::move(targets), request, options, m_concurrency, origin, std::move(tls));
    Run* run = m_run.get();
    run->connectRequest = std::move(connectRequest);
    asio::post(run->loop, [run] { run->LaunchMore(); });
    m_worker = std::thread([this, run] {
        run->loop.run();
        run->resolver.Close();
        Deliver(&run->batch, true);
    });
    return true;
}

void dkCheckEngine::Stop()
{
    if (m_run && m_worker.joinable()) {
        Run* run = m_run.get();
        asio::post(run->loop, [run] { run->StopAll(); });
    }
    Join();
}

void dkCheckEngine::Join()
{
    if (m_worker.joinable())
        m_worker.join();
    m_run.reset();
}

bool dkCheckEngine::Connecting(size_t index) const
{
    return m_run && index < m_run->targets.size() && m_run->connecting[index].load(std::memory_order_relaxed);
}

bool dkCheckEngine::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_ended;
}

bool dkCheckEngine::TakeResults(std::vector<dkCheckResult>* out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (out->empty())
        out->swap(m_waiting);
    else
        std::move(m_waiting.begin(), m_waiting.end(), std::back_inserter(*out));
    m_waiting.clear();
    return m_ended;
}

void dkCheckEngine::WaitForResults(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, timeout, [this] { return m_ended || !m_waiting.empty(); });
}

void dkCheckEngine::Deliver(std::vector<dkCheckResult>* batch, bool ended)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::move(batch->begin(), batch->end(), std::back_inserter(m_waiting));
        batch->clear();
        if (ended)
            m_ended = true;
    }
    m_changed.notify_all();
    if (m_notify)
        m_notify();
}
