#include "app/number_text.h"

#include <gtest/gtest.h>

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
