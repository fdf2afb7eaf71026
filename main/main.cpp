// Process entry: logger, flags, kubeconfig, registry, services, then the shell until the
// window closes.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "backend/config/config.h"
#include "backend/logwrap/log_wrap.h"
#include "backend/services/bridge_dispatcher.h"
#include "backend/services/cluster_service.h"
#include "backend/services/config_stream_backend.h"
#include "backend/services/http_service.h"
#include "backend/shell/shell.h"
#include "main/flag_set.h"
#include "main/kubeconfig_path.h"
#ifdef TAVRIN_HAVE_GTK_SHELL
#include "backend/shell/gtk_shell.h"
#endif
#ifdef TAVRIN_HAVE_BROWSER_SHELL
#include "backend/shell/browser_shell.h"
#endif

namespace tavrin::shell::embedded {
// Fills count with the number of entries at the returned pointer; the two are handed together to
// AssetSource below.
const EmbeddedFile* page(std::size_t& count);
}

namespace {

using namespace tavrin;

// Background work (streams, bridge calls) simply ends with the process: no static
// destructor may run under its feet.
[[noreturn]] void finish(int status) {
  std::cout.flush();
  std::cerr.flush();
  // _Exit runs no atexit handlers and flushes no stdio buffers, so every stream is flushed by hand
  // first; otherwise buffered log lines and usage text would be lost.
  std::fflush(nullptr);
  std::_Exit(status);
}

// Builds the table the shell exposes to the page: one entry per dispatcher service, listing each
// of its method names. A callback forwards a call's service, method and raw argument text to
// BridgeDispatcher::Dispatch and turns the reply's ok flag and body into a BridgeAnswer.
std::shared_ptr<const shell::BridgeBinding> binding() {
  std::vector<shell::BoundService> services;
  for (const auto& [service, methods] : services::BridgeDispatcher::Methods()) {
    shell::BoundService s{service, {}};
    // The dispatcher checks count and types itself.
    for (const auto& m : methods) s.methods.push_back({m, std::nullopt});
    services.push_back(std::move(s));
  }
  return std::make_shared<shell::BridgeBinding>(
      std::move(services), [](std::string_view service, std::string_view method, std::string_view args) {
        services::BridgeReply r = services::BridgeDispatcher::Dispatch(service, method, args);
        return shell::BridgeAnswer{r.ok, std::move(r.body)};
      });
}

}  // namespace

