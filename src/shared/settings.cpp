/*
 * Reads one settings member as text: the store comes from the store plugin, and only a present
 * JSON string value is returned.
 */
#include "shared/settings.hpp"

#include "platform/plugins/store.hpp"

namespace veltar::settings {

std::optional<std::string> stored_text(const platform::AppHandle& app, std::string_view key) {
  auto store = platform::settings_store(app);
  if (!store) return std::nullopt;
  auto value = (*store)->get(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace veltar::settings
