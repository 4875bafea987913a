#include "proxies/proxy_address.h"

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

std::ostream& operator<<(std::ostream& out, const ReadCase& c) { return out << '"' << c.text << '"'; }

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
        // Bytes beyond ASCII in a password are kept as they are, valid UTF-8 or not.
        ReadCase{"u:\xC3\xA9\xFF@h.example:1", K::Http, "u", "\xC3\xA9\xFF", true, "h.example", 1}));

struct FaultCase
{
    const char* text;
    dkAddressFault fault;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << '"' << c.text << '"'; }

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
                    FaultCase{"10.0.0.1:-1", dkAddressFault::BadPort}));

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

std::ostream& operator<<(std::ostream& out, const ColumnsCase& c)
{
    return out << '"' << c.ipNr << "\" \"" << c.port << '"';
}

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

std::ostream& operator<<(std::ostream& out, const TextCase& c) { return out << '"' << c.text << '"'; }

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
