// The program's allow-list against the command tables: every command the program admits is
// answered by a table entry or is one of the commands left unbuilt on purpose, and every
// table entry is reached by its own key.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "main/shell.hpp"
#include "platform/commands.hpp"
#include "platform/headless/headless_backend.hpp"

namespace {

struct Key {
  std::string area, operation;
};

// Expects keys of the form "plugin:area|operation"; "plugin:store|get" gives {"store", "get"}.
Key split(const std::string& key) {
  const std::string rest = key.substr(std::string("plugin:").size());
  const auto bar = rest.find('|');
  return {rest.substr(0, bar), rest.substr(bar + 1)};
}


class CommandTables : public ::testing::Test {
 protected:
  CommandTables() : router_(shipped_plugins()) {}

  static const std::vector<std::unique_ptr<platform::Plugin>>& shipped_plugins() {
    // Built once and kept for the whole test program, because plugins() is returned by reference
    // and used by every router_ and test. The headless backend opens nothing real.
    static platform::Builder builder = [] {
      platform::Builder b(std::make_unique<platform::headless::HeadlessBackend>());
      veltar::assemble_builder(b);
      return b;
    }();
    return builder.plugins();
  }
  static std::set<std::string> admitted() {
    std::set<std::string> keys;
    // Only the allow-list's keys matter here; their grants are ignored.
    for (const auto& [key, grants] : veltar::context::build_bridge_permissions().allowed) keys.insert(key);
    return keys;
  }
  static bool unbuilt(const std::string& key) {
    const auto& list = platform::unbuilt_commands();
    return std::find(list.begin(), list.end(), key) != list.end();
  }

  platform::CommandRouter router_;
};

TEST_F(CommandTables, EveryAdmittedCommandHasAnEntryOrIsUnbuiltOnPurpose) {
  for (const auto& key : admitted()) {
    ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
    const Key k = split(key);
    const bool answered = router_.find(k.area, k.operation) != nullptr;
    // Exactly one of the two must hold. Both true means listed as unbuilt yet built; both false
    // means neither.
    EXPECT_NE(answered, unbuilt(key)) << key << (answered ? " is built and listed as unbuilt" : " has no entry");
    // Even an unbuilt command needs an area that some table owns.
    EXPECT_NE(router_.owner(k.area), platform::CommandRouter::Owner::none) << key << ": nobody owns its area";
  }
}

TEST_F(CommandTables, EveryUnbuiltCommandIsAdmittedAndListedOnce) {
  const auto keys = admitted();
  std::set<std::string_view> seen;
  for (auto key : platform::unbuilt_commands()) {
    EXPECT_TRUE(keys.count(std::string(key))) << key << " is listed as unbuilt but the program does not admit it";
    // insert reports false for a key already seen, which catches duplicates in the list.
    EXPECT_TRUE(seen.insert(key).second) << key << " is listed twice";
  }
}

TEST_F(CommandTables, EveryEntryIsReachedByItsOwnKey) {
  std::set<std::string> seen;
  for (const auto& key : router_.keys()) {
    // A repeated key means two entries for one lookup, and only one can be found.
    EXPECT_TRUE(seen.insert(key).second) << key << " has two entries: the second is never reached";
    const Key k = split(key);
    const platform::Command* entry = router_.find(k.area, k.operation);
    ASSERT_NE(entry, nullptr) << key;
    // The entry's own name must rebuild the key it was listed under.
    EXPECT_EQ("plugin:" + k.area + "|" + entry->name, key);
    EXPECT_TRUE(static_cast<bool>(entry->run)) << key;
  }
  // A plugin named like a core area would be shadowed by it.
  std::set<std::string> core;
  // Core areas with tables and core areas left unbuilt both take their names ahead of any
  // plugin's.
  for (const auto& [area, table] : platform::core_command_tables()) core.insert(area);
  for (auto area : platform::core_unbuilt_areas()) core.insert(std::string(area));
  for (const auto& plugin : shipped_plugins()) {
    EXPECT_FALSE(core.count(std::string(plugin->name()))) << plugin->name() << " is hidden by a core area";
    EXPECT_EQ(router_.owner(plugin->name()), platform::CommandRouter::Owner::plugin) << plugin->name();
  }
}

}  // namespace
