/*
 * Runs the GTK window whose web view shows the embedded UI, and links that page to the app. The
 * page comes through the "app" scheme and local files through "asset" or the loopback server.
 * Calls from the page arrive in on_message, go to Commands, and their answers return through a
 * reply object, while events go out through emit(). Answers and events pass through post_main(),
 * which moves the work to the main thread where GTK and WebKit must be used. start() has to run
 * before run_loop(), since it creates everything the handlers rely on.
 */
#include "app/gtk/window.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "app/core/admission.h"
#include "app/core/app.h"
#include "app/core/commands.h"
#include "app/core/files.h"
#include "app/core/library.h"
#include "app/core/loopback.h"
#include "app/core/run.h"
#include "app/core/service_origin.h"
#include "app/core/web_assets.h"
#include "app/embed/app_icons.h"
#include "app/gtk/appearance.h"
#include "common/fs/paths.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "common/user_dirs.h"

namespace app {

namespace {

// Messages and asset requests are checked against this value. The page address in build_view and
// the prefixes in its allow list and on_decide_policy spell it out again, so they must change
// together.
constexpr const char* kOrigin = "app://localhost";
// The web process is asked to free memory as it nears this size (MiB).
constexpr unsigned kWebMemoryLimitMib = 200;

// The page's origin from its address: scheme, "://", host ("localhost" when none), explicit port.
std::string origin_of(const char* uri) {
  if (uri == nullptr) return kOrigin;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return kOrigin;
  const char* host = g_uri_get_host(parsed);
  std::string out =
      fmt::format("{}://{}", g_uri_get_scheme(parsed), host && *host ? host : "localhost");
  if (g_uri_get_port(parsed) > 0) out += fmt::format(":{}", g_uri_get_port(parsed));
  g_uri_unref(parsed);
  return out;
}

void finish(WebKitURISchemeRequest* request, int status,
            const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
  // g_bytes_new copies the body, so the stream stays readable after this function returns and
  // `body` is gone.
  auto* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers) {
    // The content type is set on the response itself as well as in the header list.
    if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, v.c_str());
    soup_message_headers_append(h, k.c_str(), v.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes h
  webkit_uri_scheme_request_finish_with_response(request, response);
  // WebKit holds its own references by now; these release only ours.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The product's icons for the window manager and task bars (on X11 the window's _NET_WM_ICON),
// every size the app carries, so each picks the one it draws best.
void set_product_icons(GtkWindow* window) {
  GList* pixbufs = nullptr;
  for (const auto& icon : app_icons()) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(icon.data, static_cast<gssize>(icon.size), nullptr);
    GError* error = nullptr;
    // An icon that cannot be decoded is reported and left out, and the others are still used.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, &error))
      pixbufs = g_list_append(pixbufs, pixbuf);
    else
      fmt::print(stderr, "kestara-ui: icon {} unreadable: {}\n", icon.name, error->message);
    g_clear_error(&error);
    g_object_unref(stream);
  }
  gtk_window_set_icon_list(window, pixbufs);
  // GTK keeps its own references to the icons, so the list and ours can go.
  g_list_free_full(pixbufs, g_object_unref);
}

// Both sides of the program meet here: FrontEnd is how the window is started and run, Host is what
// the rest of the app may ask of it. The Window must outlive the main loop, because the signal
// handlers and queued jobs hold its bare address.
class Window : public FrontEnd, public Host {
 public:
  Host& host() override { return *this; }

