/*
 * Runs the client's side of a SOCKS handshake as a state machine over byte strings. The
 * constructor checks the target and credentials, composes the connect request and queues the first
 * output; the caller then alternates TakeOutput and Feed until the state leaves NeedMore, and
 * calls Finish if the proxy closes. Feed collects bytes in m_pending, and Advance reads one reply
 * per step from its front, queues the next request and ends in Establish or Fail. m_received keeps
 * a bounded copy of what the proxy said, while m_leftover holds what followed its last reply.
 */
#include "wire/socks.h"

#include <arpa/inet.h>

#include <algorithm>

namespace {

constexpr unsigned char SOCKS4_VERSION = 0x04;
constexpr unsigned char SOCKS4_REPLY_VERSION = 0x00;
constexpr unsigned char SOCKS4_GRANTED = 90;
constexpr unsigned char SOCKS5_VERSION = 0x05;
constexpr unsigned char USER_PASSWORD_VERSION = 0x01;
constexpr unsigned char CMD_CONNECT = 0x01;
constexpr unsigned char METHOD_NONE = 0x00;
constexpr unsigned char METHOD_USER_PASSWORD = 0x02;
constexpr unsigned char METHOD_NO_ACCEPTABLE = 0xff;
constexpr unsigned char ATYP_IPV4 = 0x01;
constexpr unsigned char ATYP_NAME = 0x03;
constexpr unsigned char ATYP_IPV6 = 0x04;
// RFC 1929 and RFC 1928 give each of these one length byte.
constexpr size_t FIELD_MAX = 255;

const char* const CLOSED_REASON = "the proxy closed the connection during the SOCKS handshake";

unsigned char Byte(std::string_view bytes, size_t at) { return static_cast<unsigned char>(bytes[at]); }

// Network order, high byte first: port 1080 is 0x0438 and goes out as 04 38.
void AppendPort(std::string& out, uint16_t port)
{
    out.push_back(static_cast<char>(port >> 8));
    out.push_back(static_cast<char>(port & 0xff));
}

std::string Socks4Reason(int code)
{
    switch (code) {
    case 91: return "request rejected or failed";
    case 92: return "the proxy could not reach the client's identd";
    case 93: return "identd reported another user";
    default: return "unknown SOCKS reply code " + std::to_string(code);
    }
}

std::string Socks5Reason(int code)
{
    switch (code) {
    case 1: return "general SOCKS server failure";
    case 2: return "connection not allowed by ruleset";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return "unknown SOCKS reply code " + std::to_string(code);
    }
}

// The target as SOCKS writes it: an address in network order, or a name.
struct Target
{
    // Name is the default because ReadTarget sets a type only when the text parses as an address.
    enum Type { IPv4, IPv6, Name } type = Name;
    std::string bytes;
};

// Tries IPv4, then IPv6, and takes whatever is left as a name, so an address literal is sent as
// raw bytes and not as text for the proxy to resolve.
Target ReadTarget(std::string_view host)
{
    Target target;
    unsigned char buffer[16];
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(host);
    if (inet_pton(AF_INET, text.c_str(), buffer) == 1) {
        target.type = Target::IPv4;
        target.bytes.assign(reinterpret_cast<const char*>(buffer), 4);
        return target;
    }
    const bool bracketed = text.size() > 2 && text.front() == '[' && text.back() == ']';
    const std::string inner = bracketed ? text.substr(1, text.size() - 2) : text;
    if (inet_pton(AF_INET6, inner.c_str(), buffer) == 1) {
        target.type = Target::IPv6;
        target.bytes.assign(reinterpret_cast<const char*>(buffer), 16);
        return target;
    }
    target.bytes = text;
    return target;
}

// Returns "" or why the request cannot be written. *request is set when "".
std::string ComposeSocks4(dkSocksKind kind, const Target& target, uint16_t port, const std::string& userId,
                          std::string* request)
{
    const char* name = kind == dkSocksKind::Socks4 ? "SOCKS4" : "SOCKS4a";
    if (target.type == Target::IPv6)
        return std::string(name) + " cannot carry an IPv6 address; use SOCKS5";
    if (target.type == Target::Name && kind == dkSocksKind::Socks4)
        return "SOCKS4 needs the target's IPv4 address, and the name \"" + target.bytes +
               "\" was not resolved; use SOCKS4a or SOCKS5 to let the proxy resolve it";
    // USERID and the SOCKS4a name each end at a NUL.
    if (userId.find('\0') != std::string::npos)
        return "the user name contains a NUL byte";
    // For SOCKS4a, name "a.b", port 80 and no user, the result is 04 01, 00 50, 00 00 00 01, 00,
    // 61 2e 62 00.
    std::string bytes;
    bytes.push_back(static_cast<char>(SOCKS4_VERSION));
    bytes.push_back(static_cast<char>(CMD_CONNECT));
    AppendPort(bytes, port);
    if (target.type == Target::IPv4)
        bytes.append(target.bytes);
    else
        bytes.append("\0\0\0\1", 4); // 0.0.0.x, x not 0: "the name follows"
    // The NUL is written even when userId is empty: it is how the proxy finds the end of the
    // field.
    bytes.append(userId).push_back('\0');
    if (target.type == Target::Name)
        bytes.append(target.bytes).push_back('\0');
    *request = std::move(bytes);
    return "";
}

std::string ComposeSocks5(const Target& target, uint16_t port, std::string* request)
{
    std::string bytes;
    bytes.push_back(static_cast<char>(SOCKS5_VERSION));
    bytes.push_back(static_cast<char>(CMD_CONNECT));
    bytes.push_back('\0');
    switch (target.type) {
    case Target::IPv4: bytes.push_back(static_cast<char>(ATYP_IPV4)); break;
    case Target::IPv6: bytes.push_back(static_cast<char>(ATYP_IPV6)); break;
    case Target::Name:
        // The length travels in one byte, so a name of 256 bytes would be announced as 0 bytes
        // long.
        if (target.bytes.size() > FIELD_MAX)
            return "the target host name is " + std::to_string(target.bytes.size()) +
                   " bytes long; SOCKS5 allows at most 255";
        bytes.push_back(static_cast<char>(ATYP_NAME));
        bytes.push_back(static_cast<char>(target.bytes.size()));
        break;
    }
    // Only a name has a length byte before it; for the two address types, the type itself fixes
    // the size at 4 or 16.
    bytes.append(target.bytes);
    AppendPort(bytes, port);
    *request = std::move(bytes);
    return "";
}

// Never names the password or its length: the reason is shown and may be logged.
std::string CheckCredentials(const dkSocksCredentials& credentials)
{
    // Applies to SOCKS5 with credentials given. SOCKS4 and SOCKS4a do not come through here, and
    // an empty user name is valid there.
    if (credentials.user.empty())
        return "the user name is empty; SOCKS5 user/password authentication needs 1 to 255 bytes";
    if (credentials.user.size() > FIELD_MAX)
        return "the user name is " + std::to_string(credentials.user.size()) +
               " bytes long; SOCKS5 allows at most 255";
    if (credentials.password.empty())
        return "the password is empty; SOCKS5 user/password authentication needs 1 to 255 bytes";
    if (credentials.password.size() > FIELD_MAX)
        return "the password is longer than the 255 bytes SOCKS5 allows";
    return "";
}

// Each size must fit its one length byte, which CheckCredentials has established in the
// constructor. User "ab" with password "xyz" gives 01 02 61 62 03 78 79 7a.
std::string UserPasswordRequest(const dkSocksCredentials& credentials)
{
    std::string bytes;
    bytes.push_back(static_cast<char>(USER_PASSWORD_VERSION));
    bytes.push_back(static_cast<char>(credentials.user.size()));
    bytes.append(credentials.user);
    bytes.push_back(static_cast<char>(credentials.password.size()));
    bytes.append(credentials.password);
    return bytes;
}

} // namespace

