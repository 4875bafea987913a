#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

struct NumberCase
{
    const char* text;
    uint32_t value;
    uint16_t port; // the whole value where it names a port, 0 where it names none
};

// The C library's strtoul in base 10 on 32 bits; a port is never cut to 16 bits.
const NumberCase kNumberCases[] = {
    {"8080", 8080, 8080},
    {"80abc", 80, 80},
    {"", 0, 0},
    {"abc", 0, 0},
    {"0", 0, 0},
    {"70000", 70000, 0},
    {"65535", 65535, 65535},
    {"65536", 65536, 0},
    {"1", 1, 1},
    {"-1", 4294967295u, 0},
    {"  42", 42, 42},
    {"+7", 7, 7},
    {"4294967295", 4294967295u, 0},
    {"4294967296", 4294967295u, 0},
    {"99999999999999999999999", 4294967295u, 0},
    {"-99999999999", 4294967295u, 0},
    {"12s", 12, 12},
    {" - 5", 0, 0},
};

} // namespace

TEST(NumberText, ConvertsLikeStrtoulOn32Bits)
{
    for (const NumberCase& c : kNumberCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dkTextToNumber(wxString::FromUTF8(c.text)), c.value);
        EXPECT_EQ(dkTextToPort(wxString::FromUTF8(c.text)), c.port);
    }
}

// An option's number is digits with at most one point, nothing around them.
TEST(NumberText, OptionNumbersAreDigitsWithAtMostOnePoint)
{
    const struct
    {
        const char* text;
        bool read;
        double value;
    } cases[] = {
        {"10", true, 10},
        {"0.5", true, 0.5},
        {"007", true, 7},
        {"2.50", true, 2.5},
        {"0.001", true, 0.001},
        {"65535", true, 65535},
        {"1000000000000000000000000000000", true, 1e30},
        {"", false, 0},
        {".5", false, 0},
        {"5.", false, 0},
        {".", false, 0},
        {"1.2.3", false, 0},
        {"+5", false, 0},
        {"-1", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
        {"1E3", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"5\n", false, 0},
        {"1,5", false, 0},
        {"inf", false, 0},
        {"nan", false, 0},
        {"\xD9\xA5", false, 0}, // ARABIC-INDIC DIGIT FIVE
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        double value = -7;
        EXPECT_EQ(dkOptionTextToNumber(cases[i].text, &value), cases[i].read);
        EXPECT_DOUBLE_EQ(value, cases[i].read ? cases[i].value : -7) << "untouched when not read";
    }
    // More digits than a double holds: too large for any range, or zero.
    double value = 0;
    ASSERT_TRUE(dkOptionTextToNumber("1" + std::string(400, '0'), &value));
    EXPECT_TRUE(std::isinf(value));
    ASSERT_TRUE(dkOptionTextToNumber("0." + std::string(400, '0') + "1", &value));
    EXPECT_EQ(value, 0.0);
    ASSERT_TRUE(dkOptionTextToNumber(std::string(400, '0') + ".5", &value));
    EXPECT_EQ(value, 0.5);
}

// Counts shown to people: groups of three digits from the right, nothing else.
TEST(NumberText, CountsAreGroupedByThreeDigitsWithCommas)
{
    const struct
    {
        size_t value;
        const char* text;
    } cases[] = {
        {0, "0"},           {999, "999"},           {1000, "1,000"},
        {49950, "49,950"},  {100000, "100,000"},    {1234567, "1,234,567"},
        {SIZE_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dkGroupedNumber(c.value), c.text) << c.value;
}
