#include "wire/proxy_address.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>

namespace {

using K = dkProxyKind;

struct ReadCase
{
    const char* text;
    dkProxyKind kind;
    const char* user;
    const char* password;
    bool hasCredentials;
    const char* host;
    uint16_t port;
};

// Cases print by their index alone: their texts hold passwords.
void PrintTo(const ReadCase&, std::ostream* out) { *out << "(the case of this index)"; }

class ProxyAddressReads : public testing::TestWithParam<ReadCase>
{
};

TEST_P(ProxyAddressReads, EveryFormUsersAndCurlWrite)
{
    const ReadCase& c = GetParam();
    dkProxyAddress address;
    std::string why;
    ASSERT_TRUE(dkParseProxyAddress(c.text, &address, &why)) << why;
    EXPECT_EQ(address.kind, c.kind);
    EXPECT_EQ(address.user, c.user);
    EXPECT_EQ(address.password, c.password);
    EXPECT_EQ(address.hasCredentials, c.hasCredentials);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    ProxyAddress, ProxyAddressReads,
    testing::Values(
        // What the program read before schemes: an HTTP proxy without credentials.
        ReadCase{"10.0.0.1:3128", K::Http, "", "", false, "10.0.0.1", 3128},
        ReadCase{"proxy.example.com:8080", K::Http, "", "", false, "proxy.example.com", 8080},
        ReadCase{"http://10.0.0.1:80", K::Http, "", "", false, "10.0.0.1", 80},
        ReadCase{"HTTP://Proxy.Example:1", K::Http, "", "", false, "Proxy.Example", 1},
        ReadCase{"socks4://10.0.0.1:1080", K::Socks4, "", "", false, "10.0.0.1", 1080},
        ReadCase{"socks4a://h.example:1080", K::Socks4a, "", "", false, "h.example", 1080},
        ReadCase{"SOCKS5://10.0.0.1:1080", K::Socks5, "", "", false, "10.0.0.1", 1080},
        ReadCase{"socks5h://h.example:65535", K::Socks5h, "", "", false, "h.example", 65535},
        ReadCase{"[::1]:3128", K::Http, "", "", false, "::1", 3128},
        ReadCase{"socks5://[2001:db8::7]:1080", K::Socks5, "", "", false, "2001:db8::7", 1080},
        ReadCase{"10.0.0.1:00080", K::Http, "", "", false, "10.0.0.1", 80},
        // Credentials end at the last '@', the user at the first ':'.
        ReadCase{"socks5://user:pw@10.0.0.1:1080", K::Socks5, "user", "pw", true, "10.0.0.1", 1080},
        ReadCase{"user:p@ss:w@rd@h.example:8080", K::Http, "user", "p@ss:w@rd", true, "h.example", 8080},
        ReadCase{"user@h.example:8080", K::Http, "user", "", true, "h.example", 8080},
        ReadCase{"user:@h.example:8080", K::Http, "user", "", true, "h.example", 8080},
        ReadCase{"u:pw@[::1]:3128", K::Http, "u", "pw", true, "::1", 3128},
        // Percent-decoded in the URL form, as curl does; a lone '%' stays.
        ReadCase{"a%3Ab:p%40w%25@h.example:1", K::Http, "a:b", "p@w%", true, "h.example", 1},
        ReadCase{"u:100%@h.example:1", K::Http, "u", "100%", true, "h.example", 1},
        ReadCase{"u:a://b@h.example:1", K::Http, "u", "a://b", true, "h.example", 1},
        ReadCase{"socks5://u:a://b@h.example:1", K::Socks5, "u", "a://b", true, "h.example", 1},
        ReadCase{"u:%zz%4@h.example:1", K::Http, "u", "%zz%4", true, "h.example", 1},
        // Bought lists: host:port:user:password, taken literally.
        ReadCase{"10.0.0.1:8000:buyer:s3cret", K::Http, "buyer", "s3cret", true, "10.0.0.1", 8000},
        ReadCase{"10.0.0.1:8000:buyer:a:b%40", K::Http, "buyer", "a:b%40", true, "10.0.0.1", 8000},
        ReadCase{"socks5://[::1]:1080:buyer:pw", K::Socks5, "buyer", "pw", true, "::1", 1080},
        ReadCase{"10.0.0.1:8000:buyer:p@ss", K::Http, "buyer", "p@ss", true, "10.0.0.1", 8000},
        // Beginning as "host:port:" does, a text with an '@' is the bought-list form:
        // its password never names another host.
        ReadCase{"h.example:80:u:p@x.example:1", K::Http, "u", "p@x.example:1", true, "h.example", 80},
        // With an '@' the beginning decides the form: "host:port:" (an IP literal, an
        // IPv6 literal in brackets, localhost or a dotted name) is a bought list's line,
        // whatever its password holds; anything else is "user:password@host:port".
        ReadCase{"127.0.0.1:18001:carol:S3c@retC", K::Http, "carol", "S3c@retC", true, "127.0.0.1", 18001},
        ReadCase{"localhost:8080:u:p@ss", K::Http, "u", "p@ss", true, "localhost", 8080},
        ReadCase{"LocalHost:8080:u:@", K::Http, "u", "@", true, "LocalHost", 8080},
        ReadCase{"socks5://[::1]:1080:buyer:p@w", K::Socks5, "buyer", "p@w", true, "::1", 1080},
        ReadCase{"10.0.0.1:8000:#hash:p@ss", K::Http, "#hash", "p@ss", true, "10.0.0.1", 8000},
        ReadCase{"10.0.0.1:8000:u:%40//x@y", K::Http, "u", "%40//x@y", true, "10.0.0.1", 8000},
        ReadCase{"10.0.0.1:8000:u:[::1]:80@x", K::Http, "u", "[::1]:80@x", true, "10.0.0.1", 8000},
        ReadCase{"10.0.0.1:8000:\xEF\xBB\xBFu:p@w", K::Http, "\xEF\xBB\xBFu", "p@w", true, "10.0.0.1", 8000},
        ReadCase{"h.example:80:u@h:p", K::Http, "u@h", "p", true, "h.example", 80},
        ReadCase{"10.0.0.1:8000:buyer:8000", K::Http, "buyer", "8000", true, "10.0.0.1", 8000},
        ReadCase{"10.0.0.1:8000:buyer:x:8000", K::Http, "buyer", "x:8000", true, "10.0.0.1", 8000},
        ReadCase{"10.0.0.1:80@h.example:1", K::Http, "10.0.0.1", "80", true, "h.example", 1},
        ReadCase{"10.0.0.1:pw:x@h.example:1", K::Http, "10.0.0.1", "pw:x", true, "h.example", 1},
        ReadCase{"u:10.0.0.1:80:x@h.example:1", K::Http, "u", "10.0.0.1:80:x", true, "h.example", 1},
        ReadCase{"proxy:80:x@h.example:1", K::Http, "proxy", "80:x", true, "h.example", 1},
        ReadCase{"%23hash:%2F%2Fsecret@10.0.0.1:8000", K::Http, "#hash", "//secret", true, "10.0.0.1", 8000},
        ReadCase{"#hash:pw@10.0.0.1:8000", K::Http, "#hash", "pw", true, "10.0.0.1", 8000},
        ReadCase{"\xEF\xBB\xBFu:pw@h.example:1", K::Http, "\xEF\xBB\xBFu", "pw", true, "h.example", 1},
        ReadCase{"%EF%BB%BFu:pw@h.example:1", K::Http, "\xEF\xBB\xBFu", "pw", true, "h.example", 1},
        ReadCase{"u%20v:p%20w%09@h.example:1", K::Http, "u v", "p w\t", true, "h.example", 1},
        ReadCase{"fe80%3A%3A1:[::1]:80@[2001:db8::1]:1080", K::Http, "fe80::1", "[::1]:80", true, "2001:db8::1", 1080},
        ReadCase{"u:p%3A%40%25@h.example:1", K::Http, "u", "p:@%", true, "h.example", 1},
        // Bytes beyond ASCII in a password are kept as they are, valid UTF-8 or not.
        ReadCase{"u:\xC3\xA9\xFF@h.example:1", K::Http, "u", "\xC3\xA9\xFF", true, "h.example", 1}));

struct FaultCase
{
    const char* text;
    dkAddressFault fault;
};

void PrintTo(const FaultCase&, std::ostream* out) { *out << "(the case of this index)"; }

class ProxyAddressRefuses : public testing::TestWithParam<FaultCase>
{
};

TEST_P(ProxyAddressRefuses, WithTheKindOfFaultAndAReasonAndLeavesTheResultAlone)
{
    const FaultCase& c = GetParam();
    dkProxyAddress address;
    address.host = "untouched";
    std::string why;
    dkAddressFault fault = dkAddressFault::None;
    EXPECT_FALSE(dkParseProxyAddress(c.text, &address, &why, &fault));
    EXPECT_EQ(fault, c.fault) << why;
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(address.host, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    ProxyAddress, ProxyAddressRefuses,
    testing::Values(FaultCase{"", dkAddressFault::Empty},
                    FaultCase{" 10.0.0.1:80", dkAddressFault::BadCharacter},
                    FaultCase{"10.0.0.1:80 ", dkAddressFault::BadCharacter},
                    FaultCase{"10.0.0.1:80\r", dkAddressFault::BadCharacter},
                    FaultCase{"10.0.0.1:80\nevil", dkAddressFault::BadCharacter},
                    FaultCase{"u:p\tw@10.0.0.1:80", dkAddressFault::BadCharacter},
                    FaultCase{"https://10.0.0.1:443", dkAddressFault::UnsupportedScheme},
                    FaultCase{"HTTPS://10.0.0.1:443", dkAddressFault::UnsupportedScheme},
                    FaultCase{"ftp://10.0.0.1:21", dkAddressFault::UnknownScheme},
                    FaultCase{"socks://10.0.0.1:1080", dkAddressFault::UnknownScheme},
                    FaultCase{"://10.0.0.1:80", dkAddressFault::UnknownScheme},
                    FaultCase{"@10.0.0.1:80", dkAddressFault::BadCredentials},
                    FaultCase{":pw@10.0.0.1:80", dkAddressFault::BadCredentials},
                    FaultCase{"10.0.0.1:80:user", dkAddressFault::BadCredentials},
                    FaultCase{"10.0.0.1:80::pw", dkAddressFault::BadCredentials},
                    FaultCase{"u:p@10.0.0.1:80:u2:p2", dkAddressFault::BadCredentials},
                    FaultCase{":80", dkAddressFault::BadHost},
                    FaultCase{"bad_host!:80", dkAddressFault::BadHost},
                    FaultCase{"999.1.1.1:80", dkAddressFault::BadHost},
                    FaultCase{"0.0.0.0:80", dkAddressFault::BadHost},
                    FaultCase{"[10.0.0.1]:80", dkAddressFault::BadHost},
                    FaultCase{"[::1:80", dkAddressFault::BadHost},
                    FaultCase{"[::1]80", dkAddressFault::BadHost},
                    FaultCase{"[fe80::1%eth0]:80", dkAddressFault::BadHost},
                    // Without brackets an IPv6 literal cannot carry a port.
                    FaultCase{"::1", dkAddressFault::BadHost},
                    FaultCase{"2001:db8::1:8080", dkAddressFault::BadHost},
                    FaultCase{"10.0.0.1", dkAddressFault::MissingPort},
                    FaultCase{"socks5://u:p@h.example", dkAddressFault::MissingPort},
                    FaultCase{"[::1]", dkAddressFault::MissingPort},
                    FaultCase{"10.0.0.1:", dkAddressFault::MissingPort},
                    FaultCase{"10.0.0.1:0", dkAddressFault::BadPort},
                    FaultCase{"10.0.0.1:65536", dkAddressFault::BadPort},
                    // Cut to 16 bits this would be port 80.
                    FaultCase{"10.0.0.1:65616", dkAddressFault::BadPort},
                    FaultCase{"10.0.0.1:4294967376", dkAddressFault::BadPort},
                    FaultCase{"10.0.0.1:80abc", dkAddressFault::BadPort},
                    FaultCase{"10.0.0.1:+80", dkAddressFault::BadPort},
                    FaultCase{"10.0.0.1:-1", dkAddressFault::BadPort},
                    // Begun as "host:port:", a text with an '@' is never read another way.
                    FaultCase{"127.0.0.1:80x:alice:P@ss!w0rd", dkAddressFault::BadPort},
                    FaultCase{"127.0.0.1:0:u:p@x.example:1", dkAddressFault::BadPort},
                    FaultCase{"h.example:99999:u:p@x.example:1", dkAddressFault::BadPort},
                    FaultCase{"[::1]:8x:u:p@x.example:1", dkAddressFault::BadPort},
                    FaultCase{"127.0.0.1::u:p@x.example:1", dkAddressFault::MissingPort},
                    FaultCase{"999.1.1.1:80:u:p@x.example:1", dkAddressFault::BadHost},
                    FaultCase{"10.0.0.1:80:u@x", dkAddressFault::BadCredentials},
                    FaultCase{"10.0.0.1:80::p@x", dkAddressFault::BadCredentials},
                    // A password typed with "//" after the user reads as a scheme.
                    FaultCase{"buyer://secret@10.0.0.1:8000", dkAddressFault::UnknownScheme},
                    FaultCase{"u:p w@h.example:1", dkAddressFault::BadCharacter},
                    FaultCase{"u:pw@2001:db8::1", dkAddressFault::BadHost},
                    FaultCase{"u:pw@h.example:1:v:q", dkAddressFault::BadCredentials}));

// Every reason of the reader names the part at fault and quotes nothing of the text.
TEST(ProxyAddress, ReasonsNeverQuoteTheText)
{
    const char* const pieces[] = {"127.0.0.1", "[::1]", "h.example", ":", ":", "@", "80", "80x", "0", "99999",
                                  "SeCrEt", "socks5://", "zz://", "https://", "//", "%", "#", " ", "[", "]",
                                  "\xEF\xBB\xBF", "::"};
    std::mt19937 random(11);
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(1, 9);
    size_t refused = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int i = length(random); i > 0; --i)
            text += pieces[piece(random)];
        dkProxyAddress address;
        std::string why;
        std::string columnsWhy;
        const bool read = dkParseProxyAddress(text, &address, &why);
        const bool readColumns = dkParseProxyColumns(text, "8080", &address, &columnsWhy);
        for (const std::string* reason : {&why, &columnsWhy}) {
            if (reason->empty())
                continue;
            ++refused;
            for (const char* quoted : {"SeCrEt", "h.example", "127.0.0.1", "80x", "99999", "zz", "\xEF", "\""})
                ASSERT_EQ(reason->find(quoted), std::string::npos) << "round " << round << ": " << *reason;
        }
        ASSERT_EQ(read, why.empty()) << round;
        ASSERT_EQ(readColumns, columnsWhy.empty()) << round;
    }
    EXPECT_GT(refused, 1000u);
}