// Every check comes before anything is put in m_output, so a handshake that cannot be written ends
// as Failed with no bytes to send. Both numeric addresses and names are settled here; later steps
// only send what was composed.
dkSocksHandshake::dkSocksHandshake(dkSocksKind kind, std::string_view host, uint16_t port,
                                   std::optional<dkSocksCredentials> credentials)
    : m_kind(kind), m_credentials(std::move(credentials))
{
    if (host.empty()) {
        Fail(dkSocksFailureKind::CannotSend, "no target host was given");
        return;
    }
    if (port == 0) {
        Fail(dkSocksFailureKind::CannotSend, "the target port is 0");
        return;
    }
    const Target target = ReadTarget(host);
    // A resolver on the proxy reads a name up to its first NUL.
    if (target.type == Target::Name && target.bytes.find('\0') != std::string::npos) {
        Fail(dkSocksFailureKind::CannotSend, "the target host name contains a NUL byte");
        return;
    }

    std::string problem;
    if (m_kind == dkSocksKind::Socks5) {
        // Composed now but held back: SOCKS5 sends it only after the proxy has chosen a method
        // and, if asked, accepted the credentials.
        problem = ComposeSocks5(target, port, &m_connectRequest);
        if (problem.empty() && m_credentials)
            problem = CheckCredentials(*m_credentials);
    } else {
        // Without credentials the user name is the empty string, which ComposeSocks4 writes as a
        // lone NUL.
        problem = ComposeSocks4(m_kind, target, port, m_credentials ? m_credentials->user : std::string(),
                                &m_connectRequest);
    }
    if (!problem.empty()) {
        Fail(dkSocksFailureKind::CannotSend, problem);
        return;
    }

    if (m_kind == dkSocksKind::Socks5) {
        m_output.push_back(static_cast<char>(SOCKS5_VERSION));
        // The greeting is 05 02 00 02 with credentials and 05 01 00 without. With credentials both
        // methods are offered, so a proxy that needs no login can still choose none.
        if (m_credentials)
            m_output.append({2, static_cast<char>(METHOD_NONE), static_cast<char>(METHOD_USER_PASSWORD)});
        else
            m_output.append({1, static_cast<char>(METHOD_NONE)});
        m_step = Step::MethodReply;
    } else {
        // SOCKS4 and SOCKS4a negotiate no method, so the connect request is itself the first
        // output.
        m_output = m_connectRequest;
        m_step = Step::Socks4Reply;
    }
}