int main(int argc, char** argv) {
  // 1. The program's logger.
  auto logger = logwrap::LogWrap::New("logger", std::cout, true);
  // Lowered to 0 further down when -debug is given.
  logger->SetLevel(10);

  // 2. Flags; parsing stops at the first non-flag.
  bool debug = false, trace = false, serve = false;
  int serve_port = 8090;
  // The program name shown in usage falls back to "tavrin" when argv is empty.
  FlagSet flags(argc > 0 ? argv[0] : "tavrin");
  flags.Bool("debug", &debug, "debug");
  flags.Bool("trace", &trace, "trace");
  flags.Bool("serve", &serve, "serve the page to a web browser on 127.0.0.1 instead of opening a window");
  flags.Int("serve-port", &serve_port, "loopback port of -serve");
  // argv[0] is skipped when present; with argc 0 the vector is empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Help exits 0 and a parse error exits 2, both with usage on stderr. finish never returns, so
  // neither case falls into the next one.
  switch (flags.Parse(args)) {
    case FlagSet::Outcome::Help:
      std::cerr << flags.Usage();
      finish(0);
    case FlagSet::Outcome::Error:
      std::cerr << flags.ErrorText() << '\n' << flags.Usage();
      finish(2);
    case FlagSet::Outcome::Ok:
      break;
  }

  // 3. Log levels.
  shell::ShellOptions options;
  options.log_level = shell::LogLevel::Info;
  if (debug) {
    logger->SetLevel(0);
    options.log_level = shell::LogLevel::Debug;
  }
  // -trace outranks -debug for the shell, but it leaves the logger level wherever -debug put it.
  if (trace) options.log_level = shell::LogLevel::Trace;

  // 4. The kubeconfig.
  KubeconfigPath::Choice path = KubeconfigPath::Choose();
  // Only a missing home folder fails here, with exit 1. An empty, missing or list-valued
  // KUBECONFIG still yields a path, and NewConfig rejects it instead.
  if (!path.ok) {
    logger->Error(path.error);
    finish(1);
  }

  // 5. The registry.
  auto conf = config::NewConfig(path.path, {config::WithDebug(debug)});
  if (!conf) {
    logger->Error(conf.error().message);
    finish(1);
  }

  // 6. The two services.
  services::clusterService& cluster = services::Cluster();
  services::httpsrvService& httpsrv = services::Httpsrv();

  // 7. Shell options and the start-up hook.
  std::size_t files = 0;
  const shell::EmbeddedFile* page = shell::embedded::page(files);
  options.title = "Tavrin";
  options.width = 1024;
  options.height = 768;
  options.background = {27, 38, 54, 1};
  options.assets = std::make_shared<shell::AssetSource>(page, files);
  options.bridge = binding();
  // The shell is given the same token the HTTP service holds.
  options.stream_token = httpsrv.Token();
  // The window's page opens its streams with the origin of the scheme it is served under.
  httpsrv.SetPageOrigin("tavrin://app");
  // The registry is copied into each start-up hook by value, so the hook holds its own copy rather
  // than pointing at main's locals. The services come back from their accessors as references and
  // are captured by reference.
  const config::Config registry = *conf;
  if (!serve) {
    // Window mode: both services are started against the shell's context.
    options.on_startup = [&cluster, &httpsrv, registry, logger](const AppContext& ctx) {
      cluster.Start(ctx, registry, logger);
      httpsrv.Start(ctx, registry, logger);
    };
  } else {
    // Browser mode: the streams share the shell's port, so nothing listens on 8081.
    options.on_startup = [&cluster, &httpsrv, registry, logger](const AppContext& ctx) {
      cluster.Start(ctx, registry, logger);
      // The HTTP service opens no listener of its own here; it receives a stream backend over the
      // registry and a callback that routes its messages into the logger.
      httpsrv.UseBackend(std::make_shared<services::ConfigStreamBackend>(registry),
                         [logger](int level, std::string_view message) {
                           // Level 0 becomes an error line, 1 an info line, and any other value a
                           // debug line.
                           if (level == 0) {
                             logger->Error(message);
                           } else if (level == 1) {
                             logger->Info(message);
                           } else {
                             logger->Debug(message);
                           }
                         });
    };
  }

  // 8. Run the shell until the window closes.
  std::unique_ptr<shell::Shell> sh;
  // sh stays null when the chosen shell was not compiled in. The check below turns that into an
  // exit-1 error naming the missing mode.
  if (serve) {
#ifdef TAVRIN_HAVE_BROWSER_SHELL
    // serve_port may be 0; the process test passes 0 and then reads the actual port from the
    // printed address.
    sh = std::make_unique<shell::BrowserShell>(httpsrv, serve_port, std::cout);
#endif
  } else {
#ifdef TAVRIN_HAVE_GTK_SHELL
    sh = std::make_unique<shell::GtkShell>();
#endif
  }
  if (!sh) {
    logger->Error(serve ? "this build has no browser mode" : "this build has no desktop shell");
    finish(1);
  }
#ifdef TAVRIN_TEST_HOOKS
  // Test builds only: the probe script and the close marker come from the environment, and the
  // window test sets both.
  if (const char* p = std::getenv("TAVRIN_SHELL_PROBE")) options.probe = p;
  if (const char* p = std::getenv("TAVRIN_SHELL_PROBE_CLOSE")) options.probe_close = p;
#endif
  // Blocks until the shell ends. A failed status logs its message and exits 1; otherwise the
  // process exits 0.
  shell::Status st = sh->Run(options);
  if (!st.ok) {
    logger->Error(st.message);
    finish(1);
  }
  finish(0);
}
