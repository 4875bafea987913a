#include "base/byte_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace {

// What the text controls need: every character a Unicode scalar value.
::testing::AssertionResult IsUnicode(const wxString& text)
{
    for (size_t i = 0; i < text.length(); ++i) {
        const wxUint32 cp = text[i].GetValue();
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            char code[16];
            snprintf(code, sizeof code, "U+%X", cp);
            return ::testing::AssertionFailure() << "character " << i << " is " << code;
        }
    }
    return ::testing::AssertionSuccess();
}

std::string Hex(const std::string& bytes)
{
    std::string out;
    char cell[4];
    for (unsigned char b : bytes) {
        snprintf(cell, sizeof cell, "%02X ", b);
        out += cell;
    }
    return out;
}

// Bytes -> text -> bytes must give the same bytes, and the text must be Unicode.
::testing::AssertionResult RoundTrips(const std::string& bytes)
{
    const wxString text = dkBytesToText(bytes);
    const ::testing::AssertionResult unicode = IsUnicode(text);
    if (!unicode)
        return ::testing::AssertionFailure() << Hex(bytes) << ": " << unicode.message();
    const std::string back = dkTextToBytes(text);
    if (back != bytes)
        return ::testing::AssertionFailure() << Hex(bytes) << "came back as " << Hex(back);
    return ::testing::AssertionSuccess();
}

} // namespace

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
    const wxString text = dkBytesToText(std::string("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"));
    EXPECT_EQ(text.length(), 7u);
    EXPECT_EQ(text[2], wxUniChar(0xFC));
    EXPECT_EQ(text[6], wxUniChar(0x1F600));
}

// Each kind of byte sequence that is not UTF-8 keeps one character per byte, and the
// text around it stays as it was. The toolkit's own converter took the first kinds
// for characters and made text that is not Unicode.
TEST(ByteText, InvalidSequencesKeepOneCharacterPerByte)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        size_t characters;
    };
    const Case cases[] = {
        {"surrogate", std::string("a\xED\xA0\x80z"), 5},
        {"surrogate pair", std::string("\xED\xA0\xBD\xED\xB8\x80"), 6},
        {"above U+10FFFF", std::string("a\xF4\x90\x80\x80z"), 6},
        {"lead byte F5", std::string("ok\xF5\xB0\xB1\xB2"), 6},
        {"five-byte form", std::string("\xF8\x88\x80\x80\x80"), 5},
        {"six-byte form", std::string("\xFC\x84\x80\x80\x80\x80"), 6},
        {"FE and FF", std::string("\xFE\xBE\xBE\xBE\xBE\xBE\xBE\xFF"), 8},
        {"overlong two-byte", std::string("\xC0\xAF\xC1\xBF"), 4},
        {"overlong three-byte", std::string("\xE0\x80\xAF\xE0\x9F\xBF"), 6},
        {"overlong four-byte", std::string("\xF0\x80\x80\xAF\xF0\x8F\xBF\xBF"), 8},
        {"latin-1", std::string("caf\xE9 au lait"), 12},
        {"cut inside a character", std::string("ok \xE2\x82"), 5},
        {"cut before ASCII", std::string("\xE2\x82z"), 3},
        {"lone continuation byte", std::string("\x80 start"), 7},
        // Valid characters whose code points stand for single bytes are kept byte by byte.
        {"U+100080 as UTF-8", std::string("\xF4\x80\x82\x80"), 4},
        {"U+1000FF as UTF-8", std::string("\xF4\x80\x83\xBF"), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString text = dkBytesToText(c.bytes);
        EXPECT_EQ(text.length(), c.characters);
        EXPECT_TRUE(RoundTrips(c.bytes));
    }
}

// Regression: U+100000-U+1000FF typed by the user went out as single bytes
// (F4 80 80 82 came back as 02), and FE BE.. came back as FC BE...
TEST(ByteText, EveryCharacterIsWrittenAsItsUtf8ExceptTheByteStandIns)
{
    for (wxUint32 cp = 1; cp <= 0x10FFFF; ++cp) {
        if (cp == 0xD800)
            cp = 0xE000;
        const wxString text(wxUniChar{cp});
        const std::string bytes = dkTextToBytes(text);
        if (cp >= 0x100080 && cp <= 0x1000FF) {
            ASSERT_EQ(bytes, std::string(1, static_cast<char>(cp - 0x100000))) << "U+" << wxString::Format("%X", cp);
            continue;
        }
        ASSERT_EQ(bytes, text.utf8_string()) << "U+" << wxString::Format("%X", cp);
        ASSERT_EQ(dkBytesToText(bytes), text) << "U+" << wxString::Format("%X", cp);
    }
}

// The decoder decides by ranges of byte values. All one- and two-byte sequences are
// tried; three- and four-byte sequences with every value where a range starts or
// ends (the byte stand-ins' range F4 80 82 80 - F4 80 83 BF included): every first
// and second byte for three bytes, every first byte for four.
TEST(ByteText, EveryShortSequenceRoundTripsToUnicode)
{
    const unsigned char edges[] = {0x00, 0x01, 0x3F, 0x7F, 0x80, 0x81, 0x82, 0x83, 0x84, 0x8F, 0x90, 0x9F, 0xA0,
                                   0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    std::string bytes;
    for (int a = 0; a < 256; ++a) {
        bytes.assign(1, static_cast<char>(a));
        ASSERT_TRUE(RoundTrips(bytes));
        for (int b = 0; b < 256; ++b) {
            bytes.assign({static_cast<char>(a), static_cast<char>(b)});
            ASSERT_TRUE(RoundTrips(bytes));
            for (unsigned char c : edges) {
                bytes.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
                ASSERT_TRUE(RoundTrips(bytes));
            }
        }
        for (unsigned char b : edges)
            for (unsigned char c : edges)
                for (unsigned char d : edges) {
                    bytes.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                  static_cast<char>(d)});
                    ASSERT_TRUE(RoundTrips(bytes));
                }
    }
}

