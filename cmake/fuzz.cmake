# libFuzzer targets: one executable fuzz_<name> per tests/fuzz/<name>_fuzz.cpp, with AddressSanitizer
# and UndefinedBehaviorSanitizer, linking only the sources that target exercises (listed below).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz targets need clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(FUZZ_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
find_package(nlohmann_json 3 REQUIRED)

set(FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1)

function(quillmark_fuzz_target name)
  cmake_parse_arguments(FUZZ "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} tests/fuzz/${name}_fuzz.cpp ${FUZZ_SOURCES})
  target_include_directories(fuzz_${name} PRIVATE src)
  target_compile_options(fuzz_${name} PRIVATE ${FUZZ_FLAGS})
  target_link_options(fuzz_${name} PRIVATE ${FUZZ_FLAGS})
  target_link_libraries(fuzz_${name} PRIVATE nlohmann_json::nlohmann_json ${FUZZ_LIBS})
endfunction()

quillmark_fuzz_target(test_observer
  SOURCES src/testing/lines.cpp src/testing/signals.cpp src/testing/tracker.cpp src/testing/records.cpp
          src/testing/text.cpp src/support/regex.cpp src/support/utf8.cpp
  LIBS PkgConfig::FUZZ_PCRE2)
