/*
 * Tests the SOCKS4, SOCKS4a and SOCKS5 client handshake as a pure byte machine, with no socket
 * involved. Constructing dkSocksHandshake prepares the first request, TakeOutput hands over what
 * is to be sent, Feed takes what the proxy answered, and Finish says that the proxy has closed.
 * The tests compare exact bytes, states and reasons, cut the answers at every position, and check
 * that bytes after the final reply are kept for the tunnel. The constants at the top and the table
 * from Successes are shared by several tests.
 */
#include "wire/socks.h"

#include "support/wire_print.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace {

// Takes int because values such as 0xbb do not fit a signed char, and braces would reject the
// narrowing. Appending byte by byte also keeps zeros, at which a string made from a plain literal
// would end.
std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int v : values)
        bytes.push_back(static_cast<char>(v));
    return bytes;
}

// The user name has 5 bytes and the password 9. ALICE_AUTH below spells out both lengths and both
// texts, so the two constants have to change together.
const dkSocksCredentials ALICE{"alice", "s3cr3t-Pw"};

// Version 5, then one method on offer: 0, no authentication.
const std::string SOCKS5_NO_AUTH_GREETING = Bytes({5, 1, 0});
// Two methods are offered, 0 and 2 (user name and password), so the proxy may still choose to do
// without the credentials.
const std::string SOCKS5_AUTH_GREETING = Bytes({5, 2, 0, 2});
// The leading 1 is the version of the user/password exchange, which has its own numbering apart
// from SOCKS version 5. Each text follows its one-byte length.
const std::string ALICE_AUTH = Bytes({1, 5}) + "alice" + Bytes({9}) + "s3cr3t-Pw";
// Version 5, command 1 (connect), a reserved 0, address type 1 (IPv4), the address, then the port
// with its high byte first: 0x01bb is 443.
const std::string CONNECT_127_0_0_1_443 = Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x01, 0xbb});
const std::string REPLY_IPV4 = Bytes({5, 0, 0, 1, 10, 0, 0, 2, 0x9c, 0x40});

TEST(SocksRequest, WritesTheFirstRequestOfEachKind)
{
    struct Case
    {
        const char* what;
        dkSocksKind kind;
        std::string host;
        uint16_t port;
        std::optional<dkSocksCredentials> credentials;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"SOCKS4, an IPv4 address", dkSocksKind::Socks4, "127.0.0.1", 443, std::nullopt,
         Bytes({4, 1, 0x01, 0xbb, 127, 0, 0, 1, 0})},
        {"SOCKS4, the user name as USERID, no password", dkSocksKind::Socks4, "192.0.2.200", 65535, ALICE,
         Bytes({4, 1, 0xff, 0xff, 192, 0, 2, 200}) + "alice" + Bytes({0})},
        {"SOCKS4a, a name after 0.0.0.1", dkSocksKind::Socks4a, "example.com", 80, std::nullopt,
         Bytes({4, 1, 0, 80, 0, 0, 0, 1, 0}) + "example.com" + Bytes({0})},
        {"SOCKS4a, a user name and a name", dkSocksKind::Socks4a, "example.com", 80, ALICE,
         Bytes({4, 1, 0, 80, 0, 0, 0, 1}) + "alice" + Bytes({0}) + "example.com" + Bytes({0})},
        {"SOCKS4a, an IPv4 address sent as one", dkSocksKind::Socks4a, "10.1.2.3", 8080, std::nullopt,
         Bytes({4, 1, 0x1f, 0x90, 10, 1, 2, 3, 0})},
        {"SOCKS5, no credentials: only no authentication", dkSocksKind::Socks5, "example.com", 443, std::nullopt,
         SOCKS5_NO_AUTH_GREETING},
        {"SOCKS5, credentials: no authentication or user/password", dkSocksKind::Socks5, "example.com", 443, ALICE,
         SOCKS5_AUTH_GREETING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkSocksHandshake socks(c.kind, c.host, c.port, c.credentials);
        EXPECT_EQ(socks.State(), dkSocksState::NeedMore);
        EXPECT_EQ(socks.TakeOutput(), c.bytes);
        // Taking the output empties it; otherwise a caller that loops over TakeOutput would send
        // the request twice.
        EXPECT_EQ(socks.TakeOutput(), "");
    }
}

