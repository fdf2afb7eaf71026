// Shell benchmarks. Prints one "name value unit" line per figure.
//   bench_shell [--smoke]
// In process, with a stand-in back end serving prepared envelopes: the round trip of an empty
// bridge call, and for each list size the time until the page holds the parsed envelope and
// the longest stall of the GTK main loop meanwhile (a 16 ms ticker). Against kube-sim, with the
// real program: start-up until the clusters show, and the back end's memory idle and after
// listing 10,000 pods (browser mode, so only the back end's process is measured).

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/shell/child_process.h"
#include "backend/shell/gtk_shell.h"
#ifdef TAVRIN_HAVE_SIM
#include "tools/kube-sim/sim_process.h"
#endif

namespace tavrin::shell::embedded {
// Gives the bench page's embedded files and sets count to their number. Both are handed to
// AssetSource in inProcess.
const EmbeddedFile* benchPage(std::size_t& count);
}

namespace {

using namespace tavrin;
using Clock = std::chrono::steady_clock;

// Pads the name to 40 columns and prints the value with the given decimals. Flushing after each
// line lets a reader on a pipe see each figure as it is printed.
void figure(const std::string& name, double value, const char* unit, int decimals = 1) {
  std::printf("%-40s %12.*f %s\n", name.c_str(), decimals, value, unit);
  std::fflush(stdout);
}

// About the size of a pod without managed fields; the names let the page check the order.
std::string podsEnvelope(int n) {
  std::string pad(2000, 'x');
  std::string s = R"({"success":true,"msg":"","data":[)";
  s.reserve(static_cast<std::size_t>(n) * 2300 + 64);
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s += R"({"kind":"Pod","metadata":{"name":"pod-)" + std::to_string(i) +
         R"(","namespace":"load-)" + std::to_string(i % 10) +
         R"(","labels":{"app":"bench"}},"spec":{"containers":[{"name":"c","image":"busybox"}]},"status":{"phase":"Running","note":")" +
         pad + R"("}})";
  }
  s += "]}";
  return s;
}

// Shared by the 16 ms GLib timeout, which appends under lock, and inProcess, which reads gaps
// after the shell ends. A gap well above 16 ms means the main loop was busy for that long.
struct Ticker {
  Clock::time_point last = Clock::now();
  std::mutex lock;
  std::vector<std::pair<Clock::time_point, double>> gaps;  // (tick time, ms since the previous tick)
};

