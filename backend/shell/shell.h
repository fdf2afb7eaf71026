#pragma once
// The desktop shell seen from main: one window showing the embedded page, a start-up hook
// and the services bound into the page. GtkShell implements it here; a WebView2 shell would
// implement the same interface on Windows, BrowserShell serves the page over loopback HTTP.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "backend/services/app_context.h"
#include "backend/shell/asset_source.h"
#include "backend/shell/bridge_binding.h"

namespace tavrin::shell {

enum class LogLevel { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4 };

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct ShellOptions {
  std::string title = "Tavrin";
  int width = 1024;
  int height = 768;
  Rgba background{255, 255, 255, 255};
  std::shared_ptr<const AssetSource> assets;
  // Called once, on a thread of its own, when the window exists. Bridge calls wait for it.
  std::function<void(const AppContext&)> on_startup;
  std::shared_ptr<const BridgeBinding> bridge;
  // Handed to the page as window.runtime.streamToken.
  std::string stream_token;
  LogLevel log_level = LogLevel::Info;
  // Release builds log at this level whatever log_level says.
  LogLevel log_level_production = LogLevel::Error;
  // Test hooks. probe: a script expression evaluated every 50 ms once the page has loaded,
  // each new value written to stderr as "tavrin-probe: <value>"; probe_close: when the value
  // contains this text the window closes as if the user had closed it.
  std::string probe;
  std::string probe_close;
};

struct Status {
  bool ok = true;
  std::string message;
  static Status Ok() { return {}; }
  static Status Fail(std::string m) { return {false, std::move(m)}; }
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Blocks while the window is open. An error when the shell cannot start.
  virtual Status Run(const ShellOptions& options) = 0;
};

// The level the shell really logs at: release builds keep log_level_production.
inline LogLevel EffectiveLogLevel(const ShellOptions& options) {
#ifdef NDEBUG
  return options.log_level_production;
#else
  return options.log_level;
#endif
}

}  // namespace tavrin::shell