TEST(SocksRequest, WritesTheSocks5ConnectRequestForEachAddressType)
{
    // 255 is the longest name whose length fits the single length byte.
    const std::string name255(255, 'n');
    struct Case
    {
        const char* what;
        std::string host;
        uint16_t port;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"an IPv4 address", "127.0.0.1", 443, CONNECT_127_0_0_1_443},
        {"an IPv6 address", "::1", 80, Bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80})},
        {"an IPv6 address in brackets", "[2001:db8::7]", 443,
         Bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0x01, 0xbb})},
        {"a name", "example.com", 443, Bytes({5, 1, 0, 3, 11}) + "example.com" + Bytes({0x01, 0xbb})},
        {"a name of 255 bytes", name255, 1, Bytes({5, 1, 0, 3, 255}) + name255 + Bytes({0, 1})},
        {"numbers that are no IPv4 address, as a name", "999.1.1.1", 443,
         Bytes({5, 1, 0, 3, 9}) + "999.1.1.1" + Bytes({0x01, 0xbb})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The request follows the proxy's choice of method, never before it.
        dkSocksHandshake plain(dkSocksKind::Socks5, c.host, c.port);
        EXPECT_EQ(plain.TakeOutput(), SOCKS5_NO_AUTH_GREETING);
        // The method answer has two bytes, version and method. After the version alone nothing is
        // decided, so nothing may be written yet.
        EXPECT_EQ(plain.Feed(Bytes({5})), dkSocksState::NeedMore);
        EXPECT_EQ(plain.TakeOutput(), "");
        EXPECT_EQ(plain.Feed(Bytes({0})), dkSocksState::NeedMore);
        EXPECT_EQ(plain.TakeOutput(), c.bytes);

        // With credentials the user name and password come first, and the request
        // only once the proxy accepted them.
        dkSocksHandshake withAuth(dkSocksKind::Socks5, c.host, c.port, ALICE);
        EXPECT_EQ(withAuth.TakeOutput(), SOCKS5_AUTH_GREETING);
        EXPECT_EQ(withAuth.Feed(Bytes({5, 2})), dkSocksState::NeedMore);
        // Method 2 was chosen, so the credentials go out alone; the connect request has to wait
        // for the proxy's verdict.
        EXPECT_EQ(withAuth.TakeOutput(), ALICE_AUTH);
        EXPECT_EQ(withAuth.Feed(Bytes({1})), dkSocksState::NeedMore);
        EXPECT_EQ(withAuth.TakeOutput(), "");
        // Status 0 accepts the credentials, and only this second byte releases the connect
        // request.
        EXPECT_EQ(withAuth.Feed(Bytes({0})), dkSocksState::NeedMore);
        EXPECT_EQ(withAuth.TakeOutput(), c.bytes);

        // Credentials are not forced on a proxy that wants none.
        dkSocksHandshake authNotWanted(dkSocksKind::Socks5, c.host, c.port, ALICE);
        authNotWanted.TakeOutput();
        // The proxy picked method 0 from the two offered, so the request comes next and the
        // credentials are never written.
        authNotWanted.Feed(Bytes({5, 0}));
        EXPECT_EQ(authNotWanted.TakeOutput(), c.bytes);
    }
}

TEST(SocksRequest, WritesCredentialsOfTheLongestLengths)
{
    // Both texts have the greatest length one byte can state, which gives a message of 1 + 1 + 255
    // + 1 + 255 = 513 bytes. A length handled as a signed value, or a buffer sized for short
    // names, would show here.
    const dkSocksCredentials longest{std::string(255, 'u'), std::string(255, 'p')};
    dkSocksHandshake socks(dkSocksKind::Socks5, "127.0.0.1", 443, longest);
    socks.TakeOutput();
    socks.Feed(Bytes({5, 2}));
    EXPECT_EQ(socks.TakeOutput(), Bytes({1, 255}) + longest.user + Bytes({255}) + longest.password);
}

