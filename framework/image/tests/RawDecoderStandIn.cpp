// A stand-in for the RAW decoder helper that fails as a crashed or hung LibRaw would: it aborts,
// or hangs when the file's name says "hang".
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc > 2 && std::strstr(argv[2], "hang") != nullptr)
        for (;;)
            pause();
    std::abort();
}
