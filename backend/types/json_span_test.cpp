#include "backend/types/json_span.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::types {
namespace {

std::string spanText(std::string_view json, std::string_view key) {
  auto span = JsonSpan::FindMember(json, key);
  if (!span) return "<invalid>";
  if (span->len == 0) return "<absent>";
  return std::string(json.substr(span->off, span->len));
}

TEST(JsonSpanTest, FindsTopLevelMembers) {
  struct Case {
    std::string json, key, want;
  };
  const Case cases[] = {
      {R"({"kind":"PodList","metadata":{"items":[0]},"items":[{"a":1}]})", "items", R"([{"a":1}])"},
      {R"({"items":[],"kind":"X"})", "items", "[]"},
      {" \n{ \"items\" :\t[ 1 , 2 ] \r\n} \n", "items", "[ 1 , 2 ]"},
      {R"({"items":[{"s":"]}[{"},"\"]\\","\\\"}"],"after":true})", "items", R"([{"s":"]}[{"},"\"]\\","\\\"}"])"},
      {R"({"k":"items","v":{"items":1}})", "items", "<absent>"},
      {R"({"items":null})", "items", "null"},
      {R"({"items":"x\"y"})", "items", R"("x\"y")"},
      {R"({"items":[1],"items":[2]})", "items", "[1]"},
      {R"({})", "items", "<absent>"},
      {R"({"metadata":{"name":"a"},"spec":{}})", "metadata", R"({"name":"a"})"},
      // Not one well-formed object.
      {R"({"items":[1,2})", "items", "<invalid>"},
      {R"({"items":[1,2]]})", "items", "<invalid>"},
      {R"({"items":["abc]})", "items", "<invalid>"},
      {R"({"items":[1]} x)", "items", "<invalid>"},
      {R"({"items" [1]})", "items", "<invalid>"},
      {R"({"items":[1] "k":2})", "items", "<invalid>"},
      {R"([{"items":[1]}])", "items", "<invalid>"},
      {R"({"items":[1],})", "items", "<invalid>"},
      {"", "items", "<invalid>"},
      {R"({"items":)", "items", "<invalid>"},
  };
  for (const auto& c : cases) EXPECT_EQ(spanText(c.json, c.key), c.want) << c.json;
}

// The scanner works 64 bytes at a time: escapes, quotes and brackets must be read right
// wherever a block boundary cuts them.
TEST(JsonSpanTest, BlockBoundariesDoNotConfuseTheScan) {
  const std::string tricky[] = {R"(\\)", R"(\")", R"(\\\")", R"(]})", R"(\\\\)", R"(\u005d)"};
  for (const auto& t : tricky) {
    for (std::size_t pad = 0; pad < 140; ++pad) {
      const std::string items = R"([{"a":")" + std::string(pad, 'x') + t + R"("},[")" + std::string(pad % 7, 'y') +
                                R"("],{"b":{"c":[]}}])";
      const std::string json = R"({"kind":"L","items":)" + items + R"(,"z":"}"})";
      ASSERT_EQ(spanText(json, "items"), items) << t << " pad " << pad;
    }
  }
}

TEST(JsonSpanTest, LongValuesEndExactlyAtTheirClosingBracket) {
  std::string items = "[";
  for (int i = 0; i < 5000; ++i) {
    if (i) items += ',';
    items += R"({"metadata":{"name":"p)" + std::to_string(i) + R"(","f":"k:{\"type\":\"Ready\"}"},"v":[[],{}]})";
  }
  items += ']';
  const std::string json = R"({"kind":"PodList","apiVersion":"v1","metadata":{},"items":)" + items + "}\n";
  EXPECT_EQ(spanText(json, "items"), items);
  EXPECT_EQ(spanText(json.substr(0, json.size() - 3), "items"), "<invalid>");
}

}  // namespace
}  // namespace tavrin::types
