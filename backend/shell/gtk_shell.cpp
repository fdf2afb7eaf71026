/*
 * Runs the app in a GTK window holding a WebKit view that loads its page from a custom scheme
 * served from the asset table. Page messages reach onMessage on the main thread and go to the
 * worker pool, where RunCall waits for the start-up hook, calls the bridge and passes the result
 * to Deliver. Deliver hops back to the main loop, where Pump and SendOne feed the outbox to
 * Evaluate, one script per idle turn with at most kMaxInFlight evaluations outstanding. Callbacks
 * hold their own shared_ptr to State, and closed makes pending work drop out once the window is
 * gone. An optional probe script is polled after the first load and echoed to stderr.
 */
#include "backend/shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <boost/json.hpp>

#include "backend/shell/answer_slicer.h"
#include "backend/shell/bridge_script.h"
#include "backend/shell/worker_pool.h"

namespace tavrin::shell {

namespace {

// Registered with the web context; onScheme serves its URIs.
constexpr std::string_view kScheme = "tavrin";
// URIs must start with this plus "/" to be served or navigated to.
constexpr std::string_view kOrigin = "tavrin://app";
constexpr std::string_view kStartUri = "tavrin://app/";
// Scripts handed to the web process at once; more would only queue up there.
constexpr int kMaxInFlight = 4;

// The empty string is only reached for a value outside the listed levels.
const char* levelName(LogLevel l) {
  switch (l) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
  }
  return "";
}

}  // namespace

// Everything the GLib and worker callbacks touch. Each callback keeps its own shared_ptr, so the
// State stays alive while work is pending even after the GtkShell is gone.
struct GtkShell::State : std::enable_shared_from_this<GtkShell::State> {
  // An answer on its way to the page; its calls are made as they go out.
  struct Answer {
    explicit Answer(AnswerSlicer s) : slicer(std::move(s)) {}
    AnswerSlicer slicer;
    bool part_lost = false;  // a part never reached the page: the rest is dropped, the call rejected
  };
  struct Outgoing {
    std::uint64_t id;
    std::shared_ptr<Answer> answer;  // or, without one, a rejection:
    std::string script;
  };

  ShellOptions options;
  // Messages below this level are dropped; Run replaces the default with the effective level from
  // the options.
  LogLevel level = LogLevel::Error;
  std::mutex log_lock;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<WorkerPool> pool;
  // Fulfilled by the start-up thread; the shared_future lets any number of workers wait on it.
  std::promise<void> started;
  std::shared_future<void> started_future;
  // Atomic because workers, the main loop and the destructor all read or set it; once true, queued
  // answers are dropped and timers stop.
  std::atomic<bool> closed{false};

  // Main thread only.
  std::deque<Outgoing> outbox;
  // Evaluations handed to WebKit whose completion has not yet run.
  int in_flight = 0;
  // The id of the scheduled pump source, or 0; keeps at most one pump scheduled.
  guint pump_source = 0;

  // The probe script, the text whose appearance closes the window, the last result printed, and
  // whether an evaluation is outstanding.
  std::string probe;
  std::string probe_close;
  std::string probe_last;
  bool probe_busy = false;
  // Only the first finished load starts the probe, so reloads do not start a second timer.
  bool loaded = false;

  // The lock keeps lines from several workers from interleaving on stderr.
  void Log(LogLevel l, std::string_view message) {
    if (l < level) return;
    char when[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &tm);
    std::lock_guard g(log_lock);
    std::cerr << when << " shell " << levelName(l) << ": " << message << '\n';
  }