int inProcess(bool smoke) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bench_shell: no display (run under xvfb-run -a)\n");
    return 1;
  }
  const std::vector<int> sizes = smoke ? std::vector<int>{1000, 5000} : std::vector<int>{10000, 50000};
  std::map<int, std::string> envelopes;
  for (int n : sizes) envelopes[n] = podsEnvelope(n);

  std::mutex lock;
  std::map<std::string, Clock::time_point> marks;
  std::string report;
  std::vector<shell::BoundService> services{
      {"clusterService", {{"Config", 0}, {"Empty", 0}, {"Pods", 1}, {"Mark", 2}, {"Report", 2}}}};
  // The Config answer tells the page how many bridge round trips to time (20 in smoke mode, 200
  // otherwise) and which list sizes to request.
  const std::string config = boost::json::serialize(boost::json::object{
      {"success", true}, {"msg", ""},
      {"data", {{"rounds", smoke ? 20 : 200}, {"sizes", boost::json::value_from(sizes)}}}});
  // The handler captures locals by reference; they stay alive because sh.Run returns before
  // inProcess does. Config, Empty and Pods only read data prepared before Run, while Mark and
  // Report write shared state under lock.
  auto binding = std::make_shared<shell::BridgeBinding>(
      services, [&](std::string_view, std::string_view method, std::string_view args) -> shell::BridgeAnswer {
        // Every call's arguments must be a JSON array. Pods takes the size as a string such as
        // "10000", and envelopes.at throws for a size that was not prepared.
        auto a = boost::json::parse(args).as_array();
        if (method == "Config") return {true, config};
        if (method == "Empty") return {true, R"({"success":true,"msg":"","data":null})"};
        if (method == "Pods") return {true, envelopes.at(std::stoi(std::string(a[0].as_string())))};
        std::lock_guard l(lock);
        // The key joins both arguments: "start" and "10000" give "start10000", the form read back
        // after the run.
        if (method == "Mark") marks[std::string(a[0].as_string()) + std::string(a[1].as_string())] = Clock::now();
        if (method == "Report") report = std::string(a[0].as_string());
        return {true, R"({"success":true,"msg":"","data":null})"};
      });

  Ticker ticker;
  // Runs on the GTK main loop itself, so a long piece of work on that loop delays the next tick.
  // Returning G_SOURCE_CONTINUE keeps it firing while the loop runs.
  g_timeout_add(16, [](gpointer p) -> gboolean {
    auto* t = static_cast<Ticker*>(p);
    auto now = Clock::now();
    std::lock_guard l(t->lock);
    t->gaps.emplace_back(now, std::chrono::duration<double, std::milli>(now - t->last).count());
    t->last = now;
    return G_SOURCE_CONTINUE;
  }, &ticker);

  std::size_t count = 0;
  const shell::EmbeddedFile* files = shell::embedded::benchPage(count);
  shell::ShellOptions o;
  o.assets = std::make_shared<shell::AssetSource>(files, count);
  o.bridge = binding;
  o.probe = "document.title";
  o.probe_close = "bench done";
  shell::GtkShell sh;
  auto st = sh.Run(o);
  // An empty report means the page never called Report, so the run counts as unfinished even if
  // Run succeeded.
  if (!st.ok || report.empty()) {
    std::fprintf(stderr, "bench_shell: the bench page did not finish (%s)\n", st.message.c_str());
    return 1;
  }
  auto r = boost::json::parse(report).as_object();
  std::vector<double> rt;
  for (auto& v : r["roundTripMs"].as_array()) rt.push_back(v.to_number<double>());
  // After sorting, index size/2 is the median, or the upper middle value for an even count: 200
  // times give element 100.
  std::sort(rt.begin(), rt.end());
  figure("shell.bridge_round_trip_median", rt[rt.size() / 2], "ms", 3);
  for (int n : sizes) {
    auto& p = r["pods"].at(std::to_string(n));
    const std::string key = std::to_string(n);
    double stall = 0;
    {
      std::lock_guard l(ticker.lock);
      // Only ticks from the start mark to 20 ms after the end mark count, so the first tick after
      // the work, whose gap spans its last part, is included. With the end at t, a tick at t+15 ms
      // with a 300 ms gap gives a 300 ms stall.
      auto from = marks["start" + key], to = marks["end" + key];
      for (auto& [t, gap] : ticker.gaps) {
        if (t >= from && t <= to + std::chrono::milliseconds(20)) stall = std::max(stall, gap);
      }
    }
    // Damaged data is reported, but its figures are still printed.
    if (!p.at("ok").as_bool()) std::fprintf(stderr, "bench_shell: %d pods arrived damaged\n", n);
    figure("shell.pods_" + key + "_in_page", p.at("ms").to_number<double>(), "ms");
    figure("shell.pods_" + key + "_longest_main_loop_stall", stall, "ms");
    // Divides by 1048576, so this MB is a binary megabyte.
    figure("shell.pods_" + key + "_envelope_size", envelopes[n].size() / 1048576.0, "MB");
  }
  return 0;
}

