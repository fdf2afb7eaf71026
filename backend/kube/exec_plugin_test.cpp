/*
 * Tests running credential plugins and parsing their answers, then the Authenticator that turns
 * cluster settings into an Authorization header. Fixture tests write small shell scripts into a
 * fresh temporary directory and run them as plugins, so each case controls what the plugin prints,
 * how it exits and how long it takes. Parsing tests call Parse and ParseTimestamp directly, with
 * no process. The caching test counts plugin runs in a file that the script updates, so the token
 * number shows how often the plugin was started.
 */
#include "backend/kube/exec_plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "backend/kube/authenticator.h"

namespace tavrin::kube {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ExecPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable. Each test
    // gets its own directory, and TearDown removes it with everything inside.
    char tmpl[] = "/tmp/tavrin-exec-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, before chmod runs.
    // Mode 0755 makes the script executable, so it can be run as the plugin command.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }

  // Defaults to the v1 API version. Cases that need v1beta1 or a version mismatch pass it
  // explicitly.
  ExecCredentialConfig config(const std::string& command, const std::string& api = "client.authentication.k8s.io/v1") {
    ExecCredentialConfig c;
    c.api_version = api;
    c.command = command;
    return c;
  }

  std::string dir_;
};

TEST_F(ExecPluginTest, RunsPluginWithArgsEnvAndExecInfo) {
  // The token echoes what the plugin saw, so one run checks arguments, env and exec info.
  auto cmd = script("plugin", R"(
info=$(printf '%s' "$KUBERNETES_EXEC_INFO" | tr -d '"{}:,' )
printf '{"apiVersion":"client.authentication.k8s.io/v1beta1","kind":"ExecCredential","status":{"token":"%s|%s|%s"}}' "$1" "$TEAM" "$info"
)");
  RestConfig rc;
  rc.host = "https://127.0.0.1:6443";
  rc.ca_data = "PEM";
  // The plugin answers with v1beta1, so the config asks for that version too; the Failures test
  // shows that a mismatch is refused.
  rc.exec = config(cmd, "client.authentication.k8s.io/v1beta1");
  rc.exec->args = {"--flag"};
  rc.exec->env = {{"TEAM", "blue"}};
  rc.exec->provide_cluster_info = true;
  ExecPlugin plugin(*rc.exec, ExecPlugin::ExecInfo(rc));
  auto cred = plugin.Run(5s);
  ASSERT_TRUE(cred) << cred.error().message;
  EXPECT_EQ(cred->token,
            "--flag|blue|kindExecCredentialapiVersionclient.authentication.k8s.io/v1beta1specinteractivefalse"
            "clusterserverhttps//127.0.0.16443certificate-authority-dataUEVN");
}

TEST_F(ExecPluginTest, Failures) {
  struct Case {
    std::string name, body, want;
  } cases[] = {
      {"exit1", "echo oops >&2\nexit 3\n", "getting credentials: exec: executable %CMD% failed with exit code 3"},
      {"wrongversion",
       R"(echo '{"apiVersion":"client.authentication.k8s.io/v1beta1","kind":"ExecCredential","status":{"token":"t"}}')",
       "getting credentials: exec plugin is configured to use API version client.authentication.k8s.io/v1, plugin "
       "returned version client.authentication.k8s.io/v1beta1"},
      {"garbage", "echo hello\n", "getting credentials: decoding stdout: the plugin did not print an ExecCredential object"},
      {"nothing",
       R"(echo '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{}}')",
       "getting credentials: exec plugin didn't return a token or cert/key pair"},
      {"slow", "sleep 30\n", "getting credentials: exec: executable %CMD% did not answer within 300ms and was killed"},
  };
  for (const auto& c : cases) {
    auto cmd = script(c.name, c.body);
    // The default config expects v1, which the wrongversion case contradicts. "{}" is enough as
    // exec info because these scripts ignore it.
    ExecPlugin plugin(config(cmd), "{}");
    auto start = std::chrono::steady_clock::now();
    // The slow case sleeps 30 seconds, so the 300ms timeout must kill it. The 5-second bound below
    // checks that Run returns without waiting for the script to finish.
    auto cred = plugin.Run(300ms);
    ASSERT_FALSE(cred) << c.name;
    std::string want = c.want;
    // The script path depends on the random temporary directory, so expected messages carry a
    // %CMD% marker that is replaced here with the real path.
    if (auto p = want.find("%CMD%"); p != std::string::npos) want.replace(p, 5, cmd);
    EXPECT_EQ(cred.error().message, want) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
  }
}

TEST_F(ExecPluginTest, MissingCommandShowsInstallHint) {
  auto c = config("tavrin-no-such-plugin");
  c.install_hint = "Install it with: apt install foo";
  auto cred = ExecPlugin(c, "{}").Run(1s);
  ASSERT_FALSE(cred);
  // The command names no existing file, so the error must say the executable was not found and
  // then append the configured install hint.
  EXPECT_NE(cred.error().message.find("exec: executable tavrin-no-such-plugin not found"), std::string::npos);
  EXPECT_NE(cred.error().message.find("Install it with: apt install foo"), std::string::npos);
}

TEST(ExecCredentialParse, CertificatesAndExpiry) {
  auto cred = ExecPlugin::Parse(
      R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"clientCertificateData":"C","clientKeyData":"K","expirationTimestamp":"2030-01-02T03:04:05Z"}})",
      "client.authentication.k8s.io/v1");
  ASSERT_TRUE(cred);
  EXPECT_EQ(cred->client_certificate_pem, "C");
  EXPECT_EQ(cred->client_key_pem, "K");
  ASSERT_TRUE(cred->expiry);
  // 1893553445 is 2030-01-02T03:04:05Z in Unix seconds, the same instant the Timestamps test
  // checks.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*cred->expiry), 1893553445);

  // A certificate without its key is neither a token nor a cert/key pair, so Parse refuses it.
  auto half = ExecPlugin::Parse(
      R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"clientCertificateData":"C"}})",
      "client.authentication.k8s.io/v1");
  EXPECT_FALSE(half);
}

