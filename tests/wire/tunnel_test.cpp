/*
 * Checks both halves of opening a tunnel through an HTTP proxy: building the CONNECT request and
 * reading the proxy's answer. The request builder either writes the complete bytes or refuses and
 * leaves its output alone. The reader is fed bytes in pieces of any size, stays at NeedMore until
 * it can decide, and then holds that decision. After a success, bytes past the header block belong
 * to the tunnel and are taken out separately; after any other decision they stay part of the
 * answer. Finish is called when the proxy closes and forces a verdict from what has arrived.
 */
#include "wire/tunnel.h"

#include "support/wire_print.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TunnelRequest, WritesTheAuthorityInTheRequestLineAndTheHostField)
{
    struct Case
    {
        const char* what;
        std::string host;
        uint16_t port;
        // Complete header lines, each with its own CR LF; they go after the Host field and before
        // the blank line that ends the request.
        std::string extra;
        std::string bytes;
    };
    // The port is written even when it is 443, and an IPv6 host ends up in exactly one pair of
    // brackets whether or not it came with them. Other host bytes are passed on without changing
    // case, encoding or a final dot.
    const std::vector<Case> cases = {
        {"a name", "localhost", 443, "", "CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\n\r\n"},
        {"an IPv4 literal", "127.0.0.1", 8443, "", "CONNECT 127.0.0.1:8443 HTTP/1.1\r\nHost: 127.0.0.1:8443\r\n\r\n"},
        {"an IPv6 literal in brackets", "::1", 443, "", "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n"},
        {"an IPv6 literal already bracketed", "[2001:db8::7]", 65535, "",
         "CONNECT [2001:db8::7]:65535 HTTP/1.1\r\nHost: [2001:db8::7]:65535\r\n\r\n"},
        {"host bytes unchanged", "Ex\xc3\xa4mple.COM.", 1, "",
         "CONNECT Ex\xc3\xa4mple.COM.:1 HTTP/1.1\r\nHost: Ex\xc3\xa4mple.COM.:1\r\n\r\n"},
        {"extra header lines", "localhost", 443, "Proxy-Authorization: Basic dTpw\r\nUser-Agent: x\r\n",
         "CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\n"
         "Proxy-Authorization: Basic dTpw\r\nUser-Agent: x\r\n\r\n"},
    };
    for (const Case& c : cases) {
        std::string bytes;
        ASSERT_TRUE(dkConnectRequestBytes(c.host, c.port, c.extra, &bytes)) << c.what;
        EXPECT_EQ(bytes, c.bytes) << c.what;
    }
}

TEST(TunnelRequest, RefusesWhatWouldChangeTheRequest)
{
    struct Case
    {
        const char* what;
        std::string host;
        uint16_t port;
        std::string extra;
    };
    // Each host here would break the request line: "localhost\r\nX-Injected: 1" would end it early
    // and add a field. The extra lines must be whole and not empty, since a blank line would end
    // the request before its time. The strings with a NUL are given their length, 10 and 8,
    // because they would otherwise stop at it.
    const std::vector<Case> cases = {
        {"an empty host", "", 443, ""},
        {"port 0", "localhost", 0, ""},
        {"a space", "local host", 443, ""},
        {"CR LF and a field", "localhost\r\nX-Injected: 1", 443, ""},
        {"a bare LF", "localhost\n", 443, ""},
        {"a bare CR", "\rlocalhost", 443, ""},
        {"a tab", "local\thost", 443, ""},
        {"a NUL", std::string("local\0host", 10), 443, ""},
        {"an extra line without its line end", "localhost", 443, "X-A: 1"},
        {"an empty extra line", "localhost", 443, "\r\n"},
        {"extra lines that end the request", "localhost", 443, "X-A: 1\r\n\r\n"},
        {"a bare LF in the extra lines", "localhost", 443, "X-A: 1\nX-B: 2\r\n"},
        {"a bare CR in the extra lines", "localhost", 443, "X-A: 1\rX-B: 2\r\n"},
        {"a NUL in the extra lines", "localhost", 443, std::string("X-A: \0\r\n", 8)},
    };
    for (const Case& c : cases) {
        // A known value beforehand shows that a refusal writes nothing, not even part of a
        // request.
        std::string bytes = "untouched";
        EXPECT_FALSE(dkConnectRequestBytes(c.host, c.port, c.extra, &bytes)) << c.what;
        EXPECT_EQ(bytes, "untouched") << c.what;
    }
}

