// Replies that begin but never finish: the check tells them from the ones that
// finished, by the framing, a close that ends a body without a length, or a full
// reply buffer, on many rows at once.

#include "check/check_engine.h"
#include "check/check_run.h"

#include "support/fault_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const int TIMEOUT_MS = 1500;
const size_t ROWS = 200;

// One peer and what the check must make of it.
struct Case
{
    const char* what;
    dkFaultScript script;
    dkVerdict verdict;
    std::string firstLine;
    size_t bytes; // 0: between 1 and 2 (a byte a second within the time-out)
    bool endsAtTimeOut;
};

dkFaultScript Answer(std::string reply, bool close)
{
    dkFaultScript script;
    script.reply = std::move(reply);
    script.closeAfterReply = close;
    return script;
}

dkFaultScript Script(dkFaultKind kind, std::string reply)
{
    dkFaultScript script;
    script.kind = kind;
    script.reply = std::move(reply);
    return script;
}

// ROWS rows, all at once, spread over the cases' peers in turn; every row must come
// to its case's verdict, and the whole check to an end within the time-out.
void CheckEveryRow(const std::vector<Case>& cases, const std::string& host)
{
    std::vector<std::unique_ptr<dkFaultPeer>> peers;
    for (const Case& c : cases)
        peers.push_back(std::make_unique<dkFaultPeer>(c.script));
    std::vector<dkCheckTarget> targets;
    for (size_t i = 0; i < ROWS; ++i)
        targets.push_back({"127.0.0.1", peers[i % cases.size()]->Port(), 80, 300});
    dkCheckOptions options;
    options.concurrency = ROWS;
    options.timeoutMs = TIMEOUT_MS;
    dkCheckEngine engine;
    const auto started = Clock::now();
    const auto results = dkRunCheck(engine, targets, dkProxyModeRequest(host), options, TIMEOUT_MS + 5000);
    const auto elapsed = Clock::now() - started;
    EXPECT_EQ(engine.Concurrency(), ROWS);

    ASSERT_EQ(results.size(), ROWS);
    for (size_t i = 0; i < ROWS; ++i) {
        const Case& c = cases[i % cases.size()];
        SCOPED_TRACE(std::string(c.what) + ", row " + std::to_string(i));
        const dkCheckResult& r = results.at(i);
        ASSERT_EQ(dkVerdictText(r.verdict), std::string(dkVerdictText(c.verdict)));
        EXPECT_EQ(r.firstLine, c.firstLine);
        if (c.bytes == 0) {
            EXPECT_GE(r.bytes, 1u);
            EXPECT_LE(r.bytes, 2u);
        } else {
            EXPECT_EQ(r.bytes, c.bytes);
        }
        EXPECT_EQ(r.reply, c.script.reply.substr(0, r.bytes)) << "the bytes that came are kept";
        if (c.endsAtTimeOut)
            EXPECT_GE(r.totalUs, TIMEOUT_MS * 1000 - 20000);
        else
            EXPECT_LT(r.totalUs, TIMEOUT_MS * 1000 / 2) << "should not wait for the time-out";
    }
    EXPECT_LT(elapsed, milliseconds(TIMEOUT_MS + 1000)) << "the whole check is bounded by the time-out";
}

TEST(CheckEngineIncomplete, EveryReplyThatDoesNotFinishIsIncompleteAndEveryOneThatDoesKeepsItsVerdict)
{
    const std::string statusLine = "HTTP/1.1 200 OK\r\n";
    const std::string framed = statusLine + "Content-Length: 2\r\n\r\nok";
    const std::string shortBody = statusLine + "Content-Length: 100\r\n\r\nshort";
    const std::string full = statusLine + std::string(dkCheckEngine::REPLY_LIMIT, 'b');
    dkFaultScript trickle = Script(dkFaultKind::Trickle, framed);
    trickle.trickleMs = 1000;
    const dkVerdict Incomplete = dkVerdict::ReplyIncomplete;
    const std::vector<Case> cases = {
        {"a status line, then silence", Answer(statusLine, false), Incomplete, REPLY_NOT_FINISHED,
         statusLine.size(), true},
        {"one byte a second", trickle, Incomplete, REPLY_NOT_FINISHED, 0, true},
        {"part of a status line, then silence", Answer("HTTP/1.1 2", false), Incomplete, REPLY_NOT_FINISHED, 10,
         true},
        {"a body without a length, still open", Answer(statusLine + "\r\nbody", false), Incomplete,
         REPLY_NOT_FINISHED, statusLine.size() + 6, true},
        {"part of a reply, then a close", Answer(shortBody, true), Incomplete, REPLY_CLOSED_EARLY, shortBody.size(),
         false},
        {"part of a status line, then a close", Answer("HTTP/1.1 2", true), Incomplete, REPLY_CLOSED_EARLY, 10,
         false},
        {"part of a reply, then a reset", Script(dkFaultKind::AnswerAtOnceThenReset, shortBody), Incomplete,
         REPLY_CLOSED_EARLY, shortBody.size(), false},
        // Finished: today's verdicts.
        {"a body without a length, ended by the close", Answer("HTTP/1.0 200 Fine\r\n\r\nbody until close", true),
         dkVerdict::Answered, "HTTP/1.0 200 Fine", 37, false},
        {"3000 bytes after a whole status line", Answer(full, false), dkVerdict::Answered, "HTTP/1.1 200 OK",
         dkCheckEngine::REPLY_LIMIT, false},
        {"a framed reply, still open", Answer(framed, false), dkVerdict::Answered, "HTTP/1.1 200 OK", framed.size(),
         false},
        {"bytes no status line begins with", Answer("XYZ", false), dkVerdict::NotHttp, "XYZ", 3, true},
    };
    CheckEveryRow(cases, "127.0.0.1");
}

