#pragma once

#include "wire/reply_framing.h"

#include <cstddef>
#include <string>

// What a check reads of a reply at most: the bytes a verdict is judged on.
inline constexpr size_t REPLY_LIMIT = 3000;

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
// REPLY_CLOSED_EARLY), or the first line of bytes that are not HTTP. method is the
// request's: a reply to HEAD has finished with its header block.
dkVerdict dkJudgeReply(const std::string& reply, dkReplyEnd end, const std::string& expect, std::string* shownLine,
                       std::string_view method = "POST");

// A reply that did not finish is still HTTP when its bytes begin as a status line
// that can end within what the check reads (a whole status line would have
// finished the reply there).
bool dkUnfinishedIsHttp(const dkReplyHead& head, size_t size, size_t limit);
