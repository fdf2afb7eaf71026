/*
 * Parses Kubernetes label selector strings into a list of requirements and tests label sets
 * against them. Parse trims the text, splits it on commas that lie outside parentheses, and turns
 * each piece into one of the forms "!key", "key op value" (=, ==, !=), "key in (…)", "key notin
 * (…)", or a bare key. Keys and values are checked against Kubernetes label rules, and the first
 * error found ends parsing with a message in the API server's wording. Matches requires every
 * parsed requirement to hold, so an empty selector matches any labels.
 */
#include "tools/kube-sim/label_selector.h"

#include <algorithm>
#include <cctype>

namespace tavrin::sim {
namespace {

// '/' is allowed here only so that a key can have a prefix; validKey limits keys to one slash.
bool validKeyChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
         c == '/';
}

bool validValueChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

// A value may be empty. Otherwise it has at most 63 characters and must begin and end with a
// letter or digit, so "-x" fails.
bool validValue(std::string_view v) {
  if (v.size() > 63) return false;
  if (v.empty()) return true;
  if (!std::isalnum(static_cast<unsigned char>(v.front())) ||
      !std::isalnum(static_cast<unsigned char>(v.back())))
    return false;
  return std::all_of(v.begin(), v.end(), validValueChar);
}

// The 316-character limit is the total for prefix plus name. With a slash, the prefix must not be
// empty and there must be no second slash. Only the part after the slash goes through the value
// rules, so for "app.kubernetes.io/name" only "name" is checked.
bool validKey(std::string_view k) {
  if (k.empty() || k.size() > 316) return false;
  if (!std::all_of(k.begin(), k.end(), validKeyChar)) return false;
  auto slash = k.find('/');
  std::string_view name = slash == std::string_view::npos ? k : k.substr(slash + 1);
  if (slash != std::string_view::npos && (slash == 0 || k.find('/', slash + 1) != k.npos))
    return false;
  return !name.empty() && validValue(name);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Splits on commas outside parentheses.
bool splitTop(std::string_view text, std::vector<std::string_view>& parts) {
  // A stray ')' makes depth negative and ends the split at once, and a '(' that is never closed is
  // caught after the loop. For example, "a in (x,y),b" splits into "a in (x,y)" and "b".
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')') {
      if (--depth < 0) return false;
    }
    if (text[i] == ',' && depth == 0) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (depth != 0) return false;
  // The text after the last comma is always added, even when it is empty, so "," yields two empty
  // parts, which Parse rejects.
  parts.push_back(text.substr(start));
  return true;
}

}  // namespace

