#include "wire/judge_answer.h"

#include <gtest/gtest.h>

#include "support/file_bytes.h"

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

std::string EveryByte()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

struct RoundTrip
{
    const char* what;
    std::string address;
    uint16_t port;
    std::string request;
};

TEST(JudgeAnswer, ReadsBackExactlyWhatWasWritten)
{
    const std::vector<RoundTrip> cases = {
        {"empty request", "127.0.0.1", 1, ""},
        {"CR LF request", "127.0.0.1", 65535, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"bare LF lines", "10.0.0.1", 80, "GET / HTTP/1.0\nHost: a\n\n"},
        {"no line end at the end", "192.0.2.7", 4242, "POST / HTTP/1.1\r\n\r\nbody"},
        {"only line ends", "::1", 8080, "\n\n\r\n"},
        {"percent signs", "2001:db8::5", 443, "GET /%41%zz HTTP/1.1\r\n\r\n"},
        {"every byte value", "127.0.0.2", 5000, EveryByte()},
        {"every byte value twice, after a head", "127.0.0.1", 6000,
         "PUT / HTTP/1.1\r\nContent-Length: 512\r\n\r\n" + EveryByte() + EveryByte()},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = dkWriteJudgeAnswer("9.8.7", c.address, c.port, c.request);
        dkJudgeAnswer answer;
        ASSERT_EQ(dkReadJudgeAnswer(body, &answer), "") << body;
        EXPECT_EQ(answer.version, "9.8.7");
        EXPECT_EQ(answer.fromAddress, c.address);
        EXPECT_EQ(answer.fromPort, c.port);
        EXPECT_EQ(answer.request, c.request);
    }
}

// Each line of the request is one line of the answer, so a check compares them line
// by line; every byte that is not printable ASCII shows escaped.
TEST(JudgeAnswer, WritesOneLinePerRequestLine)
{
    const std::string request = "GET /a%b HTTP/1.1\r\nX: \xC3\xA9\t\r\n\nrest";
    const std::string body = dkWriteJudgeAnswer("1.0.0", "127.0.0.1", 5555, request);
    const std::string head = "relayprober-judge 1.0.0\nfrom 127.0.0.1 5555\nbytes " + std::to_string(request.size()) +
                             "\n"
                             "> GET /a%25b HTTP/1.1%0D%0A\n"
                             "> X: %C3%A9%09%0D%0A\n"
                             "> %0A\n"
                             "> rest\n";
    ASSERT_EQ(body.substr(0, head.size()), head);
    const std::string last = body.substr(head.size());
    EXPECT_EQ(last.substr(0, 7), "sha256 ");
    EXPECT_EQ(last.size(), 7u + 64u + 1u);
}

// Whatever changes the answer on the way, a byte anywhere or its end cut off, the
// reader tells.
TEST(JudgeAnswer, RefusesAnAnswerChangedOrCut)
{
    const std::string body = dkWriteJudgeAnswer("1.0.0", "127.0.0.1", 80, "GET / HTTP/1.1\r\nHost: a\r\n\r\n\x01");
    dkJudgeAnswer answer;
    for (size_t i = 0; i < body.size(); ++i) {
        for (const char flip : {'\x01', '\x20'}) {
            std::string changed = body;
            changed[i] = static_cast<char>(changed[i] ^ flip);
            EXPECT_NE(dkReadJudgeAnswer(changed, &answer), "") << "byte " << i << " changed";
        }
        EXPECT_NE(dkReadJudgeAnswer(body.substr(0, i), &answer), "") << "cut to " << i;
    }
    EXPECT_EQ(dkReadJudgeAnswer(body, &answer), "");
}

TEST(JudgeAnswer, RefusesWhatIsNoAnswer)
{
    const std::string good = dkWriteJudgeAnswer("1.0.0", "127.0.0.1", 80, "GET / HTTP/1.1\r\n\r\n");
    const struct
    {
        const char* what;
        std::string body;
    } cases[] = {
        {"a page", "<html>hello</html>\n"},
        {"bytes after the hash", good + "x"},
        {"the answer twice", good + good},
        {"an injected line", good.substr(0, good.find("> ")) + "> injected%0A\n" + good.substr(good.find("> "))},
    };
    for (const auto& c : cases) {
        dkJudgeAnswer answer;
        EXPECT_NE(dkReadJudgeAnswer(c.body, &answer), "") << c.what;
    }
}

// Signs lines as a judge does: the SHA-256 of all of them, in lower-case hex.
std::string Signed(const std::string& lines)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(lines.data(), lines.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0xF];
    }
    return lines + "sha256 " + hex + "\n";
}

// Lines whose hash is right but which do not spell one request exactly.
TEST(JudgeAnswer, RefusesSignedLinesThatDoNotSpellTheRequest)
{
    const std::string top = "relayprober-judge 1\nfrom ::1 80\n";
    dkJudgeAnswer answer;
    ASSERT_EQ(dkReadJudgeAnswer(Signed(top + "bytes 4\n> ab%0A\n> c\n"), &answer), "");
    ASSERT_EQ(answer.request, "ab\nc");
    const struct
    {
        const char* what;
        std::string lines;
    } cases[] = {
        {"a line after one without its LF", top + "bytes 3\n> ab\n> c\n"},
        {"two lines in one", top + "bytes 3\n> a%0Ab\n"},
        {"a raw control byte", top + "bytes 2\n> a\x01\n"},
        {"a lower-case escape", top + "bytes 1\n> %0a\n"},
        {"a printable byte escaped", top + "bytes 1\n> %41\n"},
        {"a cut escape", top + "bytes 1\n> %0\n"},
        {"an empty line", top + "bytes 0\n> \n"},
        {"a length that does not match", top + "bytes 3\n> ab\n"},
        {"a port beyond 65535", "relayprober-judge 1\nfrom ::1 65536\nbytes 0\n"},
        {"no address", "relayprober-judge 1\nfrom 80\nbytes 0\n"},
        {"no bytes line", top},
        {"a line of something else", top + "bytes 0\nnote: hello\n"},
    };
    for (const auto& c : cases)
        EXPECT_NE(dkReadJudgeAnswer(Signed(c.lines), &answer), "") << c.what;
}

} // namespace

namespace {

// The README's example answer is one the reader accepts, written as the writer writes it.
TEST(JudgeAnswer, ReadmeExampleIsAnAnswer)
{
    const std::string readme = dkTestFiles::Read(std::string(RELAYPROBER_README));
    const size_t start = readme.find("    relayprober-judge ");
    const size_t end = readme.find("\n\n", start);
    ASSERT_NE(start, std::string::npos);
    std::string body;
    for (size_t pos = start; pos < end;) {
        const size_t lf = readme.find('\n', pos);
        body += readme.substr(pos + 4, std::min(lf, end) - pos - 4) + "\n";
        pos = std::min(lf, end) + 1;
    }
    dkJudgeAnswer answer;
    ASSERT_EQ(dkReadJudgeAnswer(body, &answer), "") << body;
    EXPECT_EQ(dkWriteJudgeAnswer(answer.version, answer.fromAddress, answer.fromPort, answer.request), body);
}

} // namespace
