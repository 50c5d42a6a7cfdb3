/*
 * Runs the app over loopback HTTP with a host that has no window. DevBridge::start() opens the
 * page server and then the asset server. serve() routes page requests: static files go out
 * directly, while an invoke is posted to the host's main loop and answered from the command's
 * callback. HeadlessHost turns window, event and dialog calls into state that the __test routes
 * read or feed. Its event streams and dialog queues are shared between threads under one mutex.
 * dev_bridge_main() checks the token and port before anything is built.
 */
#include "app/headless/dev_bridge.h"

#include <fmt/format.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

#include "app/core/admission.h"
#include "app/core/app.h"
#include "app/core/commands.h"
#include "app/core/http_server.h"
#include "app/core/loopback.h"
#include "app/core/main_loop.h"
#include "app/core/run.h"
#include "app/core/service_origin.h"
#include "app/core/web_assets.h"
#include "common/json/reader.h"
#include "common/json/writer.h"

namespace app {

namespace {

constexpr const char* kUsage =
    "usage: KESTARA_DEV_BRIDGE_TOKEN=<32 or more hex digits> kestara-ui --dev-bridge [--port N]\n";

http::Response json_response(const json::Value& v) {
  return {200,
          {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
          json::compact_or_null(v)};
}

// The window as a flag, events to every open stream in call order, dialogs from a script.
class HeadlessHost : public Host {
 public:
  void post_main(std::function<void()> job) override { loop.post(std::move(job)); }
  void emit(std::string_view event, const json::Ordered& payload) override {
    // The JSON is compact because a line break inside it would end the data field early; the blank
    // line is what closes the event for the client.
    const std::string data =
        "data: " +
        json::compact_or_null(json::Ordered{{"event", std::string(event)}, {"payload", payload}}) +
        "\n\n";
    // Sending under the lock gives concurrent emits one order on all streams. A stream whose
    // send() returns false is dropped here, which is the way closed clients leave the list.
    std::lock_guard lock(mu_);
    std::erase_if(streams_, [&](const std::shared_ptr<http::Stream>& s) { return !s->send(data); });
  }
  void show_window() override { visible_ = true; }
  void hide_window() override { visible_ = false; }
  void open_dialog(const json::Value& options, std::function<void(json::Value)> done) override {
    // Null is the answer when no scripted one is queued. With two answers queued and three dialogs
    // opened, the third gets null.
    json::Value answer = nullptr;
    {
      std::lock_guard lock(mu_);
      dialogs_opened_.push_back(options);
      if (!dialog_answers_.empty()) {
        answer = std::move(dialog_answers_.front());
        dialog_answers_.pop_front();
      }
    }
    // Called after the lock is released: the callback may open another dialog or emit, and mu_ is
    // not recursive.
    done(std::move(answer));
  }
  void request_exit(int status) override { loop.quit(status); }

  void add_stream(std::shared_ptr<http::Stream> s) {
    std::lock_guard lock(mu_);
    // A line starting with a colon is a comment that event-stream clients ignore. It goes out
    // before the stream joins the list, so no event can precede it.
    s->send(": open\n\n");
    streams_.push_back(std::move(s));
  }
  // Answers are used first in, first out, so a test must queue one before the action that opens
  // the dialog.
  void script_dialog(json::Value answer) {
    std::lock_guard lock(mu_);
    dialog_answers_.push_back(std::move(answer));
  }
  bool visible() const { return visible_; }
  // The options of every dialog opened so far, oldest first.
  json::Value dialogs_opened() {
    std::lock_guard lock(mu_);
    json::Value all = json::Value::array();
    for (const auto& options : dialogs_opened_) all.push_back(options);
    return all;
  }

  MainLoop loop;

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<http::Stream>> streams_;
  std::deque<json::Value> dialog_answers_;
  std::vector<json::Value> dialogs_opened_;
  // Atomic because it is read and written without mu_, by host calls and by the request handler.
  std::atomic<bool> visible_{true};
};

class DevBridge : public FrontEnd {
 public:
  DevBridge(std::string token, std::uint16_t port) : token_(std::move(token)), port_(port) {}

  Host& host() override { return host_; }

  // The order matters: the page server must be listening before origin_ can name its real port,
  // and the asset server takes both that origin and the admission object.
  void start(App& app, Commands& commands) override {
    app_ = &app;
    commands_ = &commands;
    service_origin();  // reports a refused $KESTARA_SERVICE_ORIGIN at start
    auto page = http::Server::start(
        app.io(), port_, [this](std::shared_ptr<http::Exchange> ex) { serve(std::move(ex)); });
    if (!page) fail(page.error());
    page_ = std::move(*page);
    origin_ = fmt::format("http://127.0.0.1:{}", page_->port());
    admission_ = std::make_unique<AssetAdmission>(app.io(), app.asset_pool());
    // With a fixed port the assets take the next one up, so 8000 gives 8001. Port 0 stays 0 for
    // both, which leaves the choice to the system.
    auto assets = LoopbackAssets::start(app, *admission_, port_ ? port_ + 1 : 0, token_, origin_,
                                        asset::Scope::everything());
    if (!assets) fail(assets.error());
    assets_ = std::move(*assets);
    fmt::print("kestara-ui: dev bridge {}/ assets {}\n", origin_, assets_->base_url());
    // Flushed at once so that a test harness reading a pipe sees the addresses while the process
    // is still running.
    std::fflush(stdout);
  }

  int run_loop() override { return host_.loop.run(); }

 private:
  [[noreturn]] static void fail(const std::string& error) {
    fmt::print(stderr, "kestara-ui: dev bridge cannot listen: {}\n", error);
    // _Exit runs no destructors and need not flush stdio, so the message is flushed by hand.
    std::fflush(stderr);
    std::_Exit(1);
  }

  // The page and its /assets/ files need no token. Everything else must sit under "/<token>/", and
  // a wrong token gets the same 404 as an unknown route.
  void serve(std::shared_ptr<http::Exchange> ex) {
    const auto& req = ex->request();
    const std::string& path = req.path;
    if (req.method == "GET" &&
        (path == "/" || path == "/index.html" || path.starts_with("/assets/")))
      return serve_file(*ex, path == "/" ? "/index.html" : path, false);
    const std::string prefix = "/" + token_ + "/";
    // The length test comes first so that equal lengths are compared. A 32-digit token makes a
    // 34-character prefix, so "/<token>" without its final slash is refused.
    if (path.size() < prefix.size() || !constant_time_equal(path.substr(0, prefix.size()), prefix))
      return ex->respond({404, {}, {}});
    const std::string rest = path.substr(prefix.size());
    // This copy of the page carries the bridge script; the one served without a token does not.
    if (req.method == "GET" && (rest.empty() || rest == "index.html"))
      return serve_file(*ex, "/index.html", true);
    if (req.method == "GET" && rest == "bridge.js") return serve_bridge(*ex);
    if (req.method == "GET" && rest == "events") {
      // The exchange becomes a long-lived stream owned by the host, so no respond() follows.
      host_.add_stream(ex->start_stream({{"Content-Type", "text/event-stream"}}));
      return;
    }
    if (req.method == "GET" && rest == "__test/window")
      return ex->respond(json_response({{"visible", host_.visible()}}));
    if (req.method == "GET" && rest == "__test/dialogs")
      return ex->respond(json_response(host_.dialogs_opened()));
    // The routes below take a JSON object by POST; a GET to one of them ends here as 404.
    if (req.method != "POST") return ex->respond({404, {}, {}});
    auto body = json::parse(req.body, json::Duplicates::LastWins);
    if (!body || !body->is_object()) return ex->respond({400, {}, "a JSON object is expected"});
    if (rest == "invoke") return invoke(ex, *body);
    if (rest == "__test/emit") {
      host_.emit(body->value("event", ""),
                 body->contains("payload") ? (*body)["payload"] : nullptr);
      return ex->respond(json_response({{"ok", true}}));
    }
    if (rest == "__test/dialog") {
      host_.script_dialog(body->contains("answer") ? (*body)["answer"] : nullptr);
      return ex->respond(json_response({{"ok", true}}));
    }
    ex->respond({404, {}, {}});
  }

  // Commands run on the main loop, not in the request handler. The captured shared pointer keeps
  // the exchange alive until the command calls back, which may be after this function has
  // returned.
  void invoke(const std::shared_ptr<http::Exchange>& ex, const json::Value& body) {
    const auto cmd = body.find("cmd");
    if (cmd == body.end() || !cmd->is_string())
      return ex->respond({400, {}, "\"cmd\" must be a string"});
    json::Value args = body.contains("args") ? body["args"] : json::Value::object();
    host_.post_main([this, ex, name = cmd->get<std::string>(), args = std::move(args)] {
      commands_->invoke(name, args, [ex](Result<json::Value> r) {
        // A failed command is still HTTP 200, with "ok" false and the error beside it. Status 400
        // is kept for malformed requests.
        ex->respond(json_response(r ? json::Value{{"ok", true}, {"value", *r}}
                                    : json::Value{{"ok", false}, {"error", r.error()}}));
      });
    });
  }

  void serve_file(http::Exchange& ex, const std::string& path, bool with_bridge) {
    auto file = web::find(path);
    if (!file) return ex.respond({404, {}, {}});
    http::Response r{200,
                     {{"Content-Type", file->content_type}, {"Cache-Control", "no-store"}},
                     std::move(file->body)};
    // The policy is built per request because it names the two ports, known only once the servers
    // run.
    if (path == "/index.html") {
      r.headers.emplace_back(
          "Content-Security-Policy",
          web::csp_with({origin_, assets_->base_url().substr(0, assets_->base_url().size() - 1),
                         service_origin()}));
      // The tag is placed ahead of the page's module so that the bridge configuration exists when
      // the module's code runs.
      if (with_bridge)
        r.body = web::with_script_before_module(
            std::move(r.body),
            fmt::format("<script src=\"/{}/bridge.js\"></script>\n    ", token_));
    }
    ex.respond(std::move(r));
  }

  void serve_bridge(http::Exchange& ex) {
    const std::string config =
        json::compact_or_null(json::Value{{"transport", "http"},
                                          {"token", token_},
                                          {"assets", assets_->base_url()},
                                          {"serviceOrigin", service_origin()}});
    // The configuration is assigned before the bridge script's text, so the script can read it as
    // it starts.
    ex.respond({200,
                {{"Content-Type", "text/javascript; charset=utf-8"}, {"Cache-Control", "no-store"}},
                fmt::format("globalThis.__KESTARA_BRIDGE_CONFIG__ = {};\n{}", config,
                            web::bridge_script())});
  }

  std::string token_;
  std::uint16_t port_;
  HeadlessHost host_;
  App* app_ = nullptr;
  // Borrowed from start()'s caller and used later by posted invokes, so it must outlive the main
  // loop's jobs.
  Commands* commands_ = nullptr;
  std::string origin_;
  std::unique_ptr<http::Server> page_;
  std::unique_ptr<AssetAdmission> admission_;
  // Declared after admission_ so that it is destroyed first, since it was started with that
  // object.
  std::unique_ptr<LoopbackAssets> assets_;
};

// Null, as getenv gives for an unset variable, is refused like a short token. Hex digits also need
// no escaping where the token is put into URLs and the script tag.
bool is_token(const char* t) {
  if (t == nullptr) return false;
  std::string_view s(t);
  if (s.size() < 32) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

int dev_bridge_main(const std::vector<std::string>& args) {
  const char* token = std::getenv("KESTARA_DEV_BRIDGE_TOKEN");
  std::uint16_t port = 0;
  bool usage_error = !is_token(token);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--port" && i + 1 < args.size()) {
      try {
        const unsigned long p = std::stoul(args[++i]);
        // The top is 65534 because the asset server uses port + 1, which must still fit in 65535.
        // An explicit 0 is refused; leaving --port out is how to get free ports.
        if (p == 0 || p > 65534) usage_error = true;
        port = static_cast<std::uint16_t>(p);
      } catch (...) {
        usage_error = true;
      }
    }
  }
  if (usage_error) {
    fmt::print(stderr, "{}", kUsage);
    return 2;
  }
  // The token cannot be null here, because is_token() would have led to the usage exit above.
  DevBridge bridge(token, port);
  return run(args, bridge);
}

}  // namespace app