#ifdef TAVRIN_HAVE_SIM
// Returns the number after a /proc/<pid>/status field such as "VmRSS:" (in kilobytes), or -1 when
// the field or the process is absent. atol skips the spaces and stops at " kB", so "VmRSS:
// 123456 kB" gives 123456.
long statusKb(int pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

int withSimulator(bool smoke) {
  namespace fs = std::filesystem;
  // A scratch directory per pid. The XDG variables send the program's data and cache there, and
  // the directory is removed at the end.
  const fs::path scratch = fs::temp_directory_path() / ("tavrin-bench-" + std::to_string(::getpid()));
  std::map<std::string, std::string> env{{"XDG_DATA_HOME", (scratch / "data").string()},
                                         {"XDG_CACHE_HOME", (scratch / "cache").string()}};
  int rc = 0;
  {
    // Start-up until the page shows the clusters.
    tavrin::testing::SimProcess sim;
    if (!sim.ok()) return 1;
    auto e = env;
    e["KUBECONFIG"] = sim.kubeconfig();
    e["TAVRIN_SHELL_PROBE"] = "document.body ? document.body.innerText : ''";
    e["TAVRIN_SHELL_PROBE_CLOSE"] = "sim-token";
    // Timed from just before the child starts until its output shows "sim-token", waiting at most
    // 60 s.
    auto t0 = Clock::now();
    tavrin::testing::ChildProcess p({TAVRIN_BINARY}, e);
    if (p.WaitForLine("sim-token", std::chrono::seconds(60), false)) {
      figure("tavrin.startup_to_clusters_shown", std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), "ms");
    } else {
      std::fprintf(stderr, "bench_shell: clusters never showed\n");
      rc = 1;
    }
    p.Wait(std::chrono::seconds(20));
  }
  {
    // Back-end memory, browser mode: no web process in this process tree's figure.
    const int pods = smoke ? 1000 : 10000;
    tavrin::testing::SimProcess sim({"--pods", std::to_string(pods)});
    if (!sim.ok()) return 1;
    auto e = env;
    e["KUBECONFIG"] = sim.kubeconfig();
    tavrin::testing::ChildProcess p({TAVRIN_BINARY, "-serve", "-serve-port", "0"}, e, {"DISPLAY"});
    // With -serve-port 0 the port is chosen at run time, so the printed URL line is the only
    // source of both port and token.
    auto url = p.WaitForLine("http://127.0.0.1:", std::chrono::seconds(30));
    if (!url) return 1;
    // A half-second pause before the idle sample lets start-up settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    figure("tavrin.backend_rss_idle", statusKb(p.pid(), "VmRSS:") / 1024.0, "MB");
    const std::string base = url->substr(0, url->find("/?token="));
    const std::string token = url->substr(url->find("/?token=") + 8);
    // curl's body and status code both go to /dev/null. Only the exit status of the shell command
    // reaches rc, and the timing covers the whole curl run.
    const std::string cmd = "curl -s -o /dev/null -w '%{http_code}' -X POST --data '[\"sim\",\"\"]' '" + base +
                            "/bridge/clusterService/GetPods?token=" + token + "' >/dev/null";
    auto t0 = Clock::now();
    int status = std::system(cmd.c_str());
    figure("tavrin.get_pods_" + std::to_string(pods + 0) + "_backend", std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), "ms");
    if (status != 0) rc = 1;
    figure("tavrin.backend_rss_after_listing_" + std::to_string(pods), statusKb(p.pid(), "VmRSS:") / 1024.0, "MB");
    // VmHWM is the process's peak resident size since start, so it catches the listing's peak even
    // after that memory is given back.
    figure("tavrin.backend_peak_rss_listing_" + std::to_string(pods), statusKb(p.pid(), "VmHWM:") / 1024.0, "MB");
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return rc;
}
#endif

}  // namespace

// rc ORs the two parts, so a failure in either gives exit status 1. The simulator part runs first,
// and only when built with TAVRIN_HAVE_SIM.
int main(int argc, char** argv) {
  bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  int rc = 0;
#ifdef TAVRIN_HAVE_SIM
  rc |= withSimulator(smoke);
#endif
  rc |= inProcess(smoke);
  return rc;
}
