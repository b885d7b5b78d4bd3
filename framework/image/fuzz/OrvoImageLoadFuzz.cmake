# The image loader over arbitrary bytes (every decoder); seeds: small pictures of each format.
orvo_add_fuzzer(orvo_imageload_fuzz SOURCES OrvoImageLoadFuzz.cpp DEPS framework_image
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/imageload)
