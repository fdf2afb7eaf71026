/*
 * Tests the argument rules through a table run on NormaliseArguments directly. It then checks that
 * Call reaches the dispatcher only for a known method whose arguments pass those rules.
 */
#include "backend/shell/bridge_binding.h"

#include <gtest/gtest.h>

namespace tavrin::shell {
namespace {

TEST(BridgeBindingTest, ArgumentRules) {
  struct Case {
    const char* args;
    std::size_t arity;
    bool ok;
    const char* body;  // normalised arguments, or a piece of the error text
  };
  const Case cases[] = {
      {R"([])", 0, true, "[]"},
      {R"(["ctx",""])", 2, true, R"(["ctx",""])"},
      {R"([null,"ns"])", 2, true, R"(["","ns"])"},
      {R"(["a","b","c"])", 3, true, R"(["a","b","c"])"},
      {R"(["\u00e4\n\"x\""])", 1, true, R"(["ä\n\"x\""])"},
      {R"(["ctx"])", 2, false, "received 1 arguments, expected 2"},
      {R"([])", 1, false, "received 0 arguments, expected 1"},
      {R"(["a","b"])", 0, false, "received 2 arguments, expected 0"},
      {R"([1,"x"])", 2, false, "argument 1 must be a string, got number"},
      {R"(["x",true])", 2, false, "argument 2 must be a string, got boolean"},
      {R"(["x",["y"]])", 2, false, "argument 2 must be a string, got array"},
      {R"(["x",{}])", 2, false, "argument 2 must be a string, got object"},
      {R"({"0":"x"})", 1, false, "not a JSON array"},
      {R"(["x")", 1, false, "not a JSON array"},
      {R"()", 0, false, "not a JSON array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    BridgeAnswer a = BridgeBinding::NormaliseArguments("svc", BoundMethod{"M", c.arity}, c.args);
    EXPECT_EQ(a.ok, c.ok) << a.body;
    if (c.ok) {
      EXPECT_EQ(a.body, c.body);
    } else {
      EXPECT_NE(a.body.find(c.body), std::string::npos) << a.body;
      // Every error text must begin with the service and method, as in "svc.M: ".
      EXPECT_EQ(a.body.rfind("svc.M: ", 0), 0u) << a.body;
    }
  }
}

TEST(BridgeBindingTest, CallRunsOnlyValidCallsOfKnownMethods) {
  int calls = 0;
  std::string seen;
  // httpsrvService binds no methods, so every call to it fails before dispatch.
  BridgeBinding b({{"clusterService", {{"GetPods", 2}, {"GetClusters", 0}}}, {"httpsrvService", {}}},
                  [&](std::string_view s, std::string_view m, std::string_view args) {
                    ++calls;
                    seen = std::string(s) + "." + std::string(m) + std::string(args);
                    return BridgeAnswer{true, "{}"};
                  });
  EXPECT_TRUE(b.Call("clusterService", "GetPods", R"(["c",null])").ok);
  // The dispatcher received the normalised arguments, with null turned into "".
  EXPECT_EQ(seen, R"(clusterService.GetPods["c",""])");
  EXPECT_FALSE(b.Call("clusterService", "GetPods", R"(["c"])").ok);
  EXPECT_FALSE(b.Call("clusterService", "Start", R"([])").ok);
  EXPECT_FALSE(b.Call("httpsrvService", "GetPods", R"(["c",""])").ok);
  EXPECT_FALSE(b.Call("nope", "GetClusters", R"([])").ok);
  // Of the five calls, only the first passed the checks and reached the dispatcher.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tavrin::shell
