// The tavrin executable from the outside: flags and exit codes, the fatal lines, the window
// against the simulator, browser mode.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "backend/shell/child_process.h"
#ifdef TAVRIN_HAVE_SIM
#include "tools/kube-sim/sim_process.h"
#endif

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using namespace std::chrono_literals;

// Counts only when CI is exactly "true". In that case a missing display fails the window test
// instead of skipping it.
bool inCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Only DISPLAY is checked; WAYLAND_DISPLAY plays no part here.
bool haveDisplay() { return std::getenv("DISPLAY") != nullptr; }

class MainProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name stop concurrent runs and separate tests from sharing a
    // folder.
    dir_ = fs::temp_directory_path() / ("tavrin-main-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // A registry that builds without reaching any server.
    kubeconfig_ = (dir_ / "kubeconfig").string();
    // The temporary ofstream is flushed and closed at the end of this statement, before any child
    // process reads the file.
    std::ofstream(kubeconfig_) << R"(apiVersion: v1
kind: Config
current-context: offline
clusters:
- name: offline
  cluster:
    server: https://127.0.0.1:1
    insecure-skip-tls-verify: true
contexts:
- name: offline
  context: {cluster: offline, user: offline}
users:
- name: offline
  user: {token: not-a-real-token}
)";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing when the folder is already gone or
    // cannot be removed.
    fs::remove_all(dir_, ec);
  }

  // Base environment for a child: data and cache folders inside the test folder plus a WebKit
  // setting. Keys in extra override these entries one by one.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e{{"XDG_DATA_HOME", (dir_ / "data").string()},
                                         {"XDG_CACHE_HOME", (dir_ / "cache").string()},
                                         {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  fs::path dir_;
  std::string kubeconfig_;
};

