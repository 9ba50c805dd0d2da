#include "host/window.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "host/asset_table.h"
#include "host/camera_frame.h"
#include "host/links.h"
#include "host/reveal.h"
#include "json/bounded.h"
#include "json/read.h"
#include "json/write.h"
#include "kernel/dispatcher.h"
#include "kernel/events.h"
#include "platform/opener.h"
#include "util/log.h"

namespace host {
namespace {

constexpr const char* kScheme = "dravenley";
constexpr const char* kCameraScheme = "camera";
constexpr const char* kPage = "dravenley://app/index.html";
constexpr int kWidth = 1200, kHeight = 760;
constexpr int kMinWidth = 900, kMinHeight = 620;
// The most characters of a page's message a box shows; a longer one ends in an ellipsis.
constexpr glong kMaxBoxChars = 4000;

// Runs `job` on the GTK thread, always from its loop: g_main_context_invoke would run it at once on
// a thread that happens to get hold of the default context, and WebKit aborts when called off its
// thread. `job` is dropped unrun if the loop never gets to it.
template <class Job>
void on_gtk_thread(Job job) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
}

// The page's reply envelope: {"ok":true,"value":...} or {"ok":false,"sentence":"..."}.
std::string reply_text(const kernel::Answer& answer) {
  if (answer.ok) return "{\"ok\":true,\"value\":" + answer.json + "}";
  return "{\"ok\":false,\"sentence\":" + json::canonical(nlohmann::json(answer.sentence)) + "}";
}

// A page request waiting for its answer: the reply and the script context it goes back into.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void answer(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

GInputStream* stream_of(std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

void finish(WebKitURISchemeRequest* request, int status, const char* content_type, std::string body,
            std::initializer_list<std::pair<const char*, const char*>> headers) {
  const auto size = static_cast<gint64>(body.size());
  GInputStream* stream = stream_of(std::move(body));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  if (content_type != nullptr) webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(fields, name, value);
  webkit_uri_scheme_response_set_http_headers(response, fields);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The compiled-in files, by the table's rules.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = assets::serve(path != nullptr ? path : "/");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The page is missing from this build.");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish(request, 200, served->media_type.c_str(), std::move(served->body), {});
}

// The dispatcher whose states the `camera` scheme reads: WebKit registers a scheme once per
// process, so its handler finds the running window's commands here. Set while a window runs.
std::atomic<const kernel::Dispatcher*> camera_source{nullptr};

// The camera preview's newest picture, or 204.
void serve_camera_frame(WebKitURISchemeRequest* request, gpointer) {
  const kernel::Dispatcher* dispatcher = camera_source.load();
  CameraFrame frame = dispatcher != nullptr ? camera_frame(dispatcher->states()) : CameraFrame{};
  finish(request, frame.status, frame.status == 200 ? "image/jpeg" : nullptr, std::move(frame.jpeg),
         {{"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}});
}

// A link click the page did not handle itself: one that leaves the console goes to the desktop's
// handler and the page does not follow it; every other navigation is the engine's to decide.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return FALSE;
  const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const char* target = webkit_navigation_action_get_frame_name(action);
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const LinkClick click{.target = target != nullptr ? target : "",
                        .button = webkit_navigation_action_get_mouse_button(action),
                        .ctrl = (modifiers & GDK_CONTROL_MASK) != 0,
                        .shift = (modifiers & GDK_SHIFT_MASK) != 0,
                        .alt = (modifiers & GDK_MOD1_MASK) != 0,
                        .meta = (modifiers & (GDK_META_MASK | GDK_SUPER_MASK)) != 0};
  if (address == nullptr || !leaves_console(click, address)) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (auto opened = platform::open_address_with_desktop(address); !opened) util::log_line("{}", opened.error());
  return TRUE;
}

// `text` cut to kMaxBoxChars characters.
std::string box_text(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return "";
  if (g_utf8_strlen(text.c_str(), -1) <= kMaxBoxChars) return text;
  const char* end = g_utf8_offset_to_pointer(text.c_str(), kMaxBoxChars);
  return std::string(text.c_str(), end) + "\u2026";
}

void set_icon(GtkWindow* window) {
  const assets::Asset* logo = assets::find("/assets/logo.svg");
  if (logo == nullptr) return;
  auto bytes = assets::decompress(*logo);
  if (!bytes) return;
  // Without an SVG loader the window keeps the desktop's default icon; that is not an error.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_set_size(loader, 64, 64);
  const bool loaded =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr);
  if (loaded) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

}  // namespace

struct Window::State : std::enable_shared_from_this<Window::State>, kernel::EventSink {
  SetupHook setup;
  kernel::Dispatcher* dispatcher = nullptr;
  kernel::EventHub* events = nullptr;
  std::function<void(GtkWidget*, WebKitWebView*)> loaded;
  // GTK thread only.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::mutex mutex;
  bool running = false;         // guarded by mutex
  bool stop_requested = false;  // guarded by mutex

  // Any thread: the event goes to the page on the GTK thread.
  void emit(std::string_view event, std::string_view payload_json) override {
    std::string script = fmt::format("window.__DRAVENLEY_EMIT__ && window.__DRAVENLEY_EMIT__({}, {});",
                                     json::canonical(nlohmann::json(std::string(event))), payload_json);
    on_gtk_thread([weak = weak_from_this(), script = std::move(script)] {
      auto self = weak.lock();
      if (!self || self->view == nullptr) return;
      webkit_web_view_evaluate_javascript(self->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  // GTK thread: a page's `invoke`. The command runs on the dispatcher; its answer comes back here.
  void invoke(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    char* text = jsc_value_to_string(message);
    // Read in one pass, its values bounded by its size; the arguments are moved on, not copied.
    auto request = json::read_bounded(text != nullptr ? text : "");
    g_free(text);
    if (!request || !request->is_object() || !(*request)["name"].is_string()) {
      pending->answer(reply_text(kernel::Answer::failure("The page sent a request the console cannot read.")));
      return;
    }
    const std::string name = (*request)["name"].get<std::string>();
    nlohmann::json args = request->contains("args") ? std::move((*request)["args"]) : nlohmann::json::object();
    auto answer_on_gtk = [pending](kernel::Answer answer) {
      on_gtk_thread([pending, text = reply_text(answer)] { pending->answer(text); });
    };
    if (!dispatcher->dispatch(name, std::move(args), answer_on_gtk))
      pending->answer(reply_text(kernel::Answer::failure(kernel::not_found(name))));
  }

  // GTK thread: the page's revealItemInDir. The file manager's answer is awaited on a thread of
  // its own, so the window never waits for it.
  void reveal(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    char* text = jsc_value_to_string(message);
    auto request = json::parse_value(text != nullptr ? text : "");
    g_free(text);
    if (!request || !request->is_object() || !(*request)["path"].is_string()) {
      pending->answer(reply_text(kernel::Answer::failure("The file to show was not named.")));
      return;
    }
    std::thread([pending = std::move(pending), path = (*request)["path"].get<std::string>()]() mutable {
      auto shown = reveal_item_in_dir(path);
      // The reply is answered and let go on the GTK thread only.
      on_gtk_thread([pending = std::move(pending),
                     text = reply_text(shown ? kernel::Answer::success("null") : kernel::Answer::failure(shown.error()))] {
        pending->answer(text);
      });
    }).detach();
  }

  // GTK thread: the page's alert and confirm. The box stays open while the page goes on; its
  // answer, "true" for OK and "false" otherwise, goes back when it is closed.
  void dialog(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto pending = std::make_unique<PendingReply>(reply, jsc_value_get_context(message));
    char* text = jsc_value_to_string(message);
    auto request = json::parse_value(text != nullptr ? text : "");
    g_free(text);
    if (!request || !request->is_object() || !(*request)["message"].is_string() || window == nullptr) {
      pending->answer("false");
      return;
    }
    const bool confirm = (*request)["kind"] == "confirm";
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", (*request)["dark"] == true ? TRUE : FALSE,
                 nullptr);
    GtkWidget* box = gtk_message_dialog_new(
        GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
        box_text((*request)["message"].get<std::string>()).c_str());
    gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(GTK_WINDOW(window)));
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    g_signal_connect_data(box, "response", G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer data) {
                            static_cast<PendingReply*>(data)->answer(response == GTK_RESPONSE_OK ? "true" : "false");
                            gtk_widget_destroy(GTK_WIDGET(shown));
                          }),
                          pending.release(), [](gpointer data, GClosure*) { delete static_cast<PendingReply*>(data); },
                          GConnectFlags{});
    gtk_widget_show(box);
  }
};

namespace {

// One script message channel of the page and the member of State that answers it.
struct PageCall {
  using Handler = void (Window::State::*)(JSCValue*, WebKitScriptMessageReply*);
  Window::State* state;
  Handler handler;

  static gboolean received(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* call = static_cast<PageCall*>(data);
    (call->state->*call->handler)(message, reply);
    return TRUE;
  }
  static void forget(gpointer data, GClosure*) { delete static_cast<PageCall*>(data); }
};

}  // namespace

bool open_display(int* argc, char*** argv) { return gtk_init_check(argc, argv) != FALSE; }

Window::Window() : state_(std::make_shared<State>()) {}

Window::~Window() = default;

void Window::set_setup_hook(SetupHook hook) { state_->setup = std::move(hook); }

void Window::set_command_handler(kernel::Dispatcher& dispatcher, kernel::EventHub& events) {
  state_->dispatcher = &dispatcher;
  state_->events = &events;
}

void Window::on_loaded(std::function<void(GtkWidget*, WebKitWebView*)> loaded) { state_->loaded = std::move(loaded); }

void Window::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stop_requested = true;
  if (!state_->running) return;
  on_gtk_thread([weak = std::weak_ptr<State>(state_)] {
    auto self = weak.lock();
    if (self && self->window != nullptr) gtk_widget_destroy(self->window);
  });
}

util::Result<int> Window::run(const app::AppContext& context) {
  State& s = *state_;
  if (s.setup) UTIL_RETURN_IF_ERROR(s.setup());

  WebKitWebContext* web = webkit_web_context_get_default();
  static std::once_flag schemes;
  std::call_once(schemes, [web] {
    webkit_web_context_register_uri_scheme(web, kScheme, serve_asset, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(web, kCameraScheme, serve_camera_frame, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    for (const char* scheme : {kScheme, kCameraScheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
  });

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string api(assets::window_api_js());
  WebKitUserScript* script = webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The page's calls, each answered through its own reply.
  static const std::pair<const char*, PageCall::Handler> kChannels[] = {
      {"consoleInvoke", &State::invoke}, {"consoleReveal", &State::reveal}, {"consoleDialog", &State::dialog}};
  for (const auto& [channel, handler] : kChannels) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, channel, nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + channel;
    g_signal_connect_data(content, signal.c_str(), G_CALLBACK(PageCall::received), new PageCall{&s, handler},
                          PageCall::forget, GConnectFlags{});
  }

  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                        nullptr));
  g_object_unref(content);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<State*>(data);
                     if (event == WEBKIT_LOAD_FINISHED && self->loaded) self->loaded(self->window, view);
                   }),
                   &s);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(decide_policy), nullptr);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(s.window);
  gtk_widget_set_name(s.window, "main");
  gtk_window_set_title(window, context.title.c_str());
  gtk_window_set_default_size(window, kWidth, kHeight);
  GdkGeometry smallest{};
  smallest.min_width = kMinWidth;
  smallest.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &smallest, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  set_icon(window);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<State*>(data);
                     self->window = nullptr;
                     self->view = nullptr;
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   &s);

  const auto sink = s.events != nullptr ? s.events->attach(&s) : 0;
  camera_source.store(s.dispatcher);
  webkit_web_view_load_uri(s.view, kPage);
  gtk_widget_show_all(s.window);
  gtk_window_present(window);

  bool stop_first = false;
  {
    std::lock_guard lock(s.mutex);
    s.running = true;
    stop_first = s.stop_requested;
  }
  if (stop_first) gtk_widget_destroy(s.window);
  else gtk_main();
  {
    std::lock_guard lock(s.mutex);
    s.running = false;
  }
  camera_source.store(nullptr);
  if (s.events != nullptr) s.events->detach(sink);
  return 0;
}

}  // namespace host
