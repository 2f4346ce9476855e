#include "framework/gtk/webview_window.hpp"

#include <gtk/gtk.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "framework/app_page.hpp"
#include "framework/content_disposition.hpp"
#include "framework/gtk/drawn_text.hpp"
#include "framework/gtk/main_thread.hpp"
#include "framework/gtk/page_menu.hpp"
#include "framework/page_limits.hpp"
#include "framework/script_queue.hpp"
#include "framework/user_activation.hpp"

namespace fw::gtk {

namespace {

constexpr const char* command_handler_name = "palvo";

// The window's own scripts run apart from the page's: whatever the page's
// script redefines, theirs is the document's own DOM.
constexpr const char* window_script_world = "window-scripts";

// Loaded in place of a page whose process keeps dying, so that later scripts
// of the window still have a document.
constexpr const char* empty_page = "about:blank";

std::string app_page_address(const std::string& page) {
  std::string path = page;
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return std::string(app_page_scheme) + "://" + std::string(app_page_host) + path;
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such app page");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string content_type_of(std::string_view path) {
  auto ends_with = [&](std::string_view s) {
    return path.size() >= s.size() && path.substr(path.size() - s.size()) == s;
  };
  if (ends_with(".html")) return "text/html";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".js")) return "text/javascript";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// App pages come from the embedded table only: nothing is read from disk.
void serve_app_page(WebKitURISchemeRequest* request, gpointer data) {
  const auto* system = static_cast<const WindowSystem*>(data);
  auto address = url::parse(webkit_uri_scheme_request_get_uri(request));
  if (!address || address->host() != app_page_host || !system->assets) {
    finish_not_found(request);
    return;
  }
  std::string path(address->path());
  if (path == "/") path = "/index.html";
  auto body = system->assets->get(path);
  if (!body) {
    finish_not_found(request);
    return;
  }
  auto size = static_cast<gssize>(body->size());
  GInputStream* stream =
      g_memory_input_stream_new_from_data(g_memdup2(body->data(), body->size()), size, g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type_of(path).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A download never gets a place to write to: refused before the engine has
// picked a file name, so no file is made, changed or removed.
gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

// Whatever started it: an attachment, a download link, a blob, the engine.
void refuse_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
  webkit_download_cancel(download);
}

constexpr const char* window_mark = "kp-webview-window";

// A modal dialog's grab makes GTK drop the close of every other window of
// its group. Closing one of ours must end it all the same, dialog or not.
void dispatch_event(GdkEvent* event, gpointer) {
  if (gdk_event_get_event_type(event) == GDK_DELETE) {
    GtkWidget* widget = gtk_get_event_widget(event);
    if (widget && GTK_IS_WINDOW(widget) && g_object_get_data(G_OBJECT(widget), window_mark)) {
      GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(widget)));
      if (grab && gtk_widget_get_toplevel(grab) != widget) {
        gtk_widget_destroy(widget);
        return;
      }
    }
  }
  gtk_main_do_event(event);
}

// The engine's data folder for what pages store, named as the engine's own
// default is, so that what earlier versions left there is cleared as well.
std::string engine_folder(const char* base) {
  const char* program = g_get_prgname();
  return std::string(base) + "/" + (program ? program : "webview");
}

std::uint64_t volume_bytes(const std::string& folder) {
  struct statvfs volume {};
  if (::statvfs(folder.c_str(), &volume) != 0) return 0;
  return static_cast<std::uint64_t>(volume.f_blocks) * volume.f_frsize;
}

// What pages store lasts for one run and is bounded: the engine keeps it on
// disk (in memory it would be unbounded) under a quota of a fixed size, and
// all of it, service workers included, is removed before a page loads.
WebKitWebsiteDataManager* make_data_manager() {
  const std::string data = engine_folder(g_get_user_data_dir());
  const std::string cache = engine_folder(g_get_user_cache_dir());
  g_mkdir_with_parents(data.c_str(), 0700);
  const double ratio = page_storage_ratio(volume_bytes(data));
  return WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(), "base-cache-directory",
      cache.c_str(), "origin-storage-ratio", ratio, "total-storage-ratio", ratio, nullptr));
}

// A page that allocates without end is stopped by the engine (and the window
// loads it again) before it takes the machine's memory.
WebKitMemoryPressureSettings* make_memory_settings() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
  const std::uint64_t physical =
      pages > 0 && page_size > 0
          ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
          : 0;
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, page_memory_limit_mib(physical));
  webkit_memory_pressure_settings_set_kill_threshold(settings, 1.0);
  webkit_memory_pressure_settings_set_poll_interval(settings, 0.5);
  return settings;
}

