/*
 * Builds a throwaway certificate chain in memory with OpenSSL and writes it out as three PEM
 * files. Make runs the sequence: a CA key and a self-signed CA certificate first, then a server
 * key whose certificate the CA key signs. Both certificates come from makeCert, and OpenSSL
 * results are passed through check, which turns a failure into an exception. Keys and certificates
 * sit in owning pointers, so a throw halfway releases them. The CA key is not written to disk and
 * is gone when Make returns.
 */
#include "TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace
{
struct KeyFree { void operator() (EVP_PKEY* k) const { EVP_PKEY_free (k); } };
struct CertFree { void operator() (X509* c) const { X509_free (c); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check (bool ok, const char* what)
{
    if (! ok)
        throw std::runtime_error (std::string ("test certificate: ") + what);
}

Key makeKey()
{
    Key key (EVP_EC_gen ("P-256"));
    check (key != nullptr, "key generation");
    return key;
}

void addExtension (X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb (&ctx);
    X509V3_set_ctx (&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid (nullptr, &ctx, nid, value.c_str());
    check (ext != nullptr, "extension");
    // X509_add_ext stores a copy, so the local extension is freed afterwards.
    X509_add_ext (cert, ext, -1);
    X509_EXTENSION_free (ext);
}

// A null `issuer` and `issuerKey` make the certificate self-signed: its own name becomes the
// issuer name and its own key signs. Both are null for the CA and both are set for the server.
Cert makeCert (EVP_PKEY* key, const std::string& commonName, long serial, X509* issuer, EVP_PKEY* issuerKey,
               bool isCa, const std::string& subjectAltNames)
{
    Cert cert (X509_new());
    check (cert != nullptr, "X509_new");
    // X.509 counts versions from 0, so 2 means v3, the version that allows extensions.
    X509_set_version (cert.get(), 2);
    ASN1_INTEGER_set (X509_get_serialNumber (cert.get()), serial);
    X509_gmtime_adj (X509_getm_notBefore (cert.get()), -3600);
    X509_gmtime_adj (X509_getm_notAfter (cert.get()), 24 * 3600);
    X509_set_pubkey (cert.get(), key);
    X509_NAME* name = X509_get_subject_name (cert.get());
    X509_NAME_add_entry_by_txt (name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*> (commonName.c_str()), -1, -1, 0);
    X509* issuerCert = issuer != nullptr ? issuer : cert.get();
    // For a self-signed certificate this copies its own subject, so the common name must have been
    // added before.
    X509_set_issuer_name (cert.get(), X509_get_subject_name (issuerCert));
    if (isCa)
    {
        addExtension (cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension (cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    else
    {
        addExtension (cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        addExtension (cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
        if (! subjectAltNames.empty())
            addExtension (cert.get(), issuerCert, NID_subject_alt_name, subjectAltNames);
    }
    // "hash" is computed from the subject's public key, which addExtension reaches through the
    // context, so X509_set_pubkey must have run before.
    addExtension (cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    // The signature covers all fields and extensions, so signing comes last; a change after it
    // would invalidate the certificate.
    check (X509_sign (cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

void writeFile (const std::string& path, const std::function<int (FILE*)>& write)
{
    FILE* f = std::fopen (path.c_str(), "w");
    check (f != nullptr, "open file");
    const int ok = write (f);
    // The file is closed before the result is checked, so a failed write leaks no handle when
    // check throws.
    std::fclose (f);
    check (ok == 1, "write PEM");
}
} // namespace

TestCertificates::Files TestCertificates::Make (const std::string& folder, const std::string& stem,
                                                const std::vector<std::string>& dnsNames,
                                                const std::vector<std::string>& ipAddresses)
{
    Key caKey = makeKey();
    Cert ca = makeCert (caKey.get(), "Test CA " + stem, 1, nullptr, nullptr, true, {});
    std::string san;
    for (const auto& d : dnsNames)
        san += (san.empty() ? "" : ",") + std::string ("DNS:") + d;
    for (const auto& ip : ipAddresses)
        san += (san.empty() ? "" : ",") + std::string ("IP:") + ip;
    Key serverKey = makeKey();
    Cert server = makeCert (serverKey.get(), "relay " + stem, 2, ca.get(), caKey.get(), false, san);

    Files files { folder + "/" + stem + "-ca.pem", folder + "/" + stem + "-server.pem", folder + "/" + stem + "-server.key" };
    writeFile (files.caCert, [&] (FILE* f) { return PEM_write_X509 (f, ca.get()); });
    writeFile (files.serverCert, [&] (FILE* f) { return PEM_write_X509 (f, server.get()); });
    writeFile (files.serverKey, [&] (FILE* f) { return PEM_write_PrivateKey (f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return files;
}
