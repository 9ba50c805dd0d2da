// The window's links and boxes under a display (Xvfb in ctest). Real clicks reach the web view:
// a plain click on a "_blank" link and a Ctrl or Shift click on an http, https, mailto or tel link
// go to the desktop's handler (a stand-in xdg-open first on PATH that notes its arguments) and
// the page stays; a file link, a link the page handles itself and a plain click elsewhere do not.
// The page's alert returns at once and its confirm answers a promise from the window's own box;
// a screenshot of the box is saved in each theme (WINDOW_BOX_SNAPSHOT_LIGHT and _DARK).
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/run.h"
#include "core/temp_folder.h"
#include "host/window.h"

namespace {

// Lays the links over the page, each a block of its own, once the page has started.
constexpr const char* kPlaceLinks = R"JS(
  const until = async (test, ms) => {
    for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 50)))
      if (test()) return true;
    return false;
  };
  const ready = await until(() => document.documentElement.dataset.ready === 'true', 20000);
  window.__stayed = 'yes';
  window.__handledByPage = 0;
  window.__clicked = [];
  document.addEventListener('click', (e) => {
    const a = e.target.closest('a');
    if (a) window.__clicked.push(a.id);
  }, true);
  const links = [
    ['blank-https', 'https://dravenley.example/help', '_blank'],
    ['blank-file', 'file:///etc/hostname', '_blank'],
    ['blank-handled', 'https://dravenley.example/handled', '_blank'],
    ['own-mailto', 'mailto:support@dravenley.example?subject=Ticket%2012', ''],
    ['own-tel', 'tel:+441234567890', ''],
    ['own-https', 'https://dravenley.example/plain', ''],
    ['blank-last', 'https://dravenley.example/last', '_blank'],
  ];
  links.forEach(([id, href, target], i) => {
    const a = document.createElement('a');
    a.id = id;
    a.href = href;
    if (target) a.target = target;
    a.textContent = id;
    a.style.cssText = `position:fixed;left:20px;top:${20 + i * 44}px;width:260px;height:32px;display:block;` +
      'z-index:2147483647;background:#ffe;color:#000';
    document.body.appendChild(a);
  });
  document.getElementById('blank-handled').addEventListener('click', (e) => {
    e.preventDefault();
    window.__handledByPage += 1;
  });
  // A plain click on a link of the page's own frame is the page's: here it stays on the page.
  document.getElementById('own-https').addEventListener('click', (e) => {
    if (!e.ctrlKey && !e.shiftKey) e.preventDefault();
  });
  return JSON.stringify({ ready });
)JS";

constexpr const char* kStayed = R"JS(
  return JSON.stringify({ stayed: window.__stayed === 'yes', handled: window.__handledByPage,
                          path: location.pathname });
)JS";

// Two boxes in the light theme: an alert, which returns at once, then a confirm.
constexpr const char* kLightBoxes = R"JS(
  document.documentElement.setAttribute('data-theme', 'light');
  window.__answer = 'none';
  const alerted = alert('The ticket was sent to the printer.');
  const returned = true;
  const asked = confirm('Delete the draft ticket?');
  const isPromise = asked instanceof Promise;
  asked.then((answer) => { window.__answer = answer; });
  return JSON.stringify({ returned, alerted: alerted === undefined, isPromise });
)JS";

constexpr const char* kDarkBox = R"JS(
  document.documentElement.setAttribute('data-theme', 'dark');
  window.__answer = 'none';
  confirm('Sign out of the console?').then((answer) => { window.__answer = answer; });
  return 'asked';
)JS";

constexpr const char* kAnswer = "return JSON.stringify(window.__answer);";

// How many link clicks the page has seen.
constexpr const char* kClicked = "return JSON.stringify(window.__clicked);";

// One step of the probe waits for its condition, polled from the GTK loop every 50 ms.
struct Poll {
  std::function<bool()> ready;
  std::function<void()> then;
};

class LinksProbe {
 public:
  LinksProbe(host::Window& window, std::filesystem::path opened, std::string light_png, std::string dark_png)
      : window_(window), opened_(std::move(opened)), light_png_(std::move(light_png)), dark_png_(std::move(dark_png)) {}

  void loaded(GtkWidget* gtk, WebKitWebView* view) {
    if (gtk_ != nullptr) return;
    gtk_ = gtk;
    view_ = view;
    run_js(kPlaceLinks, [this](const std::string& answer) { click_links(nlohmann::json::parse(answer)); });
  }

