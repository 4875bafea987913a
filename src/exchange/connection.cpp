#include "exchange/connection.h"

#include "base/byte_text.h"
#include "net/io_loop.h"
#include "net/link.h"
#include "net/name_resolver.h"
#include "wire/reply_framing.h"
#include "wire/request_text.h"
#include "wire/socks.h"
#include "wire/tls_client.h"
#include "wire/tls_summary.h"
#include "wire/tunnel.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <tuple>

using asio::ip::tcp;

namespace {

const char* SocksKindName(dkProxyKind kind)
{
    switch (kind) {
    case dkProxyKind::Socks4: return "SOCKS4";
    case dkProxyKind::Socks4a: return "SOCKS4a";
    case dkProxyKind::Socks5: return "SOCKS5";
    case dkProxyKind::Socks5h: return "SOCKS5h";
    case dkProxyKind::Http: break;
    }
    return "HTTP";
}

std::chrono::steady_clock::time_point SteadyAt(long long ms)
{
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
}

// What a Send takes from the caller's thread: everything the loop needs, copied.
struct SendJob
{
    std::string text;
    // The request's method: the reply's framing depends on it.
    std::string method = "POST";
    dkOrigin target;
    bool https = false;
    int mode = MODE_PROXY;
    dkTlsOptions tls;
};

} // namespace

// The loop's side of the connection. Between actions only the caller's thread
// touches it (to start one); during an action only the loop does, until done.
struct dkConnection::Io
{
    enum class Action { Connect, Send };
    enum class Phase { Lookup, Connect, PeerName, TargetLookup, Socks, Tunnel, Handshake, Write, Read };
    using Report = std::function<void(dkTransData&)>;

    explicit Io(dkConnection& owner) : owner(owner), resolver(loop.Context()), deadline(loop.Context()) {}
    ~Io()
    {
        // No handler runs once the loop has stopped; the sockets go after it.
        loop.Stop();
        resolver.Close();
    }

    // The action under way; every handler of an earlier one finds gen changed.
    void Start(unsigned action, Action kind, long long deadlineMs, Done whenDone)
    {
        gen = action;
        finished = false;
        this->kind = kind;
        done = std::move(whenDone);
        reports.clear();
        interruptedBy = Interrupt::None;
        actionDeadline = SteadyAt(deadlineMs);
        // One wait on the timer serves the actions that follow one another: a wait
        // under way that ends no later than this deadline is kept, and moved on to the
        // deadline of the action under way when it ends (DeadlineCame). Setting the
        // timer for every action would cost a system call each.
        if (!deadlineWaiting || deadline.expiry() > actionDeadline) {
            deadline.expires_at(actionDeadline);
            WaitForDeadline();
        }
    }

    void WaitForDeadline()
    {
        deadlineWaiting = true;
        // A wait that a later expires_at has cancelled leaves deadlineWaiting to the
        // wait that took its place.
        deadline.async_wait([this](const asio::error_code& ec) {
            if (ec)
                return;
            deadlineWaiting = false;
            DeadlineCame();
        });
    }

    void DeadlineCame()
    {
        // The next action sets the timer for itself.
        if (finished)
            return;
        if (std::chrono::steady_clock::now() < actionDeadline) {
            deadline.expires_at(actionDeadline);
            WaitForDeadline();
            return;
        }
        Interrupted(gen, Interrupt::Deadline);
    }
    bool Stale(unsigned action) const { return finished || action != gen; }

    // ---- lookups and the connect, for Connect and for the Send that reconnects

    // The addresses of a host text, for this action alone (see dkResolveHost).
    void LookUp(const std::string& text, uint16_t port, bool forProxy, dkResolveDone then)
    {
        dkResolveHost(
            resolver, text, port, forProxy,
            [this, action = gen, then](std::vector<tcp::endpoint> found, bool named) {
                if (!Stale(action))
                    then(std::move(found), named);
            },
            [this](const std::string& name) { SetLookingUp(name); });
    }

    void SetLookingUp(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(lookingUpMutex);
        lookingUp = name;
    }

    // The proxy's addresses, looked up once for the Connect and the Sends after it.
    void ResolveProxy(std::function<void()> then)
    {
        phase = Phase::Lookup;
        LookUp(proxy.host, proxy.port, true, [this, then](std::vector<tcp::endpoint> found, bool) {
            addresses = std::move(found);
            resolved = !addresses.empty();
            then();
        });
    }

