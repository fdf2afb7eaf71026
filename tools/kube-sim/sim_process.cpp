/*
 * Runs the kube-sim binary as a child process in a fresh scratch directory under /tmp, learns its
 * port from the first line the child prints, and stops it again on destruction. The constructor
 * forks and execs the binary with --port 0 and a kubeconfig path inside that directory. The
 * child's stdout goes to a pipe and its stderr to sim.stderr. The constructor then reads the admin
 * token the simulator leaves in the same directory. Admin posts JSON to the /sim-admin endpoint
 * over TLS, checking the server against ca.crt from that directory. ok() is true only when both a
 * live child and a parsed port were obtained.
 */
#include "tools/kube-sim/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace tavrin::testing {
namespace fs = std::filesystem;

// Returns the path baked in at build time through the KUBE_SIM_BINARY macro.
std::string SimBinaryPath() { return KUBE_SIM_BINARY; }

// Walks the PATH entries in order and resolves any kubectl found through symlinks. It returns the
// first kubectl.1.33 that sits beside a resolved binary and is executable. An unset PATH or no
// match yields an empty string.
std::string Kubectl133Path() {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::string p = path;
  size_t start = 0;
  while (start <= p.size()) {
    size_t c = p.find(':', start);
    std::string dir = p.substr(start, c == std::string::npos ? std::string::npos : c - start);
    // When no colon remains, start jumps past the end so the loop stops after this last segment;
    // the <= test lets a trailing empty segment after a final colon be visited and skipped, as for
    // "/a::/b".
    start = c == std::string::npos ? p.size() + 1 : c + 1;
    if (dir.empty()) continue;
    std::error_code ec;
    fs::path k = fs::path(dir) / "kubectl";
    if (!fs::exists(k, ec)) continue;
    // canonical follows symlinks, so the versioned binary is looked for next to the real kubectl
    // rather than next to a link to it.
    fs::path real = fs::canonical(k, ec);
    if (ec) continue;
    fs::path v = real.parent_path() / "kubectl.1.33";
    if (fs::exists(v, ec) && ::access(v.c_str(), X_OK) == 0) return v.string();
  }
  return "";
}

SimProcess::SimProcess(std::vector<std::string> extra_args) {
  char tmpl[] = "/tmp/kube-sim.XXXXXX";
  // On mkdtemp or pipe failure the object keeps pid_ -1 and port_ 0, so ok() is false; after a
  // pipe failure dir_ is already set and the destructor still removes it.
  if (!::mkdtemp(tmpl)) return;
  dir_ = tmpl;
  kubeconfig_ = dir_ + "/kubeconfig";
  int fds[2];
  if (::pipe(fds) != 0) return;
  // Port 0 lets the simulator pick a free port, which it then reports on stdout.
  std::vector<std::string> args = {SimBinaryPath(), "--port", "0", "--kubeconfig", kubeconfig_};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::string err_path = dir_ + "/sim.stderr";
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  // In the child, stdout becomes the pipe's write end and stderr the sim.stderr file, which the
  // parent prints if startup fails; exit code 127 marks a failed execv.
  if (pid == 0) {
    ::dup2(fds[1], 1);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) ::dup2(err, 2);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The write end was closed just above so that read returns 0 once the child exits or closes
  // stdout, instead of blocking forever.
  pid_ = pid;
  // The first line says where it listens; big fixtures take a while to build.
  std::string line;
  // Waits up to 180 seconds for a newline, polling in 200 ms slices; each empty slice also reaps
  // the child with WNOHANG, so an early exit ends the wait and leaves pid_ at -1.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      continue;
    }
    char buf[256];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    // A return of 0 is end of file: the child closed stdout before printing a full line.
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  const std::string prefix = "listening on 127.0.0.1:";
  if (line.rfind(prefix, 0) == 0) port_ = std::atoi(line.c_str() + prefix.size());
  std::ifstream tok(dir_ + "/admin-token");
  std::getline(tok, admin_token_);
  // Both a dead child and a missing port land here; the child's stderr file explains why.
  if (!ok()) {
    std::ifstream err(err_path);
    std::cerr << "kube-sim did not start: " << err.rdbuf() << "\n";
  }
}

SimProcess::~SimProcess() {
  // Sends SIGTERM and polls up to 50 times at 20 ms, about one second, then falls back to SIGKILL
  // and a blocking waitpid so the child is reaped either way.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      ::usleep(20000);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (!dir_.empty()) {
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing inside the destructor.
    fs::remove_all(dir_, ec);
  }
}

std::string SimProcess::server() const { return "https://127.0.0.1:" + std::to_string(port_); }

// Opens a new TLS connection for each call and posts json_body with the admin bearer token. Any
// exception from connecting, the handshake or the I/O becomes -1, which keeps transport failures
// apart from HTTP statuses.
int SimProcess::Admin(const std::string& path, const std::string& json_body) const {
  namespace net = boost::asio;
  namespace ssl = net::ssl;
  namespace http = boost::beast::http;
  try {
    net::io_context ioc;
    ssl::context ctx(ssl::context::tls_client);
    ctx.load_verify_file(dir_ + "/ca.crt");
    ctx.set_verify_mode(ssl::verify_peer);
    ssl::stream<net::ip::tcp::socket> stream(ioc, ctx);
    stream.next_layer().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)});
    stream.handshake(ssl::stream_base::client);
    // A path that already starts with /sim-admin is used as is; otherwise the prefix is added, so
    // "/faults" becomes "/sim-admin/faults".
    std::string target = path.rfind("/sim-admin", 0) == 0 ? path : "/sim-admin" + path;
    http::request<http::string_body> req{http::verb::post, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, "Bearer " + admin_token_);
    req.set(http::field::content_type, "application/json");
    req.body() = json_body;
    req.prepare_payload();
    http::write(stream, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream, buf, res);
    boost::system::error_code ec;
    // The shutdown result is ignored because the response has already been read.
    stream.shutdown(ec);
    return static_cast<int>(res.result_int());
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace tavrin::testing