  // --- Host ----------------------------------------------------------------------------------
  void post_main(std::function<void()> job) override {
    // GLib carries a single pointer, so the job is boxed on the heap. The destroy callback frees
    // it, both after its one run and when the source is removed without running.
    auto* boxed = new std::function<void()>(std::move(job));
    // This priority is above GLib's usual idle level, so jobs do not wait behind redraws. Sources
    // of equal priority run in the order they were added.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  void emit(std::string_view event, const json::Ordered& payload) override {
    // Queued in call order on the main thread; name and payload travel as arguments.
    post_main([this, event = std::string(event), payload = json::compact_or_null(payload)] {
      // Events that run before build_view has made the view are dropped.
      if (view_ == nullptr) return;
      GVariantDict args;
      g_variant_dict_init(&args, nullptr);
      g_variant_dict_insert(&args, "event", "s", event.c_str());
      g_variant_dict_insert(&args, "payload", "s", payload.c_str());
      // The "?." makes this do nothing while the page has not yet defined its receiver. The length
      // -1 means the script ends at its null byte.
      webkit_web_view_call_async_javascript_function(
          view_, "window.__KESTARA_SHELL__?.__deliver(event, JSON.parse(payload));", -1,
          g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }
  void show_window() override {
    // The three calls cover a minimised, a hidden and a covered window in turn.
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }
  void hide_window() override { gtk_widget_hide(window_); }
  void open_dialog(const json::Value& options, std::function<void(json::Value)> done) override {
    // Options that are not an object count as neither flag set: one file, no folder.
    const bool folder = options.is_object() && options.value("directory", false);
    const bool multiple = options.is_object() && options.value("multiple", false);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        nullptr, GTK_WINDOW(window_),
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    // This blocks in a nested main loop until the user answers. Queued jobs and signals still run
    // meanwhile, and `done` is called before open_dialog returns.
    const gint answer = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    // Stays null when the user cancels.
    json::Value choice = nullptr;
    if (answer == GTK_RESPONSE_ACCEPT) {
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
      json::Value list = json::Value::array();
      for (GSList* n = names; n; n = n->next) list.push_back(static_cast<char*>(n->data));
      g_slist_free_full(names, g_free);
      // With "multiple" the page gets an array even for one file; otherwise it gets a plain
      // string, or null if no local path came back.
      choice = multiple ? list : (list.empty() ? json::Value(nullptr) : list[0]);
    }
    g_object_unref(chooser);
    done(std::move(choice));
  }
  void request_exit(int status) override {
    // Stored before quitting, because run_loop returns it as soon as gtk_main ends.
    status_ = status;
    gtk_main_quit();
  }

  // --- FrontEnd ------------------------------------------------------------------------------
  void start(App& app, Commands& commands) override {
    app_ = &app;
    commands_ = &commands;
    gtk_init(nullptr, nullptr);
    // Before the page loads, so its first paint already has the desktop's appearance.
    dark_preference_ = std::make_unique<DarkPreference>();
    // The order from here on matters. The loopback server borrows the admission object and needs
    // the token, build_view writes the token and the server's address into the page's
    // configuration, and build_window needs the finished view.
    admission_ = std::make_unique<AssetAdmission>(app.io(), app.asset_pool());
    token_ = random_token();
    // A failed start is not fatal. assets_ stays null, the page is told an empty asset address,
    // and its policy gains only the service origin.
    auto assets =
        LoopbackAssets::start(app, *admission_, 0, token_, kOrigin, asset::Scope::everything());
    if (assets)
      assets_ = std::move(*assets);
    else
      fmt::print(stderr, "kestara-ui: loopback assets unavailable: {}\n", assets.error());
    build_view();
    build_window();
  }

  int run_loop() override {
    gtk_main();
    return status_;
  }

 private:
  std::string loopback_origin() const {
    // The port is read from the running server; without a server the result is empty, and
    // serve_app then leaves it out.
    return assets_ ? fmt::format("http://127.0.0.1:{}", assets_->port()) : std::string();
  }

  WebKitWebContext* make_context() {
    auto data = user_dirs::data_dir();
    // Without a data directory the web view's files go to "/tmp/webkit".
    const std::string dir = paths::join(data ? *data : std::string("/tmp"), "webkit");
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory",
                                        paths::join(dir, "cache").c_str(), nullptr);
    // One window showing one local page: cache like a document viewer, and ask the web process to
    // give memory back early rather than grow to the system's default limits.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMib);
    // In seconds, so memory use is compared with the limit every five seconds.
    webkit_memory_pressure_settings_set_poll_interval(pressure, 5.0);
    webkit_website_data_manager_set_memory_pressure_settings(pressure);  // the network process
    // Built with g_object_new because both properties can be set only at construction.
    auto* ctx =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                        "memory-pressure-settings", pressure, nullptr));
    // The context has its own copy of the settings and its own reference to the manager.
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    // Marking the schemes secure keeps WebKit from treating their content as insecure. Enabling
    // CORS lets the "app" page request "asset" addresses, which are another origin.
    for (const char* scheme : {"app", "asset"}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    // A lambda without captures converts to the C callback WebKit expects, and the Window travels
    // as the user data.
    webkit_web_context_register_uri_scheme(
        ctx, "app",
        [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Window*>(self)->serve_app(r); },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        ctx, "asset",
        [](WebKitURISchemeRequest* r, gpointer self) {
          static_cast<Window*>(self)->serve_asset_scheme(r);
        },
        this, nullptr);
    return ctx;
  }

  void serve_app(WebKitURISchemeRequest* request) {
    const std::string path = webkit_uri_scheme_request_get_path(request);
    auto file = web::find(path == "/" ? "/index.html" : path);
    if (!file) return finish(request, 404, {}, {});
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", file->content_type}};
    // Only the HTML page carries the policy. It is built on each request, so it names the port the
    // server has at that moment.
    if (path == "/" || path == "/index.html") {
      std::vector<std::string> extra{service_origin()};
      if (assets_) extra.push_back(loopback_origin());
      headers.emplace_back("Content-Security-Policy", web::csp_with(extra));
    }
    finish(request, 200, headers, std::move(file->body));
  }

  void serve_asset_scheme(WebKitURISchemeRequest* request) {
    WebKitWebView* v = webkit_uri_scheme_request_get_web_view(request);
    const std::string origin = origin_of(v ? webkit_web_view_get_uri(v) : nullptr);
    // Only the app's own page may read local files.
    if (origin != kOrigin) return finish(request, 403, {}, {});
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
    const char* range = h ? soup_message_headers_get_one(h, "Range") : nullptr;
    // A missing method counts as GET. A missing Range header stays distinct from an empty one.
    asset::Request areq{method ? method : "GET", webkit_uri_scheme_request_get_path(request),
                        range ? std::optional<std::string>(range) : std::nullopt};
    // The answer may come after this handler has returned, so the request is kept alive until the
    // posted job has finished it.
    g_object_ref(request);
    serve_asset(*admission_, std::move(areq), asset::Scope::everything(), origin,
                [this, request](asset::Response r) {
                  post_main([request, r = std::move(r)]() mutable {
                    finish(request, r.status, r.headers, std::move(r.body));
                    g_object_unref(request);
                  });
                });
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self) {
    auto* w = static_cast<Window*>(self);
    // Nothing answers a page that is not the app's own.
    if (origin_of(webkit_web_view_get_uri(w->view_)) != kOrigin) return FALSE;
    char* text = jsc_value_to_string(value);
    // A repeated key keeps its last value. Text that does not parse leaves `call` as an error,
    // which is answered below like a call of the wrong shape.
    auto call = json::parse(text ? text : "", json::Duplicates::LastWins);
    g_free(text);
    // This reference and the one on the context outlive the handler, because a command may answer
    // later. The job queued by `respond` gives both back, so `respond` must be called exactly once
    // per message.
    webkit_script_message_reply_ref(reply);
    // The answer is made in the context WebKit read the message in: the value is only serialised
    // back to the page, and a context of our own would be a second JavaScript VM in this process.
    auto* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    auto respond = [w, reply, ctx](const json::Value& answer) {
      w->post_main([reply, ctx, text = json::compact_or_null(answer)] {
        JSCValue* v = jsc_value_new_string(ctx, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        g_object_unref(ctx);
        webkit_script_message_reply_unref(reply);
      });
    };
    // The tests go from outside in, so each one relies on those before it: parsed, an object, has
    // "cmd", and "cmd" is text.
    if (!call || !call->is_object() || !call->contains("cmd") || !(*call)["cmd"].is_string()) {
      respond({{"ok", false}, {"error", "a call is {\"cmd\", \"args\"}"}});
      // TRUE tells WebKit the message is handled, even though the reply is only queued.
      return TRUE;
    }
    // A call without "args" is run with an empty object.
    const json::Value args = call->contains("args") ? (*call)["args"] : json::Value::object();
    // A failed command is still a normal reply, with "ok" false and the error's text, so the page
    // has to look at "ok".
    w->commands_->invoke((*call)["cmd"].get<std::string>(), args, [respond](Result<json::Value> r) {
      respond(r ? json::Value{{"ok", true}, {"value", *r}}
                : json::Value{{"ok", false}, {"error", r.error()}});
    });
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves the decision to WebKit. This test must come first, as the cast below fits only
    // navigation and new-window decisions.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        target.starts_with("app://localhost/")) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Everything else leaves the app: a secure link opens in the browser, the rest is dropped.
    if (webkit_navigation_action_is_user_gesture(action)) (void)open_external_url(target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // The web view first: its web process starts with the page's load, while the window is made.
  void build_view() {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kestara", nullptr);
    // The part after "::" must equal the name registered above, or no message arrives.
    g_signal_connect(ucm, "script-message-with-reply-received::kestara", G_CALLBACK(on_message),
                     this);
    const std::string config =
        json::compact_or_null(json::Value{{"transport", "webkit"},
                                          {"token", token_},
                                          {"assets", assets_ ? assets_->base_url() : std::string()},
                                          {"serviceOrigin", service_origin()}});
    // The configuration stands ahead of the bridge script in the same source, so the script finds
    // it already set.
    const std::string source =
        fmt::format("globalThis.__KESTARA_BRIDGE_CONFIG__ = {};\n{}", config, web::bridge_script());
    const char* allow[] = {"app://localhost/*", nullptr};
    // The source holds the token, so it goes only into the top frame and only on the app's own
    // addresses. Injected at document start, it runs before the page's own scripts.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    WebKitWebContext* ctx = make_context();
    // The context and the content manager can be given only at construction. The view takes its
    // own references, and ours are dropped right after.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                         "user-content-manager", ucm, nullptr));
    g_object_unref(ctx);
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // The page is flat panels and lists: drawn in software, no GL context in either process.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // Files dragged onto the window go to the page as events; the web view never opens them.
    g_signal_connect(view_, "drag-motion",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
                       // GTK repeats this signal while the pointer moves, so `dragging_` turns the
                       // first into "enter" and the rest into "over". FALSE lets the web view's
                       // own handling continue.
                       auto* w = static_cast<Window*>(self);
                       w->drag_event(w->dragging_ ? "over" : "enter", {});
                       w->dragging_ = true;
                       return FALSE;
                     }),
                     this);
    g_signal_connect(view_, "drag-leave",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer self) {
                       // GTK also emits this just before a drop, so the page can see "leave"
                       // followed by "drop".
                       auto* w = static_cast<Window*>(self);
                       w->dragging_ = false;
                       w->drag_event("leave", {});
                     }),
                     this);
    g_signal_connect(view_, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* data, guint, guint time, gpointer self) {
                       auto* w = static_cast<Window*>(self);
                       w->dragging_ = false;
                       const guchar* bytes = gtk_selection_data_get_data(data);
                       const gint length = gtk_selection_data_get_length(data);
                       // A failed transfer has no data or a negative length, and is read as an
                       // empty list.
                       const std::string list =
                           bytes != nullptr && length > 0
                               ? std::string(reinterpret_cast<const char*>(bytes),
                                             static_cast<std::size_t>(length))
                               : std::string();
                       w->drag_event("drop", files::paths_from_uri_list(list));
                       gtk_drag_finish(context, TRUE, FALSE, time);
                       // The connected handler runs before the web view's own, and stopping the
                       // signal here keeps the view from receiving the data as well.
                       g_signal_stop_emission_by_name(widget, "drag-data-received");
                     }),
                     this);
    // Returning no widget means that a script or link asking for a new window gets none.
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                       // The reload starts a new web process at the same address. State the page
                       // held only in memory is lost.
                       webkit_web_view_reload(v);
                     }),
                     nullptr);
    // Loading comes last, when the handlers, the injected script and the settings are in place.
    webkit_web_view_load_uri(view_, "app://localhost/index.html");
  }

  void build_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Corvane");
    gtk_window_set_role(GTK_WINDOW(window_), "main");
    set_product_icons(GTK_WINDOW(window_));
    gtk_window_set_default_size(GTK_WINDOW(window_), 1120, 720);
    GdkGeometry hints{};
    hints.min_width = 900;
    hints.min_height = 600;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // TRUE also stops GTK's default of destroying the window, so window_ and view_ stay valid for
    // a later show_window or emit.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                       static_cast<Window*>(self)->app_->hide_main_window();
                       return TRUE;  // closing only hides
                     }),
                     this);
    // The container takes over the view's floating reference, so the view then lives as long as
    // the window.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }

  void drag_event(const char* type, const std::vector<std::string>& paths) {
    // "paths" is always an array, and empty for "enter", "over" and "leave", so the page can read
    // it without checking the type.
    json::Ordered list = json::Ordered::array();
    for (const auto& p : paths) list.push_back(p);
    emit("kestara://drag-drop", json::Ordered{{"type", type}, {"paths", std::move(list)}});
  }

  bool dragging_ = false;
  // Borrowed from the caller of start(), not owned; null until then.
  App* app_ = nullptr;
  Commands* commands_ = nullptr;
  std::unique_ptr<DarkPreference> dark_preference_;
  std::unique_ptr<AssetAdmission> admission_;
  // Declared after admission_, which the server was given by reference. Members are destroyed in
  // reverse order, so the server goes first.
  std::unique_ptr<LoopbackAssets> assets_;
  // The loopback server and the page's configuration must hold the same token, so it is made once
  // in start().
  std::string token_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int status_ = 0;
};

}  // namespace

int window_main(const std::vector<std::string>& args) {
  // The window draws in software (see `build`), so neither GTK nor WebKit's renderer probes GL at
  // start; set before any thread runs, and a value the user set stays.
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // Constructing the Window does not touch GTK. gtk_init comes later, in start(), and so sees the
  // variables set above.
  Window window;
  return run(args, window);
}

}  // namespace app
