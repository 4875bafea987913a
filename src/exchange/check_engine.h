#pragma once

#include "proxies/proxy_address.h"
#include "wire/origin.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What one proxy's check came to.
enum class dkVerdict
{
    Answered,            // an HTTP response with a 2xx status (holding the expected text, if one was asked for)
    AnsweredWithoutText, // a 2xx response that lacked the expected text
    OtherStatus,         // an HTTP response with any other final status (3xx, 4xx but 407, 5xx)
    WantsAuthentication, // a 407: the proxy wants a user name and password
    NotHttp,             // bytes came back that do not begin with an HTTP status line
    Refused,             // the connect was refused (or the network said the host cannot be reached)
    ConnectTimeout,      // no answer to the connect within the time-out
    ReplyTimeout,        // connected, but no reply byte within the time-out
    ClosedWithoutReply,  // connected, then closed by the peer before any reply byte
    Reset,               // connected, then reset by the peer before any reply byte
    NameNotResolved,     // the host name did not resolve (within the time-out)
    InvalidAddress,      // the address or the port cannot be used at all
    TunnelRefused,       // the proxy answered CONNECT with a status other than 2xx and 407
    TlsHandshakeFailed,  // the TLS handshake with the server did not come to an end
    CertificateNotTrusted, // the server's certificate failed verification
    SocksRejected,         // the SOCKS proxy refused to connect to the Host (its reply code in words: firstLine)
    SocksNoAcceptableMethod, // the SOCKS5 proxy accepts none of the authentication methods offered
    SocksAuthRefused,      // the SOCKS5 proxy refused the user name and password
    NotSocks,              // a proxy given as SOCKS answered with something that is not SOCKS
    // The reply began as HTTP but did not finish: the time-out passed or the proxy
    // closed before its framing said it was complete (firstLine says which), or the
    // answer to CONNECT did not reach the end of its header block.
    ReplyIncomplete,
};

// The words the user reads for a verdict ("answered", "refused", ...).
const char* dkVerdictText(dkVerdict verdict);
// Only a plain answer counts as an answering proxy.
inline bool dkVerdictIsAnswering(dkVerdict verdict) { return verdict == dkVerdict::Answered; }
// Every verdict, in the order of the enumeration.
inline constexpr dkVerdict ALL_VERDICTS[] = {
    dkVerdict::Answered,   dkVerdict::AnsweredWithoutText, dkVerdict::OtherStatus,
    dkVerdict::WantsAuthentication, dkVerdict::NotHttp, dkVerdict::Refused,
    dkVerdict::ConnectTimeout, dkVerdict::ReplyTimeout, dkVerdict::ClosedWithoutReply,
    dkVerdict::Reset,      dkVerdict::NameNotResolved,     dkVerdict::InvalidAddress,
    dkVerdict::TunnelRefused, dkVerdict::TlsHandshakeFailed, dkVerdict::CertificateNotTrusted,
    dkVerdict::SocksRejected, dkVerdict::SocksNoAcceptableMethod, dkVerdict::SocksAuthRefused,
    dkVerdict::NotSocks,   dkVerdict::ReplyIncomplete,
};

// How the reading of a reply ended when its framing did not end it.
enum class dkReplyEnd
{
    StillOpen, // the connection was open: the time-out passed, or REPLY_LIMIT bytes arrived
    Closed,    // the proxy closed or reset the connection
};

// What the Reply column says of a reply that did not finish.
inline constexpr const char* REPLY_NOT_FINISHED = "not finished within the time-out";
inline constexpr const char* REPLY_CLOSED_EARLY = "closed before the end";
inline constexpr const char* CONNECT_NOT_FINISHED = "the answer to CONNECT did not finish";

// The verdict on the bytes a proxy sent back (at least one), read the way a proxy
// user reads them. A reply that finished (its framing says it is complete, or it is
// close-delimited and the proxy closed, or REPLY_LIMIT bytes hold a whole status
// line) is judged by the final status: 2xx answered (when it holds expect, if
// expect is not empty); 407 wants authentication; any other status is another
// status. One that did not finish is incomplete, whatever its status, as long as
// its bytes begin as HTTP; bytes that do not (nor a first line that does not end
// within REPLY_LIMIT bytes) are not HTTP.
// *shownLine becomes the line a person reads for it: the final response's status
// line, what became of a reply that did not finish (REPLY_NOT_FINISHED,
// REPLY_CLOSED_EARLY), or the first line of bytes that are not HTTP.
dkVerdict dkJudgeReply(const std::string& reply, dkReplyEnd end, const std::string& expect, std::string* shownLine);

// One proxy to check, as the list holds it: host bytes (IP number or name, an IPv6
// literal without brackets), port number, time-out in seconds and keep-alive in
// milliseconds; then how the proxy is spoken to and who the user is.
struct dkCheckTarget
{
    std::string host;
    uint16_t port = 0;
    uint16_t timeoutSeconds = 0;
    uint16_t keepAlive = 0;
    dkProxyKind kind = dkProxyKind::Http;
    // The kind was written in the address (a scheme): kind detection leaves it alone.
    bool kindGiven = false;
    bool hasCredentials = false;
    std::string user{};
    std::string password{};
    // Why the row names no proxy that can be checked ("https:// proxies are not
    // supported"); shown as the result's first line. Empty for a row that can be.
    std::string problem{};
};

