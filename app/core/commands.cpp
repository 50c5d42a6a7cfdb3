/*
 * Maps the page's command names to native work and sends back one JSON value or error text.
 * `invoke` finds the row in the table, lets its `prepare` step read the arguments on the calling
 * thread, and then runs the resulting `Work` there or on a pool, according to the row's kind.
 * Because `prepare` copies what it needs, posted work does not depend on the caller's argument
 * object. Update commands also share the held updates, whose `rid` links a check to its later
 * install or close. Commands that start a new copy of the app hand over the gate and exit after a
 * delay.
 */
#include "app/core/commands.h"

#include <fmt/format.h>

#include <asio/post.hpp>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "app/core/account_token.h"
#include "app/core/app.h"
#include "app/core/daemon.h"
#include "app/core/files.h"
#include "app/core/install.h"
#include "app/core/library.h"
#include "app/core/media_cache.h"
#include "app/core/service_origin.h"
#include "app/core/staging.h"
#include "app/core/ui_log.h"
#include "app/core/updater.h"
#include "common/crash_report/crash_report.h"
#include "common/fs/atomic_file.h"
#include "common/fs/paths.h"
#include "common/json/record.h"
#include "common/process/process.h"
#include "common/text/utf8.h"
#include "common/user_dirs.h"

namespace app {

namespace {

// Thrown by `Args::read` and caught in `invoke`, where it becomes the error reply.
struct ArgError {
  std::string text;
};

// The argument object of one call; a missing or mistyped argument refuses the call before it runs.
class Args {
 public:
  Args(std::string_view cmd, const json::Value& v) : cmd_(cmd), v_(v) {}

  template <class F>
  auto read(std::string_view name, F reader) const {
    // An absent argument is read as null, so the reader alone decides whether absence is
    // acceptable. The value is static because `member` may point to it.
    static const json::Value null_value;
    const json::Value* member = &null_value;
    if (v_.is_object()) {
      if (auto it = v_.find(name); it != v_.end()) member = &*it;
    }
    try {
      return reader(*member);
    } catch (const json::DecodeError& e) {
      throw ArgError{fmt::format("invalid args `{}` for command `{}`: {}", name, cmd_, e.message)};
    }
  }
  std::string string(std::string_view name) const { return read(name, json::string); }

