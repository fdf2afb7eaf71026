// Load of the streaming server against the simulator:
//  1. 50 pod log streams (each reopened when it ends at the 30 s request time-out) and 10
//     terminals at once for 60 s: log lines per second, p99 delay of a keystroke's echo,
//     the server's memory and open descriptors before, during and after.
//  2. One pod log stream with the simulator unthrottled, beside `kubectl logs -f` on the
//     same simulator in the same run: lines per second and the CPU time each used.
// The server runs in a child process so its memory and CPU are its own.
// --smoke: a few seconds and a few streams, to check that the benchmark itself works.

#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/config/config.h"
#include "backend/kube/resource_kind.h"
#include "backend/services/config_stream_backend.h"
#include "backend/services/http_service.h"
#include "backend/services/stream_test_client.h"
#include "tools/kube-sim/sim_process.h"

using namespace std::chrono_literals;
using tavrin::services::testing::WsClient;
using Clock = std::chrono::steady_clock;

namespace {

// Handle of a forked server. pid -1 and port 0 mean it did not start, and main checks this through
// port.
struct Server {
  pid_t pid = -1;
  int port = 0;
  std::string token;
};

// Forks a process that serves the streams of the kubeconfig until killed.
Server startServer(const std::string& kubeconfig) {
  // The pipe carries one line, "port token", from child to parent. Child exit codes 3 and 4 mark a
  // kubeconfig that did not load and a failed write.
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto conf = tavrin::config::NewConfig(kubeconfig);
    if (!conf) _exit(3);
    // The service is never freed, because the child only ends by being killed.
    auto& svc = *new tavrin::services::httpsrvService();
    svc.UseBackend(std::make_shared<tavrin::services::ConfigStreamBackend>(*conf), nullptr);
    // Port 0 lets the system pick a free port, which BoundPort then reports.
    svc.startHTTPServer(0);
    std::string line = std::to_string(svc.BoundPort()) + " " + svc.Token() + "\n";
    if (write(fds[1], line.data(), line.size()) < 0) _exit(4);
    close(fds[1]);
    // The child's main thread waits here until a signal ends the process.
    for (;;) pause();
  }
  // Closing the parent's write end means that if the child dies before writing, read returns 0
  // instead of blocking, and port stays 0.
  close(fds[1]);
  Server s;
  s.pid = pid;
  char buf[256] = {};
  std::size_t got = 0;
  // Reads until a newline, end of file or 255 bytes, keeping the last byte of buf as a terminating
  // zero.
  while (got < sizeof buf - 1) {
    ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (std::memchr(buf, '\n', got)) break;
  }
  close(fds[0]);
  std::istringstream in(std::string(buf, got));
  in >> s.port >> s.token;
  return s;
}

// False when the server had already died (a crash, or a sanitizer's abort) before it was stopped.
bool stopServer(Server& s) {
  bool alive = true;
  if (s.pid > 0) {
    int status = 0;
    // WNOHANG reaps a child that has already exited; otherwise the child is killed and reaped.
    // Setting pid to -1 makes a second call a no-op, which main relies on for the fast server.
    if (waitpid(s.pid, &status, WNOHANG) == s.pid) {
      alive = false;
      std::cerr << "stream_bench: the server died during the run (status " << status << ")\n";
    } else {
      kill(s.pid, SIGKILL);
      waitpid(s.pid, nullptr, 0);
    }
    s.pid = -1;
  }
  return alive;
}

