/*
 * Starts a program with posix_spawn, with stdin on /dev/null and stdout and stderr on pipes, each
 * drained by a reader thread into out_ or err_. Readers and waiters share lock_ and changed_: each
 * read appends and notifies, and WaitForLine rescans the collected text on each wakeup. Wait polls
 * waitpid and caches the exit status in status_, which Signal and the destructor consult. A
 * failure during setup leaves pid_ at -1, so started() reports false and the destructor has
 * nothing to kill or join.
 */
#include "backend/shell/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace tavrin::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env,
                           std::vector<std::string> unset) {
  // O_CLOEXEC keeps these ends out of the child except for the dup2 copies, so no stray write end
  // stays open and the readers get end of file when the program and its group close theirs.
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return;
  }
  std::vector<std::string> envs;
  // The child's environment is the current one minus keys named in env or unset, followed by the
  // env entries, so each key appears once; e.g. env {"A":"1"} drops an inherited A=0 and adds A=1.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    bool drop = env.count(key) != 0;
    for (const auto& u : unset) drop = drop || u == key;
    if (!drop) envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  // cargv and cenv point into argv and envs, which live until posix_spawn returns. posix_spawn
  // does not search PATH, so argv[0] must be a path, and argv must not be empty.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Its own process group, so that killing it reaches its helpers too.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // A group id of 0 makes the child's pid its group id, so kill(-pid_) reaches the whole group.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, cargv[0], &fa, &attr, cargv.data(), cenv.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops its write ends right after spawning; otherwise the readers would never see
  // end of file.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    return;
  }
  pid_ = pid;
  out_thread_ = std::thread([this, fd = out[0]] { reader(fd, true); });
  err_thread_ = std::thread([this, fd = err[0]] { reader(fd, false); });
}

ChildProcess::~ChildProcess() {
  // A zero timeout checks once whether the child already exited; only a running child is killed,
  // then given up to 10 seconds to be reaped.
  if (pid_ > 0 && !Wait(std::chrono::milliseconds(0))) {
    ::kill(-pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  // Helpers the program left behind (web processes) may still hold the pipes.
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

// EINTR retries the read; end of file or any other error ends the stream and marks it done, which
// also ends any WaitForLine on it.
void ChildProcess::reader(int fd, bool is_stdout) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard l(lock_);
    (is_stdout ? out_ : err_).append(buf, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard l(lock_);
  (is_stdout ? out_done_ : err_done_) = true;
  changed_.notify_all();
}

std::optional<std::string> ChildProcess::WaitForLine(const std::string& text, std::chrono::milliseconds timeout,
                                                     bool from_stdout) {
  std::unique_lock l(lock_);
  std::optional<std::string> found;
  // Only complete lines ending in '\n' are matched; a trailing partial line waits for more data. A
  // finished stream ends the wait with found still empty.
  auto scan = [&] {
    const std::string& s = from_stdout ? out_ : err_;
    std::size_t start = 0;
    while (start < s.size()) {
      std::size_t nl = s.find('\n', start);
      if (nl == std::string::npos) break;
      std::string line = s.substr(start, nl - start);
      if (line.find(text) != std::string::npos) {
        found = line;
        return true;
      }
      start = nl + 1;
    }
    return from_stdout ? out_done_ : err_done_;
  };
  changed_.wait_for(l, timeout, scan);
  return found;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  // A cached status is returned without calling waitpid, since a reaped pid cannot be waited for
  // again.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A killed child reports 128 plus the signal; e.g. SIGKILL, 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ChildProcess::Signal(int sig) {
  // Unlike the destructor, this signals only the process itself, not its group, and does nothing
  // once an exit status is known.
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::string ChildProcess::Stdout() {
  std::lock_guard l(lock_);
  return out_;
}

std::string ChildProcess::Stderr() {
  std::lock_guard l(lock_);
  return err_;
}

}  // namespace tavrin::testing
