# Fuzz targets of the XISF unit: the whole reader on file contents, and the LZ4 block codec
# (liblz4 checks the compressor's blocks).
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
orvo_add_fuzzer(OrvoXisfReaderFuzz SOURCES OrvoXisfReaderFuzz.cpp DEPS framework_image
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/xisf_reader)
orvo_add_fuzzer(OrvoXisfLz4Fuzz SOURCES OrvoXisfLz4Fuzz.cpp DEPS framework_image PkgConfig::LZ4
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/xisf_lz4)
