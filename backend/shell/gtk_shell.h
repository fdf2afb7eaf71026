#pragma once
// The desktop shell on GTK 3 + WebKitGTK 4.1: one window, the page served from memory under
// tavrin://app/, the bridge carried by a script message handler and evaluated answers.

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
