#include "backend/types/json_span.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tavrin::types {
namespace {

using Scanner = JsonSpan::Scanner;

// Every scanner this processor runs; each must give the same answers.
std::vector<Scanner> scanners() {
  std::vector<Scanner> out;
  for (Scanner s : {Scanner::kAuto, Scanner::kSse2, Scanner::kAvx2}) {
    if (JsonSpan::Runs(s)) out.push_back(s);
  }
  return out;
}

std::string scannerName(Scanner s) {
  switch (s) {
    case Scanner::kAuto: return "auto";
    case Scanner::kSse2: return "sse2";
    case Scanner::kAvx2: return "avx2";
  }
  return "?";
}

std::string spanText(std::string_view json, std::string_view key, Scanner scanner = Scanner::kAuto) {
  auto span = JsonSpan::FindMember(json, key, scanner);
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
  for (Scanner scanner : scanners()) {
    for (const auto& c : cases) {
      EXPECT_EQ(spanText(c.json, c.key, scanner), c.want) << scannerName(scanner) << " " << c.json;
    }
  }
}

// The scanners work 64 bytes at a time, AVX2 in two halves of 32: escapes, quotes and
// brackets must be read right wherever a block or half boundary cuts them, and backslash runs
// longer than a block must keep their parity across it.
TEST(JsonSpanTest, BlockBoundariesDoNotConfuseTheScan) {
  const std::string tricky[] = {
      R"(\\)", R"(\")", R"(\\\")", R"(]})", R"(\\\\)", R"(\u005d)",
      // Runs of a block's length and longer: even, odd before a quote, odd over two edges.
      std::string(64, '\\'), std::string(63, '\\') + "\"]", std::string(131, '\\') + "\"",
  };
  for (Scanner scanner : scanners()) {
    for (const auto& t : tricky) {
      for (std::size_t pad = 0; pad < 140; ++pad) {
        const std::string items =
            R"([{"a":")" + std::string(pad, 'x') + t + R"("},[")" + std::string(pad % 7, 'y') + R"("],{"b":{"c":[]}}])";
        const std::string json = R"({"kind":"L","items":)" + items + R"(,"z":"}"})";
        ASSERT_EQ(spanText(json, "items", scanner), items) << scannerName(scanner) << " " << t << " pad " << pad;
      }
    }
  }
}

// Reads bytes one at a time the way the block scanners read blocks: a backslash that is not
// itself escaped escapes the next byte, anywhere; a quote that is not escaped starts or ends a
// string; brackets outside strings count, whatever their kind.
std::optional<std::size_t> skipByteByByte(std::string_view s, std::size_t pos) {
  bool escaped = false, in_string = false;
  long depth = 0;
  for (std::size_t i = pos; i < s.size(); ++i) {
    const char c = s[i];
    const bool was_escaped = escaped;
    escaped = c == '\\' && !was_escaped;
    if (c == '"' && !was_escaped) {
      in_string = !in_string;
    } else if (!in_string && (c == '[' || c == '{')) {
      ++depth;
    } else if (!in_string && (c == ']' || c == '}') && --depth == 0) {
      return i + 1;
    }
  }
  return std::nullopt;
}

// Random text dense in what the scanners look for, not necessarily JSON: every scanner must
// end every bracket where a plain byte-by-byte reading does, or find no end where it does not.
TEST(JsonSpanTest, ScannersAgreeWithAByteByByteReading) {
  std::mt19937 rng(20240611);
  // As many closing brackets as opening ones, so that values end after a few bytes or after
  // many blocks.
  const std::string alphabet = R"([[[{{{]]]}}}""""\\\\\\xxxxxxxxxxxxxxxxxxxxxxxxx )";
  for (int round = 0; round < 300; ++round) {
    std::uniform_int_distribution<std::size_t> length(1, 700), pick(0, alphabet.size() - 1);
    std::string text(length(rng), ' ');
    for (char& c : text) c = alphabet[pick(rng)];
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      if (text[pos] != '[' && text[pos] != '{') continue;
      const auto want = skipByteByByte(text, pos);
      for (Scanner scanner : scanners()) {
        ASSERT_EQ(JsonSpan::SkipValue(text, pos, scanner), want)
            << scannerName(scanner) << " at " << pos << " of " << text;
      }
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
  for (Scanner scanner : scanners()) {
    EXPECT_EQ(spanText(json, "items", scanner), items) << scannerName(scanner);
    EXPECT_EQ(spanText(json.substr(0, json.size() - 3), "items", scanner), "<invalid>") << scannerName(scanner);
  }
}

}  // namespace
}  // namespace tavrin::types
