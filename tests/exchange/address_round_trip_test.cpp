// What the program writes as an address reads back as the same proxy, through
// every writer and the reader of the place it goes to: the address text (standard
// output's lines), a text list, a row made from an address, the XML list file, the
// connection field a row is committed to, and the proxy dialog's fields. Users and
// passwords are made of the bytes the reader gives a meaning to.
#include "base/byte_text.h"
#include "check/check_report.h"
#include "proxies/proxy.h"
#include "proxies/proxy_file.h"
#include "proxies/text_list.h"
#include "wire/proxy_address.h"
#include "wire/request_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Marks every password, so that a masked text can be searched for any of it.
const std::string MARK = "qQ7";

// Bytes with a meaning to the reader or a list come often, any byte now and then.
std::string Credential(std::mt19937& random, size_t length)
{
    static const std::string meaningful = std::string("@:#%/ \t\r\n[]", 12) + std::string(1, '\0') +
                                          "\xEF\xBB\xBF" "\x7F\x80\xFF" "abc019.-";
    std::uniform_int_distribution<int> any(0, 255);
    std::uniform_int_distribution<size_t> pick(0, meaningful.size() - 1);
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += random() % 4 == 0 ? static_cast<char>(any(random)) : meaningful[pick(random)];
    return text;
}

::testing::AssertionResult Same(const dkProxyAddress& got, const dkProxyAddress& want)
{
    if (got.kind == want.kind && got.user == want.user && got.password == want.password &&
        got.hasCredentials == want.hasCredentials && got.host == want.host && got.port == want.port)
        return ::testing::AssertionSuccess();
    // The texts are not printed: they hold a password.
    return ::testing::AssertionFailure() << "another proxy was read back";
}

dkProxyAddress Columns(const wxString& ipNr, const wxString& port)
{
    dkProxyAddress address;
    EXPECT_TRUE(dkParseProxyColumns(dkTextToBytes(ipNr), dkTextToBytes(port), &address, nullptr));
    return address;
}

} // namespace

TEST(AddressRoundTrip, EveryWriterReadsBackAsTheSameProxyAndNoMaskShowsThePassword)
{
    std::mt19937 random(23);
    const dkProxyKind kinds[] = {dkProxyKind::Http, dkProxyKind::Socks4, dkProxyKind::Socks4a, dkProxyKind::Socks5,
                                 dkProxyKind::Socks5h};
    const char* const hosts[] = {"10.0.0.1", "h.example", "2001:db8::1", "localhost"};
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(round);
        dkProxyAddress address;
        address.kind = kinds[round % 5];
        address.hasCredentials = true;
        address.user = Credential(random, 1 + random() % 8);
        address.password = Credential(random, random() % 8) + MARK + Credential(random, random() % 4);
        address.host = hosts[round % 4];
        address.port = static_cast<uint16_t>(1 + random() % 65535);

        const std::string text = dkProxyAddressText(address, dkShowPassword::Plain);
        for (unsigned char c : text)
            ASSERT_TRUE(c > 0x20 && c < 0x7F) << "plain ASCII, nothing a terminal acts on";
        dkProxyAddress read;
        ASSERT_TRUE(dkParseProxyAddress(text, &read, nullptr));
        EXPECT_TRUE(Same(read, address)) << "the address text";

        // First in its list, behind a byte order mark, and after a line.
        for (const std::string& prefix : {std::string(), std::string("\xEF\xBB\xBF"), std::string("10.0.0.9:1\n")}) {
            const dkTextList list = dkReadTextList(prefix + dkWriteTextList({address}));
            ASSERT_EQ(list.proxies.size(), prefix.empty() || prefix[0] != '1' ? 1u : 2u);
            EXPECT_TRUE(Same(list.proxies.back(), address)) << "the text list";
        }

        const dkProxy row = dkProxyFromAddress(address);
        EXPECT_TRUE(Same(Columns(row.m_IpNr, row.m_Port), address)) << "the row";

        dkXFile file;
        file.GetProxyList()->Add(&row);
        std::string xml;
        ASSERT_TRUE(file.SerialiseProxies(&xml));
        dkXFile back;
        ASSERT_EQ(back.ParseProxies(xml), 1);
        const dkProxy* saved = back.GetProxyList()->GetNext(true);
        ASSERT_NE(saved, nullptr);
        EXPECT_TRUE(Same(Columns(saved->m_IpNr, saved->m_Port), address)) << "the XML list";

        dkHostPort field;
        ASSERT_TRUE(dkParseConnectionField(dkConnectionFieldForRow(row.m_IpNr, row.m_Port), &field));
        EXPECT_TRUE(Same(field.address, address)) << "the connection field of the row";

        const dkProxyTexts typed = dkSplitFieldTexts(dkBytesToText(text), "3128", "", "", "");
        EXPECT_TRUE(Same(Columns(typed[COL_IPNR], typed[COL_PORT]), address)) << "the dialog";

        for (const std::string& masked : {dkProxyAddressText(address, dkShowPassword::Masked),
                                          dkMaskedColumnText(dkTextToBytes(row.m_IpNr), dkTextToBytes(row.m_Port))})
            EXPECT_EQ(masked.find(MARK), std::string::npos) << "a masked text";
    }
}

