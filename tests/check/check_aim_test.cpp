#include "base/defaults.h"
#include "check/check_aim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string WARNING =
    "The Host is this machine: every proxy would fetch the page from itself, not from your server.";

} // namespace

// The line names the method and the target the request line carries, for each mode
// and kind of Host, with the fields' bytes as typed.
TEST(CheckAim, WillSendNamesTheMethodAndTheTargetOfTheRequest)
{
    struct Case
    {
        int mode;
        std::string host, path, text;
        std::string method = "POST";
    } const cases[] = {
        {MODE_PROXY, "localhost", "log/zqpost.pl", "Will send: POST http://localhost/log/zqpost.pl through each proxy"},
        {MODE_PROXY, "h.example", "ping", "Will send: GET http://h.example/ping through each proxy", "GET"},
        {MODE_PROXY, "HTTP://h.example:8080", "ping", "Will send: HEAD http://h.example:8080/ping through each proxy",
         "HEAD"},
        {MODE_PROXY, "http://h.example/x", "ping",
         "Will send nothing: the Host field must read http://host or http://host:port"},
        {MODE_SOAP, "http://h.example", "/ws",
         "Will send: OPTIONS /ws (SOAP, Host: h.example) straight to each row's address", "OPTIONS"},
        {MODE_PROXY, "192.0.2.10:8080", "/a?b=c",
         "Will send: POST http://192.0.2.10:8080//a?b=c through each proxy"},
        {MODE_PROXY, "https://example.org", "x",
         "Will send: POST https://example.org/x inside TLS, through a tunnel each proxy opens"},
        {MODE_PROXY, "HTTPS://[2001:db8::1]:8443", "x",
         "Will send: POST https://[2001:db8::1]:8443/x inside TLS, through a tunnel each proxy opens"},
        {MODE_SOAP, "localhost", "log/zqpost.pl",
         "Will send: POST log/zqpost.pl (SOAP, Host: localhost) straight to each row's address"},
        {MODE_SOAP, "https://example.org:8443", "/soap",
         "Will send: POST /soap (SOAP, Host: example.org:8443) over TLS straight to each row's address"},
        {MODE_PROXY, "https://", "x",
         "Will send nothing: the Host field must read https://host or https://host:port"},
        // Bytes that would not show, or would act, are shown as pictures.
        {MODE_PROXY, "a\x1b[2Jb", "p\xff", "Will send: POST http://a\xe2\x90\x9b[2Jb/p\xef\xbf\xbd through each proxy"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dkCheckWillSendText(c.mode, c.host, c.path, c.method), c.text) << c.host << " " << c.path;
}

TEST(CheckAim, WarnsOfAHostThatIsThisMachineInProxyModeOnly)
{
    struct Case
    {
        std::string host;
        bool thisMachine;
    } const cases[] = {
        {"localhost", true},
        {"LocalHost:8080", true},
        {"localhost.", true},
        {"api.localhost", true},
        {"127.0.0.1", true},
        {"127.9.8.7:80", true},
        {" 127.0.0.1", true},
        {"::1", true},
        {"[::1]:8080", true},
        {"[::ffff:127.0.0.1]", true},
        {"https://localhost:8443", true},
        {"https://[::1]", true},
        {"http://localhost", true},
        {"HTTP://127.0.0.1:8080", true},
        {"http://example.org", false},
        {"example.org", false},
        {"notlocalhost", false},
        {"localhost.example.org", false},
        {"128.0.0.1", false},
        {"10.127.0.1", false},
        {"[2001:db8::1]:80", false},
        {"https://example.org", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(dkHostIsThisMachine(c.host), c.thisMachine);
        EXPECT_EQ(dkCheckHostWarningText(MODE_PROXY, c.host), c.thisMachine ? WARNING : "");
        // In SOAP mode the rows are the servers: the Host is only a header.
        EXPECT_EQ(dkCheckHostWarningText(MODE_SOAP, c.host), "");
    }
}
