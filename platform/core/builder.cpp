#include "platform/builder.hpp"

#include <utility>

#include "app_core.hpp"

namespace platform {

Builder::Builder(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::on_menu_event(MenuListener listener) {
  menu_listeners_.push_back(std::move(listener));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowListener listener) {
  window_listeners_.push_back(std::move(listener));
  return *this;
}

namespace {

Result<int> build_and_run(AppParts parts, Context context, bool end_process) {
  if (!parts.backend) return make_error("the builder has already been used");
  // Nothing the core keeps holds it strongly, so it goes with the last handle outside it.
  auto core = std::make_shared<AppCore>(std::move(parts), std::move(context));
  return core->run(end_process);
}

}  // namespace

Error Builder::run(Context context) {
  AppParts parts{std::move(backend_), std::move(plugins_), std::move(menu_listeners_), std::move(setup_),
                 std::move(window_listeners_)};
  auto outcome = build_and_run(std::move(parts), std::move(context), /*end_process=*/true);
  // Only a failed build gets here: a run that started ends the process inside.
  return outcome ? make_error("the event loop returned") : outcome.error();
}

Result<int> Builder::run_returning(Context context) {
  AppParts parts{std::move(backend_), std::move(plugins_), std::move(menu_listeners_), std::move(setup_),
                 std::move(window_listeners_)};
  return build_and_run(std::move(parts), std::move(context), /*end_process=*/false);
}

}  // namespace platform
