#pragma once

#include <openssl/asn1.h>

#include <memory>
#include <string>
#include <vector>

// A certificate and its private key, as PEM files.
struct dkPemFiles
{
    std::string cert;
    std::string key;
};

// What a leaf certificate made by dkTestPki says. The defaults are a good server
// certificate for this machine's loopback names.
struct dkLeafSpec
{
    // Put into the subject exactly as given, as an ASN.1 value of commonNameType.
    // (The library refuses to sign a UTF8String that is not UTF-8, and clients
    // refuse to read one, so other types carry odd bytes.)
    std::string commonName = "localhost";
    int commonNameType = V_ASN1_UTF8STRING;
    // subjectAltName entries; DNS names as given (bytes), IP addresses as text.
    std::vector<std::string> dnsNames = {"localhost"};
    std::vector<std::string> ipAddresses = {"127.0.0.1", "::1"};
    // Validity in days from now (negative: in the past).
    int validFromDays = -1;
    int validUntilDays = 30;
    // Signed with its own key instead of the test CA's.
    bool selfSigned = false;
};

// Certificates made at test time (ECDSA P-256): a test CA and leaves it signed,
// written as PEM files into a temporary folder of its own, which goes with it. It
// throws std::runtime_error with OpenSSL's reason when anything cannot be made.
class dkTestPki
{
public:
    dkTestPki();
    ~dkTestPki();
    dkTestPki(const dkTestPki&) = delete;
    dkTestPki& operator=(const dkTestPki&) = delete;

    const std::string& Folder() const { return m_folder; }
    // The test CA's certificate: the one file a client trusts to accept Good().
    const std::string& CaFile() const { return m_caFile; }
    // Signed by the test CA for localhost, 127.0.0.1 and ::1, valid now.
    const dkPemFiles& Good() const { return m_good; }
    // As Good(), but its validity ended yesterday.
    const dkPemFiles& Expired() const { return m_expired; }
    // Signed by the test CA, valid now, for wrong.example only.
    const dkPemFiles& WrongName() const { return m_wrongName; }
    // For localhost, 127.0.0.1 and ::1, valid now, signed by nobody but itself.
    const dkPemFiles& SelfSigned() const { return m_selfSigned; }

    // Makes one more leaf; its files are named after name.
    dkPemFiles MakeLeaf(const std::string& name, const dkLeafSpec& spec);

private:
    struct Ca;
    std::unique_ptr<Ca> m_ca;
    std::string m_folder;
    std::string m_caFile;
    dkPemFiles m_good;
    dkPemFiles m_expired;
    dkPemFiles m_wrongName;
    dkPemFiles m_selfSigned;
};
