// Kubeconfig files as they come from a careless copy, another tool or a broken disk: the
// registry build answers an error or an empty registry, never a crash or a hang, and its
// error texts never carry a credential.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "backend/config/config.h"

namespace tavrin::config {
namespace {

// Placed in every token so that each error text can be searched for it.
constexpr const char* kSecret = "s3cr3t-0123456789abcdef";

class ConfigBadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs of this binary out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("tavrin-badcfg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Binary mode keeps NUL and random bytes as given; each case reuses the name config and
  // overwrites the previous file.
  std::string write(const std::string& name, const std::string& text) {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  std::filesystem::path dir_;
};

// A fixed seed makes the byte string the same on every run, so a failing case can be replayed.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// A valid cluster and user, then whatever the case adds.
std::string withBase(const std::string& tail) {
  // The cluster is named prod, so a context named prod or Prod would resolve; the user u carries
  // kSecret as its token.
  return std::string("clusters:\n- name: prod\n  cluster: {server: https://127.0.0.1:1}\n") +
         "users:\n- name: u\n  user: {token: " + kSecret + "}\n" + tail;
}

TEST_F(ConfigBadInputTest, BrokenFilesGiveAnErrorOrAnEmptyRegistry) {
  std::string many_contexts = "contexts:\n";
  // The contexts are named c0, c1 and so on, and no cluster entry has such a name, so all twenty
  // thousand are skipped and the registry comes out empty.
  for (int i = 0; i < 20000; ++i) many_contexts += "- name: c" + std::to_string(i) + "\n  context: {cluster: x, user: u}\n";
  struct Case {
    const char* what;
    std::string text;
    bool loads;  // true: loads (possibly with no cluster); false: an error
  };
  // The explicit length 20 keeps the UTF-16 case's embedded NUL bytes, which a plain C string
  // would cut off at the first one.
  const Case cases[] = {
      {"random bytes", randomBytes(4096, 1), false},
      {"random bytes after a valid start", withBase("") + randomBytes(512, 2), false},
      {"NUL bytes inside", withBase("contexts:\n- name: prod\0\n  context: {cluster: prod, user: u}\n"), false},
      // YAML readers may decode UTF-16 (the Kubernetes client does): loading is fine, crashing not.
      {"UTF-16 text", std::string("\xff\xfe" "c\0l\0u\0s\0t\0e\0r\0s\0:\0", 20), true},
      {"deep flow nesting", std::string(100000, '[') + std::string(100000, ']'), false},
      {"deep block nesting", [] {
         std::string s;
         // Line i is indented by i spaces, giving 5000 nested mappings.
         for (int i = 0; i < 5000; ++i) s += std::string(i, ' ') + "a:\n";
         return s;
       }(), false},
      {"context is a text", withBase("contexts:\n- name: prod\n  context: prod\n"), false},
      {"context name is a list", withBase("contexts:\n- name: [prod]\n  context: {cluster: prod, user: u}\n"), false},
      {"context without a name", withBase("contexts:\n- context: {cluster: prod, user: u}\n"), true},
      {"context with no user", withBase("contexts:\n- name: prod\n  context: {cluster: prod}\n"), true},
      {"user names a missing user", withBase("contexts:\n- name: prod\n  context: {cluster: prod, user: ghost}\n"),
       false},
      {"server is not a URL", "clusters:\n- name: prod\n  cluster: {server: \"ht tp://\\x00\"}\nusers:\n- name: u\n"
                              "  user: {token: " + std::string(kSecret) + "}\ncontexts:\n- name: prod\n"
                              "  context: {cluster: prod, user: u}\n", false},
      {"token is a mapping", "clusters:\n- name: prod\n  cluster: {server: https://a}\nusers:\n- name: u\n"
                             "  user: {token: {a: " + std::string(kSecret) + "}}\n", false},
      {"alias loop under a key nobody reads", "a: &a [*a]\n", true},
      {"twenty thousand unmatched contexts", withBase(many_contexts), true},
      {"a 4 MB token", "users:\n- name: u\n  user: {token: " + std::string(4 << 20, 't') + "}\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto start = std::chrono::steady_clock::now();
    auto conf = NewConfig(write("config", c.text));
    // Checked per case, so a slow parse is reported without stopping the loop.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    if (c.loads) {
      EXPECT_TRUE(conf) << conf.error().message;
      continue;
    }
    // ASSERT ends the whole test at the first case that loads unexpectedly, before its error is
    // read.
    ASSERT_FALSE(conf);
    EXPECT_FALSE(conf.error().message.empty());
    // The secret is written into several cases' files; finding it here would mean the error quoted
    // the file.
    EXPECT_EQ(conf.error().message.find(kSecret), std::string::npos) << conf.error().message;
    EXPECT_LT(conf.error().message.size(), 2000u) << "the error echoes the file";
  }
}

}  // namespace
}  // namespace tavrin::config
