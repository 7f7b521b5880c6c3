# veltar_embed_assets(TARGET name INPUT dir FUNCTION ns::function [DEPENDS files-or-targets...])
#
# Makes the static library `name` holding the asset tables generated from `dir`; its header
# "name.hpp" declares `ns::function()`, which returns the store's descriptor. Without DEPENDS
# the files found in `dir` when CMake runs are the dependencies; a folder that a build step
# fills passes that step's stamp file and target instead.
function(veltar_embed_assets)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;INPUT;FUNCTION" "DEPENDS")
  if(NOT arg_TARGET OR NOT arg_INPUT OR NOT arg_FUNCTION)
    message(FATAL_ERROR "veltar_embed_assets needs TARGET, INPUT and FUNCTION")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET})
  set(depends ${arg_DEPENDS})
  if(NOT depends)
    file(GLOB_RECURSE depends CONFIGURE_DEPENDS ${arg_INPUT}/*)
  endif()
  set(generated ${out}/${arg_TARGET}.cpp ${out}/${arg_TARGET}.S ${out}/${arg_TARGET}.hpp ${out}/${arg_TARGET}.bin)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND embed-assets --input ${arg_INPUT} --output ${out} --name ${arg_TARGET} --function ${arg_FUNCTION}
    DEPENDS embed-assets ${depends}
    COMMENT "Embedding ${arg_INPUT} as ${arg_TARGET}"
    VERBATIM)
  # The .S file may stay the same while the blob it includes changes.
  set_source_files_properties(${out}/${arg_TARGET}.S PROPERTIES OBJECT_DEPENDS ${out}/${arg_TARGET}.bin)
  add_library(${arg_TARGET} STATIC ${out}/${arg_TARGET}.cpp ${out}/${arg_TARGET}.S)
  target_include_directories(${arg_TARGET} PUBLIC ${out})
  target_link_libraries(${arg_TARGET} PUBLIC veltar_asset_tables)
endfunction()