    // Opens the connection to the proxy's addresses in order; then gets whether it opened.
    void OpenConnection(std::function<void(bool)> then)
    {
        phase = Phase::Connect;
        CloseSocket();
        if (addresses.empty()) {
            asio::post(loop.Context(), [this, action = gen, then] {
                if (!Stale(action))
                    then(false);
            });
            return;
        }
        dkConnectInOrder(socket, addresses, [this, action = gen, then](const asio::error_code& ec, size_t index) {
            if (Stale(action))
                return;
            // A reset (not a refusal) means the connection was made and the peer
            // has ended it already, perhaps after answering at once: the socket is
            // kept, so that a Send reads what the peer sent.
            connected = !ec || dkIsReset(ec);
            connectedIndex = index;
            then(connected);
        });
    }

    void RunConnect()
    {
        CloseSocket();
        addresses.clear();
        resolved = false;
        peerName.clear();
        ResolveProxy([this] {
            if (!resolved) {
                End(false);
                return;
            }
            OpenConnection([this](bool ok) {
                // The name of the address connected to; after a failure, of the first one tried.
                phase = Phase::PeerName;
                connectOk = ok;
                resolver.LookupName(addresses[ok ? connectedIndex : 0].address(),
                                    [this, action = gen](std::string name) {
                                        if (Stale(action))
                                            return;
                                        peerName = std::move(name);
                                        End(connectOk);
                                    });
            });
        });
    }

    // ---- the Send

    void RunSend(SendJob sendJob)
    {
        job = std::move(sendJob);
        failure.clear();
        replyStart.clear();
        bytes = 0;
        keepAliveReached = false;
        // A CA file that cannot be read is reported before anything goes out.
        if (job.https && !PrepareTlsContext()) {
            End(false);
            return;
        }
        auto through = [this] {
            keepAliveReached = true;
            const bool socks = proxy.kind != dkProxyKind::Http;
            if (socks)
                StartSocks();
            else if (job.https && job.mode != MODE_SOAP)
                StartTunnel();
            else if (job.https)
                Handshake(std::string());
            else
                WriteAndRead();
        };
        if (connected) {
            through();
            return;
        }
        auto open = [this, through] {
            if (proxy.kind == dkProxyKind::Http && !job.https && addresses.size() == 1) {
                ConnectAndWrite();
                return;
            }
            OpenConnection([this, through](bool ok) {
                if (ok)
                    through();
                else
                    End(false);
            });
        };
        WithAddresses(open);
    }

    // Runs then once the proxy's addresses are known (at once when an earlier lookup
    // found them); a proxy that does not resolve ends the action.
    void WithAddresses(std::function<void()> then)
    {
        if (resolved) {
            then();
            return;
        }
        ResolveProxy([this, then] {
            if (resolved)
                then();
            else
                End(false);
        });
    }

    bool PrepareTlsContext()
    {
        if (tlsContext && tlsContextOptions.verify == job.tls.verify &&
            tlsContextOptions.extraCaFile == job.tls.extraCaFile && tlsContextOptions.versions == job.tls.versions)
            return true;
        std::string problem;
        // Not kept when it fails: the file may be readable at the next Send.
        tlsContext = dkMakeTlsContext(job.tls, &problem);
        if (!tlsContext) {
            failure = "Cannot set up TLS: " + dkPrintableUtf8(problem);
            return false;
        }
        tlsContextOptions = job.tls;
        return true;
    }

    std::string Seconds() const { return std::to_string(owner.m_timeout) + " seconds"; }

    // Reads what the peer sends next into chunk; then gets the error and the count.
    template <class Then>
    void ReadChunk(size_t size, Then then)
    {
        chunk.resize(size);
        auto handler = [this, action = gen, then](const asio::error_code& ec, size_t n) {
            if (!Stale(action))
                then(ec, n);
        };
        if (tls)
            tls->async_read_some(asio::buffer(chunk), handler);
        else
            socket.async_read_some(asio::buffer(chunk), handler);
    }

    template <class Then>
    void WriteAll(const std::string& text, Then then)
    {
        auto handler = [this, action = gen, then](const asio::error_code& ec, size_t) {
            if (!Stale(action))
                then(ec);
        };
        if (tls)
            asio::async_write(*tls, asio::buffer(text), handler);
        else
            asio::async_write(socket, asio::buffer(text), handler);
    }

