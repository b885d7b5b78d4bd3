// Writes the interferograms and the set of one job case for the controller script, with the truth
// the program's result is checked against.
//
//   if_job_fixture CASE FOLDER SETNAME
//   if_job_fixture wftrms FILE         prints the RMS (nm) of the map that LoadWft reads
//
// CASE is single, noise, obstruction, autocollimation, rotated, long (24 copies of single) or changed (the mirror of
// single with 15 nm more oblique astigmatism; truth.ini also holds ChangeRmsNm, the RMS of that change after the same
// removal). The images are 1024 x
// 1024 16-bit PNG files of the engine tests' seeded generator (22 carrier fringes across the mirror), the set is
// FOLDER/SETNAME, and FOLDER/truth.ini holds [Truth] RmsNm: the RMS over the mirror of the injected wavefront after a
// least-squares removal of piston, tilt and defocus (for the rotated case, of the mirror's own wavefront without the
// stand's astigmatism).

#include "framework/image/OrvoWavefrontGrid.h"
#include "framework/image/OrvoWft.h"
#include "interferogram/engine/tests/IFCameraFile.h"
#include "interferogram/engine/tests/IFFringeFixture.h"
#include "interferogram/model/IFSet.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

using namespace interferogram;

namespace
{

constexpr double kLambda = 632.8;

struct TJobCase
{
    const char* Name;
    double Noise;
    double Obstruction;
    TIFTestType TestType;
    std::vector<double> Rotations; // one interferogram per rotation of the mirror
    int32_t Copies = 1;            // files holding the same interferogram, for an analysis that lasts
    double ChangeNm = 0;           // oblique astigmatism added to the mirror (nm RMS)
};

const TJobCase kCases[] = {
    {"single", 0, 0, TIFTestType::ttSinglePass, {0}},
    {"noise", 0.05, 0, TIFTestType::ttSinglePass, {0}},
    {"obstruction", 0, 0.25, TIFTestType::ttSinglePass, {0}},
    {"autocollimation", 0, 0, TIFTestType::ttAutocollimation, {0}},
    {"rotated", 0, 0, TIFTestType::ttSinglePass, {0, 45, 90, 135}},
    // Enough items that a stop written when the analysis starts finds it still running, however fast
    // one item is analysed.
    {"long", 0, 0, TIFTestType::ttSinglePass, {0}, 24},
    // The same mirror after a known change, for a comparison of two jobs.
    {"changed", 0, 0, TIFTestType::ttSinglePass, {0}, 1, 15},
};

// The mirror: 30 nm RMS spherical and 20 nm astigmatism (ANSI terms, in waves of unit RMS).
std::vector<double> MirrorTerms(const TJobCase& c)
{
    std::vector<double> z(13, 0.0);
    z[3] = c.ChangeNm / kLambda;
    z[5] = 20 / kLambda;
    z[12] = 30 / kLambda;
    return z;
}

// The RMS in nm of a wavefront (radians) over a mask after the least-squares removal of piston,
// tilt and defocus (1, x, y, x^2 + y^2 in pixel units about the centre).
double RmsWithoutFocus(const framework::TDoubleImage& wave, const framework::TByteMask& inside, double cx, double cy,
                       double r)
{
    std::array<std::array<double, 5>, 4> a{}; // normal equations with the right-hand side
    for (int32_t y = 0; y < wave.Height(); ++y)
        for (int32_t x = 0; x < wave.Width(); ++x)
        {
            if (!inside[y][x])
                continue;
            const double u = (x - cx) / r, v = (y - cy) / r;
            const double f[4] = {1, u, v, u * u + v * v};
            for (int i = 0; i < 4; ++i)
            {
                for (int j = 0; j < 4; ++j)
                    a[i][j] += f[i] * f[j];
                a[i][4] += f[i] * wave[y][x];
            }
        }
    for (int i = 0; i < 4; ++i) // Gauss-Jordan on the 4 x 4 system
    {
        for (int k = 0; k < 4; ++k)
        {
            if (k == i)
                continue;
            const double m = a[k][i] / a[i][i];
            for (int j = 0; j < 5; ++j)
                a[k][j] -= m * a[i][j];
        }
    }
    double sum2 = 0;
    int64_t n = 0;
    for (int32_t y = 0; y < wave.Height(); ++y)
        for (int32_t x = 0; x < wave.Width(); ++x)
        {
            if (!inside[y][x])
                continue;
            const double u = (x - cx) / r, v = (y - cy) / r;
            const double fit =
                a[0][4] / a[0][0] + a[1][4] / a[1][1] * u + a[2][4] / a[2][2] * v + a[3][4] / a[3][3] * (u * u + v * v);
            const double d = wave[y][x] - fit;
            sum2 += d * d;
            ++n;
        }
    return std::sqrt(sum2 / double(n)) * kLambda / (2 * std::numbers::pi);
}

if_fixture::TFringeParams Params(const TJobCase& c)
{
    if_fixture::TFringeParams p;
    p.Width = p.Height = 1024;
    p.CX = 515.3;
    p.CY = 507.4;
    p.R = 400;
    p.Fringes = 22;
    p.FringeAngle = 0.6;
    p.Mean = 20000;
    p.Background = 800;
    p.Contrast = 0.75;
    p.Noise = c.Noise;
    p.Obstruction = c.Obstruction;
    p.Seed = 18;
    return p;
}

int Fail(const std::string& text)
{
    std::fprintf(stderr, "if_job_fixture: %s\n", text.c_str());
    return 1;
}

} // namespace