  // Worker thread: one call, start to answer.
  void RunCall(std::string message) {
    // Blocks until the start-up hook has returned.
    started_future.wait();
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(message, ec);
    // Without a JSON object carrying a numeric id there is nothing to reject against, so such a
    // message is only logged.
    const boost::json::object* o = (!ec && v.is_object()) ? &v.as_object() : nullptr;
    const boost::json::value* id_v = o ? o->if_contains("id") : nullptr;
    if (id_v == nullptr || !id_v->is_number()) {
      Log(LogLevel::Warning, "bridge: dropped a message without an id");
      return;
    }
    // Sets ec when the number does not fit a uint64_t, e.g. a negative or fractional id.
    std::uint64_t id = id_v->to_number<std::uint64_t>(ec);
    if (ec) {
      Log(LogLevel::Warning, "bridge: dropped a message with a bad id");
      return;
    }
    const boost::json::value* svc = o->if_contains("service");
    const boost::json::value* method = o->if_contains("method");
    const boost::json::value* args = o->if_contains("args");
    Outgoing out{id, nullptr, {}};
    // A call with a usable id but missing or mistyped fields is rejected under that id.
    if (svc == nullptr || !svc->is_string() || method == nullptr || !method->is_string() || args == nullptr) {
      out.script = AnswerSlicer::Reject(id, "bridge: malformed call");
    } else {
      Log(LogLevel::Debug, std::string("bridge call ") + std::string(svc->as_string()) + "." +
                               std::string(method->as_string()));
      // The arguments are serialized back to JSON text for the bridge; without a bridge the call
      // fails with a fixed text.
      BridgeAnswer answer = options.bridge ? options.bridge->Call(svc->as_string(), method->as_string(),
                                                                  boost::json::serialize(*args))
                                           : BridgeAnswer{false, "no services bound"};
      if (answer.ok) {
        // A successful answer goes out in slices; a failure becomes a single rejection script.
        out.answer = std::make_shared<Answer>(AnswerSlicer(id, std::move(answer.body)));
      } else {
        out.script = AnswerSlicer::Reject(id, answer.body);
      }
    }
    Deliver(std::move(out));
  }

