#pragma once
// PNG pictures for the protocol export tests, written with libpng.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <png.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

namespace orvo_test
{

// A w x h gradient picture; with alpha, its left half is transparent.
inline void WritePng(const std::string& fileName, uint32_t w, uint32_t h, bool alpha = false)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const uint32_t channels = alpha ? 4 : 3;
    std::vector<uint8_t> pixels(size_t(w) * h * channels);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c)
        {
            uint8_t* p = &pixels[(size_t(r) * w + c) * channels];
            p[0] = uint8_t(c * 255 / (w > 1 ? w - 1 : 1));
            p[1] = uint8_t(r * 255 / (h > 1 ? h - 1 : 1));
            p[2] = 128;
            if (alpha)
                p[3] = c < w / 2 ? 0 : 255;
        }
    if (!png_image_write_to_file(&image, fileName.c_str(), 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("cannot write " + fileName + ": " + image.message);
}

// A PNG file whose header claims w x h pixels but that holds the pixels of a 1 x 1 picture: the
// size a decoder would allocate comes from the file.
inline void WritePngClaimingSize(const std::string& fileName, uint32_t w, uint32_t h)
{
    WritePng(fileName, 1, 1);
    std::FILE* f = std::fopen(fileName.c_str(), "r+b");
    if (!f)
        throw std::runtime_error("cannot open " + fileName);
    // Signature (8), IHDR length (4), "IHDR" (4), then width and height, big-endian.
    uint8_t chunk[4 + 13];
    std::fseek(f, 12, SEEK_SET);
    if (std::fread(chunk, 1, sizeof chunk, f) != sizeof chunk)
        throw std::runtime_error("short file " + fileName);
    for (int i = 0; i < 4; ++i)
    {
        chunk[4 + i] = uint8_t(w >> (24 - 8 * i));
        chunk[8 + i] = uint8_t(h >> (24 - 8 * i));
    }
    const uint32_t crc = uint32_t(crc32(0, chunk, sizeof chunk));
    const uint8_t crcBytes[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    std::fseek(f, 12, SEEK_SET);
    std::fwrite(chunk, 1, sizeof chunk, f);
    std::fwrite(crcBytes, 1, 4, f);
    std::fclose(f);
}

// Sets a file's modification time `secondsAgo` seconds into the past.
inline void AgeFile(const std::string& fileName, int secondsAgo)
{
    // To the nanosecond: a whole-second time would make the file up to a second older still.
    timespec then{};
    clock_gettime(CLOCK_REALTIME, &then);
    then.tv_sec -= secondsAgo;
    const timespec times[2] = {then, then};
    if (utimensat(AT_FDCWD, fileName.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot age " + fileName);
}

} // namespace orvo_test