TEST(ExecCredentialParse, Timestamps) {
  struct Case {
    const char* text;
    std::optional<long long> want;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2030-01-02T03:04:05.123456Z", 1893553445},
      {"2030-01-02T04:04:05+01:00", 1893553445},
      {"2030-01-02T03:04:05", std::nullopt},
      {"yesterday", std::nullopt},
      {"9999-12-31T23:59:59Z", std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point::max())},
  };
  for (const auto& c : cases) {
    // to_time_t drops fractions of a second, and 04:04:05 at +01:00 is the same instant as
    // 03:04:05Z, so three texts map to one value. A time without an offset is refused. A year-9999
    // time, past the clock's range, is expected to come back as the latest representable
    // time_point.
    auto t = ExecPlugin::ParseTimestamp(c.text);
    ASSERT_EQ(t.has_value(), c.want.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(std::chrono::system_clock::to_time_t(*t), *c.want) << c.text;
    }
  }
}

// The credential is reused until it expires or is refused, then fetched again.
TEST_F(ExecPluginTest, AuthenticatorCachesUntilExpiryOrRefusal) {
  // Each plugin run reads this file, adds one, writes it back and prints tok-N, so N is the number
  // of runs so far.
  std::string counter = dir_ + "/count";
  auto make = [&](const std::string& name, const std::string& expiry) {
    return script(name, "n=$(cat " + counter + " 2>/dev/null || echo 0); n=$((n+1)); echo $n > " + counter +
                            "\nprintf '{\"apiVersion\":\"client.authentication.k8s.io/v1\",\"kind\":\"ExecCredential\","
                            "\"status\":{\"token\":\"tok-%s\"" +
                            expiry + "}}' $n\n");
  };
  {
    RestConfig rc;
    rc.host = "https://127.0.0.1:1";
    rc.exec = config(make("fresh", ",\"expirationTimestamp\":\"2999-01-01T00:00:00Z\""));
    auto auth = Authenticator::Create(rc);
    ASSERT_TRUE(auth);
    // With an expiry far in the future, the second Current reuses the cached tok-1 instead of
    // running the plugin again.
    auto a1 = (*auth)->Current(5s);
    auto a2 = (*auth)->Current(5s);
    ASSERT_TRUE(a1 && a2);
    EXPECT_EQ(a1->authorization, "Bearer tok-1");
    EXPECT_EQ(a2->authorization, "Bearer tok-1");
    (*auth)->Invalidate(*a2);
    // Invalidating the refused credential drops the cache, so this Current runs the plugin a
    // second time and gets tok-2.
    auto a3 = (*auth)->Current(5s);
    ASSERT_TRUE(a3);
    EXPECT_EQ(a3->authorization, "Bearer tok-2");
  }
  // Resets the run count so the second block starts again at tok-1.
  fs::remove(counter);
  {
    RestConfig rc;
    rc.host = "https://127.0.0.1:1";
    rc.exec = config(make("expired", ",\"expirationTimestamp\":\"2001-01-01T00:00:00Z\""));
    auto auth = Authenticator::Create(rc);
    ASSERT_TRUE(auth);
    // An expiry already in the past makes every Current fetch anew, so consecutive calls see tok-1
    // and then tok-2.
    EXPECT_EQ((*auth)->Current(5s)->authorization, "Bearer tok-1");
    EXPECT_EQ((*auth)->Current(5s)->authorization, "Bearer tok-2");
  }
}

// Each case either fails with want_error, at Create or at Current, or succeeds with want_header.
// The loop accepts the error from whichever step reports it.
TEST(AuthenticatorTest, Kinds) {
  struct Case {
    const char* name;
    RestConfig rc;
    std::string want_header;
    std::string want_error;
  };
  auto with = [](auto f) {
    RestConfig rc;
    rc.host = "https://127.0.0.1:1";
    f(rc);
    return rc;
  };
  Case cases[] = {
      {"token", with([](RestConfig& r) { r.bearer_token = "abc"; }), "Bearer abc", ""},
      {"basic", with([](RestConfig& r) { r.username = "admin", r.password = "s3cret"; }), "Basic YWRtaW46czNjcmV0", ""},
      {"oidc",
       with([](RestConfig& r) {
         r.auth_provider = "oidc";
         r.auth_provider_config["id-token"] = "idt";
       }),
       "Bearer idt", ""},
      {"other provider", with([](RestConfig& r) { r.auth_provider = "gcp"; }), "",
       "no Auth Provider found for name \"gcp\""},
      {"none", with([](RestConfig&) {}), "", ""},
      {"token file missing", with([](RestConfig& r) { r.bearer_token_file = "/nonexistent/token"; }), "",
       "open /nonexistent/token: no such file or directory"},
  };
  for (auto& c : cases) {
    auto auth = Authenticator::Create(c.rc);
    if (!auth) {
      EXPECT_EQ(auth.error().message, c.want_error) << c.name;
      continue;
    }
    auto a = (*auth)->Current(1s);
    if (!a) {
      EXPECT_EQ(a.error().message, c.want_error) << c.name;
      continue;
    }
    EXPECT_TRUE(c.want_error.empty()) << c.name;
    EXPECT_EQ(a->authorization, c.want_header) << c.name;
  }
}

}  // namespace
}  // namespace tavrin::kube
