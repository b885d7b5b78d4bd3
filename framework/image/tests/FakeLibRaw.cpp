// A stand-in LibRaw for the binding tests: exports the entry points by name and does nothing.
// Built twice: without libraw_set_user_mul (ORVO_FAKE_WITHOUT_USER_MUL), and complete but of
// another version (ORVO_FAKE_VERSION), which the binding must refuse before reading structures.

#include <cstddef>

extern "C"
{
    void* libraw_init(unsigned)
    {
        return nullptr;
    }
    int libraw_open_file(void*, const char*)
    {
        return -1;
    }
    int libraw_unpack(void*)
    {
        return -1;
    }
    int libraw_raw2image(void*)
    {
        return -1;
    }
    int libraw_dcraw_process(void*)
    {
        return -1;
    }
    int libraw_get_iwidth(void*)
    {
        return 0;
    }
    int libraw_get_iheight(void*)
    {
        return 0;
    }
    int libraw_get_color_maximum(void*)
    {
        return 0;
    }
    void libraw_close(void*) {}
    void* libraw_dcraw_make_mem_image(void*, int*)
    {
        return nullptr;
    }
    void libraw_dcraw_clear_mem(void*) {}
    const char* libraw_strerror(int)
    {
        return "fake error";
    }
    void* libraw_get_iparams(void*)
    {
        return nullptr;
    }
    void* libraw_get_imgother(void*)
    {
        return nullptr;
    }
    void libraw_set_output_bps(void*, int) {}
    void libraw_set_no_auto_bright(void*, int) {}
    void libraw_set_output_color(void*, int) {}
    void libraw_set_gamma(void*, int, float) {}
#ifndef ORVO_FAKE_WITHOUT_USER_MUL
    void libraw_set_user_mul(void*, int, float) {}
#endif
    const char* libraw_version()
    {
        return ORVO_FAKE_VERSION;
    }
}