 private:
  // Both members are borrowed from the caller of `invoke`, so an `Args` must not be kept past
  // `prepare`; the lambdas below capture copies of the arguments instead.
  std::string_view cmd_;
  const json::Value& v_;
};

using Work = std::function<void(const Reply&)>;
using Prepare = std::function<Work(App&, const Args&)>;

// `prepare` may refuse the call by throwing `ArgError`, before anything has happened; the `Work`
// it returns carries out the command and answers through the `Reply`.
struct Command {
  CommandInfo info;
  Prepare prepare;
};

Result<std::string> token_path() {
  auto dir = user_dirs::data_dir();
  if (!dir) return Err(dir.error());
  return account_token::path_in(*dir);
}

// Turns a `Result<void>` into the reply's value or error.
Result<json::Value> as_null(const Result<void>& r) {
  if (!r) return Err(r.error());
  return json::Value(nullptr);
}

json::Value usage_value(const media_cache::Usage& usage) {
  return json::Value{{"bytes", usage.bytes}, {"files", usage.files}};
}

Result<json::Value> as_string(const Result<std::string>& r) {
  if (!r) return Err(r.error());
  return json::Value(*r);
}

std::uint64_t wall_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

duskline::Progress progress_for(App& app, std::string rel) {
  // `rel` is copied into the callback, while `app` is held by reference and must outlive the
  // download. An unknown total is sent as null.
  return [&app, rel](std::uint64_t done, std::optional<std::uint64_t> total) {
    json::Ordered payload;
    payload["relPath"] = rel;
    payload["downloadedBytes"] = done;
    payload["totalBytes"] = total ? json::Ordered(*total) : json::Ordered(nullptr);
    app.host().emit("duskline-progress", payload);
  };
}

// Expects a `rel` that has passed `validate_rel_path`; both callers check it first.
Result<std::string> stage(App& app, const std::string& rel) {
  const auto in = duskline::resolve_stage_inputs(rel);
  auto staged = duskline::stage_into_cache_with_progress(in.cache_dir, rel, in.resource_candidates,
                                                         in.base_url, progress_for(app, rel));
  // The path travels to the page as a JSON string, which has to be valid UTF-8.
  if (staged && !text::is_utf8(*staged)) return Err("staged path is not valid UTF-8");
  return staged;
}

// Exits the app 400 ms from now, so the answer that announces it reaches the page first.
void exit_after_answer(App& app) {
  // The wait has its own thread, so neither the main thread nor a pool thread is held up for it.
  spawn_guarded("delayed-exit", [&app] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    app.host().post_main([&app] { app.exit_process(0); });
  });
}

// The move with the gate handed over: the relaunched copy must find the gate free, and this app
// takes it back when the relaunch fails; a move exits 400 ms after answering.
json::Value move_app_to_applications(App& app, bool overwrite) {
  SystemRunner runner([&app] { app.release_gate(); });
  const auto exe = own_executable();
  auto result =
      move_to_applications(exe ? *exe : "kestara-ui", InstallPlaces::from_env(), overwrite, runner);
  // The gate is taken back only if a relaunch was attempted and the move still did not succeed; an
  // outcome without an attempt leaves it alone.
  if (runner.relaunch_attempted && result.status != "moved") app.reclaim_gate();
  if (result.status == "moved") exit_after_answer(app);
  return result.to_value();
}

updater::Held& held_updates() {
  // One store for the whole process, created on first use. `check_for_update` puts an update in,
  // and install and close find it again by its `rid`.
  static updater::Held held;
  return held;
}

// The bundle the running executable sits in, if any.
std::optional<std::string> running_bundle() {
  const auto exe = own_executable();
  if (!exe) return std::nullopt;
  auto bundle = find_bundle(*exe);
  // Finding a bundle is not enough: the executable must also be placed properly inside it,
  // otherwise the app counts as running without one.
  if (!bundle || !sits_in_bundle(*exe, *bundle)) return std::nullopt;
  return bundle;
}

Result<json::Value> check_for_update() {
  auto key = updater::configured_key(updater::env_key_allowed());
  if (!key) return Err("update check failed: " + key.error());
  auto found = updater::check(service_origin(), *key);
  if (!found) return Err(found.error());
  // Three outcomes reach the page: an error when the check failed, null when there is no update,
  // and an object when there is one.
  if (!*found) return json::Value(nullptr);
  const auto& u = **found;
  const auto optional_text = [](const std::optional<std::string>& t) {
    return t ? json::Value(*t) : json::Value(nullptr);
  };
  // The page gets only this number and the display texts; the update itself stays in the native
  // store until it is installed or closed.
  return json::Value{{"rid", held_updates().hold(u)},
                     {"version", u.version},
                     {"currentVersion", updater::kCurrentVersion},
                     {"date", optional_text(u.date)},
                     {"body", optional_text(u.body)}};
}

Result<json::Value> install_update(App& app, int rid) {
  const auto update = held_updates().get(rid);
  if (!update) return Err(fmt::format("no such update: {}", rid));
  // The key is looked up again rather than kept from the check, so an install can fail here even
  // though the check succeeded.
  auto key = updater::configured_key(updater::env_key_allowed());
  if (!key) return Err("update check failed: " + key.error());
  const auto cache = user_dirs::cache_home();
  if (!cache) return Err("download failed: no HOME: no cache folder");
  auto done = updater::download_and_install(
      *update, *key, paths::join(*cache, "kestara/update"), running_bundle().value_or(""),
      [&app, rid](std::string_view event, std::optional<std::uint64_t> n) {
        json::Ordered payload;
        payload["rid"] = rid;
        payload["event"] = std::string(event);
        // The same number means the whole size for "Started" and the size of one piece for
        // "Progress"; for other events it is left out.
        if (n && event == "Started") payload["contentLength"] = *n;
        if (n && event == "Progress") payload["chunkLength"] = *n;
        app.host().emit("updater://progress", payload);
      });
  return as_null(done);
}

// Starts the app anew (the running bundle's, else this executable) with the gate handed over,
// and exits once the answer is out; when the start fails the gate is taken back.
Result<json::Value> restart_app(App& app) {
  const auto bundle = running_bundle();
  const auto exe = own_executable();
  const std::string program =
      bundle ? paths::join(*bundle, "Contents/MacOS/kestara-ui") : exe.value_or("kestara-ui");
  // Must come before the spawn: the new copy could otherwise start while this process still holds
  // the gate. The failure branch below undoes it.
  app.release_gate();
  auto child = process::spawn(process::Spec({program}, process::Stdio::null()));
  if (!child) {
    app.reclaim_gate();
    return Err("restart failed: " + child.error());
  }
  exit_after_answer(app);
  return json::Value(nullptr);
}

// Each row holds a name, a kind, the argument names and the `prepare` step. The table is a static
// that is never changed, so `invoke` can keep a pointer into it. The kind matters for blocking: a
// `Sync` row holds up the thread that called `invoke` until its work returns.
const std::vector<Command>& commands() {
  using K = CommandKind;
  static const std::vector<Command> table = {
      {{"ui_log", K::Sync, {"line"}},
       [](App&, const Args& a) -> Work {
         auto line = a.string("line");
         return [line](const Reply& r) {
           append_ui_log(line);
           r(json::Value(nullptr));
         };
       }},
      {{"ui_ready", K::Sync, {}},
       [](App& app, const Args&) -> Work {
         return [&app](const Reply& r) {
           const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - app.start_time())
                               .count();
           fmt::print(stderr, "KESTARA_SLO ui_ready_ms {}\n", ms < 0 ? 0 : ms);
           r(json::Value(nullptr));
         };
       }},
      {{"quit_app", K::Sync, {}},
       [](App& app, const Args&) -> Work {
         return [&app](const Reply& r) {
           // Only the window is hidden; the process keeps running.
           app.hide_main_window();
           r(json::Value(nullptr));
         };
       }},
      {{"install_class", K::Sync, {}},
       [](App&, const Args&) -> Work {
         return [](const Reply& r) { r(current_install_offer().to_value()); };
       }},
      {{"ipc_socket_path", K::Sync, {}},
       [](App& app, const Args&) -> Work {
         return [&app](const Reply& r) {
           // A file system path may hold bytes that are not UTF-8; they are replaced so that the
           // value can be sent as JSON.
           r(json::Value(text::decode_lossy(app.paths().engine_socket)));
         };
       }},
      {{"ipc_connect", K::Engine, {"path"}},
       [](App& app, const Args& a) -> Work {
         auto path = a.string("path");
         return [&app, path](const Reply& r) { r(as_null(app.relay().connect(path))); };
       }},
      {{"ipc_send", K::Engine, {"line"}},
       [](App& app, const Args& a) -> Work {
         auto line = a.string("line");
         return [&app, line](const Reply& r) { r(as_null(app.relay().send(line))); };
       }},
      {{"ipc_disconnect", K::Sync, {}},
       [](App& app, const Args&) -> Work {
         return [&app](const Reply& r) {
           app.relay().disconnect();
           r(json::Value(nullptr));
         };
       }},
      {{"import_to_library", K::Sync, {"src"}},
       [](App&, const Args& a) -> Work {
         auto src = a.string("src");
         return [src](const Reply& r) {
           auto dir = import_dir();
           // The reply returns nothing, so `return r(...)` answers and leaves in one step. Without
           // the return, the code below would run and answer a second time.
           if (!dir) return r(Err(dir.error()));
           r(as_string(import_to_library(src, *dir, wall_ms())));
         };
       }},
      {{"open_external_url", K::Sync, {"url"}},
       [](App&, const Args& a) -> Work {
         auto url = a.string("url");
         return [url](const Reply& r) { r(as_null(open_external_url(url))); };
       }},
      {{"move_to_applications", K::Sync, {"overwrite"}},
       [](App& app, const Args& a) -> Work {
         const bool overwrite = a.read("overwrite", json::boolean);
         return [&app, overwrite](const Reply& r) { r(move_app_to_applications(app, overwrite)); };
       }},
      {{"url_scheme_take_pending", K::Sync, {}},
       [](App& app, const Args&) -> Work {
         return [&app](const Reply& r) {
           // Taking the link also clears it, so a page that asks again, for example after a
           // reload, gets null.
           auto url = app.take_pending_url();
           r(url ? json::Value(*url) : json::Value(nullptr));
         };
       }},
      {{"prepare_daemon_for_update", K::Async, {}},
       [](App& app, const Args&) -> Work {
         return [&app](const Reply& r) {
           // Raised before the daemon is stopped, so the supervisor, which shares these flags,
           // cannot meet the stopped daemon while the flag is still down. `abort_daemon_update`
           // lowers it again.
           app.supervisor_flags().updating = true;
           stop_daemon_for_update(DaemonContext::from_env());
           r(json::Value(nullptr));
         };
       }},
      {{"abort_daemon_update", K::Async, {}},
       [](App& app, const Args&) -> Work {
         return [&app](const Reply& r) {
           app.supervisor_flags().updating = false;
           (void)ensure_serving(DaemonContext::from_env());
           // The page gets null whether or not the daemon came up, since the outcome above is
           // discarded.
           r(json::Value(nullptr));
         };
       }},
      {{"restart_stopped_daemon", K::Async, {}},
       [](App& app, const Args&) -> Work {
         return [&app](const Reply& r) {
           (void)consume_quit_marker();
           // Every outcome but `NotStarted` counts as success. The generation is raised only then,
           // so a failed attempt leaves the supervisor's flags untouched.
           const bool ok = ensure_serving(DaemonContext::from_env()) != ServeOutcome::NotStarted;
           if (ok) ++app.supervisor_flags().restart_generation;
           r(json::Value(ok));
         };
       }},
      {{"stage_duskline_media", K::Async, {"relPath"}},
       [](App& app, const Args& a) -> Work {
         auto rel = a.string("relPath");
         return [&app, rel](const Reply& r) {
           // The name is checked before any input is resolved or fetched, and a refusal carries
           // the validator's own text.
           if (auto name = duskline::validate_rel_path(rel); !name) return r(Err(name.error()));
           r(as_string(stage(app, rel)));
         };
       }},
      {{"prefetch_duskline_media", K::Async, {"relPaths"}},
       [](App& app, const Args& a) -> Work {
         auto rels =
             a.read("relPaths", [](const json::Value& v) { return json::vec(v, json::string); });
         return [&app, rels](const Reply& r) {
           // Only the first four entries are looked at, and invalid ones use up a place: of six
           // paths with the second invalid, the first, third and fourth are staged.
           for (std::size_t i = 0; i < rels.size() && i < 4; ++i) {
             if (!duskline::validate_rel_path(rels[i])) continue;
             // Each file is a job of its own and its result is dropped. The command answers
             // without waiting, so a null reply does not mean that anything has been staged.
             asio::post(app.blocking_pool(), [&app, rel = rels[i]] { (void)stage(app, rel); });
           }
           r(json::Value(nullptr));
         };
       }},
      {{"plugin:fs|read_dir", K::Async, {"path"}},
       [](App&, const Args& a) -> Work {
         auto path = a.string("path");
         return [path](const Reply& r) {
           auto entries = files::read_dir(path);
           if (!entries) return r(Err(entries.error()));
           // Created as an array explicitly, so that an empty folder answers [] and not null.
           json::Value out = json::Value::array();
           for (const auto& e : *entries)
             out.push_back(json::Value{{"name", e.name},
                                       {"isFile", e.is_file},
                                       {"isDirectory", e.is_directory},
                                       {"isSymlink", e.is_symlink}});
           r(std::move(out));
         };
       }},
      {{"plugin:fs|stat", K::Async, {"path"}},
       [](App&, const Args& a) -> Work {
         auto path = a.string("path");
         return [path](const Reply& r) {
           auto facts = files::stat_path(path);
           if (!facts) return r(Err(facts.error()));
           r(json::Value{{"size", facts->size},
                         {"isFile", facts->is_file},
                         {"isDirectory", facts->is_directory},
                         {"isSymlink", facts->is_symlink},
                         {"mtimeMs", facts->mtime_ms}});
         };
       }},
      {{"plugin:path|resolve_directory", K::Async, {"directory", "path"}},
       [](App&, const Args& a) -> Work {
         auto directory = a.string("directory");
         auto rel = a.string("path");
         return [directory, rel](const Reply& r) {
           // "Resource" is the one directory name accepted; any other gets an error naming the
           // relative path.
           if (directory != "Resource") return r(Err(fmt::format("resource not found: {}", rel)));
           r(as_string(files::resolve_resource(files::resource_dir(), rel)));
         };
       }},
      {{"media_cache_stats", K::Async, {}},
       [](App&, const Args&) -> Work {
         return [](const Reply& r) { r(usage_value(media_cache::stats(media_cache::folder()))); };
       }},
      {{"media_cache_clear", K::Async, {"keep"}},
       [](App&, const Args& a) -> Work {
         auto keep =
             a.read("keep", [](const json::Value& v) { return json::vec(v, json::string); });
         return [keep](const Reply& r) {
           r(usage_value(media_cache::clear(media_cache::folder(), keep)));
         };
       }},
      {{"account_token_read", K::Sync, {}},
       [](App&, const Args&) -> Work {
         return [](const Reply& r) {
           auto path = token_path();
           // A missing data folder, a missing file and an invalid token all answer null, so the
           // page cannot tell them apart. Write and clear do report their errors.
           auto token = path ? account_token::read(*path) : std::nullopt;
           r(token ? json::Value(*token) : json::Value(nullptr));
         };
       }},
      {{"account_token_write", K::Sync, {"token"}},
       [](App&, const Args& a) -> Work {
         auto token = a.string("token");
         return [token](const Reply& r) {
           auto path = token_path();
           if (!path) return r(Err(path.error()));
           r(as_null(account_token::write(*path, token)));
         };
       }},
      {{"account_token_clear", K::Sync, {}},
       [](App&, const Args&) -> Work {
         return [](const Reply& r) {
           auto path = token_path();
           if (!path) return r(Err(path.error()));
           r(as_null(account_token::clear(*path)));
         };
       }},
      {{"crash_reports_dir", K::Sync, {}},
       [](App&, const Args&) -> Work {
         return [](const Reply& r) { r(as_string(crash_report::ensure_reports_dir())); };
       }},
      {{"plugin:fs|read_text_file", K::Sync, {"path"}},
       [](App&, const Args& a) -> Work {
         auto path = a.string("path");
         return [path](const Reply& r) {
           auto text = fs_atomic::read_file(path);
           if (!text) return r(Err(fmt::format("read_text_file failed: {}", text.error())));
           // Bytes that are not UTF-8 are replaced instead of failing the read, so the text may
           // differ from the file.
           r(json::Value(text::decode_lossy(*text)));
         };
       }},
      {{"plugin:updater|check", K::Async, {}},
       [](App&, const Args&) -> Work { return [](const Reply& r) { r(check_for_update()); }; }},
      {{"plugin:updater|download_and_install", K::Async, {"rid"}},
       [](App& app, const Args& a) -> Work {
         const int rid = a.read("rid", json::integer<int>);
         return [&app, rid](const Reply& r) { r(install_update(app, rid)); };
       }},
      {{"plugin:resources|close", K::Sync, {"rid"}},
       [](App&, const Args& a) -> Work {
         const int rid = a.read("rid", json::integer<int>);
         return [rid](const Reply& r) {
           held_updates().close(rid);
           r(json::Value(nullptr));
         };
       }},
      {{"plugin:process|restart", K::Async, {}},
       [](App& app, const Args&) -> Work {
         return [&app](const Reply& r) { r(restart_app(app)); };
       }},
      {{"plugin:dialog|open", K::Sync, {"options"}},
       [](App& app, const Args& a) -> Work {
         auto options = a.read("options", [](const json::Value& v) {
           // Only null or an object passes. The check runs during `prepare`, so options of another
           // type are refused before a dialog opens.
           if (!v.is_null() && !v.is_object()) json::invalid_type(v, "struct OpenDialogOptions");
           return v;
         });
         return [&app, options](const Reply& r) {
           // The callback keeps its own copy of the reply, so the answer may come after this
           // `Work` has returned, even though the command is `Sync`.
           app.host().open_dialog(options, [r](json::Value choice) { r(std::move(choice)); });
         };
       }},
  };
  return table;
}

}  // namespace

