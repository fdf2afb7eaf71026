// Objects no API server sends but a proxy, a plugin or a broken server might: numbers past
// every range, wrong types everywhere. Each kind still describes without undefined behaviour.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "backend/describe/json_access.h"
#include "backend/describe/kind_describers.h"

namespace tavrin::describe {
namespace {

// Doubles beyond the int64 range read as absent, -2^63 fits exactly and is kept, fractions
// truncate toward zero, and a quoted number is not parsed.
TEST(DescribeBadInputTest, NumbersPastTheIntegerRangeReadAsAbsent) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"1e308", std::nullopt},
      {"-1e308", std::nullopt},
      {"9223372036854775808.0", std::nullopt},
      {"1.8446744073709552e19", std::nullopt},
      {"-9223372036854775808.0", INT64_MIN},
      {"2.9", 2},
      {"-2.9", -2},
      {"7", 7},
      {"\"7\"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    json::value v = json::parse(text);
    EXPECT_EQ(OptInt(&v), want) << text;
  }
}

// Returns its one object for every Get and as the only item of every List, so each related lookup
// a describer makes finds data.
class OneObject : public ObjectFetcher {
 public:
  explicit OneObject(json::value v) : v_(std::move(v)) {}
  kube::Result<json::value> Get(const kube::ResourceKind&, std::string_view, std::string_view) override { return v_; }
  kube::Result<json::value> List(const kube::ResourceKind&, std::string_view, std::string_view) override {
    return json::value(json::object{{"items", json::array{v_}}});
  }

 private:
  json::value v_;
};

// Counts of 1e300, huge negative counts, text where numbers belong and quantities like 1e300 all
// appear at once.
TEST(DescribeBadInputTest, EveryKindDescribesHugeAndMistypedFields) {
  const char* object = R"({"metadata":{"name":"x","namespace":"ns","uid":"u","generation":1e300,
      "creationTimestamp":"not a time","labels":{"a":1e300}},
    "spec":{"replicas":1e300,"minReadySeconds":-1e300,"revisionHistoryLimit":"ten",
      "strategy":{"rollingUpdate":{"maxSurge":1e300,"maxUnavailable":"1e300%","partition":1e300}},
      "template":{"spec":{"containers":[{"name":"c","ports":[{"containerPort":1e300}],
        "resources":{"limits":{"cpu":"1e300"}}}],"terminationGracePeriodSeconds":1e300}}},
    "status":{"replicas":1e300,"readyReplicas":-1e300,"updatedReplicas":1.8446744073709552e19,
      "containerStatuses":[{"restartCount":1e300}]}})";
  json::value v = json::parse(object);
  // The five kinds that have describers, each with its API group.
  for (auto [group, kind] : {std::pair{"", "Pod"}, std::pair{"apps", "Deployment"}, std::pair{"apps", "StatefulSet"},
                             std::pair{"", "ConfigMap"}, std::pair{"networking.k8s.io", "Ingress"}}) {
    // The same mistyped object serves as the described object and as any related object.
    auto d = DescriberOver(group, kind, std::make_shared<OneObject>(v));
    ASSERT_NE(d, nullptr);
    auto text = d->Describe("ns", "x");
    // An error result fails the case just as a crash would.
    EXPECT_TRUE(text) << kind << ": " << text.error().message;
  }
}

}  // namespace
}  // namespace tavrin::describe
