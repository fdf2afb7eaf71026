// Lists all pods of a simulated cluster with our client and with kubectl, each in a fresh
// process so that peak memory (maxrss) belongs to one listing only, and prints a table.
//
//   kube_list_bench [--pods N]... [--smoke] [--fresh-kubectl] [--skip-kubectl]
//
// kubectl runs with --chunk-size 0 so that both sides make the same single request.
// kubectl needs minutes and gigabytes at 50,000 pods, so its figures are kept in
// kubectl-figures.txt beside this program and reused unless --fresh-kubectl is given.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "backend/kube/client_set.h"
#include "backend/kube/kubeconfig.h"
#include "backend/kube/rest_config_builder.h"
#include "tools/kube-sim/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Figures of one listing as the parent reports them. For our client, seconds is overwritten with
// the child's own list-call time; for kubectl it stays equal to process_seconds. peak_kb is the
// child's ru_maxrss in kilobytes, as wait4 returns it. ok stays false until a child exits with
// status 0 or a cache line parses, and figures with ok false print as "n/a".
struct Figures {
  double seconds = 0;        // the listing itself
  double process_seconds = 0;  // the whole child process
  long peak_kb = 0;
  std::size_t body_bytes = 0;
  bool ok = false;
};

// Child mode: one listing, then its figures on stdout.
int listOnce(const std::string& kubeconfig, const std::string& context) {
  // Runs in the child process that runChild starts. Each failure prints its message to stderr and
  // returns 1, which the parent sees as a failed listing.
  auto kc = tavrin::kube::Kubeconfig::Load(kubeconfig);
  if (!kc) {
    std::cerr << kc.error().message << "\n";
    return 1;
  }
  auto rc = tavrin::kube::RestConfigBuilder::Build(*kc, context);
  if (!rc) {
    std::cerr << rc.error().message << "\n";
    return 1;
  }
  // Raises the request time-out to 300 s so that one very large list request is not cut short.
  rc->timeout = std::chrono::seconds(300);
  auto cs = tavrin::kube::ClientSet::Create(*rc);
  if (!cs) {
    std::cerr << cs.error().message << "\n";
    return 1;
  }
  // Only the List call is timed. Loading the kubeconfig and building the client fall outside it
  // and count only in the parent's whole-process time.
  auto start = Clock::now();
  auto body = (*cs)->List(tavrin::kube::kPods, "");
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (!body) {
    std::cerr << body.error().message << "\n";
    return 1;
  }
  // Prints "seconds bytes maxrss". The parent reads only the first two fields and takes the peak
  // from wait4 instead.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::cout << secs << " " << body->size() << " " << ru.ru_maxrss << "\n";
  return 0;
}

