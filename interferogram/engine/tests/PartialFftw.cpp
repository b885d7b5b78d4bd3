// Stands in for an FFT library that exports the allocator but none of the planner or executor
// entry points.

#include <cstdlib>

extern "C" __attribute__((visibility("default"))) void* fftw_malloc(size_t n)
{
    return std::malloc(n);
}

extern "C" __attribute__((visibility("default"))) void fftw_free(void* p)
{
    std::free(p);
}