TEST(ProxyAddress, ReasonsNameTheFieldAtFault)
{
    const struct
    {
        const char* text;
        const char* why;
    } cases[] = {
        {"127.0.0.1:80x:alice:P@ss!w0rd", "the port is not a number"},
        {"127.0.0.1:65536:alice:P@ss", "the port is not within 1 to 65535"},
        {"127.0.0.1::alice:P@ss", "the port is missing"},
        {"bad_host!:80", "the host is neither a host name nor a proxy's IP address"},
        {"[10.0.0.1]:80", "the host in brackets is not an IPv6 address"},
        {"ftp://10.0.0.1:21", "the scheme is none of http, socks4, socks4a, socks5 and socks5h"},
        {"2001:db8::1:8080", "an IPv6 address with a port is written in brackets: [address]:port"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string why;
        dkProxyAddress address;
        EXPECT_FALSE(dkParseProxyAddress(cases[i].text, &address, &why)) << i;
        EXPECT_EQ(why, cases[i].why) << i;
    }
}

TEST(ProxyAddress, HttpsIsRefusedAsNotSupportedInWords)
{
    std::string why;
    dkProxyAddress address;
    ASSERT_FALSE(dkParseProxyAddress("https://10.0.0.1:443", &address, &why));
    EXPECT_NE(why.find("not supported"), std::string::npos) << why;
}

TEST(ProxyAddress, Socks5CredentialsAreAtMost255BytesEach)
{
    const std::string longest(255, 'x');
    dkProxyAddress address;
    dkAddressFault fault = dkAddressFault::None;
    EXPECT_TRUE(dkParseProxyAddress("socks5://" + longest + ":" + longest + "@h.example:1", &address, nullptr));
    EXPECT_FALSE(dkParseProxyAddress("socks5h://u:" + longest + "x@h.example:1", &address, nullptr, &fault));
    EXPECT_EQ(fault, dkAddressFault::BadCredentials);
    // An HTTP proxy sends them in a header, which has no such bound.
    EXPECT_TRUE(dkParseProxyAddress("u:" + longest + "x@h.example:1", &address, nullptr));
}

struct ColumnsCase
{
    const char* ipNr;
    const char* port;
    dkProxyKind kind;
    const char* user;
    const char* host;
    uint16_t portNr;
};

void PrintTo(const ColumnsCase&, std::ostream* out) { *out << "(the case of this index)"; }

class ProxyAddressColumns : public testing::TestWithParam<ColumnsCase>
{
};

TEST_P(ProxyAddressColumns, KindAndCredentialsComeWithTheIpNumberAndThePortFromItsColumn)
{
    const ColumnsCase& c = GetParam();
    dkProxyAddress address;
    std::string why;
    ASSERT_TRUE(dkParseProxyColumns(c.ipNr, c.port, &address, &why)) << why;
    EXPECT_EQ(address.kind, c.kind);
    EXPECT_EQ(address.user, c.user);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.portNr);
}

