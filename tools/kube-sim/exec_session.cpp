/*
 * Serves pod exec as a WebSocket session: it checks the query and handshake headers, writes the
 * 101 upgrade itself, then runs the command as a local child under a pseudo-terminal or three
 * pipes. One thread polls the TLS socket and the child's outputs together, turning client frames
 * into stdin writes, resizes or input closes, and child output into channel frames. When output
 * ends the child is reaped and its exit status goes out on channel 3. Install registers this as
 * the ApiHandler exec hook.
 */
#include "tools/kube-sim/exec_session.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <linux/close_range.h>

#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>
#include <boost/url.hpp>
#include <filesystem>

#include "tools/kube-sim/json_util.h"

namespace tavrin::sim {
namespace http = boost::beast::http;
namespace net = boost::asio;
namespace json = boost::json;
namespace {

// A plain RFC 6455 server end over the blocking TLS stream. Our own framing (rather than
// Beast's websocket stream) lets one thread wait on the socket and the terminal together
// without data hiding in a buffer that poll() cannot see.
class WsConn {
 public:
  explicit WsConn(TlsStream& s) : s_(s) {}

  // A frame counts only once all its bytes are buffered; a partial frame waits for further fill()
  // calls.
  bool hasFrame() const { return frameLength() > 0; }
  // Bytes already taken off the socket: decrypted but unread, or still encrypted in the
  // engine's input buffer. poll() on the socket cannot see either.
  bool pendingTls() {
    SSL* ssl = s_.native_handle();
    return SSL_has_pending(ssl) || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0;
  }
  int fd() { return s_.next_layer().native_handle(); }

  // Reads more bytes from TLS (blocking until some arrive).
  bool fill() {
    char tmp[16384];
    boost::system::error_code ec;
    // read_some blocks, so fill() is called only after poll() or pendingTls() shows data.
    size_t n = s_.read_some(net::buffer(tmp), ec);
    if (ec || n == 0) return false;
    buf_.append(tmp, n);
    return true;
  }

  // Takes one complete frame from the buffer: opcode and unmasked payload.
  bool next(int& opcode, std::string& payload) {
    size_t len = frameLength();
    if (len == 0) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(buf_.data());
    opcode = b[0] & 0x0f;
    size_t hdr = 2;
    // Length markers 126 and 127 mean a 16-bit or 64-bit big-endian length follows. Example: a
    // second byte of 0xFE is masked with marker 126, so two length bytes and four mask bytes give
    // an 8-byte header.
    uint64_t plen = b[1] & 0x7f;
    if (plen == 126) {
      plen = (uint64_t(b[2]) << 8) | b[3];
      hdr = 4;
    } else if (plen == 127) {
      plen = 0;
      for (int i = 0; i < 8; ++i) plen = (plen << 8) | b[2 + i];
      hdr = 10;
    }
    bool masked = b[1] & 0x80;
    unsigned char mask[4] = {0, 0, 0, 0};
    if (masked) {
      std::memcpy(mask, b + hdr, 4);
      hdr += 4;
    }
    payload.assign(buf_.data() + hdr, plen);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    buf_.erase(0, len);
    return true;
  }

  bool send(int opcode, std::string_view payload) {
    std::string f;
    // Server frames go out unmasked with FIN set, one frame per message. Example: a 300-byte
    // payload gets marker 126 and length bytes 0x01 0x2C.
    f += static_cast<char>(0x80 | opcode);
    if (payload.size() < 126) {
      f += static_cast<char>(payload.size());
    } else if (payload.size() < 65536) {
      f += static_cast<char>(126);
      f += static_cast<char>(payload.size() >> 8);
      f += static_cast<char>(payload.size() & 0xff);
    } else {
      f += static_cast<char>(127);
      for (int i = 7; i >= 0; --i) f += static_cast<char>((uint64_t(payload.size()) >> (8 * i)) & 0xff);
    }
    f.append(payload);
    boost::system::error_code ec;
    net::write(s_, net::buffer(f), ec);
    return !ec;
  }

