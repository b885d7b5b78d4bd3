#pragma once
// Rendered interferograms for the window tests: straight carrier fringes inside a bright mirror
// disc on a dark ground, with an optional dark central shadow, written as 8-bit PNG files.

#include <string>

namespace iftest
{

struct TFringeDisc
{
    int Width = 320;
    int Height = 240;
    double CX = 160;
    double CY = 120;
    double R = 90;
    double Obstruction = 0; // shadow diameter / disc diameter
    double PeriodPx = 9;
};

// Writes the picture and returns the file name.
std::string WriteFringeDisc(const std::string& fileName, const TFringeDisc& disc = {});
// A small wavefront map in the exchange format.
std::string WriteWavefrontFile(const std::string& fileName);

} // namespace iftest
