/*
 * Loads a kubeconfig: it reads the file, parses it as YAML and decodes clusters, users and
 * contexts into named lists, plus the current context name. Decoder's helpers each read one key
 * and throw DecodeError with a dotted position such as users[0].user.exec.args[2]. Parse catches
 * that and any YAML exception and returns an Error prefixed with the file's origin. Missing or
 * null keys read as empty strings, false, or empty mappings and lists, so only wrongly shaped
 * values are errors. FindCluster, FindUser and FindContext then look up entries by name.
 */
#include "backend/kube/kubeconfig.h"

#include "backend/kube/file_text.h"

#include <fcntl.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

namespace tavrin::kube {

namespace {

// Reports a malformed document; caught in Parse and never leaves this file.
struct DecodeError {
  std::string message;
};

// Go-style system error text: "no such file or directory".
// Standard base64 with padding; line breaks are skipped, anything else that is not part of
// the alphabet is an error. The message never repeats the data (it may be a private key).
std::string decodeBase64(const std::string& in, const std::string& where) {
  // Maps a base64 alphabet character to its 6-bit value, or to -1 for anything else.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(in.size() * 3 / 4);
  // acc gathers 6 bits per character, and a byte is emitted whenever 8 are available; only the
  // lowest `bits` bits are still unread. For example, "AB==" yields 12 bits, emits one byte 0x00
  // and leaves 4 bits unused.
  unsigned acc = 0;
  int bits = 0;
  int quad = 0;      // characters of the current 4-character group seen
  int padding = 0;
  size_t byte = 0;   // position in the input without line breaks, as Go reports it
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\n' || c == '\r') continue;
    auto bad = [&] { throw DecodeError{where + ": illegal base64 data at input byte " + std::to_string(byte)}; };
    if (c == '=') {
      // Padding may fill only the third and fourth places of a group. An "=" as the first or
      // second character is an error, and so is a third "=" that would start a new group.
      if (quad < 2) bad();
      ++padding;
      ++quad;
      if (quad == 4) quad = 0;
      ++byte;
      continue;
    }
    int v = value(c);
    // Any data character after padding is an error, even in a new group, so padding can only end
    // the input.
    if (v < 0 || padding > 0) bad();
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
    quad = (quad + 1) % 4;
    ++byte;
  }
  // An unfinished group at the end is reported at the input length. Empty input ends with quad 0
  // and decodes to an empty string.
  if (quad != 0) throw DecodeError{where + ": illegal base64 data at input byte " + std::to_string(byte)};
  return out;
}

std::string join(const std::string& where, const char* key) {
  // At the document root `where` is empty, so a top-level key is named alone: current-context, not
  // .current-context.
  return where.empty() ? std::string(key) : where + "." + key;
}

class Decoder {
 public:
  std::string str(const YAML::Node& map, const char* key, const std::string& where) {
    YAML::Node n = map[key];
    // A missing key and an explicit null both read as empty. Numbers and booleans are scalars too,
    // so they come back as their text.
    if (!n || n.IsNull()) return {};
    if (!n.IsScalar()) throw DecodeError{join(where, key) + ": expected a string"};
    return n.Scalar();
  }

  bool boolean(const YAML::Node& map, const char* key, const std::string& where) {
    YAML::Node n = map[key];
    if (!n || n.IsNull()) return false;
    bool b = false;
    // Accepts the spellings yaml-cpp's bool conversion knows. Any other scalar, or a non-scalar,
    // is an error; a missing key means false.
    if (!n.IsScalar() || !YAML::convert<bool>::decode(n, b)) {
      throw DecodeError{join(where, key) + ": expected true or false"};
    }
    return b;
  }

  std::string data(const YAML::Node& map, const char* key, const std::string& where) {
    return decodeBase64(str(map, key, where), join(where, key));
  }

