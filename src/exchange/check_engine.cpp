#include "exchange/check_engine.h"

#include "exchange/check_host.h"
#include "exchange/defaults.h"
#include "exchange/name_resolver.h"
#include "exchange/reply_framing.h"
#include "exchange/request_text.h"
#include "wire/tls_client.h"
#include "wire/tunnel.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <openssl/ssl.h>

#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const char* dkVerdictText(dkVerdict verdict)
{
    switch (verdict) {
    case dkVerdict::Answered: return "answered";
    case dkVerdict::AnsweredWithoutText: return "answered without the expected text";
    case dkVerdict::OtherStatus: return "answered with another status";
    case dkVerdict::WantsAuthentication: return "proxy wants authentication";
    case dkVerdict::NotHttp: return "not an HTTP reply";
    case dkVerdict::Refused: return "refused";
    case dkVerdict::ConnectTimeout: return "no answer to the connect within the time-out";
    case dkVerdict::ReplyTimeout: return "connected but no reply within the time-out";
    case dkVerdict::ClosedWithoutReply: return "closed without a reply";
    case dkVerdict::Reset: return "connection reset";
    case dkVerdict::NameNotResolved: return "name not resolved";
    case dkVerdict::InvalidAddress: return "invalid address or port";
    case dkVerdict::TunnelRefused: return "tunnel refused";
    case dkVerdict::TlsHandshakeFailed: return "TLS handshake failed";
    case dkVerdict::CertificateNotTrusted: return "certificate not trusted";
    case dkVerdict::SocksRejected: return "SOCKS proxy refused the Host";
    case dkVerdict::SocksNoAcceptableMethod: return "no acceptable authentication method";
    case dkVerdict::SocksAuthRefused: return "SOCKS user name or password refused";
    case dkVerdict::NotSocks: return "not a SOCKS reply";
    }
    return "";
}

dkVerdict dkJudgeReply(const std::string& reply, const std::string& expect, std::string* shownLine)
{
    const dkReplyHead head = dkExamineReply(reply);
    if (!head.isHttp) {
        *shownLine = reply.substr(0, reply.find_first_of("\r\n"));
        return dkVerdict::NotHttp;
    }
    *shownLine = std::string(head.statusLine);
    if (head.status == 407)
        return dkVerdict::WantsAuthentication;
    if (head.status < 200 || head.status > 299)
        return dkVerdict::OtherStatus;
    if (!expect.empty() && reply.find(expect) == std::string::npos)
        return dkVerdict::AnsweredWithoutText;
    return dkVerdict::Answered;
}

std::string dkCheckRequestBytes(const dkCheckRequest& request, uint16_t keepAlive)
{
    return dkComposeRequest(request.mode, request.path, request.host, request.body, dkNormaliseKeepAlive(keepAlive),
                            request.soapAction);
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

bool IsProxyAddress(const asio::ip::address& address)
{
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return dkIsProxyAddress(bytes.data(), bytes.size());
    }
    const auto bytes = address.to_v6().to_bytes();
    return dkIsProxyAddress(bytes.data(), bytes.size());
}

bool IsReset(const asio::error_code& ec)
{
    return ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
           ec == asio::error::connection_aborted;
}