  bool sendChannel(unsigned char ch, std::string_view data) {
    // Channel data travels in binary frames whose first payload byte is the channel number: 1
    // stdout, 2 stderr, 3 status.
    std::string p(1, static_cast<char>(ch));
    p.append(data);
    return send(2, p);
  }

 private:
  size_t frameLength() const {
    if (buf_.size() < 2) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(buf_.data());
    size_t hdr = 2;
    uint64_t plen = b[1] & 0x7f;
    if (plen == 126) {
      if (buf_.size() < 4) return 0;
      plen = (uint64_t(b[2]) << 8) | b[3];
      hdr = 4;
    } else if (plen == 127) {
      if (buf_.size() < 10) return 0;
      plen = 0;
      for (int i = 0; i < 8; ++i) plen = (plen << 8) | b[2 + i];
      hdr = 10;
    }
    if (b[1] & 0x80) hdr += 4;
    // A declared payload above 64 MiB is never reported as complete.
    if (plen > (64u << 20)) return 0;
    if (buf_.size() < hdr + plen) return 0;
    return hdr + plen;
  }

  TlsStream& s_;
  std::string buf_;
};

// Builds Sec-WebSocket-Accept as RFC 6455 defines it: base64 of the SHA-1 of the client key joined
// with the protocol's fixed string.
std::string acceptKey(const std::string& key) {
  std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  std::string out(boost::beast::detail::base64::encoded_size(sizeof digest), '\0');
  out.resize(boost::beast::detail::base64::encode(out.data(), digest, sizeof digest));
  return out;
}

std::string exitStatus(int code, const std::vector<std::string>& cmd) {
  // Exit code 0 gives a bare Success; any other code names the command and code. Example: sh, -c,
  // exit 7 gives a message ending in [sh -c exit 7], exit code 7.
  if (code == 0) return R"({"metadata":{},"status":"Success"})";
  std::string joined;
  for (auto& c : cmd) joined += (joined.empty() ? "" : " ") + c;
  json::object st{{"metadata", json::object()},
                  {"status", "Failure"},
                  {"message", "command terminated with non-zero exit code: error executing command [" +
                                  joined + "], exit code " + std::to_string(code)},
                  {"reason", "NonZeroExitCode"},
                  {"details", json::object{{"causes", json::array{json::object{
                                                {"reason", "ExitCode"}, {"message", std::to_string(code)}}}}}}};
  return json::serialize(st);
}

void run(Exchange& ex, const json::object& pod, const std::string& container,
         const std::string& scratch) {
  auto& req = ex.req();
  auto u = boost::urls::parse_origin_form(req.target());
  std::vector<std::string> cmd;
  bool tty = false, stdin_on = false;
  if (u) {
    for (auto p : u->params()) {
      // Each repeated command parameter becomes one argv word, in order; tty and stdin accept true
      // or 1.
      if (p.key == "command") cmd.push_back(p.value);
      if (p.key == "tty") tty = p.value == "true" || p.value == "1";
      if (p.key == "stdin") stdin_on = p.value == "true" || p.value == "1";
    }
  }
  if (cmd.empty()) {
    ApiHandler::SendStatus(ex, 400, "BadRequest", "you must specify at least 1 command");
    return;
  }
  // Subprotocol: the client's first choice among those we speak.
  std::string offered(req["Sec-WebSocket-Protocol"]);
  std::string proto;
  // Walks the comma list in the client's order, trimming spaces, and keeps the first of the two
  // channel protocols it finds. Example: "v3.channel.k8s.io, v4.channel.k8s.io" picks v4. The <=
  // bound lets an empty header run once and match nothing.
  for (size_t start = 0; start <= offered.size();) {
    size_t c = offered.find(',', start);
    std::string p = offered.substr(start, c == std::string::npos ? std::string::npos : c - start);
    p.erase(0, p.find_first_not_of(' '));
    p.erase(p.find_last_not_of(' ') + 1);
    if (p == "v5.channel.k8s.io" || p == "v4.channel.k8s.io") {
      proto = p;
      break;
    }
    if (c == std::string::npos) break;
    start = c + 1;
  }
  std::string key(req["Sec-WebSocket-Key"]);
  // Refusals come in order: missing command, then missing upgrade or key, then no shared protocol;
  // each is a plain HTTP 400 sent before any switch.
  bool upgrade = boost::beast::iequals(req[http::field::upgrade], "websocket") && !key.empty();
  if (!upgrade) {
    ApiHandler::SendStatus(ex, 400, "BadRequest", "Upgrade request required");
    return;
  }
  if (proto.empty()) {
    ApiHandler::SendStatus(ex, 400, "BadRequest",
                           "unable to upgrade: unable to negotiate protocol: client supports [" +
                               offered + "], server supports [v5.channel.k8s.io v4.channel.k8s.io]");
    return;
  }
  std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: " + acceptKey(key) + "\r\nSec-WebSocket-Protocol: " + proto + "\r\n\r\n";
  // After the 101 the connection carries only WebSocket frames, so it must not return to HTTP.
  ex.close_after();
  boost::system::error_code ec;
  net::write(ex.stream(), net::buffer(head), ec);
  if (ec) return;
  WsConn ws(ex.stream());

  std::string pod_name = JsonUtil::Str(pod, {"metadata", "name"});
  // The folder scratch/exec/pod_container becomes the child's working directory and HOME and is
  // removed when the session ends.
  std::filesystem::path dir = std::filesystem::path(scratch) / "exec" / (pod_name + "_" + container);
  std::filesystem::create_directories(dir, ec);

  int master = -1, in_fd = -1, out_fd = -1, err_fd = -1;
  pid_t pid;
  if (tty) {
    struct winsize wsz{24, 80, 0, 0};
    pid = forkpty(&master, nullptr, nullptr, &wsz);
  } else {
    int pin[2], pout[2], perr[2];
    // Without a terminal, stdin, stdout and stderr are separate pipes, so stderr can go out on its
    // own channel.
    if (pipe(pin) || pipe(pout) || pipe(perr)) return;
    pid = fork();
    if (pid == 0) {
      dup2(pin[0], 0);
      dup2(pout[1], 1);
      dup2(perr[1], 2);
      for (int f : {pin[0], pin[1], pout[0], pout[1], perr[0], perr[1]}) close(f);
    } else {
      close(pin[0]);
      close(pout[1]);
      close(perr[1]);
      in_fd = pin[1];
      out_fd = pout[0];
      err_fd = perr[0];
    }
  }
  if (pid < 0) {
    ws.sendChannel(3, R"({"metadata":{},"status":"Failure","message":"cannot start the command","reason":"InternalError"})");
    return;
  }
  if (pid == 0) {
    // The shell must not keep other connections' sockets open: their peers would never see
    // them close.
    close_range(3, ~0U, 0);
    // Code 126 reports a folder that cannot be entered; 127 follows a failed exec, whose message
    // reaches the client through the child's stderr.
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("HOSTNAME", pod_name.c_str(), 1);
    setenv("TERM", "xterm", 1);
    setenv("HOME", dir.c_str(), 1);
    std::vector<char*> argv;
    for (auto& c : cmd) argv.push_back(c.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "exec: \"%s\": executable file not found in $PATH\n", argv[0]);
    _exit(127);
  }
  // The pty master serves as input and output; err_fd stays -1, so stderr arrives mixed into
  // channel 1.
  if (tty) in_fd = out_fd = master;
  // Without stdin or a terminal the write end is closed, so the child reads end-of-file at once.
  if (!stdin_on && !tty && in_fd >= 0) {
    close(in_fd);
    in_fd = -1;
  }
  bool peer_open = true;
  bool out_open = true, err_open = err_fd >= 0;
  int status = 0;
  bool exited = false;
  char buf[16384];
  while (out_open || err_open) {
    // Frames already buffered are handled before waiting.
    while (peer_open && ws.hasFrame()) {
      int op = 0;
      std::string payload;
      ws.next(op, payload);
      if (op == 8) {
        peer_open = false;
        break;
      }
      if (op == 9) {
        ws.send(10, payload);
        continue;
      }
      if ((op != 2 && op != 1) || payload.empty()) continue;
      unsigned char ch = static_cast<unsigned char>(payload[0]);
      std::string_view data(payload.data() + 1, payload.size() - 1);
      // write may take only part of the data, so it loops until the whole payload is taken.
      if (ch == 0 && in_fd >= 0) {
        while (!data.empty()) {
          ssize_t n = write(in_fd, data.data(), data.size());
          if (n <= 0) break;
          data.remove_prefix(static_cast<size_t>(n));
        }
      } else if (ch == 4 && tty) {
        boost::system::error_code jec;
        json::value v = json::parse(data, jec);
        if (!jec && v.is_object()) {
          struct winsize wsz{};
          wsz.ws_col = static_cast<unsigned short>(JsonUtil::Int(v, {"Width"}, 80));
          wsz.ws_row = static_cast<unsigned short>(JsonUtil::Int(v, {"Height"}, 24));
          ioctl(master, TIOCSWINSZ, &wsz);
        }
      } else if (ch == 255 && data.size() == 1 && data[0] == 0 && in_fd >= 0) {
        // v5: the client closed its input.
        if (tty) {
          // The master fd also carries output and cannot be half-closed, so the terminal is sent
          // Ctrl-D, which its line discipline reads as end-of-file.
          char eot = 4;
          (void)!write(in_fd, &eot, 1);
        } else {
          close(in_fd);
          in_fd = -1;
        }
      }
    }
    if (!peer_open) break;
    pollfd fds[3];
    int n = 0;
    fds[n++] = {ws.fd(), POLLIN, 0};
    int out_i = -1, err_i = -1;
    if (out_open) {
      out_i = n;
      fds[n++] = {out_fd, POLLIN, 0};
    }
    if (err_open) {
      err_i = n;
      fds[n++] = {err_fd, POLLIN, 0};
    }
    // fill() blocks, so it runs only when bytes are certain: the timeout is 0 when TLS already
    // holds bytes, otherwise 200 ms.
    int timeout = ws.pendingTls() ? 0 : 200;
    int r = poll(fds, n, timeout);
    if (r < 0 && errno != EINTR) break;
    // Hang-up or error on the socket also goes to fill(), whose failed read marks the peer closed.
    if (ws.pendingTls() || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!ws.fill()) {
        peer_open = false;
        break;
      }
    }
    auto pump = [&](int idx, int fd, unsigned char ch, bool& open) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      // End-of-file or a read error closes that stream.
      ssize_t got = read(fd, buf, sizeof buf);
      if (got <= 0) {
        open = false;
        return;
      }
      if (!ws.sendChannel(ch, std::string_view(buf, static_cast<size_t>(got)))) peer_open = false;
    };
    pump(out_i, out_fd, 1, out_open);
    pump(err_i, err_fd, 2, err_open);
    if (!peer_open) break;
  }
  if (!peer_open) {
    // A vanished client ends the child at once with SIGHUP and then SIGKILL, before waitpid reaps
    // it.
    kill(pid, SIGHUP);
    kill(pid, SIGKILL);
  }
  waitpid(pid, &status, 0);
  exited = true;
  // In tty mode master doubles as in_fd and out_fd, so those entries become -1 and master is
  // closed once.
  for (int f : {master, out_fd == master ? -1 : out_fd, err_fd, in_fd == master ? -1 : in_fd})
    if (f >= 0) close(f);
  if (peer_open && exited) {
    // A child killed by a signal reports 128 plus the signal number, e.g. 137 for SIGKILL.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ws.sendChannel(3, exitStatus(code, cmd));
    ws.send(8, std::string("\x03\xe8", 2));
  }
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

// The hook keeps its own copy of the scratch folder and ignores the query, since run parses the
// request target itself.
void ExecSession::Install(ApiHandler& api, const std::string& scratch_dir) {
  api.set_exec_hook([scratch_dir](Exchange& ex, const json::object& pod, const std::string& container,
                                  const ApiHandler::Query&) { run(ex, pod, container, scratch_dir); });
}

}  // namespace tavrin::sim
