#include "check/check_engine.h"
#include "check/check_run.h"
#include "wire/check_host.h"
#include "base/defaults.h"
#include "wire/request_text.h"

#include "support/dns_peer.h"
#include "support/fault_peer.h"
#include "support/loopback_peer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string OK_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

dkCheckRequest UsualRequest()
{
    return dkProxyModeRequest("127.0.0.1");
}

dkCheckTarget Loopback(uint16_t port, uint16_t timeoutSeconds = 80, uint16_t keepAlive = 300)
{
    return {"127.0.0.1", port, timeoutSeconds, keepAlive};
}

// Runs a check to its end (bounded) and returns the results by target index.
std::map<size_t, dkCheckResult> RunCheck(dkCheckEngine& engine, std::vector<dkCheckTarget> targets,
                                         const dkCheckOptions& options, int boundMs = 10000)
{
    return dkRunCheck(engine, std::move(targets), UsualRequest(), options, boundMs);
}

// Peers stay open until the fixture ends; descriptors are counted before and after.
class CheckEngine : public testing::Test
{
protected:
    void SetUp() override { m_fdsBefore = dkOpenDescriptorCount(); }

    void ExpectNoDescriptorLeft()
    {
        // The peers close their ends once they see ours closed; allow them a moment.
        const auto bound = Clock::now() + milliseconds(2000);
        while (dkOpenDescriptorCount() > m_fdsBefore && Clock::now() < bound)
            std::this_thread::sleep_for(milliseconds(10));
        EXPECT_EQ(dkOpenDescriptorCount(), m_fdsBefore);
    }

    int m_fdsBefore = 0;
};

struct PeerCase
{
    const char* what;
    dkVerdict verdict;
    std::string firstLine;
    size_t bytes;
    bool endsAtTimeOut;
};