// The one engine context of the program. Loads wait until what earlier runs
// stored is gone.
class EngineContext {
 public:
  explicit EngineContext(const WindowSystem* system) {
    WebKitWebsiteDataManager* data = make_data_manager();
    WebKitMemoryPressureSettings* memory = make_memory_settings();
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                               data, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    // A local application gains little from a large HTTP cache: a bounded one.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_web_context_register_uri_scheme(context_, std::string(app_page_scheme).c_str(),
                                           serve_app_page, const_cast<WindowSystem*>(system),
                                           nullptr);
    g_signal_connect(context_, "download-started", G_CALLBACK(refuse_download), nullptr);
    g_object_unref(data);
  }

  WebKitWebContext* get() const { return context_; }

  // Once the first view exists: the engine cannot clear before (it crashes).
  void start_clearing() {
    if (clearing_) return;
    clearing_ = true;
    webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(context_),
                                      WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared, this);
  }

  // Main thread: runs `load` now, or once the clearing has ended.
  void when_cleared(std::function<void()> load) {
    if (cleared_)
      load();
    else
      waiting_.push_back(std::move(load));
  }

 private:
  // Whether or not the engine managed it, pages are not held back for ever.
  static void on_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
    (void)webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result,
                                                   nullptr);
    auto* self = static_cast<EngineContext*>(data);
    self->cleared_ = true;
    for (auto& load : std::exchange(self->waiting_, {})) load();
  }

  WebKitWebContext* context_ = nullptr;
  bool clearing_ = false, cleared_ = false;
  std::vector<std::function<void()>> waiting_;
};

EngineContext& shared_context(const WindowSystem* system) {
  static EngineContext* context = [&] {
    gdk_event_handler_set(dispatch_event, nullptr, nullptr);
    keep_drawn_text_bounds();
    return new EngineContext(system);  // lives as long as the process
  }();
  return *context;
}

// Whether the engine shows one of its own dialogs (a page's alert, confirm or
// prompt) inside the view: input then answers the dialog, not the page.
bool engine_dialog_shown(WebKitWebView* view) {
  bool shown = false;
  gtk_container_forall(
      GTK_CONTAINER(view),
      [](GtkWidget* child, gpointer found) {
        if (gtk_widget_get_visible(child)) *static_cast<bool*>(found) = true;
      },
      &shown);
  return shown;
}