// Each case runs the binary with the display variables removed, then checks the exit status and a
// fragment of stderr. stdout must stay empty, since flag handling ends before the logger, which
// writes to stdout, says anything.
TEST_F(MainProcessTest, FlagsAndExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* in_stderr;
  };
  // Every help spelling exits 0 and every parse error exits 2. The last case shows that a bad flag
  // after a valid one still fails, and that the full usage, including the int flag, is printed.
  const Case cases[] = {
      {{"-h"}, 0, "Usage of "},
      {{"-help"}, 0, "  -debug\n    \tdebug\n"},
      {{"--help"}, 0, "  -trace\n    \ttrace\n"},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus\nUsage of "},
      {{"-debug=maybe"}, 2, "invalid boolean value \"maybe\" for -debug: parse error\n"},
      {{"-serve-port"}, 2, "flag needs an argument: -serve-port\n"},
      {{"-debug", "-nope"}, 2, "  -serve-port int\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv{TAVRIN_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // A usable kubeconfig: a wrong outcome would otherwise go on to start.
    ChildProcess p(argv, env({{"KUBECONFIG", kubeconfig_}}), {"DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(p.started());
    auto st = p.Wait(30s);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(*st, c.status);
    // Only a fragment is required, so the wording around it may change.
    EXPECT_NE(p.Stderr().find(c.in_stderr), std::string::npos) << p.Stderr();
    EXPECT_EQ(p.Stdout(), "");
  }
}

// Every case must exit 1 with exactly one logger line on stdout. The display variables are always
// removed, so no case can reach a real window.
TEST_F(MainProcessTest, FatalLines) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    const char* message;  // part of the one error line, "" for any
  };
  // A path inside the test folder that is never created.
  const std::string missing = (dir_ / "missing.yaml").string();
  // An empty KUBECONFIG and two valid paths joined by ':' both fail, because the value is used
  // whole. The case "x -h" fails because parsing stops at x, so -h is never seen and the empty
  // KUBECONFIG is reached.
  const Case cases[] = {
      {"empty KUBECONFIG is the empty path", {}, {{"KUBECONFIG", ""}}, {}, ""},
      {"missing file", {}, {{"KUBECONFIG", missing}}, {}, ""},
      {"a list is one path", {}, {{"KUBECONFIG", kubeconfig_ + ":" + kubeconfig_}}, {}, ""},
      {"no home folder", {}, {}, {"KUBECONFIG", "HOME"}, "$HOME is not defined"},
      {"home without a kubeconfig", {}, {{"HOME", dir_.string()}}, {"KUBECONFIG"}, ""},
      {"flags stop at the first non-flag", {"x", "-h"}, {{"KUBECONFIG", ""}}, {}, ""},
#ifdef TAVRIN_TEST_GTK
      {"shell without a display", {}, {{"KUBECONFIG", kubeconfig_}}, {"DISPLAY", "WAYLAND_DISPLAY"}, "display"},
#else
      {"build without a window", {}, {{"KUBECONFIG", kubeconfig_}}, {}, "this build has no desktop shell"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{TAVRIN_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The display variables are removed on top of the case's own list.
    std::vector<std::string> unset = c.unset;
    unset.push_back("DISPLAY");
    unset.push_back("WAYLAND_DISPLAY");
    ChildProcess p(argv, env(c.env), unset);
    ASSERT_TRUE(p.started());
    auto st = p.Wait(30s);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(*st, 1);
    const std::string out = p.Stdout();
    // One line, through the logger: date, time, "ERROR: ", file and line, message.
    ASSERT_FALSE(out.empty());
    // The only newline must be the last character, which makes the output a single line.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    EXPECT_NE(out.find("ERROR: "), std::string::npos) << out;
    EXPECT_NE(out.find(".cpp:"), std::string::npos) << out;
    // An empty message matches anywhere, so those cases check only the line's shape.
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // The fallback path is checked in full: the home folder joined with .kube/config.yaml.
    if (std::string(c.name) == "home without a kubeconfig") {
      EXPECT_NE(out.find(dir_.string() + "/.kube/config.yaml"), std::string::npos) << out;
    }
  }
}

#ifdef TAVRIN_HAVE_SIM

// A minimal HTTP/1.1 exchange on 127.0.0.1.
struct HttpAnswer {
  // status stays 0 when the connection fails or the reply cannot be parsed.
  int status = 0;
  std::string head, body;
};

HttpAnswer http(int port, const std::string& method, const std::string& target, const std::string& body = "",
                const std::string& host = "") {
  HttpAnswer a;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return a;
  }
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " +
                    (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) +
                    "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  (void)::write(fd, req.data(), req.size());
  // A ten-second receive timeout keeps a silent server from hanging the test.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Read until the body named by Content-Length is complete (or the peer closes).
  std::string resp;
  char buf[65536];
  // Header names are lowercased only for the search; 15 is the length of "content-length:".
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    resp.append(buf, static_cast<std::size_t>(n));
    auto end = resp.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    std::string lower = resp.substr(0, end);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto cl = lower.find("content-length:");
    // Example: with the header block ending at offset 100 and a Content-Length of 5, reading stops
    // once 109 bytes are held (100 + 4 + 5).
    if (cl != std::string::npos && resp.size() >= end + 4 + std::stoul(lower.substr(cl + 15))) break;
  }
  ::close(fd);
  auto end = resp.find("\r\n\r\n");
  // A status line needs "HTTP/1.1 " plus three digits, so replies shorter than 12 bytes are
  // dropped; the code is read from offsets 9 to 11.
  if (resp.size() < 12 || end == std::string::npos) return a;
  a.status = std::stoi(resp.substr(9, 3));
  a.head = resp.substr(0, end);
  a.body = resp.substr(end + 4);
  return a;
}

// Needs both test hooks and a GTK build. Without a display the test skips locally but fails in CI.
TEST_F(MainProcessTest, WindowShowsClustersFromTheSimulatorAndClosesWithStatusZero) {
#if !defined(TAVRIN_TEST_HOOKS) || !defined(TAVRIN_TEST_GTK)
  GTEST_SKIP() << "this build has no window or reads no test probe";
#endif
  if (!haveDisplay()) {
    if (inCI()) FAIL() << "no display in CI";
    GTEST_SKIP() << "no display (xvfb-run missing)";
  }
  testing::SimProcess sim;
  ASSERT_TRUE(sim.ok());
  // The probe reads the page's text; the window closes once a second cluster name shows.
  ChildProcess p({TAVRIN_BINARY}, env({{"KUBECONFIG", sim.kubeconfig()},
                                       {"TAVRIN_SHELL_PROBE", "document.body ? document.body.innerText : ''"},
                                       {"TAVRIN_SHELL_PROBE_CLOSE", "sim-token"}}));
  ASSERT_TRUE(p.started());
  // The returned text must also contain sim-files, so more than one cluster name has been
  // rendered.
  auto shown = p.WaitForLine("sim-token", 60s, false);
  ASSERT_TRUE(shown.has_value()) << "stderr:\n" << p.Stderr() << "\nstdout:\n" << p.Stdout();
  EXPECT_NE(shown->find("sim-files"), std::string::npos) << *shown;
  // Closing the window after the probe must end the process with status 0.
  auto st = p.Wait(30s);
  ASSERT_TRUE(st.has_value()) << "the window closed but the process did not end";
  EXPECT_EQ(*st, 0);
}