TEST(SocksRequest, RefusesWhatCannotBeSentBeforeSendingAnything)
{
    const std::string password = "s3cr3t-Pw";
    struct Case
    {
        const char* what;
        dkSocksKind kind;
        std::string host;
        uint16_t port;
        std::optional<dkSocksCredentials> credentials;
        std::string reason;
    };
    // The limits are tried one step beyond what the tests above accept: 256 bytes instead of 255,
    // and 0 where at least 1 is needed. A NUL inside a user name or host would end a
    // zero-terminated field early and shift the meaning of what follows. The explicit lengths 6
    // and 12 keep that NUL in the test strings. The reason gives the length of a long host or user
    // name, but for a long password only that it exceeds the limit.
    const std::vector<Case> cases = {
        {"SOCKS4 and a name", dkSocksKind::Socks4, "example.com", 80, std::nullopt,
         "SOCKS4 needs the target's IPv4 address, and the name \"example.com\" was not resolved; use SOCKS4a or "
         "SOCKS5 to let the proxy resolve it"},
        {"SOCKS4 and an IPv6 address", dkSocksKind::Socks4, "::1", 80, std::nullopt,
         "SOCKS4 cannot carry an IPv6 address; use SOCKS5"},
        {"SOCKS4a and an IPv6 address", dkSocksKind::Socks4a, "[2001:db8::1]", 80, std::nullopt,
         "SOCKS4a cannot carry an IPv6 address; use SOCKS5"},
        {"SOCKS4 and a NUL in the user name", dkSocksKind::Socks4, "127.0.0.1", 80,
         dkSocksCredentials{std::string("al\0ice", 6), password}, "the user name contains a NUL byte"},
        {"a NUL in the name", dkSocksKind::Socks4a, std::string("exa\0mple.com", 12), 80, std::nullopt,
         "the target host name contains a NUL byte"},
        {"an empty host", dkSocksKind::Socks5, "", 80, std::nullopt, "no target host was given"},
        {"port 0", dkSocksKind::Socks5, "127.0.0.1", 0, std::nullopt, "the target port is 0"},
        {"a name of 256 bytes", dkSocksKind::Socks5, std::string(256, 'n'), 80, std::nullopt,
         "the target host name is 256 bytes long; SOCKS5 allows at most 255"},
        {"a user name of 256 bytes", dkSocksKind::Socks5, "127.0.0.1", 80,
         dkSocksCredentials{std::string(256, 'u'), password},
         "the user name is 256 bytes long; SOCKS5 allows at most 255"},
        {"an empty user name", dkSocksKind::Socks5, "127.0.0.1", 80, dkSocksCredentials{"", password},
         "the user name is empty; SOCKS5 user/password authentication needs 1 to 255 bytes"},
        {"a password of 256 bytes", dkSocksKind::Socks5, "127.0.0.1", 80,
         dkSocksCredentials{"alice", std::string(256, 'p')},
         "the password is longer than the 255 bytes SOCKS5 allows"},
        {"an empty password", dkSocksKind::Socks5, "127.0.0.1", 80, dkSocksCredentials{"alice", ""},
         "the password is empty; SOCKS5 user/password authentication needs 1 to 255 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkSocksHandshake socks(c.kind, c.host, c.port, c.credentials);
        // The constructor itself decides, so a caller can find the failure in State before it
        // opens or uses a connection.
        EXPECT_EQ(socks.State(), dkSocksState::Failed);
        EXPECT_EQ(socks.FailureKind(), dkSocksFailureKind::CannotSend);
        EXPECT_EQ(socks.Reason(), c.reason);
        EXPECT_EQ(socks.TakeOutput(), "");
        // A failed handshake stays failed: even a valid method answer neither revives it nor
        // produces output.
        EXPECT_EQ(socks.Feed(Bytes({5, 0})), dkSocksState::Failed);
        EXPECT_EQ(socks.TakeOutput(), "");
    }
}

// A whole conversation that ends in an open tunnel: what the client writes, what
// the proxy answers, and what follows the answer.
struct SuccessCase
{
    const char* what;
    dkSocksKind kind;
    std::string host;
    std::optional<dkSocksCredentials> credentials;
    std::string written;
    std::string answers;
};

const std::vector<SuccessCase>& Successes()
{
    // The SOCKS4 replies have a fixed 8 bytes. A SOCKS5 connect reply has 10 bytes for IPv4, 22
    // for IPv6 and 7 plus the name's length for a name, so 20 for "proxy.example" and 7 for an
    // empty one. The cases cover each form, since an error in the length would swallow bytes of
    // the tunnel or leave part of the reply in front of them.
    static const std::vector<SuccessCase> cases = {
        {"SOCKS4 granted", dkSocksKind::Socks4, "127.0.0.1", std::nullopt, Bytes({4, 1, 0x01, 0xbb, 127, 0, 0, 1, 0}),
         Bytes({0, 90, 0, 0, 0, 0, 0, 0})},
        {"SOCKS4a granted", dkSocksKind::Socks4a, "example.com", std::nullopt,
         Bytes({4, 1, 0x01, 0xbb, 0, 0, 0, 1, 0}) + "example.com" + Bytes({0}),
         Bytes({0, 90, 0x01, 0xbb, 93, 184, 216, 34})},
        {"SOCKS5, bound to an IPv4 address", dkSocksKind::Socks5, "127.0.0.1", std::nullopt,
         SOCKS5_NO_AUTH_GREETING + CONNECT_127_0_0_1_443, Bytes({5, 0}) + REPLY_IPV4},
        {"SOCKS5, bound to an IPv6 address", dkSocksKind::Socks5, "127.0.0.1", std::nullopt,
         SOCKS5_NO_AUTH_GREETING + CONNECT_127_0_0_1_443,
         Bytes({5, 0, 5, 0, 0, 4, 0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0x1f, 0x90})},
        {"SOCKS5, bound to a name", dkSocksKind::Socks5, "127.0.0.1", std::nullopt,
         SOCKS5_NO_AUTH_GREETING + CONNECT_127_0_0_1_443,
         Bytes({5, 0, 5, 0, 0, 3, 13}) + "proxy.example" + Bytes({0x1f, 0x90})},
        {"SOCKS5, bound to an empty name", dkSocksKind::Socks5, "127.0.0.1", std::nullopt,
         SOCKS5_NO_AUTH_GREETING + CONNECT_127_0_0_1_443, Bytes({5, 0, 5, 0, 0, 3, 0, 0, 0})},
        {"SOCKS5 with user name and password", dkSocksKind::Socks5, "127.0.0.1", ALICE,
         SOCKS5_AUTH_GREETING + ALICE_AUTH + CONNECT_127_0_0_1_443, Bytes({5, 2, 1, 0}) + REPLY_IPV4},
        {"SOCKS5 with credentials the proxy does not want", dkSocksKind::Socks5, "127.0.0.1", ALICE,
         SOCKS5_AUTH_GREETING + CONNECT_127_0_0_1_443, Bytes({5, 0}) + REPLY_IPV4},
    };
    return cases;
}

TEST(SocksHandshake, EndsExactlyAtTheEndOfTheFinalReplyWhereverTheBytesAreSplit)
{
    // What follows the reply already comes from the target: a TLS record's start.
    const std::string tunnel = Bytes({0x16, 3, 3, 0, 4}) + std::string("\x05\x00", 2);
    for (const SuccessCase& c : Successes()) {
        SCOPED_TRACE(c.what);
        // Each answer is tried with nothing behind it and with 7 bytes of tunnel data, so that an
        // end found too late shows as well as one found too early.
        for (const std::string& rest : {std::string(), tunnel}) {
            const std::string bytes = c.answers + rest;
            // Both ends are included, so one of the two pieces may be empty. The SOCKS4 answer of
            // 8 bytes with 7 tunnel bytes behind it gives 16 cuts, from 0 to 15.
            for (size_t cut = 0; cut <= bytes.size(); ++cut) {
                SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes, " + std::to_string(rest.size()) +
                             " bytes after the reply");
                dkSocksHandshake socks(c.kind, c.host, 443, c.credentials);
                std::string written = socks.TakeOutput();
                // The first piece may hold several answers at once, such as the method choice and
                // the connect reply. The handshake works through them in one call, and the output
                // taken afterwards holds the requests for all of these steps.
                const dkSocksState first = socks.Feed(bytes.substr(0, cut));
                written += socks.TakeOutput();
                // Established must come with the last byte of the reply, no sooner and no later:
                // for the 8-byte SOCKS4 reply a cut after 7 bytes still needs more, and a cut
                // after 8 is done.
                ASSERT_EQ(first, cut < c.answers.size() ? dkSocksState::NeedMore : dkSocksState::Established);
                // When the first piece already completed the handshake, this call brings only
                // tunnel bytes or nothing, and must leave the state as it is.
                ASSERT_EQ(socks.Feed(bytes.substr(cut)), dkSocksState::Established);
                written += socks.TakeOutput();
                EXPECT_EQ(written, c.written);
                // For a cut inside the tunnel data, the bytes from both calls have to be joined in
                // order: with the 8-byte reply and a cut after 10, two come from the first call
                // and five from the second.
                EXPECT_EQ(socks.TakeLeftover(), rest);
                // The record of what the proxy said ends with its reply; tunnel bytes do not enter
                // it.
                EXPECT_EQ(socks.Received(), c.answers);
                EXPECT_EQ(socks.FailureKind(), dkSocksFailureKind::None);
            }
        }
        // One byte at a time, as a slow proxy sends it.
        dkSocksHandshake socks(c.kind, c.host, 443, c.credentials);
        std::string written = socks.TakeOutput();
        for (size_t i = 0; i < c.answers.size(); ++i) {
            // Checked before each byte, so a handshake that believes itself finished early is
            // caught at the exact position.
            ASSERT_EQ(socks.State(), dkSocksState::NeedMore) << "before byte " << i;
            socks.Feed(c.answers.substr(i, 1));
            written += socks.TakeOutput();
        }
        EXPECT_EQ(socks.State(), dkSocksState::Established);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(socks.TakeLeftover(), "");
        // Later bytes are the tunnel's, and the proxy closing now ends the tunnel, not the handshake.
        socks.Feed("ab");
        socks.Feed("cd");
        EXPECT_EQ(socks.Finish(), dkSocksState::Established);
        // Leftovers of separate calls are collected until they are taken, and taking them empties
        // the store, as with the output.
        EXPECT_EQ(socks.TakeLeftover(), "abcd");
        EXPECT_EQ(socks.TakeLeftover(), "");
    }
}

