# Tests of camera RAW, image loading, channel extraction and corrections, and calibration masters,
# included from this folder's CMakeLists.txt. Fixtures are generated on first use by
# make_image_fixtures.py into the build folder.

# Stand-in LibRaw libraries for the binding's failure paths, beside the test programs.
set(ORVO_FAKE_LIBRAW_DIR ${CMAKE_BINARY_DIR}/tests/fake-libraw)
foreach(variant incomplete other_version)
  add_library(orvo_fake_libraw_${variant} SHARED FakeLibRaw.cpp)
  set_target_properties(orvo_fake_libraw_${variant} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ORVO_FAKE_LIBRAW_DIR})
endforeach()
target_compile_definitions(orvo_fake_libraw_incomplete PRIVATE ORVO_FAKE_WITHOUT_USER_MUL
                           ORVO_FAKE_VERSION="0.20.2-Release")
target_compile_definitions(orvo_fake_libraw_other_version PRIVATE ORVO_FAKE_VERSION="0.21.1-Release")

add_library(framework_image_test_fixtures STATIC ImageFixtures.cpp)
target_include_directories(framework_image_test_fixtures PUBLIC ${CMAKE_SOURCE_DIR})

orvo_add_gtest(OrvoRawTest
  SOURCES OrvoRawTest.cpp
  DEPS framework_image framework_image_test_fixtures)
add_dependencies(OrvoRawTest orvo_fake_libraw_incomplete orvo_fake_libraw_other_version)

orvo_add_gtest(OrvoImageLoadTest
  SOURCES OrvoImageLoadTest.cpp
  DEPS framework_image framework_image_test_fixtures)

orvo_add_gtest(OrvoImageCorrectionTest
  SOURCES OrvoImageCorrectionTest.cpp
  DEPS framework_image)

orvo_add_gtest(OrvoCalibrationTest
  SOURCES OrvoCalibrationTest.cpp
  DEPS framework_image framework_image_test_fixtures)
