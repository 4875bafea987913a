// Reverse lookups on the caller's loop: the name server's PTR answer, nothing for an
// address it does not know, and this machine's loopback without asking it.
#include "net/name_resolver.h"
#include "support/dns_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

class NameResolverTest : public testing::Test
{
protected:
    // Looks up the name of address and runs the loop until the answer has come
    // (bounded); nullopt when it never came.
    std::optional<std::string> NameOf(const std::string& address)
    {
        std::optional<std::string> found;
        m_resolver.LookupName(asio::ip::make_address(address), [&found](std::string name) { found = std::move(name); });
        EXPECT_FALSE(found) << "the answer came from within LookupName";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!found && std::chrono::steady_clock::now() < until) {
            if (m_loop.stopped())
                m_loop.restart();
            m_loop.run_one_for(std::chrono::milliseconds(50));
        }
        return found;
    }

    asio::io_context m_loop;
    dkNameResolver m_resolver{m_loop};
};

} // namespace

TEST_F(NameResolverTest, LookupNameGivesThePointerRecordOrNothingAndNamesLoopbackItself)
{
    dkDnsPeer dns({
        {dkReverseName("192.0.2.7"), dkDnsAnswer::PointerTo("seven.example")},
        {dkReverseName("2001:db8::7"), dkDnsAnswer::PointerTo("six.example")},
        {dkReverseName("127.0.0.1"), dkDnsAnswer::PointerTo("elsewhere.example")},
        {dkReverseName("::1"), dkDnsAnswer::PointerTo("elsewhere.example")},
    });
    m_resolver.Configure(dns.Server(), std::chrono::milliseconds(1000), 1);
    struct Case
    {
        const char* address;
        const char* name;
        bool asksNameServer;
    } const cases[] = {
        {"192.0.2.7", "seven.example", true},
        {"2001:db8::7", "six.example", true},
        {"192.0.2.8", "", true},
        {"127.0.0.1", "localhost", false},
        {"127.1.2.3", "localhost", false},
        {"::1", "localhost", false},
        {"::ffff:127.0.0.1", "localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const int queriesBefore = dns.Queries();
        EXPECT_EQ(NameOf(c.address), std::optional<std::string>(c.name));
        EXPECT_EQ(dns.Queries() > queriesBefore, c.asksNameServer);
    }
}

TEST_F(NameResolverTest, LookupNameWithNameServersThatCannotBeUsedFindsNothing)
{
    m_resolver.Configure("not a list of servers", std::chrono::milliseconds(1000), 1);
    EXPECT_EQ(NameOf("192.0.2.7"), std::optional<std::string>(""));
    // Loopback needs no name server.
    EXPECT_EQ(NameOf("127.0.0.1"), std::optional<std::string>("localhost"));
}
