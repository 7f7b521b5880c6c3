/*
 * Remembers each window's size, position and flags across runs in a JSON file in the app config
 * directory. init loads that file into states_; each created window is recorded in windows_ and
 * given its remembered placement; on exit and on the save_window_state command, placements for the
 * recorded labels are read on the main thread, merged into states_, and the whole map is written
 * back. mutex_ guards states_ and windows_, which are touched from window events, command handlers
 * and a worker.
 */
#include "platform/plugins/window_state.hpp"

#include <filesystem>
#include <mutex>
#include <set>

#include "common/json_file.hpp"
#include "platform/backend.hpp"
#include "platform/runtime.hpp"

namespace platform {

// Non-object entries and entries without integer width and height are skipped; a position is kept
// only when x and y are both integers, and a missing or non-boolean flag takes its default, so
// {"width":800,"height":600,"x":"10"} gives 800x600 with no position, visible and decorated.
std::map<std::string, WindowPlacement> window_states_from_json(const Json& file) {
  std::map<std::string, WindowPlacement> out;
  if (!file.is_object()) return out;
  for (auto it = file.begin(); it != file.end(); ++it) {
    const Json& v = *it;
    if (!v.is_object()) continue;
    auto width = v.find("width"), height = v.find("height");
    if (width == v.end() || height == v.end() || !width->is_number_integer() || !height->is_number_integer())
      continue;
    WindowPlacement p;
    p.width = width->get<int>();
    p.height = height->get<int>();
    auto x = v.find("x"), y = v.find("y");
    if (x != v.end() && y != v.end() && x->is_number_integer() && y->is_number_integer()) {
      p.x = x->get<int>();
      p.y = y->get<int>();
      p.has_position = true;
    }
    auto flag = [&v](const char* name, bool fallback) {
      auto f = v.find(name);
      return f != v.end() && f->is_boolean() ? f->get<bool>() : fallback;
    };
    p.maximized = flag("maximized", false);
    p.visible = flag("visible", true);
    p.decorated = flag("decorated", true);
    p.fullscreen = flag("fullscreen", false);
    out.emplace(it.key(), p);
  }
  return out;
}

// Every entry gets integer width and height, so window_states_from_json keeps each entry this
// writes.
Json window_states_to_json(const std::map<std::string, WindowPlacement>& states) {
  Json out = Json::object();
  for (const auto& [label, p] : states) {
    Json v = Json::object();
    // A window the system has not placed yet has no position worth restoring.
    if (p.has_position) {
      v["x"] = p.x;
      v["y"] = p.y;
    }
    v["width"] = p.width;
    v["height"] = p.height;
    v["maximized"] = p.maximized;
    v["visible"] = p.visible;
    v["decorated"] = p.decorated;
    v["fullscreen"] = p.fullscreen;
    out[label] = std::move(v);
  }
  return out;
}

namespace {

class WindowStatePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window-state"; }

  Result<void> init(AppHandle& app, const Json&) override {
    const std::string path = (std::filesystem::path(app.paths().app_config) / kWindowStateFile).string();
    // Leftover temporaries for this path are cleared before the file is opened.
    plugin_files::remove_stale_temporaries(path);
    file_ = std::make_unique<plugin_files::WrittenBackFile>(path);
    auto file = file_->read();
    std::lock_guard lock(mutex_);
    // An absent or unreadable file leaves states_ empty and init still succeeds, so nothing is
    // restored.
    if (file) states_ = window_states_from_json(*file);
    return {};
  }

  void on_window_created(AppHandle& app, const Window& window) override {
    std::optional<WindowPlacement> remembered;
    {
      std::lock_guard lock(mutex_);
      windows_.insert(window.label());
      if (auto it = states_.find(window.label()); it != states_.end()) remembered = it->second;
    }
    // Applied after the lock is released; a failure is ignored, so the window still opens with its
    // default placement.
    if (remembered) (void)backend_of(app).window_apply_placement(window.label(), *remembered);
  }

