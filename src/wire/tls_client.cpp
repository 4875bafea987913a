#include "wire/tls_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace {

// Codes without a registered reason text fall back to OpenSSL's generic numeric form.
std::string ErrorText(unsigned long error)
{
    const char* reason = ERR_reason_error_string(error);
    if (!reason) {
        char text[256] = "";
        ERR_error_string_n(error, text, sizeof text);
        return text;
    }
    std::string result = reason;
    if (const char* library = ERR_lib_error_string(error))
        result.append(" (").append(library).append(")");
    return result;
}

// "[::1]" as a host names the address ::1.
std::string WithoutBrackets(std::string_view host)
{
    // "[]" becomes empty here, which dkSetUpTlsConnection then rejects.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return std::string(host);
}

// What the server said about the protocol version during one handshake. The
// library forgets the version of a ServerHello it refuses, so it is noted as the
// message arrives.
struct VersionSeen
{
    int floor = 0;             // the oldest version the client agrees to
    int serverHello = 0;       // the version the ServerHello named, 0 while none came
    bool versionAlert = false; // a protocol_version alert came from the server
};

void ForgetVersionSeen(void*, void* seen, CRYPTO_EX_DATA*, int, long, void*)
{
    delete static_cast<VersionSeen*>(seen);
}

int VersionSeenIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, ForgetVersionSeen);
    return index;
}

void NoteVersion(int sent, int, int contentType, const void* message, size_t size, SSL* ssl, void*)
{
    if (sent)
        return;
    const auto* bytes = static_cast<const unsigned char*>(message);
    const bool serverHello = contentType == SSL3_RT_HANDSHAKE && size >= 6 && bytes[0] == SSL3_MT_SERVER_HELLO;
    const bool versionAlert = contentType == SSL3_RT_ALERT && size >= 2 && bytes[1] == SSL_AD_PROTOCOL_VERSION;
    if (!serverHello && !versionAlert)
        return;
    auto* seen = static_cast<VersionSeen*>(SSL_get_ex_data(ssl, VersionSeenIndex()));
    if (!seen) {
        seen = new VersionSeen;
        if (SSL_set_ex_data(ssl, VersionSeenIndex(), seen) != 1) {
            delete seen;
            return;
        }
        seen->floor = static_cast<int>(SSL_get_min_proto_version(ssl));
    }
    // After a ServerHello, legacy_version: TLS 1.3 names itself in an extension, but
    // only versions older than TLS 1.2 matter here, and those are named right there.
    if (serverHello && seen->serverHello == 0)
        seen->serverHello = bytes[4] << 8 | bytes[5];
    if (versionAlert)
        seen->versionAlert = true;
}

std::string VersionName(int version)
{
    switch (version) {
    case SSL3_VERSION: return "SSL 3.0";
    case TLS1_VERSION: return "TLS 1.0";
    case TLS1_1_VERSION: return "TLS 1.1";
    case TLS1_2_VERSION: return "TLS 1.2";
    case TLS1_3_VERSION: return "TLS 1.3";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "protocol version 0x%04x", static_cast<unsigned>(version) & 0xFFFF);
        return text;
    }
    }
}

// "" unless the handshake ended on the protocol version.
std::string VersionReason(const SSL* ssl)
{
    const auto* seen = static_cast<const VersionSeen*>(SSL_get_ex_data(ssl, VersionSeenIndex()));
    if (!seen || seen->floor == 0)
        return {};
    if (seen->serverHello != 0 && seen->serverHello < seen->floor)
        return "the server offers only " + VersionName(seen->serverHello);
    if (seen->serverHello == 0 && seen->versionAlert)
        return "the server does not offer " + VersionName(seen->floor) + " or newer";
    return {};
}

} // namespace

std::string dkTakeTlsError()
{
    // Takes the oldest entry and drops the others, so they cannot be reported for a later call.
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    return error == 0 ? std::string() : ErrorText(error);
}

std::string dkSetUpTlsClient(SSL_CTX* ctx, dkTlsVerify verify, const std::string& extraCaFile,
                             dkTlsVersions versions)
{
    ERR_clear_error();
    const bool legacy = versions == dkTlsVersions::Legacy;
    if (SSL_CTX_set_min_proto_version(ctx, legacy ? TLS1_VERSION : TLS1_2_VERSION) != 1)
        return "cannot choose the TLS versions: " + dkTakeTlsError();
    if (legacy)
        SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_msg_callback(ctx, NoteVersion);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1)
        return "cannot use the system's trusted certificates: " + dkTakeTlsError();
    if (!extraCaFile.empty() && SSL_CTX_load_verify_file(ctx, extraCaFile.c_str()) != 1)
        return "cannot load the CA file " + extraCaFile + ": " + dkTakeTlsError();
    // The library's own verifier is kept (no callback): its result carries the
    // reason a certificate failed, which the summary shows.
    SSL_CTX_set_verify(ctx, verify == dkTlsVerify::Peer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    return {};
}

std::string dkSetUpTlsConnection(SSL* ssl, std::string_view host)
{
    ERR_clear_error();
    const std::string name = WithoutBrackets(host);
    if (name.empty() || name.find('\0') != std::string::npos)
        return "the host name is empty or holds a NUL byte";
    // Owned by ssl, so it must not be freed here.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // An address is expected among the certificate's IP entries; anything that does
    // not read as one is a name.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1)
        return {};
    // The failed address attempt may have queued an error. Only names get this far, so no server
    // name is sent for an address.
    ERR_clear_error();
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1)
        return "cannot send " + name + " as the server name: " + dkTakeTlsError();
    // Refuses wildcards that cover part of a label, such as "w*.example.com"; "*.example.com"
    // still matches.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, name.c_str()) != 1)
        return "cannot expect " + name + " in the certificate: " + dkTakeTlsError();
    return {};
}

dkTlsFailure dkExplainTlsFailure(const SSL* ssl, const std::string& libraryReason)
{
    dkTlsFailure failure;
    failure.reason = VersionReason(ssl);
    if (!failure.reason.empty())
        return failure;
    const long result = SSL_get_verify_result(ssl);
    if ((SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) != 0 && result != X509_V_OK) {
        failure.kind = dkTlsFailureKind::CertificateNotTrusted;
        failure.reason = X509_verify_cert_error_string(result);
        return failure;
    }
    failure.kind = dkTlsFailureKind::HandshakeFailed;
    failure.reason = libraryReason;
    return failure;
}
