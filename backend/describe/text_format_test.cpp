/*
 * Checks the describe building blocks against exact kubectl text. It covers the annotation length
 * rule, hiding last-applied-configuration, sorted labels, toleration order and forms, selector
 * ordering, local time formatting under a chosen TZ, duration bands and Go quoting. Expected
 * strings include the padding of the title column that PrefixWriter's Text() returns.
 */
#include "backend/describe/text_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tavrin::describe {
namespace {

// Parses JSON text with json::parse.
json::value J(std::string_view text) { return json::parse(text); }

// Renders one annotations block into a fresh writer and returns its text.
std::string annotations(const json::value& v) {
  PrefixWriter w;
  WriteAnnotations(w, "Annotations", &v);
  return w.Text();
}

TEST(AnnotationsTest, LengthRuleAt138And139Bytes) {
  // key (3) + value + 2 = 140 stays on the line; one byte more moves it under the key.
  std::string fits(135, 'v');
  EXPECT_EQ(annotations(J(R"({"key":")" + fits + "\"}")), "Annotations:  key: " + fits + "\n");
  std::string over(136, 'v');
  EXPECT_EQ(annotations(J(R"({"key":")" + over + "\"}")), "Annotations:  key:\n                " + over + "\n");
}

TEST(AnnotationsTest, LongLinesCutAt138BytesAndMultiLineValuesSplit) {
  // A 150-byte value exceeds the budget, so it goes under the key and is cut to its first 138
  // bytes plus "...".
  std::string longLine(150, 'x');
  EXPECT_EQ(annotations(J(R"({"k":")" + longLine + "\"}")),
            "Annotations:  k:\n                " + longLine.substr(0, 138) + "...\n");
  // One trailing line break is dropped before the rule is applied.
  EXPECT_EQ(annotations(J(R"({"a":"one\n","b":"x\ny"})")),
            "Annotations:  a: one\n              b:\n                x\n                y\n");
}

TEST(AnnotationsTest, LastAppliedConfigurationIsHidden) {
  EXPECT_EQ(annotations(J(R"({"kubectl.kubernetes.io/last-applied-configuration":"{}"})")),
            "Annotations:  <none>\n");
  EXPECT_EQ(annotations(J(R"({"kubectl.kubernetes.io/last-applied-configuration":"{}","z":"1"})")),
            "Annotations:  z: 1\n");
  EXPECT_EQ(annotations(J("null")), "Annotations:  <none>\n");
}

TEST(LabelsTest, SortedEscapedAndNone) {
  PrefixWriter w;
  // The expected text shows the escape byte printed as "^[" and the carriage return as "\r", and
  // key "a" written before key "b".
  json::value labels = J(R"({"b":"2","a":"x\u001b[31my\r"})");
  WriteLabels(w, "", "Labels", &labels);
  WriteLabels(w, "", "Other", nullptr);
  EXPECT_EQ(w.Text(), "Labels:  a=x^[[31my\\r\n         b=2\nOther:   <none>\n");
}

TEST(TolerationsTest, KubectlForms) {
  PrefixWriter w;
  // The expected order is by key: the key-less toleration first, then "dedicated", then the
  // unreachable one.
  json::value t = J(R"([
    {"key":"node.kubernetes.io/unreachable","operator":"Exists","effect":"NoExecute","tolerationSeconds":300},
    {"operator":"Exists"},
    {"key":"dedicated","operator":"Equal","value":"gpu","effect":"NoSchedule"}])");
  WriteTolerations(w, "Tolerations", &t);
  EXPECT_EQ(w.Text(),
            "Tolerations:  op=Exists\n"
            "              dedicated=gpu:NoSchedule\n"
            "              node.kubernetes.io/unreachable:NoExecute op=Exists for 300s\n");
}

TEST(SelectorTest, RequirementsSortedByKey) {
  json::value s = J(R"({"matchLabels":{"b":"1"},"matchExpressions":[
      {"key":"a","operator":"In","values":["y","x"]},{"key":"c","operator":"DoesNotExist"},
      {"key":"d","operator":"Exists"},{"key":"e","operator":"NotIn","values":["z"]}]})");
  EXPECT_EQ(SelectorString(&s), "a in (x,y),b=1,!c,d,e notin (z)");
  json::value empty = J("{}");
  EXPECT_EQ(SelectorString(&empty), "");
  EXPECT_EQ(FormatLabelSelector(&empty), "<none>");
}

TEST(TimeTest, LocalRfc1123WithNumericZone) {
  // FormatTime depends on the process time zone. TZ is therefore saved, set for the checks and
  // restored afterwards, with tzset after each change.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  json::value t = J(R"("2024-03-05T10:04:05Z")");
  EXPECT_EQ(FormatTime(&t), "Tue, 05 Mar 2024 15:34:05 +0530");
  // The -02:00 offset makes this 12:04:05 UTC, which is 17:34:05 at +05:30.
  json::value frac = J(R"("2024-03-05T10:04:05.123456-02:00")");
  EXPECT_EQ(FormatTime(&frac), "Tue, 05 Mar 2024 17:34:05 +0530");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatTime(&t), "Tue, 05 Mar 2024 10:04:05 +0000");
  json::value bad = J(R"("yesterday")");
  EXPECT_EQ(FormatTime(&bad), "Mon, 01 Jan 0001 00:00:00 +0000");
  EXPECT_EQ(FormatTime(nullptr), "Mon, 01 Jan 0001 00:00:00 +0000");
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(HumanDurationTest, Table) {
  struct {
    std::int64_t secs;
    const char* text;
  } cases[] = {{-5, "<invalid>"}, {-1, "0s"}, {0, "0s"}, {119, "119s"}, {120, "2m"}, {330, "5m30s"},
               {600, "10m"}, {179 * 60, "179m"}, {3 * 3600, "3h"}, {7 * 3600 + 60, "7h1m"},
               {30 * 3600, "30h"}, {3 * 86400 + 7200, "3d2h"}, {100 * 86400, "100d"},
               {3 * 365 * 86400 + 5 * 86400, "3y5d"}, {9 * 365 * 86400, "9y"}};
  // Cases sit on both sides of each band edge. 119 stays in seconds while 120 becomes "2m", and
  // 179 minutes stays in minutes while 3 hours prints "3h".
  for (const auto& c : cases) EXPECT_EQ(HumanDuration(c.secs), c.text) << c.secs;
}

TEST(GoQuoteTest, EscapesLikeGo) {
  // The quote, backslash and newline take short escapes, while byte 0x01 becomes \x01.
  EXPECT_EQ(GoQuote("a\"b\\c\n\x01"), R"("a\"b\\c\n\x01")");
}

}  // namespace
}  // namespace tavrin::describe
