#pragma once
// Page commands as tables: each entry names the operation, reads its arguments with the one
// argument reader, and hands them to its handler with the call's Reply. The core's areas and
// every plugin answer through such tables; nothing else routes a page call.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/app.hpp"
#include "platform/json.hpp"
#include "platform/permissions.hpp"
#include "platform/reply.hpp"
#include "platform/result.hpp"

namespace platform {

// One admitted page call, as its handler receives it.
struct InvokeRequest {
  std::string command;    // "plugin:<key>|<operation>"
  std::string plugin;     // <key>
  std::string operation;  // <operation>
  Json args;              // the call's arguments (an object)
  std::string window_label;
  std::string webview_label;
  PageOrigin origin;
  Admission admission;
};

// The call's arguments, read member by member. Every refusal reads
// "invalid args `<name>`: expected <what>".
class ArgReader {
 public:
  explicit ArgReader(const Json& args) : args_(args) {}
  static Error invalid(std::string_view name, std::string_view expected);

  const Json& all() const { return args_; }
  // The member, or null when it is absent, null, or the arguments are no object.
  const Json* member(std::string_view name) const;
  // An object member, or an empty object when absent or not an object (option bags).
  const Json& options(std::string_view name) const;
  // A reader of an object member (an empty one when absent).
  ArgReader nested(std::string_view name) const { return ArgReader(options(name)); }

  Result<std::string> string(std::string_view name) const;
  Result<std::string> non_empty_string(std::string_view name) const;
  // Nothing when absent or null; an error for another type.
  Result<std::optional<std::string>> optional_string(std::string_view name) const;
  Result<bool> boolean(std::string_view name, bool fallback) const;
  Result<std::vector<std::string>> strings(std::string_view name) const;
  // A non-negative integer; `what` names it in the refusal ("a resource id").
  Result<std::uint64_t> unsigned_number(std::string_view name, std::string_view what) const;
  Result<std::optional<std::int64_t>> optional_integer(std::string_view name) const;

 private:
  const Json& args_;
};

struct NoArgs {};
inline Result<NoArgs> no_args(const ArgReader&) { return NoArgs{}; }

// What a handler gets besides its arguments: the application and the admitted request.
struct Call {
  AppHandle app;
  const InvokeRequest& request;
};

// One entry of a command table. `run` reads the arguments (a refusal answers at once) and
// calls the handler; the handler answers through the Reply, now or later, from any thread.
struct Command {
  std::string name;
  std::function<void(Call&, Reply)> run;
  // Runs on the thread that received the call instead of a worker (the page's emits, which
  // must queue in the order the page sent them).
  bool on_arrival = false;
};

using CommandTable = std::vector<Command>;

// An entry from an argument reader and a handler. The handler either returns its answer
// (Result<Json>) or takes the Reply as its last parameter and answers it itself.
template <class Args, class Handler>
Command command(std::string name, Result<Args> (*read)(const ArgReader&), Handler handler) {
  return Command{std::move(name), [read, handler = std::move(handler)](Call& call, Reply reply) {
                   auto args = read(ArgReader(call.request.args));
                   if (!args) return reply.send(args.error());
                   if constexpr (std::is_invocable_v<const Handler&, Call&, Args&, Reply>) {
                     handler(call, *args, std::move(reply));
                   } else {
                     std::optional<Result<Json>> answer;
                     try {
                       answer.emplace(handler(call, *args));
                     } catch (const std::exception& e) {
                       // Arguments of an unexpected type must not take the worker along.
                       answer.emplace(Error(e.what()));
                     }
                     reply.send(std::move(*answer));
                   }
                 }};
}

// The one way a page operation reaches the main thread: `work` runs there with the reply
// and answers it, there or later. When the loop cannot take the task, or ends before running
// it, the dropped reply answers with an error; nothing waits for the main thread.
void reply_on_main(const AppHandle& app, Reply reply, std::function<void(Reply)> work);

// Fatal, with `what` in the message, unless called on the main thread. For code whose
// correctness rests on running there.
void require_main_thread(const AppHandle& app, std::string_view what);

class Plugin;

// Where a command key leads: the core's areas first, then each plugin's table under its
// registered name. The bridge routes every call through one of these.
class CommandRouter {
 public:
  explicit CommandRouter(const std::vector<std::unique_ptr<Plugin>>& plugins);

  enum class Owner { core, plugin, none };
  // Who answers the area (the <key> of "plugin:<key>|<operation>").
  Owner owner(std::string_view area) const;
  // The entry, or null when the owner has no such operation.
  const Command* find(std::string_view area, std::string_view operation) const;
  // Every key the tables answer, in table order ("plugin:<area>|<name>").
  std::vector<std::string> keys() const;

 private:
  struct Area {
    std::string name;
    Owner owner;
    const CommandTable* table;
  };
  std::vector<Area> areas_;
};

// The core's own areas (event, window, path, app, webview) and their tables.
const std::vector<std::pair<std::string, CommandTable>>& core_command_tables();
// Areas the core owns without building any of their operations (menu, tray, ...).
const std::vector<std::string_view>& core_unbuilt_areas();

// Admitted commands that nothing answers on purpose: core areas answer
// "Command <key> not implemented", plugins "Command <operation> not found".
const std::vector<std::string_view>& unbuilt_commands();

}  // namespace platform
