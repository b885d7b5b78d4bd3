# Libraries of the image loader and the RAW reader, included from this folder's CMakeLists.txt
# after framework_image is declared: libpng, libjpeg, libtiff and stb_image decode the pictures;
# LibRaw is bound at run time, so only its header (the structures' layout) is needed here.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_path(ORVO_STB_INCLUDE_DIR stb_image.h PATHS /usr/include/stb REQUIRED)
find_library(ORVO_STB_LIBRARY stb REQUIRED)
find_path(ORVO_LIBRAW_INCLUDE_DIR libraw/libraw_types.h REQUIRED)
target_include_directories(framework_image PRIVATE ${ORVO_STB_INCLUDE_DIR} ${ORVO_LIBRAW_INCLUDE_DIR})
target_link_libraries(framework_image PRIVATE PNG::PNG JPEG::JPEG TIFF::TIFF ${ORVO_STB_LIBRARY})