// The bought-list form keeps the password as it stands; its masked text shows none
// of it, whatever the password holds.
TEST(AddressRoundTrip, BoughtListLinesReadTheSameInEveryPlaceAndMaskTheirPassword)
{
    std::mt19937 random(29);
    const char* const hosts[] = {"127.0.0.1", "[::1]", "h.example", "localhost"};
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(round);
        std::string user = Credential(random, 1 + random() % 6);
        std::string password = Credential(random, random() % 6) + MARK + Credential(random, random() % 6);
        // A line holds no blank or control byte, and the user ends at the next ':'.
        for (std::string* text : {&user, &password})
            for (char& c : *text)
                if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || (text == &user && c == ':'))
                    c = 'x';
        const std::string port = std::to_string(1 + random() % 65535);
        const std::string line = std::string(hosts[round % 4]) + ":" + port + ":" + user + ":" + password;

        dkProxyAddress address;
        ASSERT_TRUE(dkParseProxyAddress(line, &address, nullptr));
        EXPECT_EQ(address.user, user);
        EXPECT_EQ(address.password, password);
        EXPECT_EQ(std::to_string(address.port), port);

        const dkTextList list = dkReadTextList(line + "\n");
        ASSERT_EQ(list.proxies.size(), 1u);
        EXPECT_TRUE(Same(list.proxies[0], address)) << "the text list";
        EXPECT_TRUE(Same(Columns(dkBytesToText(line), port), address)) << "a row with its port beside";
        EXPECT_TRUE(Same(Columns(dkBytesToText(line), ""), address)) << "a row without";
        const dkProxyTexts typed = dkSplitFieldTexts(dkBytesToText(line), "3128", "", "", "");
        EXPECT_TRUE(Same(Columns(typed[COL_IPNR], typed[COL_PORT]), address)) << "the dialog";
        dkHostPort field;
        ASSERT_TRUE(dkParseConnectionField(dkBytesToText(line), &field));
        EXPECT_TRUE(Same(field.address, address)) << "the connection field";
        ASSERT_TRUE(dkParseConnectionField(dkConnectionFieldForRow(typed[COL_IPNR], typed[COL_PORT]), &field));
        EXPECT_TRUE(Same(field.address, address)) << "the connection field of the row";

        EXPECT_EQ(dkMaskedColumnText(line, port).find(MARK), std::string::npos);
        EXPECT_EQ(dkProxyAddressText(address, dkShowPassword::Masked).find(MARK), std::string::npos);
        EXPECT_TRUE(dkColumnsMayHoldPassword(line, port));
    }
}