// A close without TLS's own goodbye is a close all the same.
bool IsClose(const asio::error_code& ec)
{
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

// Why a handshake ended, in words a person reads: the library's reason where it
// gave one, else what the connection did.
std::string HandshakeReason(const asio::error_code& ec)
{
    if (IsClose(ec))
        return "connection closed during the handshake (unexpected eof while reading)";
    if (IsReset(ec) || ec == asio::ssl::error::unspecified_system_error)
        return "connection reset during the handshake";
    return ec.message();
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
          flushTimer(loop)
    {
        resolver.Configure(options.nameServers, LookupTryTimeout(this->targets, options), 2);
    }

    std::shared_ptr<const std::string> RequestFor(uint16_t keepAlive);
    void LaunchMore();
    void Launch(size_t index);
    void Finished(dkCheckResult&& result, bool wasActive);
    void ScheduleFlush();
    void StopAll();

    asio::io_context loop; // first: destroyed last, after everything that uses it
    dkCheckEngine* owner;
    std::vector<dkCheckTarget> targets;
    dkCheckRequest request;
    dkCheckOptions options;
    size_t concurrency;
    // An https:// Host: where TLS goes, and the one context every connection is made
    // from (set up once: loading the system's certificates takes a while).
    dkOrigin origin;
    std::unique_ptr<asio::ssl::context> tls;
    std::string connectRequest; // proxy mode over TLS: the CONNECT every proxy gets
    dkNameResolver resolver; // one channel a check, closed when the check ends
    std::map<uint16_t, std::shared_ptr<const std::string>> requests;
    std::unordered_set<std::shared_ptr<Probe>> live;
    size_t next = 0;
    size_t active = 0;
    bool stopping = false;
    std::vector<dkCheckResult> batch;
    asio::steady_timer flushTimer;
    bool flushArmed = false;
    Clock::time_point lastFlush{};
};

namespace {

// One proxy's check: owns its socket and its deadline, which ends the check of this
// proxy whatever it is waiting for. For an https:// Host the socket goes into a TLS
// stream once the tunnel is open (or at once in SOAP mode), and the request and the
// reply travel inside it.
class Probe : public std::enable_shared_from_this<Probe>
{
public:
    Probe(dkCheckEngine::Run& run, size_t index)
        : m_run(run),
          m_target(run.targets[index]),
          m_socket(run.loop),
          m_deadline(run.loop)
    {
        m_result.index = index;
    }

    void Start(bool isAddress)
    {
        m_start = Clock::now();
        const int64_t ms = m_run.options.timeoutMs > 0 ? m_run.options.timeoutMs
                                                       : 1000 * std::max<int64_t>(1, m_target.timeoutSeconds);
        m_deadline.expires_after(std::chrono::milliseconds(ms));
        m_deadline.async_wait([self = shared_from_this()](const asio::error_code& ec) {
            if (ec != asio::error::operation_aborted)
                self->OnDeadline();
        });
        if (isAddress) {
            asio::error_code ec;
            const auto address = asio::ip::make_address(m_target.host, ec);
            Connect({tcp::endpoint(address, m_target.port)});
            return;
        }
        m_phase = Phase::Lookup;
        // The lookup holds the probe weakly: the deadline keeps it alive meanwhile,
        // and an answer that comes after this proxy's check has ended is dropped.
        // Addresses no proxy can have are never connected to.
        std::weak_ptr<Probe> weak = shared_from_this();
        const uint16_t port = m_target.port;
        m_run.resolver.Lookup(m_target.host, [weak, port](std::vector<asio::ip::address> found) {
            auto self = weak.lock();
            if (!self || self->m_done)
                return;
            std::vector<tcp::endpoint> endpoints;
            for (const asio::ip::address& address : found)
                if (IsProxyAddress(address))
                    endpoints.emplace_back(address, port);
            if (!endpoints.empty())
                self->Connect(std::move(endpoints));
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

private:
    enum class Phase { Lookup, Connect, Tunnel, Handshake, Reply };

    void Connect(std::vector<tcp::endpoint> endpoints)
    {
        m_phase = Phase::Connect;
        asio::async_connect(m_socket, endpoints,
                            [self = shared_from_this()](const asio::error_code& ec, const tcp::endpoint&) {
                                self->OnConnected(ec);
                            });
    }

    void OnConnected(const asio::error_code& ec)
    {
        if (m_done)
            return;
        const bool tls = m_run.tls != nullptr;
        if (ec) {
            // A peer may answer and reset at once; the network can then report the
            // reset before the answer was read. Whatever arrived is the reply. (A
            // proxy asked for a tunnel, or a server asked for TLS, has sent nothing
            // that could be read as an answer yet.)
            if (IsReset(ec) && !tls) {
                m_resetSeen = true;
                m_phase = Phase::Reply;
                Read();
                return;
            }
            if (IsReset(ec))
                Finish(dkVerdict::Reset);
            else
                Finish(ec == asio::error::timed_out ? dkVerdict::ConnectTimeout : dkVerdict::Refused);
            return;
        }
        m_result.connectUs = MicrosSince(m_start);
        if (!tls)
            WriteRequest();
        else if (m_run.request.mode == MODE_SOAP)
            Handshake();
        else
            OpenTunnel();
    }

    // The CONNECT, and the proxy's answer read as it arrives, up to its header block.
    void OpenTunnel()
    {
        m_phase = Phase::Tunnel;
        asio::async_write(m_socket, asio::buffer(m_run.connectRequest),
                          [self = shared_from_this()](const asio::error_code& ec, size_t) {
                              if (self->m_done)
                                  return;
                              self->NoteWriteFailure(ec);
                              self->ReadTunnelAnswer();
                          });
    }

    void ReadTunnelAnswer()
    {
        m_chunk.resize(dkTunnelReader::LIMIT);
        m_socket.async_read_some(asio::buffer(m_chunk), [self = shared_from_this()](const asio::error_code& ec,
                                                                                      size_t n) {
            self->OnTunnelAnswer(ec, n);
        });
    }

    void OnTunnelAnswer(const asio::error_code& ec, size_t n)
    {
        if (m_done)
            return;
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
            const bool reset = m_resetSeen || (ec && !IsClose(ec) && !m_closedSeen);
            Finish(reset ? dkVerdict::Reset : dkVerdict::ClosedWithoutReply);
            return;
        }
        if (state != dkTunnelState::Established) {
            FinishWithTunnelAnswer(state);
            return;
        }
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

    void Handshake()
    {
        m_phase = Phase::Handshake;
        m_tls.emplace(std::move(m_socket), *m_run.tls);
        const std::string problem = dkSetUpTlsConnection(m_tls->native_handle(), m_run.origin.host);
        if (!problem.empty()) {
            FinishWithReason(dkVerdict::TlsHandshakeFailed, problem);
            return;
        }
        m_tls->async_handshake(asio::ssl::stream_base::client,
                               [self = shared_from_this()](const asio::error_code& ec) { self->OnHandshake(ec); });
    }

    void OnHandshake(const asio::error_code& ec)
    {
        if (m_done)
            return;
        if (ec) {
            const dkTlsFailure failure = dkExplainTlsFailure(m_tls->native_handle(), HandshakeReason(ec));
            FinishWithReason(failure.kind == dkTlsFailureKind::CertificateNotTrusted
                                 ? dkVerdict::CertificateNotTrusted
                                 : dkVerdict::TlsHandshakeFailed,
                             failure.reason);
            return;
        }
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
        if (IsReset(ec))
            m_resetSeen = true;
        else
            m_closedSeen = true;
    }

    void WriteRequest()
    {
        m_phase = Phase::Reply;
        auto request = m_run.RequestFor(m_target.keepAlive);
        WriteAll(asio::buffer(*request), [self = shared_from_this(), request](const asio::error_code& ec, size_t) {
            if (self->m_done)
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
        auto handler = [self = shared_from_this()](const asio::error_code& ec, size_t n) { self->OnRead(ec, n); };
        if (m_tls)
            m_tls->async_read_some(buffer, std::move(handler));
        else
            m_socket.async_read_some(buffer, std::move(handler));
    }

    void OnRead(const asio::error_code& ec, size_t n)
    {
        if (m_done)
            return;
        if (n > 0 && m_result.bytes == 0)
            m_result.firstByteUs = MicrosSince(m_start);
        m_result.bytes += n;
        if (!ec) {
            if (m_result.bytes >= dkCheckEngine::REPLY_LIMIT ||
                dkReplyIsComplete(m_result.reply.data(), m_result.bytes))
                FinishWithReply();
            else
                Read();
            return;
        }
        if (m_result.bytes > 0)
            FinishWithReply();
        else if (m_resetSeen || (!IsClose(ec) && !m_closedSeen))
            Finish(dkVerdict::Reset);
        else
            Finish(dkVerdict::ClosedWithoutReply);
    }

    void OnDeadline()
    {
        if (m_done)
            return;
        switch (m_phase) {
        case Phase::Lookup: Finish(dkVerdict::NameNotResolved); break;
        case Phase::Connect: Finish(dkVerdict::ConnectTimeout); break;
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
                FinishWithReply();
            else
                Finish(dkVerdict::ReplyTimeout);
            break;
        }
    }

    void FinishWithReply()
    {
        std::string& reply = m_result.reply;
        reply.resize(m_result.bytes);
        const dkVerdict verdict = dkJudgeReply(reply, m_run.options.expect, &m_result.firstLine);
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
        dkVerdict verdict = dkVerdict::TunnelRefused;
        if (state == dkTunnelState::WantsAuthentication)
            verdict = dkVerdict::WantsAuthentication;
        else if (state == dkTunnelState::NotHttp)
            verdict = dkVerdict::NotHttp;
        Finish(verdict, KeepReply::Yes);
    }

    void FinishWithReason(dkVerdict verdict, const std::string& reason)
    {
        m_result.firstLine = reason;
        Finish(verdict);
    }

    enum class KeepReply { No, Yes };

    void Finish(dkVerdict verdict, KeepReply keep = KeepReply::No)
    {
        auto self = shared_from_this();
        m_done = true;
        Close();
        if (keep == KeepReply::No)
            std::string().swap(m_result.reply);
        m_result.verdict = verdict;
        m_result.totalUs = MicrosSince(m_start);
        m_run.live.erase(self);
        m_run.Finished(std::move(m_result), true);
    }

    // Closing the socket beneath the TLS stream ends whatever the stream waits for;
    // no goodbye is sent, since a check that has its verdict owes the server none.
    void Close()
    {
        m_deadline.cancel();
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
    asio::steady_timer m_deadline;
    dkCheckResult m_result;
    dkTunnelReader m_tunnel;
    std::string m_chunk;
    int64_t m_tunnelFirstByteUs = -1;
    Clock::time_point m_start;
    Phase m_phase = Phase::Connect;
    bool m_done = false;
    // The connect or the write met a reset, or the write found the peer closed: a
    // read that then finds nothing tells that, not what the read itself saw.
    bool m_resetSeen = false;
    bool m_closedSeen = false;
};

} // namespace

std::shared_ptr<const std::string> dkCheckEngine::Run::RequestFor(uint16_t keepAlive)
{
    // Every proxy gets the same bytes but for its keep-alive: compose each variant once.
    const uint16_t key = dkNormaliseKeepAlive(keepAlive);
    auto& cached = requests[key];
    if (!cached)
        cached = std::make_shared<const std::string>(dkCheckRequestBytes(request, key));
    return cached;
}

void dkCheckEngine::Run::LaunchMore()
{
    while (!stopping && active < concurrency && next < targets.size())
        Launch(next++);
    // Lookups still under way for proxies already given up must not keep the loop,
    // and so the check, running.
    if (active == 0 && next >= targets.size())
        resolver.Close();
}

void dkCheckEngine::Run::Launch(size_t index)
{
    const dkCheckTarget& target = targets[index];
    const dkHostKind kind = dkClassifyHost(target.host);
    if (target.port == 0 || kind == dkHostKind::Invalid || kind == dkHostKind::NeverResolves) {
        dkCheckResult result;
        result.index = index;
        result.verdict = kind == dkHostKind::NeverResolves ? dkVerdict::NameNotResolved : dkVerdict::InvalidAddress;
        Finished(std::move(result), false);
        return;
    }
    auto probe = std::make_shared<Probe>(*this, index);
    live.insert(probe);
    ++active;
    probe->Start(kind == dkHostKind::Address);
}

void dkCheckEngine::Run::Finished(dkCheckResult&& result, bool wasActive)
{
    batch.push_back(std::move(result));
    ScheduleFlush();
    if (wasActive) {
        --active;
        LaunchMore();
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
    for (const auto& probe : live)
        probe->Abort();
    live.clear();
    flushTimer.cancel();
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
        m_startProblem = "the Host field is not a server to speak HTTPS to: it must read https://host or "
                         "https://host:port";
        return false;
    }
    std::unique_ptr<asio::ssl::context> tls;
    std::string connectRequest;
    if (origin.https) {
        tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        m_startProblem = dkSetUpTlsClient(tls->native_handle(), request.tls.verify, request.tls.extraCaFile);
        if (!m_startProblem.empty())
            return false;
        if (request.mode != MODE_SOAP && !dkConnectRequestBytes(origin.host, origin.port, {}, &connectRequest)) {
            m_startProblem = "the Host field names no server a tunnel can be opened to";
            return false;
        }
    }
    const size_t fileLimit = dkRaiseOpenFileLimit();
    // Leave room for the program's own files, the lookups and the toolkit.
    const size_t room = fileLimit > 128 ? fileLimit - 64 : std::max<size_t>(1, fileLimit / 2);
    m_concurrency = std::min({std::max<size_t>(1, options.concurrency), MAX_CONCURRENCY, room});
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
