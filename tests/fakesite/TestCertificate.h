// A test CA and a server certificate for 127.0.0.1 and localhost, made at run time.
#pragma once

#include <string>

namespace fakesite::detail {

struct CertificateFiles {
    std::string caFile;    // PEM certificate of the CA: what a client trusts
    std::string certFile;  // PEM certificate of the server, signed by the CA
    std::string keyFile;   // PEM private key of the server
};

// Writes ca.pem, server.pem and server-key.pem into `folder` (mode 0600). Keys are P-256; the
// certificates are valid from an hour ago for 30 days. False with `error` on failure.
bool MakeTestCertificates(const std::string& folder, CertificateFiles& files, std::string& error);

}  // namespace fakesite::detail