INSTANTIATE_TEST_SUITE_P(
    ProxyAddress, ProxyAddressColumns,
    testing::Values(ColumnsCase{"10.0.0.1", "3128", K::Http, "", "10.0.0.1", 3128},
                    ColumnsCase{"socks5://user:pw@10.0.0.1", "1080", K::Socks5, "user", "10.0.0.1", 1080},
                    ColumnsCase{"::1", "3128", K::Http, "", "::1", 3128},
                    ColumnsCase{"socks4a://2001:db8::1", "1080", K::Socks4a, "", "2001:db8::1", 1080},
                    ColumnsCase{"[::1]", "3128", K::Http, "", "::1", 3128},
                    // A port typed with the address wins, as in the proxy dialog.
                    ColumnsCase{"10.0.0.1:8080", "3128", K::Http, "", "10.0.0.1", 8080},
                    ColumnsCase{"[::1]:8080", "3128", K::Http, "", "::1", 8080},
                    // An empty port column asks for the port in the address.
                    ColumnsCase{"h.example:8080", "", K::Http, "", "h.example", 8080}));

TEST(ProxyAddress, ColumnsRefuseAMissingOrBadPortAndWhatTheAddressAloneWould)
{
    const struct
    {
        const char* ipNr;
        const char* port;
        dkAddressFault fault;
    } cases[] = {
        {"10.0.0.1", "", dkAddressFault::MissingPort},   {"::1", "", dkAddressFault::BadHost},
        {"10.0.0.1", "0", dkAddressFault::BadPort},      {"10.0.0.1", "70000", dkAddressFault::BadPort},
        {"10.0.0.1", "80abc", dkAddressFault::BadPort},  {"https://10.0.0.1", "443", dkAddressFault::UnsupportedScheme},
        {"", "80", dkAddressFault::Empty},               {"::", "80", dkAddressFault::BadHost},
        {"10.0.0.1", " 80", dkAddressFault::BadPort},
    };
    for (const auto& c : cases) {
        dkProxyAddress address;
        std::string why;
        dkAddressFault fault = dkAddressFault::None;
        EXPECT_FALSE(dkParseProxyColumns(c.ipNr, c.port, &address, &why, &fault)) << c.ipNr << " " << c.port;
        EXPECT_EQ(fault, c.fault) << c.ipNr << " " << c.port << ": " << why;
    }
}

