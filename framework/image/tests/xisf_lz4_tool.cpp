// Test helper for the XISF fixture generator: compresses stdin into one bare LZ4 block on stdout
// with liblz4, so that the fixtures carry a foreign encoder's output.
//   xisf_lz4_tool fast    LZ4_compress_default
//   xisf_lz4_tool hc      LZ4_compress_HC at the highest level

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <lz4.h>
#include <lz4hc.h>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "fast") != 0 && std::strcmp(argv[1], "hc") != 0))
    {
        std::fprintf(stderr, "usage: xisf_lz4_tool fast|hc < raw > block\n");
        return 2;
    }
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const int size = int(input.size());
    std::vector<char> block(size_t(LZ4_compressBound(size)));
    const int written = std::strcmp(argv[1], "hc") == 0
                            ? LZ4_compress_HC(input.data(), block.data(), size, int(block.size()), LZ4HC_CLEVEL_MAX)
                            : LZ4_compress_default(input.data(), block.data(), size, int(block.size()));
    if (written <= 0)
    {
        std::fprintf(stderr, "xisf_lz4_tool: compression failed\n");
        return 1;
    }
    std::fwrite(block.data(), 1, size_t(written), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
