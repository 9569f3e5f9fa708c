# libFuzzer targets: one executable fuzz_<name> per tests/fuzz/<name>_fuzz.cpp, with AddressSanitizer
# and UndefinedBehaviorSanitizer, linking only the sources that target exercises (listed below).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz targets need clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(FUZZ_DEPS REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0 libpcre2-8 tomlplusplus)
find_package(nlohmann_json 3 REQUIRED)

# vptr checks are off: toml++ comes as a shared library built by GCC, whose type information the
# check cannot match.
set(FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer -g -O1)

function(quillmark_fuzz_flags target)
  target_include_directories(${target} PRIVATE src tests/fuzz)
  target_compile_options(${target} PRIVATE ${FUZZ_FLAGS} -Wall -Wextra -Werror
                         -include ${CMAKE_SOURCE_DIR}/cmake/clang_source_location.hpp)
  target_link_libraries(${target} PRIVATE PkgConfig::FUZZ_DEPS nlohmann_json::nlohmann_json)
endfunction()

# Sources that several targets link, compiled once (a static library per group).
function(quillmark_fuzz_library name)
  add_library(${name} STATIC ${ARGN})
  quillmark_fuzz_flags(${name})
endfunction()

# quillmark_fuzz_target(NAME SOURCE-OR-LIBRARY...)
function(quillmark_fuzz_target name)
  set(sources)
  set(libraries)
  foreach(item IN LISTS ARGN)
    if(TARGET ${item})
      list(APPEND libraries ${item})
    else()
      list(APPEND sources ${item})
    endif()
  endforeach()
  add_executable(fuzz_${name} tests/fuzz/${name}_fuzz.cpp ${sources})
  quillmark_fuzz_flags(fuzz_${name})
  target_link_options(fuzz_${name} PRIVATE ${FUZZ_FLAGS})
  target_link_libraries(fuzz_${name} PRIVATE ${libraries})
endfunction()

quillmark_fuzz_target(test_observer
  src/testing/lines.cpp src/testing/signals.cpp src/testing/tracker.cpp src/testing/records.cpp
  src/support/regex.cpp src/support/utf8.cpp)

quillmark_fuzz_library(fuzz_json_edits src/integrations/integration_config.cpp src/integrations/json_scan.cpp
  src/support/fs.cpp src/support/json.cpp src/support/utf8.cpp src/support/paths.cpp src/support/encoding.cpp
  src/support/entropy.cpp src/support/panic.cpp src/support/unfinished_saves.cpp)
quillmark_fuzz_library(fuzz_text_edits src/integrations/toml_text.cpp src/integrations/mcp_edit.cpp)
target_link_libraries(fuzz_text_edits PUBLIC fuzz_json_edits)
quillmark_fuzz_target(clean_jsonc fuzz_json_edits)
quillmark_fuzz_target(plugin_list fuzz_json_edits)
quillmark_fuzz_target(mcp_edit fuzz_text_edits)
quillmark_fuzz_target(config_edit src/integrations/config_edit.cpp fuzz_text_edits)
