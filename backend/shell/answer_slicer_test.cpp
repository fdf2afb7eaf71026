#include "backend/shell/answer_slicer.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace tavrin::shell {
namespace {

namespace json = boost::json;

// Plays the page's side: collects part() items and rebuilds the envelope at end()/resolve().
json::value replay(const std::vector<std::string>& scripts, std::uint64_t id) {
  json::array items;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const std::string& s = scripts[i];
    auto open = s.find('(');
    EXPECT_EQ(s.back(), ')');
    std::string call = s.substr(0, open);
    json::value arg = json::parse(s.substr(open + 1, s.size() - open - 2));
    EXPECT_EQ(arg.at("id"), id);
    if (call == "window.__tavrin.part") {
      EXPECT_LT(i + 1, scripts.size()) << "a part came last";
      for (auto& v : arg.at("items").as_array()) items.push_back(v);
    } else if (call == "window.__tavrin.end") {
      EXPECT_EQ(i + 1, scripts.size());
      json::value env = arg.at("env");
      EXPECT_TRUE(env.at("data").as_array().empty());
      env.as_object()["data"] = items;
      return env;
    } else {
      EXPECT_EQ(call, "window.__tavrin.resolve");
      EXPECT_EQ(scripts.size(), 1u);
      return arg.at("env");
    }
  }
  ADD_FAILURE() << "no final call";
  return nullptr;
}

std::string pods(int n, std::size_t pad) {
  std::string s = R"({"success":true,"msg":"m","data":[)";
  for (int i = 0; i < n; ++i) {
    if (i) s += ", ";
    s += R"({"name":"p)" + std::to_string(i) + R"(","s":"]},{\"[)" + std::string(pad, 'x') + R"("})";
  }
  s += "]}";
  return s;
}

TEST(AnswerSlicerTest, EnvelopesArriveWhole) {
  struct Case {
    std::string name;
    std::string envelope;
    std::size_t slice;
    std::size_t min_scripts;
  };
  const Case cases[] = {
      {"small stays one call", pods(3, 10), 1 << 20, 1},
      {"sliced between pods", pods(200, 100), 4096, 6},
      {"one element larger than a slice", pods(3, 10000), 4096, 4},
      {"empty data", R"({"success":true,"msg":"","data":[]})", 8, 1},
      {"scalars and nesting", R"({"data":[1,"two",null,[3,[4]],{"a":{}},true,-2.5e3],"msg":"x","success":true})", 8, 3},
      {"data not an array", R"({"success":true,"msg":"","data":"a long describe text ................"})", 8, 1},
      {"failure envelope", R"({"success":false,"msg":"context does not exist","data":null})", 8, 1},
      {"whitespace around", " { \"success\" : true , \"data\" : [ {\"a\":1} , {\"b\":2} ] , \"msg\" : \"\" } ", 8, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string env = c.envelope;
    auto scripts = AnswerSlicer(c.slice).Resolve(7, env);
    EXPECT_GE(scripts.size(), c.min_scripts);
    EXPECT_EQ(replay(scripts, 7), json::parse(c.envelope));
    for (std::size_t i = 0; i + 1 < scripts.size(); ++i) {
      EXPECT_LE(scripts[i].size(), c.slice + 10100) << "slice " << i << " far over the limit";
    }
  }
}

TEST(AnswerSlicerTest, UnparseableLargeAnswerGoesWhole) {
  std::string env = R"({"success":true,"msg":"","data":[{"a":1},{"b":)" + std::string(100, '2');
  auto scripts = AnswerSlicer(16).Resolve(1, env);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].rfind("window.__tavrin.resolve(", 0), 0u);
}

TEST(AnswerSlicerTest, RejectCarriesTextAsJsonString) {
  auto s = AnswerSlicer::Reject(3, "bad \"arg\"\n</script>");
  ASSERT_EQ(s.rfind("window.__tavrin.reject(", 0), 0u);
  auto v = json::parse(s.substr(23, s.size() - 24));
  EXPECT_EQ(v.at("error"), "bad \"arg\"\n</script>");
  EXPECT_EQ(v.at("id"), 3);
}

}  // namespace
}  // namespace tavrin::shell
