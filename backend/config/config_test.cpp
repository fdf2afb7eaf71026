/*
 * Checks the registry build against testdata files: which contexts are registered, which cluster
 * entry and REST settings each gets, how lookups match names, which files give an empty registry
 * or an error, how relative certificate paths resolve, and how options combine. ConfigTestPeer, a
 * friend of Config, exposes the private cluster search. WorkingDir switches the process's working
 * folder for the length of a scope. When the simulator is built in, its kubeconfig is loaded as
 * well.
 */
#include "backend/config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#ifdef TAVRIN_HAVE_KUBE_SIM
#include "tools/kube-sim/sim_process.h"
#endif

namespace tavrin::config {

// Reaches the registry's internal cluster search.
class ConfigTestPeer {
 public:
  // Forwards to the private method, which is reachable only because Config names this class a
  // friend.
  static std::pair<kube::KubeconfigCluster, bool> getKubeCluster(const Config& c, const KubeContextName& name) {
    return c.getKubeCluster(name);
  }
};

namespace {

namespace fs = std::filesystem;
// The testdata folder, given by the build as a macro.
const std::string kData = TAVRIN_CONFIG_TESTDATA;

std::set<std::string> names(const Config& c) {
  std::set<std::string> out;
  for (const auto& [name, cluster] : c.KubeClusters()) out.insert(name);
  return out;
}

// Restores the old working folder in its destructor, so an ASSERT that returns early still leaves
// the process where it was.
class WorkingDir {
 public:
  explicit WorkingDir(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~WorkingDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(NewConfigTest, WhichContextsAreRegistered) {
  auto conf = NewConfig(kData + "/cases.yaml");
  ASSERT_TRUE(conf) << conf.error().message;
  EXPECT_EQ(names(*conf), (std::set<std::string>{"prod", "Prod", "dev", "mismatch", "ÜNÏ-ΣΑΣ", "İSTANBUL"}));
  // staging (only "Staging" exists), admin-dev (complete, but no entry of its own name) and
  // orphan (its user is missing, which would fail, but it is left out first) are not there.

  struct Case {
    std::string context;
    std::string clusterEntryServer;  // of the entry found by the lower-cased name
    std::string restHost;            // follows the context's own cluster reference
    std::string ns;
  };
  // mismatch shows the two sources apart: the lower-cased name finds the entry at port 4, while
  // the context's own cluster reference sends the REST host to port 3. In the same way, ÜNÏ-ΣΑΣ
  // and İSTANBUL find entries of their own but connect through the prod cluster.
  const Case cases[] = {
      {"prod", "https://127.0.0.1:1", "https://127.0.0.1:1", "shop"},
      {"Prod", "https://127.0.0.1:1", "https://127.0.0.1:1", ""},
      {"dev", "https://127.0.0.1:3", "https://127.0.0.1:3", ""},
      {"mismatch", "https://127.0.0.1:4", "https://127.0.0.1:3", ""},
      {"ÜNÏ-ΣΑΣ", "https://127.0.0.1:5", "https://127.0.0.1:1", ""},
      {"İSTANBUL", "https://127.0.0.1:6", "https://127.0.0.1:1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    const auto& entry = conf->KubeClusters().at(c.context);
    EXPECT_EQ(entry.KubeCluster.server, c.clusterEntryServer);
    ASSERT_NE(entry.KubeRestConfig, nullptr);
    EXPECT_EQ(entry.KubeRestConfig->host, c.restHost);
    // The fixed thirty-second request timeout applied by NewConfig.
    EXPECT_EQ(entry.KubeRestConfig->timeout, std::chrono::seconds(30));
    EXPECT_EQ(entry.KubeRestConfig->bearer_token, "s3cr3t-token");
    EXPECT_EQ(entry.KubeRestConfig->namespace_, c.ns);
    // The namespace reaches the REST config only through the context; only prod sets one.
    EXPECT_EQ(entry.KubeContext.namespace_, c.ns);
    ASSERT_NE(entry.KubeClientSet, nullptr);
    // The client set sees the same timeout, since it is created after the timeout is set.
    EXPECT_EQ(entry.KubeClientSet->config().timeout, std::chrono::seconds(30));
  }
  EXPECT_TRUE(conf->KubeConfig().empty());
  EXPECT_TRUE(conf->DefaultKubeContext().empty());  // current-context is not consulted
  // One file, keyed by the path exactly as it was passed in.
  ASSERT_EQ(conf->KubeConfigs().size(), 1u);
  EXPECT_EQ(conf->KubeConfigs().begin()->first, kData + "/cases.yaml");
}

TEST(NewConfigTest, GetKubeClusterLowerCasesTheContextNameOnly) {
  auto conf = NewConfig(kData + "/cases.yaml");
  ASSERT_TRUE(conf) << conf.error().message;
  // Staging lower-cases to staging, but only Staging exists; "DEV " keeps its trailing space;
  // İstanbul lower-cases to istanbul, which exists.
  const std::pair<std::string, bool> cases[] = {
      {"PROD", true}, {"prod", true}, {"Staging", false}, {"staging", false},
      {"admin-dev", false}, {"DEV ", false}, {"İstanbul", true},
  };
  for (const auto& [name, found] : cases) {
    EXPECT_EQ(ConfigTestPeer::getKubeCluster(*conf, name).second, found) << name;
  }
}

TEST(NewConfigTest, LookupsAreExact) {
  auto conf = NewConfig(kData + "/cases.yaml");
  ASSERT_TRUE(conf) << conf.error().message;
  // A copy shares the context table, so the address check below holds.
  const Config copy = *conf;  // copies share the tables and clients
  EXPECT_EQ(&copy.KubeClusters(), &conf->KubeClusters());

  for (const std::string name : {"prod", "Prod", "ÜNÏ-ΣΑΣ"}) {
    auto cs = copy.GetClientSet(name);
    ASSERT_TRUE(cs) << name;
    EXPECT_EQ(cs->get(), conf->KubeClusters().at(name).KubeClientSet.get());
    auto rc = copy.GetRestConfig(name);
    ASSERT_TRUE(rc) << name;
    EXPECT_EQ(rc->get(), conf->KubeClusters().at(name).KubeRestConfig.get());
    auto ctx = copy.GetContext(name);
    ASSERT_TRUE(ctx) << name;
    EXPECT_EQ(ctx->cluster, "prod");
  }
  // No case folding and no trimming: PROD, padded names, the lower-cased ÜNÏ-ΣΑΣ and the empty
  // name all miss, as do contexts that were never registered.
  for (const std::string name : {"PROD", "pRod", " prod", "prod ", "staging", "admin-dev", "ünï-σασ", ""}) {
    auto cs = copy.GetClientSet(name);
    ASSERT_FALSE(cs) << name;
    EXPECT_EQ(cs.error().message, "context does not exist");
    auto rc = copy.GetRestConfig(name);
    ASSERT_FALSE(rc) << name;
    EXPECT_EQ(rc.error().message, "context does not exist");
    auto ctx = copy.GetContext(name);
    ASSERT_FALSE(ctx) << name;
    EXPECT_EQ(ctx.error().message, "context does not exist");
  }

  // A default-built Config behaves as an empty registry.
  const Config empty;
  EXPECT_TRUE(empty.KubeClusters().empty());
  EXPECT_FALSE(empty.GetClientSet("prod"));
}

TEST(NewConfigTest, FilesThatGiveAnEmptyRegistryOrAnError) {
  struct Case {
    std::string file;
    std::string error;  // "" : an empty registry
  };
  // Errors are matched as substrings, so only a stable phrase of each message is listed.
  const Case cases[] = {
      {"empty.yaml", ""},
      {"no-contexts.yaml", ""},
      {"missing.yaml", "open " + kData + "/missing.yaml: no such file or directory"},
      {"broken.json", "error loading config file \"" + kData + "/broken.json\": yaml: line"},
      {"missing-user.yaml", "auth info \"ghost\" does not exist"},
      {"no-server.yaml", "invalid configuration: no server found for cluster \"prod\""},
      {"auth-provider.yaml", "azure-legacy"},  // the client set's build names the provider
  };
  for (const auto& c : cases) {
    auto conf = NewConfig(kData + "/" + c.file);
    if (c.error.empty()) {
      ASSERT_TRUE(conf) << c.file << ": " << conf.error().message;
      EXPECT_TRUE(conf->KubeClusters().empty()) << c.file;
      // Even an empty registry records the loaded file.
      EXPECT_EQ(conf->KubeConfigs().size(), 1u) << c.file;
    } else {
      ASSERT_FALSE(conf) << c.file;
      EXPECT_NE(conf.error().message.find(c.error), std::string::npos) << c.file << ": " << conf.error().message;
      // No error may carry the token written in the test files.
      EXPECT_EQ(conf.error().message.find("s3cr3t"), std::string::npos) << c.file;
    }
  }
}

TEST(NewConfigTest, RelativeCertificatePathsFollowTheWorkingFolder) {
  char tmpl[] = "/tmp/tavrin-config-XXXXXX";
  // mkdtemp replaces the X's with a unique suffix and creates the folder.
  fs::path dir = mkdtemp(tmpl);
  fs::create_directories(dir / "certs");
  // A real key pair, in case the client set reads the files when it is built.
  std::string cmd = "cd '" + dir.string() +
                    "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                    "-subj /CN=t -keyout certs/client.key -out certs/client.crt >/dev/null 2>&1 && "
                    "cp certs/client.crt certs/ca.crt";
  // Needs an openssl binary on the PATH; a non-zero status fails the test here.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  {
    // The kubeconfig's own folder holds no certs/: from here the paths do not resolve.
    WorkingDir wd(kData);
    auto conf = NewConfig(kData + "/relative.yaml");
    ASSERT_FALSE(conf);
    // Relative paths are not resolved against the kubeconfig's folder, so the read fails from
    // there.
    EXPECT_NE(conf.error().message.find("unable to read client-cert certs/client.crt"), std::string::npos)
        << conf.error().message;
  }
  {
    WorkingDir wd(dir);
    auto conf = NewConfig(kData + "/relative.yaml");
    ASSERT_TRUE(conf) << conf.error().message;
    const auto& rc = *conf->KubeClusters().at("files").KubeRestConfig;
    // The paths stay relative in the REST config, as written in the file.
    EXPECT_EQ(rc.cert_file, "certs/client.crt");
    EXPECT_EQ(rc.key_file, "certs/client.key");
    EXPECT_EQ(rc.ca_file, "certs/ca.crt");
  }
  fs::remove_all(dir);
}

TEST(NewConfigTest, OptionsApplyInOrder) {
  struct Case {
    std::vector<Option> options;
    bool debug;
  };
  // Each case starts from the defaults; the last WithDebug in the list wins.
  const Case cases[] = {
      {{}, false},
      {{WithDebug(true)}, true},
      {{WithDebug(true), WithDebug(false)}, false},
      {{WithDebug(false), WithDebug(true)}, true},
  };
  for (const auto& c : cases) {
    auto conf = NewConfig(kData + "/empty.yaml", c.options);
    ASSERT_TRUE(conf) << conf.error().message;
    EXPECT_EQ(conf->Debug(), c.debug);
  }
}

#ifdef TAVRIN_HAVE_KUBE_SIM
TEST(NewConfigTest, SimulatorKubeconfig) {
  testing::SimProcess sim;
  ASSERT_TRUE(sim.ok());
  WorkingDir wd(sim.dir());  // in case the simulator writes relative file paths
  auto conf = NewConfig(sim.kubeconfig());
  ASSERT_TRUE(conf) << conf.error().message;
  EXPECT_EQ(names(*conf), (std::set<std::string>{"sim", "sim-token", "sim-files", "sim-exec", "sim-restricted",
                                                 "Sim-Upper", "sim-down"}));
  for (const auto& [name, cluster] : conf->KubeClusters()) {
    EXPECT_EQ(cluster.KubeRestConfig->timeout, std::chrono::seconds(30)) << name;
  }
  EXPECT_EQ(conf->KubeClusters().count("admin@sim"), 0u);

  const auto& upper = conf->KubeClusters().at("Sim-Upper");
  EXPECT_EQ(upper.KubeCluster.server, sim.server());
  EXPECT_EQ(upper.KubeRestConfig->host, sim.server());
  // Sim-Upper carries its client certificate inline, unlike sim-files below.
  EXPECT_FALSE(upper.KubeRestConfig->cert_data.empty());
  const auto& files = *conf->KubeClusters().at("sim-files").KubeRestConfig;
  EXPECT_FALSE(files.cert_file.empty());
  EXPECT_FALSE(files.ca_file.empty());
  EXPECT_FALSE(files.bearer_token.empty());  // read from its token file
  EXPECT_TRUE(conf->KubeClusters().at("sim-exec").KubeRestConfig->exec.has_value());
  EXPECT_FALSE(conf->KubeClusters().at("sim-token").KubeRestConfig->bearer_token.empty());
}
#endif

}  // namespace
}  // namespace tavrin::config
