#pragma once

#include <openssl/types.h>

#include <string>
#include <vector>

// What a TLS handshake agreed and what the server's certificate says, in the words
// the Transfer page shows. Every text that comes from the peer's certificate has
// been made printable (dkPrintableUtf8): it holds no control characters and is
// valid UTF-8 whatever the certificate held.
struct dkTlsSummary
{
    // Both empty when the handshake ended before the server's hello.
    std::string protocol; // "TLSv1.3"
    std::string cipher;   // "TLS_AES_256_GCM_SHA384"
    bool hasCertificate = false;
    std::string subject;    // "CN=localhost", the fields in the certificate's order
    std::string issuer;     // "CN=relayprober test CA"
    std::string validFrom;  // "2025-03-01 12:00:00 UTC"
    std::string validUntil;
    // The subjectAltName entries a client checks a host against, in order:
    // "DNS:localhost", "IP:127.0.0.1", "IP:::1".
    std::vector<std::string> names;
    // The verifier's result: "ok", or its reason ("certificate has expired",
    // "hostname mismatch", "self-signed certificate", ...).
    std::string verification;
    bool verified = false;
    // A failed verification ends the handshake; false when the user turned that off.
    bool verificationEnforced = false;
};

// Reads the summary from a client's ssl after its handshake, or after a handshake
// that failed (a certificate that failed verification is still described, as far
// as it arrived).
dkTlsSummary dkSummarizeTls(const SSL* ssl);

// The summary as the lines the Transfer page shows, one item per line:
//   TLS: TLSv1.3, TLS_AES_256_GCM_SHA384
//   Certificate subject: CN=localhost
//   Certificate issuer: CN=relayprober test CA
//   Certificate valid from: 2025-03-01 12:00:00 UTC
//   Certificate valid until: 2025-03-31 12:00:00 UTC
//   Certificate names: DNS:localhost, IP:127.0.0.1, IP:::1
//   Certificate verification: ok
std::vector<std::string> dkTlsSummaryLines(const dkTlsSummary& summary);