// Turns VmRSS from kilobytes into MB by dividing by 1024. stod skips the spaces after "VmRSS:" and
// stops at " kB". Returns 0 when the process or the field is gone.
double rssMb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Each entry of /proc/<pid>/fd is one open descriptor. "." and ".." are skipped, and -1 means the
// directory could not be read.
int openFds(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (auto* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// Reads the Threads: line of /proc/<pid>/status, or returns -1 when it is absent.
int threadCount(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// User + system CPU seconds of a running process.
double cpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself contain spaces or ')', so fields are
  // counted from after the last ')'.
  auto close_paren = all.rfind(')');
  if (close_paren == std::string::npos) return 0;
  // +2 skips ") ", so v[0] is field 3 and field n is v[n-3]: utime (field 14) is v[11] and stime
  // (field 15) is v[12].
  std::istringstream in(all.substr(close_paren + 2));
  std::string field;
  std::vector<std::string> v;
  while (in >> field) v.push_back(field);
  // After the name: state is field 3, utime 14, stime 15 (1-based over the whole line).
  if (v.size() < 13) return 0;
  // Times are in clock ticks: 250 ticks at 100 ticks per second give 2.5 s.
  double ticks = std::stod(v[11]) + std::stod(v[12]);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Running single-container pods: a finished pod's log ends at once, which would turn the
// load into a storm of reconnections instead of long-lived streams.
std::vector<std::string> podNames(const tavrin::config::Config& conf, const std::string& ns) {
  std::vector<std::string> out;
  // Lists the pods of ns in context "sim". Any failure to get a client, list or parse yields an
  // empty list.
  auto cs = conf.GetClientSet("sim");
  if (!cs) return out;
  auto body = (*cs)->List(tavrin::kube::kPods, ns);
  if (!body) return out;
  boost::system::error_code ec;
  auto list = boost::json::parse(*body, ec);
  if (ec || !list.is_object() || !list.as_object()["items"].is_array()) return out;
  for (const auto& item : list.as_object()["items"].as_array()) {
    const auto* pod = item.if_object();
    if (!pod) continue;
    const auto* name = pod->contains("metadata") ? pod->at("metadata").as_object().if_contains("name") : nullptr;
    const auto* phase = pod->contains("status") ? pod->at("status").as_object().if_contains("phase") : nullptr;
    const auto* containers = pod->contains("spec") ? pod->at("spec").as_object().if_contains("containers") : nullptr;
    // A pod is kept only with a string name, phase "Running" and exactly one container.
    if (name && name->is_string() && phase && *phase == "Running" && containers && containers->is_array() &&
        containers->as_array().size() == 1) {
      out.emplace_back(name->as_string());
    }
  }
  return out;
}

// Opens a WebSocket on a plain socket and counts the data frames that arrive for `time`;
// -1 when the handshake fails.
long countMessages(int port, const std::string& target, std::chrono::steady_clock::duration time) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  // A one-second receive time-out makes read return -1 after a second without data, which ends the
  // count before time runs out.
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The key is fixed, and the server's accept header is not checked; only a 101 status line is
  // required.
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
    close(fd);
    return -1;
  }
  std::vector<unsigned char> buf(1 << 18);
  std::string head;
  std::size_t have = 0;  // unparsed frame bytes at the start of buf
  // Bytes read during the handshake may already include frames. Those after the blank line are
  // copied to the start of buf as the first unparsed frame bytes.
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t r = read(fd, buf.data(), buf.size());
    if (r <= 0) {
      close(fd);
      return -1;
    }
    head.append(reinterpret_cast<char*>(buf.data()), static_cast<std::size_t>(r));
  }
  if (head.rfind("HTTP/1.1 101", 0) != 0) {
    close(fd);
    return -1;
  }
  const std::size_t body = head.find("\r\n\r\n") + 4;
  have = head.size() - body;
  std::memcpy(buf.data(), head.data() + body, have);
  long frames = 0;
  // skip lets one frame's payload span several reads, so frames larger than the 256 KiB buffer are
  // counted without ever being held whole.
  std::uint64_t skip = 0;  // payload bytes of the current frame still to pass
  const auto end = Clock::now() + time;
  for (;;) {
    std::size_t at = 0;
    // Walks the complete frame headers in buf[at, have). A partial header is left in place for the
    // next read.
    for (;;) {
      if (skip > 0) {
        std::uint64_t k = std::min<std::uint64_t>(skip, have - at);
        skip -= k;
        at += k;
        if (skip > 0) break;
      }
      if (have - at < 2) break;
      // The low 7 bits of the second byte give the length. 126 means a 16-bit length follows
      // (4-byte header), and 127 a 64-bit one (10-byte header). E.g. 0x81 0x7E 0x01 0x00 is a text
      // frame of 256 bytes with a 4-byte header. No masking key is read.
      std::uint64_t len = buf[at + 1] & 0x7F;
      std::size_t hdr = 2;
      if (len == 126) hdr = 4;
      if (len == 127) hdr = 10;
      if (have - at < hdr) break;
      if (len == 126) len = (std::uint64_t{buf[at + 2]} << 8) | buf[at + 3];
      if (len == 127) {
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | buf[at + 2 + static_cast<std::size_t>(i)];
      }
      // Only text (opcode 1) and binary (opcode 2) frames count; continuation and control frames
      // are passed over.
      if ((buf[at] & 0x0F) == 1 || (buf[at] & 0x0F) == 2) ++frames;
      at += hdr;
      skip = len;
    }
    // Moves the unparsed tail to the front so the next read appends after it.
    std::memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
    if (Clock::now() >= end) break;
    ssize_t r = read(fd, buf.data() + have, buf.size() - have);
    // A closed connection or a second without data ends the count.
    if (r <= 0) break;
    have += static_cast<std::size_t>(r);
  }
  close(fd);
  return frames;
}