// The swap leaves m_output empty, so the same bytes are not handed out twice. Call it after
// construction and again after Feed, since a reply may have queued the next request.
std::string dkSocksHandshake::TakeOutput()
{
    std::string output;
    output.swap(m_output);
    return output;
}

dkSocksState dkSocksHandshake::Feed(std::string_view bytes)
{
    // The tunnel is open, so these bytes are not part of the handshake: they join the leftover in
    // arrival order and stay out of m_received.
    if (m_state == dkSocksState::Established) {
        m_leftover.append(bytes);
        return m_state;
    }
    // The inner min keeps the unsigned subtraction from wrapping. With 1000 bytes held and 100
    // arriving, 24 are kept. This runs after a failure too, so more of a non-SOCKS answer can be
    // collected for display.
    m_received.append(bytes.substr(0, RECEIVED_LIMIT - std::min(RECEIVED_LIMIT, m_received.size())));
    if (m_state == dkSocksState::NeedMore) {
        // All the bytes go here whatever the limit on m_received, so parsing does not depend on
        // how much is kept for display.
        m_pending.append(bytes);
        Advance();
    }
    return m_state;
}

// Feed has already judged every reply it could, so NeedMore here means the next reply is absent or
// incomplete. A handshake that was established or failed earlier keeps its state and reason.
dkSocksState dkSocksHandshake::Finish()
{
    if (m_state == dkSocksState::NeedMore)
        Fail(dkSocksFailureKind::Closed, CLOSED_REASON);
    return m_state;
}

std::string dkSocksHandshake::TakeLeftover()
{
    std::string leftover;
    leftover.swap(m_leftover);
    return leftover;
}

