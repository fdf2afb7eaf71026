/*
 * Builds the script that injects the bridge into the page. Each variant is a function run at once.
 * It returns early if window.tavrin already exists, embeds the service table from serviceTable,
 * adds a transport defining call, and ends with kPublish. kPublish wraps every method name as a
 * function forwarding to call, then freezes the result onto a non-writable window.tavrin. The
 * desktop transport posts JSON to the message handler and keeps pending promises by id for the
 * window.__tavrin inbox. The browser transport posts to /bridge/service/method with the token in
 * the query.
 */
#include "backend/shell/bridge_script.h"

#include <boost/json.hpp>

namespace tavrin::shell {

namespace {

// Serialises the text as a JSON string, quotes included, so it can be embedded as a script string
// literal.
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

// pending maps a call's id to its promise functions, and parts collects a sliced answer's items.
// settle removes the id from both, so later calls for a settled or unknown id find nothing and
// return quietly.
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
  // Answers arrive as string literals and are parsed here, never run: their text comes from the
  // API server. The parser's own message is left out, it may quote a piece of the answer.
  const notJson = 'bridge: the answer is not valid JSON';
  const parse = (text) => {
    try { return { value: JSON.parse(text) }; } catch (e) { return { error: notJson }; }
  };
  const isEnvelope = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const inbox = {
    resolve({ id, text }) {
      const p = settle(id);
      if (!p) return;
      const r = parse(text);
      if ('error' in r) p.reject(r.error); else p.resolve(r.value);
    },
    reject({ id, text }) { const p = settle(id); if (p) p.reject(String(text)); },
    // Each part is parsed on arrival, so no single call parses the whole list; a bad part
    // drops what came so far and the end rejects.
    part({ id, text }) {
      if (!pending.has(id)) return;
      let a = parts.get(id);
      if (!a) { a = { data: [], error: null }; parts.set(id, a); }
      if (a.error !== null) return;
      const r = parse(text);
      if ('error' in r || !Array.isArray(r.value)) { a.error = notJson; a.data = []; return; }
      const items = r.value;
      for (let i = 0; i < items.length; i++) a.data.push(items[i]);
    },
    end({ id, text }) {
      const a = parts.get(id) || { data: [], error: null };
      const p = settle(id);
      if (!p) return;
      if (a.error !== null) { p.reject(a.error); return; }
      const r = parse(text);
      if ('error' in r || !isEnvelope(r.value)) { p.reject(notJson); return; }
      r.value.data = a.data;
      p.resolve(r.value);
    },
  };
  Object.defineProperty(window, '__tavrin', { value: Object.freeze(inbox), configurable: false, writable: false });
)JS";

// Every failure is thrown as a string. A non-OK response rejects with its body text, and a success
// resolves to the parsed JSON body.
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

// Maps each service name to an array of its method names, for example
// {"clusterService":["GetPods"]}. A repeated service name overwrites the earlier entry.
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
  // The guard makes a second injection into the same page do nothing.
  std::string s = "(() => {\n  'use strict';\n  if (window.tavrin) return;\n  const table = ";
  s += serviceTable(binding);
  s += ";\n";
  // The transport comes before kPublish, whose wrappers call the call function it defines.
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
  // The token is embedded as a string literal and sent by the transport in each request's query.
  s += ";\n  const token = ";
  s += quoted(token);
  s += ";\n";
  s += kBrowser;
  s += kPublish;
  s += "})();\n";
  return s;
}

}  // namespace tavrin::shell