void row(const std::string& figure, const std::string& value, const std::string& reference, const std::string& ratio) {
  std::printf("%-44s %16s %16s %8s\n", figure.c_str(), value.c_str(), reference.c_str(), ratio.c_str());
}

std::string fmt(double v, int decimals = 1) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// Returns "-" when the reference is zero or negative; otherwise two decimals, e.g. ratio(30, 20)
// gives "1.50".
std::string ratio(double a, double b) { return b > 0 ? fmt(a / b, 2) : "-"; }

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const auto load_time = smoke ? 5s : 60s;
  const int log_streams = smoke ? 5 : 50;
  const int terminals = smoke ? 2 : 10;
  const auto single_time = smoke ? 3s : 10s;
  // Log lines per second per pod on the throttled simulator, also used as the offered load in the
  // report.
  const double rate = 20;

  // Ignoring SIGPIPE makes writes to sockets the server has closed fail with an error instead of
  // ending this process.
  signal(SIGPIPE, SIG_IGN);
  tavrin::testing::SimProcess sim({"--log-rate", fmt(rate, 0), "--pods", "100"});
  if (!sim.ok()) {
    std::cerr << "the simulator did not start\n";
    return 1;
  }
  // A second simulator with unthrottled logs, used for part 2. If it fails to start, part 2 is
  // skipped.
  tavrin::testing::SimProcess fast({"--log-rate", "max"});
  // Both servers are forked before this process makes any API client (and its threads).
  Server srv = startServer(sim.kubeconfig());
  Server fs = fast.ok() ? startServer(fast.kubeconfig()) : Server{};
  // Only the main server is required to start.
  if (srv.port == 0) {
    std::cerr << "the server did not start\n";
    return 1;
  }
  auto conf = tavrin::config::NewConfig(sim.kubeconfig());
  if (!conf) {
    std::cerr << "kubeconfig: " << conf.error().message << "\n";
    return 1;
  }
  // Single-container pods of every namespace, for logs and shells.
  std::vector<std::pair<std::string, std::string>> pods;
  // Collects (namespace, name) pairs from a fixed list of namespaces; a namespace with no matching
  // pods adds nothing.
  for (const char* ns : {"default", "shop", "monitoring", "kube-system", "load-0", "load-1"}) {
    for (auto& p : podNames(*conf, ns)) pods.emplace_back(ns, p);
  }
  if (pods.empty()) {
    std::cerr << "no pods in the simulator\n";
    return 1;
  }

  // A short pause before the baseline figures are taken.
  std::this_thread::sleep_for(300ms);
  const double rss_before = rssMb(srv.pid);
  const int fds_before = openFds(srv.pid);
  const int threads_before = threadCount(srv.pid);

  // --- 1. the load ---
  std::atomic<bool> stop{false};
  std::atomic<long> lines{0};
  std::atomic<long> reopens{0};
  std::mutex lat_lock;
  std::vector<double> echo_ms;
  double rss_peak = rss_before;
  int fds_peak = fds_before;
  // One round of the load; the first is measured, a shorter second one shows whether what the
  // server holds after the streams end grows from round to round.
  auto runLoad = [&](std::chrono::seconds round_time) {
    // stop is reset so the same lambda can run a second round; every worker polls it.
    stop = false;
    const auto t0 = Clock::now();
    std::vector<std::thread> workers;
    for (int i = 0; i < log_streams; ++i) {
      workers.emplace_back([&, i] {
        // Streams share pods when there are fewer pods than streams: 50 streams over 20 pods give
        // pods 0 to 9 three streams each.
        const auto& [ns, pod] = pods[static_cast<std::size_t>(i) % pods.size()];
        while (!stop) {
          WsClient ws;
          if (!ws.Connect(srv.port, "/api/pods/logs?token=" + srv.token + "&contextName=sim&namespace=" + ns +
                                        "&name=" + pod + "&tailLines=10")) {
            // A failed connect is retried after 100 ms and is not counted as a reopen.
            std::this_thread::sleep_for(100ms);
            continue;
          }
          while (!stop) {
            auto m = ws.Read(1s);
            // A one-second read lets a quiet stream notice stop within a second.
            if (m.timed_out) continue;
            if (!m.ok) break;
            // Messages starting with "Error" are not counted as log lines.
            if (m.data.rfind("Error", 0) != 0) ++lines;
          }
          // Counted for every connection that ends, including each stream's close when the round
          // stops, so 50 streams that never dropped still add 50.
          ++reopens;
        }
      });
    }
    for (int i = 0; i < terminals; ++i) {
      workers.emplace_back([&, i] {
        const auto& [ns, pod] = pods[static_cast<std::size_t>(i) % pods.size()];
        WsClient ws;
        if (!ws.Connect(srv.port, "/api/pods/exec?token=" + srv.token + "&contextName=sim&namespace=" + ns +
                                      "&pod=" + pod)) {
          // A terminal that cannot connect contributes no echo times.
          return;
        }
        // Sets a short prompt and waits up to 5 s for it, then 300 ms more, so the shell's
        // start-up output passes before timing begins.
        ws.SendText("export PS1='$ '\r");
        ws.ReadUntil("$ ", nullptr, 5s);
        std::this_thread::sleep_for(300ms);
        int typed = 0;
        while (!stop) {
          // Drain what is pending, then time one keystroke until its echo.
          const char key = static_cast<char>('a' + (typed % 26));
          // A key counts as echoed when any message contains that letter; the letters cycle from a
          // to z.
          auto start = Clock::now();
          ws.SendText(std::string(1, key));
          bool echoed = false;
          while (!stop) {
            auto m = ws.Read(2s);
            if (!m.ok) break;
            if (m.data.find(key) != std::string::npos) {
              echoed = true;
              break;
            }
          }
          // A read that is not ok, or stop being set, ends this terminal's timing. The terminal
          // then clears its line and exits the shell.
          if (!echoed) break;
          double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          {
            std::lock_guard<std::mutex> g(lat_lock);
            echo_ms.push_back(ms);
          }
          // Clearing the line every 40 keys keeps the typed line short.
          if (++typed % 40 == 0) ws.SendText(std::string("\x15", 1));  // Ctrl-U: clear the line
          std::this_thread::sleep_for(50ms);
        }
        ws.SendText(std::string("\x15", 1) + "exit\r");
      });
    }
    // The main thread samples the server's RSS and descriptors every 500 ms for the peaks. The
    // round can run one sample past round_time, and the returned time, which includes joining the
    // workers, is the divisor of the line rate.
    while (Clock::now() - t0 < round_time) {
      std::this_thread::sleep_for(500ms);
      rss_peak = std::max(rss_peak, rssMb(srv.pid));
      fds_peak = std::max(fds_peak, openFds(srv.pid));
    }
    stop = true;
    for (auto& t : workers) t.join();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  const double elapsed = runLoad(std::chrono::duration_cast<std::chrono::seconds>(load_time));
  // Streams end when their peers leave; give the server a moment to let go.
  std::this_thread::sleep_for(2s);
  // Figures taken after round 1, compared below with those before it.
  const double rss_after = rssMb(srv.pid);
  const int fds_after = openFds(srv.pid);
  const int threads_after = threadCount(srv.pid);
  // Round 2 adds to the same counters, so round 1's values are saved here and restored after it.
  // Only memory and descriptor figures are taken from round 2.
  const long lines_round1 = lines.load();
  const long reopens_round1 = reopens.load();
  const std::vector<double> echo_round1 = echo_ms;
  // A shorter second round: 2 s in smoke mode, 15 s otherwise. Comparing its after-figures with
  // round 1's shows whether what the server keeps grows from round to round.
  runLoad(smoke ? 2s : 15s);
  std::this_thread::sleep_for(2s);
  const double rss_after2 = rssMb(srv.pid);
  const int fds_after2 = openFds(srv.pid);
  lines = lines_round1;
  reopens = reopens_round1;
  echo_ms = echo_round1;
  // The server is stopped only now, after both rounds; the result is false if it died during them.
  const bool server_survived = stopServer(srv);

  std::sort(echo_ms.begin(), echo_ms.end());
  // Nearest-rank percentile: index floor(p·n), capped at n-1. With 200 times, p99 is element 198
  // and p50 element 100; with no times it returns 0.
  auto pct = [&](double p) {
    if (echo_ms.empty()) return 0.0;
    std::size_t k = std::min(echo_ms.size() - 1, static_cast<std::size_t>(p * static_cast<double>(echo_ms.size())));
    return echo_ms[k];
  };

  // --- 2. one stream, unthrottled, beside kubectl ---
  double ours_lps = 0, ours_cpu = 0, kubectl_lps = 0, kubectl_cpu = 0;
  std::string single_pod;
  if (fast.ok() && fs.port > 0) {
    auto fconf = tavrin::config::NewConfig(fast.kubeconfig());
    std::vector<std::string> fpods = fconf ? podNames(*fconf, "default") : std::vector<std::string>{};
    if (!fpods.empty()) {
      // The first running single-container pod of "default" on the unthrottled simulator.
      single_pod = fpods[0];
      double cpu0 = cpuSeconds(fs.pid);
      // Messages are only counted, as kubectl's output is only counted for newlines: a full
      // WebSocket client per message would measure the client, not the server.
      auto s0 = Clock::now();
      // tailLines=0 means only lines written during the measurement count. The fast server's CPU
      // time is read before and after.
      long n = countMessages(fs.port, "/api/pods/logs?token=" + fs.token +
                                          "&contextName=sim&namespace=default&tailLines=0&name=" + single_pod,
                             single_time);
      double secs = std::chrono::duration<double>(Clock::now() - s0).count();
      ours_cpu = cpuSeconds(fs.pid) - cpu0;
      // Divides by the measured time, which can end early if the stream stayed quiet for a second.
      ours_lps = static_cast<double>(n) / secs;
      // The fast server is stopped before kubectl starts, so the two measurements do not overlap.
      // If it had already died, main returns 1.
      if (!stopServer(fs)) return 1;

      std::string kubectl = tavrin::testing::Kubectl133Path();
      if (!kubectl.empty()) {
        int p[2];
        if (pipe(p) == 0) {
          pid_t k = fork();
          if (k == 0) {
            // kubectl's stdout goes into the pipe; --tail=0 matches tailLines=0 above.
            dup2(p[1], 1);
            close(p[0]);
            close(p[1]);
            execl(kubectl.c_str(), kubectl.c_str(), "--kubeconfig", fast.kubeconfig().c_str(), "--context", "sim",
                  "logs", "-f", "--timestamps", "--tail=0", "-n", "default", single_pod.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
          }
          close(p[1]);
          long kn = 0;
          char buf[65536];
          auto k0 = Clock::now();
          // Counts newlines for single_time. A blocking read can carry the loop past that time, so
          // ksecs takes the measured time.
          while (Clock::now() - k0 < single_time) {
            ssize_t r = read(p[0], buf, sizeof buf);
            if (r <= 0) break;
            kn += std::count(buf, buf + r, '\n');
          }
          double ksecs = std::chrono::duration<double>(Clock::now() - k0).count();
          // With -f, kubectl does not end on its own, so it is killed; wait4 then reports its user
          // and system CPU.
          kill(k, SIGKILL);
          close(p[0]);
          struct rusage ru {};
          int status = 0;
          wait4(k, &status, 0, &ru);
          kubectl_cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                        static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
          kubectl_lps = static_cast<double>(kn) / ksecs;
        }
      }
    }
  }

  // A no-op if fs was stopped already; otherwise it stops the fast server when part 2 ended early.
  stopServer(fs);
  std::printf("stream benchmark%s: %d log streams + %d terminals for %.0f s against kube-sim (%.0f lines/s per log)\n",
              smoke ? " (smoke)" : "", log_streams, terminals, elapsed, rate);
  row("figure", "value", "reference", "ratio");
  // The offered load is rate times streams, 20 × 50 = 1000 lines/s, so 980 lines delivered per
  // second prints 0.98.
  const double offered = rate * log_streams;
  row("log lines/s, all streams (ref: offered)", fmt(static_cast<double>(lines) / elapsed), fmt(offered),
      ratio(static_cast<double>(lines) / elapsed, offered));
  row("log streams reopened", std::to_string(reopens.load()), "-", "-");
  row("keystroke echo p50 ms", fmt(pct(0.5), 2), "-", "-");
  row("keystroke echo p99 ms (" + std::to_string(echo_ms.size()) + " keys)", fmt(pct(0.99), 2), "-", "-");
  row("server RSS MB: peak (ref: before)", fmt(rss_peak), fmt(rss_before), ratio(rss_peak, rss_before));
  row("server RSS MB: after (ref: before)", fmt(rss_after), fmt(rss_before), ratio(rss_after, rss_before));
  row("server open fds: peak (ref: before)", std::to_string(fds_peak), std::to_string(fds_before), "-");
  row("server open fds: after (ref: before)", std::to_string(fds_after), std::to_string(fds_before),
      ratio(fds_after, fds_before));
  row("server RSS MB: after a 2nd round (ref: after)", fmt(rss_after2), fmt(rss_after), ratio(rss_after2, rss_after));
  row("server open fds: after a 2nd round (ref: after)", std::to_string(fds_after2), std::to_string(fds_after),
      ratio(fds_after2, fds_after));
  row("server threads: after (ref: before)", std::to_string(threads_after), std::to_string(threads_before), "-");
  row("one stream unthrottled lines/s (ref: kubectl)", fmt(ours_lps), fmt(kubectl_lps), ratio(ours_lps, kubectl_lps));
  row("  CPU s over " + fmt(std::chrono::duration<double>(single_time).count(), 0) + " s (ref: kubectl)",
      fmt(ours_cpu, 2), fmt(kubectl_cpu, 2), ratio(ours_cpu, kubectl_cpu));
  // CPU seconds × 1e6 divided by the lines seen: 0.5 s of CPU at 20,000 lines/s for 10 s is
  // 200,000 lines, giving 2.50 ms per 1000 lines. The line count uses single_time, not the
  // measured time.
  row("  CPU ms per 1000 lines (ref: kubectl)",
      fmt(ours_lps > 0 ? ours_cpu * 1e6 / (ours_lps * std::chrono::duration<double>(single_time).count()) : 0, 2),
      fmt(kubectl_lps > 0 ? kubectl_cpu * 1e6 / (kubectl_lps * std::chrono::duration<double>(single_time).count()) : 0, 2),
      "-");
  // Having reached the report, the exit status depends only on whether the main server survived
  // the load.
  return server_survived ? 0 : 1;
}
