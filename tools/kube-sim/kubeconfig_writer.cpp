/*
 * Generates the access tokens and writes the simulator's kubeconfig together with the files it
 * refers to. The kubeconfig offers several contexts that reach the same server with different
 * credentials: embedded client certificates, certificate and token files, an exec plugin that runs
 * this binary, and a viewer token, plus one context that points at a separate port. Every file
 * goes through `writeFile`, so each one appears complete and readable only by its owner.
 */
#include "tools/kube-sim/kubeconfig_writer.h"

#include <openssl/rand.h>
#include <yaml-cpp/yaml.h>

#include <boost/beast/core/detail/base64.hpp>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace tavrin::sim {
namespace fs = std::filesystem;
namespace {

// 24 random bytes become 48 lowercase hex characters.
std::string randomToken() {
  unsigned char raw[24];
  RAND_bytes(raw, sizeof raw);
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : raw) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

std::string b64(const std::string& s) {
  std::string out;
  out.resize(boost::beast::detail::base64::encoded_size(s.size()));
  // The second resize trims the buffer to the length that the encoder actually wrote.
  out.resize(boost::beast::detail::base64::encode(out.data(), s.data(), s.size()));
  return out;
}

bool writeFile(const fs::path& p, const std::string& data, std::string& error) {
  // Private files: keys and tokens are readable by the owner only.
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = "cannot write " + tmp.string();
      return false;
    }
    out << data;
  }
  ::chmod(tmp.c_str(), 0600);
  std::error_code ec;
  // Renaming the finished temp file over the target means readers never see a partly written file;
  // any existing file at that path is replaced.
  fs::rename(tmp, p, ec);
  if (ec) {
    error = "cannot write " + p.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

SimCredentials KubeconfigWriter::MakeCredentials() {
  // Aggregate initialization fills the six token fields in their declaration order.
  return {randomToken(), randomToken(), randomToken(), randomToken(), randomToken(), randomToken()};
}

bool KubeconfigWriter::Write(const std::string& path, int port, int closed_port,
                             CertAuthority& ca, const SimCredentials& creds,
                             const std::string& self_binary, std::string& error) {
  // All the side files go in the folder that holds the kubeconfig, using absolute paths so that
  // the file references still resolve from another working directory.
  fs::path dir = fs::absolute(fs::path(path)).parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::string server = "https://127.0.0.1:" + std::to_string(port);
  // Four separate client certificates, all in system:masters, let each user entry present its own
  // common name.
  KeyPairPem admin = ca.IssueClient("admin", "system:masters");
  KeyPairPem files = ca.IssueClient("files-admin", "system:masters");
  KeyPairPem upper = ca.IssueClient("upper-admin", "system:masters");
  KeyPairPem at = ca.IssueClient("admin-at-sim", "system:masters");
  if (admin.cert.empty() || files.cert.empty() || upper.cert.empty() || at.cert.empty()) {
    error = "cannot make client certificates";
    return false;
  }
  // The checks stop at the first failed write, which leaves its message in `error`.
  if (!writeFile(dir / "ca.crt", ca.ca_pem(), error) ||
      !writeFile(dir / "client.crt", files.cert, error) ||
      !writeFile(dir / "client.key", files.key, error) ||
      !writeFile(dir / "token", creds.file_token, error) ||
      !writeFile(dir / "exec-token", creds.exec_token, error) ||
      !writeFile(dir / "admin-token", creds.sim_admin_token, error))
    return false;

  YAML::Emitter y;
  y << YAML::BeginMap;
  y << YAML::Key << "apiVersion" << YAML::Value << "v1";
  y << YAML::Key << "kind" << YAML::Value << "Config";
  y << YAML::Key << "preferences" << YAML::Value << YAML::BeginMap << YAML::EndMap;
  y << YAML::Key << "current-context" << YAML::Value << "sim";
  y << YAML::Key << "clusters" << YAML::Value << YAML::BeginSeq;
  // Only the sim-files cluster refers to the CA by file path; the others embed it as base64 data.
  auto cluster = [&](const std::string& name, const std::string& srv, bool ca_file) {
    y << YAML::BeginMap << YAML::Key << "name" << YAML::Value << name;
    y << YAML::Key << "cluster" << YAML::Value << YAML::BeginMap;
    y << YAML::Key << "server" << YAML::Value << srv;
    if (ca_file)
      y << YAML::Key << "certificate-authority" << YAML::Value << (dir / "ca.crt").string();
    else
      y << YAML::Key << "certificate-authority-data" << YAML::Value << b64(ca.ca_pem());
    y << YAML::EndMap << YAML::EndMap;
  };
  cluster("sim", server, false);
  cluster("sim-token", server, false);
  cluster("sim-files", server, true);
  cluster("sim-exec", server, false);
  cluster("sim-restricted", server, false);
  cluster("sim-upper", server, false);
  // This cluster targets `closed_port` instead of the live server port.
  cluster("sim-down", "https://127.0.0.1:" + std::to_string(closed_port), false);
  y << YAML::EndSeq;

  y << YAML::Key << "users" << YAML::Value << YAML::BeginSeq;
  auto user = [&](const std::string& name, auto&& body) {
    y << YAML::BeginMap << YAML::Key << "name" << YAML::Value << name;
    y << YAML::Key << "user" << YAML::Value << YAML::BeginMap;
    body();
    y << YAML::EndMap << YAML::EndMap;
  };
  // Returns a closure that writes the pair as inline base64 data; it holds a reference to `kp`,
  // which lives until `Write` returns.
  auto certUser = [&](const KeyPairPem& kp) {
    return [&y, &kp] {
      y << YAML::Key << "client-certificate-data" << YAML::Value << b64(kp.cert);
      y << YAML::Key << "client-key-data" << YAML::Value << b64(kp.key);
    };
  };
  user("sim-admin", certUser(admin));
  user("sim-token", [&] { y << YAML::Key << "token" << YAML::Value << creds.admin_token; });
  // This user combines a certificate and key file with a token file, all in the kubeconfig's
  // folder.
  user("sim-files", [&] {
    y << YAML::Key << "client-certificate" << YAML::Value << (dir / "client.crt").string();
    y << YAML::Key << "client-key" << YAML::Value << (dir / "client.key").string();
    y << YAML::Key << "tokenFile" << YAML::Value << (dir / "token").string();
  });
  user("sim-exec", [&] {
    y << YAML::Key << "exec" << YAML::Value << YAML::BeginMap;
    y << YAML::Key << "apiVersion" << YAML::Value << "client.authentication.k8s.io/v1";
    // The client runs this binary with "credential --token-file <exec-token path>" to fetch its
    // credential.
    y << YAML::Key << "command" << YAML::Value << self_binary;
    y << YAML::Key << "args" << YAML::Value << YAML::BeginSeq << "credential" << "--token-file"
      << (dir / "exec-token").string() << YAML::EndSeq;
    y << YAML::Key << "interactiveMode" << YAML::Value << "Never";
    y << YAML::Key << "provideClusterInfo" << YAML::Value << false;
    y << YAML::EndMap;
  });
  user("viewer", [&] { y << YAML::Key << "token" << YAML::Value << creds.viewer_token; });
  user("sim-upper", certUser(upper));
  user("admin@sim", certUser(at));
  user("sim-down", [&] { y << YAML::Key << "token" << YAML::Value << creds.down_token; });
  y << YAML::EndSeq;

  y << YAML::Key << "contexts" << YAML::Value << YAML::BeginSeq;
  auto context = [&](const std::string& name, const std::string& cl, const std::string& us) {
    y << YAML::BeginMap << YAML::Key << "name" << YAML::Value << name;
    y << YAML::Key << "context" << YAML::Value << YAML::BeginMap;
    y << YAML::Key << "cluster" << YAML::Value << cl;
    y << YAML::Key << "user" << YAML::Value << us;
    y << YAML::EndMap << YAML::EndMap;
  };
  context("sim", "sim", "sim-admin");
  context("sim-token", "sim-token", "sim-token");
  context("sim-files", "sim-files", "sim-files");
  context("sim-exec", "sim-exec", "sim-exec");
  context("sim-restricted", "sim-restricted", "viewer");
  // This context name differs in case from its lowercase cluster and user names.
  context("Sim-Upper", "sim-upper", "sim-upper");
  // This context reuses the main sim cluster, paired with its own certificate user.
  context("admin@sim", "sim", "admin@sim");
  context("sim-down", "sim-down", "sim-down");
  y << YAML::EndSeq;
  y << YAML::EndMap;
  // The kubeconfig itself is written last, with the same temp-and-rename step and owner-only
  // permissions.
  return writeFile(path, std::string(y.c_str()) + "\n", error);
}

}  // namespace tavrin::sim
