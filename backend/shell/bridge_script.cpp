#include "backend/shell/bridge_script.h"

#include <boost/json.hpp>

namespace tavrin::shell {

namespace {

std::string quoted(std::string_view s) { return boost::json::serialize(boost::json::string(s)); }

// Builds window.tavrin.services from the table; `call` is defined by the transport.
constexpr std::string_view kPublish = R"JS(
  const root = { services: {} };
  for (const [svc, names] of Object.entries(table)) {
    const o = {};
    for (const n of names) o[n] = (...args) => call(svc, n, args);
    root.services[svc] = Object.freeze(o);
  }
  Object.defineProperty(window, 'tavrin', { value: Object.freeze(root), configurable: false, writable: false });
)JS";

constexpr std::string_view kDesktop = R"JS(
  const pending = new Map();
  const parts = new Map();
  let nextId = 1;
  const post = (text) => window.webkit.messageHandlers.tavrin.postMessage(text);
  const call = (service, method, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    let text;
    try { text = JSON.stringify({ id, service, method, args }); } catch (e) { reject(String(e)); return; }
    pending.set(id, { resolve, reject });
    try { post(text); } catch (e) { pending.delete(id); reject(String(e)); }
  });
  const settle = (id) => { const p = pending.get(id); pending.delete(id); parts.delete(id); return p; };
  const inbox = {
    resolve(m) { const p = settle(m.id); if (p) p.resolve(m.env); },
    reject(m) { const p = settle(m.id); if (p) p.reject(m.error); },
    part(m) { let a = parts.get(m.id); if (!a) { a = []; parts.set(m.id, a); } a.push(m.items); },
    end(m) {
      const chunks = parts.get(m.id) || [];
      const p = settle(m.id);
      if (!p) return;
      const data = [];
      for (const c of chunks) for (let i = 0; i < c.length; i++) data.push(c[i]);
      m.env.data = data;
      p.resolve(m.env);
    },
  };
  Object.defineProperty(window, '__tavrin', { value: Object.freeze(inbox), configurable: false, writable: false });
)JS";

constexpr std::string_view kBrowser = R"JS(
  const call = async (service, method, args) => {
    let body;
    try { body = JSON.stringify(args); } catch (e) { throw String(e); }
    let r;
    try {
      r = await fetch('/bridge/' + service + '/' + method + '?token=' + encodeURIComponent(token),
                      { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
    } catch (e) { throw String(e); }
    if (!r.ok) throw await r.text();
    return r.json();
  };
)JS";

}  // namespace

std::string BridgeScript::serviceTable(const BridgeBinding& binding) {
  boost::json::object table;
  for (const auto& s : binding.Services()) {
    boost::json::array names;
    for (const auto& m : s.methods) names.emplace_back(m.name);
    table[s.name] = std::move(names);
  }
  return boost::json::serialize(table);
}

std::string BridgeScript::Desktop(const BridgeBinding& binding, std::string_view stream_token) {
  std::string s = "(() => {\n  'use strict';\n  if (window.tavrin) return;\n  const table = ";
  s += serviceTable(binding);
  s += ";\n";
  s += kDesktop;
  s += kPublish;
  s += "  window.runtime = Object.freeze({ streamToken: ";
  s += quoted(stream_token);
  s += " });\n})();\n";
  return s;
}

std::string BridgeScript::Browser(const BridgeBinding& binding, std::string_view token) {
  std::string s = "(() => {\n  'use strict';\n  if (window.tavrin) return;\n  const table = ";
  s += serviceTable(binding);
  s += ";\n  const token = ";
  s += quoted(token);
  s += ";\n";
  s += kBrowser;
  s += kPublish;
  s += "})();\n";
  return s;
}

}  // namespace tavrin::shell
