// Measures GetPods' envelope against the plain pod list of the same run, and kubectl 1.33's
// `get pods -A -o json` as an outside reference.
//
//   get_pods_bench            10,000 and 50,000 pods; kubectl at 10,000 only
//   get_pods_bench --full     kubectl at 50,000 too (several GB, minutes)
//   get_pods_bench --smoke    ~200 pods, one run each: checks that the bench works
//   get_pods_bench --skip-kubectl   no kubectl run (bench/run measures kubectl once, elsewhere)
//
// kubectl is asked for one unpaged list, as the service makes it.
// Each measurement runs in a fresh child process (this program re-executed), so its peak
// memory is its own; times are medians over the runs.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backend/config/config.h"
#include "backend/kube/resource_kind.h"
#include "backend/services/cluster_service.h"
#include "tools/kube-sim/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double seconds = 0;
  double cpu_seconds = 0;  // this process's own CPU time for the call: steadier on a busy machine
  long peak_kb = 0;   // peak resident set of the whole process
  long base_kb = 0;   // resident set just before the measured call
  std::size_t bytes = 0;
};

long currentRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Child side: one measured call, then "seconds peak_kb base_kb bytes" on stdout.
int runChild(const std::string& mode, const std::string& kubeconfig) {
  using namespace tavrin;
  auto conf = config::NewConfig(kubeconfig);
  if (!conf) {
    std::cerr << "registry: " << conf.error().message << "\n";
    return 1;
  }
  auto cs = conf->GetClientSet("sim");
  if (!cs) return 1;
  // Warm the connection so both sides pay the same handshake before the clock starts.
  if (!(*cs)->List(kube::kNamespaces, "")) return 1;
  services::Cluster().Start(AppContext{}, *conf, nullptr);

  Sample s;
  s.base_kb = currentRssKb();
  const double c0 = cpuSeconds();
  const auto t0 = Clock::now();
  if (mode == "plain") {
    auto body = (*cs)->List(kube::kPods, "");
    if (!body) {
      std::cerr << "list: " << body.error().message << "\n";
      return 1;
    }
    s.bytes = body->size();
    s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  } else {
    const std::string envelope = services::Cluster().GetPods("sim", "");
    s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (envelope.rfind(R"({"success":true)", 0) != 0) {
      std::cerr << "envelope: " << envelope.substr(0, 200) << "\n";
      return 1;
    }
    s.bytes = envelope.size();
  }
  s.cpu_seconds = cpuSeconds() - c0;
  s.peak_kb = peakRssKb();
  std::printf("%.6f %.6f %ld %ld %zu\n", s.seconds, s.cpu_seconds, s.peak_kb, s.base_kb, s.bytes);
  return 0;
}

// Runs argv with stdout captured; the child's own peak memory from wait4.
std::optional<std::pair<std::string, rusage>> runProcess(const std::vector<std::string>& argv, bool capture,
                                                         double* seconds) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    dup2(capture ? fds[1] : open("/dev/null", O_WRONLY), STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (seconds) *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::make_pair(out, usage);
}

std::optional<Sample> measure(const std::string& self, const std::string& mode, const std::string& kubeconfig) {
  auto r = runProcess({self, "--child", mode, kubeconfig}, true, nullptr);
  if (!r) return std::nullopt;
  Sample s;
  std::istringstream in(r->first);
  if (!(in >> s.seconds >> s.cpu_seconds >> s.peak_kb >> s.base_kb >> s.bytes)) return std::nullopt;
  return s;
}

