# Tests of the GPU library binding. The loader looks beside the program only, so every test
# program gets a folder of its own with the fake libraries it needs next to it.

# orvo_add_fake_gpu(TARGET DIR folder NAME output-name [DEFS definitions...]): the CPU stand-in
# for the GPU library (FakeKxGpu.cpp) built as lib<NAME>.so into `folder`.
function(orvo_add_fake_gpu target)
  cmake_parse_arguments(A "" "DIR;NAME" "DEFS" ${ARGN})
  add_library(${target} SHARED ${CMAKE_SOURCE_DIR}/framework/runtime/tests/FakeKxGpu.cpp)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${A_NAME} PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${A_DIR}
    CXX_VISIBILITY_PRESET hidden NO_SONAME ON)
  target_compile_definitions(${target} PRIVATE ${A_DEFS})
  target_link_libraries(${target} PRIVATE Threads::Threads m)
endfunction()

# orvo_gtest_in_folder(TEST DIR folder LIBS fake-targets...): moves a test program into its folder.
function(orvo_gtest_in_folder test)
  cmake_parse_arguments(A "" "DIR" "LIBS" ${ARGN})
  set_target_properties(${test} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${A_DIR})
  if(A_LIBS)
    add_dependencies(${test} ${A_LIBS})
  endif()
endfunction()

set(_gpu_dir ${CMAKE_BINARY_DIR}/tests/orvogpu)
orvo_add_fake_gpu(fakegpu_cuda DIR ${_gpu_dir} NAME orvo_gpu_cuda DEFS FAKE_DEVICE="Fake CUDA")
orvo_add_fake_gpu(fakegpu_vulkan DIR ${_gpu_dir} NAME orvo_gpu_vulkan DEFS FAKE_DEVICE="Fake Vulkan")
orvo_add_fake_gpu(fakegpu_abi_cuda DIR ${_gpu_dir} NAME fakeabi_cuda DEFS FAKE_ABI=2)
orvo_add_fake_gpu(fakegpu_abi_vulkan DIR ${_gpu_dir} NAME fakeabi_vulkan DEFS FAKE_DEVICE="Fake Vulkan")
orvo_add_fake_gpu(fakegpu_bad_cuda DIR ${_gpu_dir} NAME fakebad_cuda DEFS FAKE_ABI=2)
orvo_add_fake_gpu(fakegpu_bad_vulkan DIR ${_gpu_dir} NAME fakebad_vulkan DEFS FAKE_SELFTEST_FAIL)
orvo_add_fake_gpu(fakegpu_exp_cuda DIR ${_gpu_dir} NAME fakeexp_cuda DEFS FAKE_NO_SELFTEST)
file(WRITE ${_gpu_dir}/libbroken_cuda.so "not a shared library\n")
orvo_add_gtest(framework_runtime_orvogpu_test SOURCES OrvoGpuTest.cpp DEPS framework_runtime)
orvo_gtest_in_folder(framework_runtime_orvogpu_test DIR ${_gpu_dir}
  LIBS fakegpu_cuda fakegpu_vulkan fakegpu_abi_cuda fakegpu_abi_vulkan fakegpu_bad_cuda fakegpu_bad_vulkan
       fakegpu_exp_cuda)

# A "dll" subfolder is the only place searched once it exists.
set(_gpu_sub_dir ${CMAKE_BINARY_DIR}/tests/orvogpu_dll)
file(MAKE_DIRECTORY ${_gpu_sub_dir}/dll)
orvo_add_fake_gpu(fakegpu_sub_main DIR ${_gpu_sub_dir} NAME orvo_gpu_cuda)
orvo_add_fake_gpu(fakegpu_sub_dll DIR ${_gpu_sub_dir}/dll NAME insub_vulkan DEFS FAKE_DEVICE="Fake Sub")
orvo_add_fake_gpu(fakegpu_sub_beside DIR ${_gpu_sub_dir} NAME insub_cuda DEFS FAKE_DEVICE="Fake Beside")
orvo_add_gtest(framework_runtime_orvogpudllfolder_test SOURCES OrvoGpuDllFolderTest.cpp DEPS framework_runtime)
orvo_gtest_in_folder(framework_runtime_orvogpudllfolder_test DIR ${_gpu_sub_dir} LIBS fakegpu_sub_main fakegpu_sub_dll fakegpu_sub_beside)

# A library with only the required and the transform exports.
set(_gpu_min_dir ${CMAKE_BINARY_DIR}/tests/orvogpu_min)
orvo_add_fake_gpu(fakegpu_min DIR ${_gpu_min_dir} NAME orvo_gpu_vulkan DEFS FAKE_NO_PRECISION FAKE_NO_PROJECT)
orvo_add_gtest(framework_runtime_orvogpuminimal_test SOURCES OrvoGpuMinimalTest.cpp DEPS framework_runtime)
orvo_gtest_in_folder(framework_runtime_orvogpuminimal_test DIR ${_gpu_min_dir} LIBS fakegpu_min)
