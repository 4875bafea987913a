#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The client's side of a SOCKS handshake (SOCKS4, SOCKS4a, SOCKS5 with RFC 1929
// user/password) without any I/O: the bytes to send are taken out, the proxy's
// answers are fed in as they arrive. Send and the list check move the bytes; what
// they mean is decided only here.

enum class dkSocksKind
{
    Socks4,  // the client resolves: the target must be an IPv4 address
    Socks4a, // the proxy resolves a name (sent after a 0.0.0.1 address)
    Socks5,  // IPv4, IPv6 or a name; no authentication or user/password
};

enum class dkSocksState
{
    NeedMore,    // the handshake goes on: write TakeOutput(), feed what arrives
    Established, // the proxy connected to the target: the tunnel is open
    Failed,      // see FailureKind() and Reason()
};

enum class dkSocksFailureKind
{
    None,
    CannotSend,         // the target or the credentials cannot be written in this kind; nothing was sent
    NotSocks,           // the proxy's first reply does not begin with SOCKS's version byte
    NoAcceptableMethod, // SOCKS5: the proxy accepts none of the methods offered (METHOD 0xFF)
    AuthRefused,        // SOCKS5: the proxy refused the user name and password
    Rejected,           // the proxy refused to connect to the target: see ReplyCode()
    Malformed,          // a SOCKS reply that breaks the protocol after the first reply was SOCKS
    Closed,             // the proxy closed before the handshake ended
};

// RFC 1929 credentials for SOCKS5. For SOCKS4 and SOCKS4a the user name is sent as
// the USERID field and the password is not sent at all: those have no place for it.
struct dkSocksCredentials
{
    std::string user;
    std::string password;
};

// One handshake with one proxy for one target. After construction State() is
// NeedMore and TakeOutput() holds the first request, or State() is Failed with
// CannotSend and nothing is to be sent (a SOCKS4 target that is a name, a name or
// credential longer than SOCKS5 allows, ...). The reason text never holds the
// password.
class dkSocksHandshake
{
public:
    // At most this many of the proxy's bytes are kept in Received().
    static constexpr size_t RECEIVED_LIMIT = 1024;

    // host: an IPv4 literal, an IPv6 literal (with or without brackets) or a name.
    dkSocksHandshake(dkSocksKind kind, std::string_view host, uint16_t port,
                     std::optional<dkSocksCredentials> credentials = std::nullopt);

    // The bytes to write now, moved out; empty when nothing is to be written.
    std::string TakeOutput();
    // Takes the next bytes received from the proxy. Once the state is no longer
    // NeedMore it stays as it is: later bytes go to the leftover after Established,
    // and to Received() (up to its limit) after a failure.
    dkSocksState Feed(std::string_view bytes);
    // The proxy closed its side: a handshake that has not ended fails as Closed.
    dkSocksState Finish();

    dkSocksState State() const { return m_state; }
    dkSocksFailureKind FailureKind() const { return m_failure; }
    // Why it failed, in words the user reads; empty unless Failed.
    const std::string& Reason() const { return m_reason; }
    // The proxy's reply code for Rejected (SOCKS5 REP 1-255, SOCKS4 CD); -1 otherwise.
    int ReplyCode() const { return m_replyCode; }
    // What the proxy sent during the handshake, up to RECEIVED_LIMIT bytes: for
    // NotSocks the start of whatever it speaks ("HTTP/1.1 400 Bad Request...").
    const std::string& Received() const { return m_received; }
    // The bytes received after the proxy's final reply: the tunnel's first bytes,
    // to be given to whatever speaks inside it before anything read later. Moved out.
    std::string TakeLeftover();

private:
    enum class Step
    {
        Socks4Reply,
        MethodReply,
        AuthReply,
        ConnectReply,
        Done,
    };

    void Advance();
    void Fail(dkSocksFailureKind kind, std::string reason, int replyCode = -1);
    void Establish(size_t replySize);
    void SendConnectRequest();

    dkSocksKind m_kind;
    std::optional<dkSocksCredentials> m_credentials;
    std::string m_connectRequest; // composed up front so that errors show before anything is sent
    Step m_step = Step::Done;
    dkSocksState m_state = dkSocksState::NeedMore;
    dkSocksFailureKind m_failure = dkSocksFailureKind::None;
    std::string m_reason;
    int m_replyCode = -1;
    std::string m_output;
    std::string m_pending; // received bytes of the reply being read
    size_t m_consumed = 0; // bytes of the earlier replies
    std::string m_received;
    std::string m_leftover;
};