    // Asks the SOCKS proxy for a connection to the target. socks4:// and socks5://
    // name the target by the address this program looks up (SOCKS4 by an IPv4 one);
    // socks4a:// and socks5h:// hand the name to the proxy.
    void StartSocks()
    {
        dkProxyAddress shown = proxy;
        shown.kind = dkProxyKind::Http;
        socksOpening = std::string(SocksKindName(proxy.kind)) + " handshake with " +
                       dkProxyAddressText(shown, dkShowPassword::Masked);
        socksTarget = job.target.authority;
        if (proxy.kind != dkProxyKind::Socks4 && proxy.kind != dkProxyKind::Socks5) {
            SocksHandshake(job.target.host);
            return;
        }
        phase = Phase::TargetLookup;
        LookUp(job.target.host, job.target.port, false, [this](std::vector<tcp::endpoint> found, bool) {
            const bool four = proxy.kind == dkProxyKind::Socks4;
            if (four)
                found.erase(std::remove_if(found.begin(), found.end(),
                                           [](const tcp::endpoint& e) { return !e.address().is_v4(); }),
                            found.end());
            if (found.empty()) {
                SocksFailed(four ? "the Host " + job.target.host + " has no IPv4 address"
                                 : "the Host " + job.target.host + " did not resolve");
                return;
            }
            const std::string host = found.front().address().to_string();
            if (host != job.target.host)
                socksTarget += " (" + host + ")";
            SocksHandshake(host);
        });
    }

    void SocksFailed(const std::string& reason)
    {
        failure = dkPrintableUtf8(socksOpening + " failed: " + reason);
        reports.push_back([text = failure](dkTransData& o) { o.OnSocks(text); });
        EndClosed();
    }

    void SocksHandshake(const std::string& host)
    {
        phase = Phase::Socks;
        std::optional<dkSocksCredentials> credentials;
        if (proxy.hasCredentials)
            credentials = dkSocksCredentials{proxy.user, proxy.password};
        socks.emplace(dkSocksKindOf(proxy.kind), host, job.target.port, credentials);
        socksWritten = true;
        SocksStep();
    }

    void SocksStep()
    {
        if (socks->State() != dkSocksState::NeedMore) {
            SocksEnded();
            return;
        }
        output = socks->TakeOutput();
        auto read = [this] {
            ReadChunk(1024, [this](const asio::error_code& ec, size_t n) {
                if (n > 0)
                    socks->Feed(std::string_view(chunk.data(), n));
                else if (ec)
                    socks->Finish();
                SocksStep();
            });
        };
        if (output.empty()) {
            read();
            return;
        }
        WriteAll(output, [this, read](const asio::error_code& ec) {
            if (!ec) {
                read();
                return;
            }
            socksWritten = false;
            writeError = ec;
            SocksEnded();
        });
    }

    void SocksEnded()
    {
        switch (socks->State()) {
        case dkSocksState::Established:
            reports.push_back([text = dkPrintableUtf8(socksOpening + ": connected to " + socksTarget)](dkTransData& o) {
                o.OnSocks(text);
            });
            if (job.https)
                Handshake(socks->TakeLeftover());
            else {
                replyStart = socks->TakeLeftover();
                WriteAndRead();
            }
            return;
        case dkSocksState::Failed: {
            std::string reason = socks->Reason();
            if (socks->ReplyCode() >= 0)
                reason += " (reply code " + std::to_string(socks->ReplyCode()) + ")";
            SocksFailed(reason);
            return;
        }
        case dkSocksState::NeedMore: break;
        }
        SocksFailed(!socksWritten && dkIsReset(writeError) ? "connection reset" : "the connection failed");
    }

    // Asks the proxy for a tunnel to the origin and reads its answer. A refusal is
    // read on to the end of its body (as far as the proxy frames it), so the page
    // can show it.
    void StartTunnel()
    {
        const dkOrigin& origin = job.target;
        connectText.clear();
        if (!dkConnectRequestBytes(origin.host, origin.port, dkConnectAuthorizationLines(dkRouteFor(proxy)),
                                   &connectText)) {
            failure = "The Host field is not https://host[:port]: " + dkPrintableUtf8(origin.authority);
            EndClosed();
            return;
        }
        phase = Phase::Tunnel;
        tunnel = dkTunnelReader();
        WriteAll(connectText, [this](const asio::error_code& ec) {
            if (ec)
                TunnelEnded(false);
            else
                TunnelRead();
        });
    }

