#include "backend/shell/bridge_script.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <boost/json.hpp>
#include <optional>

#include "backend/shell/answer_slicer.h"

namespace tavrin::shell {
namespace {

namespace json = boost::json;

// The desktop bridge script in the web view's own engine, without a window: a stand-in message
// handler records the calls, and the answers' scripts are evaluated exactly as the shell hands
// them over.
class Page {
 public:
  Page() : ctx_(jsc_context_new()) {
    Run(R"JS(
      globalThis.window = globalThis;
      globalThis.posted = [];
      globalThis.outcomes = {};
      window.webkit = { messageHandlers: { tavrin: { postMessage(t) { posted.push(JSON.parse(t)); } } } };
    )JS");
    const BridgeBinding binding({{"clusterService", {{"GetPods", 1}}}},
                                [](std::string_view, std::string_view, std::string_view) { return BridgeAnswer{}; });
    Run(BridgeScript::Desktop(binding, "tok"));
  }
  ~Page() { g_object_unref(ctx_); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // An exception here would be an uncaught one in the page.
  std::string Run(const std::string& code) {
    JSCValue* v = jsc_context_evaluate(ctx_, code.data(), static_cast<gssize>(code.size()));
    std::string out;
    if (JSCException* e = jsc_context_get_exception(ctx_)) {
      ADD_FAILURE() << "uncaught: " << jsc_exception_get_message(e) << " in " << code.substr(0, 120);
      jsc_context_clear_exception(ctx_);
    } else if (v != nullptr && !jsc_value_is_undefined(v)) {
      char* s = jsc_value_to_string(v);
      out = s;
      g_free(s);
    }
    if (v != nullptr) g_object_unref(v);
    return out;
  }

  // Starts a call as the page's code would; its outcome is kept under its id.
  std::uint64_t Call() {
    return std::stoull(Run(R"JS((() => {
      const p = window.tavrin.services.clusterService.GetPods('all');
      const id = posted[posted.length - 1].id;
      p.then((v) => { outcomes[id] = { ok: v }; }, (e) => { outcomes[id] = { err: e, type: typeof e }; });
      return String(id);
    })())JS"));
  }

  // {"ok": value} or {"err": text, "type": ...}; null while the call is open.
  json::value Outcome(std::uint64_t id) {
    return json::parse(Run("JSON.stringify(outcomes[" + std::to_string(id) + "] || null)"));
  }

  bool Ran() { return Run("typeof window.pwned") != "undefined"; }

 private:
  JSCContext* ctx_;
};

std::string podList(int n, const std::string& item_at_half = {}, const std::string& head = R"("success":true)") {
  std::string s = "{" + head + R"(,"msg":"","data":[)";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    if (i == n / 2 && !item_at_half.empty()) {
      s += item_at_half;
      continue;
    }
    s += R"({"metadata":{"name":"pod-)" + std::to_string(i) + R"("},"pad":"]},{[\"x\"] '})//\\' )" + std::string(40, 'p') + R"("})";
  }
  return s + "]}";
}