// One proxy answer, cut where the reader can first decide: with the last byte of head it knows the
// state, and one byte earlier it does not. The tests below rely on this boundary, so a new row has
// to place it exactly.
struct AnswerCase
{
    const char* what;
    std::string head; // the answer up to the point where it is decided
    std::string rest; // what follows: the tunnel's bytes, a body, more of a line
    dkTunnelState state;
    // -1 when the answer has no status to read.
    int status;
    // Belongs to the response that decided, so an interim 100 before it leaves no trace here.
    std::string statusLine;
};

// The table is built on the first call and then shared, so callers get a reference that stays
// valid.
const std::vector<AnswerCase>& Answers()
{
    // The length is given because the bytes contain NULs. The rows hold copies, so this local may
    // go away while the table stays.
    const std::string tls("\x16\x03\x03\x00\x04\x0e\x00\x00\x00", 9);
    // A 200 or 204 opens the tunnel, 407 asks for credentials, and other final statuses refuse. A
    // 100 is skipped and the next response is awaited, but 101 is final and refuses. A
    // Content-Length on a 200 announces no body: what follows is tunnel data. Where a line has a
    // CR LF or bare LF end, the status line leaves it out.
    static const std::vector<AnswerCase> cases = {
        {"200 without fields", "HTTP/1.1 200 Connection established\r\n\r\n", "", dkTunnelState::Established, 200,
         "HTTP/1.1 200 Connection established"},
        {"200 with fields, a length included", "HTTP/1.1 200 OK\r\nProxy-Agent: x\r\nContent-Length: 9\r\n\r\n", "",
         dkTunnelState::Established, 200, "HTTP/1.1 200 OK"},
        {"200 followed by TLS bytes", "HTTP/1.1 200 Connection established\r\n\r\n", tls, dkTunnelState::Established,
         200, "HTTP/1.1 200 Connection established"},
        {"HTTP/1.0 200", "HTTP/1.0 200 Connection established\r\n\r\n", tls, dkTunnelState::Established, 200,
         "HTTP/1.0 200 Connection established"},
        {"bare LF line ends", "HTTP/1.1 200 OK\n\n", "x", dkTunnelState::Established, 200, "HTTP/1.1 200 OK"},
        {"204", "http/1.1 204 No Content\r\n\r\n", "", dkTunnelState::Established, 204, "http/1.1 204 No Content"},
        {"100 Continue, then 200", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 Connection established\r\n\r\n", tls,
         dkTunnelState::Established, 200, "HTTP/1.1 200 Connection established"},
        {"403 with a body", "HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\n", "nope!", dkTunnelState::Refused,
         403, "HTTP/1.1 403 Forbidden"},
        {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n", "",
         dkTunnelState::WantsAuthentication, 407, "HTTP/1.1 407 Proxy Authentication Required"},
        {"100 Continue, then 407", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 407 Auth\r\n\r\n", "",
         dkTunnelState::WantsAuthentication, 407, "HTTP/1.1 407 Auth"},
        {"502", "HTTP/1.1 502 Bad Gateway\r\n\r\n", "", dkTunnelState::Refused, 502, "HTTP/1.1 502 Bad Gateway"},
        {"101 is no tunnel", "HTTP/1.1 101 Switching Protocols\r\n\r\n", "", dkTunnelState::Refused, 101,
         "HTTP/1.1 101 Switching Protocols"},
        {"a 3xx", "HTTP/1.1 301 Moved\r\nLocation: /\r\n\r\n", "", dkTunnelState::Refused, 301, "HTTP/1.1 301 Moved"},
        // Not HTTP is known from the first byte that cannot begin "HTTP/".
        {"an SSH greeting", "S", "SH-2.0-OpenSSH_9.2p1 Debian-2\r\n", dkTunnelState::NotHttp, -1,
         "SSH-2.0-OpenSSH_9.2p1 Debian-2"},
        {"a TLS server", tls.substr(0, 1), tls.substr(1), dkTunnelState::NotHttp, -1, tls},
        {"HTTP/ then no status", "HTTP/1.1 OK\r\n", "\r\n", dkTunnelState::NotHttp, -1, "HTTP/1.1 OK"},
    };
    return cases;
}

// Compares all that must not depend on how the bytes were split. The caller's trace names the row,
// and the reader must have been fed past the decision.
void ExpectDecided(const dkTunnelReader& reader, const AnswerCase& c)
{
    EXPECT_EQ(reader.State(), c.state);
    EXPECT_EQ(reader.Status(), c.status);
    EXPECT_EQ(reader.StatusLine(), c.statusLine);
}