// With an https:// Host the proxy's answer to CONNECT ends with its header block.
TEST(CheckEngineIncomplete, AnAnswerToConnectThatDoesNotFinishIsIncompleteWhateverItsStatus)
{
    const std::string statusLine = "HTTP/1.1 200 Connection established\r\n";
    const std::string full = "HTTP/1.1 200 OK\r\n" + std::string(dkCheckEngine::REPLY_LIMIT, 'h');
    const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    dkFaultScript trickle = Script(dkFaultKind::Trickle, statusLine + "\r\n");
    trickle.trickleMs = 1000;
    const dkVerdict Incomplete = dkVerdict::ReplyIncomplete;
    const std::vector<Case> cases = {
        {"a 200 whose header block never ends", Answer(statusLine, false), Incomplete, CONNECT_NOT_FINISHED,
         statusLine.size(), true},
        {"a 403 whose header block never ends", Answer("HTTP/1.1 403 Forbidden\r\n", false), Incomplete,
         CONNECT_NOT_FINISHED, 24, true},
        {"one byte a second", trickle, Incomplete, CONNECT_NOT_FINISHED, 0, true},
        {"part of a status line, then a close", Answer("HTTP/1.1 2", true), Incomplete, CONNECT_NOT_FINISHED, 10,
         false},
        // Finished: today's verdicts.
        {"3000 bytes after a whole status line", Answer(full, false), dkVerdict::TunnelRefused, "HTTP/1.1 200 OK",
         dkCheckEngine::REPLY_LIMIT, false},
        {"a whole 403", Answer(forbidden, false), dkVerdict::TunnelRefused, "HTTP/1.1 403 Forbidden",
         forbidden.size(), false},
        {"bytes no status line begins with", Answer("XYZ\r\n", false), dkVerdict::NotHttp, "XYZ", 5, false},
    };
    CheckEveryRow(cases, "https://localhost:443");
}

// Bytes that began as HTTP say what the proxy speaks, finished or not: detection
// tries no other kind.
TEST(CheckEngineIncomplete, AnIncompleteReplyShowsTheProxySpeaksHttp)
{
    dkFaultScript trickle = Script(dkFaultKind::Trickle, "HTTP/1.1 200 OK\r\n\r\n");
    trickle.trickleMs = 300;
    dkFaultPeer trickles(trickle);
    dkFaultPeer silentAfterStatus(Answer("HTTP/1.1 200 OK\r\n", false));
    dkCheckOptions options;
    options.timeoutMs = 1000;
    options.detectKind = true;
    dkCheckEngine engine;
    const auto results = dkRunCheck(engine, {{"127.0.0.1", trickles.Port(), 80, 300},
                                             {"127.0.0.1", silentAfterStatus.Port(), 80, 300}},
                                    dkProxyModeRequest("127.0.0.1"), options, 5000);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& [index, r] : results) {
        SCOPED_TRACE(index);
        EXPECT_EQ(r.verdict, dkVerdict::ReplyIncomplete);
        EXPECT_EQ(r.firstLine, REPLY_NOT_FINISHED);
        EXPECT_EQ(r.kind, dkProxyKind::Http);
        EXPECT_TRUE(r.kindDetected);
    }
    EXPECT_EQ(trickles.Accepted(), 1);
    EXPECT_EQ(silentAfterStatus.Accepted(), 1);
}

} // namespace
