/*
 * Builds an in-memory certificate authority with OpenSSL. The constructor generates a P-256 key
 * and a self-signed CA certificate with serial 1. Each later issue call makes a fresh key, signs a
 * leaf certificate with the CA key and returns the certificate and key as PEM strings. The CA key
 * and certificate are held as void* and cast back where they are used. If key generation or
 * signing fails in the constructor, ok_ stays false and every issue call returns empty strings.
 */
#include "tools/kube-sim/cert_authority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tavrin::sim {
namespace {

// Returns null on failure, and each caller checks for that before using the key.
EVP_PKEY* newKey() { return EVP_EC_gen("P-256"); }

// BIO_get_mem_data points into the BIO's own buffer, so the text is copied into the string before
// BIO_free releases it.
std::string certPem(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

std::string keyPem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

// The context links issuer and subject, so values like "hash" and "keyid:always" can be computed
// from their keys. If OpenSSL cannot build the extension from the value, it returns null and the
// extension is left out.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// Version 2 is X.509 v3 because the field is zero-based. notBefore is set one hour in the past so
// a peer whose clock runs slightly behind still accepts the certificate. notAfter is 31,536,000
// seconds ahead, which is one year. The certificate comes back unsigned, and the caller sets the
// issuer and signs it.
X509* makeCert(EVP_PKEY* key, const std::string& cn, const std::string& org, long serial) {
  X509* c = X509_new();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 60L * 60 * 24 * 365);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  if (!org.empty())
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(org.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return c;
}

}  // namespace

CertAuthority::CertAuthority() {
  EVP_PKEY* key = newKey();
  if (!key) return;
  // The certificate is self-signed, so the issuer name equals its own subject.
  X509* ca = makeCert(key, "kube-sim-ca", "", 1);
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  addExt(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  addExt(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  addExt(ca, ca, NID_subject_key_identifier, "hash");
  if (X509_sign(ca, key, EVP_sha256()) == 0) {
    X509_free(ca);
    EVP_PKEY_free(key);
    return;
  }
  // Key and certificate are handed to the members only after signing succeeds. From then on the
  // destructor frees them.
  ca_key_ = key;
  ca_cert_ = ca;
  ca_cert_pem_ = certPem(ca);
  ok_ = true;
}

CertAuthority::~CertAuthority() {
  X509_free(static_cast<X509*>(ca_cert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(ca_key_));
}

KeyPairPem CertAuthority::IssueServer() { return issue("kube-sim", "", true); }

KeyPairPem CertAuthority::IssueClient(const std::string& cn, const std::string& org) {
  return issue(cn, org, false);
}

KeyPairPem CertAuthority::issue(const std::string& cn, const std::string& org, bool server) {
  if (!ok_) return {};
  auto* ca = static_cast<X509*>(ca_cert_);
  EVP_PKEY* key = newKey();
  if (!key) return {};
  // The serial is post-incremented, so the first issued certificate gets 2 and the next gets 3.
  X509* c = makeCert(key, cn, org, serial_++);
  X509_set_issuer_name(c, X509_get_subject_name(ca));
  addExt(c, ca, NID_basic_constraints, "critical,CA:FALSE");
  addExt(c, ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExt(c, ca, NID_ext_key_usage, server ? "serverAuth" : "clientAuth");
  // Uses the subject key identifier that the constructor put on the CA.
  addExt(c, ca, NID_authority_key_identifier, "keyid:always");
  if (server) addExt(c, ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  KeyPairPem out;
  if (X509_sign(c, static_cast<EVP_PKEY*>(ca_key_), EVP_sha256()) != 0) {
    out.cert = certPem(c);
    out.key = keyPem(key);
  }
  // Key and certificate are freed after their PEM text is copied. If signing fails, out stays
  // empty.
  X509_free(c);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace tavrin::sim
