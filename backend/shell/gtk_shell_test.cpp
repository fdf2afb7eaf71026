/*
 * Runs GtkShell for real on a display, with a stub bridge and an embedded test page, and checks
 * the JSON report the page sends back. Stub answers the clusterService methods and keeps the
 * argument of the last Report call. testOptions puts the stub, the page's assets, a stream token
 * and a slow start-up hook into ShellOptions. runWithDeadline adds a probe that closes the window
 * once document.title contains "done", and a 60-second GLib timeout that quits the main loop if
 * the page never gets there. The test then reads the report under the stub's lock.
 */
#include "backend/shell/gtk_shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace tavrin::shell::embedded {
// Returns the embedded test page's files and sets count to their number; testOptions passes both
// to AssetSource.
const EmbeddedFile* testPage(std::size_t& count);
}

namespace tavrin::shell {
namespace {

namespace fs = std::filesystem;

// True when either X11's DISPLAY or Wayland's WAYLAND_DISPLAY is set; nothing checks that the
// display actually answers.
bool haveDisplay() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

// Skips the test without a display, except when CI is exactly "true". There a missing display is a
// failure, so a CI run without xvfb-run cannot pass silently.
#define REQUIRE_DISPLAY()                                                        \
  do {                                                                           \
    if (!haveDisplay()) {                                                        \
      if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") { \
        FAIL() << "no display and no xvfb-run in CI";                            \
      }                                                                          \
      GTEST_SKIP() << "no display (xvfb-run missing)";                           \
    }                                                                            \
  } while (0)

// Builds a success envelope with an empty message, in the same member order the services use.
std::string envelope(const boost::json::value& data) {
  return boost::json::serialize(boost::json::object{{"success", true}, {"msg", ""}, {"data", data}});
}

// Bridge calls touch these members from their own threads while the test thread reads them, hence
// the atomics and the mutex.
struct Stub {
  std::atomic<bool> hook_done{false};
  std::atomic<bool> called_before_hook{false};
  std::mutex lock;
  std::string report;

  // Gives each clusterService method its argument count, which the page enforces in the tooFew and
  // tooMany cases. httpsrvService has no methods, and the page sees it as an empty list.
  std::shared_ptr<BridgeBinding> Binding() {
    std::vector<BoundService> services{
        {"clusterService",
         {{"Echo", 2}, {"Slow", 1}, {"Big", 1}, {"Evil", 1}, {"Fail", 0}, {"Report", 2}}},
        {"httpsrvService", {}},
    };
    return std::make_shared<BridgeBinding>(
        services, [this](std::string_view, std::string_view method, std::string_view args) -> BridgeAnswer {
          // Any call that arrives before on_startup sets hook_done marks the run as broken; the
          // test asserts this never happens.
          if (!hook_done) called_before_hook = true;
          auto a = boost::json::parse(args).as_array();
          if (method == "Echo") return {true, envelope(a)};
          if (method == "Fail") return {true, R"({"success":false,"msg":"it failed","data":null})"};
          if (method == "Slow") {
            // Slow sleeps for as many milliseconds as its string argument says, so a faster call
            // made after it can answer first.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(std::string(a[0].as_string()))));
            return {true, envelope(nullptr)};
          }
          if (method == "Big" || method == "Evil") {
            // Evil: what a hostile API server could answer, written to run if taken as script;
            // "small" goes whole, "large" in slices.
            const bool evil = method == "Evil";
            // Evil builds 1 item for "small" and 30000 for "large"; Big takes its count from its
            // argument, so "0" gives an empty list.
            const int n = evil ? (a[0].as_string() == "small" ? 1 : 30000) : std::stoi(std::string(a[0].as_string()));
            std::string body = R"({"success":true,"msg":"big \"one\"","data":[)";
            for (int i = 0; i < n; ++i) {
              if (i) body += ',';
              // For Evil, the middle item is replaced by text that is not valid JSON, so the page
              // must reject the whole answer.
              if (evil && i == n / 2) {
                body += R"({"a":(window.pwned=1),"b":"x"),(window.pwned=2),("y"})";
                continue;
              }
              // Each pad value has brackets and quotes inside a string. A reader that counted
              // brackets while ignoring strings would split the list in the wrong place.
              body += R"({"metadata":{"name":"pod-)" + std::to_string(i) +
                      R"(","namespace":"default"},"spec":{"pad":"]},{[\"x\"]'}),('"}})";
            }
            body += "]}";
            return {true, body};
          }
          if (method == "Report") {
            std::lock_guard l(lock);
            report = std::string(a[0].as_string());
            return {true, envelope(nullptr)};
          }
          return {false, "unexpected"};
        });
  }
};