  void fail(const std::string& why) {
    if (error.empty()) error = why;
    window_.stop();
  }

  std::string error;
  nlohmann::json placed, stayed;
  std::vector<std::string> opened_lines;
  nlohmann::json light, light_answer, dark_answer;
  std::vector<std::string> light_texts, dark_texts, titles;
  std::vector<std::string> light_buttons;
  bool light_saved = false, dark_saved = false;

 private:
  void run_js(const char* body, std::function<void(const std::string&)> then) {
    auto* pending = new std::function<void(const std::string&)>(std::move(then));
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(const std::string&)>> next(
              static_cast<std::function<void(const std::string&)>*>(data));
          GError* failure = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                                 &failure);
          std::string text;
          if (value != nullptr) {
            char* chars = jsc_value_to_string(value);
            text = chars != nullptr ? chars : "";
            g_free(chars);
            g_object_unref(value);
          } else {
            text = std::string("!") + (failure != nullptr ? failure->message : "no answer");
            g_clear_error(&failure);
          }
          (*next)(text);
        },
        pending);
  }

  void wait(std::function<bool()> ready, std::function<void()> then, const char* what) {
    auto* poll = new Poll{std::move(ready), std::move(then)};
    polls_left_ = 400;  // 20 s
    what_ = what;
    g_timeout_add(50, +[](gpointer data) -> gboolean {
      auto* poll = static_cast<Poll*>(data);
      auto* self = current_;
      if (poll->ready()) {
        auto then = std::move(poll->then);
        delete poll;
        then();
        return G_SOURCE_REMOVE;
      }
      if (--self->polls_left_ == 0) {
        delete poll;
        self->fail(std::string("gave up waiting for ") + self->what_);
        return G_SOURCE_REMOVE;
      }
      return G_SOURCE_CONTINUE;
    }, poll);
  }

  // A real button press and release at (x, y) of the view, with `modifiers` held.
  void click(int x, int y, guint modifiers) {
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view_))));
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(target, &origin_x, &origin_y);
    GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
    motion->motion.window = GDK_WINDOW(g_object_ref(target));
    motion->motion.send_event = TRUE;
    motion->motion.time = GDK_CURRENT_TIME;
    motion->motion.x = x;
    motion->motion.y = y;
    motion->motion.x_root = origin_x + x;
    motion->motion.y_root = origin_y + y;
    motion->motion.state = modifiers;
    gdk_event_set_device(motion, pointer);
    gtk_main_do_event(motion);
    gdk_event_free(motion);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(target));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.x_root = origin_x + x;
      event->button.y_root = origin_y + y;
      event->button.button = 1;
      event->button.state = type == GDK_BUTTON_RELEASE ? (modifiers | GDK_BUTTON1_MASK) : modifiers;
      gdk_event_set_device(event, pointer);
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
  }

  std::vector<std::string> read_opened() const {
    std::vector<std::string> lines;
    std::ifstream file(opened_);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  // One click at a time: a navigation still waiting for its decision is dropped by the next one,
  // so each click waits until the page has seen it. The page's answer comes back after the web
  // view has asked the window about the click's navigation (both travel in order), so by then the
  // window has decided.
  void click_links(nlohmann::json answer) {
    placed = std::move(answer);
    if (!placed.is_object() || placed["ready"] != true) return fail("the page did not start: " + placed.dump());
    click_next(0);
  }

  struct Click {
    const char* id;
    guint modifiers;
  };
  static constexpr Click clicks[] = {
      {"blank-file", 0},  {"blank-handled", 0},           {"own-https", 0},
      {"blank-https", 0}, {"own-mailto", GDK_CONTROL_MASK}, {"own-tel", GDK_SHIFT_MASK},
      {"blank-last", 0},
  };

  void click_next(std::size_t index) {
    if (index == std::size(clicks)) return wait_for_handler();
    // Where the link is in the window: the page's zoom (--page-zoom) scales its own coordinates.
    const std::string where = std::string("const box = document.getElementById('") + clicks[index].id +
                              "').getBoundingClientRect();"
                              "const zoom = parseFloat(getComputedStyle(document.documentElement)"
                              "  .getPropertyValue('--page-zoom')) || 1;"
                              "return JSON.stringify([Math.round((box.left + box.width / 2) * zoom),"
                              " Math.round((box.top + box.height / 2) * zoom)]);";
    run_js(where.c_str(), [this, index](const std::string& text) {
      const auto centre = nlohmann::json::parse(text, nullptr, false);
      if (!centre.is_array()) return fail("the link " + std::string(clicks[index].id) + " is gone: " + text);
      click(centre[0].get<int>(), centre[1].get<int>(), clicks[index].modifiers);
      await_click(index + 1, [this, index] { click_next(index + 1); });
    });
  }

  void await_click(std::size_t count, std::function<void()> then) {
    run_js(kClicked, [this, count, then = std::move(then)](const std::string& seen) {
      const auto clicked = nlohmann::json::parse(seen, nullptr, false);
      if (clicked.is_array() && clicked.size() == count) return then();
      if (++answer_reads_ > 400) return fail("the page never saw click " + std::to_string(count) + ": " + seen);
      later(50, [this, count, then] { await_click(count, then); });
    });
  }

  void wait_for_handler() {
    wait([this] { return read_opened().size() >= 4; },
        [this] {
          opened_lines = read_opened();
          run_js(kStayed, [this](const std::string& text) {
            stayed = nlohmann::json::parse(text, nullptr, false);
            ask_light();
          });
        },
        "the four links to reach the handler");
  }

  static std::vector<GtkWidget*> boxes() {
    std::vector<GtkWidget*> found;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      auto* widget = GTK_WIDGET(item->data);
      if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_mapped(widget)) found.push_back(widget);
    }
    g_list_free(windows);
    return found;
  }

  static std::string text_of(GtkWidget* box) {
    gchar* text = nullptr;
    g_object_get(box, "text", &text, nullptr);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
  }

  // The labels of the box's OK and Cancel buttons, as shown (without the mnemonic mark).
  static std::string buttons_of(GtkWidget* box) {
    std::string labels;
    for (int response : {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL}) {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), response);
      if (button == nullptr || !GTK_IS_BUTTON(button)) continue;
      std::string label = gtk_button_get_label(GTK_BUTTON(button));
      std::erase(label, '_');
      labels += (labels.empty() ? "" : " ") + label;
    }
    return labels;
  }

  // The screen as it is, page and box, saved as a PNG.
  bool save_screen(const std::string& path) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(gtk_), &width, &height);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, width, height);
    if (shot == nullptr) return false;
    const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr) != FALSE;
    g_object_unref(shot);
    return saved;
  }

  // Runs `then` from the loop after `ms` milliseconds: the pause between two polls, or before a
  // screenshot so that the boxes have drawn. Nothing is timed.
  void later(guint ms, std::function<void()> then) {
    auto* next = new std::function<void()>(std::move(then));
    g_timeout_add(ms, +[](gpointer data) -> gboolean {
      std::unique_ptr<std::function<void()>> next(static_cast<std::function<void()>*>(data));
      (*next)();
      return G_SOURCE_REMOVE;
    }, next);
  }

  void ask_light() {
    run_js(kLightBoxes, [this](const std::string& text) {
      light = nlohmann::json::parse(text, nullptr, false);
      wait([] { return boxes().size() == 2; },
           [this] {
             later(400, [this] {
               light_saved = save_screen(light_png_);
               for (GtkWidget* box : boxes()) {
                 light_texts.push_back(text_of(box));
                 light_buttons.push_back(buttons_of(box));
                 titles.push_back(gtk_window_get_title(GTK_WINDOW(box)));
               }
               for (GtkWidget* box : boxes()) gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
               wait_answer(light_answer, [this] { ask_dark(); });
             });
           },
           "the two boxes of the light theme");
    });
  }

  void ask_dark() {
    run_js(kDarkBox, [this](const std::string&) {
      wait([] { return boxes().size() == 1; },
           [this] {
             later(400, [this] {
               dark_saved = save_screen(dark_png_);
               for (GtkWidget* box : boxes()) dark_texts.push_back(text_of(box));
               for (GtkWidget* box : boxes()) gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
               wait_answer(dark_answer, [this] { window_.stop(); });
             });
           },
           "the box of the dark theme");
    });
  }

  // Reads the page's promised answer until it has come.
  void wait_answer(nlohmann::json& into, std::function<void()> then) {
    run_js(kAnswer, [this, &into, then = std::move(then)](const std::string& text) {
      into = nlohmann::json::parse(text, nullptr, false);
      if (into != "none") return then();
      if (++answer_reads_ > 400) return fail("the confirm's promise never settled");
      later(50, [this, &into, then] { wait_answer(into, then); });
    });
  }

 public:
  static LinksProbe* current_;

 private:
  host::Window& window_;
  std::filesystem::path opened_;
  std::string light_png_, dark_png_;
  GtkWidget* gtk_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int polls_left_ = 0;
  const char* what_ = "";
  int answer_reads_ = 0;
};