TEST(TunnelAnswer, IsDecidedAtTheEndOfTheHeaderBlock)
{
    for (const AnswerCase& c : Answers()) {
        SCOPED_TRACE(c.what);
        dkTunnelReader reader;
        EXPECT_EQ(reader.Feed(c.head + c.rest), c.state);
        ExpectDecided(reader, c);
        if (c.state == dkTunnelState::Established) {
            // The answer ends with the header block, and the bytes behind it are handed out once:
            // a second call finds nothing.
            EXPECT_EQ(reader.Answer(), c.head);
            EXPECT_EQ(reader.TakeLeftover(), c.rest);
            EXPECT_EQ(reader.TakeLeftover(), "");
        } else {
            // No tunnel exists, so the rest is kept with the answer and can be shown.
            EXPECT_EQ(reader.Answer(), c.head + c.rest);
        }
    }
}

TEST(TunnelAnswer, EveryCutBeforeTheDecisionNeedsMoreAndEverySplitEndsTheSame)
{
    for (const AnswerCase& c : Answers()) {
        SCOPED_TRACE(c.what);
        const std::string bytes = c.head + c.rest;
        // Both ends are included: a cut at 0 feeds an empty piece first, and a cut at the full
        // size feeds one last. Neither may change the outcome.
        for (size_t cut = 0; cut <= bytes.size(); ++cut) {
            SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
            dkTunnelReader reader;
            const dkTunnelState first = reader.Feed(bytes.substr(0, cut));
            // Nothing may be given away early. After "HTTP/1.1 403 Forbidden\r\n" the status could
            // be read, but the reader still asks for more and reports -1 until the blank line
            // arrives.
            if (cut < c.head.size()) {
                ASSERT_EQ(first, dkTunnelState::NeedMore);
                ASSERT_EQ(reader.Status(), -1);
            }
            reader.Feed(bytes.substr(cut));
            ExpectDecided(reader, c);
            if (c.state == dkTunnelState::Established) {
                ASSERT_EQ(reader.TakeLeftover(), c.rest);
            }
        }
        // One byte at a time, as a slow proxy sends it.
        dkTunnelReader reader;
        for (char byte : bytes)
            reader.Feed(std::string(1, byte));
        ExpectDecided(reader, c);
        if (c.state == dkTunnelState::Established) {
            EXPECT_EQ(reader.TakeLeftover(), c.rest);
        }
    }
}

