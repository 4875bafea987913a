/*
 * Takes a connection from candidate addresses to a TLS handshake. One path walks the endpoints
 * with asynchronous connects, the other starts a single non-blocking connect by hand; the TLS step
 * then takes over a connected socket. Failures travel as error codes, or as text where an empty
 * string means success, and the reset and close tests sort the codes for the steps that must treat
 * them apart.
 */
#include "net/link.h"

#include "wire/check_host.h"
#include "wire/tls_client.h"

#include <sys/socket.h>

#include <cerrno>

namespace {

using asio::ip::tcp;

// The tries of one dkConnectInOrder, kept alive by the connect under way.
struct ConnectTries : std::enable_shared_from_this<ConnectTries>
{
    ConnectTries(tcp::socket& socket, std::vector<tcp::endpoint> endpoints, dkConnectDone done)
        : socket(socket), endpoints(std::move(endpoints)), done(std::move(done))
    {
    }

    void Try(size_t index)
    {
        if (index >= endpoints.size()) {
            // With two refusing endpoints, Try(2) reports the second refusal; an empty list gets
            // here at Try(0) with error unset and reports host_not_found.
            const asio::error_code last = error ? error : asio::error::host_not_found;
            // Posted because an empty list reaches this inside dkConnectInOrder, and done must not
            // run within that call.
            asio::post(socket.get_executor(), [self = shared_from_this(), last] { self->done(last, 0); });
            return;
        }
        asio::error_code ignored;
        // async_connect opens a closed socket for the endpoint's own protocol, so closing first
        // lets an IPv6 address follow an IPv4 one.
        socket.close(ignored);
        socket.async_connect(endpoints[index], [self = shared_from_this(), index](const asio::error_code& ec) {
            // An aborted connect means the socket was closed under it; trying the next endpoint
            // would open it again.
            if (!ec || dkIsReset(ec) || ec == asio::error::operation_aborted) {
                self->done(ec, index);
                return;
            }
            self->error = ec;
            self->Try(index + 1);
        });
    }

    // Only a reference: the caller's socket must outlive the tries, which keep themselves alive
    // but not it.
    tcp::socket& socket;
    std::vector<tcp::endpoint> endpoints;
    dkConnectDone done;
    asio::error_code error;
};

} // namespace

bool dkIsProxyEndpointAddress(const asio::ip::address& address)
{
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return dkIsProxyAddress(bytes.data(), bytes.size());
    }
    const auto bytes = address.to_v6().to_bytes();
    return dkIsProxyAddress(bytes.data(), bytes.size());
}

bool dkIsReset(const asio::error_code& ec)
{
    return ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
           ec == asio::error::connection_aborted;
}

bool dkIsClose(const asio::error_code& ec)
{
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

void dkConnectInOrder(tcp::socket& socket, std::vector<tcp::endpoint> endpoints, dkConnectDone done)
{
    std::make_shared<ConnectTries>(socket, std::move(endpoints), std::move(done))->Try(0);
}

asio::error_code dkStartConnect(tcp::socket& socket, const tcp::endpoint& endpoint)
{
    asio::error_code ec;
    socket.open(endpoint.protocol(), ec);
    if (!ec)
        socket.non_blocking(true, ec);
    // EINPROGRESS is how a non-blocking connect says it is under way, so it counts as started.
    if (!ec && ::connect(socket.native_handle(), endpoint.data(), endpoint.size()) != 0 && errno != EINPROGRESS)
        ec = asio::error_code(errno, asio::error::get_system_category());
    return ec;
}

std::unique_ptr<asio::ssl::context> dkMakeTlsContext(const dkTlsOptions& options, std::string* problem)
{
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    *problem = dkSetUpTlsClient(context->native_handle(), options.verify, options.extraCaFile, options.versions);
    if (!problem->empty())
        context.reset();
    return context;
}

std::string dkStartTls(std::optional<dkTlsStream>& stream, tcp::socket&& socket, asio::ssl::context& context,
                       const std::string& host, std::function<void(const asio::error_code&)> done)
{
    // Replaces any earlier stream and takes the socket at once, so the caller's socket is moved
    // from even when a problem is returned.
    stream.emplace(std::move(socket), context);
    const std::string problem = dkSetUpTlsConnection(stream->native_handle(), host);
    if (problem.empty())
        stream->async_handshake(asio::ssl::stream_base::client, std::move(done));
    return problem;
}

std::string dkHandshakeReason(const asio::error_code& ec)
{
    if (dkIsClose(ec))
        return "connection closed during the handshake (unexpected eof while reading)";
    if (dkIsReset(ec) || ec == asio::ssl::error::unspecified_system_error)
        return "connection reset during the handshake";
    return ec.message();
}