  // Any thread: queue an answer for the main loop.
  void Deliver(Outgoing answer) {
    struct Hop {
      std::shared_ptr<State> state;
      Outgoing answer;
    };
    // The Hop holds the State alive until the idle callback has run; the destroy function frees it
    // whether or not the callback ran.
    auto* hop = new Hop{shared_from_this(), std::move(answer)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
          auto* h = static_cast<Hop*>(p);
          // After close, the answer is discarded.
          if (!h->state->closed) {
            h->state->outbox.push_back(std::move(h->answer));
            h->state->Pump();
          }
          return G_SOURCE_REMOVE;
        },
        hop, [](gpointer p) { delete static_cast<Hop*>(p); });
  }

  void Pump() {
    // Nothing is scheduled when a pump is already pending, the outbox is empty or the limit is
    // reached; each evaluation's completion calls Pump again.
    if (pump_source != 0 || outbox.empty() || in_flight >= kMaxInFlight) return;
    // One script per turn of the loop, so drawing and input go on between slices.
    pump_source = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
          // The user data is a heap shared_ptr, freed by the destroy function when the source is
          // removed.
          State* st = static_cast<std::shared_ptr<State>*>(p)->get();
          if (st->closed || st->outbox.empty() || st->in_flight >= kMaxInFlight) {
            st->pump_source = 0;
            return G_SOURCE_REMOVE;
          }
          st->SendOne();
          // pump_source is cleared whenever the source ends, so the next Pump can schedule a new
          // one.
          if (st->outbox.empty() || st->in_flight >= kMaxInFlight) {
            st->pump_source = 0;
            return G_SOURCE_REMOVE;
          }
          return G_SOURCE_CONTINUE;
        },
        new std::shared_ptr<State>(shared_from_this()),
        [](gpointer p) { delete static_cast<std::shared_ptr<State>*>(p); });
  }

  static std::string notDelivered(std::uint64_t id) {
    return AnswerSlicer::Reject(id, "bridge: the answer could not be handed to the page");
  }

  // The next call of the answer at the front; the answer leaves the queue with its last call.
  void SendOne() {
    // Callers only reach here with a non-empty outbox.
    Outgoing& front = outbox.front();
    const std::uint64_t id = front.id;
    if (!front.answer) {
      std::string script = std::move(front.script);
      outbox.pop_front();
      Evaluate(id, std::move(script), nullptr, true);
      return;
    }
    std::shared_ptr<Answer> answer = front.answer;
    // Once a part is lost, the rest of the answer is replaced by a single rejection.
    if (answer->part_lost) {
      outbox.pop_front();
      Evaluate(id, notDelivered(id), nullptr, true);
      return;
    }
    // Escaped here, one slice per turn of the loop: escaping it all up front would hold the
    // answer twice.
    std::string script = answer->slicer.Next();
    // The last slice removes the answer from the queue.
    if (answer->slicer.Done()) {
      outbox.pop_front();
      // A large answer takes a while to free: a worker does it, not the loop.
      pool->Post([spent = std::make_shared<AnswerSlicer>(std::move(answer->slicer))] {});
      // The last slice goes without part_of, so if it fails a rejection is queued in front instead
      // of marking the answer, which has already left the queue.
      Evaluate(id, std::move(script), nullptr, false);
    } else {
      // Middle slices carry their answer; a failure marks part_lost and the next SendOne rejects
      // the call.
      Evaluate(id, std::move(script), std::move(answer), false);
    }
  }

  // part_of: the answer when the script is one of its parts; reject: the script is a rejection.
  void Evaluate(std::uint64_t id, std::string script, std::shared_ptr<Answer> part_of, bool reject) {
    struct Pending {
      std::shared_ptr<State> state;
      std::uint64_t id;
      std::shared_ptr<Answer> part_of;
      bool reject;
    };
    // Freed by the completion through unique_ptr; holds the State alive until then.
    auto* p = new Pending{shared_from_this(), id, std::move(part_of), reject};
    ++in_flight;
    webkit_web_view_evaluate_javascript(
        view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer user) {
          std::unique_ptr<Pending> p(static_cast<Pending*>(user));
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (v != nullptr) g_object_unref(v);
          State& st = *p->state;
          // The slot is freed before Pump runs, so the next script can take it.
          --st.in_flight;
          if (err != nullptr) {
            st.Log(LogLevel::Error, std::string("bridge: answer not delivered: ") + err->message);
            g_error_free(err);
            // A failed rejection is only logged, and nothing is queued after close.
            if (!st.closed && !p->reject) {
              if (p->part_of) {
                p->part_of->part_lost = true;
              } else {
                // Pushed to the front, so the rejection goes out before other queued answers.
                st.outbox.push_front({p->id, nullptr, notDelivered(p->id)});
              }
            }
          }
          if (!st.closed) st.Pump();
        },
        p);
  }

  // An empty probe disables probing.
  void StartProbe() {
    if (probe.empty()) return;
    // Polls every 50 ms; probe_busy skips a tick while the previous evaluation is outstanding, so
    // at most one runs at a time.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer p) -> gboolean {
          State* st = static_cast<std::shared_ptr<State>*>(p)->get();
          if (st->closed) return G_SOURCE_REMOVE;
          if (st->probe_busy) return G_SOURCE_CONTINUE;
          st->probe_busy = true;
          auto keep = new std::shared_ptr<State>(st->shared_from_this());
          webkit_web_view_evaluate_javascript(
              st->view, st->probe.data(), static_cast<gssize>(st->probe.size()), nullptr, nullptr, nullptr,
              [](GObject* src, GAsyncResult* res, gpointer user) {
                std::unique_ptr<std::shared_ptr<State>> keep(static_cast<std::shared_ptr<State>*>(user));
                State& s = **keep;
                s.probe_busy = false;
                GError* err = nullptr;
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
                std::string text;
                if (v != nullptr) {
                  char* c = jsc_value_to_string(v);
                  text = c ? c : "";
                  g_free(c);
                  g_object_unref(v);
                } else {
                  text = std::string("error: ") + (err ? err->message : "?");
                }
                if (err) g_error_free(err);
                // Line breaks are flattened, so each result is one stderr line.
                for (char& ch : text) {
                  if (ch == '\n' || ch == '\r') ch = ' ';
                }
                if (s.closed) return;
                // Only changed results are printed; the same text every 50 ms appears once.
                if (text != s.probe_last) {
                  s.probe_last = text;
                  std::fprintf(stderr, "tavrin-probe: %s\n", text.c_str());
                  std::fflush(stderr);
                }
                // A result containing probe_close closes the window, which leads to destroy and
                // the end of gtk_main.
                if (!s.probe_close.empty() && text.find(s.probe_close) != std::string::npos) {
                  gtk_window_close(GTK_WINDOW(s.window));
                }
              },
              keep);
          return G_SOURCE_CONTINUE;
        },
        new std::shared_ptr<State>(shared_from_this()),
        [](gpointer p) { delete static_cast<std::shared_ptr<State>*>(p); });
  }
};

