# Shared target settings for the project's own code.
function(vemlo_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports std::optional members as maybe-uninitialized at -O2 where they are not.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(VEMLO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
endfunction()

# vemlo_library(name SOURCES ...): a static library of one folder.
function(vemlo_library name)
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  vemlo_defaults(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
endfunction()

# vemlo_test(name SOURCES ... LIBS ...): a GoogleTest program run by CTest, one CTest entry per test.
function(vemlo_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  vemlo_defaults(${name})
  target_link_libraries(${name} PRIVATE vemlo_test_main ${A_LIBS})
  # The environment goes on the command line (cmake -E env) rather than into the ENVIRONMENT property:
  # the discovered tests' properties are written out as a flat list, so every variable after the first
  # would be taken for a property name. Discovery runs under the same environment.
  # Tests talk to servers on loopback: a proxy in the caller's environment must not catch those calls.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen VEMLO_BUILD_DIR=${PROJECT_BINARY_DIR}
    no_proxy=127.0.0.1,localhost,::1 NO_PROXY=127.0.0.1,localhost,::1 ${A_ENV})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# vemlo_embed_version(target): compiles the version record (the project's four-number FileVersion and
# the target's InternalName) into an executable; platform::fileVersionString reads it back from the file.
function(vemlo_embed_version target)
  set(out ${PROJECT_BINARY_DIR}/generated/version_record_${target}.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT
"// Generated: the version record of ${target}.
namespace {
[[gnu::used]] const char versionRecord[] = \"VEMLO-FILEVERSION:${PROJECT_VERSION};INTERNALNAME:${target}\";
}
")
  target_sources(${target} PRIVATE ${out})
endfunction()