    bool TunnelGoesOn() const
    {
        if (tunnel.State() == dkTunnelState::NeedMore)
            return true;
        const bool refusal =
            tunnel.State() == dkTunnelState::Refused || tunnel.State() == dkTunnelState::WantsAuthentication;
        return refusal && !tunnel.AnswerComplete() && tunnel.Answer().size() < dkTunnelReader::LIMIT;
    }

    void TunnelRead()
    {
        if (!TunnelGoesOn()) {
            TunnelEnded(false);
            return;
        }
        ReadChunk(1024, [this](const asio::error_code& ec, size_t n) {
            if (n > 0) {
                tunnel.Feed(std::string_view(chunk.data(), n));
            } else if (ec) {
                if (tunnel.State() == dkTunnelState::NeedMore)
                    tunnel.Finish();
                TunnelEnded(false);
                return;
            }
            TunnelRead();
        });
    }

    void TunnelEnded(bool timedOut)
    {
        reports.push_back([request = connectText, answer = tunnel.Answer()](dkTransData& o) { o.OnTunnel(request, answer); });
        const std::string status = dkPrintableUtf8(tunnel.StatusLine());
        switch (tunnel.State()) {
        case dkTunnelState::Established: Handshake(tunnel.TakeLeftover()); return;
        case dkTunnelState::WantsAuthentication: failure = "Proxy wants authentication: " + status; break;
        case dkTunnelState::Refused:
        case dkTunnelState::NotHttp: failure = "Tunnel refused: " + status; break;
        case dkTunnelState::Closed:
            failure = "Tunnel refused: the proxy closed the connection without an answer";
            break;
        case dkTunnelState::NeedMore:
            // A stop stays silent; a proxy that took no request at all is no reply, as in plain HTTP.
            if (timedOut)
                failure = "Tunnel refused: no answer from the proxy within " + Seconds();
            break;
        }
        EndClosed();
    }

    // TLS over the connection, with the proxy's tunnel (or none) beneath it.
    void Handshake(const std::string& leftover)
    {
        // The client speaks first in TLS: a peer that talks before the hello is not
        // one a handshake can go through.
        if (!leftover.empty()) {
            failure = "TLS handshake failed: the proxy sent bytes of its own through the tunnel before the handshake";
            EndClosed();
            return;
        }
        phase = Phase::Handshake;
        const std::string problem =
            dkStartTls(tls, std::move(socket), *tlsContext, job.target.host, [this, action = gen](const asio::error_code& ec) {
                if (!Stale(action))
                    Handshaken(ec, false);
            });
        if (!problem.empty()) {
            failure = "TLS handshake failed: " + dkPrintableUtf8(problem);
            EndClosed();
        }
    }

    void Handshaken(const asio::error_code& ec, bool timedOut)
    {
        if (ec || timedOut) {
            std::string reason;
            if (timedOut)
                reason = "no answer from the server within " + Seconds();
            else if (dkIsReset(ec))
                reason = "connection reset";
            else if (dkIsClose(ec))
                reason = "the server closed the connection";
            else
                reason = ec.message();
            const dkTlsFailure explained = dkExplainTlsFailure(tls->native_handle(), reason);
            failure = (explained.kind == dkTlsFailureKind::CertificateNotTrusted ? "Certificate not trusted: "
                                                                                 : "TLS handshake failed: ") +
                      dkPrintableUtf8(explained.reason);
        }
        std::vector<std::string> lines = dkTlsSummaryLines(dkSummarizeTls(tls->native_handle()));
        if (job.tls.verify == dkTlsVerify::Off)
            lines.push_back("Certificate not checked: verification is turned off (Settings > Verify server "
                            "certificates)");
        reports.push_back([lines](dkTransData& o) { o.OnTlsSummary(lines); });
        if (failure.empty())
            WriteAndRead();
        else
            EndClosed();
    }

    // Writes the request, reads the reply by the same rules inside TLS or not, and
    // ends the connection, so the next Send starts on a fresh one.
    void WriteAndRead()
    {
        phase = Phase::Write;
        if (tls)
            WriteAll(job.text, [this](const asio::error_code& ec) { Written(ec, false); });
        else
            WriteRequest();
    }

    // A plain HTTP proxy at one address: the request goes out as soon as the connect
    // is under way, as in the list check. The first bytes that go out say the
    // connection is up; a write that fails before they do says why the connect did
    // (the socket's own error, the one the connect would report). No step of its own
    // waits for the connect.
    void ConnectAndWrite()
    {
        phase = Phase::Connect;
        CloseSocket();
        const asio::error_code ec = dkStartConnect(socket, addresses.front());
        if (ec)
            End(false);
        else
            WriteRequest();
    }

