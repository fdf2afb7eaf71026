/*
 * Picks one context from a parsed kubeconfig, resolves its user and cluster, and turns them into a
 * RestConfig. Build first resolves names, honouring overrides, and fails at once on an entry that
 * was explicitly asked for but is missing. It then gathers every validation message for the user
 * and cluster, drops repeats, and joins them into one "invalid configuration" error. Only after
 * that does it copy fields. Credentials and TLS settings are copied only when the resulting host
 * is https. Helpers shape error text: quoting, scheme parsing and password redaction keep messages
 * readable and free of secrets.
 */
#include "backend/kube/rest_config_builder.h"

#include "backend/kube/file_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tavrin::kube {

namespace {

// Wraps in double quotes and backslash-escapes any quote or backslash inside, so a"b becomes
// "a\"b".
std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// "" when the file opens for reading, else "open PATH: cause".
std::string openError(const std::string& path) {
  // The descriptor only serves to test that the file can be opened for reading, and it is closed
  // at once. O_CLOEXEC keeps it from leaking into a child process started meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "open " + path + ": " + ErrnoText(errno);
  ::close(fd);
  return {};
}

// Strips leading and trailing whitespace only; an all-space string becomes empty.
std::string trimSpace(std::string s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The scheme of an absolute URL in lower case, or "" when there is none.
std::string schemeOf(const std::string& url) {
  // A colon at index 0 means an empty scheme, so it counts as none.
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  std::string s = url.substr(0, colon);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The URL with any password in its user part replaced, so it may stand in an error text.
std::string redactURL(const std::string& url) {
  auto start = url.find("://");
  if (start == std::string::npos) return url;
  start += 3;
  // The user part can only sit between "://" and the first "/", "?" or "#".
  auto end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  // The last "@" before the path ends the user part, so an "@" inside a password is still covered.
  auto at = url.rfind('@', end);
  if (at == std::string::npos || at < start) return url;
  auto colon = url.find(':', start);
  // A colon past the "@" belongs to the port, which means there is no password to hide.
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "xxxxx" + url.substr(at);
}

// "" when the proxy URL is usable, else the reason.
std::string proxyURLError(const std::string& url) {
  std::string scheme = schemeOf(url);
  if (scheme.empty()) return "could not parse: " + redactURL(url);
  // "localhost:3128" would fail here with unsupported scheme "localhost".
  if (scheme != "http" && scheme != "https" && scheme != "socks5") {
    return "unsupported scheme " + quote(scheme) + ", must be http, https, or socks5";
  }
  return {};
}

// Install hints are shown to the user; escape sequences in them could drive the terminal.
std::string stripEscapes(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\x1b') {
      out.push_back(s[i]);
      continue;
    }
    // For ESC "[", skip through the final byte in 0x40 to 0x7E; the for loop's increment steps
    // over that byte. So "\x1b[31mred" becomes "red".
    if (i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
    } else {
      // Any other escape drops ESC and the single byte after it.
      ++i;
    }
  }
  return out;
}

// True only when every field is at its default, which is also how a missing cluster (kNoCluster in
// Build) looks.
bool emptyCluster(const KubeconfigCluster& c) {
  return c.server.empty() && c.certificate_authority.empty() && c.certificate_authority_data.empty() &&
         !c.insecure_skip_tls_verify && c.tls_server_name.empty() && c.proxy_url.empty();
}

// Build compares messages against this exact text to tell "nothing configured at all" apart from
// real faults.
const char* const kEmptyCluster = "cluster has no server defined";

void validateCluster(const std::string& name, const KubeconfigCluster& c, std::vector<std::string>& errs) {
  // A wholly empty cluster yields only this one message, so Build can recognise the case when it
  // is the sole error.
  if (emptyCluster(c)) {
    errs.push_back(kEmptyCluster);
    return;
  }
  if (c.server.empty()) {
    errs.push_back(name.empty() ? "default cluster has no server defined" : "no server found for cluster " + quote(name));
  }
  if (!c.proxy_url.empty()) {
    if (auto why = proxyURLError(c.proxy_url); !why.empty()) {
      errs.push_back("invalid 'proxy-url' " + quote(redactURL(c.proxy_url)) + " for cluster " + quote(name) + ": " + why);
    }
  }
  // This is a warning-style message, but it still goes into errs and so fails the build.
  if (!c.certificate_authority.empty() && !c.certificate_authority_data.empty()) {
    errs.push_back("certificate-authority-data and certificate-authority are both specified for " + name +
                   ". certificate-authority-data will override.");
  }
  if (!c.certificate_authority.empty()) {
    if (auto why = openError(c.certificate_authority); !why.empty()) {
      errs.push_back("unable to read certificate-authority " + c.certificate_authority + " for " + name + " due to " + why);
    }
  }
}

void validateUser(const std::string& name, const KubeconfigUser& u, std::vector<std::string>& errs) {
  // Only token and basic auth count toward the one-method limit; client certs, exec and auth
  // providers are checked separately.
  std::vector<std::string> methods;
  if (!u.token.empty()) methods.push_back("token");
  if (!u.username.empty() || !u.password.empty()) methods.push_back("basicAuth");

  if (!u.client_certificate.empty() || !u.client_certificate_data.empty()) {
    if (!u.client_certificate.empty() && !u.client_certificate_data.empty()) {
      errs.push_back("client-cert-data and client-cert are both specified for " + name + ". client-cert-data will override.");
    }
    if (!u.client_key.empty() && !u.client_key_data.empty()) {
      errs.push_back("client-key-data and client-key are both specified for " + name + "; client-key-data will override");
    }
    if (u.client_key.empty() && u.client_key_data.empty()) {
      errs.push_back("client-key-data or client-key must be specified for " + name +
                     " to use the clientCert authentication method.");
    }
    if (!u.client_certificate.empty()) {
      if (auto why = openError(u.client_certificate); !why.empty()) {
        errs.push_back("unable to read client-cert " + u.client_certificate + " for " + name + " due to " + why);
      }
    }
    if (!u.client_key.empty()) {
      if (auto why = openError(u.client_key); !why.empty()) {
        errs.push_back("unable to read client-key " + u.client_key + " for " + name + " due to " + why);
      }
    }
  }

  if (u.exec) {
    if (u.auth_provider) {
      errs.push_back("authProvider cannot be provided in combination with an exec plugin for " + name);
    }
    if (u.exec->command.empty()) {
      errs.push_back("command must be specified for " + name + " to use exec authentication plugin");
    }
    if (u.exec->api_version.empty()) {
      errs.push_back("apiVersion must be specified for " + name + " to use exec authentication plugin");
    }
    // One message is pushed per unnamed variable; invalidConfiguration later folds repeats into
    // one.
    for (const auto& v : u.exec->env) {
      if (v.name.empty()) {
        errs.push_back("env variable name must be specified for " + name + " to use exec authentication plugin");
      }
    }
  }

  // With both a token and a username the text reads "found [token basicAuth]".
  if (methods.size() > 1) {
    std::string found = "[";
    for (size_t i = 0; i < methods.size(); ++i) found += (i ? " " : "") + methods[i];
    found += "]";
    errs.push_back("more than one authentication method found for " + name + "; found " + found + ", only one is allowed");
  }
}

// The quadratic scan keeps the first occurrence of each message in its original order. One message
// stands alone; two or more become "[a, b]".
Error invalidConfiguration(std::vector<std::string> errs) {
  // Repeated messages count once, as in the Kubernetes client's aggregate errors.
  std::vector<std::string> unique;
  for (auto& e : errs) {
    bool seen = false;
    for (const auto& u : unique) seen = seen || u == e;
    if (!seen) unique.push_back(std::move(e));
  }
  std::string text;
  if (unique.size() == 1) {
    text = unique.front();
  } else {
    text = "[";
    for (size_t i = 0; i < unique.size(); ++i) text += (i ? ", " : "") + unique[i];
    text += "]";
  }
  return MakeError("invalid configuration: " + text);
}

// A path after the host keeps the request free of stray queries and fragments.
std::string cleanHost(const std::string& host) {
  auto start = host.find("://");
  if (start == std::string::npos) return host;
  auto slash = host.find('/', start + 3);
  if (slash == std::string::npos) return host;
  auto cut = host.find_first_of("?#", slash);
  std::string path = host.substr(slash, cut == std::string::npos ? std::string::npos : cut - slash);
  if (path.size() <= 1) return host;
  return host.substr(0, cut);
}

}  // namespace