TEST_F(CheckEngine, EveryKindOfPeerGetsItsOwnVerdictOnItsOwnRow)
{
    dkFaultPeer closes(dkFaultKind::Answer, "HTTP/1.0 200 Fine\r\n\r\nbody until close");
    dkFaultPeer keepsOpen(dkFaultKind::Answer, OK_REPLY, false);
    dkFaultPeer big(dkFaultKind::Answer, "HTTP/1.1 200 Big\r\n\r\n" + std::string(5000, 'b'), false);
    dkFaultPeer notHttp(dkFaultKind::Answer, "0123456789", false);
    dkFaultPeer silent(dkFaultKind::Silent);
    dkFaultPeer trickle(dkFaultKind::Trickle, "", true, 0, 200);
    dkFaultPeer resets(dkFaultKind::Reset);
    dkFaultPeer hangsUp(dkFaultKind::Close);
    dkDeafListener deaf;
    m_fdsBefore = dkOpenDescriptorCount();

    const int timeoutMs = 800;
    // Bounds the connect alone: a peer that never accepts ends there, one that
    // accepted and stays silent does not.
    const int connectTimeoutMs = 300;
    const std::vector<std::pair<dkCheckTarget, PeerCase>> table = {
        {Loopback(closes.Port()), {"closes after reply", dkVerdict::Answered, "HTTP/1.0 200 Fine", 37, false}},
        {Loopback(keepsOpen.Port()), {"complete reply, stays open", dkVerdict::Answered, "HTTP/1.1 200 OK", 43, false}},
        {Loopback(big.Port()), {"5000 bytes", dkVerdict::Answered, "HTTP/1.1 200 Big", 3000, false}},
        {Loopback(notHttp.Port()), {"10 bytes, not HTTP", dkVerdict::NotHttp, "0123456789", 10, true}},
        {Loopback(silent.Port()), {"silent after accept", dkVerdict::ReplyTimeout, "", 0, true}},
        {Loopback(trickle.Port()), {"a byte at a time for ever", dkVerdict::NotHttp, "xxx", 0, true}},
        {Loopback(resets.Port()), {"resets", dkVerdict::Reset, "", 0, false}},
        {Loopback(hangsUp.Port()), {"closes without a word", dkVerdict::ClosedWithoutReply, "", 0, false}},
        {Loopback(deaf.Port()), {"never accepts", dkVerdict::ConnectTimeout,
                                    "no answer within the connect time-out of 0.3 s", 0, true}},
        {Loopback(dkUnusedLoopbackPort()), {"refuses", dkVerdict::Refused, "", 0, false}},
        {{"localhost", keepsOpen.Port(), 80, 300}, {"looked-up name", dkVerdict::Answered, "HTTP/1.1 200 OK", 43, false}},
        {{"no-such-host.invalid", 80, 80, 300}, {"name that cannot resolve", dkVerdict::NameNotResolved, "", 0, false}},
        {{"not a host!", 80, 80, 300}, {"invalid host", dkVerdict::InvalidAddress, "", 0, false}},
        {{"127.0.0.1", 0, 80, 300}, {"port 0", dkVerdict::InvalidAddress, "", 0, false}},
        // These would reach the peer on this machine and count as answering proxies.
        {{"0.0.0.0", keepsOpen.Port(), 80, 300}, {"unspecified address", dkVerdict::InvalidAddress, "", 0, false}},
        {{"::ffff:0.0.0.0", keepsOpen.Port(), 80, 300},
         {"unspecified, IPv4-mapped", dkVerdict::InvalidAddress, "", 0, false}},
    };
    std::vector<dkCheckTarget> targets;
    for (const auto& row : table)
        targets.push_back(row.first);

    dkCheckOptions options;
    options.timeoutMs = timeoutMs;
    options.connectTimeoutMs = connectTimeoutMs;
    dkCheckEngine engine;
    const auto started = Clock::now();
    const auto results = RunCheck(engine, targets, options);
    const auto elapsed = Clock::now() - started;

    ASSERT_EQ(results.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const PeerCase& c = table[i].second;
        SCOPED_TRACE(c.what);
        const dkCheckResult& r = results.at(i);
        EXPECT_EQ(dkVerdictText(r.verdict), std::string(dkVerdictText(c.verdict)));
        if (c.firstLine == "xxx") {
            // One byte every 200 ms: a few bytes, and the check still ends at the time-out.
            EXPECT_GE(r.bytes, 2u);
            EXPECT_LE(r.bytes, 6u);
        } else {
            EXPECT_EQ(r.firstLine, c.firstLine);
            EXPECT_EQ(r.bytes, c.bytes);
        }
        EXPECT_EQ(r.reply.size(), r.bytes);
        if (c.endsAtTimeOut) {
            const int endsAtMs = c.verdict == dkVerdict::ConnectTimeout ? connectTimeoutMs : timeoutMs;
            EXPECT_GE(r.totalUs, endsAtMs * 1000 - 20000);
            EXPECT_LT(r.totalUs, endsAtMs * 1000 + 300000);
        } else {
            EXPECT_LT(r.totalUs, 400000) << "should not wait for the time-out";
        }
        if (r.bytes > 0) {
            EXPECT_GE(r.connectUs, 0);
            EXPECT_GE(r.firstByteUs, r.connectUs);
            EXPECT_GE(r.totalUs, r.firstByteUs);
        }
    }
    EXPECT_LT(elapsed, milliseconds(timeoutMs + 700)) << "the whole check is bounded by the time-out";
    EXPECT_EQ(results.at(4).connectUs >= 0, true) << "a silent peer did accept";
    EXPECT_EQ(results.at(8).connectUs, -1) << "a deaf listener never did";
    ExpectNoDescriptorLeft();
}

