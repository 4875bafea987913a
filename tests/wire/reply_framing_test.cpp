#include "wire/reply_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool Complete(const std::string& bytes) { return dkReplyIsComplete(bytes.data(), bytes.size()); }

struct FramedCase
{
    const char* what;
    std::string bytes;
};

// Each of these is exactly one response, framed by itself: the whole is complete,
// every shorter cut of it is not, and bytes after it change nothing.
const std::vector<FramedCase>& FramedReplies()
{
    static const std::vector<FramedCase> cases = {
        {"Content-Length body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
        {"Content-Length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"header name in any case", "HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh: 3\r\n\r\nabc"},
        {"blanks around the value", "HTTP/1.0 404 Not Found\r\nContent-Length:\t 4 \r\n\r\nnone"},
        {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok"},
        {"same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok"},
        {"same length as a list", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nok"},
        {"body with NUL and CR LF", std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n\0\r\n\r\n\xff", 44)},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"},
        {"chunked, coding in upper case", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: CHUNKED\r\n\r\na\r\n0123456789\r\n0\r\n\r\n"},
        {"chunk extensions", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "3;name=value;quoted=\"a;b\"\r\nabc\r\n0;last\r\n\r\n"},
        {"chunked with trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 "2\r\nok\r\n0\r\nExpires: never\r\nX-Sum: 1\r\n\r\n"},
        {"chunk data that looks like a size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                   "5\r\n0\r\n\r\n\r\n0\r\n\r\n"},
        {"gzip then chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n"},
        {"chunked wins over Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n"
                                             "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
        {"204 without a length", "HTTP/1.1 204 No Content\r\nServer: x\r\n\r\n"},
        {"304 with a length it does not send", "HTTP/1.1 304 Not Modified\r\nContent-Length: 500\r\n\r\n"},
        {"100 Continue, then the response", "HTTP/1.1 100 Continue\r\n\r\n"
                                            "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nWORKING"},
        {"103 Early Hints with fields, then the response", "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
                                                           "HTTP/1.1 204 No Content\r\n\r\n"},
        {"two interim responses", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
        {"101 Switching Protocols ends the reply", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n"},
        {"a folded line continues the field before it", "HTTP/1.1 200 OK\r\nX-A: a\r\n Content-Length: 0\r\n"
                                                        "Content-Length: 5\r\n\r\nhello"},
        {"a folded coding list", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip,\r\n\tchunked\r\n\r\n"
                                 "1\r\nz\r\n0\r\n\r\n"},
        {"an empty element after chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked,\r\n\r\n"
                                           "2\r\nok\r\n0\r\n\r\n"},
        {"a second, empty Transfer-Encoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                              "Transfer-Encoding:\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
        {"quoted parameter before chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: foo;x=\"a,b\", chunked\r\n\r\n"
                                            "2\r\nok\r\n0\r\n\r\n"},
        {"status without a reason", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx"},
        {"more than 3000 bytes", "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + std::string(4000, 'b')},
    };
    return cases;
}

TEST(ReplyFraming, AFramedReplyIsCompleteOnlyOnceItsLastByteHasArrived)
{
    for (const FramedCase& c : FramedReplies()) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(Complete(c.bytes));
        EXPECT_TRUE(Complete(c.bytes + "HTTP/1.1 200 OK\r\n")) << "bytes after the reply";
        // A reply may be split anywhere by the network.
        for (size_t cut = 0; cut < c.bytes.size(); ++cut)
            ASSERT_FALSE(Complete(c.bytes.substr(0, cut))) << "cut after " << cut << " bytes";
    }
}

const char* FramingName(dkReplyFraming framing)
{
    switch (framing) {
    case dkReplyFraming::Incomplete: return "incomplete";
    case dkReplyFraming::CloseDelimited: return "close-delimited";
    case dkReplyFraming::Complete: return "complete";
    }
    return "?";
}

// What is not complete either ends where the peer closes (a body without a length)
// or has not come to an end its framing can tell (more is due, or the framing is broken).
TEST(ReplyFraming, RepliesThatAreNotCompleteAreCloseDelimitedOrIncomplete)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        dkReplyFraming framing;
    };
    const dkReplyFraming ToClose = dkReplyFraming::CloseDelimited, Incomplete = dkReplyFraming::Incomplete;
    const std::vector<Case> cases = {
        {"no length at all", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody until close", ToClose},
        {"no length, no body yet", "HTTP/1.1 200 OK\r\n\r\n", ToClose},
        {"HTTP/1.0 without a length", "HTTP/1.0 200 OK\r\n\r\n", ToClose},
        {"a 403 without a length", "HTTP/1.0 403 Forbidden\r\n\r\nWORKING", ToClose},
        {"coding other than chunked last", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n"
                                           "Content-Length: 1\r\n\r\nx", ToClose},
        {"a length only inside a folded line", "HTTP/1.1 200 OK\r\nX-A: a\r\n Content-Length: 0\r\n\r\nbody",
         ToClose},
        {"chunked only inside a quoted parameter", "HTTP/1.1 200 OK\r\nTransfer-Encoding: foo;x=\",chunked;\"\r\n\r\n"
                                                   "0\r\n\r\n", ToClose},
        {"a transfer coding from an HTTP/1.0 peer", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                    "2\r\nok\r\n0\r\n\r\n", ToClose},
        {"an HTTP/1.0 coding beside a length", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                               "Content-Length: 2\r\n\r\nok", ToClose},
        {"a coding list without any coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: ,\r\n\r\n0\r\n\r\n", ToClose},
        {"100 Continue, then a response without a length", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nx",
         ToClose},

        {"nothing", "", Incomplete},
        {"10 bytes that are not HTTP", "0123456789", Incomplete},
        {"not HTTP but with a blank line", "hello\r\n\r\nworld", Incomplete},
        {"a status line alone", "HTTP/1.1 200 OK\r\n", Incomplete},
        {"part of a status line", "HTTP/1.1 2", Incomplete},
        {"headers not ended", "HTTP/1.1 200 OK\r\nServer: x\r\n", Incomplete},
        {"a body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", Incomplete},
        {"lengths that disagree", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nhello",
         Incomplete},
        {"lengths that disagree in a list", "HTTP/1.1 200 OK\r\nContent-Length: 5, 2\r\n\r\nhello", Incomplete},
        {"length that is not a number", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello", Incomplete},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nhello", Incomplete},
        {"empty length", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\nhello", Incomplete},
        {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nhello", Incomplete},
        {"chunk size not hexadecimal", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n0\r\n\r\n",
         Incomplete},
        {"chunk size followed by garbage", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2 x\r\nok\r\n0\r\n\r\n",
         Incomplete},
        {"chunk data longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nok\r\n0\r\n\r\n",
         Incomplete},
        {"cut inside the chunk sizes", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n", Incomplete},
        {"last chunk without the end of its trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                      "0\r\nX-Sum: 1\r\n", Incomplete},
        {"status code not three digits", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n", Incomplete},
        {"status code too long", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n", Incomplete},
        {"blank before the status line", " HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", Incomplete},
        {"an interim response alone", "HTTP/1.1 100 Continue\r\n\r\n", Incomplete},
        {"103 Early Hints and the start of the response", "HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 200 OK\r\n",
         Incomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Complete(c.bytes));
        EXPECT_STREQ(FramingName(dkExamineReply(c.bytes).framing), FramingName(c.framing));
    }
    for (const FramedCase& c : FramedReplies())
        EXPECT_STREQ(FramingName(dkExamineReply(c.bytes).framing), "complete") << c.what;
}

// A body that runs to the close has no framing of its own before its header block
// has ended: every cut of it before that is incomplete, every cut after close-delimited.
TEST(ReplyFraming, ACloseDelimitedReplyIsIncompleteUntilItsHeaderBlockEnds)
{
    const std::string head = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nServer: x\r\n\r\n";
    const std::string bytes = head + "body until close";
    for (size_t cut = 0; cut <= bytes.size(); ++cut)
        EXPECT_STREQ(FramingName(dkExamineReply(bytes.substr(0, cut)).framing),
                     cut < head.size() ? "incomplete" : "close-delimited")
            << "cut after " << cut << " bytes";
}

// What can be the beginning of an HTTP reply: a status line, or the start of one that
// is still arriving, as far as the bytes so far do not rule it out.
TEST(ReplyFraming, TheBytesThatCanBeginAStatusLine)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        bool beginsAsHttp;
        bool statusLineEnded;
    };
    const std::vector<Case> cases = {
        {"nothing yet", "", true, false},
        {"one byte", "H", true, false},
        {"two bytes in another case", "hT", true, false},
        {"the prefix", "HTTP/", true, false},
        {"a version still arriving", "HTTP/1.1", true, false},
        {"the version and its space", "HTTP/1.1 ", true, false},
        {"one digit of the status", "HTTP/1.1 2", true, false},
        {"the status without a reason", "HTTP/1.1 200", true, false},
        {"the status and a CR", "HTTP/1.1 200\r", true, false},
        {"the space before the reason", "HTTP/1.1 200 ", true, false},
        {"a reason still arriving", "HTTP/1.1 200 O", true, false},
        {"a whole line but its LF", "HTTP/1.1 200 OK\r", true, false},
        {"a status line", "HTTP/1.1 200 OK\r\n", true, true},
        {"a status line with a bare LF", "HTTP/1.1 200 OK\n", true, true},
        {"a status line without a reason", "HTTP/1.1 204\r\n", true, true},
        {"past a status line", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody", true, true},
        {"past a status line into something else", "HTTP/1.1 200 OK\r\nno field here", true, true},
        {"a status line after an interim one", "HTTP/1.1 100 Continue\r\n\r\nHT", true, true},

        {"XYZ", "XYZ", false, false},
        {"a byte that rules out the prefix", "HTX", false, false},
        {"a blank first", " HTTP/1.1 200 OK", false, false},
        {"no slash", "HTTP 200 OK", false, false},
        {"a status that is not a digit", "HTTP/1.1 2x", false, false},
        {"two spaces before the status", "HTTP/1.1  200", false, false},
        {"four digits", "HTTP/1.1 2000", false, false},
        {"a CR inside the status", "HTTP/1.1 20\r", false, false},
        {"a CR after the status not ending the line", "HTTP/1.1 200\rOK", false, false},
        {"the status line ends too soon", "HTTP/1.1 20\r\n", false, false},
        {"a first line that is not a status line", "hello\r\nHTTP/1.1 200 OK\r\n", false, false},
        {"an SSH greeting", "SSH-2.0-OpenSSH_9.2p1\r\n", false, false},
        {"a SOCKS5 reply", std::string("\x05\x00", 2), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const dkReplyHead head = dkExamineReply(c.bytes);
        EXPECT_EQ(head.beginsAsHttp, c.beginsAsHttp);
        EXPECT_EQ(head.statusLineEnded, c.statusLineEnded);
        if (c.bytes.find('\n') == std::string::npos) {
            EXPECT_EQ(dkCanBecomeStatusLine(c.bytes), c.beginsAsHttp);
        }
    }
    // Every cut of a line this program reads as a status line can become one, and
    // none of a line it does not read as one can once the line has ended.
    const std::vector<std::string> lines = {"HTTP/1.1 200 OK", "http/1.0 403 Forbidden", "HTTP/1.1 204",
                                            "HTTP/2 200 x", "HTTP/1.1 200 OK\rwith a CR", "HTTP/ 200 ",
                                            "HTTP/1.1 20", "HTTP/1.1 OK", "HTTPS/1.1 200 OK"};
    for (const std::string& line : lines) {
        const bool isStatusLine = dkExamineReply(line + "\r\n").isHttp;
        for (size_t cut = 0; isStatusLine && cut <= line.size(); ++cut)
            EXPECT_TRUE(dkCanBecomeStatusLine(line.substr(0, cut))) << line << ", cut after " << cut;
        EXPECT_EQ(dkExamineReply(line + "\r\n").beginsAsHttp, isStatusLine) << line;
        EXPECT_EQ(dkExamineReply(line + "\n").beginsAsHttp, isStatusLine) << line;
    }
}

TEST(ReplyFraming, TheStatusIsTheAnsweringResponses)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        bool isHttp;
        int status;
        std::string statusLine;
    };
    const std::vector<Case> cases = {
        {"nothing", "", false, -1, ""},
        {"an SSH greeting", "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n", false, -1, ""},
        {"TLS bytes", std::string("\x16\x03\x01\x00\x05\x02\x00\x00\x01\x00", 10), false, -1, ""},
        {"a SOCKS reply", std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8), false, -1, ""},
        {"a plain response", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", true, 404,
         "HTTP/1.1 404 Not Found"},
        {"a status line without its line end", "HTTP/1.0 403 Forbidden", true, 403, "HTTP/1.0 403 Forbidden"},
        {"100 Continue, then the response", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
         true, 200, "HTTP/1.1 200 OK"},
        {"an interim response alone", "HTTP/1.1 103 Early Hints\r\n\r\nHTT", true, 103, "HTTP/1.1 103 Early Hints"},
        {"a response after 101 is not read", "HTTP/1.1 101 Switching\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", true, 101,
         "HTTP/1.1 101 Switching"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const dkReplyHead head = dkExamineReply(c.bytes);
        EXPECT_EQ(head.isHttp, c.isHttp);
        EXPECT_EQ(head.status, c.status);
        EXPECT_EQ(std::string(head.statusLine), c.statusLine);
    }
}

TEST(ReplyFraming, TheHeaderEndIsPastTheAnsweringResponsesEmptyLine)
{
    struct Case
    {
        const char* what;
        std::string head; // everything up to the header end; empty: it has not arrived
        std::string rest;
    };
    const std::vector<Case> cases = {
        {"body after the header block", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "hello"},
        {"bare LF line ends", "HTTP/1.1 200 OK\nServer: x\n\n", "body"},
        {"no fields", "HTTP/1.0 200 Connection established\r\n\r\n", std::string("\x16\x03\x03", 3)},
        {"past an interim response", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 403 Forbidden\r\n\r\n", "no"},
        {"headers not ended", "", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"},
        {"an interim response alone", "", "HTTP/1.1 100 Continue\r\n\r\n"},
        {"not HTTP", "", "SSH-2.0-OpenSSH_9.2p1\r\n\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dkExamineReply(c.head + c.rest).headerEnd, c.head.size()) << c.what;
}

TEST(ReplyFraming, ANullPointerIsNoReply)
{
    EXPECT_FALSE(dkReplyIsComplete(nullptr, 0));
    EXPECT_FALSE(dkReplyIsComplete(nullptr, 10));
}

} // namespace

// The method says what a body-less answer is: a reply to HEAD ends with its header
// block whatever length it announces, and so does a 2xx answer to CONNECT. Every
// other method, and a method in another case, is framed by the reply alone.
TEST(ReplyFraming, AReplyToHeadAndATunnelsAnswerEndWithTheirHeaderBlock)
{
    const struct
    {
        const char* what;
        std::string bytes;
        const char* method;
        dkReplyFraming framing;
    } cases[] = {
        {"HEAD, a length", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "HEAD", dkReplyFraming::Complete},
        {"HEAD, chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "HEAD", dkReplyFraming::Complete},
        {"HEAD, no length", "HTTP/1.0 404 Not Found\n\n", "HEAD", dkReplyFraming::Complete},
        {"HEAD, after 100 Continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n",
         "HEAD", dkReplyFraming::Complete},
        {"HEAD, only 100 Continue", "HTTP/1.1 100 Continue\r\n\r\n", "HEAD", dkReplyFraming::Incomplete},
        {"HEAD, header block not ended", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n", "HEAD",
         dkReplyFraming::Incomplete},
        {"GET, a length", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "GET", dkReplyFraming::Incomplete},
        {"head in small letters", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", "head", dkReplyFraming::Incomplete},
        {"CONNECT 200, no length", "HTTP/1.1 200 Connection established\r\n\r\n", "CONNECT",
         dkReplyFraming::Complete},
        {"CONNECT 200, a length", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", "CONNECT", dkReplyFraming::Complete},
        {"CONNECT 407, its body to come", "HTTP/1.1 407 Auth\r\nContent-Length: 9\r\n\r\n", "CONNECT",
         dkReplyFraming::Incomplete},
        {"POST 200, no length", "HTTP/1.1 200 Connection established\r\n\r\n", "POST",
         dkReplyFraming::CloseDelimited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dkExamineReply(c.bytes, c.method).framing, c.framing);
        EXPECT_EQ(dkReplyIsComplete(c.bytes.data(), c.bytes.size(), c.method), c.framing == dkReplyFraming::Complete);
    }
    // Without a method, POST: as the reply alone says.
    const std::string announced = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n";
    EXPECT_FALSE(Complete(announced));
}

// A request as the judge reads one: where it ends (bytes after it are not its own),
// and what it will have while its Content-Length body is still coming.
TEST(RequestFraming, TellsWhereARequestEnds)
{
    const struct
    {
        const char* what;
        std::string request;
        std::string after;
        dkRequestFraming framing;
        uint64_t length; // when not complete
    } cases[] = {
        {"nothing yet", "", "", dkRequestFraming::Incomplete, 0},
        {"head not ended", "GET / HTTP/1.1\r\nHost: a\r\n", "", dkRequestFraming::Incomplete, 0},
        {"no body", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "", dkRequestFraming::Complete, 0},
        {"bare LF lines", "GET / HTTP/1.0\nHost: a\n\n", "", dkRequestFraming::Complete, 0},
        {"a second request after it", "GET / HTTP/1.1\r\n\r\n", "GET /2 HTTP/1.1\r\n\r\n",
         dkRequestFraming::Complete, 0},
        {"body still coming", "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nab", "", dkRequestFraming::Incomplete,
         40 + 100},
        {"body whole", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", "XX", dkRequestFraming::Complete, 0},
        {"chunked, last chunk not there", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", "",
         dkRequestFraming::Incomplete, 0},
        {"chunked with a trailer",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nT: 1\r\n\r\n", "XX",
         dkRequestFraming::Complete, 0},
        {"chunked wins over Content-Length",
         "POST / HTTP/1.1\r\nContent-Length: 50\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "",
         dkRequestFraming::Complete, 0},
        {"a coding that is not chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nzz", "",
         dkRequestFraming::Unframed, 0},
        {"lengths that disagree", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "",
         dkRequestFraming::Unframed, 0},
        {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "",
         dkRequestFraming::Unframed, 0},
    };
    for (const auto& c : cases) {
        const dkRequestHead head = dkExamineRequest(c.request + c.after);
        EXPECT_EQ(head.framing, c.framing) << c.what;
        const uint64_t length = c.framing == dkRequestFraming::Complete ? c.request.size() : c.length;
        EXPECT_EQ(head.length, length) << c.what;
    }
}
