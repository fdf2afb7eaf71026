// kube-sim: a Kubernetes API server simulator for Tavrin's tests, benchmarks and demo.
#include <sys/prctl.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "tools/kube-sim/admin_handler.h"
#include "tools/kube-sim/api_handler.h"
#include "tools/kube-sim/cert_authority.h"
#include "tools/kube-sim/cluster_controller.h"
#include "tools/kube-sim/exec_session.h"
#include "tools/kube-sim/fault_injector.h"
#include "tools/kube-sim/fixture_builder.h"
#include "tools/kube-sim/http_server.h"
#include "tools/kube-sim/json_util.h"
#include "tools/kube-sim/kubeconfig_writer.h"
#include "tools/kube-sim/log_source.h"
#include "tools/kube-sim/object_store.h"

using namespace tavrin::sim;

namespace {

void usage() {
  std::cerr << "usage: kube-sim [--port N] [--kubeconfig PATH] [--pods N] [--log-rate N|max]\n"
               "                [--fixture DIR]... [--grace-ms N] [--no-fixture]\n"
               "       kube-sim credential --token-file PATH\n";
}

// Exec credential plugin mode: prints an ExecCredential with the token from the file.
int credentialMode(int argc, char** argv) {
  // Reads the argument after each "--token-file", and the last one wins. A missing flag or
  // unreadable file leaves the token empty, which ends with exit code 1.
  std::string file;
  for (int i = 2; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--token-file") file = argv[i + 1];
  std::ifstream in(file);
  std::string token;
  std::getline(in, token);
  if (token.empty()) {
    std::cerr << "kube-sim credential: no token in " << file << "\n";
    return 1;
  }
  boost::json::object cred{
      {"kind", "ExecCredential"},
      {"apiVersion", "client.authentication.k8s.io/v1"},
      {"spec", boost::json::object{{"interactive", false}}},
      {"status", boost::json::object{
                     {"token", token},
                     {"expirationTimestamp",
                      JsonUtil::Rfc3339(std::chrono::system_clock::now() + std::chrono::hours(1))}}}};
  std::cout << boost::json::serialize(cred) << "\n";
  return 0;
}

// Binds an ephemeral port on loopback and closes it at once, giving a port number with nothing
// listening on it for the kubeconfig's unreachable server.
int closedPort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  int p = a.local_endpoint().port();
  a.close();
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs as the exec credential plugin that the written kubeconfig refers to through the
  // simulator's own binary path.
  if (argc >= 2 && std::string(argv[1]) == "credential") return credentialMode(argc, argv);
  int port = 0, pods = 0, grace_ms = 1500;
  double log_rate = 5;
  std::string kubeconfig;
  std::vector<std::string> fixtures;
  bool builtin = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A flag given as the last argument, with no value after it, prints usage and exits with code
    // 2.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    try {
      if (a == "--port") port = std::stoi(next());
      else if (a == "--kubeconfig") kubeconfig = next();
      else if (a == "--pods") pods = std::stoi(next());
      else if (a == "--fixture") fixtures.push_back(next());
      else if (a == "--grace-ms") grace_ms = std::stoi(next());
      else if (a == "--no-fixture") builtin = false;
      else if (a == "--log-rate") {
        std::string v = next();
        // "max" is stored as a rate of 0.
        log_rate = v == "max" ? 0 : std::stod(v);
      } else if (a == "--help" || a == "-h") {
        usage();
        return 0;
      } else {
        std::cerr << "kube-sim: unknown flag " << a << "\n";
        usage();
        return 2;
      }
    } catch (const std::exception&) {
      std::cerr << "kube-sim: bad value for " << a << "\n";
      return 2;
    }
  }
  if (port < 0 || port > 65535 || pods < 0 || log_rate < 0) {
    std::cerr << "kube-sim: value out of range\n";
    return 2;
  }
  // Die with the test that started us.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // Without this, writing to a connection the client has closed would kill the process with
  // SIGPIPE.
  signal(SIGPIPE, SIG_IGN);

  CertAuthority ca;
  if (!ca.ok()) {
    std::cerr << "kube-sim: cannot make certificates\n";
    return 1;
  }
  KeyPairPem server_cert = ca.IssueServer();
  FaultInjector faults;
  ObjectStore store;
  ClusterController controller(store, std::chrono::milliseconds(grace_ms));
  LogSource logs(log_rate);
  FixtureBuilder fixture(store, controller);
  if (builtin) fixture.Build();
  // Bulk pods are added even with --no-fixture. Loaded fixture directories come last, and the
  // first that fails ends start-up.
  fixture.AddBulkPods(pods);
  for (const auto& dir : fixtures) {
    std::string err;
    if (!fixture.LoadDir(dir, err)) {
      std::cerr << "kube-sim: " << err << "\n";
      return 1;
    }
  }

  HttpServer server(server_cert.cert, server_cert.key, ca.ca_pem(), faults);
  std::string err;
  if (!server.Listen(port, err)) {
    std::cerr << "kube-sim: cannot listen on 127.0.0.1:" << port << ": " << err << "\n";
    return 1;
  }
  SimCredentials creds = KubeconfigWriter::MakeCredentials();
  // The viewer token is registered with false where the others use true. kubectl_test expects that
  // user to be refused a cluster-wide deployment list.
  server.AddToken(creds.admin_token, {"sim-token", true});
  server.AddToken(creds.file_token, {"files-user", true});
  server.AddToken(creds.exec_token, {"exec-user", true});
  server.AddToken(creds.viewer_token, {"viewer", false});
  // A relative path is resolved against the working directory, and the certificate and token files
  // are written beside it.
  if (kubeconfig.empty()) kubeconfig = "kubeconfig";
  // The resolved path of this binary is written into the kubeconfig so kubectl can run it in
  // credential mode.
  std::string self = std::filesystem::canonical("/proc/self/exe").string();
  if (!KubeconfigWriter::Write(kubeconfig, server.port(), closedPort(), ca, creds, self, err)) {
    std::cerr << "kube-sim: " << err << "\n";
    return 1;
  }
  std::string scratch = std::filesystem::absolute(kubeconfig).parent_path().string();
  ApiHandler api(store, controller, logs, server.port());
  ExecSession::Install(api, scratch);
  AdminHandler admin(faults, logs, store);
  // Both handlers are captured by reference and live on main's stack until Run returns.
  server.SetApi([&](Exchange& ex) { api.Handle(ex); });
  server.SetAdmin(creds.sim_admin_token, [&](Exchange& ex) { admin.Handle(ex); });
  controller.StartTicker();
  if (pods >= 1000) {
    // Benchmarks list everything at once: have both forms of the big list ready.
    std::thread([&store] {
      store.CachedList("pods", "", "PodList", "v1", true);
    }).detach();
  }
  // Printed only after the server listens and the kubeconfig exists. The flush makes the two lines
  // visible at once when stdout is a pipe.
  std::printf("listening on 127.0.0.1:%d\n", server.port());
  std::printf("kubeconfig %s\n", std::filesystem::absolute(kubeconfig).string().c_str());
  std::fflush(stdout);
  server.Run();
  return 0;
}
