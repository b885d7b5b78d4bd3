# Tests of the XISF unit and its codecs; liblz4 is the peer that decodes our LZ4 blocks and
# encodes the fixtures' LZ4 payloads (through xisf_lz4_tool, called by gen_xisf_fixtures.py).
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
find_package(ZLIB REQUIRED)

add_executable(xisf_lz4_tool xisf_lz4_tool.cpp)
target_link_libraries(xisf_lz4_tool PRIVATE PkgConfig::LZ4)
set_target_properties(xisf_lz4_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

orvo_add_gtest(OrvoXisfCodecTest SOURCES OrvoXisfCodecTest.cpp DEPS framework_image PkgConfig::LZ4 ZLIB::ZLIB)
orvo_add_gtest(OrvoXisfTest SOURCES OrvoXisfTest.cpp DEPS framework_image)
target_compile_definitions(OrvoXisfTest PRIVATE ORVO_XISF_LZ4_TOOL="$<TARGET_FILE:xisf_lz4_tool>")
add_dependencies(OrvoXisfTest xisf_lz4_tool)
