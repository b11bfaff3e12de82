/*
 * Makes a throwaway certificate authority and a server certificate signed by it, so a TLS client
 * can verify the loopback site for real. Two fresh keys are generated; the CA certificate is
 * completed and signed first, because the server certificate takes its issuer name and authority
 * key identifier from it. The three PEM files are written only after both signatures succeed. The
 * CA's private key is never written, so nothing more can be signed with it once the call returns.
 */
#include "tests/fakesite/TestCertificate.h"

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace fakesite::detail {

namespace {

// These deleters let the smart pointers below release OpenSSL objects on the early returns as
// well.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Reports the oldest queued error, normally the nearest to the cause, and empties the queue so
// that leftovers cannot show up in a later message. With an empty queue the text is just `what`.
std::string OpenSslError(const char* what) {
    std::string text = what;
    unsigned long code = ERR_get_error();
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return text;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context tells OpenSSL which certificates "hash" and "keyid" refer to: the subject's key
    // for the first, the issuer's identifier for the second.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not the call succeeded.
    X509_EXTENSION_free(ext);
    return ok;
}

Cert NewCertificate(EVP_PKEY* key, const char* commonName) {
    Cert cert(X509_new());
    if (!cert) return nullptr;
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    // Clears the top bit so the serial is a positive number that fits eight bytes in DER: a first
    // byte of 0xF3 becomes 0x73.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    // Fills the certificate's own serial field in place, so `number` is not a separate object and
    // must not be freed.
    ASN1_INTEGER* number = bn ? BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) : nullptr;
    BN_free(bn);
    if (!number) return nullptr;
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    if (X509_set_version(cert.get(), 2) != 1) return nullptr;
    // Starting an hour back keeps a client with a slightly slow clock from rejecting the
    // certificate as not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Loopback Auctions Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return cert;
}

bool WritePem(const std::string& path, const std::function<bool(FILE*)>& write) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    ::chmod(path.c_str(), 0600);
    const bool ok = write(file);
    // fclose comes first in the expression so the file is closed even after a failed write; its
    // result also reveals data that could not be flushed.
    return std::fclose(file) == 0 && ok;
}

}  // namespace

bool MakeTestCertificates(const std::string& folder, CertificateFiles& files, std::string& error) {
    Key caKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) {
        error = OpenSslError("key generation failed");
        return false;
    }

    Cert ca = NewCertificate(caKey.get(), "Loopback Auctions Test CA");
    // The CA names itself as issuer. Its subject key identifier has to exist before the server
    // certificate can refer to it, and signing comes last because the signature covers the
    // extensions.
    if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
        !AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) {
        error = OpenSslError("CA certificate failed");
        return false;
    }

    Cert server = NewCertificate(serverKey.get(), "127.0.0.1");
    if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) != 1 ||
        !AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
        !AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !AddExtension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
        !AddExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        !AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
        X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0) {
        error = OpenSslError("server certificate failed");
        return false;
    }

    files.caFile = folder + "/ca.pem";
    files.certFile = folder + "/server.pem";
    files.keyFile = folder + "/server-key.pem";
    if (!WritePem(files.caFile, [&](FILE* f) { return PEM_write_X509(f, ca.get()) == 1; }) ||
        !WritePem(files.certFile, [&](FILE* f) { return PEM_write_X509(f, server.get()) == 1; }) ||
        !WritePem(files.keyFile, [&](FILE* f) {
            // No cipher and no passphrase are given, so the key is stored unencrypted and can be
            // loaded without a prompt.
            return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        })) {
        error = "could not write the certificate files in " + folder;
        return false;
    }
    return true;
}

}  // namespace fakesite::detail
