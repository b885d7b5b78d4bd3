// A libfftw3_threads.so.3 without FFTW's thread entries: beside a test program it is found first,
// so that program runs as on a system whose FFTW has no thread support.
extern "C" int orvo_no_fftw_threads()
{
    return 0;
}
