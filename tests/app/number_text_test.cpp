#include "app/number_text.h"

#include <gtest/gtest.h>

namespace {

struct NumberCase
{
    const char* text;
    uint32_t value;
    uint16_t value16;
};

// The C library's strtoul in base 10 on 32 bits, cut to 16 bits where ports are held.
const NumberCase kNumberCases[] = {
    {"8080", 8080, 8080},
    {"80abc", 80, 80},
    {"", 0, 0},
    {"abc", 0, 0},
    {"0", 0, 0},
    {"70000", 70000, 4464},
    {"65536", 65536, 0},
    {"-1", 4294967295u, 65535},
    {"  42", 42, 42},
    {"+7", 7, 7},
    {"4294967295", 4294967295u, 65535},
    {"4294967296", 4294967295u, 65535},
    {"99999999999999999999999", 4294967295u, 65535},
    {"-99999999999", 4294967295u, 65535},
    {"12s", 12, 12},
    {" - 5", 0, 0},
};

} // namespace

TEST(NumberText, ConvertsLikeStrtoulOn32Bits)
{
    for (const NumberCase& c : kNumberCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dkTextToNumber(wxString::FromUTF8(c.text)), c.value);
        EXPECT_EQ(dkTextToNumber16(wxString::FromUTF8(c.text)), c.value16);
    }
}