class WebviewWindow final : public NativeWindow,
                            public std::enable_shared_from_this<WebviewWindow> {
 public:
  WebviewWindow(WindowOptions options, std::shared_ptr<const WindowSystem> system)
      : options_(std::move(options)), system_(std::move(system)) {}

  const std::string& label() const override { return options_.label; }

  Result<void> navigate(const url::Url& address) override {
    return post([address = address.href()](WebviewWindow& w) {
      w.recovery_.reset();
      w.load_own(address);
    });
  }

  Result<void> eval(std::string script) override {
    return post([script = std::move(script)](WebviewWindow& w) mutable {
      if (auto now = w.scripts_.submit(std::move(script))) w.run_script(*now);
    });
  }

  Result<void> set_focus() override {
    return post([](WebviewWindow& w) {
      if (GdkWindow* gdk = gtk_widget_get_window(w.window_))
        gdk_window_focus(gdk, GDK_CURRENT_TIME);
    });
  }

  // Main thread.
  void create() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                         shared_context(system_.get()).get(),
                                         "user-content-manager", content, nullptr));
    g_object_unref(content);
    shared_context(system_.get()).start_clearing();
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, command_handler_name, nullptr);
    g_signal_connect(content, "script-message-with-reply-received", G_CALLBACK(on_command), this);

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // Every window.open reaches the new-window hook, a click's after an
    // await too; the opener answers only the user's own recent input.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view_, "print", G_CALLBACK(on_print), this);
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(on_file_chooser), this);
    g_signal_connect(view_, "run-color-chooser", G_CALLBACK(on_color_chooser), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_page_process_ended), this);
    // Seen before the engine gets them: input a page's script cannot make.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_user_input), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(on_user_input), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(options_.inner_width),
                                static_cast<int>(options_.inner_height));
    if (system_->icon.rgba.size() == std::size_t{system_->icon.width} * system_->icon.height * 4 &&
        system_->icon.width > 0) {
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(
          system_->icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
          static_cast<int>(system_->icon.width), static_cast<int>(system_->icon.height),
          static_cast<int>(system_->icon.width * 4), nullptr, nullptr);
      gtk_window_set_icon(GTK_WINDOW(window_), icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_object_set_data(G_OBJECT(window_), window_mark, this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    self_ = shared_from_this();  // the GTK window keeps us alive until it is destroyed
    gtk_widget_show_all(window_);
    load(app_page_address(options_.app_page));
  }

 private:
  template <class F>
  Result<void> post(F work) {
    if (!alive_.load()) return make_error("the window is closed");
    std::weak_ptr<WebviewWindow> weak = weak_from_this();
    if (!post_to_main([weak, work = std::move(work)]() mutable {
          if (auto w = weak.lock(); w && w->view_) work(*w);
        }))
      return make_error("the event loop is closed");
    return {};
  }

  // Every load waits for the engine's data of earlier runs to be gone.
  void load(std::string address) {
    target_ = address;
    shared_context(system_.get()).when_cleared([weak = weak_from_this(), address] {
      if (auto w = weak.lock(); w && w->view_) webkit_web_view_load_uri(w->view_, address.c_str());
    });
  }

  // The window's own navigation: the scripts asked for from now on are for
  // it, and no page holds it up.
  void load_own(const std::string& address) {
    scripts_.load_requested(address);
    load(address);
  }

  void run_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, window_script_world, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void run_scripts(const std::vector<std::string>& scripts) {
    for (const auto& script : scripts)
      if (view_) run_script(script);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebviewWindow*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      self->scripts_.load_started();
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      if (const char* uri = webkit_web_view_get_uri(self->view_)) self->target_ = uri;
      // A new document: the input the user gave the last one is not its own.
      self->activation_.clear();
      if (self->system_->opener_input) self->system_->opener_input->clear();
    } else if (event == WEBKIT_LOAD_FINISHED) {
      self->run_scripts(self->scripts_.load_finished());
    }
  }

  // No engine error page: the window keeps the page it shows, and with it any
  // notice a script has put there (a backend gone before its page loaded).
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) {
    return TRUE;
  }

  // A copy: the engine makes the text anew, freeing the last, at every ask.
  static std::optional<std::string> request_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri) return std::nullopt;
    return std::string(uri);
  }

  static std::optional<url::Url> request_address(const std::optional<std::string>& uri) {
    if (!uri) return std::nullopt;
    return url::parse(*uri);
  }

  void ask_new_window(WebKitNavigationAction* action, const NewWindowFeatures& features) {
    auto address = request_address(request_uri(action));
    if (address && options_.on_new_window) (void)options_.on_new_window(*address, features);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebviewWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      if (shows_response(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);  // the shown page stays
      return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // A link with target _blank: no window is ever made by the engine.
      self->ask_new_window(action, {});
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    const auto uri = request_uri(action);
    if (self->empty_page_pending_ && uri == empty_page) {
      // The window's own stand-in for a page whose process keeps dying.
      self->empty_page_pending_ = false;
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    auto address = request_address(uri);
    bool allowed =
        address && (!self->options_.on_navigation || self->options_.on_navigation(*address));
    if (allowed) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
      // A refused load of ours never starts: the shown page stays, and so
      // do the scripts meant for it.
      if (uri) self->run_scripts(self->scripts_.load_refused(*uri));
    }
    return TRUE;
  }

  // Only what the engine shows is shown; nothing is ever saved instead.
  static bool shows_response(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return false;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers =
        response ? webkit_uri_response_get_http_headers(response) : nullptr;
    const char* disposition =
        headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    return !disposition || !is_attachment(disposition);
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    GList* items = webkit_context_menu_get_items(menu);
    std::vector<WebKitContextMenuItem*> all;
    std::vector<WebKitContextMenuAction> actions;
    for (GList* each = items; each; each = each->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(each->data);
      all.push_back(item);
      actions.push_back(webkit_context_menu_item_get_stock_action(item));
    }
    std::vector<bool> keep = kept_menu_items(actions);
    bool any = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (keep[i])
        any = true;
      else
        webkit_context_menu_remove(menu, all[i]);
    }
    return any ? FALSE : TRUE;  // an empty menu is not shown at all
  }

  static gboolean on_user_input(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<WebviewWindow*>(data);
    const GdkEventType type = gdk_event_get_event_type(event);
    if (type != GDK_BUTTON_PRESS && type != GDK_KEY_PRESS) return FALSE;
    // Answering the page's own alert is not asking for anything.
    if (engine_dialog_shown(self->view_)) return FALSE;
    const auto now = UserActivation::Clock::now();
    self->activation_.note_input(now);
    if (self->system_->opener_input) self->system_->opener_input->note_input(now);
    return FALSE;
  }

  bool user_asked() { return activation_.consume(UserActivation::Clock::now()); }

  // TRUE stops the engine's own dialog.
  static gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
    return static_cast<WebviewWindow*>(data)->user_asked() ? FALSE : TRUE;
  }

  static gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                  gpointer data) {
    if (static_cast<WebviewWindow*>(data)->user_asked()) return FALSE;
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }

  static gboolean on_color_chooser(WebKitWebView*, WebKitColorChooserRequest* request,
                                   gpointer data) {
    if (static_cast<WebviewWindow*>(data)->user_asked()) return FALSE;
    webkit_color_chooser_request_cancel(request);
    return TRUE;
  }

  // A page may ask before the window's own navigation leaves it, but it
  // cannot keep the window from going where the application sends it.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<WebviewWindow*>(data);
    if (webkit_script_dialog_get_dialog_type(dialog) ==
            WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM &&
        self->scripts_.own_load_pending()) {
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      return TRUE;
    }
    return FALSE;
  }

  // The page's process has died (crashed, or was stopped at its memory
  // limit): the window shows its page again, a few times, and then an empty
  // page, so that the window's later scripts still have a document.
  static void on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer data) {
    auto* self = static_cast<WebviewWindow*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !self->view_) return;
    if (!self->target_.empty() && self->recovery_.reload_allowed(PageRecovery::Clock::now())) {
      self->load_own(self->target_);
    } else {
      self->empty_page_pending_ = true;
      self->scripts_.load_requested(empty_page);
      webkit_web_view_load_uri(self->view_, empty_page);
    }
  }

  // window.open from a script.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    static_cast<WebviewWindow*>(data)->ask_new_window(action, {});
    return nullptr;
  }

  static gboolean on_command(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<WebviewWindow*>(data);
    nlohmann::json message;
    if (char* text = jsc_value_to_json(value, 0)) {
      message = nlohmann::json::parse(text, nullptr, false);
      g_free(text);
    }
    std::string origin = "null";
    if (const char* uri = webkit_web_view_get_uri(self->view_))
      if (auto page = url::parse(uri)) origin = page->origin();
    Result<nlohmann::json> answer = make_error("commands are not available");
    if (self->system_->commands) answer = self->system_->commands(origin, message);
    if (answer) {
      JSCContext* context = jsc_value_get_context(value);
      JSCValue* result = jsc_value_new_from_json(
          context,
          answer.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
    } else {
      webkit_script_message_reply_return_error_message(reply, answer.error().message.c_str());
    }
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebviewWindow*>(data);
    self->alive_.store(false);
    self->view_ = nullptr;
    self->window_ = nullptr;
    auto keep = std::move(self->self_);
    if (self->system_->on_window_closed) self->system_->on_window_closed(self->options_.label);
  }

  WindowOptions options_;
  std::shared_ptr<const WindowSystem> system_;
  std::shared_ptr<WebviewWindow> self_;
  std::atomic<bool> alive_{true};
  // The rest: main thread only.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  ScriptQueue scripts_;
  UserActivation activation_{UserActivation::dialog_lifetime};  // for dialogs
  std::string target_;  // what the window shows or is loading
  bool empty_page_pending_ = false;
  PageRecovery recovery_;
};

class Factory final : public WindowFactory {
 public:
  explicit Factory(std::shared_ptr<const WindowSystem> system) : system_(std::move(system)) {}

  Result<std::shared_ptr<NativeWindow>> create(WindowOptions options) override {
    if (loop_closed()) return make_error("the event loop is closed");
    auto window = std::make_shared<WebviewWindow>(std::move(options), system_);
    window->create();
    return std::shared_ptr<NativeWindow>(window);
  }

 private:
  std::shared_ptr<const WindowSystem> system_;
};

}  // namespace

std::shared_ptr<WindowFactory> make_window_factory(std::shared_ptr<const WindowSystem> system) {
  return std::make_shared<Factory>(std::move(system));
}

}  // namespace fw::gtk
