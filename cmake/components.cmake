# vx_component(<folder> [USES <public dependency>...] [INSIDE <private dependency>...])
#
# Makes the static library vx_<last part of folder> from the sources directly in src/<folder>.
function(vx_component folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES;INSIDE")
  cmake_path(GET folder FILENAME name)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  add_library(vx_${name} STATIC ${sources})
  target_include_directories(vx_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vx_${name} PUBLIC ${arg_USES} PRIVATE ${arg_INSIDE})
endfunction()

# vx_embed_assets(<target>)
#
# Compiles every file under assets/ into the target; base/assets.h looks them up.
function(vx_embed_assets target)
  set(directory ${PROJECT_SOURCE_DIR}/assets)
  set(script ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake)
  set(table ${CMAKE_CURRENT_BINARY_DIR}/asset_table.cpp)
  file(GLOB_RECURSE assets CONFIGURE_DEPENDS ${directory}/*)
  add_custom_command(
    OUTPUT ${table}
    COMMAND ${CMAKE_COMMAND} -DDIRECTORY=${directory} "-DASSETS=${assets}" -DOUTPUT=${table} -P ${script}
    DEPENDS ${assets} ${script}
    COMMENT "Embedding assets"
    VERBATIM)
  target_sources(${target} PRIVATE ${table})
  set_source_files_properties(${table} PROPERTIES COMPILE_OPTIONS -Wno-overlength-strings)
endfunction()