TEST(ByteText, RandomBuffersRoundTripToUnicode)
{
    std::mt19937 random(20240609);
    std::uniform_int_distribution<int> length(0, 64);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::uniform_int_distribution<int> highByte(0x80, 0xFF);
    std::string bytes;
    for (int round = 0; round < 20000; ++round) {
        bytes.resize(round % 100 == 0 ? 3000 : length(random));
        // Mostly high bytes, so that lead and continuation bytes meet often.
        for (char& b : bytes)
            b = static_cast<char>(round % 2 ? highByte(random) : anyByte(random));
        ASSERT_TRUE(RoundTrips(bytes));
    }
}

TEST(ByteText, NulTerminatedAndEmptyInput)
{
    EXPECT_TRUE(dkBytesToText(static_cast<const char*>(nullptr)).empty());
    EXPECT_TRUE(dkBytesToText("").empty());
    EXPECT_EQ(dkTextToBytes(dkBytesToText("a\xFF" "b")), std::string("a\xFF" "b"));
    EXPECT_TRUE(dkTextToBytes(wxString()).empty());
    EXPECT_TRUE(RoundTrips(std::string("a\0b", 3)));
}

namespace {

std::string Utf8Of(wxUint32 cp)
{
    return wxString(wxUniChar{cp}).utf8_string();
}

} // namespace

// Bidirectional controls and invisible format characters in a peer's or a list's
// text made "moc.live" read as "evil.com"; each is shown as its number, while its
// neighbours and ordinary letters stay. Cases print by index.
TEST(ByteText, HiddenFormatCharactersAreShownByTheirNumber)
{
    struct Case
    {
        wxUint32 cp;
        const char* shown; // nullptr: the character stays as it is
    };
    const Case cases[] = {
        {0x200B, "<U+200B>"}, {0x200C, "<U+200C>"}, {0x200F, "<U+200F>"}, {0x202A, "<U+202A>"},
        {0x202E, "<U+202E>"}, {0x2066, "<U+2066>"}, {0x2069, "<U+2069>"}, {0xFEFF, "<U+FEFF>"},
        // The neighbours of each range, and letters beyond ASCII.
        {0x200A, nullptr},    {0x2010, nullptr},    {0x2029, nullptr},    {0x202F, nullptr},
        {0x2065, nullptr},    {0x206A, nullptr},    {0xFEFE, nullptr},    {0xFF01, nullptr},
        {0x00E9, nullptr},    {0x044F, nullptr},    {0x05D0, nullptr},    {0x1F600, nullptr},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const Case& c = cases[i];
        const std::string character = Utf8Of(c.cp);
        const std::string bytes = "a" + character + "b";
        const std::string shown = c.shown ? "a" + std::string(c.shown) + "b" : bytes;
        EXPECT_EQ(dkPrintableUtf8(bytes), shown);
        EXPECT_EQ(dkTextToBytes(dkPrintableText(dkBytesToText(bytes))), shown);
        EXPECT_EQ(dkHiddenFormatNamed(bytes), shown);
        EXPECT_EQ(dkIsHiddenFormatCharacter(c.cp), c.shown != nullptr);
    }
}

// Each of the three ways of showing text keeps its own handling of everything that
// is not a hidden format character. Cases print by index.
TEST(ByteText, ShowingTextKeepsWhatItDidWithBytesAndControls)
{
    struct Case
    {
        std::string bytes;
        std::string printable; // dkPrintableUtf8
        std::string cell;      // dkPrintableText, as bytes again
        std::string lines;     // dkHiddenFormatNamed
    };
    const std::string rlo = Utf8Of(0x202E);
    const Case cases[] = {
        // A byte that is not UTF-8: U+FFFD in a file, its own stand-in in a window.
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b", "a\xFF" "b", "a\xFF" "b"},
        // A hidden format character cut short is no character: it is bytes.
        {"\xE2\x80", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xE2\x80", "\xE2\x80"},
        {"x\xE2\x80" + rlo, "x\xEF\xBF\xBD\xEF\xBF\xBD<U+202E>", "x\xE2\x80<U+202E>", "x\xE2\x80<U+202E>"},
        // Controls become pictures on one line; a box of lines keeps them.
        {"a\tb\r\n", "a\xE2\x90\x89" "b\xE2\x90\x8D\xE2\x90\x8A", "a\xE2\x90\x89" "b\xE2\x90\x8D\xE2\x90\x8A",
         "a\tb\r\n"},
        {"\x1b[2J\xC2\x9B", "\xE2\x90\x9B[2J\xEF\xBF\xBD", "\xE2\x90\x9B[2J\xEF\xBF\xBD", "\x1b[2J\xC2\x9B"},
        {"", "", "", ""},
        {"plain text", "plain text", "plain text", "plain text"},
        {rlo + rlo, "<U+202E><U+202E>", "<U+202E><U+202E>", "<U+202E><U+202E>"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const Case& c = cases[i];
        EXPECT_EQ(dkPrintableUtf8(c.bytes), c.printable);
        EXPECT_EQ(dkTextToBytes(dkPrintableText(dkBytesToText(c.bytes))), c.cell);
        EXPECT_EQ(dkHiddenFormatNamed(c.bytes), c.lines);
    }
}
