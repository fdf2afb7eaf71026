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

// Where "items" sits in the answer decides whether the envelope fits into the answer's own
// buffer; every placement must give the same bytes.
TEST(EnvelopeTest, WrapInPlaceKeepsTheSpanByteForByte) {
  const std::string items = R"([{"metadata":{"name":"a"},"x":1.50},  {"b":"\u00e9"}])";
  const std::string want = R"({"success":true,"msg":"","data":)" + items + "}";
  const std::string layouts[] = {
      R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"1"},"items":)" + items + "}",
      R"({"items":)" + items + R"(,"kind":"PodList"})",
      R"({"items":)" + items + "}",
  };
  for (const auto& layout : layouts) {
    for (std::size_t spare : {0u, 64u, 4096u}) {
      std::string body;
      body.reserve(layout.size() + spare);
      body = layout;
      body.reserve(layout.size() + spare);
      const std::size_t off = layout.find(items);
      ASSERT_NE(off, std::string::npos);
      EXPECT_EQ(Envelope::WrapInPlace(std::move(body), off, items.size()), want)
          << layout << " spare " << spare;
    }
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
