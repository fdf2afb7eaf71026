/*
 * Tests for loading and parsing the client configuration file. One shared fixture exists in YAML
 * and JSON forms and must read the same either way. Table-driven cases cover empty, missing,
 * unreadable and broken files, and malformed documents whose error texts must match the Kubernetes
 * client's wording exactly. A last test checks shapes the parser must accept: wrapped base64, null
 * bodies, unknown keys and null list entries.
 */
#include "backend/kube/kubeconfig.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavrin::kube {
namespace {

// The fixture directory comes from a build-time macro; the tests join file names onto it with "/",
// and one case loads the directory itself.
const std::string kData = TAVRIN_KUBECONFIG_TESTDATA;

// Checks every field of the full fixture through both the lists and the Find lookups; `which`
// names the file in any failure trace.
void expectFullFixture(const Kubeconfig& k, const std::string& which) {
  SCOPED_TRACE(which);
  EXPECT_EQ(k.current_context, "dev");
  // Comparing clusters[0] by name checks that the file's entry order is kept, not only that
  // lookups work.
  ASSERT_EQ(k.clusters.size(), 2u);
  EXPECT_EQ(k.clusters[0].first, "dev");
  const auto* dev = k.FindCluster("dev");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->server, "https://127.0.0.1:6443");
  EXPECT_EQ(dev->certificate_authority_data,
            "-----BEGIN CERTIFICATE-----\nABC\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(dev->tls_server_name, "kubernetes");
  EXPECT_EQ(dev->proxy_url, "http://proxy.local:3128");
  EXPECT_FALSE(dev->insecure_skip_tls_verify);
  const auto* files = k.FindCluster("files");
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->certificate_authority, "certs/ca.crt");
  EXPECT_TRUE(files->insecure_skip_tls_verify);

  // There are five users, one per credential style: token, inline cert, file paths, exec plugin
  // and auth provider.
  ASSERT_EQ(k.users.size(), 5u);
  EXPECT_EQ(k.FindUser("token-user")->token, "s3cr3t-token");
  EXPECT_EQ(k.FindUser("cert-user")->client_certificate_data, "cert");
  EXPECT_EQ(k.FindUser("cert-user")->client_key_data, "key");
  const auto* fu = k.FindUser("file-user");
  EXPECT_EQ(fu->client_certificate, "certs/client.crt");
  EXPECT_EQ(fu->client_key, "certs/client.key");
  EXPECT_EQ(fu->token_file, "token.txt");
  EXPECT_EQ(fu->username, "alice");
  EXPECT_EQ(fu->password, "s3cr3t-pass");
  const auto* eu = k.FindUser("exec-user");
  ASSERT_TRUE(eu->exec.has_value());
  EXPECT_EQ(eu->exec->api_version, "client.authentication.k8s.io/v1");
  EXPECT_EQ(eu->exec->command, "get-token");
  EXPECT_EQ(eu->exec->args, (std::vector<std::string>{"--cluster", "dev"}));
  ASSERT_EQ(eu->exec->env.size(), 1u);
  EXPECT_EQ(eu->exec->env[0].name, "MODE");
  EXPECT_EQ(eu->exec->env[0].value, "fast");
  EXPECT_EQ(eu->exec->install_hint, "install get-token");
  EXPECT_TRUE(eu->exec->provide_cluster_info);
  const auto* ou = k.FindUser("oidc-user");
  ASSERT_TRUE(ou->auth_provider.has_value());
  EXPECT_EQ(ou->auth_provider->name, "oidc");
  EXPECT_EQ(ou->auth_provider->config.at("id-token"), "s3cr3t-id");

  ASSERT_EQ(k.contexts.size(), 2u);
  const auto* ctx = k.FindContext("dev");
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->cluster, "dev");
  EXPECT_EQ(ctx->user, "token-user");
  EXPECT_EQ(ctx->namespace_, "team-a");
  // A context with no namespace in the fixture reads back as an empty string, not as an error.
  EXPECT_EQ(k.FindContext("files")->namespace_, "");
  // An unknown name gives nullptr rather than failing.
  EXPECT_EQ(k.FindContext("nope"), nullptr);
}

TEST(KubeconfigLoadTest, YamlAndJsonReadAlike) {
  // Both fixture forms go through Load, so each pass covers file reading as well as parsing.
  for (const char* name : {"full.yaml", "full.json"}) {
    auto k = Kubeconfig::Load(kData + "/" + name);
    ASSERT_TRUE(k) << k.error().message;
    expectFullFixture(*k, name);
  }
}

