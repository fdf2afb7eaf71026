#pragma once
// Test helper: runs a program with pipes on its standard output and error, waits for lines
// and for its exit. The destructor kills a program still running.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::testing {

class ChildProcess {
 public:
  // env: variables to set ("" value sets it empty); unset: variables to remove.
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
               std::vector<std::string> unset = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }

  // The first line (of stdout when from_stdout, else stderr) containing text, or nothing
  // after the timeout or the end of that stream.
  std::optional<std::string> WaitForLine(const std::string& text, std::chrono::milliseconds timeout,
                                         bool from_stdout = true);
  // Exit status (128+signal when killed), or nothing after the timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Signal(int sig);

  std::string Stdout();
  std::string Stderr();

 private:
  void reader(int fd, bool is_stdout);

  int pid_ = -1;
  std::optional<int> status_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string out_, err_;
  bool out_done_ = false, err_done_ = false;
  std::thread out_thread_, err_thread_;
};

}  // namespace tavrin::testing