LinksProbe* LinksProbe::current_ = nullptr;

TEST(WindowLinks, LinksLeaveForTheDesktopAndBoxesDoNotBlockThePage) {
  core_test::TempFolder data("window-links");
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    std::filesystem::create_directories(data.path() / name);
    setenv(name, (data.path() / name).c_str(), 1);
  }
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  std::filesystem::copy_file(std::filesystem::path(CONSOLE_SOURCE_DIR) / "scripts/simulator-station.json",
                             data.path() / "station.json");
  // The desktop's handler: a stand-in that notes how many arguments it got and the first.
  const auto bin = data.path() / "bin";
  std::filesystem::create_directories(bin);
  const auto opened = data.path() / "opened";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << opened.string() << "'\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);

  int argc = 1;
  char name[] = "window_tests";
  char* args[] = {name, nullptr};
  char** argv = args;
  ASSERT_TRUE(host::open_display(&argc, &argv)) << "this test needs a display (ctest runs it under Xvfb)";

  host::Window window;
  LinksProbe probe(window, opened, WINDOW_BOX_SNAPSHOT_LIGHT, WINDOW_BOX_SNAPSHOT_DARK);
  LinksProbe::current_ = &probe;
  window.on_loaded([&probe](GtkWidget* w, WebKitWebView* v) { probe.loaded(w, v); });
  // A window that never gets through must not hang the suite.
  g_timeout_add_seconds(120, [](gpointer data) -> gboolean {
    static_cast<LinksProbe*>(data)->fail("the probe did not finish in 120 seconds");
    return G_SOURCE_REMOVE;
  }, &probe);

  app::Options options;
  options.data_dir = data.path().string();
  EXPECT_EQ(app::run(window, options), 0);
  setenv("PATH", path.c_str(), 1);
  LinksProbe::current_ = nullptr;

  ASSERT_EQ(probe.error, "");
  // Each address reached the handler as its one argument; the file link, the link the page
  // handled and the plain click on a link of the page's own frame did not.
  const std::set<std::string> got(probe.opened_lines.begin(), probe.opened_lines.end());
  EXPECT_EQ(probe.opened_lines.size(), 4u);
  EXPECT_EQ(got, (std::set<std::string>{"1|https://dravenley.example/help",
                                        "1|mailto:support@dravenley.example?subject=Ticket%2012",
                                        "1|tel:+441234567890", "1|https://dravenley.example/last"}));
  // The page followed none of them.
  EXPECT_EQ(probe.stayed["stayed"], true);
  EXPECT_EQ(probe.stayed["path"], "/index.html");
  EXPECT_EQ(probe.stayed["handled"], 1);

  EXPECT_EQ(probe.light["returned"], true);
  EXPECT_EQ(probe.light["alerted"], true);
  EXPECT_EQ(probe.light["isPromise"], true);
  std::vector<std::string> texts = probe.light_texts;
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Delete the draft ticket?", "The ticket was sent to the printer."}));
  for (std::size_t i = 0; i < probe.light_texts.size(); ++i) {
    SCOPED_TRACE(probe.light_texts[i]);
    EXPECT_EQ(probe.light_buttons[i], probe.light_texts[i] == "Delete the draft ticket?" ? "OK Cancel" : "OK");
    EXPECT_EQ(probe.titles[i], "Dravenley Control Console");
  }
  EXPECT_EQ(probe.light_answer, true);
  EXPECT_EQ(probe.dark_texts, std::vector<std::string>{"Sign out of the console?"});
  EXPECT_EQ(probe.dark_answer, false);
  EXPECT_TRUE(probe.light_saved) << WINDOW_BOX_SNAPSHOT_LIGHT;
  EXPECT_TRUE(probe.dark_saved) << WINDOW_BOX_SNAPSHOT_DARK;
}

}  // namespace
