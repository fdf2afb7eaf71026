/*
 * Table test of KubeconfigPath::Choose: each case gives an environment as a map, and a lambda
 * answers the environment lookups from that map. The result's path or error text is then compared
 * with the expected string. Some cases exist only on Windows or only elsewhere, because the home
 * variable and its error text differ by platform.
 */
#include "main/kubeconfig_path.h"

#include <gtest/gtest.h>

#include <map>

namespace tavrin {
namespace {

TEST(KubeconfigPathTest, Rule) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool ok;
    const char* result;  // path, or error text
  };
  const Case cases[] = {
      {"KUBECONFIG wins", {{"KUBECONFIG", "/k/c"}, {"HOME", "/home/ana"}}, true, "/k/c"},
      {"present but empty is the empty path", {{"KUBECONFIG", ""}, {"HOME", "/home/ana"}}, true, ""},
      {"a list is one path", {{"KUBECONFIG", "/a/one:/b/two"}}, true, "/a/one:/b/two"},
      {"not trimmed", {{"KUBECONFIG", " /a "}}, true, " /a "},
      {"home joined with forward slashes", {{"HOME", "/home/ana"}}, true, "/home/ana/.kube/config.yaml"},
#ifdef _WIN32
      {"home without HOME", {{"USERPROFILE", "C:\\Users\\ana"}}, true, "C:\\Users\\ana/.kube/config.yaml"},
      {"no home", {}, false, "%userprofile% is not defined"},
#else
      {"no home", {}, false, "$HOME is not defined"},
      {"empty home", {{"HOME", ""}}, false, "$HOME is not defined"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = KubeconfigPath::Choose([&](const std::string& k) -> std::optional<std::string> {
      auto it = c.env.find(k);
      // A key missing from the map reads as absent, which is not the same as a key mapped to the
      // empty string; the empty-KUBECONFIG case depends on that difference.
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(got.ok, c.ok);
    // Only one of the two strings is compared: the path when success is expected, the error text
    // otherwise.
    EXPECT_EQ(c.ok ? got.path : got.error, c.result);
  }
}

}  // namespace
}  // namespace tavrin
