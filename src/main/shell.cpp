/*
 * Wires the program into the framework and starts it: assemble_builder chains the plugins and the
 * three hooks onto the builder, then run_shell builds the platform context on a thread of its own
 * and runs the builder with it. The context thread writes its result into a struct on the caller's
 * stack, and the caller reads it only after the join. The remaining functions are small hooks: a
 * second start and a notice click bring `main` forward, menu events are dropped, and a close
 * request hides or minimises the window.
 */
#include "main/shell.hpp"

#include <pthread.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "context/app_context.hpp"
#include "main/setup.hpp"
#include "platform/fatal.hpp"
#include "platform/plugins/autostart.hpp"
#include "platform/plugins/clipboard_manager.hpp"
#include "platform/plugins/dialog.hpp"
#include "platform/plugins/fs.hpp"
#include "platform/plugins/global_shortcut.hpp"
#include "platform/plugins/notification.hpp"
#include "platform/plugins/opener.hpp"
#include "platform/plugins/process.hpp"
#include "platform/plugins/single_instance.hpp"
#include "platform/plugins/store.hpp"
#include "platform/plugins/updater.hpp"
#include "platform/plugins/window_state.hpp"

namespace veltar {
namespace {

// Kept in step with the size named in the fatal message of build_context_on_thread.
constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Handed to the thread by pointer; it lives in the frame of build_context_on_thread, which joins
// before it reads `result`, so it outlives the thread.
struct ContextThreadData {
  const context::AssetStoreTables* assets;
  std::optional<platform::Context> result;
};

void* context_thread_entry(void* raw) {
  auto* data = static_cast<ContextThreadData*>(raw);
  // Leaves `result` engaged with the built context; the caller unwraps it only after the join.
  data->result.emplace(context_thread_main(*data->assets));
  return nullptr;
}

}  // namespace

platform::Builder& assemble_builder(platform::Builder& builder) {
  builder.plugin(platform::make_single_instance_plugin(on_second_instance))
      .plugin(platform::make_store_plugin())
      .plugin(platform::make_window_state_plugin())
      .plugin(platform::make_autostart_plugin())
      .plugin(platform::make_global_shortcut_plugin())
      .plugin(platform::make_updater_plugin())
      .plugin(platform::make_process_plugin())
      .plugin(platform::make_opener_plugin())
      .plugin(platform::make_dialog_plugin())
      .plugin(platform::make_fs_plugin())
      .plugin(platform::make_clipboard_manager_plugin())
      .plugin(platform::make_notification_plugin(on_notice_clicked));
  builder.on_menu_event(ignore_menu_event);
  builder.setup(setup_app);
  builder.on_window_event(hide_on_close);
  return builder;
}

platform::Context context_thread_main(const context::AssetStoreTables& assets) {
  return context::build_app_context(assets);
}

platform::Context build_context_on_thread(const context::AssetStoreTables& assets) {
  ContextThreadData data{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Linux reserves a thread's stack and commits pages only as they are touched.
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, context_thread_entry, &data);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    platform::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  // Named after creation, so the thread may already run under its default name; a Linux thread
  // name holds 15 bytes and this one has 12.
  pthread_setname_np(thread, "ctx-generate");
  pthread_join(thread, nullptr);
  // Read only once the join has returned, so the entry has finished writing `result`.
  return std::move(*data.result);
}

void run_shell(platform::Builder builder, const context::AssetStoreTables& assets) {
  platform::Context ctx = build_context_on_thread(assets);
  // Whatever run returns is passed to fatal, so run_shell has no path back to its caller.
  platform::Error error = builder.run(std::move(ctx));
  platform::fatal(std::string(platform::kFrameworkName) + " 启动失败: " + error.message);
}

// The second start's arguments and working directory are ignored; it only brings `main` forward.
void on_second_instance(platform::AppHandle& app, std::vector<std::string> args, std::string cwd) {
  (void)args;
  (void)cwd;
  show_main_window(app);
}

void on_notice_clicked(platform::AppHandle& app) { show_main_window(app); }

void ignore_menu_event(platform::AppHandle& app, const platform::MenuEvent& event) {
  (void)app;
  (void)event;
}

// Only close_requested is handled, and prevent_close comes before the tray query, so a close
// request never closes the window here.
void hide_on_close(const platform::Window& window, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::close_requested) return;
  event.prevent_close();
  // Without a tray host (stock GNOME, many tiling window managers) a hidden window could only
  // come back through the shortcut or a second start; a failed question counts as no host.
  auto app = window.app_handle();
  // A missing handle also counts as no tray host, so the window is minimised.
  if (app && app->tray_host_present().value_or(false))
    (void)window.hide();
  else
    (void)window.minimize();
}

}  // namespace veltar