struct TextCase
{
    const char* text;
    const char* plain;
    const char* masked;
    const char* hostPort;
};

void PrintTo(const TextCase&, std::ostream* out) { *out << "(the case of this index)"; }

class ProxyAddressText : public testing::TestWithParam<TextCase>
{
};

TEST_P(ProxyAddressText, WritesWhatAUserWouldAndReadsBackToTheSameAddress)
{
    const TextCase& c = GetParam();
    dkProxyAddress address;
    std::string why;
    ASSERT_TRUE(dkParseProxyAddress(c.text, &address, &why)) << why;
    EXPECT_EQ(dkProxyAddressText(address, dkShowPassword::Plain), c.plain);
    EXPECT_EQ(dkProxyAddressText(address, dkShowPassword::Masked), c.masked);
    EXPECT_EQ(dkProxyHostPortText(address), c.hostPort);

    dkProxyAddress again;
    ASSERT_TRUE(dkParseProxyAddress(c.plain, &again, &why)) << why;
    EXPECT_EQ(again.kind, address.kind);
    EXPECT_EQ(again.user, address.user);
    EXPECT_EQ(again.password, address.password);
    EXPECT_EQ(again.hasCredentials, address.hasCredentials);
    EXPECT_EQ(again.host, address.host);
    EXPECT_EQ(again.port, address.port);
}

