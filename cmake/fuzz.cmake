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

function(quillmark_fuzz_target name)
  add_executable(fuzz_${name} tests/fuzz/${name}_fuzz.cpp ${ARGN})
  target_include_directories(fuzz_${name} PRIVATE src tests/fuzz)
  target_compile_options(fuzz_${name} PRIVATE ${FUZZ_FLAGS} -Wall -Wextra -Werror
                         -include ${CMAKE_SOURCE_DIR}/cmake/clang_source_location.hpp)
  target_link_options(fuzz_${name} PRIVATE ${FUZZ_FLAGS})
  target_link_libraries(fuzz_${name} PRIVATE PkgConfig::FUZZ_DEPS nlohmann_json::nlohmann_json)
endfunction()

quillmark_fuzz_target(test_observer
  src/testing/lines.cpp src/testing/signals.cpp src/testing/tracker.cpp src/testing/records.cpp
  src/support/regex.cpp src/support/utf8.cpp)

set(JSON_EDITS src/integrations/integration_config.cpp src/integrations/json_scan.cpp src/support/fs.cpp
    src/support/json.cpp src/support/utf8.cpp src/support/paths.cpp src/support/encoding.cpp src/support/entropy.cpp
    src/support/panic.cpp)
set(TEXT_EDITS ${JSON_EDITS} src/integrations/toml_text.cpp src/integrations/mcp_edit.cpp)
quillmark_fuzz_target(clean_jsonc ${JSON_EDITS})
quillmark_fuzz_target(plugin_list ${JSON_EDITS})
quillmark_fuzz_target(mcp_edit ${TEXT_EDITS})
quillmark_fuzz_target(config_edit ${TEXT_EDITS} src/integrations/config_edit.cpp)