// Reads the replies in m_pending as far as they have arrived. Each reply is judged
// by its first bytes as soon as they are here, but the final one is only taken
// whole: its end is where the tunnel's bytes begin.
void dkSocksHandshake::Advance()
{
    // One Feed may bring several replies, such as 05 00 with the connect reply right behind it, so
    // the loop goes on to the next step. It returns when the current reply needs more bytes, and
    // the next Feed resumes at the same step.
    while (m_state == dkSocksState::NeedMore) {
        // A reference, not a copy: once a reply is erased from m_pending, index 0 is the first
        // byte of the next one.
        const std::string& in = m_pending;
        switch (m_step) {
        case Step::Socks4Reply: {
            if (in.empty())
                return;
            // The reply's version byte is 0, unlike the 4 in the request.
            if (Byte(in, 0) != SOCKS4_REPLY_VERSION)
                return Fail(dkSocksFailureKind::NotSocks, "not a SOCKS reply");
            if (in.size() < 2)
                return;
            const int code = Byte(in, 1);
            if (code != SOCKS4_GRANTED)
                return Fail(dkSocksFailureKind::Rejected, Socks4Reason(code), code);
            // VN CD DSTPORT(2) DSTIP(4)
            if (in.size() < 8)
                return;
            // The port and address in a granted reply are skipped, not used.
            return Establish(8);
        }
        case Step::MethodReply: {
            if (in.empty())
                return;
            if (Byte(in, 0) != SOCKS5_VERSION)
                return Fail(dkSocksFailureKind::NotSocks, "not a SOCKS reply");
            if (in.size() < 2)
                return;
            const unsigned char method = Byte(in, 1);
            if (method == METHOD_NO_ACCEPTABLE)
                return Fail(dkSocksFailureKind::NoAcceptableMethod,
                            m_credentials ? "no acceptable authentication method"
                                          : "no acceptable authentication method (the proxy may want a user "
                                            "name and password)");
            // User/password is accepted only if it was offered; chosen without credentials, it
            // falls through to the "not offered" failure below.
            if (method == METHOD_USER_PASSWORD && m_credentials) {
                m_output.append(UserPasswordRequest(*m_credentials));
                m_step = Step::AuthReply;
            } else if (method == METHOD_NONE) {
                m_output.append(m_connectRequest);
                m_step = Step::ConnectReply;
            } else {
                return Fail(dkSocksFailureKind::Malformed,
                            "the proxy chose authentication method " + std::to_string(method) +
                                ", which was not offered");
            }
            // Removes this reply so that the next step again reads from index 0. m_consumed
            // remembers its length, which Establish needs to find the handshake's end in
            // m_received.
            m_pending.erase(0, 2);
            m_consumed += 2;
            break;
        }
        case Step::AuthReply: {
            if (in.empty())
                return;
            // This exchange has its own version number, 1, not SOCKS5's 5. A mismatch is Malformed
            // and not NotSocks, because the method reply already showed that the proxy speaks
            // SOCKS.
            if (Byte(in, 0) != USER_PASSWORD_VERSION)
                return Fail(dkSocksFailureKind::Malformed,
                            "the proxy's answer to the user name and password has version " +
                                std::to_string(Byte(in, 0)) + ", not 1");
            if (in.size() < 2)
                return;
            // Zero is the only success value; every other status counts as a refusal.
            if (Byte(in, 1) != 0)
                return Fail(dkSocksFailureKind::AuthRefused, "user name or password refused");
            // Queued only after the login was accepted, so the target is not sent to a proxy that
            // refuses the user.
            m_output.append(m_connectRequest);
            m_step = Step::ConnectReply;
            m_pending.erase(0, 2);
            m_consumed += 2;
            break;
        }
        case Step::ConnectReply: {
            if (in.empty())
                return;
            if (Byte(in, 0) != SOCKS5_VERSION)
                return Fail(dkSocksFailureKind::Malformed, "the proxy's reply to the connect request has version " +
                                                               std::to_string(Byte(in, 0)) + ", not 5");
            if (in.size() < 2)
                return;
            const int code = Byte(in, 1);
            if (code != 0)
                return Fail(dkSocksFailureKind::Rejected, Socks5Reason(code), code);
            // VER REP RSV ATYP BND.ADDR BND.PORT(2)
            if (in.size() < 4)
                return;
            // The whole reply's length, which depends on the address type: 10 bytes for IPv4, 22
            // for IPv6, and for a name of 9 bytes 4 + 1 + 9 + 2 = 16.
            size_t size = 0;
            switch (Byte(in, 3)) {
            case ATYP_IPV4: size = 4 + 4 + 2; break;
            case ATYP_IPV6: size = 4 + 16 + 2; break;
            case ATYP_NAME:
                // The name's own length is the fifth byte, so the size cannot be worked out before
                // it arrives.
                if (in.size() < 5)
                    return;
                size = 4 + 1 + Byte(in, 4) + 2;
                break;
            default:
                return Fail(dkSocksFailureKind::Malformed,
                            "the proxy's reply has the unknown address type " + std::to_string(Byte(in, 3)));
            }
            // Taking the reply early would pass the rest of its address and port to the tunnel as
            // if the target had sent them.
            if (in.size() < size)
                return;
            return Establish(size);
        }
        case Step::Done: return;
        }
    }
}

// Ends the handshake for good: Advance runs only in NeedMore. Queued output is dropped so that
// nothing more is written to the proxy, while m_received is kept for the caller to show.
void dkSocksHandshake::Fail(dkSocksFailureKind kind, std::string reason, int replyCode)
{
    m_state = dkSocksState::Failed;
    m_failure = kind;
    m_reason = std::move(reason);
    m_replyCode = replyCode;
    m_step = Step::Done;
    m_output.clear();
    m_pending.clear();
}

// replySize must not exceed m_pending's length; each caller checks that first. For SOCKS5 without
// a login, m_consumed is 2 and an IPv4 reply is 10, so m_received is cut to the handshake's 12
// bytes.
void dkSocksHandshake::Establish(size_t replySize)
{
    m_state = dkSocksState::Established;
    m_step = Step::Done;
    // Must come before m_pending is cleared. If 11 bytes are pending and the reply takes 8, the
    // last 3 already belong to the tunnel.
    m_leftover = m_pending.substr(replySize);
    m_pending.clear();
    // The handshake's bytes are far fewer than RECEIVED_LIMIT: all of them are in
    // m_received, perhaps followed by some of the leftover.
    m_received.resize(std::min(m_received.size(), m_consumed + replySize));
}