// Port 0 lets the shell pick a free port. The port and the token are both read back from the
// printed address.
TEST_F(MainProcessTest, BrowserModeServesPageAndBridgeBehindTheToken) {
  testing::SimProcess sim;
  ASSERT_TRUE(sim.ok());
  ChildProcess p({TAVRIN_BINARY, "-serve", "-serve-port", "0"}, env({{"KUBECONFIG", sim.kubeconfig()}}),
                 {"DISPLAY", "WAYLAND_DISPLAY"});
  ASSERT_TRUE(p.started());
  auto url = p.WaitForLine("http://127.0.0.1:", 30s);
  ASSERT_TRUE(url.has_value()) << p.Stdout() << p.Stderr();
  const std::string prefix = "http://127.0.0.1:";
  auto at = url->find(prefix);
  // stoi stops at the first non-digit, so it reads only the port before the '/'.
  const int port = std::stoi(url->substr(at + prefix.size()));
  auto q = url->find("/?token=");
  ASSERT_NE(q, std::string::npos);
  // 8 is the length of "/?token="; the rest of the line is the token.
  const std::string token = url->substr(q + 8);
  ASSERT_GE(token.size(), 16u);
  ASSERT_GT(port, 0);

  // Four requests must each be refused with 403: no token, a wrong token, a bridge call without a
  // token, and the right token with a foreign Host header.
  EXPECT_EQ(http(port, "GET", "/").status, 403) << "page served without the token";
  EXPECT_EQ(http(port, "GET", "/?token=wrong").status, 403);
  EXPECT_EQ(http(port, "POST", "/bridge/clusterService/GetClusters", "[]").status, 403);
  EXPECT_EQ(http(port, "GET", "/?token=" + token, "", "evil.example:" + std::to_string(port)).status, 403);

  HttpAnswer page = http(port, "GET", "/?token=" + token);
  EXPECT_EQ(page.status, 200);
  // The shim must appear before the second script element's opening tag, that is inside or before
  // the first script.
  EXPECT_NE(page.body.find("window, 'tavrin'"), std::string::npos) << "no bridge shim in the page";
  EXPECT_LT(page.body.find("window, 'tavrin'"), page.body.find("<script", page.body.find("</script>")))
      << "the shim must come before the page's scripts";
  // The token must also appear as tavrin_token= somewhere in the response head.
  EXPECT_NE(page.head.find("tavrin_token="), std::string::npos) << page.head;

  // A bridge call's body is the JSON array of its arguments; GetClusters takes none.
  HttpAnswer clusters = http(port, "POST", "/bridge/clusterService/GetClusters?token=" + token, "[]");
  EXPECT_EQ(clusters.status, 200);
  EXPECT_NE(clusters.body.find("\"success\":true"), std::string::npos) << clusters.body;
  EXPECT_NE(clusters.body.find("sim-token"), std::string::npos) << clusters.body;

  HttpAnswer pods = http(port, "POST", "/bridge/clusterService/GetPods?token=" + token, R"(["sim",null])");
  EXPECT_EQ(pods.status, 200);
  EXPECT_NE(pods.body.find("\"success\":true"), std::string::npos) << pods.body.substr(0, 300);

  // GetPods takes two arguments, a string and a value that may be null. A single argument, wrong
  // types, or a method the bridge does not list, such as Start, give 400.
  EXPECT_EQ(http(port, "POST", "/bridge/clusterService/GetPods?token=" + token, R"(["sim"])").status, 400);
  EXPECT_EQ(http(port, "POST", "/bridge/clusterService/GetPods?token=" + token, R"([1,""])").status, 400);
  EXPECT_EQ(http(port, "POST", "/bridge/clusterService/Start?token=" + token, "[]").status, 400);
  // A missing asset is 404 even when the token is correct.
  EXPECT_EQ(http(port, "GET", "/no-such-file.js?token=" + token).status, 404);
  // The token appears once: in the printed address, never in a log line.
  const std::string out = p.Stdout() + p.Stderr();
  std::size_t seen = 0;
  for (std::size_t i = out.find(token); i != std::string::npos; i = out.find(token, i + 1)) ++seen;
  EXPECT_EQ(seen, 1u) << out;
}

#endif  // TAVRIN_HAVE_SIM

}  // namespace
}  // namespace tavrin
