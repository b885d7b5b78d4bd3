# The XISF unit parses its XML header with pugixml and inflates zlib blocks with zlib.
find_package(pugixml REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(framework_image PRIVATE pugixml::pugixml ZLIB::ZLIB)
