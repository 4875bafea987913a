#include "wire/tunnel.h"

#include "wire/reply_framing.h"

#include <algorithm>

namespace {

// Bytes that would end the request line or the Host field early, or split them.
bool BreaksALine(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' ' || c == '\0'; }

// Non-empty lines, each ending with CR LF, with no other CR, LF or NUL in them.
bool AreWholeHeaderLines(std::string_view lines)
{
    size_t start = 0;
    while (start < lines.size()) {
        const size_t end = lines.find("\r\n", start);
        if (end == std::string_view::npos || end == start)
            return false;
        for (size_t i = start; i < end; ++i)
            if (lines[i] == '\r' || lines[i] == '\n' || lines[i] == '\0')
                return false;
        start = end + 2;
    }
    return true;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether bytes can still become a status line: they begin with "HTTP/" (in any
// case), or with the part of it that has arrived.
bool CouldBeHttp(std::string_view bytes)
{
    constexpr std::string_view prefix = "HTTP/";
    for (size_t i = 0; i < bytes.size() && i < prefix.size(); ++i)
        if (Upper(bytes[i]) != prefix[i])
            return false;
    return true;
}

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

} // namespace

bool dkConnectRequestBytes(std::string_view host, uint16_t port, std::string_view extraHeaderLines,
                           std::string* request)
{
    if (host.empty() || port == 0 || !AreWholeHeaderLines(extraHeaderLines))
        return false;
    for (char c : host)
        if (BreaksALine(c))
            return false;
    std::string authority;
    const bool bracketed = host.front() == '[' && host.back() == ']';
    if (host.find(':') != std::string_view::npos && !bracketed)
        authority.append("[").append(host).append("]");
    else
        authority.append(host);
    authority.append(":").append(std::to_string(port));

    std::string bytes;
    bytes.append("CONNECT ").append(authority).append(" HTTP/1.1\r\n");
    bytes.append("Host: ").append(authority).append("\r\n");
    bytes.append(extraHeaderLines);
    bytes.append("\r\n");
    *request = std::move(bytes);
    return true;
}

dkTunnelState dkTunnelReader::Feed(std::string_view bytes)
{
    switch (m_state) {
    case dkTunnelState::NeedMore:
        m_answer.append(bytes);
        return Judge();
    case dkTunnelState::Established:
        m_leftover.append(bytes);
        return m_state;
    default:
        m_answer.append(bytes.substr(0, LIMIT - std::min(LIMIT, m_answer.size())));
        // The first line of an answer that is not HTTP may have been cut short
        // when it was judged.
        if (m_state == dkTunnelState::NotHttp)
            m_statusLine = m_answer.substr(0, m_answer.find_first_of("\r\n"));
        return m_state;
    }
}

dkTunnelState dkTunnelReader::Finish()
{
    if (m_state != dkTunnelState::NeedMore)
        return m_state;
    if (m_answer.empty()) {
        m_state = dkTunnelState::Closed;
        return m_state;
    }
    // Whatever arrived is all there will be: a 2xx without the end of its header
    // block opened no tunnel.
    const dkReplyHead head = dkExamineReply(m_answer);
    if (!head.isHttp)
        Settle(dkTunnelState::NotHttp);
    else
        Settle(head.status == 407 ? dkTunnelState::WantsAuthentication : dkTunnelState::Refused);
    return m_state;
}

dkTunnelState dkTunnelReader::Judge()
{
    const dkReplyHead head = dkExamineReply(m_answer);
    if (!head.isHttp) {
        if (CouldBeHttp(m_answer) && m_answer.find('\n') == std::string::npos && m_answer.size() < LIMIT)
            return m_state;
        Settle(dkTunnelState::NotHttp);
        return m_state;
    }
    const bool headerEnded = head.headerEnd != 0 && head.headerEnd <= LIMIT;
    if (headerEnded && IsSuccess(head.status)) {
        m_status = head.status;
        m_statusLine = std::string(head.statusLine);
        m_leftover = m_answer.substr(head.headerEnd);
        m_answer.resize(head.headerEnd);
        m_state = dkTunnelState::Established;
    } else if (headerEnded || m_answer.size() >= LIMIT) {
        Settle(head.status == 407 ? dkTunnelState::WantsAuthentication : dkTunnelState::Refused);
    }
    return m_state;
}

// Ends the reading on anything but an open tunnel.
void dkTunnelReader::Settle(dkTunnelState state)
{
    m_state = state;
    if (m_answer.size() > LIMIT)
        m_answer.resize(LIMIT);
    const dkReplyHead head = dkExamineReply(m_answer);
    if (head.isHttp) {
        m_status = head.status;
        m_statusLine = std::string(head.statusLine);
    } else {
        m_status = -1;
        m_statusLine = m_answer.substr(0, m_answer.find_first_of("\r\n"));
    }
}

bool dkTunnelReader::AnswerComplete() const
{
    return dkReplyIsComplete(m_answer.data(), m_answer.size(), "CONNECT");
}

std::string dkTunnelReader::TakeLeftover()
{
    std::string leftover;
    leftover.swap(m_leftover);
    return leftover;
}