    // The request on the plain socket: what the socket takes at once goes out without
    // a turn of the loop, the rest when the socket can take it.
    void WriteRequest()
    {
        const ssize_t n =
            ::send(socket.native_handle(), job.text.data(), job.text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            RequestGoesOut(static_cast<size_t>(n));
            return;
        }
        const int error = errno;
        if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
            RequestNotWritten(asio::error_code(error, asio::error::get_system_category()));
            return;
        }
        // Nothing taken yet: the connect is still under way, or the socket's buffer is full.
        socket.async_write_some(asio::buffer(job.text), [this, action = gen](const asio::error_code& ec, size_t sent) {
            if (Stale(action))
                return;
            if (sent > 0)
                RequestGoesOut(sent);
            else
                RequestNotWritten(ec);
        });
    }

    void RequestGoesOut(size_t sent)
    {
        if (phase == Phase::Connect)
            Connected();
        phase = Phase::Write;
        if (sent >= job.text.size()) {
            Written(asio::error_code(), false);
            return;
        }
        asio::async_write(socket, asio::buffer(job.text) + sent,
                          [this, action = gen](const asio::error_code& ec, size_t) {
                              if (!Stale(action))
                                  Written(ec, false);
                          });
    }

    void RequestNotWritten(const asio::error_code& ec)
    {
        if (phase == Phase::Connect) {
            // The connect failed, as OpenConnection reports it; a reset means the
            // connection was made and the peer has ended it already, perhaps after
            // answering: what it sent is read as the reply.
            if (!dkIsReset(ec)) {
                End(false);
                return;
            }
            Connected();
            phase = Phase::Write;
        }
        Written(ec, false);
    }

    // The connection of ConnectAndWrite is up: as after OpenConnection and through().
    void Connected()
    {
        connected = true;
        keepAliveReached = true;
    }

    void Written(const asio::error_code& ec, bool interrupted)
    {
        reports.push_back([text = job.text](dkTransData& o) { o.OnRequestSent(text.c_str()); });
        // A peer may answer at once and then reset or close before the whole request
        // is written: what it sent is still its reply. Other failures end the Send.
        if (interrupted || (ec && !dkIsReset(ec))) {
            EndClosed();
            return;
        }
        phase = Phase::Read;
        reply = std::move(replyStart);
        replyStart.clear();
        reply.resize(std::min(reply.size(), static_cast<size_t>(REPLY_LIMIT)));
        if (!reply.empty() && dkReplyIsComplete(reply.data(), reply.size(), job.method)) {
            ReplyEnded();
            return;
        }
        ReadReply();
    }

    // Reads until REPLY_LIMIT bytes, the peer's close, a complete HTTP response, an
    // error, a stop, or the deadline.
    void ReadReply()
    {
        if (reply.size() >= static_cast<size_t>(REPLY_LIMIT)) {
            ReplyEnded();
            return;
        }
        ReadChunk(REPLY_LIMIT - reply.size(), [this](const asio::error_code& ec, size_t n) {
            reply.append(chunk.data(), n);
            if (ec || (n > 0 && dkReplyIsComplete(reply.data(), reply.size(), job.method)))
                ReplyEnded();
            else
                ReadReply();
        });
    }

    void ReplyEnded()
    {
        reports.push_back([text = reply](dkTransData& o) { o.OnResponseReceived(text.c_str()); });
        bytes = static_cast<int>(reply.size());
        EndClosed();
    }

    // ---- ends

    enum class Interrupt { None, Deadline, Stop };

    // The deadline has come, or a stop was asked for: the action ends with what it has.
    void Interrupted(unsigned action, Interrupt why)
    {
        if (Stale(action))
            return;
        interruptedBy = why;
        const bool timedOut = why == Interrupt::Deadline;
        resolver.Close();
        SetLookingUp("");
        if (kind == Action::Connect) {
            // Past the connect, only the name of the address was still to come.
            if (phase == Phase::PeerName) {
                End(connectOk);
                return;
            }
            CloseSocket();
            End(false);
            return;
        }
        switch (phase) {
        case Phase::Lookup:
        case Phase::Connect:
        case Phase::PeerName: EndClosed(); return;
        case Phase::TargetLookup:
        case Phase::Socks:
            if (!timedOut)
                EndClosed();
            else if (phase == Phase::TargetLookup)
                SocksFailed("the Host " + job.target.host + " did not resolve within " + Seconds());
            else
                SocksFailed("no answer from the proxy within " + Seconds());
            return;
        case Phase::Tunnel:
            if (timedOut)
                TunnelEnded(true);
            else
                EndClosed();
            return;
        case Phase::Handshake:
            if (timedOut)
                Handshaken(asio::error_code(), true);
            else
                EndClosed();
            return;
        case Phase::Write: Written(asio::error_code(), true); return;
        case Phase::Read: ReplyEnded(); return;
        }
    }

    void CloseSocket()
    {
        asio::error_code ignored;
        if (tls) {
            tls->next_layer().close(ignored);
            tls.reset();
        }
        socket.close(ignored);
        socket = tcp::socket(loop.Context());
        connected = false;
    }

    // The Send has ended: its connection is of no more use.
    void EndClosed()
    {
        CloseSocket();
        End(bytes > 0);
    }

    void End(bool outcome)
    {
        if (finished)
            return;
        finished = true;
        ok = outcome;
        SetLookingUp("");
        Done whenDone = std::move(done);
        done = nullptr;
        owner.Ended();
        if (whenDone)
            whenDone();
    }

    dkConnection& owner;
    dkIoLoop loop; // before everything that uses it
    dkNameResolver resolver;
    asio::steady_timer deadline;
    std::chrono::steady_clock::time_point actionDeadline;
    bool deadlineWaiting = false;
    tcp::socket socket{loop.Context()}; // moved into tls when TLS begins
    std::optional<dkTlsStream> tls;
    std::unique_ptr<asio::ssl::context> tlsContext;
    dkTlsOptions tlsContextOptions;

    unsigned gen = 0;
    bool finished = true;
    Action kind = Action::Connect;
    Phase phase = Phase::Lookup;
    Interrupt interruptedBy = Interrupt::None;
    Done done;
    std::vector<std::function<void(dkTransData&)>> reports;
    mutable std::mutex lookingUpMutex;
    std::string lookingUp;

    dkProxyAddress proxy;
    std::vector<tcp::endpoint> addresses;
    bool resolved = false;
    size_t connectedIndex = 0;
    bool connected = false;
    bool connectOk = false;
    std::string peerName;
    bool ok = false;

    SendJob job;
    std::string failure;
    std::string chunk;
    std::string output;
    std::string connectText;
    dkTunnelReader tunnel;
    std::optional<dkSocksHandshake> socks;
    std::string socksOpening;
    std::string socksTarget;
    bool socksWritten = true;
    asio::error_code writeError;
    std::string replyStart;
    std::string reply;
    int bytes = 0;
    bool keepAliveReached = false;
};

