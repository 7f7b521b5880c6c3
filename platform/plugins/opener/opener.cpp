#include "platform/plugins/opener.hpp"

#include <cctype>
#include <filesystem>

#include "common/page_call.hpp"
#include "platform/backend.hpp"
#include "platform/permissions.hpp"

namespace platform {
namespace {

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
Result<std::string> admitted_path(const Call& call, std::string_view path) {
  auto checked = check_fs_path(call.request.admission, Scope{}, page_call::app_folders(call.app), path);
  if (!checked) return checked.error();
  return std::move(checked->path);
}

// The system's default handler (GIO on Linux); never a shell command line.
void open_uri(Call& call, std::string uri, Reply reply) {
  reply_on_main(call.app, std::move(reply), [app = call.app, uri = std::move(uri)](Reply r) mutable {
    r.send(page_call::done(backend_of(app).open_uri(std::move(uri))));
  });
}

Result<std::string> url_of(const ArgReader& args) { return args.string("url"); }
Result<std::string> path_of(const ArgReader& args) { return args.string("path"); }

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  const CommandTable& commands() const override { return table_; }

 private:
  CommandTable table_ = {
      command("open_url", url_of,
              [](Call& call, std::string& url, Reply reply) {
                auto allowed = check_open_url(call.request.admission, url);
                if (!allowed) return reply.send(allowed.error());
                open_uri(call, std::move(url), std::move(reply));
              }),
      command("open_path", path_of,
              [](Call& call, std::string& path, Reply reply) {
                auto resolved = admitted_path(call, path);
                if (!resolved) return reply.send(resolved.error());
                open_uri(call, file_uri(*resolved), std::move(reply));
              }),
      // Without a file manager interface of its own, revealing opens the containing folder.
      command("reveal_item_in_dir", path_of,
              [](Call& call, std::string& path, Reply reply) {
                auto resolved = admitted_path(call, path);
                if (!resolved) return reply.send(resolved.error());
                open_uri(call, file_uri(std::filesystem::path(*resolved).parent_path().string()), std::move(reply));
              }),
  };
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace platform
