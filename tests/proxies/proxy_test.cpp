#include "proxies/proxy.h"

#include <gtest/gtest.h>

namespace {

struct PortCase
{
    const char* text;
    uint16_t number;
    bool valid;
};

class ProxyPortNumber : public testing::TestWithParam<PortCase>
{
};

TEST_P(ProxyPortNumber, FollowsUnsignedDecimalConversionAndNeedsAPortWithin1To65535)
{
    const PortCase& c = GetParam();
    const dkProxy proxy("name", "10.0.0.1", c.text, 80);
    EXPECT_EQ(proxy.m_PortNr, c.number);
    EXPECT_EQ(proxy.m_Valid, c.valid);
    EXPECT_EQ(proxy.m_Port, wxString(c.text)) << "the port text is kept whole";
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyPortNumber,
                         testing::Values(PortCase{"8080", 8080, true}, PortCase{"80abc", 80, true},
                                         PortCase{"", 0, false}, PortCase{"abc", 0, false},
                                         PortCase{"0", 0, false}, PortCase{"65535", 65535, true},
                                         // Cut to 16 bits these would be 4464, 18011, 0 and 65535.
                                         PortCase{"70000", 0, false}, PortCase{"83547", 0, false},
                                         PortCase{"65536", 0, false}, PortCase{"-1", 0, false},
                                         PortCase{" 3128", 3128, true}, PortCase{"99999999999", 0, false}));

TEST(Proxy, MainConstructorTakesNameFirstAndSetsKeepAlive300)
{
    const dkProxy proxy("Office", "10.0.0.1", "3128", 12);
    EXPECT_EQ(proxy.m_Name, "Office");
    EXPECT_EQ(proxy.m_IpNr, "10.0.0.1");
    EXPECT_EQ(proxy.m_Timeout, 12);
    EXPECT_EQ(proxy.m_KeepAlive, 300);
}

TEST(Proxy, DefaultRecordIsEmptyAndInvalid)
{
    const dkProxy proxy;
    EXPECT_TRUE(proxy.m_Name.empty() && proxy.m_IpNr.empty() && proxy.m_Port.empty());
    EXPECT_EQ(proxy.m_PortNr + proxy.m_Timeout + proxy.m_KeepAlive, 0);
    EXPECT_FALSE(proxy.m_Valid);
}

TEST(Proxy, GetTextsTrimsTheThreeStringsAndWritesNumbersInDecimal)
{
    dkProxy proxy(" Office ", "\t10.0.0.1\r\n", " 80abc ", 0);
    proxy.m_KeepAlive = 65535;
    const dkProxyTexts texts = proxy.GetTexts();
    EXPECT_EQ(texts[COL_IPNR], "10.0.0.1");
    EXPECT_EQ(texts[COL_PORT], "80abc");
    EXPECT_EQ(texts[COL_NAME], "Office");
    EXPECT_EQ(texts[COL_TIMEOUT], "0");
    EXPECT_EQ(texts[COL_KEEPALIVE], "65535");
}

// A port cell is shown only where it is a number: anything else may be a password
// ("18001:zoe:secret") and shows as "?". The case list prints by index.
TEST(ProxyShownPort, DigitsAsTheyStandAnythingElseAsAQuestionMark)
{
    struct Case
    {
        const wchar_t* port;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {L"3128", L"3128"},   {L"0", L"0"},         {L"99999", L"99999"}, {L" 80\t", L" 80\t"},
        {L"", L""},           {L"  ", L"  "},       {L"18001:zoe:pw", L"?"}, {L"80x", L"?"},
        {L"+80", L"?"},       {L"8 0", L"?"},       {L"\u0663", L"?"},    {L"0x50", L"?"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_TRUE(dkShownPort(cases[i].port) == cases[i].shown) << "case " << i;
}

TEST(ProxyTrim, RemovesOnlyAsciiWhiteSpaceAtTheRightEnds)
{
    const wxString all = " \t\n\v\f\r";
    EXPECT_EQ(dkTrimBoth(all + "a b" + all), "a b");
    EXPECT_EQ(dkTrimRight(all + "a" + all), all + "a");
    EXPECT_EQ(dkTrimLeft(all + "a" + all), "a" + all);
    EXPECT_EQ(dkTrimBoth(all), "");
    // A non-breaking space is not white space here.
    EXPECT_EQ(dkTrimBoth(wxString::FromUTF8("\xC2\xA0x")), wxString::FromUTF8("\xC2\xA0x"));
}

class ProxyListTest : public testing::Test
{
protected:
    dkProxyList m_list;
};

TEST_F(ProxyListTest, AddStoresIndependentCopiesAndReportsValidity)
{
    auto* mine = new dkProxy("first", "10.0.0.1", "3128", 80);
    EXPECT_TRUE(m_list.Add(mine));
    EXPECT_TRUE(m_list.Add(mine));
    const dkProxy noPort("bad", "10.0.0.2", "", 80);
    EXPECT_FALSE(m_list.Add(&noPort)) << "stored all the same";
    mine->m_Name = "changed";
    delete mine;

    dkProxy* a = m_list.GetNext(true);
    dkProxy* b = m_list.GetNext(false);
    dkProxy* c = m_list.GetNext(false);
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->m_Name, "first");
    EXPECT_EQ(b->m_Name, "first");
    EXPECT_EQ(c->m_Name, "bad");
    EXPECT_EQ(m_list.Count(), 3u);
}

TEST_F(ProxyListTest, CursorWalkStopsAtTheEndUntilStartedAfresh)
{
    EXPECT_EQ(m_list.GetNext(true), nullptr);
    const dkProxy one("one", "10.0.0.1", "1", 80);
    const dkProxy two("two", "10.0.0.2", "2", 80);
    m_list.Add(&one);
    m_list.Add(&two);
    EXPECT_EQ(m_list.GetNext(false)->m_Name, "one") << "the cursor starts at 0";
    EXPECT_EQ(m_list.GetNext(false)->m_Name, "two");
    EXPECT_EQ(m_list.GetNext(false), nullptr);
    EXPECT_EQ(m_list.GetNext(false), nullptr);
    EXPECT_EQ(m_list.GetNext(true)->m_Name, "one");
}

TEST_F(ProxyListTest, ClearReturnsTheCountAndKeepsTheCursor)
{
    EXPECT_EQ(m_list.Clear(), 0);
    for (const char* name : {"a", "b", "c"}) {
        const dkProxy p(name, "10.0.0.1", "1", 80);
        m_list.Add(&p);
    }
    m_list.GetNext(true);
    m_list.GetNext(false);
    EXPECT_EQ(m_list.Clear(), 3);
    EXPECT_EQ(m_list.Count(), 0u);
    const dkProxy d("d", "10.0.0.1", "1", 80);
    m_list.Add(&d);
    EXPECT_EQ(m_list.GetNext(false), nullptr) << "cursor still at 2 after Clear";
    EXPECT_EQ(m_list.GetNext(true)->m_Name, "d");
}

struct SplitCase
{
    const char* ip;
    const char* port;
    const char* wantIp;
    const char* wantPort;
};

class ProxySplitFieldTexts : public testing::TestWithParam<SplitCase>
{
};

TEST_P(ProxySplitFieldTexts, ColonInTheAddressFieldReplacesThePortField)
{
    const SplitCase& c = GetParam();
    const dkProxyTexts row = dkSplitFieldTexts(c.ip, c.port, " n ", " 80 ", "\t300\t");
    EXPECT_EQ(row[COL_IPNR], c.wantIp);
    EXPECT_EQ(row[COL_PORT], c.wantPort);
    EXPECT_EQ(row[COL_NAME], "n");
    EXPECT_EQ(row[COL_TIMEOUT], "80");
    EXPECT_EQ(row[COL_KEEPALIVE], "300");
}

INSTANTIATE_TEST_SUITE_P(Table, ProxySplitFieldTexts,
                         testing::Values(SplitCase{" 10.0.0.1 : 8080 ", "3128", "10.0.0.1", "8080"},
                                         SplitCase{"myproxy:", "3128", "myproxy", ""},
                                         SplitCase{":8080", "3128", "", "8080"},
                                         SplitCase{"a:b:c", "3128", "a", "b:c"},
                                         SplitCase{" 10.0.0.1 ", " 3128 ", "10.0.0.1", "3128"},
                                         SplitCase{"   ", "  ", "", ""},
                                         // What the address parser reads keeps its scheme,
                                         // credentials and host as typed.
                                         SplitCase{"::1", "3128", "::1", "3128"},
                                         SplitCase{" ::1 ", "", "::1", ""},
                                         SplitCase{"[::1]:3128", "80", "[::1]", "3128"},
                                         SplitCase{"[::1]", "3128", "[::1]", "3128"},
                                         SplitCase{"socks5://u:p@10.0.0.1:1080", "3128", "socks5://u:p@10.0.0.1",
                                                   "1080"},
                                         SplitCase{"socks5://u:p@10.0.0.1", "1080", "socks5://u:p@10.0.0.1", "1080"},
                                         SplitCase{"socks4a://::1", "1080", "socks4a://::1", "1080"},
                                         SplitCase{"10.0.0.1:0080", "3128", "10.0.0.1", "0080"},
                                         SplitCase{"10.0.0.1:8080:u:p", "3128", "10.0.0.1:8080:u:p", "8080"},
                                         // A password equal to the port, or ending in ':' and
                                         // the port, stays whole; so does one holding '@'.
                                         SplitCase{"10.0.0.1:8000:buyer:8000", "3128", "10.0.0.1:8000:buyer:8000",
                                                   "8000"},
                                         SplitCase{"10.0.0.1:8000:buyer:x:8000", "3128",
                                                   "10.0.0.1:8000:buyer:x:8000", "8000"},
                                         SplitCase{"127.0.0.1:18001:carol:S3c@retC", "3128",
                                                   "127.0.0.1:18001:carol:S3c@retC", "18001"},
                                         SplitCase{"u:80@h.example:80", "3128", "u:80@h.example", "80"},
                                         SplitCase{"u:p@ss@[::1]:0080", "3128", "u:p@ss@[::1]", "0080"}));

TEST(ProxySplitFieldTextsRefusal, AnAddressTheParserRefusesSaysWhy)
{
    struct Case
    {
        const char* ip;
        const char* why;
    } const cases[] = {
        {"https://10.0.0.1:3128", "https:// proxies (TLS to the proxy itself) are not supported"},
        {"ftp://10.0.0.1", "the scheme is none of http, socks4, socks4a, socks5 and socks5h"},
        {"[::1", "the '[' before an IPv6 address has no ']'"},
        {"10.0.0.1:3128", ""},
        {"127.0.0.1:80x:alice:P@ss!w0rd", "the port is not a number"},
        {"host:abc", ""}, // split as it always was; the list refuses the port
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string why = "unchanged";
        dkSplitFieldTexts(cases[i].ip, "3128", "", "", "", &why);
        EXPECT_EQ(why, cases[i].why) << i;
    }
}

TEST(ProxySplitFieldTextsBlanks, FieldsOfBlanksGiveEmptyTexts)
{
    const dkProxyTexts row = dkSplitFieldTexts(" ", " ", " ", " ", " ");
    for (const wxString& text : row)
        EXPECT_TRUE(text.empty());
}

} // namespace