dkConnection::dkConnection() : m_io(std::make_unique<Io>(*this)) {}

dkConnection::~dkConnection()
{
    m_io.reset();
}

void dkConnection::SetNameServers(const std::string& servers)
{
    Io* io = m_io.get();
    io->loop.RunAndWait([io, &servers] {
        io->resolver.Close();
        io->resolver.Configure(servers, std::chrono::milliseconds(5000), 2);
    });
}

void dkConnection::RequestStop()
{
    if (!m_busy)
        return;
    Io* io = m_io.get();
    const unsigned action = m_action;
    io->loop.Post([io, action] { io->Interrupted(action, Io::Interrupt::Stop); });
}

void dkConnection::RunOnItsThread(std::function<void()> work)
{
    m_io->loop.Post(std::move(work));
}

std::string dkConnection::LookingUp() const
{
    std::lock_guard<std::mutex> lock(m_io->lookingUpMutex);
    return m_io->lookingUp;
}

void dkConnection::Begin(uint16_t timeoutSeconds, long long deadlineMs)
{
    m_busy = true;
    m_stopped = false;
    m_timeout = timeoutSeconds;
    m_deadlineMs = deadlineMs > 0 ? deadlineMs : dkSteadyNowMs() + static_cast<long long>(timeoutSeconds) * 1000;
    ++m_action;
    std::lock_guard<std::mutex> lock(m_endMutex);
    m_ended = false;
}

void dkConnection::Ended()
{
    {
        std::lock_guard<std::mutex> lock(m_endMutex);
        m_ended = true;
    }
    m_endChanged.notify_all();
}