  YAML::Node mapping(const YAML::Node& map, const char* key, const std::string& where) {
    YAML::Node n = map[key];
    // An absent mapping or list becomes an empty node of the right kind, so callers can look up
    // keys or iterate without checks.
    if (!n || n.IsNull()) return YAML::Node(YAML::NodeType::Map);
    if (!n.IsMap()) throw DecodeError{join(where, key) + ": expected a mapping"};
    return n;
  }

  YAML::Node sequence(const YAML::Node& map, const char* key, const std::string& where) {
    YAML::Node n = map[key];
    if (!n || n.IsNull()) return YAML::Node(YAML::NodeType::Sequence);
    if (!n.IsSequence()) throw DecodeError{join(where, key) + ": expected a list"};
    return n;
  }

  // Walks a named list ("clusters", "users", "contexts"): each entry has a name and a body.
  template <class T, class F>
  void namedList(const YAML::Node& root, const char* list, const char* body, const char* goType,
                 std::vector<std::pair<std::string, T>>& out, F decodeBody) {
    YAML::Node seq = sequence(root, list, "");
    std::set<std::string> seen;
    size_t i = 0;
    for (const auto& item : seq) {
      // The index also advances for null entries, so positions in messages match the document even
      // though those entries are skipped.
      std::string where = std::string(list) + "[" + std::to_string(i++) + "]";
      if (item.IsNull()) continue;
      if (!item.IsMap()) throw DecodeError{where + ": expected a mapping"};
      std::string name = str(item, "name", where);
      // A missing name reads as empty, so two nameless entries also count as a duplicate. The
      // message uses Go type names, with goType supplying the element type.
      if (!seen.insert(name).second) {
        throw DecodeError{std::string("error converting *[]Named") + goType + " into *map[string]*api." + goType +
                          ": duplicate name \"" + name + "\" in list"};
      }
      out.emplace_back(name, decodeBody(mapping(item, body, where), where + "." + body));
    }
  }
};

KubeconfigCluster decodeCluster(Decoder& d, const YAML::Node& n, const std::string& where) {
  KubeconfigCluster c;
  c.server = d.str(n, "server", where);
  c.certificate_authority = d.str(n, "certificate-authority", where);
  c.certificate_authority_data = d.data(n, "certificate-authority-data", where);
  c.insecure_skip_tls_verify = d.boolean(n, "insecure-skip-tls-verify", where);
  c.tls_server_name = d.str(n, "tls-server-name", where);
  c.proxy_url = d.str(n, "proxy-url", where);
  return c;
}

KubeconfigUser decodeUser(Decoder& d, const YAML::Node& n, const std::string& where) {
  KubeconfigUser u;
  u.client_certificate = d.str(n, "client-certificate", where);
  u.client_certificate_data = d.data(n, "client-certificate-data", where);
  u.client_key = d.str(n, "client-key", where);
  u.client_key_data = d.data(n, "client-key-data", where);
  u.token = d.str(n, "token", where);
  u.token_file = d.str(n, "tokenFile", where);
  u.username = d.str(n, "username", where);
  u.password = d.str(n, "password", where);
  if (YAML::Node e = n["exec"]; e && !e.IsNull()) {
    std::string ew = where + ".exec";
    if (!e.IsMap()) throw DecodeError{ew + ": expected a mapping"};
    KubeconfigExec x;
    x.api_version = d.str(e, "apiVersion", ew);
    x.command = d.str(e, "command", ew);
    size_t i = 0;
    for (const auto& a : d.sequence(e, "args", ew)) {
      if (!a.IsScalar()) throw DecodeError{ew + ".args[" + std::to_string(i) + "]: expected a string"};
      x.args.push_back(a.Scalar());
      ++i;
    }
    i = 0;
    for (const auto& v : d.sequence(e, "env", ew)) {
      std::string vw = ew + ".env[" + std::to_string(i++) + "]";
      if (!v.IsMap()) throw DecodeError{vw + ": expected a mapping"};
      x.env.push_back({d.str(v, "name", vw), d.str(v, "value", vw)});
    }
    x.install_hint = d.str(e, "installHint", ew);
    x.provide_cluster_info = d.boolean(e, "provideClusterInfo", ew);
    u.exec = std::move(x);
  }
  if (YAML::Node p = n["auth-provider"]; p && !p.IsNull()) {
    std::string pw = where + ".auth-provider";
    if (!p.IsMap()) throw DecodeError{pw + ": expected a mapping"};
    KubeconfigAuthProvider ap;
    ap.name = d.str(p, "name", pw);
    YAML::Node cfg = d.mapping(p, "config", pw);
    for (const auto& kv : cfg) {
      // Config values must be scalars or null. A null becomes an empty string, so a key written
      // with no value reads as "".
      if (!kv.first.IsScalar() || !(kv.second.IsScalar() || kv.second.IsNull())) {
        throw DecodeError{pw + ".config: expected a mapping of strings"};
      }
      ap.config[kv.first.Scalar()] = kv.second.IsNull() ? std::string() : kv.second.Scalar();
    }
    u.auth_provider = std::move(ap);
  }
  return u;
}

KubeconfigContext decodeContext(Decoder& d, const YAML::Node& n, const std::string& where) {
  KubeconfigContext c;
  c.cluster = d.str(n, "cluster", where);
  c.user = d.str(n, "user", where);
  c.namespace_ = d.str(n, "namespace", where);
  return c;
}

// Scans in order and returns the first match, or nullptr. The pointer refers into the Kubeconfig's
// list and stays valid only while that list is unchanged.
template <class T>
const T* findNamed(const std::vector<std::pair<std::string, T>>& list, const std::string& name) {
  for (const auto& [n, v] : list) {
    if (n == name) return &v;
  }
  return nullptr;
}

}  // namespace