GtkShell::GtkShell() = default;
// Only marks the state closed; the State itself is freed when the last callback drops its
// reference.
GtkShell::~GtkShell() {
  if (state_) state_->closed = true;
}

namespace {

// Only URIs under the app origin are looked up; anything else, or a path the table lacks, fails as
// not found.
void onScheme(WebKitURISchemeRequest* request, gpointer user) {
  GtkShell::State* state = static_cast<std::shared_ptr<GtkShell::State>*>(user)->get();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view u = uri ? uri : "";
  std::optional<Asset> asset;
  if (u.rfind(std::string(kOrigin) + "/", 0) == 0 && state->options.assets) {
    asset = state->options.assets->Find(path ? path : "/");
  }
  if (!asset) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->data.data(), static_cast<gssize>(asset->data.size()), nullptr);
  std::string mime(asset->mime);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->data.size()), mime.c_str());
  g_object_unref(stream);
}

// Non-string messages are ignored; the call is passed to the pool so the main loop does not wait
// on the bridge.
void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer user) {
  auto* state = static_cast<GtkShell::State*>(user);
  JSCValue* v = webkit_javascript_result_get_js_value(result);
  if (v == nullptr || !jsc_value_is_string(v)) return;
  char* c = jsc_value_to_string(v);
  std::string message = c ? c : "";
  g_free(c);
  auto self = state->shared_from_this();
  state->pool->Post([self, message = std::move(message)]() mutable { self->RunCall(std::move(message)); });
}

// New-window requests are refused; navigation is allowed only within the app origin and to
// about:blank, and FALSE leaves every other decision to WebKit.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view u = uri ? uri : "";
    // The window shows our page and nothing else.
    if (u.rfind(std::string(kOrigin) + "/", 0) != 0 && u != "about:blank") {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean onKey(GtkWidget*, GdkEventKey* ev, gpointer) {
  const guint mods = ev->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(ev->keyval);
  const bool ctrl_shift = mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  switch (key) {
    case GDK_KEY_F5:
    case GDK_KEY_F7:
    case GDK_KEY_F12:
      return TRUE;
    case GDK_KEY_Left:
    case GDK_KEY_Right:
      return mods == GDK_MOD1_MASK;
    case GDK_KEY_i:
    case GDK_KEY_j:
    case GDK_KEY_r:
      return ctrl_shift;
    default:
      return FALSE;
  }
}

// Appends "tavrin" to the given base folder.
std::string dataFolder(const char* base) {
  gchar* p = g_build_filename(base, "tavrin", nullptr);
  std::string s = p;
  g_free(p);
  return s;
}

}  // namespace

