#include "backend/kube/rest_config_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace tavrin::kube {
namespace {

namespace fs = std::filesystem;

// Works in a scratch folder of its own and returns to the old working folder afterwards,
// because relative paths in a kubeconfig are taken relative to the working folder.
class ScratchDir {
 public:
  ScratchDir() {
    old_ = fs::current_path();
    char tmpl[] = "/tmp/tavrin-rcb-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::current_path(dir_);
  }
  ~ScratchDir() {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  const fs::path& path() const { return dir_; }
  void write(const std::string& rel, const std::string& text) const {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << text;
  }

 private:
  fs::path old_, dir_;
};

Kubeconfig parse(const std::string& text) {
  auto k = Kubeconfig::Parse(text, "test");
  if (!k) ADD_FAILURE() << k.error().message;
  return k ? *k : Kubeconfig{};
}

// A kubeconfig with one context "c" on cluster "cl" as user "u"; the bodies are given.
std::string oneContext(const std::string& cluster, const std::string& user, const std::string& extra = "") {
  return "clusters:\n- name: cl\n  cluster:\n" + cluster + "users:\n- name: u\n  user:\n" + user +
         "contexts:\n- name: c\n  context: {cluster: cl, user: u, namespace: ns1}\n" + extra;
}

const std::string kServer = "    server: https://127.0.0.1:6443\n";

struct ErrorCase {
  const char* what;
  std::string kubeconfig;
  std::string context;
  KubeconfigOverrides overrides;
  std::string error;
};

TEST(RestConfigBuilderTest, ErrorsReadLikeTheKubernetesClient) {
  ScratchDir scratch;
  const ErrorCase cases[] = {
      {"user entry missing, named by override", oneContext(kServer, "    token: s3cr3t\n"), "c",
       {"cl", "ghost", ""}, "auth info \"ghost\" does not exist"},
      {"context missing", oneContext(kServer, "    token: s3cr3t\n"), "nope", {}, "context \"nope\" does not exist"},
      {"cluster missing, named by override", oneContext(kServer, "    token: s3cr3t\n"), "c",
       {"elsewhere", "u", ""}, "cluster \"elsewhere\" does not exist"},
      {"cluster without server", oneContext("    tls-server-name: k\n", "    token: s3cr3t\n"), "c", {"cl", "u", ""},
       "invalid configuration: no server found for cluster \"cl\""},
      {"context with no cluster at all",
       "users:\n- name: u\n  user: {token: s3cr3t}\ncontexts:\n- name: c\n  context: {user: u}\n", "c", {},
       "invalid configuration: no configuration has been provided, try setting KUBERNETES_MASTER environment variable"},
      {"token and basic auth", oneContext(kServer, "    token: s3cr3t\n    username: a\n    password: s3cr3t2\n"), "c",
       {"cl", "u", ""},
       "invalid configuration: more than one authentication method found for u; found [token basicAuth], only one is allowed"},
      {"client certificate without key", oneContext(kServer, "    client-certificate-data: Y2VydA==\n"), "c",
       {"cl", "u", ""},
       "invalid configuration: client-key-data or client-key must be specified for u to use the clientCert "
       "authentication method."},
      {"client key file missing", oneContext(kServer, "    client-certificate-data: Y2VydA==\n    client-key: k/key.pem\n"),
       "c", {"cl", "u", ""},
       "invalid configuration: unable to read client-key k/key.pem for u due to open k/key.pem: no such file or directory"},
      {"CA file missing", oneContext(kServer + "    certificate-authority: ca.pem\n", "    token: s3cr3t\n"), "c",
       {"cl", "u", ""},
       "invalid configuration: unable to read certificate-authority ca.pem for cl due to open ca.pem: no such file or "
       "directory"},
      {"exec without apiVersion, with a nameless variable",
       oneContext(kServer, "    exec:\n      command: tok\n      env: [{value: s3cr3t}]\n"), "c", {"cl", "u", ""},
       "invalid configuration: [apiVersion must be specified for u to use exec authentication plugin, env variable name "
       "must be specified for u to use exec authentication plugin]"},
      {"exec and auth-provider together",
       oneContext(kServer, "    exec: {command: tok, apiVersion: client.authentication.k8s.io/v1}\n"
                           "    auth-provider: {name: oidc}\n"),
       "c", {"cl", "u", ""}, "invalid configuration: authProvider cannot be provided in combination with an exec plugin for u"},
      {"proxy with unsupported scheme keeps its password out",
       oneContext(kServer + "    proxy-url: ftp://bob:s3cr3t@proxy:21\n", "    token: abc\n"), "c", {"cl", "u", ""},
       "invalid configuration: invalid 'proxy-url' \"ftp://bob:xxxxx@proxy:21\" for cluster \"cl\": unsupported scheme "
       "\"ftp\", must be http, https, or socks5"},
      {"token file missing", oneContext(kServer, "    tokenFile: tok/none\n"), "c", {"cl", "u", ""},
       "open tok/none: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto rc = RestConfigBuilder::Build(parse(c.kubeconfig), c.context, c.overrides);
    ASSERT_FALSE(rc) << c.what;
    EXPECT_EQ(rc.error().message, c.error) << c.what;
    EXPECT_EQ(rc.error().message.find("s3cr3t"), std::string::npos) << c.what;
  }
}

TEST(RestConfigBuilderTest, BuildsEachKindOfUser) {
  ScratchDir scratch;
  scratch.write("secrets/token", "  file-token\n");
  scratch.write("certs/client.crt", "CERT");
  scratch.write("certs/client.key", "KEY");
  scratch.write("certs/ca.crt", "CA");

  struct Case {
    const char* what;
    std::string cluster, user;
    std::function<void(const RestConfig&)> check;
  };
  const std::string caData = "    certificate-authority-data: Q0E=\n    tls-server-name: kube\n";
  const Case cases[] = {
      {"token", kServer + caData, "    token: tok\n",
       [](const RestConfig& rc) {
         EXPECT_EQ(rc.host, "https://127.0.0.1:6443");
         EXPECT_EQ(rc.bearer_token, "tok");
         EXPECT_EQ(rc.ca_data, "CA");
         EXPECT_EQ(rc.tls_server_name, "kube");
         EXPECT_EQ(rc.namespace_, "ns1");
         EXPECT_FALSE(rc.exec.has_value());
       }},
      {"token file, relative to the working folder", kServer, "    tokenFile: secrets/token\n",
       [](const RestConfig& rc) {
         EXPECT_EQ(rc.bearer_token, "file-token");
         EXPECT_EQ(rc.bearer_token_file, "secrets/token");
       }},
      {"certificate files kept as written", kServer + "    certificate-authority: certs/ca.crt\n",
       "    client-certificate: certs/client.crt\n    client-key: certs/client.key\n",
       [](const RestConfig& rc) {
         EXPECT_EQ(rc.cert_file, "certs/client.crt");
         EXPECT_EQ(rc.key_file, "certs/client.key");
         EXPECT_EQ(rc.ca_file, "certs/ca.crt");
         EXPECT_TRUE(rc.cert_data.empty());
       }},
      {"certificate data", kServer + "    insecure-skip-tls-verify: true\n",
       "    client-certificate-data: Y2VydA==\n    client-key-data: a2V5\n",
       [](const RestConfig& rc) {
         EXPECT_EQ(rc.cert_data, "cert");
         EXPECT_EQ(rc.key_data, "key");
         EXPECT_TRUE(rc.insecure_skip_tls_verify);
       }},
      {"basic auth", kServer, "    username: alice\n    password: pw\n",
       [](const RestConfig& rc) {
         EXPECT_EQ(rc.username, "alice");
         EXPECT_EQ(rc.password, "pw");
       }},
      {"exec plugin", kServer,
       "    exec:\n      apiVersion: client.authentication.k8s.io/v1beta1\n      command: ./get-token\n"
       "      args: [a, b]\n      env: [{name: A, value: '1'}]\n      installHint: \"\\e[31mget it\\e[0m\"\n"
       "      provideClusterInfo: true\n",
       [](const RestConfig& rc) {
         ASSERT_TRUE(rc.exec.has_value());
         EXPECT_EQ(rc.exec->api_version, "client.authentication.k8s.io/v1beta1");
         EXPECT_EQ(rc.exec->command, "./get-token");
         EXPECT_EQ(rc.exec->args, (std::vector<std::string>{"a", "b"}));
         ASSERT_EQ(rc.exec->env.size(), 1u);
         EXPECT_EQ(rc.exec->env[0], (std::pair<std::string, std::string>{"A", "1"}));
         EXPECT_EQ(rc.exec->install_hint, "get it");
         EXPECT_TRUE(rc.exec->provide_cluster_info);
       }},
      {"auth provider passed on, unknown ones too", kServer,
       "    auth-provider:\n      name: gcp\n      config: {access-token: x}\n",
       [](const RestConfig& rc) {
         EXPECT_EQ(rc.auth_provider, "gcp");
         EXPECT_EQ(rc.auth_provider_config.at("access-token"), "x");
       }},
      {"proxy and a path prefix; query dropped",
       "    server: https://h:1/prefix/?x=1#f\n    proxy-url: http://p:3128\n", "    token: t\n",
       [](const RestConfig& rc) {
         EXPECT_EQ(rc.host, "https://h:1/prefix/");
         EXPECT_EQ(rc.proxy_url, "http://p:3128");
       }},
      {"plain HTTP gets no credentials", "    server: http://127.0.0.1:8080\n    certificate-authority-data: Q0E=\n",
       "    token: tok\n",
       [](const RestConfig& rc) {
         EXPECT_EQ(rc.host, "http://127.0.0.1:8080");
         EXPECT_TRUE(rc.bearer_token.empty());
         EXPECT_TRUE(rc.ca_data.empty());
       }},
      {"server without a scheme is plain HTTP", "    server: 127.0.0.1:8080\n", "    token: tok\n",
       [](const RestConfig& rc) {
         EXPECT_EQ(rc.host, "http://127.0.0.1:8080");
         EXPECT_TRUE(rc.bearer_token.empty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto rc = RestConfigBuilder::Build(parse(oneContext(c.cluster, c.user)), "c", {"cl", "u", "ns1"});
    ASSERT_TRUE(rc) << rc.error().message;
    c.check(*rc);
    EXPECT_EQ(rc->timeout.count(), 0);
  }
}

TEST(RestConfigBuilderTest, RelativePathsAreNotResolvedAgainstTheKubeconfigFolder) {
  ScratchDir scratch;
  // The certificate sits beside the kubeconfig, but the working folder is elsewhere.
  scratch.write("kube/certs/client.crt", "CERT");
  scratch.write("kube/certs/client.key", "KEY");
  scratch.write("kube/config", oneContext(kServer, "    client-certificate: certs/client.crt\n    client-key: certs/client.key\n"));
  auto k = Kubeconfig::Load((scratch.path() / "kube/config").string());
  ASSERT_TRUE(k) << k.error().message;
  auto rc = RestConfigBuilder::Build(*k, "c", {"cl", "u", ""});
  ASSERT_FALSE(rc);
  EXPECT_EQ(rc.error().message,
            "invalid configuration: [unable to read client-cert certs/client.crt for u due to open certs/client.crt: no "
            "such file or directory, unable to read client-key certs/client.key for u due to open certs/client.key: no "
            "such file or directory]");

  fs::current_path(scratch.path() / "kube");
  rc = RestConfigBuilder::Build(*k, "c", {"cl", "u", ""});
  ASSERT_TRUE(rc) << rc.error().message;
  EXPECT_EQ(rc->cert_file, "certs/client.crt");
}

TEST(RestConfigBuilderTest, ContextSelectionAndOverrides) {
  const auto k = parse(
      "current-context: second\n"
      "clusters:\n- name: one\n  cluster: {server: 'https://one'}\n- name: two\n  cluster: {server: 'https://two'}\n"
      "users:\n- name: u1\n  user: {token: t1}\n- name: u2\n  user: {token: t2}\n"
      "contexts:\n- name: first\n  context: {cluster: one, user: u1, namespace: a}\n"
      "- name: second\n  context: {cluster: two, user: u2}\n"
      "- name: dangling\n  context: {cluster: one, user: gone}\n");
  struct Case {
    std::string context;
    KubeconfigOverrides overrides;
    std::string host, token, ns;
  };
  const Case cases[] = {
      {"first", {}, "https://one", "t1", "a"},
      {"", {}, "https://two", "t2", ""},                       // the current context
      {"first", {"two", "u2", "b"}, "https://two", "t2", "b"},  // overrides win
      {"first", {"", "", "c"}, "https://one", "t1", "c"},       // empty overrides leave the context's own
      {"dangling", {}, "https://one", "", ""},                  // a user missing but not asked for: anonymous
  };
  for (const auto& c : cases) {
    auto rc = RestConfigBuilder::Build(k, c.context, c.overrides);
    ASSERT_TRUE(rc) << c.context << ": " << rc.error().message;
    EXPECT_EQ(rc->host, c.host) << c.context;
    EXPECT_EQ(rc->bearer_token, c.token) << c.context;
    EXPECT_EQ(rc->namespace_, c.ns) << c.context;
  }
}

}  // namespace
}  // namespace tavrin::kube
