vemlo_fuzz(fuzz_soap_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/soap_reader.cpp LIBS vemlo_soap)
