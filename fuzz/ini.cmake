# INI files: the program settings file comes from the administrator, the per-user file from disk.
if(TARGET vemlo_base)
  vemlo_fuzz(fuzz_ini SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/IniFileFuzz.cpp LIBS vemlo_base)
endif()
