/*
 * Runs a credential plugin as a child process and turns what it prints into an ExecCredential.
 * ExecInfo builds the JSON request that the constructor stores and that Run passes to the plugin
 * in KUBERNETES_EXEC_INFO. Run finds the command on PATH and spawns it with stdin from /dev/null.
 * It collects stdout within the timeout, checks how the child ended and hands the output to Parse.
 * Parse validates the document and reads an optional expiry through ParseTimestamp, which converts
 * dates with daysFromCivil.
 */
#include "backend/kube/exec_plugin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "backend/kube/api_error.h"

extern char** environ;

namespace tavrin::kube {

namespace {

// Standard base64 with '=' padding, as certificate-authority-data needs. Each full 3-byte group
// gives 4 characters. For 5 input bytes the loop takes one group, and the two bytes left over give
// 3 characters plus one '=', 8 in all, which matches the reserve of (5+2)/3*4.
std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// stat follows symlinks, so a link to a regular file counts. A directory is refused even when it
// carries the execute bit.
bool isExecutable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The same search a shell does; a name holding '/' is used as written.
std::optional<std::string> findExecutable(const std::string& command) {
  if (command.empty()) return std::nullopt;
  if (command.find('/') != std::string::npos) {
    if (isExecutable(command)) return command;
    return std::nullopt;
  }
  // An unset PATH falls back to a fixed list. An empty entry means the current directory, so
  // "a::b" tries a, then ., then b, in that order.
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + command;
    if (isExecutable(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Every plugin failure returned from this file carries this prefix.
Error credentialError(std::string what) { return MakeError("getting credentials: " + std::move(what)); }

// Counts days since 1970-01-01 in the proleptic Gregorian calendar, with years counted from March
// so that a leap day falls at the end. Trace for 1970-01-01: y becomes 1969, era 4, yoe 369, doy
// 306, doe 135080, and 4*146097+135080-719468 = 0.
int daysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int>(doe) - 719468;
}

}  // namespace

ExecPlugin::ExecPlugin(ExecCredentialConfig config, std::string exec_info)
    : config_(std::move(config)), exec_info_(std::move(exec_info)) {}

// spec.interactive is always false, since the plugin's stdin is /dev/null. Without an exec config
// the v1 apiVersion is used. Cluster details are added only when provide_cluster_info is set. The
// CA comes from ca_data, or else is read from ca_file, and is base64-encoded; a ca_file that
// cannot be opened yields an empty CA, and the field is then left out.
std::string ExecPlugin::ExecInfo(const RestConfig& rc) {
  namespace json = boost::json;
  std::string api = rc.exec ? rc.exec->api_version : "client.authentication.k8s.io/v1";
  json::object spec;
  spec["interactive"] = false;
  if (rc.exec && rc.exec->provide_cluster_info) {
    json::object cluster;
    cluster["server"] = rc.host;
    if (!rc.tls_server_name.empty()) cluster["tls-server-name"] = rc.tls_server_name;
    if (rc.insecure_skip_tls_verify) cluster["insecure-skip-tls-verify"] = true;
    std::string ca = rc.ca_data;
    if (ca.empty() && !rc.ca_file.empty()) {
      std::ifstream in(rc.ca_file, std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      ca = ss.str();
    }
    if (!ca.empty()) cluster["certificate-authority-data"] = base64(ca);
    if (!rc.proxy_url.empty()) cluster["proxy-url"] = rc.proxy_url;
    spec["cluster"] = std::move(cluster);
  }
  json::object doc;
  doc["kind"] = "ExecCredential";
  doc["apiVersion"] = api;
  doc["spec"] = std::move(spec);
  return json::serialize(doc);
}

// Accepts date and time as exactly 19 characters, so "2001-1-01T00:00:00Z" fails because only 18
// are consumed. Fractional seconds are skipped, and the zone must be Z or a ±hh:mm offset. The
// offset is subtracted to get UTC: 12:00:00+02:00 becomes 10:00:00Z, 7200 seconds less. A seconds
// value of 60 is let through.
std::optional<std::chrono::system_clock::time_point> ExecPlugin::ParseTimestamp(std::string_view s) {
  int y, mo, d, h, mi, sec;
  int consumed = 0;
  std::string str(s);
  if (std::sscanf(str.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &consumed) != 6 ||
      consumed != 19) {
    return std::nullopt;
  }
  std::string_view rest = s.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  long offset = 0;
  if (rest == "Z" || rest == "z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int oh = std::atoi(std::string(rest.substr(1, 2)).c_str());
    int om = std::atoi(std::string(rest.substr(4, 2)).c_str());
    offset = (oh * 3600L + om * 60L) * (rest[0] == '+' ? 1 : -1);
  } else {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  long long secs = static_cast<long long>(daysFromCivil(y, mo, d)) * 86400 + h * 3600 + mi * 60 + sec - offset;
  // system_clock counts nanoseconds and ends in 2262; later times mean "never" here.
  constexpr long long kLatest = 9'000'000'000LL;
  if (secs > kLatest) return std::chrono::system_clock::time_point::max();
  return std::chrono::system_clock::time_point(std::chrono::seconds(secs));
}

// Checks, in order, for a JSON object, kind ExecCredential, an apiVersion exactly equal to the
// configured one, and a status object. It then needs a token or a certificate, and a certificate
// only together with its key. A missing expirationTimestamp leaves expiry empty, while an
// unreadable one is an error.
Result<ExecCredential> ExecPlugin::Parse(std::string_view text, std::string_view expected_api_version) {
  namespace json = boost::json;
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) {
    return credentialError("decoding stdout: the plugin did not print an ExecCredential object");
  }
  const auto& o = v.get_object();
  const auto* kind = o.if_contains("kind");
  if (!kind || !kind->is_string() || kind->get_string() != "ExecCredential") {
    return credentialError("decoding stdout: the plugin printed no ExecCredential");
  }
  const auto* api = o.if_contains("apiVersion");
  std::string got = api && api->is_string() ? std::string(api->get_string()) : std::string();
  if (got != expected_api_version) {
    return credentialError("exec plugin is configured to use API version " + std::string(expected_api_version) +
                           ", plugin returned version " + got);
  }
  const auto* status = o.if_contains("status");
  if (!status || !status->is_object()) return credentialError("exec plugin didn't return a status field");
  const auto& st = status->get_object();
  ExecCredential cred;
  auto str = [&](const char* key) -> std::string {
    const auto* f = st.if_contains(key);
    return f && f->is_string() ? std::string(f->get_string()) : std::string();
  };
  cred.token = str("token");
  cred.client_certificate_pem = str("clientCertificateData");
  cred.client_key_pem = str("clientKeyData");
  if (cred.token.empty() && cred.client_certificate_pem.empty()) {
    return credentialError("exec plugin didn't return a token or cert/key pair");
  }
  if (cred.client_certificate_pem.empty() != cred.client_key_pem.empty()) {
    return credentialError("exec plugin returned only certificate or key, not both");
  }
  if (std::string ts = str("expirationTimestamp"); !ts.empty()) {
    cred.expiry = ParseTimestamp(ts);
    if (!cred.expiry) return credentialError("exec plugin returned an unreadable expirationTimestamp");
  }
  return cred;
}

// When the command is not found, the error adds a pointer to the plugin documentation and, if set,
// the configured install hint.
Result<ExecCredential> ExecPlugin::Run(std::chrono::milliseconds timeout) const {
  std::optional<std::string> path = findExecutable(config_.command);
  if (!path) {
    std::string msg = "exec: executable " + config_.command + " not found";
    msg +=
        "\n\nIt looks like you are trying to use a client-go credential plugin that is not installed.\n\n"
        "To learn more about this feature, consult the documentation available at:\n"
        "      https://kubernetes.io/docs/reference/access-authn-authz/authentication/#client-go-credential-plugins";
    if (!config_.install_hint.empty()) msg += "\n\n" + config_.install_hint;
    return credentialError(std::move(msg));
  }

  // The child gets the parent's environment minus any inherited KUBERNETES_EXEC_INFO and any
  // variable named in config_.env. The configured variables and the exec info are then appended,
  // so each of those names appears once with the configured value. argv[0] is the command as
  // configured, not the resolved path.
  std::vector<std::string> env_strings;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    bool overridden = kv.starts_with("KUBERNETES_EXEC_INFO=");
    for (const auto& [k, v] : config_.env) overridden |= kv.size() > k.size() && kv.starts_with(k) && kv[k.size()] == '=';
    if (!overridden) env_strings.emplace_back(kv);
  }
  for (const auto& [k, v] : config_.env) env_strings.push_back(k + "=" + v);
  env_strings.push_back("KUBERNETES_EXEC_INFO=" + exec_info_);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings{config_.command};
  arg_strings.insert(arg_strings.end(), config_.args.begin(), config_.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  // The pipe is close-on-exec so that its read end does not reach the child. dup2 onto fd 1 still
  // gives the child the write end as stdout. stdin reads /dev/null, so a plugin that prompts sees
  // end of input, and stderr is inherited.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return credentialError("exec: cannot create a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path->c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its own write end at once; otherwise read would never see end of file
  // after the child exits.
  close(out_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    return credentialError("exec: " + std::string(std::strerror(rc)));
  }

  using Clock = std::chrono::steady_clock;
  // A zero or negative timeout means no limit, and poll then waits indefinitely. With a limit, a
  // poll that times out loops back, and the deadline check at the top ends the read.
  const bool bounded = timeout.count() > 0;
  const auto deadline = Clock::now() + timeout;
  std::string output;
  bool timed_out = false;
  char buf[4096];
  while (true) {
    int wait_ms = -1;
    if (bounded) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left);
    }
    pollfd pfd{out_pipe[0], POLLIN, 0};
    int pr = poll(&pfd, 1, wait_ms);
    if (pr < 0 && errno == EINTR) continue;
    if (pr == 0) continue;
    ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the child closed stdout.
    if (n <= 0) break;
    output.append(buf, static_cast<std::size_t>(n));
  }
  close(out_pipe[0]);

  int status = 0;
  if (!timed_out) {
    // Output closed; give the plugin the rest of the time to exit.
    while (true) {
      // The child is checked every 2 ms with WNOHANG until it exits or the deadline passes; an
      // unbounded run waits as long as it takes.
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) break;
      if (bounded && Clock::now() >= deadline) {
        timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // A plugin past the deadline is killed with SIGKILL and then reaped, retrying on EINTR, so that
  // it leaves no zombie behind.
  if (timed_out) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return credentialError("exec: executable " + config_.command + " did not answer within " +
                           ApiError::GoDuration(timeout.count()) + " and was killed");
  }
  // A plugin killed by a signal, or one exiting nonzero, fails without its output being read. Only
  // a clean exit reaches Parse with the configured apiVersion.
  if (WIFSIGNALED(status)) {
    return credentialError("exec: executable " + config_.command + " was killed by signal " +
                           std::to_string(WTERMSIG(status)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return credentialError("exec: executable " + config_.command + " failed with exit code " +
                           std::to_string(WEXITSTATUS(status)));
  }
  return Parse(output, config_.api_version);
}

}  // namespace tavrin::kube
