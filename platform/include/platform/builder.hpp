#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "platform/app.hpp"
#include "platform/config.hpp"
#include "platform/plugin.hpp"
#include "platform/result.hpp"

namespace platform {

class Backend;

class Builder {
 public:
  using MenuListener = std::function<void(AppHandle&, const MenuEvent&)>;
  using SetupHook = std::function<Result<void>(App&)>;
  using WindowListener = std::function<void(const Window&, WindowEvent&)>;

  // The backend is the entry's choice: make_linux_backend, or make_headless_backend in tests.
  explicit Builder(std::unique_ptr<Backend> backend);
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& on_menu_event(MenuListener listener);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowListener listener);

  // Builds the application from the context and runs its event loop. Returns only when the
  // build fails; otherwise the process ends inside, with the exit code asked for.
  Error run(Context context);
  // The same, but returns the exit code instead of ending the process (tests).
  Result<int> run_returning(Context context);

  // For tests of the builder's assembly.
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
  std::size_t menu_listener_count() const { return menu_listeners_.size(); }
  std::size_t window_listener_count() const { return window_listeners_.size(); }
  bool has_setup() const { return static_cast<bool>(setup_); }

 private:
  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<MenuListener> menu_listeners_;
  SetupHook setup_;
  std::vector<WindowListener> window_listeners_;
};

}  // namespace platform
