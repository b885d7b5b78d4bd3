#pragma once
// Rendered Foucaultgrams written as 32-bit float FITS files for the tests and benchmarks.
#include "foucault/engine/FoucaultImages.h"
#include "framework/image/FitsSimple.h"
#include "testing/OrvoTesting.h"

#include <string>

namespace foucault_test
{

inline void WriteFits(const std::string& file, const foucault::TDoubleImage& image)
{
    framework::TFitsCardWriter cards;
    cards.AddBool("SIMPLE", true, "");
    cards.AddInt("BITPIX", -32, "");
    cards.AddInt("NAXIS", 2, "");
    cards.AddInt("NAXIS1", image.Width(), "");
    cards.AddInt("NAXIS2", image.Height(), "");
    cards.Finish();
    const size_t w = size_t(image.Width()), h = size_t(image.Height());
    // FITS rows run from the bottom up.
    const std::string data = framework::FitsDataFloat(
        1, w * h, [&](size_t, size_t i) { return image[int32_t(h - 1 - i / w)][int32_t(i % w)]; });
    orvo::testing::WriteTextFile(file, cards.Text() + data);
}

} // namespace foucault_test