Sample median(std::vector<Sample> v) {
  std::sort(v.begin(), v.end(), [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
  Sample m = v[v.size() / 2];
  long peak = 0;
  for (const auto& s : v) peak = std::max(peak, s.peak_kb);
  m.peak_kb = peak;  // the worst peak: memory is a limit, not an average
  return m;
}

void row(const std::string& figure, const std::string& value, const std::string& reference, double ratio,
         const char* note = "") {
  std::printf("%-52s %14s %14s %8.2f%s\n", figure.c_str(), value.c_str(), reference.c_str(), ratio, note);
}

std::string secs(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f s", s);
  return b;
}
std::string mb(long kb) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MB", kb / 1024.0);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return runChild(argv[2], argv[3]);

  bool smoke = false, full = false, skip_kubectl = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
    else if (std::strcmp(argv[i], "--full") == 0) full = true;
    else if (std::strcmp(argv[i], "--skip-kubectl") == 0) skip_kubectl = true;
    else {
      std::cerr << "usage: get_pods_bench [--smoke] [--full] [--skip-kubectl]\n";
      return 2;
    }
  }
  const std::string self = "/proc/self/exe";
  char exe[4096];
  const ssize_t len = readlink(self.c_str(), exe, sizeof exe - 1);
  if (len <= 0) return 1;
  exe[len] = 0;

  const std::vector<int> sizes = smoke ? std::vector<int>{200} : std::vector<int>{10000, 50000};
  const int runs = smoke ? 1 : 3;
  const std::string kubectl = tavrin::testing::Kubectl133Path();
  bool within_target = true;

  std::printf("%-52s %14s %14s %8s\n", "figure", "value", "reference", "ratio");
  for (int pods : sizes) {
    tavrin::testing::SimProcess sim({"--pods", std::to_string(pods), "--log-rate", "0"});
    if (!sim.ok()) {
      std::cerr << "the simulator did not start\n";
      return 1;
    }
    std::vector<Sample> plain, envelope;
    for (int r = 0; r < runs; ++r) {  // interleaved, so drift hits both sides alike
      auto p = measure(exe, "plain", sim.kubeconfig());
      auto e = measure(exe, "envelope", sim.kubeconfig());
      if (p && e) {
        plain.push_back(*p);
        envelope.push_back(*e);
      }
    }
    if (plain.empty()) {
      // Mostly the client's 30 s request bound on a busy machine; the child said why.
      std::printf("%-52s %14s\n", ("GetPods envelope, " + std::to_string(pods) + " pods").c_str(), "(failed)");
      within_target = false;
      continue;
    }
    const Sample p = median(plain), e = median(envelope);
    const std::string n = std::to_string(pods) + " pods";
    const double time_ratio = e.seconds / p.seconds;
    const double peak_ratio = static_cast<double>(e.peak_kb) / static_cast<double>(p.peak_kb);
    row("plain list time, " + n + " (" + mb(static_cast<long>(p.bytes / 1024)) + ")", secs(p.seconds), "-", 1.0);
    row("GetPods envelope time, " + n, secs(e.seconds), secs(p.seconds), time_ratio,
        time_ratio < 1.2 ? "" : "  over 1.2");
    row("plain list CPU time, " + n, secs(p.cpu_seconds), "-", 1.0);
    row("GetPods envelope CPU time, " + n, secs(e.cpu_seconds), secs(p.cpu_seconds), e.cpu_seconds / p.cpu_seconds);
    row("plain list peak memory, " + n, mb(p.peak_kb), "-", 1.0);
    row("GetPods envelope peak memory, " + n, mb(e.peak_kb), mb(p.peak_kb), peak_ratio,
        peak_ratio < 1.2 ? "" : "  over 1.2");
    row("GetPods envelope added memory, " + n, mb(e.peak_kb - e.base_kb), mb(p.peak_kb - p.base_kb),
        static_cast<double>(e.peak_kb - e.base_kb) / static_cast<double>(std::max(1L, p.peak_kb - p.base_kb)));
    within_target = within_target && time_ratio < 1.2 && peak_ratio < 1.2;

    if (skip_kubectl) {
      std::printf("%-52s %14s\n", ("kubectl get pods -A -o json, " + n).c_str(), "(skipped)");
    } else if (kubectl.empty()) {
      std::printf("%-52s %14s\n", ("kubectl get pods -A -o json, " + n).c_str(), "(no kubectl 1.33)");
    } else if (pods > 10000 && !full) {
      std::printf("%-52s %14s\n", ("kubectl get pods -A -o json, " + n).c_str(), "(skipped; --full)");
    } else {
      double seconds = 0;
      auto r = runProcess({kubectl, "--kubeconfig", sim.kubeconfig(), "--context", "sim", "get", "pods", "-A", "-o",
                           "json", "--chunk-size=0"},
                          false, &seconds);
      if (!r) {
        std::printf("%-52s %14s\n", ("kubectl get pods -A -o json, " + n).c_str(), "(failed)");
      } else {
        row("kubectl get pods -A -o json time, " + n, secs(seconds), secs(e.seconds), seconds / e.seconds);
        row("kubectl get pods -A -o json peak memory, " + n, mb(r->second.ru_maxrss), mb(e.peak_kb),
            static_cast<double>(r->second.ru_maxrss) / static_cast<double>(e.peak_kb));
      }
    }
    std::fflush(stdout);
  }
  std::printf("target (envelope under 1.2x the plain list in time and peak memory): %s\n",
              within_target ? "met" : "NOT met");
  return 0;
}
