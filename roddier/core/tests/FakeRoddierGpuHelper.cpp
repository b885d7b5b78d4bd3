// The helper library of the fake GPU library: found by the fake through its run path ($ORIGIN).

extern "C" __attribute__((visibility("default"))) const char* roddier_fake_helper_device()
{
    return "Fake Device with helper";
}