TEST(TunnelAnswer, HoldsNoMoreThanTheLimit)
{
    // Longer than the limit by itself, so a header block that contains it can never be held whole.
    const std::string longField = "X-Long: " + std::string(dkTunnelReader::LIMIT, 'a') + "\r\n";
    struct Case
    {
        const char* what;
        std::string bytes;
        dkTunnelState state;
        std::string statusLine;
    };
    const std::string endsAtLimit = [] {
        std::string head = "HTTP/1.1 200 OK\r\nX-Fill: ";
        // Leaves room for the four closing bytes: the start is 25 bytes, the fill LIMIT - 29 and
        // the end 4, which add up to LIMIT exactly.
        head += std::string(dkTunnelReader::LIMIT - head.size() - 4, 'f');
        return head + "\r\n\r\n";
    }();
    ASSERT_EQ(endsAtLimit.size(), dkTunnelReader::LIMIT);
    std::string manyInterim;
    // Goes on until the interim responses alone exceed the limit, so no final response could fit.
    while (manyInterim.size() <= dkTunnelReader::LIMIT)
        manyInterim += "HTTP/1.1 100 Continue\r\n\r\n";
    // At the limit the reader judges by the status line it has: a 407 still asks for credentials,
    // but a 200 counts as refused because its header block never ended. The endless status line is
    // kept up to the limit, its 9 leading bytes plus LIMIT - 9 digits. A block that ends exactly
    // at the limit is accepted, and the tunnel bytes behind it do not count.
    const std::vector<Case> cases = {
        {"a 200 whose header block does not end", "HTTP/1.1 200 OK\r\n" + longField + "\r\n", dkTunnelState::Refused,
         "HTTP/1.1 200 OK"},
        {"a 407 whose header block does not end", "HTTP/1.1 407 Auth\r\n" + longField, dkTunnelState::WantsAuthentication,
         "HTTP/1.1 407 Auth"},
        {"interim responses without end", manyInterim, dkTunnelState::Refused, "HTTP/1.1 100 Continue"},
        {"a status line that never ends", "HTTP/1.1 " + std::string(4000, '2'), dkTunnelState::NotHttp,
         "HTTP/1.1 " + std::string(dkTunnelReader::LIMIT - 9, '2')},
        {"a header block ending at the limit", endsAtLimit + "tunnel", dkTunnelState::Established, "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkTunnelReader whole;
        EXPECT_EQ(whole.Feed(c.bytes), c.state);
        EXPECT_EQ(whole.StatusLine(), c.statusLine);
        EXPECT_LE(whole.Answer().size(), dkTunnelReader::LIMIT);
        // The limit can be crossed inside one large piece or reached a byte at a time; both ways
        // must stop at the same place.
        dkTunnelReader bytewise;
        for (char byte : c.bytes)
            bytewise.Feed(std::string(1, byte));
        EXPECT_EQ(bytewise.State(), c.state);
        EXPECT_EQ(bytewise.StatusLine(), c.statusLine);
        EXPECT_LE(bytewise.Answer().size(), dkTunnelReader::LIMIT);
    }
}

TEST(TunnelAnswer, AProxyThatClosesIsJudgedByWhatArrived)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        dkTunnelState state;
        std::string statusLine;
    };
    // A close before any byte has its own state. Otherwise the status decides, even from an
    // unfinished line such as "HTTP/1.1 403 Forb", but a 200 without its blank line is a refusal,
    // since the tunnel never opened. "HTT" could still have become HTTP and is settled as not HTTP
    // only by the close.
    const std::vector<Case> cases = {
        {"nothing at all", "", dkTunnelState::Closed, ""},
        {"a 200 cut short", "HTTP/1.1 200 Connection established\r\n", dkTunnelState::Refused,
         "HTTP/1.1 200 Connection established"},
        {"a 407 cut short", "HTTP/1.1 407 Auth\r\nProxy-Auth", dkTunnelState::WantsAuthentication, "HTTP/1.1 407 Auth"},
        {"a status line cut short", "HTTP/1.1 403 Forb", dkTunnelState::Refused, "HTTP/1.1 403 Forb"},
        {"the start of HTTP/", "HTT", dkTunnelState::NotHttp, "HTT"},
        {"only an interim response", "HTTP/1.1 100 Continue\r\n\r\n", dkTunnelState::Refused, "HTTP/1.1 100 Continue"},
        {"a whole 200", "HTTP/1.1 200 OK\r\n\r\n", dkTunnelState::Established, "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkTunnelReader reader;
        reader.Feed(c.bytes);
        // A decision already made, as in the last row, must survive the close.
        EXPECT_EQ(reader.Finish(), c.state);
        EXPECT_EQ(reader.State(), c.state);
        EXPECT_EQ(reader.StatusLine(), c.statusLine);
    }
}

TEST(TunnelAnswer, BytesAfterTheDecisionGoWhereTheyBelong)
{
    dkTunnelReader tunnel;
    tunnel.Feed("HTTP/1.1 200 OK\r\n\r\nab");
    EXPECT_EQ(tunnel.Feed("cd"), dkTunnelState::Established);
    // Bytes from the piece that decided and from later ones are joined in order until they are
    // taken.
    EXPECT_EQ(tunnel.TakeLeftover(), "abcd");
    // Taking the bytes does not end the collecting: later ones start a new batch, and the stored
    // answer does not grow.
    tunnel.Feed("ef");
    EXPECT_EQ(tunnel.TakeLeftover(), "ef");
    EXPECT_EQ(tunnel.Answer(), "HTTP/1.1 200 OK\r\n\r\n");

    // A refusal's body is kept for showing, and its framing tells when it is whole.
    dkTunnelReader refusal;
    EXPECT_EQ(refusal.Feed("HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\nno"), dkTunnelState::Refused);
    // Only 2 of the 5 body bytes are here. The refusal is already decided, but the answer is not
    // complete until "pe!" brings the other 3.
    EXPECT_FALSE(refusal.AnswerComplete());
    refusal.Feed("pe!");
    EXPECT_TRUE(refusal.AnswerComplete());
    // After a refusal nothing is tunnel data, so the body must not turn up here.
    EXPECT_EQ(refusal.TakeLeftover(), "");
    // More than the limit can hold: the stored answer stops growing at LIMIT, and the status line
    // read earlier stays as it was.
    refusal.Feed(std::string(5000, 'x'));
    EXPECT_EQ(refusal.Answer().size(), dkTunnelReader::LIMIT);
    EXPECT_EQ(refusal.StatusLine(), "HTTP/1.1 403 Forbidden");
}

} // namespace