INSTANTIATE_TEST_SUITE_P(
    ProxyAddress, ProxyAddressText,
    testing::Values(
        TextCase{"10.0.0.1:3128", "10.0.0.1:3128", "10.0.0.1:3128", "10.0.0.1:3128"},
        TextCase{"http://h.example:80", "h.example:80", "h.example:80", "h.example:80"},
        TextCase{"SOCKS5H://u:pw@[2001:db8::1]:1080", "socks5h://u:pw@[2001:db8::1]:1080",
                 "socks5h://u:***@[2001:db8::1]:1080", "[2001:db8::1]:1080"},
        TextCase{"socks4a://u@h.example:1080", "socks4a://u@h.example:1080", "socks4a://u:***@h.example:1080",
                 "h.example:1080"},
        // The literal bought-list form comes back as the URL form, encoded where it must be.
        TextCase{"10.0.0.1:8000:buyer:a:b@c%d", "buyer:a%3Ab%40c%25d@10.0.0.1:8000", "buyer:***@10.0.0.1:8000",
                 "10.0.0.1:8000"},
        TextCase{"a%3Ab:p%20w%0D%0A@h.example:1", "a%3Ab:p%20w%0D%0A@h.example:1", "a%3Ab:***@h.example:1",
                 "h.example:1"},
        TextCase{"u:\xC3\xA9\xFF@h.example:1", "u:%C3%A9%FF@h.example:1", "u:***@h.example:1", "h.example:1"}));

