#include "wire/tls_summary.h"

#include "base/byte_text.h"

#include <openssl/asn1.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdio>
#include <ctime>

namespace {

std::string StringBytes(const ASN1_STRING* text)
{
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                       static_cast<size_t>(ASN1_STRING_length(text)));
}

// One field's value as UTF-8 where the library can convert it (BMPString,
// UniversalString, Latin-1 types), else the bytes as they came; made printable by
// the caller either way.
std::string FieldValue(const ASN1_STRING* value)
{
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0)
        return StringBytes(value);
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

// A comma or backslash inside a value is escaped (as RFC 4514 does), so that a
// value cannot pass for further fields or names: "CN=a\, O=Bank".
std::string Escaped(const std::string& value)
{
    std::string text;
    for (char c : value) {
        if (c == ',' || c == '\\')
            text += '\\';
        text += c;
    }
    return text;
}

// "CN=localhost, O=Example": short names where the library knows them, the
// dotted number otherwise.
std::string NameText(const X509_NAME* name)
{
    std::string text;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* field = X509_NAME_ENTRY_get_object(entry);
        char fieldName[80] = "";
        const int nid = OBJ_obj2nid(field);
        if (nid != NID_undef && OBJ_nid2sn(nid))
            std::snprintf(fieldName, sizeof fieldName, "%s", OBJ_nid2sn(nid));
        else
            OBJ_obj2txt(fieldName, sizeof fieldName, field, 1);
        if (!text.empty())
            text += ", ";
        text.append(fieldName).append("=").append(Escaped(FieldValue(X509_NAME_ENTRY_get_data(entry))));
    }
    return dkPrintableUtf8(text);
}

std::string TimeText(const ASN1_TIME* time)
{
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return "unreadable";
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

std::string AddressText(const ASN1_OCTET_STRING* address)
{
    const std::string bytes = StringBytes(address);
    char text[INET6_ADDRSTRLEN] = "";
    if (bytes.size() == 4 && inet_ntop(AF_INET, bytes.data(), text, sizeof text))
        return text;
    if (bytes.size() == 16 && inet_ntop(AF_INET6, bytes.data(), text, sizeof text))
        return text;
    return "(" + std::to_string(bytes.size()) + " bytes)";
}

std::vector<std::string> AltNames(const X509* cert)
{
    std::vector<std::string> result;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (!names)
        return result;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_DNS)
            result.push_back("DNS:" + dkPrintableUtf8(Escaped(StringBytes(name->d.dNSName))));
        else if (name->type == GEN_IPADD)
            result.push_back("IP:" + AddressText(name->d.iPAddress));
    }
    GENERAL_NAMES_free(names);
    return result;
}

// The server's certificate: after a failed verification the library has not
// stored it as the peer's yet, but the chain it sent, leaf first, is there.
const X509* PeerCertificate(const SSL* ssl)
{
    if (const X509* cert = SSL_get0_peer_certificate(ssl))
        return cert;
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
    return chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
}

} // namespace

dkTlsSummary dkSummarizeTls(const SSL* ssl)
{
    dkTlsSummary summary;
    // Until the server's hello has been read nothing is agreed, and the version
    // the library reports is only what the client offered.
    if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl)) {
        summary.protocol = SSL_get_version(ssl);
        summary.cipher = SSL_CIPHER_get_name(cipher);
    }
    summary.verificationEnforced = (SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) != 0;

    const X509* cert = PeerCertificate(ssl);
    if (!cert) {
        summary.verification = "no certificate";
        return summary;
    }
    summary.hasCertificate = true;
    summary.subject = NameText(X509_get_subject_name(cert));
    summary.issuer = NameText(X509_get_issuer_name(cert));
    summary.validFrom = TimeText(X509_get0_notBefore(cert));
    summary.validUntil = TimeText(X509_get0_notAfter(cert));
    summary.names = AltNames(cert);
    const long result = SSL_get_verify_result(ssl);
    summary.verified = result == X509_V_OK;
    summary.verification = summary.verified ? "ok" : X509_verify_cert_error_string(result);
    return summary;
}

std::vector<std::string> dkTlsSummaryLines(const dkTlsSummary& summary)
{
    std::vector<std::string> lines;
    if (summary.protocol.empty())
        lines.push_back("TLS: nothing agreed");
    else
        lines.push_back("TLS: " + summary.protocol + ", " + summary.cipher);
    if (!summary.hasCertificate) {
        lines.push_back("Certificate: none sent");
        return lines;
    }
    lines.push_back("Certificate subject: " + summary.subject);
    lines.push_back("Certificate issuer: " + summary.issuer);
    lines.push_back("Certificate valid from: " + summary.validFrom);
    lines.push_back("Certificate valid until: " + summary.validUntil);
    std::string names;
    for (const std::string& name : summary.names)
        names += (names.empty() ? "" : ", ") + name;
    lines.push_back("Certificate names: " + (names.empty() ? std::string("none") : names));
    std::string verification = "Certificate verification: " + summary.verification;
    if (!summary.verified && !summary.verificationEnforced)
        verification += " (not enforced: verification is turned off)";
    lines.push_back(verification);
    return lines;
}