TEST(BridgeScriptTest, AnswersArriveAsDataNeverAsScript) {
  struct Case {
    std::string name;
    std::string envelope;
    std::size_t slice;
    bool sliced;                        // whether it goes in parts rather than whole
    std::optional<std::string> expect;  // the envelope the page gets; none: the call rejects
  };
  constexpr std::size_t kWhole = 1 << 20;
  const std::string sep = "\xE2\x80\xA8\xE2\x80\xA9";
  const std::string quoted = R"({"success":true,"msg":"\"),(window.pwned=5),(\" '}),(window.pwned=8),({'","data":[")" + sep +
                             R"(","</script><script>window.pwned=6</script>","\\"]})";
  const Case cases[] = {
      {"small", podList(3), kWhole, false, podList(3)},
      {"large, in slices and in order", podList(3000), 16384, true, podList(3000)},
      {"strings that look like script are data", quoted, kWhole, false, quoted},
      {"the same, sliced", quoted, 4, true, quoted},
      {"invalid UTF-8 becomes U+FFFD", "{\"data\":[\"a\xFF\xC3(b\"]}", kWhole, false,
       "{\"data\":[\"a\xEF\xBF\xBD\xEF\xBF\xBD(b\"]}"},
      // Each of these ran as script when answers were handed over as object literals.
      {"bare identifier", R"({"success":true,"msg":"","data":[{"a":(window.pwned=1)}]})", kWhole, false, std::nullopt},
      {"bare identifier in one slice", podList(3000, R"({"a":(window.pwned=1)})"), 16384, true, std::nullopt},
      {"envelope closed early", R"({"success":true,"msg":"","data":[]}}),(window.pwned=2),({"x":1)", kWhole, false,
       std::nullopt},
      {"bad head around a sliced list", podList(3000, {}, R"("success":(window.pwned=7))"), 16384, true, std::nullopt},
      // And these hold what a literal cannot carry as it is.
      {"raw quote out of a string", R"({"success":true,"msg":"","data":["x"),(window.pwned=3),("y"]})", kWhole, false,
       std::nullopt},
      {"raw quote out of a string in one slice", podList(3000, R"({"a":"x"),(window.pwned=3),("y"})"), 16384, true,
       std::nullopt},
      {"raw tab in a string", "{\"success\":true,\"msg\":\"\",\"data\":[\"a\tb\"]}", kWhole, false, std::nullopt},
      {"raw tab fails the scan: whole", podList(3000, "{\"a\":\"a\tb\"}"), 16384, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    const std::uint64_t id = page.Call();
    AnswerSlicer slicer(id, c.envelope, c.slice);
    EXPECT_EQ(slicer.Calls() > 1, c.sliced) << slicer.Calls() << " calls";
    while (!slicer.Done()) page.Run(slicer.Next());
    const json::value outcome = page.Outcome(id);
    ASSERT_TRUE(outcome.is_object()) << "the call never settled";
    if (c.expect) {
      ASSERT_TRUE(outcome.as_object().contains("ok")) << outcome;
      EXPECT_EQ(outcome.at("ok"), json::parse(*c.expect));
    } else {
      ASSERT_TRUE(outcome.as_object().contains("err")) << "resolved: " << json::serialize(outcome).substr(0, 200);
      EXPECT_EQ(outcome.at("type"), "string");
      EXPECT_EQ(outcome.at("err"), "bridge: the answer is not valid JSON");
    }
    EXPECT_FALSE(page.Ran()) << "the answer's text ran as script";
  }
}

TEST(BridgeScriptTest, RejectionsAndLateCalls) {
  Page page;
  const std::uint64_t id = page.Call();
  const std::string error = "context \"prod\" 'x' \\ \xE2\x80\xA8 not found\n</script>";
  page.Run(AnswerSlicer::Reject(id, error));
  EXPECT_EQ(page.Outcome(id), (json::object{{"err", error}, {"type", "string"}}));

  // Calls for a settled or unknown id change nothing and throw nothing.
  const std::string settled = std::to_string(id);
  page.Run("window.__tavrin.part({\"id\":" + settled + ",\"text\":'[1]'})");
  page.Run("window.__tavrin.end({\"id\":" + settled + ",\"text\":'{}'})");
  page.Run("window.__tavrin.resolve({\"id\":999,\"text\":'{}'})");
  page.Run("window.__tavrin.end({\"id\":998,\"text\":'{'})");
  EXPECT_EQ(page.Outcome(id).at("err").as_string(), error);

  // A second call's parts do not mix with the first's.
  const std::uint64_t a = page.Call();
  const std::uint64_t b = page.Call();
  AnswerSlicer sa(a, podList(400), 2048);
  AnswerSlicer sb(b, podList(300), 2048);
  while (!sa.Done() || !sb.Done()) {
    if (!sa.Done()) page.Run(sa.Next());
    if (!sb.Done()) page.Run(sb.Next());
  }
  EXPECT_EQ(page.Outcome(a).at("ok"), json::parse(podList(400)));
  EXPECT_EQ(page.Outcome(b).at("ok"), json::parse(podList(300)));
}

}  // namespace
}  // namespace tavrin::shell
