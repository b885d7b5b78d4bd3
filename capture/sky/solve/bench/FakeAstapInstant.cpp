// A stand-in solver that answers at once: writes a solved result for the -o base (or the image's
// name without extension) and prints one line, so that a benchmark sees only the caller's cost.
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    std::string image, base;
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::strcmp(argv[i], "-f") == 0)
            image = argv[i + 1];
        else if (std::strcmp(argv[i], "-o") == 0)
            base = argv[i + 1];
    }
    if (base.empty())
        base = image.substr(0, image.rfind('.'));
    // Asked without an image or a base (a probe of the solver): no result file, least of all
    // ".ini" in the caller's folder.
    if (base.empty())
    {
        std::puts("no image");
        return 1;
    }
    if (FILE* f = std::fopen((base + ".ini").c_str(), "w"))
    {
        std::fputs("PLTSOLVD=T\nCRPIX1=50.5\nCRPIX2=40.5\nCRVAL1=83.822\nCRVAL2=-5.391\n"
                   "CD1_1=-2.5E-4\nCD1_2=0\nCD2_1=0\nCD2_2=2.5E-4\n",
                   f);
        std::fclose(f);
    }
    std::puts("solved");
    return 0;
}
