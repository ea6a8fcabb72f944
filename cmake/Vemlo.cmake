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

# vemlo_folder_include_dir(folder out): an include root that holds only <folder> (a link to the source
# folder), so that "folder/Header.h" resolves and no other folder of the tree does.
function(vemlo_folder_include_dir folder out)
  set(root ${PROJECT_BINARY_DIR}/include/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC COPY_ON_ERROR)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# vemlo_restrict_includes(target folder): the target sees its own folder, the generated headers and, through
# the libraries it links, exactly the folders of those libraries. A header of a folder it does not link
# fails to build, so the layer table of docs/architecture.md holds by construction.
function(vemlo_restrict_includes target folder)
  vemlo_folder_include_dir(${folder} root)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root} ${PROJECT_BINARY_DIR}/generated)
  else()
    target_include_directories(${target} PUBLIC ${root} ${PROJECT_BINARY_DIR}/generated)
  endif()
endfunction()

# vemlo_library(name SOURCES ...): a static library of one folder (the top folder of the tree it lives in).
function(vemlo_library name)
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  vemlo_defaults(${name})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" folder "${rel}")
  vemlo_restrict_includes(${name} ${folder})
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