class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps test processes that run in parallel out of each other's folder. The XDG
    // variables point the web view's storage into that folder, which the last check relies on.
    scratch_ = fs::temp_directory_path() / ("tavrin-shell-test-" + std::to_string(::getpid()));
    fs::create_directories(scratch_);
    ::setenv("XDG_DATA_HOME", (scratch_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (scratch_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    // Errors are ignored, so a folder that is only partly removed does not fail the test.
    fs::remove_all(scratch_, ec);
  }
  fs::path scratch_;
};

ShellOptions testOptions(Stub& stub) {
  std::size_t n = 0;
  const EmbeddedFile* files = embedded::testPage(n);
  ShellOptions o;
  o.background = {27, 38, 54, 1};
  o.assets = std::make_shared<AssetSource>(files, n);
  o.bridge = stub.Binding();
  // The page must report this back as its runtime value.
  o.stream_token = "tok-123";
  o.on_startup = [&stub](const AppContext&) {
    // A slow hand-over: calls arriving meanwhile must wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stub.hook_done = true;
  };
  return o;
}

void runWithDeadline(GtkShell& shell, ShellOptions o, Status& st, bool& timed_out) {
  o.probe = "document.title";
  o.probe_close = "done";
  // The lambda captures nothing, so it can convert to a plain GSourceFunc; the static flag is how
  // it tells the caller that the deadline fired. The flag is reset on every call.
  static bool fired;
  fired = false;
  guint guard = g_timeout_add_seconds(60, [](gpointer) -> gboolean {
    fired = true;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  st = shell.Run(o);
  // The source is removed only when it has not fired, because after it returns G_SOURCE_REMOVE its
  // id is no longer valid.
  if (!fired) g_source_remove(guard);
  timed_out = fired;
}

TEST_F(GtkShellTest, PageReachesServicesThroughTheBridge) {
  REQUIRE_DISPLAY();
  Stub stub;
  GtkShell shell;
  Status st;
  bool timed_out = false;
  // gtk_init_check returns false instead of aborting when the display cannot be opened.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  runWithDeadline(shell, testOptions(stub), st, timed_out);
  ASSERT_TRUE(st.ok) << st.message;
  ASSERT_FALSE(timed_out) << "the test page never finished";
  EXPECT_FALSE(stub.called_before_hook) << "a bridge call ran before the start-up hook finished";

  std::lock_guard l(stub.lock);
  ASSERT_FALSE(stub.report.empty());
  auto r = boost::json::parse(stub.report).as_object();
  EXPECT_EQ(r["early"], true) << "bridge root missing before the page's scripts";
  EXPECT_EQ(r["runtime"], "tok-123");
  EXPECT_EQ(r["httpsrv"], boost::json::array{});
  // The names arrive sorted, unlike the order in the binding.
  EXPECT_EQ(r["methods"], (boost::json::array{"Big", "Echo", "Evil", "Fail", "Report", "Slow"}));
  EXPECT_EQ(r["echo"].at("ok").at("data"), (boost::json::array{"x", ""})) << "null must arrive as the empty string";
  EXPECT_EQ(r["unicode"].at("ok").at("data").at(0), "ä \"q\" \\ 😀");

  struct Rejected {
    const char* key;
    const char* text;
  };
  // Each argument mismatch must reject the call with an error text that contains these words.
  for (const Rejected& c : {Rejected{"tooFew", "received 1 arguments, expected 2"},
                            Rejected{"tooMany", "received 3 arguments, expected 2"},
                            Rejected{"number", "argument 1 must be a string, got number"},
                            Rejected{"object", "argument 2 must be a string, got object"}}) {
    ASSERT_TRUE(r[c.key].as_object().contains("err")) << c.key << " resolved: " << r[c.key];
    EXPECT_NE(std::string(r[c.key].at("err").as_string()).find(c.text), std::string::npos) << c.key << ": " << r[c.key];
  }
  EXPECT_EQ(r["fails"].at("ok").at("success"), false) << "failures travel inside the envelope";
  EXPECT_EQ(r["fails"].at("ok").at("msg"), "it failed");
  // Fast answers before slow, so a call that waits inside Slow does not hold back a later one.
  EXPECT_EQ(r["order"], (boost::json::array{"fast", "slow"}));

  // The answer's text is parsed in the page, never run: the calls reject, nothing else happens.
  EXPECT_EQ(r["pwned"], "undefined") << "an answer ran as script in the page";
  for (const char* key : {"evilSmall", "evilLarge"}) {
    // A call that resolved has no err member; the null pointer makes the ASSERT print what it
    // resolved to instead.
    const boost::json::value* err = r[key].is_object() ? r[key].as_object().if_contains("err") : nullptr;
    ASSERT_NE(err, nullptr) << key << " resolved: " << boost::json::serialize(r[key]).substr(0, 200);
    EXPECT_EQ(*err, "bridge: the answer is not valid JSON") << key;
  }

  auto& big = r["big"].as_object();
  EXPECT_EQ(big["n"], 30000);
  EXPECT_EQ(big["success"], true);
  EXPECT_EQ(big["msg"], "big \"one\"");
  // ordered and last show that all 30000 items arrived in order and that the pad string survived
  // intact.
  EXPECT_EQ(big["ordered"], true);
  EXPECT_EQ(big["last"].at("spec").at("pad"), "]},{[\"x\"]'}),('");
  EXPECT_EQ(r["empty"].at("n"), 0);
  EXPECT_EQ(r["localStorage"], "v");

  // Web view data went to the user's data folder.
  EXPECT_TRUE(fs::exists(scratch_ / "data" / "tavrin"));
}

}  // namespace
}  // namespace tavrin::shell
