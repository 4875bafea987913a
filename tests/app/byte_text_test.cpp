#include "app/byte_text.h"

#include <gtest/gtest.h>

TEST(ByteText, EveryByteValueSurvivesTheRoundTrip)
{
    std::string all;
    for (int b = 1; b <= 255; ++b)
        all += static_cast<char>(b);
    const wxString text = dkBytesToText(all);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(dkTextToBytes(text), all);
}

TEST(ByteText, ValidUtf8IsReadAsCharacters)
{
    const wxString text = dkBytesToText(std::string("Gr\xC3\xBC\xC3\x9F" "e"));
    EXPECT_EQ(text.length(), 5u);
    EXPECT_EQ(text[2], wxUniChar(0xFC));
}

TEST(ByteText, InvalidBytesKeepTheRestOfTheText)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"latin-1", std::string("caf\xE9 au lait")},
        {"cut inside a character", std::string("ok \xE2\x82")},
        {"lone continuation byte", std::string("\x80 start")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString text = dkBytesToText(c.bytes);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(dkTextToBytes(text), c.bytes);
    }
}

TEST(ByteText, NulTerminatedAndEmptyInput)
{
    EXPECT_TRUE(dkBytesToText(static_cast<const char*>(nullptr)).empty());
    EXPECT_TRUE(dkBytesToText("").empty());
    EXPECT_EQ(dkTextToBytes(dkBytesToText("a\xFF" "b")), std::string("a\xFF" "b"));
    EXPECT_TRUE(dkTextToBytes(wxString()).empty());
}