Result<Kubeconfig> Kubeconfig::Load(const std::string& path) {
  auto text = ReadFileText(path);
  // Read errors pass through as ReadFileText words them, e.g. "open PATH: no such file or
  // directory", without the loading prefix.
  if (!text) return text.error();
  return Parse(*text, path);
}

Result<Kubeconfig> Kubeconfig::Parse(const std::string& text, const std::string& origin) {
  const std::string prefix = "error loading config file \"" + origin + "\": ";
  YAML::Node root;
  try {
    // A syntax error is reported at its one-based line (mark.line is zero-based) with the parser's
    // own message.
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    // The parser's own text names a position and a rule, never the document's content.
    return MakeError(prefix + "yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
  Kubeconfig config;
  // An empty document, or one holding only null, is a valid kubeconfig with no entries.
  if (!root || root.IsNull()) return config;
  if (!root.IsMap()) return MakeError(prefix + "not a kubeconfig: the document is not a mapping");
  try {
    Decoder d;
    // Lists are decoded in the order clusters, users, contexts, and the first error ends decoding,
    // so a fault in clusters hides any in users.
    d.namedList<KubeconfigCluster>(root, "clusters", "cluster", "Cluster", config.clusters,
                                   [&](const YAML::Node& n, const std::string& w) { return decodeCluster(d, n, w); });
    d.namedList<KubeconfigUser>(root, "users", "user", "AuthInfo", config.users,
                                [&](const YAML::Node& n, const std::string& w) { return decodeUser(d, n, w); });
    d.namedList<KubeconfigContext>(root, "contexts", "context", "Context", config.contexts,
                                   [&](const YAML::Node& n, const std::string& w) { return decodeContext(d, n, w); });
    config.current_context = d.str(root, "current-context", "");
  } catch (const DecodeError& e) {
    return MakeError(prefix + e.message);
  } catch (const YAML::Exception& e) {
    // Node access during decoding can also throw yaml-cpp exceptions; they are reported in the
    // same form as syntax errors.
    return MakeError(prefix + "yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
  return config;
}

const KubeconfigCluster* Kubeconfig::FindCluster(const std::string& name) const { return findNamed(clusters, name); }
const KubeconfigUser* Kubeconfig::FindUser(const std::string& name) const { return findNamed(users, name); }
const KubeconfigContext* Kubeconfig::FindContext(const std::string& name) const { return findNamed(contexts, name); }

}  // namespace tavrin::kube
