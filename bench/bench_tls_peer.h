#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A CONNECT proxy and TLS origin in one, on 127.0.0.1, for the HTTPS benchmarks: it
// answers every CONNECT at once with 200, whatever the target, speaks TLS inside the
// tunnel with the certificate it is given, reads the whole request (either form
// dkBenchRequestLength knows), answers with a fixed reply, says close_notify and
// closes. Any number of connections at once, all on one thread of its own (Asio), so
// that the peer costs what a TLS server must and no thread per connection.
class dkBenchTlsPeer
{
public:
    // certFile and keyFile are PEM; Listening() is false when either cannot be used.
    dkBenchTlsPeer(const std::string& certFile, const std::string& keyFile, std::string reply);
    ~dkBenchTlsPeer();
    dkBenchTlsPeer(const dkBenchTlsPeer&) = delete;
    dkBenchTlsPeer& operator=(const dkBenchTlsPeer&) = delete;

    bool Listening() const;
    uint16_t Port() const;

    // While on, the CONNECT head and the decrypted request of every connection are
    // kept, the last ones readable below.
    void Record(bool on);
    std::string LastConnect();
    std::string LastRequest();
    // Connections that got their reply written.
    long Served() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
