#include "platform/plugins/opener.hpp"

#include <cctype>
#include <filesystem>

#include "common/page_call.hpp"
#include "platform/backend.hpp"
#include "platform/permissions.hpp"

namespace platform {
namespace {

using page_call::answer;

// A local path as a file: URI, every byte outside the unreserved set and "/" escaped.
std::string file_uri(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

// Local paths are held to the grant's path scope, like the file system's operations.
Result<std::string> admitted_path(const AppHandle& app, const InvokeRequest& request, std::string_view path) {
  return check_fs_path(request.admission, Scope{}, page_call::app_folders(app), path);
}

Result<Json> open_uri(const AppHandle& app, std::string uri) {
  // The system's default handler (GIO on Linux); never a shell command line.
  auto opened = page_call::on_main<void>(app, [&](Backend& b) { return b.open_uri(std::move(uri)); });
  if (!opened) return opened.error();
  return Json(nullptr);
}

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }

  std::optional<Result<Json>> invoke(AppHandle& app, const InvokeRequest& request) override {
    const std::string& op = request.operation;
    if (op == "open_url") {
      auto url = page_call::string_arg(request.args, "url");
      if (!url) return answer(url.error());
      auto allowed = check_open_url(request.admission, *url);
      if (!allowed) return answer(allowed.error());
      return answer(open_uri(app, std::move(*url)));
    }
    if (op == "open_path" || op == "reveal_item_in_dir") {
      auto path = page_call::string_arg(request.args, "path");
      if (!path) return answer(path.error());
      auto resolved = admitted_path(app, request, *path);
      if (!resolved) return answer(resolved.error());
      // Without a file manager interface of its own, revealing opens the containing folder.
      std::string target = op == "open_path" ? *resolved : std::filesystem::path(*resolved).parent_path().string();
      return answer(open_uri(app, file_uri(target)));
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace platform
