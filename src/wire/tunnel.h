#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The CONNECT step that opens a tunnel through an HTTP proxy, without any I/O: the
// request is composed here, and the proxy's answer is fed in as it arrives. Send
// and the list check move the bytes; what they mean is decided only here.

// Composes "CONNECT host:port HTTP/1.1", a Host field naming the same authority,
// extraHeaderLines and the empty line that ends the request. A host holding a colon
// (an IPv6 literal) is written in brackets ("[::1]:443") unless it already is; the
// host's bytes are otherwise written as they are. extraHeaderLines is empty or whole
// header lines, each ending with CR LF ("Proxy-Authorization: ...\r\n").
// Returns false, leaving *request alone, for an empty host, port 0, a host holding
// CR, LF, tab, space or NUL (it would split the request line or add lines of its
// own), or extra lines that are not whole non-empty CR LF lines (an empty line
// would end the request early, a bare CR or LF would start a line a proxy may read
// as a field).
bool dkConnectRequestBytes(std::string_view host, uint16_t port, std::string_view extraHeaderLines,
                           std::string* request);

// What the proxy's answer to CONNECT has come to so far.
enum class dkTunnelState
{
    NeedMore,            // the answer's header block has not ended yet
    Established,         // a 2xx: the tunnel is open; bytes after the header block are the tunnel's
    WantsAuthentication, // a 407: the proxy wants a user name and password
    Refused,             // any other status, or no 2xx within LIMIT bytes, or a 2xx cut short by a close
    NotHttp,             // the answer does not begin with an HTTP status line
    Closed,              // the proxy closed before sending a single byte
};

// Reads a proxy's answer to CONNECT from the bytes fed to it. The answer ends at the
// end of its header block whatever its fields say: a proxy that opens the tunnel
// sends no body, and the bytes after a 2xx header block already come from the other
// end. Interim responses (100 Continue, ...) are read past.
class dkTunnelReader
{
public:
    // Never more than this many bytes of the proxy's answer are held: a header block
    // that has not ended by then is a refusal. The program reads no more of any reply.
    static constexpr size_t LIMIT = 3000;

    // Takes the next bytes received from the proxy and returns the state they lead
    // to. Once the state is no longer NeedMore it stays as it is: later bytes are
    // added to the leftover after Established and to the answer (up to LIMIT) after
    // a refusal, whose body the caller may want to show.
    dkTunnelState Feed(std::string_view bytes);
    // The proxy closed its side: the answer is judged by what has arrived.
    dkTunnelState Finish();

    dkTunnelState State() const { return m_state; }
    // The final response's status once the state is no longer NeedMore; -1 before
    // that and for an answer that is not HTTP.
    int Status() const { return m_status; }
    // The line a person reads for the answer: the final response's status line, or
    // the first line of an answer that is not HTTP; without its line end; empty while
    // NeedMore. Peer bytes, not made printable.
    const std::string& StatusLine() const { return m_statusLine; }
    // The proxy's answer as it arrived (at most LIMIT bytes): for Established exactly
    // the interim responses and the 2xx header block.
    const std::string& Answer() const { return m_answer; }
    // After a refusal: whether the answer's body has arrived as its framing says
    // (dkReplyIsComplete), so a reader that wants to show it knows when to stop.
    bool AnswerComplete() const;
    // The bytes received after the 2xx header block: the tunnel's first bytes, to be
    // given to whatever speaks inside it (TLS) before anything read later. Moved out.
    std::string TakeLeftover();

private:
    dkTunnelState Judge();
    void Settle(dkTunnelState state);

    dkTunnelState m_state = dkTunnelState::NeedMore;
    int m_status = -1;
    std::string m_statusLine;
    std::string m_answer;
    std::string m_leftover;
};
