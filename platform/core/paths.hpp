#pragma once
// The application's folders on this system, computed once when the application is built.
#include <string_view>

#include "platform/app.hpp"

namespace platform {

AppPaths resolve_app_paths(std::string_view identifier);

}  // namespace platform
