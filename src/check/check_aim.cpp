#include "check/check_aim.h"

#include "base/byte_text.h"
#include "base/defaults.h"
#include "wire/origin.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace {

// The host part of a plain Host field as the request uses it ("host[:port]"): an
// IPv6 literal in brackets, or bare with more than one ':'.
std::string HostOfPlainField(const std::string& field)
{
    if (!field.empty() && field[0] == '[') {
        const size_t close = field.find(']');
        return close == std::string::npos ? field.substr(1) : field.substr(1, close - 1);
    }
    if (std::count(field.begin(), field.end(), ':') > 1)
        return field;
    return field.substr(0, field.find(':'));
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool IsLoopbackName(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    const std::string suffix = ".localhost";
    return name == "localhost" ||
           (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

bool IsLoopbackAddress(const std::string& host)
{
    unsigned char bytes[16];
    if (inet_pton(AF_INET, host.c_str(), bytes) == 1)
        return bytes[0] == 127;
    if (inet_pton(AF_INET6, host.c_str(), bytes) != 1)
        return false;
    static const unsigned char LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(bytes, bytes + 16, LOOPBACK) || (std::equal(bytes, bytes + 12, MAPPED) && bytes[12] == 127);
}

} // namespace

std::string dkCheckWillSendText(int mode, const std::string& host, const std::string& path,
                                const std::string& method)
{
    dkOrigin origin;
    if (!dkParseHostField(host, &origin))
        return dkHostFieldIsHttps(host) ? "Will send nothing: the Host field must read https://host or https://host:port"
                                        : "Will send nothing: the Host field must read http://host or http://host:port";
    std::string text;
    if (mode == MODE_SOAP) {
        // The rows are the servers: the request goes to each of them as it is.
        text = "Will send: " + method + " " + path + " (SOAP, Host: " + origin.authority + ") " +
               (origin.https ? "over TLS " : "") + "straight to each row's address";
    } else if (origin.https) {
        text = "Will send: " + method + " https://" + origin.authority + "/" + path +
               " inside TLS, through a tunnel each proxy opens";
    } else {
        text = "Will send: " + method + " http://" + origin.authority + "/" + path + " through each proxy";
    }
    return dkPrintableUtf8(text);
}

bool dkHostIsThisMachine(const std::string& host)
{
    dkOrigin origin;
    std::string name;
    if (dkHostFieldIsHttps(host) || dkHostFieldIsHttp(Trimmed(host)))
        name = dkParseHostField(Trimmed(host), &origin) ? origin.host : std::string();
    else
        name = HostOfPlainField(Trimmed(host));
    name = Trimmed(name);
    return !name.empty() && (IsLoopbackName(name) || IsLoopbackAddress(name));
}

std::string dkCheckHostWarningText(int mode, const std::string& host)
{
    if (mode == MODE_SOAP || !dkHostIsThisMachine(host))
        return std::string();
    return "The Host is this machine: every proxy would fetch the page from itself, not from your server.";
}
