/*
 * Checks selector parsing and matching against two fixed label sets, one with a plain key and one
 * with a prefixed key, and checks that malformed selectors fail with the API server's "unable to
 * parse requirement" prefix. Each table row gives the expected match result for both label sets.
 */
#include "tools/kube-sim/label_selector.h"

#include <gtest/gtest.h>

namespace tavrin::sim {
namespace {

TEST(LabelSelector, MatchesLikeTheApiServer) {
  Labels web{{"app", "web"}, {"tier", "frontend"}};
  Labels api{{"app.kubernetes.io/name", "web-api"}};
  struct Case {
    const char* selector;
    bool web, api;
  } cases[] = {
      {"", true, true},
      {"app=web", true, false},
      {"app==web", true, false},
      {"app!=web", false, true},
      {"app", true, false},
      {"!app", false, true},
      {"app in (web, shop)", true, false},
      {"app notin (web)", false, true},
      {"app=web,tier=frontend", true, false},
      {"app=web,tier=backend", false, false},
      {"app.kubernetes.io/name=web-api", false, true},
  };
  for (const auto& c : cases) {
    LabelSelector s;
    std::string err;
    ASSERT_TRUE(s.Parse(c.selector, err)) << c.selector << ": " << err;
    EXPECT_EQ(s.Matches(web), c.web) << c.selector;
    EXPECT_EQ(s.Matches(api), c.api) << c.selector;
  }
}

TEST(LabelSelector, RejectsMalformed) {
  // Covers an empty value list, an unclosed set, a missing key, a bad value start, empty parts, a
  // set word without parentheses and a bare key followed by a second word.
  for (const char* bad : {"app=(", "app in (a", "=web", "app=-x", ",", "app in", "a b"}) {
    LabelSelector s;
    std::string err;
    EXPECT_FALSE(s.Parse(bad, err)) << bad;
    EXPECT_TRUE(err.starts_with("unable to parse requirement")) << bad << ": " << err;
  }
}

}  // namespace
}  // namespace tavrin::sim