Result<RestConfig> RestConfigBuilder::Build(const Kubeconfig& config, const std::string& context,
                                            const KubeconfigOverrides& overrides) {
  // Only an explicitly named context is required to exist; a dangling current-context is reported
  // later, together with the other validation errors.
  const std::string contextName = context.empty() ? config.current_context : context;
  const bool contextRequired = !context.empty();
  const KubeconfigContext* ctx = contextName.empty() ? nullptr : config.FindContext(contextName);

  // The named entries are checked before the whole is validated, so a missing entry the
  // caller asked for by name is reported as such rather than as an empty configuration.
  const std::string userName = !overrides.user.empty() ? overrides.user : (ctx ? ctx->user : std::string());
  const KubeconfigUser* user = userName.empty() ? nullptr : config.FindUser(userName);
  // A missing user is fatal here only when the override named it; a missing user named by the
  // context just leaves the user empty.
  if (!user && !overrides.user.empty()) return MakeError("auth info " + quote(userName) + " does not exist");

  if (!ctx && contextRequired) return MakeError("context " + quote(contextName) + " does not exist");

  const std::string clusterName = !overrides.cluster.empty() ? overrides.cluster : (ctx ? ctx->cluster : std::string());
  const KubeconfigCluster* cluster = clusterName.empty() ? nullptr : config.FindCluster(clusterName);
  if (!cluster && !overrides.cluster.empty()) return MakeError("cluster " + quote(clusterName) + " does not exist");

  static const KubeconfigUser kNoUser;
  static const KubeconfigCluster kNoCluster;
  const KubeconfigUser& u = user ? *user : kNoUser;
  const KubeconfigCluster& c = cluster ? *cluster : kNoCluster;

  std::vector<std::string> errs;
  if (!contextName.empty() && !ctx) errs.push_back("context was not found for specified context: " + contextName);
  validateUser(userName, u, errs);
  validateCluster(clusterName, c, errs);
  // A file with nothing usable produces exactly this one message; the client's "no configuration
  // has been provided" text replaces it.
  if (errs.size() == 1 && errs.front() == kEmptyCluster) {
    return invalidConfiguration({"no configuration has been provided, try setting KUBERNETES_MASTER environment variable"});
  }
  if (!errs.empty()) return invalidConfiguration(std::move(errs));

  RestConfig rc;
  rc.host = c.server;
  // Without a scheme the Kubernetes client speaks plain HTTP to the server; say so.
  if (rc.host.find("://") == std::string::npos) rc.host = "http://" + rc.host;
  rc.host = cleanHost(rc.host);
  rc.proxy_url = c.proxy_url;
  rc.namespace_ = !overrides.namespace_.empty() ? overrides.namespace_ : (ctx ? ctx->namespace_ : std::string());

  // Credentials and TLS settings only ever travel over TLS: a plain-HTTP server gets none.
  if (schemeOf(rc.host) != "https") return rc;

  // An inline token wins over the token file; the file's path is still carried along for the
  // caller.
  if (!u.token.empty()) {
    rc.bearer_token = u.token;
    rc.bearer_token_file = u.token_file;
  } else if (!u.token_file.empty()) {
    // A read failure returns the file error directly, not as an invalid-configuration message.
    auto token = ReadFileText(u.token_file);
    if (!token) return token.error();
    // Trimming drops the trailing newline that token files usually end with.
    rc.bearer_token = trimSpace(std::move(*token));
    rc.bearer_token_file = u.token_file;
  }
  // Key fields are copied only together with a certificate; a key on its own is left out.
  if (!u.client_certificate.empty() || !u.client_certificate_data.empty()) {
    rc.cert_file = u.client_certificate;
    rc.cert_data = u.client_certificate_data;
    rc.key_file = u.client_key;
    rc.key_data = u.client_key_data;
  }
  if (!u.username.empty() || !u.password.empty()) {
    rc.username = u.username;
    rc.password = u.password;
  }
  if (u.auth_provider) {
    rc.auth_provider = u.auth_provider->name;
    rc.auth_provider_config = u.auth_provider->config;
  }
  if (u.exec) {
    ExecCredentialConfig e;
    e.api_version = u.exec->api_version;
    e.command = u.exec->command;
    e.args = u.exec->args;
    for (const auto& v : u.exec->env) e.env.emplace_back(v.name, v.value);
    // Escape sequences are removed before the hint can ever reach a terminal.
    e.install_hint = stripEscapes(u.exec->install_hint);
    e.provide_cluster_info = u.exec->provide_cluster_info;
    rc.exec = std::move(e);
  }

  rc.ca_file = c.certificate_authority;
  rc.ca_data = c.certificate_authority_data;
  rc.insecure_skip_tls_verify = c.insecure_skip_tls_verify;
  rc.tls_server_name = c.tls_server_name;
  return rc;
}

}  // namespace tavrin::kube
