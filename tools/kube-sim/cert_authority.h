#pragma once
#include <string>

namespace tavrin::sim {

struct KeyPairPem {
  std::string cert;
  std::string key;
};

// A throw-away CA made at start: signs the server certificate and the client certificates.
class CertAuthority {
 public:
  CertAuthority();
  ~CertAuthority();
  CertAuthority(const CertAuthority&) = delete;
  CertAuthority& operator=(const CertAuthority&) = delete;

  bool ok() const { return ok_; }
  const std::string& ca_pem() const { return ca_cert_pem_; }
  // Server certificate for 127.0.0.1 and localhost.
  KeyPairPem IssueServer();
  // Client certificate; the API server takes CN as user name and O as group.
  KeyPairPem IssueClient(const std::string& common_name, const std::string& organization);

 private:
  KeyPairPem issue(const std::string& cn, const std::string& org, bool server);

  void* ca_key_ = nullptr;   // EVP_PKEY*
  void* ca_cert_ = nullptr;  // X509*
  std::string ca_cert_pem_;
  long serial_ = 2;
  bool ok_ = false;
};

}  // namespace tavrin::sim
