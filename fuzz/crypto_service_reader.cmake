# Answers of the local crypto service: any peer on the loopback port can send them.
if(TARGET vemlo_login)
  vemlo_fuzz(fuzz_crypto_service_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_service_reader.cpp LIBS vemlo_login)
endif()
