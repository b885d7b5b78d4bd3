# XISF codecs against liblz4 on the same data, and whole-file reads.
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
orvo_add_bench(OrvoXisfBench SOURCES OrvoXisfBench.cpp DEPS framework_image PkgConfig::LZ4)
