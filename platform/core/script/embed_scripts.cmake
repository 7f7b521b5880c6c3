# Writes the C++ source that holds the framework's page scripts as static data: the core script,
# then one per plugin with a page part, in the alphabetical order of the plugin keys. A plugin
# whose script does not exist yet gets an empty one, so the list always has the same shape.
# Inputs: OUTPUT, CORE_SCRIPT, PLUGINS_DIR.
set(keys autostart clipboard-manager dialog fs global-shortcut notification opener process store
         updater window-state)
set(delimiter "vessel_js")

set(sources "${CORE_SCRIPT}")
foreach(key IN LISTS keys)
  list(APPEND sources "${PLUGINS_DIR}/${key}/script.js")
endforeach()

set(body "")
foreach(source IN LISTS sources)
  set(text "")
  if(EXISTS "${source}")
    file(READ "${source}" text)
  endif()
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${source} contains the raw-string delimiter )${delimiter}\"")
  endif()
  string(APPEND body "    std::string_view(R\"${delimiter}(${text})${delimiter}\"),\n")
endforeach()

set(code "// Generated at build time from the framework's page scripts. Do not edit.
#include <string_view>

#include \"platform/config.hpp\"

namespace platform {
namespace {

constexpr std::string_view kGlobalScripts[] = {
${body}};

}  // namespace

std::span<const std::string_view> framework_global_scripts() { return kGlobalScripts; }

}  // namespace platform
")

# Rewritten only on change, so an unchanged script does not rebuild the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL code)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${code}")
