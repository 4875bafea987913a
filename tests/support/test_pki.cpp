/*
 * The constructor makes a temporary folder, a self-signed CA and four leaves, and the destructor
 * deletes the folder with what was written into it. MakeLeaf takes a certificate from
 * NewCertificate through its extensions and alternative names to Sign, which must come last
 * because the signature covers the rest. Check turns a failed OpenSSL call into an exception, and
 * the owning pointers free keys and certificates when one passes through.
 */
#include "support/test_pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

// These deleters let unique_ptr release each OpenSSL object with its own free function, also when
// Check throws halfway.
struct FreeKey
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeCert
{
    void operator()(X509* cert) const { X509_free(cert); }
};
struct FreeBio
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct FreeNames
{
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeKey>;
using CertPtr = std::unique_ptr<X509, FreeCert>;
using BioPtr = std::unique_ptr<BIO, FreeBio>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, FreeNames>;

// Reports the oldest error in OpenSSL's queue and then empties the queue, so that leftovers cannot
// turn up in the message of a later failure. With an empty queue the message is what alone.
[[noreturn]] void Fail(const std::string& what)
{
    char reason[256] = "";
    const unsigned long error = ERR_get_error();
    if (error != 0)
        ERR_error_string_n(error, reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error("test PKI: " + what + (error != 0 ? std::string(": ") + reason : std::string()));
}

void Check(bool ok, const char* what)
{
    if (!ok)
        Fail(what);
}

KeyPtr NewKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "EC key");
    return key;
}

void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value)
{
    // The value is in the syntax of OpenSSL's configuration files, where a leading "critical,"
    // sets the critical flag.
    X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, ctx, nid, value);
    Check(extension != nullptr, value);
    const int added = X509_add_ext(cert, extension, -1);
    // X509_add_ext stores a copy, so this one is freed in either case, and before Check may throw.
    X509_EXTENSION_free(extension);
    Check(added == 1, value);
}

void AddAltNames(X509* cert, const dkLeafSpec& spec)
{
    // With no names at all the extension is left out, rather than added empty.
    if (spec.dnsNames.empty() && spec.ipAddresses.empty())
        return;
    NamesPtr names(GENERAL_NAMES_new());
    Check(names != nullptr, "subjectAltName");
    for (const std::string& dns : spec.dnsNames) {
        // Built by hand rather than from configuration text so that any bytes
        // (commas, control characters) go in unchanged.
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        // The size is passed, so even a NUL within the name is kept.
        Check(text != nullptr && ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) == 1, "DNS name");
        GENERAL_NAME* name = GENERAL_NAME_new();
        Check(name != nullptr, "DNS name");
        // The set0 call hands text over to name, and the push hands name to the list; freeing
        // names then frees them all.
        GENERAL_NAME_set0_value(name, GEN_DNS, text);
        sk_GENERAL_NAME_push(names.get(), name);
    }
    for (const std::string& ip : spec.ipAddresses) {
        ASN1_OCTET_STRING* address = a2i_IPADDRESS(ip.c_str());
        Check(address != nullptr, "IP address");
        GENERAL_NAME* name = GENERAL_NAME_new();
        Check(name != nullptr, "IP address");
        GENERAL_NAME_set0_value(name, GEN_IPADD, address);
        sk_GENERAL_NAME_push(names.get(), name);
    }
    // The list is encoded into the certificate and stays owned by names; the 0 marks the extension
    // as not critical.
    Check(X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1, "subjectAltName");
}

void SetSerial(X509* cert)
{
    unsigned char bytes[8];
    Check(RAND_bytes(bytes, sizeof bytes) == 1, "serial");
    bytes[0] &= 0x7F; // a positive number
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    // The number is written into the certificate's own serial object, so only the BIGNUM is left
    // to free.
    Check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr, "serial");
    BN_free(number);
}

void SetCommonName(X509* cert, const std::string& commonName, int type)
{
    X509_NAME* name = X509_get_subject_name(cert);
    // A plain string type (not MBSTRING_*) stores the bytes as they are.
    Check(X509_NAME_add_entry_by_txt(name, "CN", type,
                                     reinterpret_cast<const unsigned char*>(commonName.data()),
                                     static_cast<int>(commonName.size()), -1, 0) == 1,
          "common name");
}

// A certificate for key, valid from fromDays to untilDays from now; not signed yet.
CertPtr NewCertificate(EVP_PKEY* key, const std::string& commonName, int commonNameType, int fromDays,
                       int untilDays)
{
    CertPtr cert(X509_new());
    Check(cert != nullptr, "certificate");
    Check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");
    SetSerial(cert.get());
    // The offset is in seconds from now: -1 day gives -86400 and 30 days give 2592000. Widening to
    // long comes before the multiplication.
    Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), long{fromDays} * 86400) != nullptr, "not before");
    Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), long{untilDays} * 86400) != nullptr, "not after");
    Check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    SetCommonName(cert.get(), commonName, commonNameType);
    return cert;
}

