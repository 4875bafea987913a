#include "wire/reply_verdict.h"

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
    case dkVerdict::ReplyIncomplete: return "reply incomplete";
    }
    return "";
}

namespace {

// Whether a reply has come to its end: by its framing, by a close that ends a
// close-delimited body, or by filling what the check reads while its status line is whole.
bool ReplyFinished(const dkReplyHead& head, size_t size, dkReplyEnd end)
{
    return head.framing == dkReplyFraming::Complete ||
           (head.framing == dkReplyFraming::CloseDelimited && end == dkReplyEnd::Closed) ||
           (size >= REPLY_LIMIT && head.statusLineEnded);
}

} // namespace

bool dkUnfinishedIsHttp(const dkReplyHead& head, size_t size, size_t limit)
{
    return head.beginsAsHttp && size < limit;
}

dkVerdict dkJudgeReply(const std::string& reply, dkReplyEnd end, const std::string& expect, std::string* shownLine,
                       std::string_view method)
{
    const dkReplyHead head = dkExamineReply(reply, method);
    if (!ReplyFinished(head, reply.size(), end)) {
        if (!dkUnfinishedIsHttp(head, reply.size(), REPLY_LIMIT)) {
            *shownLine = reply.substr(0, reply.find_first_of("\r\n"));
            return dkVerdict::NotHttp;
        }
        *shownLine = end == dkReplyEnd::Closed ? REPLY_CLOSED_EARLY : REPLY_NOT_FINISHED;
        return dkVerdict::ReplyIncomplete;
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
