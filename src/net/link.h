#pragma once

#include "wire/origin.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The I/O steps of one connection to a proxy, shared by the list check and the
// single exchange: which addresses may be connected to, the connect (addresses in
// order), the TLS client context and the handshake over the connected socket.

// False for addresses no proxy can have (see dkIsProxyAddress): the check and Send
// never connect to them.
bool dkIsProxyEndpointAddress(const asio::ip::address& address);

// The peer reset the connection (or it broke under a write); the peer closed it.
bool dkIsReset(const asio::error_code& ec);
bool dkIsClose(const asio::error_code& ec);

// Connects socket to the endpoints in order: one that refuses (or fails otherwise)
// gives way to the next; done gets the last error, or none and the index of the
// endpoint connected to. A reset during the connect ends the tries at once and is
// handed on as it is: the connection was made and the peer has ended it already,
// perhaps after answering. done runs on the socket's loop, never from within this
// call; closing the socket ends the tries with an error.
using dkConnectDone = std::function<void(const asio::error_code& ec, size_t index)>;
void dkConnectInOrder(asio::ip::tcp::socket& socket, std::vector<asio::ip::tcp::endpoint> endpoints,
                      dkConnectDone done);

// Opens socket for endpoint, non-blocking, and starts a connect without waiting for
// it: no error when it is under way or made, else why it could not start. A write
// then waits for the connection, and fails with the connect's own error.
asio::error_code dkStartConnect(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& endpoint);

// A TLS client context set up for options (the system's trusted certificates and
// the extra CA file, verification, versions); null with the reason in problem when
// it cannot be.
std::unique_ptr<asio::ssl::context> dkMakeTlsContext(const dkTlsOptions& options, std::string* problem);

using dkTlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// Moves the connected socket into a TLS stream made from context and starts the
// handshake for host (sent as SNI, and the name the certificate must cover). done
// gets the handshake's error; problem, when the connection could not even be set
// up, says why (done is then not called).
std::string dkStartTls(std::optional<dkTlsStream>& stream, asio::ip::tcp::socket&& socket,
                       asio::ssl::context& context, const std::string& host,
                       std::function<void(const asio::error_code&)> done);

// Why a handshake ended, in words a person reads: the library's reason where it
// gave one, else what the connection did.
std::string dkHandshakeReason(const asio::error_code& ec);