// The request every proxy gets, as the main panel's fields give it (bytes).
struct dkCheckRequest
{
    int mode = 0;
    std::string path;
    std::string host; // the Host field as typed: "https://..." asks for HTTPS
    std::string body;
    std::string soapAction;
    dkTlsOptions tls; // used when the host asks for HTTPS
};

// The exact bytes the check writes to a proxy with this keep-alive: the same text
// "Send" writes, with the keep-alive normalised the same way.
std::string dkCheckRequestBytes(const dkCheckRequest& request, uint16_t keepAlive);

struct dkCheckOptions
{
    // How many proxies are checked at once; kept within 1..1000 and within what the
    // open-file limit allows.
    size_t concurrency = 64;
    // One time-out in milliseconds for every row; 0: each row's own time-out.
    int64_t timeoutMs = 0;
    // A reply must contain these bytes to count as answered; empty: any reply does.
    std::string expect;
    // false: results carry the first line only, not the reply bytes (a command-line
    // check of a long list need not hold every reply).
    bool keepReplies = true;
    // The DNS servers that look host names up, as c-ares lists them:
    // "127.0.0.1:5353,[::1]:53" (port 53 where none is given). Empty: the system's
    // configuration (/etc/resolv.conf). /etc/hosts is read first either way. A list
    // that cannot be used leaves every name not resolved.
    std::string nameServers;
    // Rows written without a scheme are tried as HTTP, then SOCKS5, then SOCKS4, all
    // within the row's one time-out; the result names the kind that answered.
    bool detectKind = false;
};

struct dkCheckResult
{
    size_t index = 0; // position of the target in the list given to Start
    dkVerdict verdict = dkVerdict::InvalidAddress;
    // The status line of the response that answered, or the first line of a reply that
    // is not HTTP; without its line end. For a tunnel that did not open, the proxy's
    // status line; for a failed TLS handshake, its reason.
    std::string firstLine;
    std::string reply;     // at most dkCheckEngine::REPLY_LIMIT bytes (see keepReplies)
    size_t bytes = 0;      // reply bytes read
    // Microseconds from the start of this proxy's check; -1 where not reached.
    int64_t connectUs = -1;
    int64_t firstByteUs = -1;
    int64_t totalUs = 0;
    // HTTPS only: when the proxy's tunnel opened and when the TLS handshake ended
    // (microseconds, as above; -1 where not reached), and the TLS version agreed
    // ("TLSv1.3"; "" without TLS).
    int64_t tunnelUs = -1;
    int64_t handshakeUs = -1;
    std::string tlsVersion;
    // The kind the proxy was spoken to in the end: as given, or the one detection
    // found. kindDetected: detection ran for this row and a kind answered.
    dkProxyKind kind = dkProxyKind::Http;
    bool kindDetected = false;
};

// Raises the process's soft limit of open files as far as the hard limit allows and
// returns the soft limit then in force.
size_t dkRaiseOpenFileLimit();

// Checks a list of proxies on a worker thread of its own: one event loop runs every
// connection and every name lookup, each proxy with its own deadline that bounds
// the whole check of that proxy (name lookup, connect, reply). A lookup starts when
// its proxy's check does, beside all the others. Results queue up in list-independent order and
// are taken in batches by the owner, who is woken at most every BATCH_INTERVAL.
class dkCheckEngine
{
public:
    static constexpr size_t REPLY_LIMIT = 3000;
    static constexpr size_t MAX_CONCURRENCY = 1000;
    static constexpr std::chrono::milliseconds BATCH_INTERVAL{100};

    // Called on the worker thread when results are waiting or the check has ended;
    // it must only hand the news on (post an event, signal), never call the engine.
    using Notify = std::function<void()>;

    dkCheckEngine();
    ~dkCheckEngine();
    dkCheckEngine(const dkCheckEngine&) = delete;
    dkCheckEngine& operator=(const dkCheckEngine&) = delete;

    // Starts a check; false when one is still running, or when the request cannot be
    // sent at all (a malformed https:// Host field, a CA file that cannot be used):
    // StartProblem() then says why. Results of an earlier check that were not taken
    // are dropped.
    bool Start(std::vector<dkCheckTarget> targets, const dkCheckRequest& request, const dkCheckOptions& options,
               Notify notify = {});
    // Ends the check: closes every connection, lets the loop run dry and joins the
    // worker. Proxies not finished get no result; results so far stay to be taken.
    void Stop();
    // True from Start until the worker has finished (by itself or by Stop).
    bool IsRunning() const;
    // Appends every waiting result to out; returns true when the check has ended and
    // no result will follow.
    bool TakeResults(std::vector<dkCheckResult>* out);
    // Waits until results are waiting or the check has ended, at most timeout.
    void WaitForResults(std::chrono::milliseconds timeout);
    // Why the last Start returned false; "" after a Start that succeeded.
    const std::string& StartProblem() const { return m_startProblem; }
    // The concurrency the running (or last) check actually uses.
    size_t Concurrency() const { return m_concurrency; }

    struct Run; // the worker's state; defined where the event loop is

private:
    void Deliver(std::vector<dkCheckResult>* batch, bool ended);
    void Join();

    std::unique_ptr<Run> m_run;
    std::thread m_worker;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<dkCheckResult> m_waiting;
    bool m_ended = true;
    size_t m_concurrency = 0;
    std::string m_startProblem;
    Notify m_notify;

    friend struct Run;
};
