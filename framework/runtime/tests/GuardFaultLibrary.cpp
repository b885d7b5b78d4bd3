// A library that the batch-guard helper loads after installing the guard, to fault inside it.

namespace
{
int* volatile gNowhere = nullptr;
}

extern "C" __attribute__((visibility("default"))) void GuardLibraryFault()
{
    *gNowhere = 1;
}