void Sign(X509* cert, X509* issuer, EVP_PKEY* issuerKey)
{
    // The issuer's name is part of what is signed, so it goes in first. It is copied from the
    // issuer's subject, which must be set by then; for a self-signed certificate both are the same
    // object.
    Check(X509_set_issuer_name(cert, X509_get_subject_name(issuer)) == 1, "issuer");
    // X509_sign returns the size of the signature, not 1, hence the comparison with 0.
    Check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "signature");
}

void WritePem(const std::string& path, X509* cert)
{
    BioPtr bio(BIO_new_file(path.c_str(), "w"));
    Check(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
}

void WritePem(const std::string& path, EVP_PKEY* key)
{
    BioPtr bio(BIO_new_file(path.c_str(), "w"));
    // No cipher and no passphrase are given, so the key is stored unencrypted and loads without a
    // prompt.
    Check(bio != nullptr && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing a key");
}

std::string MakeFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/relayprober-pki-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern is afterwards the path of the new folder.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("test PKI: cannot make a folder from " + pattern);
    return pattern;
}

} // namespace

// Kept for the life of the object, because MakeLeaf may be called at any time and signs with this
// key.
struct dkTestPki::Ca
{
    KeyPtr key;
    CertPtr cert;
};

dkTestPki::dkTestPki() : m_ca(std::make_unique<Ca>()), m_folder(MakeFolder())
{
    // A destructor does not run for an object whose constructor throws, so the folder must be
    // removed here before the exception goes on.
    try {
        m_ca->key = NewKey();
        // Two days back to 60 days ahead encloses the default leaf's span of -1 to 30, so a good
        // leaf does not outlive its CA.
        m_ca->cert = NewCertificate(m_ca->key.get(), "relayprober test CA", V_ASN1_UTF8STRING, -2, 60);
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, m_ca->cert.get(), m_ca->cert.get(), nullptr, nullptr, 0);
        AddExtension(m_ca->cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(m_ca->cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
        // Leaves copy this identifier into their authority key identifier, and "keyid:always"
        // fails without it, so the CA needs it before the first MakeLeaf.
        AddExtension(m_ca->cert.get(), &ctx, NID_subject_key_identifier, "hash");
        Sign(m_ca->cert.get(), m_ca->cert.get(), m_ca->key.get());
        m_caFile = m_folder + "/ca.pem";
        WritePem(m_caFile, m_ca->cert.get());

        m_good = MakeLeaf("good", dkLeafSpec{});
        dkLeafSpec expired;
        expired.validFromDays = -30;
        // Only the dates differ from the good leaf, so a client that checks everything has just
        // the expiry to object to.
        expired.validUntilDays = -1;
        m_expired = MakeLeaf("expired", expired);
        dkLeafSpec wrongName;
        wrongName.commonName = "wrong.example";
        wrongName.dnsNames = {"wrong.example"};
        wrongName.ipAddresses = {};
        m_wrongName = MakeLeaf("wrong-name", wrongName);
        dkLeafSpec selfSigned;
        selfSigned.selfSigned = true;
        m_selfSigned = MakeLeaf("self-signed", selfSigned);
    } catch (...) {
        // The overload with an error code does not throw for file errors, so the original
        // exception is the one that reaches the caller.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        throw;
    }
}

dkTestPki::~dkTestPki()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

dkPemFiles dkTestPki::MakeLeaf(const std::string& name, const dkLeafSpec& spec)
{
    KeyPtr key = NewKey();
    CertPtr cert = NewCertificate(key.get(), spec.commonName, spec.commonNameType, spec.validFromDays,
                                  spec.validUntilDays);
    // Issuer and key are switched by the same flag; a mixed pair would give a signature that does
    // not verify with the named issuer's key.
    X509* issuer = spec.selfSigned ? cert.get() : m_ca->cert.get();
    EVP_PKEY* issuerKey = spec.selfSigned ? key.get() : m_ca->key.get();
    X509V3_CTX ctx;
    // The context supplies the keys behind the identifiers: "hash" is computed from the subject's
    // public key, "keyid" is read from the issuer.
    X509V3_set_ctx(&ctx, issuer, cert.get(), nullptr, nullptr, 0);
    AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    if (!spec.selfSigned)
        AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    AddAltNames(cert.get(), spec);
    Sign(cert.get(), issuer, issuerKey);

    // Leaves share the folder, so a second leaf of the same name overwrites the files of the
    // first.
    dkPemFiles files{m_folder + "/" + name + ".pem", m_folder + "/" + name + "-key.pem"};
    WritePem(files.cert, cert.get());
    WritePem(files.key, key.get());
    return files;
}
