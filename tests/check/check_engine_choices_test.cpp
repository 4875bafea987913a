// The check with the user's choices and with exact bytes, against recording peers
// on loopback.
#include "check/check_engine.h"
#include "check/check_run.h"
#include "wire/request_text.h"

#include "support/loopback_peer.h"
#include "support/proxy_daemon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string OK_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
const std::string HEAD_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";

dkCheckTarget Loopback(uint16_t port, uint16_t timeoutSeconds = 4)
{
    return {"127.0.0.1", port, timeoutSeconds, 300};
}

dkCheckTarget WithUser(uint16_t port)
{
    dkCheckTarget target = Loopback(port);
    target.hasCredentials = true;
    target.user = "user";
    target.password = "s3cret";
    return target;
}

} // namespace

// Every proxy gets the request the choices compose, as the Check page shows it; exact
// bytes go as they are, with Proxy-Authorization added only for a proxy with a user.
TEST(CheckEngineChoices, EachProxyGetsTheChosenOrTheExactBytes)
{
    dkCheckRequest composed = dkProxyModeRequest("127.0.0.1:8080");
    composed.path = "ping";
    composed.choices.method = "GET";
    composed.choices.headerLines = {"User-Agent: probe/1"};
    composed.choices.crlf = true;
    dkCheckRequest exact = composed;
    exact.exact = true;
    exact.exactBytes = "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";
    const std::string authorization = "Proxy-Authorization: Basic dXNlcjpzM2NyZXQ=\r\n";
    EXPECT_EQ(dkCheckRequestBytes(exact, 300), exact.exactBytes);
    const std::string composedBytes = dkCheckRequestBytes(composed, 300);
    EXPECT_EQ(composedBytes.rfind("GET http://127.0.0.1:8080/ping HTTP/1.1\r\n", 0), 0u) << composedBytes;

    const struct
    {
        const char* name;
        const dkCheckRequest& request;
        bool user;
        std::string expected;
    } cases[] = {
        {"composed", composed, false, composedBytes},
        {"composed, a user", composed, true,
         composedBytes.substr(0, composedBytes.size() - 2) + authorization + "\r\n"},
        {"exact", exact, false, exact.exactBytes},
        {"exact, a user", exact, true,
         exact.exactBytes.substr(0, exact.exactBytes.size() - 2) + authorization + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dkLoopbackPeer peer({OK_REPLY});
        dkCheckEngine engine;
        const auto results = dkRunCheck(engine, {c.user ? WithUser(peer.Port()) : Loopback(peer.Port())}, c.request,
                                        dkCheckOptions(), 10000);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results.at(0).verdict, dkVerdict::Answered) << results.at(0).firstLine;
        ASSERT_TRUE(peer.WaitForRequests(1, 2000));
        EXPECT_EQ(peer.Requests(), std::vector<std::string>{c.expected});
    }
}

// A proxy that keeps the connection after its answer to HEAD: the check of it ends
// with the answer, not with the time-out, whether HEAD was chosen or written.
TEST(CheckEngineChoices, HeadThroughAKeepAliveProxyEndsWithTheAnswer)
{
    dkPeerScript script{HEAD_REPLY};
    script.closeAfterReply = false;
    dkLoopbackPeer peer(script);
    dkCheckRequest chosen = dkProxyModeRequest("127.0.0.1");
    chosen.choices.method = "HEAD";
    dkCheckRequest written = chosen;
    written.choices = dkRequestChoices();
    written.exact = true;
    written.exactBytes = "HEAD http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (const dkCheckRequest* request : {&chosen, &written}) {
        SCOPED_TRACE(request->exact ? "exact bytes" : "chosen");
        dkCheckEngine engine;
        const auto results = dkRunCheck(engine, {Loopback(peer.Port(), 4)}, *request, dkCheckOptions(), 10000);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results.at(0).verdict, dkVerdict::Answered) << results.at(0).firstLine;
        EXPECT_LT(results.at(0).totalUs, 1000000) << "the check waited for a body a reply to HEAD never has";
    }
}

// Through squid, which keeps its client connections: the origin gets the method, the
// path of the URL once and the user's header line, and HEAD ends with the answer.
TEST(CheckEngineChoices, ThroughSquidTheOriginGetsWhatWasChosenAndHeadEndsAtOnce)
{
    if (!dkSquid::Installed())
        GTEST_SKIP() << "squid is not installed";
    dkSquid squid;
    ASSERT_TRUE(squid.WaitListening(30000)) << "squid did not start";
    const struct
    {
        const char* method;
        std::string originReply;
        const char* originLine;
    } cases[] = {
        {"GET", OK_REPLY, "GET /ping?a=1 HTTP/1.1\r\n"},
        {"HEAD", HEAD_REPLY, "HEAD /ping?a=1 HTTP/1.1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        dkLoopbackPeer origin({c.originReply});
        dkRequestUrl url;
        ASSERT_TRUE(dkReadRequestUrl("http://127.0.0.1:" + std::to_string(origin.Port()) + "/ping?a=1", &url, nullptr));
        dkCheckRequest request = dkProxyModeRequest(url.hostField);
        request.path = dkRequestFieldForUrlPath(MODE_PROXY, url.path);
        request.choices.method = c.method;
        request.choices.headerLines = {"User-Agent: probe/1"};
        dkCheckEngine engine;
        const auto results = dkRunCheck(engine, {Loopback(squid.Port(), 8)}, request, dkCheckOptions(), 15000);
        ASSERT_EQ(results.size(), 1u);
        const dkCheckResult& r = results.at(0);
        EXPECT_EQ(r.verdict, dkVerdict::Answered) << r.firstLine;
        EXPECT_EQ(r.firstLine, "HTTP/1.1 200 OK");
        EXPECT_LT(r.totalUs, 2000000) << "the check waited for squid to close";
        ASSERT_TRUE(origin.WaitForRequests(1, 2000));
        const std::string arrived = origin.Requests().at(0);
        EXPECT_EQ(arrived.rfind(c.originLine, 0), 0u) << arrived;
        EXPECT_NE(arrived.find("\r\nUser-Agent: probe/1\r\n"), std::string::npos) << arrived;
    }
}

TEST(CheckEngineChoices, ARequestThatCannotBeSentDoesNotStart)
{
    const struct
    {
        const char* name;
        std::string method;
        std::vector<std::string> headerLines;
        std::string host;
        const char* problem;
    } cases[] = {
        {"a method with a blank", "G T", {}, "127.0.0.1", "the HTTP method \"G T\" is not a token"},
        {"a header line with a LF", "GET", {"X-A: 1", "X-B: a\nb"}, "127.0.0.1",
         "the header line holds a LF in its value"},
        {"an http:// Host with a path", "POST", {}, "http://www.example.org/index.html", "belongs in the Request field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dkCheckRequest request = dkProxyModeRequest(c.host);
        request.choices.method = c.method;
        request.choices.headerLines = c.headerLines;
        dkCheckEngine engine;
        EXPECT_FALSE(engine.Start({Loopback(1)}, request, dkCheckOptions()));
        EXPECT_NE(engine.StartProblem().find(c.problem), std::string::npos) << engine.StartProblem();
    }
}