void dkConnection::WaitForEnd()
{
    // An action on loopback or a near network ends within a fraction of a
    // millisecond. Awake, this thread sees its end at once; asleep, it would be woken
    // by the loop's thread, which costs tens of microseconds on a virtual machine
    // whose other processor is idle. So it looks for the end a short while before it
    // sleeps, giving way to any other thread that wants its processor.
    const auto awakeUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(AWAKE_WAIT_US);
    while (!m_ended.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < awakeUntil)
        std::this_thread::yield();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_endMutex);
            if (m_endChanged.wait_for(lock, std::chrono::milliseconds(WAIT_SLICE_MS),
                                      [this] { return m_ended.load(); }))
                return;
        }
        if (m_waitHook)
            m_waitHook();
    }
}

void dkConnection::StartConnect(const dkProxyAddress& proxy, uint16_t timeoutSeconds, Done done, long long deadlineMs)
{
    Begin(timeoutSeconds, deadlineMs);
    m_peerName.clear();
    m_proxy = proxy;
    m_hasAddress = true;
    m_connected = false;
    Io* io = m_io.get();
    const unsigned action = m_action;
    const long long at = m_deadlineMs;
    io->loop.Post([io, action, at, proxy, done = std::move(done)]() mutable {
        io->Start(action, Io::Action::Connect, at, std::move(done));
        io->proxy = proxy;
        io->RunConnect();
    });
}

bool dkConnection::FinishConnect()
{
    Io* io = m_io.get();
    m_busy = false;
    m_stopped = io->interruptedBy == Io::Interrupt::Stop;
    m_connected = io->connected;
    m_peerName = dkBytesToText(io->peerName);
    return io->ok;
}

bool dkConnection::Connect(const wxString& host, uint16_t port, uint16_t timeoutSeconds)
{
    dkProxyAddress proxy;
    proxy.host = dkTextToBytes(host);
    proxy.port = port;
    return Connect(proxy, timeoutSeconds);
}

bool dkConnection::Connect(const dkProxyAddress& proxy, uint16_t timeoutSeconds)
{
    StartConnect(proxy, timeoutSeconds, nullptr);
    WaitForEnd();
    return FinishConnect();
}

bool dkConnection::Reconnect()
{
    if (!m_hasAddress || m_connected)
        return false;
    // A Send with nothing to send would reconnect the same way: the connect alone.
    Begin(m_timeout, 0);
    Io* io = m_io.get();
    const unsigned action = m_action;
    const long long at = m_deadlineMs;
    io->loop.Post([io, action, at] {
        io->Start(action, Io::Action::Connect, at, nullptr);
        io->WithAddresses([io] { io->OpenConnection([io](bool ok) { io->End(ok); }); });
    });
    WaitForEnd();
    return FinishConnect();
}

void dkConnection::StartSend(const std::string& path, const std::string& host, const std::string& body,
                             uint16_t keepAlive, Done done)
{
    const dkRequestChoices choices = m_choices;
    std::string problem = dkMethodProblem(choices.method);
    for (const std::string& line : choices.headerLines)
        if (problem.empty())
            problem = dkHeaderLineProblem(line);
    StartSendWith(host, keepAlive, std::move(done), 0, problem, [&](uint16_t normal) {
        std::string text = dkComposeRequest(m_mode, path, host, body, normal, dkTextToBytes(m_soapAction),
                                            dkRouteFor(m_proxy), choices);
        return std::make_pair(std::move(text), choices.method);
    });
}

void dkConnection::StartSendExact(const std::string& bytes, uint16_t keepAlive, Done done, long long deadlineMs)
{
    StartSendExact(bytes, m_lastHost, keepAlive, std::move(done), deadlineMs);
}

void dkConnection::StartSendExact(const std::string& bytes, const std::string& host, uint16_t keepAlive, Done done,
                                  long long deadlineMs)
{
    StartSendWith(host, keepAlive, std::move(done), deadlineMs, std::string(), [&](uint16_t) {
        // Only a proxy spoken to in proxy form reads Proxy-Authorization; the server of
        // SOAP mode and the far end of a tunnel never get it.
        const bool insideTunnel = dkHostFieldIsHttps(host);
        const dkProxyRoute route = m_mode == MODE_SOAP ? dkProxyRoute() : dkRouteFor(m_proxy);
        return std::make_pair(dkExactRequest(bytes, route, insideTunnel), dkRequestMethodOf(bytes));
    });
}

