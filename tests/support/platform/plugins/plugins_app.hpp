#pragma once
// The autostart, opener, dialog, fs, clipboard-manager and notification plugins in a running
// application, in a user's folders laid out in a temporary tree, with the program's kind of
// grants: opener addresses limited to http(s), fs writes to the five user folders, fs reads
// with no path scope of their own.
#include "support/app.hpp"
#include "support/files.hpp"

namespace vessel_test {

void desktop_plugins(platform::Builder& builder);
platform::Context desktop_context();

namespace detail {
// A base, so that the folders are in the environment before the application starts.
struct FoldersFirst {
  UserFolders folders;
};
}  // namespace detail

class PluginsApp : private detail::FoldersFirst, public TestApp {
 public:
  PluginsApp();
  const UserFolders& folders() const { return FoldersFirst::folders; }
};

}  // namespace vessel_test
