/*
 * Provides the clipboard-manager plugin, whose one working command, write_text, takes the "text"
 * argument and hands it to the backend on the main thread. The other clipboard commands are
 * registered, but each one only answers with an error that names it.
 */
#include "platform/plugins/clipboard_manager.hpp"

#include "platform/backend.hpp"

namespace platform {
namespace {

Result<std::string> text_of(const ArgReader& args) { return args.string("text"); }

// The backend only puts text on the clipboard; reading it back is never offered to a page.
Command unavailable(std::string name) {
  // name is captured by value because the handler outlives this call.
  return command(name, no_args, [name](Call&, NoArgs&) -> Result<Json> {
    return Error("clipboard operation " + name + " is not available");
  });
}

class ClipboardManagerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
  const CommandTable& commands() const override { return table_; }

 private:
  CommandTable table_ = {
      command("write_text", text_of,
              [](Call& call, std::string& text, Reply reply) {
                // The backend write runs through reply_on_main. app and the moved text are
                // captured, so the lambda owns everything it uses when it runs.
                reply_on_main(call.app, std::move(reply), [app = call.app, text = std::move(text)](Reply r) mutable {
                  auto written = backend_of(app).clipboard_write_text(std::move(text));
                  // A failed write sends the backend's error; success sends null.
                  if (!written) return r.send(written.error());
                  r.send(Json(nullptr));
                });
              }),
      unavailable("read_text"),
      unavailable("read_image"),
      unavailable("write_html"),
      unavailable("write_image"),
      unavailable("clear"),
  };
};

}  // namespace

std::unique_ptr<Plugin> make_clipboard_manager_plugin() { return std::make_unique<ClipboardManagerPlugin>(); }

}  // namespace platform