void dkConnection::StartSendWith(const std::string& host, uint16_t keepAlive, Done done, long long deadlineMs,
                                 const std::string& problem,
                                 const std::function<std::pair<std::string, std::string>(uint16_t)>& compose)
{
    Begin(m_timeout, deadlineMs);
    m_failure.clear();
    m_lastHost = host;
    auto refuse = [this, &done](std::string failure) {
        m_failure = std::move(failure);
        Io* io = m_io.get();
        const unsigned action = m_action;
        const long long at = m_deadlineMs;
        io->loop.Post([io, action, at, done = std::move(done)]() mutable {
            io->Start(action, Io::Action::Send, at, std::move(done));
            io->failure.clear();
            io->bytes = 0;
            io->keepAliveReached = false;
            io->End(false);
        });
    };
    if (!m_hasAddress) {
        refuse("");
        return;
    }
    if (!problem.empty()) {
        refuse("Not sent: " + problem);
        return;
    }
    dkOrigin plain;
    if (dkHostFieldIsHttp(host) && !dkParseHostField(host, &plain)) {
        refuse("Not sent: " + dkHostFieldProblem(host));
        return;
    }
    keepAlive = dkNormaliseKeepAlive(keepAlive);
    SendJob job;
    job.https = dkHostFieldIsHttps(host);
    job.mode = m_mode;
    job.tls = m_tls;
    const bool socks = m_proxy.kind != dkProxyKind::Http;
    if (job.https && !dkParseHostField(host, &job.target)) {
        refuse("The Host field is not https://host[:port]: " + dkPrintableUtf8(host));
        return;
    }
    if (socks && !job.https && !dkReadPlainTarget(host, &job.target).empty()) {
        refuse("The Host field is not host[:port]: " + dkPrintableUtf8(host));
        return;
    }
    // Credentials go to an HTTP proxy only outside SOAP mode, and only as they are.
    if (!socks && m_mode != MODE_SOAP && m_proxy.hasCredentials) {
        const std::string problem = dkBasicCredentialsProblem(m_proxy.user);
        if (!problem.empty()) {
            refuse("Not sent: " + problem);
            return;
        }
    }
    m_pendingKeepAlive = keepAlive;
    std::tie(job.text, job.method) = compose(keepAlive);
    Io* io = m_io.get();
    const unsigned action = m_action;
    const long long at = m_deadlineMs;
    io->loop.Post([io, action, at, job = std::move(job), done = std::move(done)]() mutable {
        io->Start(action, Io::Action::Send, at, std::move(done));
        io->RunSend(std::move(job));
    });
}

int dkConnection::FinishSend()
{
    Io* io = m_io.get();
    m_busy = false;
    m_stopped = io->interruptedBy == Io::Interrupt::Stop;
    m_connected = io->connected;
    if (m_failure.empty())
        m_failure = m_stopped ? std::string() : io->failure;
    if (io->keepAliveReached)
        m_keepAlive = m_pendingKeepAlive;
    std::vector<std::function<void(dkTransData&)>> reports = std::move(io->reports);
    io->reports.clear();
    if (m_observer)
        for (const auto& report : reports)
            report(*m_observer);
    return io->bytes;
}

int dkConnection::Send(const char* path, const char* host, const char* body, uint16_t keepAlive)
{
    StartSend(path ? path : "", host ? host : "", body ? body : "", keepAlive, nullptr);
    WaitForEnd();
    return FinishSend();
}

int dkConnection::SendExact(const std::string& bytes, uint16_t keepAlive)
{
    return SendExact(bytes, m_lastHost, keepAlive);
}

int dkConnection::SendExact(const std::string& bytes, const std::string& host, uint16_t keepAlive)
{
    StartSendExact(bytes, host, keepAlive, nullptr);
    WaitForEnd();
    return FinishSend();
}

std::string dkConnection::BuildProxyRequest(int bodyLength, const char* path, const char* host, uint16_t keepAlive)
{
    return dkBuildProxyHead(static_cast<size_t>(bodyLength < 0 ? 0 : bodyLength), path ? path : "",
                            host ? host : "", keepAlive);
}

std::string dkConnection::BuildSoapRequest(int bodyLength, const char* path, const char* host) const
{
    return dkBuildSoapHead(static_cast<size_t>(bodyLength < 0 ? 0 : bodyLength), path ? path : "",
                           host ? host : "", dkTextToBytes(m_soapAction));
}

std::string dkCaFileProblem(const std::string& file)
{
    dkTlsOptions options;
    options.extraCaFile = file;
    std::string problem;
    dkMakeTlsContext(options, &problem);
    return dkPrintableUtf8(problem);
}
