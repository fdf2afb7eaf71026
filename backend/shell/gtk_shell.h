#pragma once
// The desktop shell on GTK 3 + WebKitGTK 4.1: one window, the page served from memory under
// tavrin://app/, the bridge carried by a script message handler and evaluated answers.
//
// Test hooks, read from the environment when the window opens:
//   TAVRIN_SHELL_PROBE        a script expression, evaluated every 50 ms once the page has
//                             loaded; each new value is written to stderr as one line
//                             "tavrin-probe: <value>".
//   TAVRIN_SHELL_PROBE_CLOSE  when the probe's value contains this text the window closes,
//                             exactly as if the user had closed it.

#include <memory>

#include "backend/shell/shell.h"

namespace tavrin::shell {

class GtkShell : public Shell {
 public:
  GtkShell();
  ~GtkShell() override;
  Status Run(const ShellOptions& options) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tavrin::shell