TEST(SocksHandshake, NamesEachRefusalOfTheProxy)
{
    struct Case
    {
        dkSocksKind kind;
        int code;
        std::string reason;
    };
    // SOCKS5 defines the failure codes 1 to 8, so 9 and 255 stand for the unknown ones at both
    // ends. In SOCKS4 the codes 91 to 93 are refusals and 90 is the grant, so 0 and 94 must not
    // pass for success.
    const std::vector<Case> cases = {
        {dkSocksKind::Socks5, 1, "general SOCKS server failure"},
        {dkSocksKind::Socks5, 2, "connection not allowed by ruleset"},
        {dkSocksKind::Socks5, 3, "network unreachable"},
        {dkSocksKind::Socks5, 4, "host unreachable"},
        {dkSocksKind::Socks5, 5, "connection refused"},
        {dkSocksKind::Socks5, 6, "TTL expired"},
        {dkSocksKind::Socks5, 7, "command not supported"},
        {dkSocksKind::Socks5, 8, "address type not supported"},
        {dkSocksKind::Socks5, 9, "unknown SOCKS reply code 9"},
        {dkSocksKind::Socks5, 255, "unknown SOCKS reply code 255"},
        {dkSocksKind::Socks4, 91, "request rejected or failed"},
        {dkSocksKind::Socks4, 92, "the proxy could not reach the client's identd"},
        {dkSocksKind::Socks4, 93, "identd reported another user"},
        {dkSocksKind::Socks4a, 91, "request rejected or failed"},
        {dkSocksKind::Socks4, 0, "unknown SOCKS reply code 0"},
        {dkSocksKind::Socks4, 94, "unknown SOCKS reply code 94"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        dkSocksHandshake socks(c.kind, "127.0.0.1", 443, ALICE);
        socks.TakeOutput();
        // Only the first two bytes of a reply: the version, which is 5 in SOCKS5 but 0 in SOCKS4
        // replies, and the code.
        std::string reply = Bytes({c.kind == dkSocksKind::Socks5 ? 5 : 0, c.code});
        if (c.kind == dkSocksKind::Socks5)
            socks.Feed(Bytes({5, 0}));
        // Takes away the connect request, so that the check for empty output below concerns only
        // what a refusal might add.
        socks.TakeOutput();
        // Decided on the code; the rest of the reply does not matter.
        EXPECT_EQ(socks.Feed(reply), dkSocksState::Failed);
        EXPECT_EQ(socks.FailureKind(), dkSocksFailureKind::Rejected);
        // The number is kept beside the text, so a caller can tell codes apart without reading the
        // reason.
        EXPECT_EQ(socks.ReplyCode(), c.code);
        EXPECT_EQ(socks.Reason(), c.reason);
        // The remainder of a refused reply may still arrive. It must not be mistaken for tunnel
        // data, so the leftover stays empty.
        EXPECT_EQ(socks.Feed(Bytes({0, 1, 0, 0, 0, 0, 0, 0})), dkSocksState::Failed);
        EXPECT_EQ(socks.TakeOutput(), "");
        EXPECT_EQ(socks.TakeLeftover(), "");
    }
}

TEST(SocksHandshake, TellsAPeerThatDoesNotSpeakSocksFromOneThatBreaksIt)
{
    const std::string http = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    struct Case
    {
        const char* what;
        dkSocksKind kind;
        std::optional<dkSocksCredentials> credentials;
        std::string answers; // the last byte decides
        dkSocksFailureKind failure;
        std::string reason;
    };
    // A wrong first byte means that the peer does not speak this protocol at all (NotSocks); a
    // wrong byte after a valid start means that it breaks the protocol (Malformed). The first byte
    // has to be 5 for SOCKS5 and 0 for SOCKS4, so each version's answer is foreign to the other.
    // When no method is acceptable, the hint about a user name and password appears only if none
    // was offered.
    const std::vector<Case> cases = {
        {"an HTTP proxy answering SOCKS5", dkSocksKind::Socks5, std::nullopt, "H", dkSocksFailureKind::NotSocks,
         "not a SOCKS reply"},
        {"an HTTP proxy answering SOCKS4", dkSocksKind::Socks4, std::nullopt, "H", dkSocksFailureKind::NotSocks,
         "not a SOCKS reply"},
        {"a SOCKS4 reply to SOCKS5", dkSocksKind::Socks5, std::nullopt, Bytes({0}), dkSocksFailureKind::NotSocks,
         "not a SOCKS reply"},
        {"a SOCKS5 reply to SOCKS4", dkSocksKind::Socks4, std::nullopt, Bytes({5}), dkSocksFailureKind::NotSocks,
         "not a SOCKS reply"},
        {"SOCKS4's request version instead of 0", dkSocksKind::Socks4a, std::nullopt, Bytes({4}),
         dkSocksFailureKind::NotSocks, "not a SOCKS reply"},
        {"no acceptable method, no credentials offered", dkSocksKind::Socks5, std::nullopt, Bytes({5, 0xff}),
         dkSocksFailureKind::NoAcceptableMethod,
         "no acceptable authentication method (the proxy may want a user name and password)"},
        {"no acceptable method, credentials offered", dkSocksKind::Socks5, ALICE, Bytes({5, 0xff}),
         dkSocksFailureKind::NoAcceptableMethod, "no acceptable authentication method"},
        {"user name or password refused", dkSocksKind::Socks5, ALICE, Bytes({5, 2, 1, 1}),
         dkSocksFailureKind::AuthRefused, "user name or password refused"},
        {"user/password chosen though not offered", dkSocksKind::Socks5, std::nullopt, Bytes({5, 2}),
         dkSocksFailureKind::Malformed, "the proxy chose authentication method 2, which was not offered"},
        {"GSSAPI chosen though not offered", dkSocksKind::Socks5, ALICE, Bytes({5, 1}), dkSocksFailureKind::Malformed,
         "the proxy chose authentication method 1, which was not offered"},
        {"an answer to the credentials of the wrong version", dkSocksKind::Socks5, ALICE, Bytes({5, 2, 5}),
         dkSocksFailureKind::Malformed, "the proxy's answer to the user name and password has version 5, not 1"},
        {"a connect reply of the wrong version", dkSocksKind::Socks5, std::nullopt, Bytes({5, 0, 4}),
         dkSocksFailureKind::Malformed, "the proxy's reply to the connect request has version 4, not 5"},
        {"an unknown address type", dkSocksKind::Socks5, std::nullopt, Bytes({5, 0, 5, 0, 0, 2}),
         dkSocksFailureKind::Malformed, "the proxy's reply has the unknown address type 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkSocksHandshake socks(c.kind, "127.0.0.1", 443, c.credentials);
        socks.TakeOutput();
        // Every byte but the last must leave the question open, which pins the decision to the
        // last one. Writing i + 1 on the left avoids subtracting from an unsigned size.
        for (size_t i = 0; i + 1 < c.answers.size(); ++i)
            ASSERT_EQ(socks.Feed(c.answers.substr(i, 1)), dkSocksState::NeedMore) << "byte " << i;
        EXPECT_EQ(socks.Feed(c.answers.substr(c.answers.size() - 1)), dkSocksState::Failed);
        EXPECT_EQ(socks.FailureKind(), c.failure);
        EXPECT_EQ(socks.Reason(), c.reason);
        // No refusal code of a connect reply was read in these cases, and -1 cannot be confused
        // with a code, as those range from 0 to 255. A refused password counts here too: its
        // status 1 is not a connect code.
        EXPECT_EQ(socks.ReplyCode(), -1);
        // Nothing more is sent once it failed, and the password is named nowhere.
        EXPECT_EQ(socks.TakeOutput(), "");
        EXPECT_EQ(socks.Reason().find(ALICE.password), std::string::npos);
    }

    // What a peer that is no SOCKS proxy said is kept for showing, up to a limit.
    dkSocksHandshake socks(dkSocksKind::Socks5, "127.0.0.1", 443);
    // The first byte, "H", already decides, but all four bytes of the block are kept.
    EXPECT_EQ(socks.Feed(http.substr(0, 4)), dkSocksState::Failed);
    socks.Feed(http.substr(4));
    // Feeding goes on recording after the failure, so the peer's whole answer can be shown even if
    // it comes in pieces.
    EXPECT_EQ(socks.Received(), http);
    socks.Feed(std::string(5000, 'x'));
    // Of the 5000 further bytes only as many are kept as fit the limit, which bounds the memory a
    // talkative peer can use up.
    EXPECT_EQ(socks.Received().size(), dkSocksHandshake::RECEIVED_LIMIT);
    EXPECT_EQ(socks.Reason(), "not a SOCKS reply");
}

TEST(SocksHandshake, AProxyThatClosesBeforeTheEndFailsAsClosed)
{
    for (const SuccessCase& c : Successes()) {
        SCOPED_TRACE(c.what);
        // Covers each incomplete answer, from a proxy that closes without a word to one that lacks
        // the last byte. The complete answer is left out because it succeeds.
        for (size_t cut = 0; cut < c.answers.size(); ++cut) {
            SCOPED_TRACE("closed after " + std::to_string(cut) + " bytes");
            dkSocksHandshake socks(c.kind, c.host, 443, c.credentials);
            socks.Feed(c.answers.substr(0, cut));
            EXPECT_EQ(socks.Finish(), dkSocksState::Failed);
            EXPECT_EQ(socks.FailureKind(), dkSocksFailureKind::Closed);
            EXPECT_EQ(socks.Reason(), "the proxy closed the connection during the SOCKS handshake");
            // Nothing was taken before the close, so the first request was still waiting. A
            // failure discards it, and the caller does not write to a connection that has ended.
            EXPECT_EQ(socks.TakeOutput(), "");
        }
    }
    // A failure already decided stays what it was.
    dkSocksHandshake refused(dkSocksKind::Socks4, "127.0.0.1", 443);
    // Version 0 and code 91 are a complete refusal. The close that usually follows must not
    // replace that reason with the less telling Closed.
    refused.Feed(Bytes({0, 91}));
    EXPECT_EQ(refused.Finish(), dkSocksState::Failed);
    EXPECT_EQ(refused.FailureKind(), dkSocksFailureKind::Rejected);
}

} // namespace
