vemlo_fuzz(fuzz_framing SOURCES ${CMAKE_CURRENT_LIST_DIR}/framing.cpp LIBS vemlo_server)
