#pragma once
#include <string>
#include <vector>

// Certificates made at test start with OpenSSL (nothing is committed): a CA, a server
// certificate it signs for the given names, written as PEM files into a folder.
class TestCertificates
{
public:
    // Paths of the files written.
    struct Files
    {
        std::string caCert;     // the CA certificate (trust anchor for the client)
        std::string serverCert; // the server certificate (signed by the CA)
        std::string serverKey;  // the server's private key
    };

    // Makes a new CA and a server certificate for `dnsNames` and `ipAddresses` (subject
    // alternative names), valid from an hour ago for a day, under `folder` with `stem` in
    // the file names. Throws std::runtime_error on an OpenSSL failure.
    static Files Make (const std::string& folder, const std::string& stem,
                       const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses);
};
