#pragma once

#include "base/defaults.h"
#include "wire/origin.h"
#include "wire/proxy_address.h"
#include "wire/reply_verdict.h"
#include "wire/request_text.h"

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
    dkRequestChoices choices; // method, header lines, line ends
    // Send exactBytes as the whole request, not composed (the fields above but tls
    // then only say where it goes: the Host for https:// and SOCKS, the mode).
    bool exact = false;
    std::string exactBytes;
};

// The exact bytes the check writes to a proxy with this keep-alive: the same text
// "Send" writes, with the keep-alive normalised the same way; for an exact request
// its bytes as they go to a proxy without a user (see dkExactRequest).
std::string dkCheckRequestBytes(const dkCheckRequest& request, uint16_t keepAlive);

struct dkCheckOptions
{
    // How many proxies are checked at once; kept within 1 and what the open-file
    // limit allows (dkConnectionRoom).
    size_t concurrency = DEFAULT_CHECK_CONCURRENCY;
    // One time-out in milliseconds for every row; 0: each row's own time-out.
    int64_t timeoutMs = 0;
    // How long the TCP connect to the proxy may take, in milliseconds, within the
    // row's whole time-out (each connect of kind detection anew); a connect not done
    // by then ends the row at once as a connect time-out. 0: only the whole time-out
    // bounds it.
    int64_t connectTimeoutMs = 0;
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
    // New connections a second across the check, spread evenly (a row's start and
    // each of its tries again; kind detection's further connects of a row go with
    // its start). 0: as fast as the concurrency allows.
    unsigned rate = 0;
    // How many more times a row is checked, each try with a deadline of its own,
    // when it ends as a connect time-out or a reset; the last try's result stands.
    unsigned retries = 0;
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
    // How many times the row was checked: 1, or more when it was tried again
    // (dkCheckOptions::retries).
    unsigned tries = 1;
};

// Raises the process's soft limit of open files as far as the hard limit allows and
// returns the soft limit then in force.
size_t dkRaiseOpenFileLimit();
// How many connections a check may have open at once: the open-file limit, raised as
// above, less what the program keeps for its own files, the lookups and the toolkit.
size_t dkConnectionRoom();
// What the Reply column says of a row whose connect outlasted its connect time-out.
std::string dkConnectTimeoutText(int64_t connectTimeoutMs);

// Checks a list of proxies on a worker thread of its own: one event loop runs every
// connection and every name lookup, each proxy with its own deadline that bounds
// the whole check of that proxy (name lookup, connect, reply) and, where asked for,
// one of the connect alone. A lookup starts when
// its proxy's check does, beside all the others. Results queue up in list-independent order and
// are taken in batches by the owner, who is woken at most every BATCH_INTERVAL.
class dkCheckEngine
{
public:
    static constexpr size_t REPLY_LIMIT = ::REPLY_LIMIT;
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
    // Whether the check of the row (an index into the targets given to Start) has not
    // got past its connect yet: its name lookup or its connect is under way. False
    // for a row not started or finished, and once the check has ended.
    bool Connecting(size_t index) const;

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