bool LabelSelector::Parse(std::string_view text, std::string& error) {
  reqs_.clear();
  text = trim(text);
  // An empty or all-blank selector parses to no requirements, and Matches accepts any labels for
  // it.
  if (text.empty()) return true;
  std::vector<std::string_view> parts;
  if (!splitTop(text, parts)) {
    error = "unable to parse requirement: found '(', expected: ',' or 'end of string'";
    return false;
  }
  for (auto raw : parts) {
    std::string_view p = trim(raw);
    if (p.empty()) {
      error = "unable to parse requirement: found '', expected: identifier";
      return false;
    }
    Req r;
    auto badKey = [&](std::string_view k) {
      error = "unable to parse requirement: key: Invalid value: \"" + std::string(k) +
              "\": name part must consist of alphanumeric characters, '-', '_' or '.', and "
              "must start and end with an alphanumeric character";
      return false;
    };
    auto badValue = [&](std::string_view k, std::string_view v) {
      error = "unable to parse requirement: values[0][" + std::string(k) +
              "]: Invalid value: \"" + std::string(v) +
              "\": a valid label must be an empty string or consist of alphanumeric "
              "characters, '-', '_' or '.', and must start and end with an alphanumeric "
              "character";
      return false;
    };
    // A leading '!' always means NotExists. Whatever follows it must be a valid key on its own, so
    // "!a=b" fails the key check.
    if (p.front() == '!') {
      std::string_view k = trim(p.substr(1));
      if (!validKey(k)) return badKey(k);
      r.key = k;
      r.op = Op::NotExists;
      reqs_.push_back(std::move(r));
      continue;
    }
    // The first '=' or '!' found splits key from value. In "app!=web" it is at index 3, and the
    // two-character checks below decide between !=, == and =.
    size_t op_pos = p.find_first_of("=!");
    std::string_view k, v;
    if (op_pos != std::string_view::npos) {
      k = trim(p.substr(0, op_pos));
      if (p.compare(op_pos, 2, "!=") == 0) {
        r.op = Op::NotEquals;
        v = p.substr(op_pos + 2);
      } else if (p.compare(op_pos, 2, "==") == 0) {
        r.op = Op::Equals;
        v = p.substr(op_pos + 2);
      } else if (p[op_pos] == '=') {
        r.op = Op::Equals;
        v = p.substr(op_pos + 1);
      } else {
        error = "unable to parse requirement: found '!', expected: '=', '!=', '==', 'in', notin'";
        return false;
      }
      v = trim(v);
      if (!validKey(k)) return badKey(k);
      if (!validValue(v)) return badValue(k, v);
      r.key = k;
      r.values.emplace_back(v);
      reqs_.push_back(std::move(r));
      continue;
    }
    // With no = or !, the requirement is either a bare key (Exists) or a set form with
    // parentheses.
    size_t paren = p.find('(');
    if (paren == std::string_view::npos) {
      k = p;
      // A space in a bare key means a second word that is no operator. For "a b", the error names
      // 'b'.
      if (k.find(' ') != std::string_view::npos) {
        error = "unable to parse requirement: found '" +
                std::string(trim(k.substr(k.find(' ')))) +
                "', expected: '=', '!=', '==', 'in', notin'";
        return false;
      }
      if (!validKey(k)) return badKey(k);
      r.key = k;
      r.op = Op::Exists;
      reqs_.push_back(std::move(r));
      continue;
    }
    std::string_view head = trim(p.substr(0, paren));
    if (p.back() != ')') {
      error = "unable to parse requirement: found '" + std::string(p.substr(paren)) +
              "', expected: ')'";
      return false;
    }
    // The last blank in the text before '(' divides key from operator word. In "app in (web,
    // shop)" the head is "app in", so the key is "app" and the word is "in".
    size_t sp = head.find_last_of(" \t");
    if (sp == std::string_view::npos) {
      error = "unable to parse requirement: found '(', expected: '=', '!=', '==', 'in', notin'";
      return false;
    }
    k = trim(head.substr(0, sp));
    std::string_view word = head.substr(sp + 1);
    if (word == "in") {
      r.op = Op::In;
    } else if (word == "notin") {
      r.op = Op::NotIn;
    } else {
      error = "unable to parse requirement: found '" + std::string(word) +
              "', expected: '=', '!=', '==', 'in', notin'";
      return false;
    }
    if (!validKey(k)) return badKey(k);
    // Leaves out both parentheses. Each comma-separated piece is trimmed and must be a valid
    // value, and empty pieces are allowed, so "()" gives one empty value.
    std::string_view inner = p.substr(paren + 1, p.size() - paren - 2);
    size_t start = 0;
    while (true) {
      size_t c = inner.find(',', start);
      std::string_view val = trim(inner.substr(start, c == inner.npos ? inner.npos : c - start));
      if (!validValue(val)) return badValue(k, val);
      r.values.emplace_back(val);
      if (c == inner.npos) break;
      start = c + 1;
    }
    r.key = k;
    reqs_.push_back(std::move(r));
  }
  return true;
}

// Every requirement must hold. If a key appears more than once in labels, the last pair with that
// key is used.
bool LabelSelector::Matches(const Labels& labels) const {
  for (const auto& r : reqs_) {
    const std::string* found = nullptr;
    for (const auto& [k, v] : labels)
      if (k == r.key) found = &v;
    // For NotEquals and NotIn, a missing key leaves in false, so those requirements hold for
    // labels that lack the key.
    bool in = found && std::find(r.values.begin(), r.values.end(), *found) != r.values.end();
    switch (r.op) {
      case Op::Equals:
      case Op::In:
        if (!in) return false;
        break;
      case Op::NotEquals:
      case Op::NotIn:
        if (in) return false;
        break;
      case Op::Exists:
        if (!found) return false;
        break;
      case Op::NotExists:
        if (found) return false;
        break;
    }
  }
  return true;
}

}  // namespace tavrin::sim
