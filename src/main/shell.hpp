#pragma once
// The program's entry and the small functions start-up wires into the framework.
#include <string>
#include <vector>

#include "context/asset_tables.hpp"
#include "platform/app.hpp"
#include "platform/builder.hpp"
#include "platform/config.hpp"
#include "shared/window.hpp"

namespace veltar {

// Builds the context from `assets` and runs the program on `builder`, whose backend and hooks
// the entry chose (see main.cpp). Never returns: the process ends with the exit code the event
// loop ended with.
[[noreturn]] void run_shell(platform::Builder builder, const context::AssetStoreTables& assets);

// Steps 1 to 5 of start-up: the twelve plugins in order and the three hooks.
platform::Builder& assemble_builder(platform::Builder& builder);

// The body of the context-creation thread.
platform::Context context_thread_main(const context::AssetStoreTables& assets);

// Builds the context on a thread of its own with an 8 MiB stack; fatal when it cannot start.
platform::Context build_context_on_thread(const context::AssetStoreTables& assets);

void on_second_instance(platform::AppHandle& app, std::vector<std::string> args, std::string cwd);
// A click on one of the program's notices brings the window forward, as a second start does;
// the page then opens the notice's conversation when the window gains the focus.
void on_notice_clicked(platform::AppHandle& app);
void ignore_menu_event(platform::AppHandle& app, const platform::MenuEvent& event);
// A close request puts the window away instead: hidden while a tray host shows the tray icon
// that brings it back, else minimised, so the taskbar or dock still has it.
void hide_on_close(const platform::Window& window, platform::WindowEvent& event);

}  // namespace veltar