Status GtkShell::Run(const ShellOptions& options) {
  // Fails when no display can be opened; nothing else has been set up yet.
  if (!gtk_init_check(nullptr, nullptr)) {
    return Status::Fail("gtk: cannot open display");
  }
  state_ = std::make_shared<State>();
  State& st = *state_;
  st.options = options;
  st.level = EffectiveLogLevel(options);
  st.pool = std::make_unique<WorkerPool>();
  // Shared before any worker can wait on it.
  st.started_future = st.started.get_future().share();
  st.probe = options.probe;
  st.probe_close = options.probe_close;

  // Local storage and caches in the user's folders, never in the working directory.
  const std::string data_dir = dataFolder(g_get_user_data_dir());
  const std::string cache_dir = dataFolder(g_get_user_cache_dir());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kScheme);
  // The handler's user data is its own shared_ptr, freed by the destroy function along with the
  // context.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), onScheme, new std::shared_ptr<State>(state_),
                                         [](gpointer p) { delete static_cast<std::shared_ptr<State>*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marked secure and CORS-enabled so the page gets secure-origin features and its requests to the
  // scheme are allowed.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (options.bridge) {
    // Injected into the top frame at document start, ahead of the page's own scripts.
    const std::string script = BridgeScript::Desktop(*options.bridge, options.stream_token);
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, us);
    webkit_user_script_unref(us);
  }
  const std::string handler(BridgeScript::kMessageHandler);
  // The handler gets a raw State pointer; the State lives at least as long as Run holds state_.
  g_signal_connect(content, ("script-message-received::" + handler).c_str(), G_CALLBACK(onMessage), state_.get());
  webkit_user_content_manager_register_script_message_handler(content, handler.c_str());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Page console output goes to stdout only at Debug level or below.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, st.level <= LogLevel::Debug);

  st.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);  // the view holds it

  // Converts 0 to 255 channels to GDK's 0 to 1 range; e.g. 255 becomes 1.0.
  const GdkRGBA bg{options.background.r / 255.0, options.background.g / 255.0, options.background.b / 255.0,
                   options.background.a / 255.0};
  webkit_web_view_set_background_color(st.view, &bg);
  // Returning TRUE suppresses the context menu.
  g_signal_connect(st.view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                            WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(st.view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  g_signal_connect(st.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer user) {
                     static_cast<State*>(user)->Log(LogLevel::Error, "web process ended (reason " +
                                                                        std::to_string(int(reason)) + ")");
                   }),
                   state_.get());
  g_signal_connect(st.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer user) {
                     auto* s = static_cast<State*>(user);
                     if (ev == WEBKIT_LOAD_FINISHED && !s->loaded) {
                       s->loaded = true;
                       s->Log(LogLevel::Debug, "page loaded");
                       s->StartProbe();
                     }
                   }),
                   state_.get());

  st.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(st.window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(st.window), options.width, options.height);
  gtk_window_set_resizable(GTK_WINDOW(st.window), TRUE);
  gtk_window_set_position(GTK_WINDOW(st.window), GTK_WIN_POS_CENTER);
  GdkScreen* screen = gtk_widget_get_screen(st.window);
  // The RGBA visual is used only on a composited screen, where a transparent background can show
  // through.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba != nullptr && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(st.window, rgba);
    gtk_widget_set_app_paintable(st.window, TRUE);
  }
  g_signal_connect(st.window, "key-press-event", G_CALLBACK(onKey), nullptr);
  // Destroying the window marks the state closed and ends gtk_main, so Run returns.
  g_signal_connect(st.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer user) {
                     static_cast<State*>(user)->closed = true;
                     gtk_main_quit();
                   }),
                   state_.get());
  gtk_container_add(GTK_CONTAINER(st.window), GTK_WIDGET(st.view));

  // The hand-over runs beside the page's loading; bridge calls wait for it.
  std::thread([self = state_] {
    if (self->options.on_startup) self->options.on_startup(AppContext{});
    // Fulfilled even when no hook is set.
    self->started.set_value();
  }).detach();

  // The start URI is served through onScheme, which looks up "/".
  webkit_web_view_load_uri(st.view, std::string(kStartUri).c_str());
  gtk_widget_show_all(st.window);
  gtk_widget_grab_focus(GTK_WIDGET(st.view));
  st.Log(LogLevel::Info, "window open");

  gtk_main();
  // Set again after the loop ends in case it returned without the destroy handler.
  st.closed = true;
  return Status::Ok();
}

}  // namespace tavrin::shell
