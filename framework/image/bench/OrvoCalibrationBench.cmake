# Peak memory of a calibration-master build, against numpy's median (calib_numpy_median.py).
orvo_add_bench(orvo_calibration_bench SOURCES OrvoCalibrationBench.cpp DEPS framework_image)
target_compile_definitions(orvo_calibration_bench PRIVATE ORVO_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