  const CommandTable& commands() const override { return table_; }

  // Errors are dropped because on exit there is no caller to report them to.
  void on_exit(AppHandle& app) override { (void)save(app); }

 private:
  // Reads every created window's placement (windows gone since keep their last entry) and
  // writes the whole file.
  Result<void> save(AppHandle& app) {
    if (!file_) return Error("the window-state plugin was not initialised");
    std::map<std::string, WindowPlacement> current;
    // Placements must be read on the main thread; this waits for it with no lock held, as the rule
    // on mutex_ requires.
    auto ran = app.run_on_main([&] { current = placements(app); });
    if (!ran) return ran.error();
    return write(current);
  }

  // On the main thread.
  std::map<std::string, WindowPlacement> placements(const AppHandle& app) {
    require_main_thread(app, "reading the window placements");
    std::set<std::string> labels;
    {
      std::lock_guard lock(mutex_);
      // The labels are copied under the lock so the backend queries below run without it.
      labels = windows_;
    }
    std::map<std::string, WindowPlacement> current;
    for (const auto& label : labels) {
      auto placement = backend_of(app).window_placement(label);
      // A label whose window is gone gives no placement and is left out, so its old entry in
      // states_ survives the merge in write.
      if (placement) current[label] = *placement;
    }
    return current;
  }

  Result<void> write(const std::map<std::string, WindowPlacement>& current) {
    std::string text;
    {
      std::lock_guard lock(mutex_);
      // Merged, not replaced: entries for windows not opened this run stay in the file.
      for (const auto& [label, p] : current) states_[label] = p;
      text = plugin_files::pretty_json(window_states_to_json(states_));
    }
    // The file is written outside the lock.
    return file_->write(text);
  }

  std::optional<WindowPlacement> remembered(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = states_.find(label);
    if (it == states_.end()) return std::nullopt;
    return it->second;
  }

  static Result<std::string> label_of(const ArgReader& args) { return args.string("label"); }

  CommandTable table_ = {
      command("filename", no_args, [](Call&, NoArgs&) -> Result<Json> { return Json(std::string(kWindowStateFile)); }),
      // The placements are read on the main thread; the file is written from a worker.
      command("save_window_state", no_args,
              [this](Call& call, NoArgs&, Reply reply) {
                // Before init there is no file, so the command fails at once.
                if (!file_) return reply.send(Error("the window-state plugin was not initialised"));
                // placements() runs on the main thread while this lambda's capture list is
                // evaluated; only the file write moves to the worker, and the reply is shared so
                // the worker can send it.
                reply_on_main(call.app, std::move(reply), [this, app = call.app](Reply r) {
                  runtime::spawn([this, current = placements(app), r = share(std::move(r))] {
                    auto written = write(current);
                    if (!written) return r->send(written.error());
                    r->send(Json(nullptr));
                  });
                });
              }),
      command("restore_state", label_of,
              [this](Call& call, std::string& label, Reply reply) {
                // A label with no remembered placement answers null without going to the main
                // thread.
                auto placement = remembered(label);
                if (!placement) return reply.send(Json(nullptr));
                reply_on_main(call.app, std::move(reply), [app = call.app, label, p = *placement](Reply r) {
                  auto applied = backend_of(app).window_apply_placement(label, p);
                  if (!applied) return r.send(applied.error());
                  r.send(Json(nullptr));
                });
              }),
  };

  std::unique_ptr<plugin_files::WrittenBackFile> file_;  // set once, by init
  std::mutex mutex_;  // never held while waiting for the main thread
  std::map<std::string, WindowPlacement> states_;
  std::set<std::string> windows_;
};

}  // namespace

std::unique_ptr<Plugin> make_window_state_plugin() { return std::make_unique<WindowStatePlugin>(); }

}  // namespace platform