Commands::Commands(App& app) : app_(app) {}

std::vector<CommandInfo> Commands::table() {
  std::vector<CommandInfo> out;
  // Copies only the descriptive part of each row; the `prepare` steps stay private to this source.
  for (const auto& c : commands()) out.push_back(c.info);
  return out;
}

void Commands::invoke(std::string_view name, const json::Value& args, Reply reply) {
  const Command* found = nullptr;
  for (const auto& c : commands())
    if (c.info.name == name) found = &c;
  if (found == nullptr) {
    // An unknown "plugin:x|y" answers "plugin:x|y not allowed", while an unknown "foo" answers
    // "command foo not found".
    reply(Err(name.starts_with("plugin:") ? fmt::format("{} not allowed", name)
                                          : fmt::format("command {} not found", name)));
    return;
  }
  Work work;
  try {
    // Runs on the calling thread for every kind, while `args` is still valid. A refused argument
    // is therefore answered at once, without using a pool.
    work = found->prepare(app_, Args(name, args));
  } catch (const ArgError& e) {
    reply(Err(e.text));
    return;
  }
  if (found->info.kind == CommandKind::Sync) {
    work(reply);
    return;
  }
  // Engine requests have their own pool, so they do not wait behind long `Async` jobs such as
  // downloads.
  auto& pool = found->info.kind == CommandKind::Engine ? app_.engine_pool() : app_.blocking_pool();
  // `name` is a view of the caller's text, so the job takes a string copy for its error messages.
  asio::post(pool, [work = std::move(work), reply = std::move(reply), name = std::string(name)] {
    try {
      work(reply);
    } catch (const std::exception& e) {
      report_fatal(name, e.what());
      reply(Err(fmt::format("{} failed: {}", name, e.what())));
    }
  });
}

}  // namespace app
