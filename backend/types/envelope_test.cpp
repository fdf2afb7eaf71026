#include "backend/types/envelope.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "backend/types/cluster.h"
#include "backend/types/namespace.h"
#include "backend/types/responses.h"

namespace tavrin::types {
namespace {

TEST(EnvelopeTest, MembersInOrderAndMessagesEscaped) {
  struct Case {
    bool success;
    std::string msg;
    std::string data;
    std::string want;
  };
  const Case cases[] = {
      {true, "", "[]", R"({"success":true,"msg":"","data":[]})"},
      {false, "Failed to list Ingresses", std::string(IngressesResponse::kFailureData),
       R"({"success":false,"msg":"Failed to list Ingresses","data":null})"},
      {false, "Failed to delete Pod", std::string(Response::kFailureData),
       R"({"success":false,"msg":"Failed to delete Pod","data":""})"},
      {false, "quote \" back \\ nl \n tab \t ctl \x01", "{}",
       R"({"success":false,"msg":"quote \" back \\ nl \n tab \t ctl \u0001","data":{}})"},
      {false, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "[]",
       "{\"success\":false,\"msg\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\",\"data\":[]}"},
      // Stray continuation byte, truncated sequence, overlong '/', surrogate half.
      {false, "a\x80z \xE2\x82 \xC0\xAF \xED\xA0\x80", "[]",
       "{\"success\":false,\"msg\":\"a\xEF\xBF\xBDz \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD "
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"data\":[]}"},
  };
  for (const auto& c : cases) {
    const std::string got = Envelope::Make(c.success, c.msg, c.data);
    EXPECT_EQ(got, c.want) << c.msg;
    boost::system::error_code ec;
    auto v = boost::json::parse(got, ec);
    ASSERT_FALSE(ec) << got;
    EXPECT_EQ(v.as_object().size(), 3u);
  }
}

// The start and size of a long text, for failure messages.
std::string head(const std::string& s) { return s.substr(0, 100) + "... (" + std::to_string(s.size()) + " bytes)"; }

// Where "items" sits in the answer, and how large it is, decide whether the envelope fits into
// the answer's own buffer and whether the items are moved or white space is put before them;
// every placement must keep the items byte for byte and give valid JSON.
TEST(EnvelopeTest, WrapInPlaceKeepsTheSpanByteForByte) {
  const std::string prefix = R"({"success":true,"msg":"","data":)";
  const std::string small = R"([{"metadata":{"name":"a"},"x":1.50},  {"b":"\u00e9"}])";
  std::string large = "[";
  while (large.size() < 100000) large += R"({"metadata":{"name":"p","f":"k:{\"type\":\"Ready\"}"},"v":[]},)";
  large.back() = ']';
  const std::string header = R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"1"},"items":)";
  const std::string header_gap(header.size() - prefix.size(), ' ');
  struct Case {
    std::string name, before;
    const std::string* items;
    std::string after;
    std::string gap;  // white space expected between "data": and the items
  };
  const Case cases[] = {
      {"small after the header", header, &small, "}", ""},
      {"small first", R"({"items":)", &small, R"(,"kind":"PodList"})", ""},
      {"small alone", R"({"items":)", &small, "}", ""},
      {"large after the header", header, &large, "}\n", header_gap},
      // The prefix does not fit before the items.
      {"large first", R"({"items":)", &large, R"(,"kind":"PodList"})", ""},
      // More white space than a move is worth.
      {"large after a long member", R"({"metadata":{"note":")" + std::string(1000, 'n') + R"("},"items":)", &large,
       "}", ""},
  };
  for (const auto& c : cases) {
    const std::string layout = c.before + *c.items + c.after;
    for (std::size_t spare : {0u, 64u, 4096u}) {
      std::string body;
      body.reserve(layout.size() + spare);
      body = layout;
      const char* buffer = body.data();
      const std::string env = Envelope::WrapInPlace(std::move(body), c.before.size(), c.items->size());
      EXPECT_TRUE(env == prefix + c.gap + *c.items + "}") << c.name << ", spare " << spare << ": " << head(env);
      if (!c.gap.empty()) {
        EXPECT_EQ(env.data(), buffer) << c.name << ", spare " << spare;
      }
      boost::system::error_code ec;
      boost::json::parse(env, ec);
      EXPECT_FALSE(ec) << c.name << ", spare " << spare;
    }
  }
}

// A span reaching the body's very end needs one byte more for the closing '}': left in place
// when the buffer has that byte, moved when it has not.
TEST(EnvelopeTest, WrapInPlaceAtTheEndOfTheBody) {
  const std::string header = R"({"kind":"PodList","apiVersion":"v1","items":)";
  const std::string items = "[" + std::string(200000, '1') + "]";
  for (std::size_t spare : {0u, 1u}) {
    std::string body;
    body.reserve(header.size() + items.size() + spare);
    body.append(header).append(items);
    const std::string env = Envelope::WrapInPlace(std::move(body), header.size(), items.size());
    const std::string gap = spare ? std::string(header.size() - 32, ' ') : "";
    EXPECT_TRUE(env == R"({"success":true,"msg":"","data":)" + gap + items + "}")
        << "spare " << spare << ": " << head(env);
  }
}

TEST(EnvelopeTest, WrapInPlaceReusesTheBufferWhenItFits) {
  std::string body = R"({"kind":"PodList","apiVersion":"v1","metadata":{},"items":[1,2,3]})";
  const char* buffer = body.data();
  const std::size_t off = body.find('[');
  std::string env = Envelope::WrapInPlace(std::move(body), off, 7);
  EXPECT_EQ(env, R"({"success":true,"msg":"","data":[1,2,3]})");
  EXPECT_EQ(env.data(), buffer);
}

TEST(RecordsTest, ClusterAndNamespaceJson) {
  std::string out;
  Cluster{"we\"ird"}.AppendJson(out);
  EXPECT_EQ(out, R"({"contextName":"we\"ird"})");
  out.clear();
  Namespace{R"({"name":"default","uid":"u"})"}.AppendJson(out);
  EXPECT_EQ(out, R"({"metadata":{"name":"default","uid":"u"}})");
  out.clear();
  Namespace{}.AppendJson(out);
  EXPECT_EQ(out, R"({"metadata":{}})");
}

}  // namespace
}  // namespace tavrin::types