// Runs argv with stdout going to `out_path`, returns wall time and the child's maxrss.
Figures runChild(const std::vector<std::string>& args, const std::string& out_path) {
  Figures f;
  // The clock starts before fork, so process_seconds covers fork, exec, start-up and exit of the
  // child.
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // If the output file cannot be opened, the child keeps the parent's stdout.
    if (fd >= 0) dup2(fd, 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // args[0] must be a full path, because execv does not search PATH. Exit status 127 after a
    // failed exec makes ok false.
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  // wait4 returns the rusage of this child alone, so peak_kb is that one process's maxrss and not
  // the benchmark's.
  wait4(pid, &status, 0, &ru);
  f.process_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.seconds = f.process_seconds;
  f.peak_kb = ru.ru_maxrss;
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return f;
}

// The child mode re-runs this same binary, and /proc/self/exe gives its path even when it was
// started through a relative path or a symlink.
std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// Reads lines of "pods seconds peak_kb body_bytes". A missing file gives an empty map, reading
// stops at the first line that fails to parse, and a repeated pod count keeps its last line. Only
// one time is stored, so process_seconds is set equal to seconds.
std::map<int, Figures> loadKubectlCache(const std::string& path) {
  std::map<int, Figures> m;
  std::ifstream in(path);
  int pods;
  Figures f;
  while (in >> pods >> f.seconds >> f.peak_kb >> f.body_bytes) {
    f.ok = true;
    f.process_seconds = f.seconds;
    m[pods] = f;
  }
  return m;
}

// Rewrites the whole file from the map, in ascending pod count, in the format loadKubectlCache
// reads.
void saveKubectlCache(const std::string& path, const std::map<int, Figures>& m) {
  std::ofstream out(path);
  for (auto& [pods, f] : m) out << pods << " " << f.seconds << " " << f.peak_kb << " " << f.body_bytes << "\n";
}

// Column widths match the header and dash rows in main: 40, 14, 14 and 10 characters, plus the
// space on each side of a cell.
void row(const std::string& figure, const std::string& value, const std::string& reference, const std::string& ratio) {
  std::printf("| %-40s | %14s | %14s | %10s |\n", figure.c_str(), value.c_str(), reference.c_str(), ratio.c_str());
}

// Two decimals and a unit, e.g. fmt(3.456, "s") gives "3.46 s".
std::string fmt(double v, const char* unit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %s", v, unit);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode: argv[2] is the kubeconfig and argv[3] the context, which is "sim" when absent. The
  // parent never passes a context.
  if (argc >= 3 && std::string(argv[1]) == "--child-list") return listOnce(argv[2], argc > 3 ? argv[3] : "sim");

  std::vector<int> sizes;
  bool fresh_kubectl = false;
  bool skip_kubectl = false;  // kubectl wants ~9 GB at 50,000 pods; a shared machine may not have it
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--pods" && i + 1 < argc) {
      // Sizes accumulate in order. A later --smoke replaces all earlier sizes with 200 and forces
      // a fresh kubectl run, while a --pods after --smoke adds to it.
      sizes.push_back(std::atoi(argv[++i]));
    } else if (a == "--smoke") {
      sizes = {200};
      fresh_kubectl = true;
    } else if (a == "--fresh-kubectl") {
      fresh_kubectl = true;
    } else if (a == "--skip-kubectl") {
      skip_kubectl = true;
    } else {
      std::cerr << "usage: kube_list_bench [--pods N]... [--smoke] [--fresh-kubectl] [--skip-kubectl]\n";
      return 2;
    }
  }
  if (sizes.empty()) sizes = {10000, 50000};

  const std::string kubectl = tavrin::testing::Kubectl133Path();
  // The cache lives beside the executable, not in the working directory.
  const std::string cache_path = (fs::path(selfPath()).parent_path() / "kubectl-figures.txt").string();
  auto cache = loadKubectlCache(cache_path);

  std::printf("| %-40s | %14s | %14s | %10s |\n", "figure", "value", "reference", "ratio");
  std::printf("|%s|%s|%s|%s|\n", std::string(42, '-').c_str(), std::string(16, '-').c_str(),
              std::string(16, '-').c_str(), std::string(12, '-').c_str());
  bool all_ok = true;
  for (int pods : sizes) {
    // A new simulator is started for each size, so each listing sees a cluster of exactly that
    // many pods.
    tavrin::testing::SimProcess sim({"--pods", std::to_string(pods)});
    if (!sim.ok()) {
      std::cerr << "simulator did not start for " << pods << " pods\n";
      return 1;
    }
    const std::string out_path = sim.dir() + "/list.out";
    Figures ours = runChild({selfPath(), "--child-list", sim.kubeconfig()}, out_path);
    {
      std::ifstream in(out_path);
      in >> ours.seconds >> ours.body_bytes;
    }
    // A failed listing skips its rows and makes the exit status 1, but the remaining sizes still
    // run.
    if (!ours.ok) {
      std::cerr << "our listing failed at " << pods << " pods\n";
      all_ok = false;
      continue;
    }

    Figures ref;
    bool cached = false;
    // With --fresh-kubectl the cache is not read, but it is still updated below. When kubectl is
    // unavailable or skipped, ref keeps ok == false.
    if (!fresh_kubectl && cache.count(pods)) {
      ref = cache[pods];
      cached = true;
    } else if (!kubectl.empty() && !skip_kubectl) {
      const std::string kout = sim.dir() + "/kubectl.json";
      ref = runChild({kubectl, "--kubeconfig", sim.kubeconfig(), "--context", "sim", "--request-timeout", "0",
                      "--chunk-size", "0", "get", "pods", "-A", "-o", "json"},
                     kout);
      std::error_code ec;
      // The response size is the size of kubectl's JSON output on disk, and the file is removed
      // afterwards.
      ref.body_bytes = static_cast<std::size_t>(fs::file_size(kout, ec));
      fs::remove(kout, ec);
      // Only successful runs of at least 1000 pods are kept, so a 200-pod smoke run never enters
      // the cache. The file is rewritten after each new entry.
      if (ref.ok && pods >= 1000) {
        cache[pods] = ref;
        saveKubectlCache(cache_path, cache);
      }
    }

    const std::string p = std::to_string(pods) + " pods";
    const double body_mb = ours.body_bytes / 1e6;
    const double ours_mb = ours.peak_kb / 1024.0;
    row(p + ": response size", fmt(body_mb, "MB"), "", "");
    // Ratios are kubectl over ours, so above 1 means kubectl took longer: 12.00 s against 3.00 s
    // prints "4.00 x". A trailing "*" marks a cached kubectl figure.
    row(p + ": list time (ours: list call)", fmt(ours.seconds, "s"),
        ref.ok ? fmt(ref.seconds, "s") + (cached ? "*" : "") : "n/a",
        ref.ok ? fmt(ref.seconds / ours.seconds, "x") : "");
    row(p + ": whole process time", fmt(ours.process_seconds, "s"),
        ref.ok ? fmt(ref.process_seconds, "s") + (cached ? "*" : "") : "n/a",
        ref.ok ? fmt(ref.process_seconds / ours.process_seconds, "x") : "");
    row(p + ": peak RSS", fmt(ours_mb, "MB"), ref.ok ? fmt(ref.peak_kb / 1024.0, "MB") + (cached ? "*" : "") : "n/a",
        ref.ok ? fmt(ref.peak_kb / 1024.0 / ours_mb, "x") : "");
    // ours_mb is in MiB (kilobytes / 1024) and body_mb in MB (bytes / 1e6). The factor 1.048576
    // turns MiB into MB, so a 300 MiB peak for a 200 MB response gives about 1.57 x against the
    // 2.00 x reference.
    row(p + ": peak RSS / response size", fmt(ours_mb * 1.048576 / body_mb, "x"), "< 2.00 x", "");
  }
  std::printf("(* kubectl figure kept from an earlier run in %s)\n", cache_path.c_str());
  return all_ok ? 0 : 1;
}
