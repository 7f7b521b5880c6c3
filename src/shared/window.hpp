#pragma once
// The window `main`, as every part of the program brings it back.
#include "platform/app.hpp"

namespace veltar {

// Shows, unminimises and focuses `main`; each request is made even when one before it failed.
// Reports nothing: a missing window or a refused request leaves things as they are.
void show_main_window(const platform::AppHandle& app);

}  // namespace veltar