TEST_F(CheckEngine, EachProxyGetsTheSendRequestWithItsOwnKeepAlive)
{
    dkFaultPeer peer(dkFaultKind::Answer, OK_REPLY);
    dkCheckEngine engine;
    const auto results = RunCheck(engine, {Loopback(peer.Port(), 80, 10), Loopback(peer.Port(), 80, 700)}, {});
    ASSERT_EQ(results.size(), 2u);

    const dkCheckRequest request = UsualRequest();
    std::vector<std::string> expected = {
        dkComposeRequest(MODE_PROXY, request.path, request.host, request.body, 300, ""),
        dkComposeRequest(MODE_PROXY, request.path, request.host, request.body, 700, ""),
    };
    std::vector<std::string> received = peer.Requests();
    std::sort(received.begin(), received.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(received, expected);
    EXPECT_EQ(dkCheckRequestBytes(request, 10), dkComposeRequest(MODE_PROXY, request.path, request.host,
                                                                  request.body, 300, ""));
}

TEST_F(CheckEngine, ExpectedTextDecidesBetweenAnsweredAndAnsweredWithoutIt)
{
    dkFaultPeer welcome(dkFaultKind::Answer, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nwelcome");
    dkFaultPeer other(dkFaultKind::Answer, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\ngoodbye");
    dkFaultPeer denied(dkFaultKind::Answer, "HTTP/1.1 403 Forbidden\r\nContent-Length: 7\r\n\r\nwelcome");
    dkCheckOptions options;
    options.expect = "welcome";
    options.keepReplies = false;
    dkCheckEngine engine;
    const auto results =
        RunCheck(engine, {Loopback(welcome.Port()), Loopback(other.Port()), Loopback(denied.Port())}, options);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results.at(0).verdict, dkVerdict::Answered);
    EXPECT_EQ(results.at(1).verdict, dkVerdict::AnsweredWithoutText);
    EXPECT_EQ(results.at(1).firstLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(results.at(1).bytes, 45u);
    EXPECT_EQ(results.at(2).verdict, dkVerdict::OtherStatus) << "the text does not make a refusal an answer";
    EXPECT_TRUE(results.at(0).reply.empty()) << "replies not kept when not asked for";
}

// How a proxy user reads a reply: only a 2xx means the proxy carried the request,
// and only a reply that finished is judged by its status.
TEST(CheckVerdict, TheFinalStatusOfAFinishedReplyDecides)
{
    const dkReplyEnd Open = dkReplyEnd::StillOpen, Closed = dkReplyEnd::Closed;
    struct Case
    {
        const char* what;
        std::string reply;
        dkReplyEnd end;
        std::string expect;
        dkVerdict verdict;
        std::string shown;
    };
    const std::string full = "HTTP/1.1 200 OK\r\n" + std::string(dkCheckEngine::REPLY_LIMIT - 17, 'b');
    const std::vector<Case> cases = {
        {"200", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", Open, "", dkVerdict::Answered, "HTTP/1.1 200 OK"},
        {"204 from HTTP/1.0", "HTTP/1.0 204 No Content\r\n\r\n", Open, "", dkVerdict::Answered,
         "HTTP/1.0 204 No Content"},
        {"200 without the expected text", "HTTP/1.1 200 OK\r\n\r\nhello", Closed, "WORKING",
         dkVerdict::AnsweredWithoutText, "HTTP/1.1 200 OK"},
        {"302 to a login page", "HTTP/1.1 302 Found\r\nLocation: http://login/\r\n\r\n", Closed, "",
         dkVerdict::OtherStatus, "HTTP/1.1 302 Found"},
        {"403 holding the text", "HTTP/1.0 403 Forbidden\r\n\r\nWORKING", Closed, "WORKING", dkVerdict::OtherStatus,
         "HTTP/1.0 403 Forbidden"},
        {"404 page", "HTTP/1.1 404 Not Found\r\n\r\n<html>", Closed, "", dkVerdict::OtherStatus,
         "HTTP/1.1 404 Not Found"},
        {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", Closed, "",
         dkVerdict::WantsAuthentication, "HTTP/1.1 407 Proxy Authentication Required"},
        {"squid's 503", "HTTP/1.1 503 Service Unavailable\r\nServer: squid\r\n\r\n", Closed, "",
         dkVerdict::OtherStatus, "HTTP/1.1 503 Service Unavailable"},
        {"tinyproxy's 500", "HTTP/1.0 500 Unable to connect\r\nServer: tinyproxy/1.11.1\r\n\r\n", Closed, "",
         dkVerdict::OtherStatus, "HTTP/1.0 500 Unable to connect"},
        {"an SSH greeting", "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n", Open, "", dkVerdict::NotHttp,
         "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3"},
        {"TLS bytes", std::string("\x15\x03\x01\x00\x02\x02\x46", 7), Closed, "", dkVerdict::NotHttp,
         std::string("\x15\x03\x01\x00\x02\x02\x46", 7)},
        {"a SOCKS4 reply", std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8), Closed, "", dkVerdict::NotHttp,
         std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8)},
        {"HTTP in the middle", "hello\r\nHTTP/1.1 200 OK\r\n\r\n", Closed, "", dkVerdict::NotHttp, "hello"},
        {"100 Continue, then 200", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nWORKING",
         Open, "WORKING", dkVerdict::Answered, "HTTP/1.1 200 OK"},
        {"REPLY_LIMIT bytes after a whole status line", full, Open, "", dkVerdict::Answered, "HTTP/1.1 200 OK"},
        {"REPLY_LIMIT bytes after a whole 403 status line", "HTTP/1.1 403 No\r\n" + full.substr(17), Open, "",
         dkVerdict::OtherStatus, "HTTP/1.1 403 No"},
        // Not finished: incomplete whatever the status, as long as the bytes began as HTTP.
        {"a status line, then silence", "HTTP/1.1 200 OK\r\n", Open, "", dkVerdict::ReplyIncomplete,
         REPLY_NOT_FINISHED},
        {"a status line, then a close", "HTTP/1.1 200 OK\r\n", Closed, "", dkVerdict::ReplyIncomplete,
         REPLY_CLOSED_EARLY},
        {"a status line cut short by the peer", "HTTP/1.0 200 OK", Closed, "", dkVerdict::ReplyIncomplete,
         REPLY_CLOSED_EARLY},
        {"part of a status line", "HTTP/1.1 2", Open, "", dkVerdict::ReplyIncomplete, REPLY_NOT_FINISHED},
        {"two bytes of a status line", "HT", Closed, "", dkVerdict::ReplyIncomplete, REPLY_CLOSED_EARLY},
        {"a body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", Closed, "",
         dkVerdict::ReplyIncomplete, REPLY_CLOSED_EARLY},
        {"a close-delimited body still open", "HTTP/1.1 200 OK\r\n\r\nhello", Open, "", dkVerdict::ReplyIncomplete,
         REPLY_NOT_FINISHED},
        {"a 407 whose header block never ends", "HTTP/1.1 407 Proxy Authentication Required\r\n", Open, "",
         dkVerdict::ReplyIncomplete, REPLY_NOT_FINISHED},
        {"100 Continue and nothing after it", "HTTP/1.1 100 Continue\r\n\r\n", Closed, "",
         dkVerdict::ReplyIncomplete, REPLY_CLOSED_EARLY},
        {"lengths that disagree", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nhello", Closed,
         "", dkVerdict::ReplyIncomplete, REPLY_CLOSED_EARLY},
        // Bytes that cannot begin a status line, or one that does not end within
        // what the check reads.
        {"XYZ", "XYZ", Open, "", dkVerdict::NotHttp, "XYZ"},
        {"a status code that is not a number", "HTTP/1.1 2x", Open, "", dkVerdict::NotHttp, "HTTP/1.1 2x"},
        {"a first line of REPLY_LIMIT bytes", "HTTP/1.1 200 " + std::string(dkCheckEngine::REPLY_LIMIT - 13, 'r'),
         Open, "", dkVerdict::NotHttp, "HTTP/1.1 200 " + std::string(dkCheckEngine::REPLY_LIMIT - 13, 'r')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string shown = "stale";
        EXPECT_EQ(dkVerdictText(dkJudgeReply(c.reply, c.end, c.expect, &shown)), std::string(dkVerdictText(c.verdict)));
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(CheckEngine, AnInterimResponseIsReadPastToTheOneThatAnswers)
{
    const dkFaultScript script = dkInterimThenAnswer();
    dkFaultPeer peer(script);
    dkCheckOptions options;
    options.expect = "WORKING";
    options.timeoutMs = 3000;
    dkCheckEngine engine;
    const auto results = RunCheck(engine, {Loopback(peer.Port())}, options);
    ASSERT_EQ(results.size(), 1u);
    const dkCheckResult& r = results.at(0);
    EXPECT_EQ(r.verdict, dkVerdict::Answered);
    EXPECT_EQ(r.firstLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.bytes, script.reply.size() + script.laterReply.size());
    EXPECT_EQ(r.reply, script.reply + script.laterReply);
    EXPECT_LT(r.totalUs, 2000000) << "the complete response ends the read, not the time-out";
}

// A peer that answers at once and resets: the network may report the reset to the
// connect or the write before the answer is read, in any number of the rows.
TEST_F(CheckEngine, AReplyFollowedByAResetIsTheReply)
{
    const std::string forbidden = "HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\nForbidden";
    dkFaultPeer answersAndResets(dkFaultKind::AnswerAtOnceThenReset, forbidden);
    dkFaultPeer resets(dkFaultKind::Reset);
    std::vector<dkCheckTarget> targets(200, Loopback(answersAndResets.Port()));
    targets.push_back(Loopback(resets.Port()));
    dkCheckOptions options;
    options.concurrency = 200;
    options.timeoutMs = 3000;
    dkCheckEngine engine;
    const auto results = RunCheck(engine, targets, options);
    ASSERT_EQ(results.size(), targets.size());
    size_t replied = 0;
    for (size_t i = 0; i + 1 < targets.size(); ++i) {
        const dkCheckResult& r = results.at(i);
        if (r.verdict == dkVerdict::OtherStatus && r.reply == forbidden && r.firstLine == "HTTP/1.0 403 Forbidden")
            ++replied;
        else
            ADD_FAILURE() << "row " << i << ": " << dkVerdictText(r.verdict) << ", " << r.bytes << " bytes";
    }
    EXPECT_EQ(replied, targets.size() - 1);
    EXPECT_EQ(results.at(targets.size() - 1).verdict, dkVerdict::Reset) << "a reset without a reply stays one";
}

TEST_F(CheckEngine, WithoutAnOverrideEachRowsOwnTimeOutBoundsItsCheck)
{
    dkFaultPeer silent(dkFaultKind::Silent);
    dkFaultPeer answers(dkFaultKind::Answer, OK_REPLY);
    dkCheckEngine engine;
    const auto results = RunCheck(engine, {Loopback(silent.Port(), 1), Loopback(answers.Port(), 1)}, {}, 5000);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results.at(0).verdict, dkVerdict::ReplyTimeout);
    EXPECT_GE(results.at(0).totalUs, 980000);
    EXPECT_LT(results.at(0).totalUs, 1500000);
    EXPECT_EQ(results.at(1).verdict, dkVerdict::Answered);
}

// A proxy that takes the connection but never reads: a request too big for the
// socket buffers never goes out whole, and the row still counts as connected.
TEST_F(CheckEngine, AProxyThatNeverReadsTheRequestWasConnectedAndDidNotReply)
{
    uint16_t port = 0;
    const int listener = dkListenOnLoopback(&port); // never accepts: the kernel holds the connection
    dkCheckRequest request = UsualRequest();
    request.body = std::string(8 << 20, 'x');
    dkCheckOptions options;
    options.timeoutMs = 800;
    dkCheckEngine engine;
    const auto results = dkRunCheck(engine, {Loopback(port)}, request, options, 5000);
    close(listener);
    ASSERT_EQ(results.size(), 1u);
    const dkCheckResult& r = results.at(0);
    EXPECT_EQ(dkVerdictText(r.verdict), std::string(dkVerdictText(dkVerdict::ReplyTimeout)));
    EXPECT_GE(r.connectUs, 0);
    EXPECT_LT(r.connectUs, 400000);
    EXPECT_GE(r.totalUs, 780000);
}

// Rows of different time-outs in one check, started one after another: a shorter
// time-out that starts after a longer one still ends first, and a row that starts
// when another has answered ends at its own time-out, not at one of the others'.
TEST_F(CheckEngine, MixedTimeOutsEachEndAtTheirOwn)
{
    dkFaultPeer silent(dkFaultKind::Silent);
    dkFaultPeer answers(dkFaultKind::Answer, OK_REPLY);
    struct Row
    {
        uint16_t port;
        uint16_t timeoutSeconds;
        dkVerdict verdict;
    };
    const Row rows[] = {
        {silent.Port(), 2, dkVerdict::ReplyTimeout},
        {silent.Port(), 1, dkVerdict::ReplyTimeout},
        {answers.Port(), 1, dkVerdict::Answered},
        {silent.Port(), 1, dkVerdict::ReplyTimeout}, // takes the place of the row that answered
    };
    std::vector<dkCheckTarget> targets;
    for (const Row& row : rows)
        targets.push_back(Loopback(row.port, row.timeoutSeconds));
    dkCheckOptions options;
    options.concurrency = 3;
    dkCheckEngine engine;
    const auto start = Clock::now();
    const auto results = RunCheck(engine, targets, options, 6000);
    const auto elapsed = Clock::now() - start;
    ASSERT_EQ(results.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const dkCheckResult& r = results.at(i);
        EXPECT_EQ(r.verdict, rows[i].verdict) << "row " << i;
        if (rows[i].verdict != dkVerdict::ReplyTimeout)
            continue;
        EXPECT_GE(r.totalUs, rows[i].timeoutSeconds * 1000000 - 20000) << "row " << i;
        EXPECT_LT(r.totalUs, rows[i].timeoutSeconds * 1000000 + 400000) << "row " << i;
    }
    EXPECT_LT(elapsed, milliseconds(2700)) << "the longest time-out bounds the check";
}

TEST_F(CheckEngine, StopInTheMiddleEndsAtOnceClosesEverythingAndKeepsTheResultsSoFar)
{
    dkFaultPeer silent(dkFaultKind::Silent);
    dkFaultPeer answers(dkFaultKind::Answer, OK_REPLY);
    m_fdsBefore = dkOpenDescriptorCount();
    std::vector<dkCheckTarget> targets;
    for (int i = 0; i < 300; ++i)
        targets.push_back(Loopback(i % 2 ? silent.Port() : answers.Port(), 60));

    dkCheckEngine engine;
    dkCheckOptions options;
    options.concurrency = 100;
    ASSERT_TRUE(engine.Start(targets, UsualRequest(), options));
    EXPECT_FALSE(engine.Start(targets, UsualRequest(), options)) << "one check at a time";
    std::this_thread::sleep_for(milliseconds(400));
    const auto stopping = Clock::now();
    engine.Stop();
    EXPECT_LT(Clock::now() - stopping, milliseconds(1000));
    EXPECT_FALSE(engine.IsRunning());

    std::vector<dkCheckResult> results;
    EXPECT_TRUE(engine.TakeResults(&results));
    EXPECT_FALSE(results.empty());
    EXPECT_LT(results.size(), targets.size());
    for (const dkCheckResult& r : results) {
        EXPECT_EQ(r.index % 2, 0u) << "only the answering rows can have finished";
        EXPECT_EQ(r.verdict, dkVerdict::Answered);
    }
    ExpectNoDescriptorLeft();
}

TEST_F(CheckEngine, DestroyingTheEngineMidCheckStopsIt)
{
    dkFaultPeer silent(dkFaultKind::Silent);
    m_fdsBefore = dkOpenDescriptorCount();
    const auto started = Clock::now();
    {
        dkCheckEngine engine;
        ASSERT_TRUE(engine.Start(std::vector<dkCheckTarget>(50, Loopback(silent.Port(), 60)), UsualRequest(), {}));
        std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_LT(Clock::now() - started, milliseconds(1100));
    ExpectNoDescriptorLeft();
}

TEST_F(CheckEngine, ResultsArriveInBatchesNotOneWakeUpPerResult)
{
    dkFaultPeer slow(dkFaultKind::Answer, OK_REPLY, true, 15);
    std::vector<dkCheckTarget> targets(40, Loopback(slow.Port()));
    std::atomic<int> wakeUps{0};
    dkCheckEngine engine;
    dkCheckOptions options;
    options.concurrency = 1;
    const auto started = Clock::now();
    ASSERT_TRUE(engine.Start(targets, UsualRequest(), options, [&] { ++wakeUps; }));
    std::vector<dkCheckResult> results;
    while (!engine.TakeResults(&results) && Clock::now() - started < milliseconds(10000))
        engine.WaitForResults(milliseconds(50));
    const auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - started).count();
    engine.Stop();
    EXPECT_EQ(results.size(), targets.size());
    // One after another, 40 replies take well over 100 ms: some wake-ups come during
    // the check, but about one per 100 ms, not one per result.
    EXPECT_GE(wakeUps, 2);
    EXPECT_LE(wakeUps, ms / 100 + 2);
}

TEST_F(CheckEngine, AHundredThousandRowsEachGetExactlyOneResultOnTheirOwnRow)
{
    dkFaultPeer answers(dkFaultKind::Answer, OK_REPLY);
    const uint16_t refused = dkUnusedLoopbackPort();
    m_fdsBefore = dkOpenDescriptorCount();
    // Most rows cannot be used at all, some refuse, some answer: three verdicts in a
    // fixed pattern, so a result on the wrong row shows.
    std::vector<dkCheckTarget> targets;
    const size_t rows = 100000;
    for (size_t i = 0; i < rows; ++i) {
        if (i % 50 == 0)
            targets.push_back(Loopback(answers.Port()));
        else if (i % 50 == 1)
            targets.push_back(Loopback(refused));
        else
            targets.push_back({"10.0.0." + std::to_string(i % 256), 0, 80, 300});
    }
    dkCheckEngine engine;
    dkCheckOptions options;
    options.concurrency = 500;
    options.keepReplies = false;
    const auto results = RunCheck(engine, targets, options, 60000);
    ASSERT_EQ(results.size(), rows);
    size_t wrong = 0;
    for (const auto& entry : results) {
        const dkVerdict expected = entry.first % 50 == 0   ? dkVerdict::Answered
                                   : entry.first % 50 == 1 ? dkVerdict::Refused
                                                           : dkVerdict::InvalidAddress;
        wrong += entry.second.verdict != expected;
    }
    EXPECT_EQ(wrong, 0u);
    ExpectNoDescriptorLeft();
}

int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Threads this process has now.
int ThreadCount()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// Names the loopback name server answers at once, and names it answers only after
// 3 s: a slow resolver.
std::map<std::string, dkDnsAnswer> SlowAndFastNames(int slow)
{
    std::map<std::string, dkDnsAnswer> names = {
        {"fast.test", {"127.0.0.1", 0}},
        {"zero.test", {"0.0.0.0", 0}},
        {"multicast.test", {"239.1.2.3", 0}},
    };
    for (int i = 1; i <= slow; ++i)
        names["slow" + std::to_string(i) + ".test"] = {"127.0.0.1", 3000};
    return names;
}

struct NameCase
{
    std::string host;
    dkVerdict verdict;
    bool endsAtTimeOut;
};

TEST_F(CheckEngine, SlowNamesHoldUpNoOtherNameAndEachVerdictComesWithinItsOwnTimeOut)
{
    dkDnsPeer dns(SlowAndFastNames(8));
    dkFaultPeer answers(dkFaultKind::Answer, OK_REPLY, false);
    m_fdsBefore = dkOpenDescriptorCount();

    // The slow names come first: lookups that had to wait for a free turn would
    // spend the others' time-out waiting.
    std::vector<NameCase> table;
    for (int i = 1; i <= 8; ++i)
        table.push_back({"slow" + std::to_string(i) + ".test", dkVerdict::NameNotResolved, true});
    table.push_back({"localhost", dkVerdict::Answered, false}); // from /etc/hosts
    table.push_back({"fast.test", dkVerdict::Answered, false});
    table.push_back({"no-such-name.test", dkVerdict::NameNotResolved, false}); // NXDOMAIN
    table.push_back({"zero.test", dkVerdict::InvalidAddress, false});
    table.push_back({"multicast.test", dkVerdict::InvalidAddress, false});
    std::vector<dkCheckTarget> targets;
    for (const NameCase& c : table)
        targets.push_back({c.host, answers.Port(), 1, 300});

    dkCheckOptions options;
    options.nameServers = dns.Server();
    dkCheckEngine engine;
    const auto started = Clock::now();
    const auto results = RunCheck(engine, targets, options, 5000);
    const int64_t elapsedMs = MsSince(started);

    ASSERT_EQ(results.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const NameCase& c = table[i];
        SCOPED_TRACE(c.host);
        const dkCheckResult& r = results.at(i);
        EXPECT_EQ(dkVerdictText(r.verdict), std::string(dkVerdictText(c.verdict)));
        if (c.endsAtTimeOut) {
            EXPECT_GE(r.totalUs, 950000);
            EXPECT_LT(r.totalUs, 1300000);
        } else {
            EXPECT_LT(r.totalUs, 400000) << "should not wait for the slow names";
        }
    }
    EXPECT_LT(elapsedMs, 1700);
    ExpectNoDescriptorLeft();
}

TEST_F(CheckEngine, ACheckEndsWithItsLastVerdictNotWithItsLastLookup)
{
    dkDnsPeer dns(SlowAndFastNames(1));
    dkFaultPeer answers(dkFaultKind::Answer, OK_REPLY);
    // A row of 60 s lets each query of the slow lookup wait 5 s; the slow row's own
    // time-out is 1 s.
    dkCheckOptions options;
    options.nameServers = dns.Server();
    dkCheckEngine engine;
    const auto started = Clock::now();
    const auto results =
        RunCheck(engine, {{"slow1.test", answers.Port(), 1, 300}, Loopback(answers.Port(), 60)}, options, 5000);
    EXPECT_LT(MsSince(started), 1700);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results.at(0).verdict, dkVerdict::NameNotResolved);
    EXPECT_EQ(results.at(1).verdict, dkVerdict::Answered);
}

TEST_F(CheckEngine, NameServersThatCannotBeUsedResolveNoName)
{
    dkCheckOptions options;
    options.nameServers = "not a list of servers";
    dkCheckEngine engine;
    const auto results = RunCheck(engine, {{"fast.test", 80, 1, 300}}, options, 5000);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.at(0).verdict, dkVerdict::NameNotResolved);
    EXPECT_LT(results.at(0).totalUs, 400000);
}

TEST_F(CheckEngine, StopDuringSlowLookupsEndsAtOnceAndLeavesNoThreadOrDescriptor)
{
    const int names = 20;
    dkDnsPeer dns(SlowAndFastNames(names));
    std::vector<dkCheckTarget> targets;
    for (int i = 1; i <= names; ++i)
        targets.push_back({"slow" + std::to_string(i) + ".test", 80, 60, 300});
    dkCheckOptions options;
    options.nameServers = dns.Server();
    m_fdsBefore = dkOpenDescriptorCount();
    const int threadsBefore = ThreadCount();

    dkCheckEngine engine;
    // Again and again: every check must take what it started with it.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(engine.Start(targets, UsualRequest(), options));
        const auto bound = Clock::now() + milliseconds(2000);
        while (dns.Queries() < round * names && Clock::now() < bound)
            std::this_thread::sleep_for(milliseconds(10));
        ASSERT_GE(dns.Queries(), round * names) << "the lookups were not under way";
        const auto stopping = Clock::now();
        engine.Stop();
        EXPECT_LT(MsSince(stopping), 500);
        std::vector<dkCheckResult> results;
        EXPECT_TRUE(engine.TakeResults(&results));
        EXPECT_TRUE(results.empty()) << "no lookup had ended";
        EXPECT_EQ(ThreadCount(), threadsBefore);
        ExpectNoDescriptorLeft();
    }
}

TEST(CheckHost, TellsAddressesNamesAndWhatCannotBeLookedUp)
{
    const std::vector<std::pair<std::string, dkHostKind>> table = {
        {"127.0.0.1", dkHostKind::Address},
        {"::1", dkHostKind::Address},
        {"localhost", dkHostKind::Name},
        {"proxy-1.example.org.", dkHostKind::Name},
        {"under_score.example", dkHostKind::Name},
        {"x.invalid", dkHostKind::NeverResolves},
        {"X.INVALID.", dkHostKind::NeverResolves},
        {"invalid", dkHostKind::NeverResolves},
        {"invalid.example", dkHostKind::Name},
        {"", dkHostKind::Invalid},
        {".", dkHostKind::Invalid},
        {"999.1.1.1", dkHostKind::Invalid},
        {"1.2.3", dkHostKind::Invalid},
        // Addresses no proxy can have: this machine itself, multicast, broadcast.
        {"0.0.0.0", dkHostKind::Invalid},
        {"0.1.2.3", dkHostKind::Invalid},
        {"::", dkHostKind::Invalid},
        {"224.0.0.1", dkHostKind::Invalid},
        {"239.255.255.255", dkHostKind::Invalid},
        {"ff02::1", dkHostKind::Invalid},
        {"255.255.255.255", dkHostKind::Invalid},
        {"::ffff:0.0.0.0", dkHostKind::Invalid},
        {"::ffff:224.1.2.3", dkHostKind::Invalid},
        {"::ffff:255.255.255.255", dkHostKind::Invalid},
        {"1.0.0.0", dkHostKind::Address},
        {"223.255.255.255", dkHostKind::Address},
        {"255.255.255.254", dkHostKind::Address},
        {"::2", dkHostKind::Address},
        {"fe80::1", dkHostKind::Address},
        {"::ffff:127.0.0.1", dkHostKind::Address},
        {"a..b", dkHostKind::Invalid},
        {".a", dkHostKind::Invalid},
        {"has space", dkHostKind::Invalid},
        {"127.0.0.1:80", dkHostKind::Invalid},
        {"h\xc3\xa4user.example", dkHostKind::Invalid},
        {std::string(64, 'a') + ".example", dkHostKind::Invalid},
        {std::string(63, 'a') + ".example", dkHostKind::Name},
    };
    for (const auto& c : table)
        EXPECT_EQ(static_cast<int>(dkClassifyHost(c.first)), static_cast<int>(c.second)) << c.first;
}

// The counts and the sorting index by a verdict's value, and results stored in
// that order must keep their meaning: the list is the enumeration, in order.
TEST(CheckVerdict, EveryVerdictHasItsOwnWordsAndItsPlaceInTheList)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < std::size(ALL_VERDICTS); ++i) {
        EXPECT_EQ(static_cast<size_t>(ALL_VERDICTS[i]), i);
        texts.push_back(dkVerdictText(ALL_VERDICTS[i]));
    }
    for (const std::string& t : texts)
        EXPECT_FALSE(t.empty());
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
}

} // namespace