TEST(ProxyAddress, CredentialsOfAnyBytesReadBackFromTheirText)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(1, 12);
    const dkProxyKind kinds[] = {K::Http, K::Socks4, K::Socks4a, K::Socks5, K::Socks5h};
    for (int round = 0; round < 2000; ++round) {
        dkProxyAddress address;
        address.kind = kinds[round % 5];
        address.hasCredentials = true;
        for (int i = length(random); i > 0; --i)
            address.user += static_cast<char>(byte(random));
        for (int i = length(random) - 1; i > 0; --i)
            address.password += static_cast<char>(byte(random));
        address.host = round % 2 ? "2001:db8::1" : "h.example";
        address.port = static_cast<uint16_t>(1 + round);

        const std::string text = dkProxyAddressText(address, dkShowPassword::Plain);
        dkProxyAddress again;
        std::string why;
        ASSERT_TRUE(dkParseProxyAddress(text, &again, &why)) << testing::PrintToString(text) << ": " << why;
        ASSERT_EQ(again.user, address.user) << testing::PrintToString(text);
        ASSERT_EQ(again.password, address.password) << testing::PrintToString(text);
        ASSERT_EQ(again.kind, address.kind);
        ASSERT_EQ(again.host, address.host);
        ASSERT_EQ(again.port, address.port);
    }
}

TEST(ProxyAddress, KeyComparesNamesWithoutCaseLiteralsNormalisedAndIgnoresThePassword)
{
    const auto key = [](const char* text) {
        dkProxyAddress address;
        std::string why;
        EXPECT_TRUE(dkParseProxyAddress(text, &address, &why)) << text << ": " << why;
        return dkProxyAddressKey(address);
    };
    EXPECT_EQ(key("Proxy.Example:80"), key("http://proxy.example:80"));
    EXPECT_EQ(key("[2001:DB8:0::1]:80"), key("[2001:db8::1]:80"));
    EXPECT_EQ(key("u:one@h.example:80"), key("h.example:80:u:two"));

    EXPECT_NE(key("h.example:80"), key("h.example:81"));
    EXPECT_NE(key("h.example:80"), key("socks5://h.example:80"));
    EXPECT_NE(key("socks5://h.example:80"), key("socks5h://h.example:80"));
    EXPECT_NE(key("u:pw@h.example:80"), key("h.example:80"));
    EXPECT_NE(key("u:pw@h.example:80"), key("U:pw@h.example:80"));
    EXPECT_NE(key("[::ffff:10.0.0.1]:80"), key("10.0.0.1:80"));
}

} // namespace