// The RMS about the mean over the mask of the map a .wft file gives.
int PrintWftRms(const std::string& file)
{
    framework::TOrvoWftData data;
    const std::string error = framework::LoadWft(file, 0, 0, data);
    if (!error.empty())
        return Fail(file + ": " + error);
    double sum = 0, sum2 = 0;
    int64_t n = 0;
    for (int32_t y = 0; y < data.Map.Height(); ++y)
        for (int32_t x = 0; x < data.Map.Width(); ++x)
            if (data.Mask[y][x])
            {
                sum += data.Map[y][x];
                sum2 += data.Map[y][x] * data.Map[y][x];
                ++n;
            }
    if (n == 0)
        return Fail(file + ": empty mask");
    const double mean = sum / double(n);
    std::printf("%s\n", platform::FormatGeneral(std::sqrt(std::max(0.0, sum2 / double(n) - mean * mean)), 10).c_str());
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && argv[1] == std::string("wftrms"))
        return PrintWftRms(argv[2]);
    if (argc != 4)
        return Fail("usage: if_job_fixture CASE FOLDER SETNAME");
    const TJobCase* chosen = nullptr;
    for (const TJobCase& c : kCases)
        if (argv[1] == std::string(c.Name))
            chosen = &c;
    if (!chosen)
        return Fail(std::string("unknown case ") + argv[1]);
    const std::string folder = platform::IncludeTrailingPathDelimiter(argv[2]);
    if (!platform::ForceDirectories(folder))
        return Fail("cannot create " + folder);

    TIFMeasurement m;
    InitIFMeasurement(m);
    m.Optics.Title = std::string("Job case ") + chosen->Name;
    m.Optics.TestType = chosen->TestType;
    m.Optics.WavelengthNm = kLambda;
    m.Optics.ArtificialNull = false;
    m.Optics.ObstructionRatio = chosen->Obstruction;

    const std::vector<double> mirror = MirrorTerms(*chosen);
    // The stand's own astigmatism, the same in every picture of the rotated mirror.
    const double stand0 = 25 / kLambda, stand45 = -10 / kLambda;
    double truth = 0, changeTruth = 0;
    for (size_t i = 0; i < chosen->Rotations.size(); ++i)
    {
        const double rotation = chosen->Rotations[i];
        if_fixture::TFringeParams p = Params(*chosen);
        p.Seed += i;
        framework::TDoubleVector turned;
        // The mirror turned into the camera frame, as the combination turns it back.
        framework::RotateZernikeCoefficients(turned, framework::TDoubleVector(mirror.begin(), mirror.end()), -rotation);
        p.ZernikeWaves.assign(turned.begin(), turned.end());
        if (chosen->Rotations.size() > 1)
        {
            p.ZernikeWaves[5] += stand0;
            p.ZernikeWaves[3] += stand45;
        }
        const if_fixture::TFringeFixture f = if_fixture::MakeFringes(p);
        if (i == 0)
        {
            if (chosen->Rotations.size() > 1)
            {
                if_fixture::TFringeParams own = p;
                own.ZernikeWaves = mirror;
                const if_fixture::TFringeFixture g = if_fixture::MakeFringes(own);
                truth = RmsWithoutFocus(g.Wave, g.Inside, p.CX, p.CY, p.R);
            }
            else
                truth = RmsWithoutFocus(f.Wave, f.Inside, p.CX, p.CY, p.R);
            if (chosen->ChangeNm != 0)
            {
                if_fixture::TFringeParams change = p;
                change.ZernikeWaves.assign(4, 0.0);
                change.ZernikeWaves[3] = chosen->ChangeNm / kLambda;
                const if_fixture::TFringeFixture g = if_fixture::MakeFringes(change);
                changeTruth = RmsWithoutFocus(g.Wave, g.Inside, p.CX, p.CY, p.R);
            }
        }
        const std::string image = folder + "igram_" + std::to_string(int(rotation)) + ".png";
        const std::string error = if_fixture::WriteCameraFile(f.Image, image);
        if (!error.empty())
            return Fail(error);
        // The picture itself, then its copies under names of their own.
        for (int32_t k = 0; k < chosen->Copies; ++k)
        {
            std::string file = image;
            if (k > 0)
            {
                file = folder + "igram_" + std::to_string(int(rotation)) + "_" + std::to_string(k) + ".png";
                std::error_code failed;
                std::filesystem::copy_file(image, file, std::filesystem::copy_options::overwrite_existing, failed);
                if (failed)
                    return Fail("cannot copy " + image + ": " + failed.message());
            }
            TIFImageItem item = InitIFImageItem(file);
            item.RotationDeg = rotation;
            m.Items.push_back(std::move(item));
        }
    }
    try
    {
        SaveIFSet(m, folder + argv[3]);
    }
    catch (const std::exception& e)
    {
        return Fail(e.what());
    }
    std::string text = "[Truth]\r\nRmsNm=" + platform::FormatGeneral(truth, 15) +
                       "\r\nWavelengthNm=" + platform::FormatGeneral(kLambda, 15) + "\r\n";
    if (chosen->ChangeNm != 0)
        text += "ChangeRmsNm=" + platform::FormatGeneral(changeTruth, 15) + "\r\n";
    if (!platform::ReplaceFileContents(folder + "truth.ini", text))
        return Fail("cannot write " + folder + "truth.ini");
    return 0;
}