TEST(KubeconfigLoadTest, FilesThatAreEmptyOrFail) {
  struct Case {
    std::string path;
    // An empty expectation means the file must load and yield no clusters, users, contexts or
    // current context.
    std::string error;  // "" : loads, and is empty
  };
  const std::string dir = kData;
  const Case cases[] = {
      {dir + "/empty.yaml", ""},
      {dir + "/comments.yaml", ""},
      {dir + "/missing.yaml", "open " + dir + "/missing.yaml: no such file or directory"},
      {dir, "read " + dir + ": is a directory"},
      {dir + "/broken.yaml", "error loading config file \"" + dir + "/broken.yaml\": yaml: line "},
  };
  for (const auto& c : cases) {
    auto k = Kubeconfig::Load(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(k) << c.path << ": " << k.error().message;
      EXPECT_TRUE(k->clusters.empty() && k->users.empty() && k->contexts.empty()) << c.path;
      EXPECT_EQ(k->current_context, "");
    } else {
      ASSERT_FALSE(k) << c.path;
      // rfind with position 0 is a starts-with test: it can only match at the start of the
      // message.
      EXPECT_EQ(k.error().message.rfind(c.error, 0), 0u) << k.error().message;
    }
  }
}

TEST(KubeconfigParseTest, MalformedDocuments) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // after the "error loading config file" prefix
  };
  const Case cases[] = {
      {"not a mapping", "just words\n", "not a kubeconfig: the document is not a mapping"},
      {"a list at the top", "- a\n- b\n", "not a kubeconfig: the document is not a mapping"},
      {"clusters not a list", "clusters: {a: 1}\n", "clusters: expected a list"},
      {"entry not a mapping", "users:\n- hello\n", "users[0]: expected a mapping"},
      {"bad boolean", "clusters:\n- name: a\n  cluster:\n    insecure-skip-tls-verify: maybe\n",
       "clusters[0].cluster.insecure-skip-tls-verify: expected true or false"},
      {"server not a string", "clusters:\n- name: a\n  cluster:\n    server: [1, 2]\n",
       "clusters[0].cluster.server: expected a string"},
      {"key data not base64", "users:\n- name: u\n  user:\n    client-key-data: s3cr3t*key\n",
       "users[0].user.client-key-data: illegal base64 data at input byte 6"},
      {"base64 cut short", "users:\n- name: u\n  user:\n    client-certificate-data: YWJjZA\n",
       "users[0].user.client-certificate-data: illegal base64 data at input byte 6"},
      {"duplicate cluster", "clusters:\n- name: a\n- name: a\n",
       "error converting *[]NamedCluster into *map[string]*api.Cluster: duplicate name \"a\" in list"},
      {"duplicate user", "users:\n- name: u\n  user: {token: s3cr3t}\n- name: u\n",
       "error converting *[]NamedAuthInfo into *map[string]*api.AuthInfo: duplicate name \"u\" in list"},
      {"exec args not strings", "users:\n- name: u\n  user:\n    exec:\n      args: [[1]]\n",
       "users[0].user.exec.args[0]: expected a string"},
      {"auth-provider config nested", "users:\n- name: u\n  user:\n    auth-provider:\n      config: {a: {b: c}}\n",
       "users[0].user.auth-provider.config: expected a mapping of strings"},
  };
  for (const auto& c : cases) {
    // Every case uses the origin "/x/config", so each message must begin with the quoted origin
    // prefix built below.
    auto k = Kubeconfig::Parse(c.text, "/x/config");
    ASSERT_FALSE(k) << c.what;
    EXPECT_EQ(k.error().message, "error loading config file \"/x/config\": " + c.error) << c.what;
    // Several inputs hold values spelled with "s3cr3t"; no error text may echo them, even when the
    // value itself is the bad field.
    EXPECT_EQ(k.error().message.find("s3cr3t"), std::string::npos) << c.what;
  }
}

// The three-item cluster list ends with a bare "-" (a null entry). Only two clusters come back, so
// the null entry is dropped rather than rejected.
TEST(KubeconfigParseTest, LenientShapesTheKubernetesClientAccepts) {
  // Base64 data wrapped over lines, null bodies, unknown keys, a list holding a null entry.
  const std::string text =
      "clusters:\n"
      "- name: a\n"
      "  cluster:\n"
      "    certificate-authority-data: |\n"
      "      aGVsbG8g\n"
      "      d29ybGQ=\n"
      "    future-field: 1\n"
      "- name: b\n"
      "  cluster:\n"
      "-\n"
      "contexts:\n"
      "- name: Ünïcode\n"
      "  context: {cluster: a}\n"
      "users: []\n";
  auto k = Kubeconfig::Parse(text, "t");
  ASSERT_TRUE(k) << k.error().message;
  ASSERT_EQ(k->clusters.size(), 2u);
  EXPECT_EQ(k->clusters[0].second.certificate_authority_data, "hello world");
  // Cluster "b" has a null body, which loads as a cluster with every field empty.
  EXPECT_EQ(k->clusters[1].second.server, "");
  // A non-ASCII context name must survive parsing byte for byte and still be found by name.
  ASSERT_NE(k->FindContext("Ünïcode"), nullptr);
}

}  // namespace
}  // namespace tavrin::kube
