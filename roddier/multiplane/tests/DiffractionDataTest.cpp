// The multi-plane data model: option defaults, plane records and texts, the validation of a plane
// and of a plane list, the pupils (area against the analytic one, RMS-normalised amplitude
// terms) and their construction errors.

#include "roddier/multiplane/DiffractionData.h"

#include "platform/classlib/Exception.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>

namespace
{

using namespace roddier;

template <class F> std::string Raised(F&& f)
{
    try
    {
        f();
    }
    catch (const platform::Exception& e)
    {
        return e.what();
    }
    return "";
}

TEST(DiffractionData, DefaultOptionsOnAZeroedRecord)
{
    const TDiffractionOptions o = DefaultDiffractionOptions();
    struct TRow
    {
        const char* Name;
        double Got, Want;
    };
    const TRow rows[] = {
        {"Order", double(o.Order), 8},
        {"Propagation", double(o.Propagation), double(TDiffractionPropagation::dpmFocalScale)},
        {"PositionMode", double(o.PositionMode), double(TDiffractionPositionMode::dpoCalibrated)},
        {"Start", double(o.Start), double(TDiffractionInitialization::dinAuto)},
        {"GivenStart", double(o.GivenStart.size()), 0},
        {"PupilSamples", double(o.PupilSamples), 0},
        {"GridSize", double(o.GridSize), 0},
        {"PixelSubsamples", double(o.PixelSubsamples), 4},
        {"MinPad", double(o.MinPad), 4},
        {"PupilEdgeSubsamples", double(o.PupilEdgeSubsamples), 8},
        {"MaxIterations", double(o.MaxIterations), 60},
        {"FitShifts", double(o.FitShifts), 1},
        {"UserWeights", double(o.UserWeights), 1},
        {"Variance", double(o.Variance), double(TDiffractionVarianceModel::dvmBackground)},
        {"Criterion", double(o.Criterion), double(TDiffractionCriterion::dcLeastSquares)},
        {"FitBackground", double(o.FitBackground), 1},
        {"LeaveOneOut", double(o.LeaveOneOut), 0},
        {"EstimateGain", double(o.EstimateGain), 1},
        {"StartAstigmatismNm", o.StartAstigmatismNm, 0},
        {"OutputRadiusPx", double(o.OutputRadiusPx), 100},
        {"FitPlanePositions", double(o.FitPlanePositions), 0},
        {"DiscScale", double(o.DiscScale), double(TDiscScaleMode::dsmCheck)},
        {"ObstructionFromDiscs", double(o.ObstructionFromDiscs), double(TDiscScaleMode::dsmCheck)},
        {"PupilShapeFromDiscs", double(o.PupilShapeFromDiscs), double(TDiscScaleMode::dsmCheck)},
        {"ObstructionOffsetFromDiscs", double(o.ObstructionOffsetFromDiscs), double(TDiscScaleMode::dsmCheck)},
        {"AmplitudeFromResiduals", double(o.AmplitudeFromResiduals), 0},
        {"RemeasureWithFit", double(o.RemeasureWithFit), 0},
        {"PreviousCoefficients", double(o.PreviousCoefficients.size()), 0},
        {"MaskEdgeDefects", double(o.MaskEdgeDefects), 0},
        {"DefectAngles", double(o.DefectAngles.size()), 0},
        {"WeightCheck", double(o.WeightCheck), 0},
        {"ExactDefocus", double(o.ExactDefocus), 0},
        {"BandNm", o.BandNm, 0},
        {"BandSamples", double(o.BandSamples), 0},
        {"FitBlur", double(o.FitBlur), 0},
        {"FitPupilAmplitude", double(o.FitPupilAmplitude), 0},
        {"AmplitudeOrder", double(o.AmplitudeOrder), 4},
        {"FitComaSlope", double(o.FitComaSlope), 0},
        {"RemoveTilt", double(o.RemoveTilt), 1},
        {"RemoveDefocus", double(o.RemoveDefocus), 1},
        {"RemoveComa", double(o.RemoveComa), 0},
        {"RemoveAstigmatism", double(o.RemoveAstigmatism), 0},
        {"RemoveSpherical", double(o.RemoveSpherical), 0},
        {"Autocollimation", double(o.Autocollimation), 0},
    };
    for (const TRow& r : rows)
        EXPECT_EQ(r.Got, r.Want) << r.Name;

    TDiffractionDiagnostics d;
    d.Warnings = "old";
    ResetDiffractionDiagnostics(d);
    EXPECT_TRUE(d.Warnings.empty());
    EXPECT_TRUE(std::isnan(d.EstimatedGain) && std::isnan(d.OddRmsPercent) && std::isnan(d.StartAstigmatismNm));
    EXPECT_EQ(d.FinalJ, 0.0);
}

TMeasurementPlane Plane(double z, const std::string& name = "p", int32_t w = 20, int32_t h = 20)
{
    TMeasurementPlane p;
    InitMeasurementPlane(p, name);
    p.Image = framework::TDoubleImage(h, w, 1.0);
    p.PitchXUm = p.PitchYUm = 3.76;
    if (!std::isnan(z))
        SetKnownPosition(p, TPlanePositionSource::ppsFocuser, z, 0);
    return p;
}

TEST(DiffractionData, PlaneRecordAndTexts)
{
    TMeasurementPlane p;
    p.ExposureS = 5;
    InitMeasurementPlane(p, "a.fits");
    EXPECT_TRUE(p.Enabled);
    EXPECT_FALSE(p.HasPosition);
    EXPECT_TRUE(std::isnan(p.ZMm) && std::isnan(p.CentreX) && std::isnan(p.CentreY));
    EXPECT_EQ(p.ExposureS, 0.0);
    EXPECT_EQ(p.Weight, 1.0);
    EXPECT_EQ(PlanePositionText(p), "z unknown");
    EXPECT_EQ(Raised([&] { SetKnownPosition(p, TPlanePositionSource::ppsUnknown, 1, 0); }),
              "A known plane position needs a position source.");
    SetKnownPosition(p, TPlanePositionSource::ppsExplicit, -0.0, 0);
    EXPECT_FALSE(std::signbit(p.ZMm));
    EXPECT_EQ(PlanePositionText(p), "z = 0.0000 mm (focus, explicit)");
    SetKnownPosition(p, TPlanePositionSource::ppsFocuser, -2.5, 0);
    EXPECT_EQ(PlanePositionText(p), "z = -2.5000 mm (intra, focuser)");
    SetKnownPosition(p, TPlanePositionSource::ppsDiscEstimate, 3, 0.05);
    EXPECT_EQ(PlanePositionText(p), "z = +3.0000 mm (extra, disc estimate, sigma 0.0500 mm)");
    SetKnownPosition(p, TPlanePositionSource::ppsLegacy, std::numeric_limits<double>::infinity(), 0);
    EXPECT_EQ(PlanePositionText(p), "z unknown");
    EXPECT_EQ(PositionSourceName(TPlanePositionSource::ppsLegacy), "migrated INTRA/EXTRA");
    EXPECT_EQ(PlaneKindName(TPlaneKind::plkUnknown), "unknown");

    TMeasurementPlaneArray planes(3);
    planes[0].Name = "in";
    planes[1].FileName = "/data/night/extra.fits";
    EXPECT_EQ(PlaneLabel(planes, 0), "plane 1 \"in\"");
    EXPECT_EQ(PlaneLabel(planes, 1), "plane 2 \"extra.fits\"");
    EXPECT_EQ(PlaneLabel(planes, 2), "plane 3");
    EXPECT_TRUE(SamePosition(1.0, 1.0 + 1e-7));
    EXPECT_FALSE(SamePosition(1.0, 1.0 + 2e-6));

    std::string t;
    AppendPlaneMessage(t, "a");
    AppendPlaneMessage(t, "");
    AppendPlaneMessage(t, "b");
    EXPECT_EQ(t, "a; b");
}

TEST(DiffractionData, CheckMeasurementPlaneMessagesInOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct TCase
    {
        const char* What;
        std::function<void(TMeasurementPlane&)> Change;
        std::string Want;
    };
    const std::vector<TCase> cases = {
        {"clean", [](TMeasurementPlane&) {}, ""},
        {"small",
         [](TMeasurementPlane& p)
         {
             p.Image = framework::TDoubleImage(15, 40, 1.0);
             p.ValidMask = framework::TByteMask(3, 3, 0);
         },
         "image 40 x 15 px is smaller than 16 x 16"},
        {"empty", [](TMeasurementPlane& p) { p.Image = framework::TDoubleImage(); },
         "image 0 x 0 px is smaller than 16 x 16"},
        {"mask size", [](TMeasurementPlane& p) { p.ValidMask = framework::TByteMask(20, 19, 1); },
         "valid-pixel mask does not match the image size"},
        {"few valid",
         [](TMeasurementPlane& p)
         {
             p.ValidMask = framework::TByteMask(20, 20, 0);
             for (int j = 0; j < 10; ++j)
                 p.ValidMask[0][j] = 1;
         },
         "only 10 valid pixels (at least 64 needed)"},
        {"everything",
         [&](TMeasurementPlane& p)
         {
             p.HasPosition = false;
             p.SigmaMm = -1;
             p.PitchYUm = nan;
             p.Rotation = nan;
             p.GainElectronsPerADU = -1;
             p.SaturationADU = nan;
             p.Weight = 0;
             p.WavelengthNm = -5;
         },
         "axial position unknown (enter the signed position z; 0 = focus); position uncertainty must be finite and "
         ">= 0; pixel pitch must be positive; detector rotation is not finite; exposure, gain and read noise must be "
         "finite and >= 0 (0 = unknown); saturation level must be finite and >= 0 (0 = unknown); user weight must be "
         "positive (disable the plane instead); wavelength must be finite and >= 0 (0 = instrument wavelength)"},
        {"nan position", [&](TMeasurementPlane& p) { p.ZMm = nan; }, "axial position is not a finite number"},
        {"no source", [](TMeasurementPlane& p) { p.Source = TPlanePositionSource::ppsUnknown; },
         "known position without a source"},
        {"inf weight", [](TMeasurementPlane& p) { p.Weight = std::numeric_limits<double>::infinity(); },
         "user weight must be positive (disable the plane instead)"},
    };
    for (const TCase& c : cases)
    {
        TMeasurementPlane p = Plane(1.0);
        c.Change(p);
        EXPECT_EQ(CheckMeasurementPlane(p), c.Want) << c.What;
    }
}

TEST(DiffractionData, ValidatePlaneLists)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string oneSide = "all planes on one side of the focus (allowed; check the sign of the positions)";
    struct TCase
    {
        std::vector<double> Z; // NaN: position unknown
        std::vector<bool> Enabled;
        bool Ok;
        std::string Errors, Warnings;
    };
    const std::vector<TCase> cases = {
        {{3, 3},
         {},
         false,
         "at least two different axial positions are required (2 planes, 1 position); repeated images of one position "
         "add no axial diversity",
         "1 plane(s) repeat an already used position (no new axial diversity)"},
        {{-3, 3, 3}, {}, true, "", "1 plane(s) repeat an already used position (no new axial diversity)"},
        {{-2, -4}, {}, true, "", oneSide},
        {{-2, -4, 0}, {}, true, "", ""},
        {{-2, 2 + 1e-7}, {}, true, "", ""},
        {{-2, nan, 2},
         {},
         false,
         "plane 2 \"p2\": axial position unknown (enter the signed position z; 0 = focus)",
         ""},
        {{-2, 2, 4}, {true, true, false}, true, "", "1 disabled plane(s) ignored"},
        {{-2}, {}, false, "at least two enabled planes are required (1 enabled)", ""},
        {{}, {}, false, "at least two enabled planes are required (0 enabled)", ""},
        {{1, 1 + 1e-7},
         {},
         false,
         "at least two different axial positions are required (2 planes, 1 position); repeated images of one position "
         "add no axial diversity",
         "1 plane(s) repeat an already used position (no new axial diversity)"},
    };
    for (const TCase& c : cases)
    {
        TMeasurementPlaneArray planes;
        for (size_t i = 0; i < c.Z.size(); ++i)
        {
            planes.push_back(Plane(c.Z[i], "p" + std::to_string(i + 1)));
            if (!c.Enabled.empty())
                planes.back().Enabled = c.Enabled[i];
        }
        std::string errors = "x", warnings = "y";
        EXPECT_EQ(ValidatePlanes(planes, errors, warnings), c.Ok) << errors;
        EXPECT_EQ(errors, c.Errors);
        EXPECT_EQ(warnings, c.Warnings);
    }
    TMeasurementPlaneArray planes = {Plane(-1), Plane(1), Plane(1), Plane(2)};
    EXPECT_EQ(CountDistinctPositions(planes), 3);
}

double AmplitudeSum(const TPupilModel& p)
{
    double s = 0;
    for (int32_t k = 0; k < p.Samples * p.Samples; ++k)
        s += p.Amplitude.Data()[k];
    return s;
}

TEST(DiffractionData, PupilAreasAndAmplitudeTerms)
{
    const double pi = std::numbers::pi;
    struct TCase
    {
        int32_t N, S;
        double Obstruction, OffX;
        std::vector<double> Harmonics;
        double Area; // mm^2 of a 100 mm aperture
    };
    // Area of r(theta) = 1 + a cos(k theta): pi (1 + a^2 / 2), times 50^2 mm^2.
    const std::vector<TCase> cases = {
        {128, 8, 0, 0, {}, pi * 2500},
        {128, 8, 0.3, 0, {}, pi * 2500 * (1 - 0.09)},
        {160, 8, 0.25, 0.1, {}, pi * 2500 * (1 - 0.0625)},
        {160, 8, 0.2, 0, {0.1, 0, 0, 0.05}, pi * 2500 * (1 + 0.005 + 0.00125 - 0.04)},
    };
    for (const TCase& c : cases)
    {
        TPupilModel p;
        BuildPupil(p, c.N, c.S, c.Harmonics, 100, c.Obstruction, 1000, 550, c.OffX, 0);
        const double area = AmplitudeSum(p) * p.SamplePitchMm * p.SamplePitchMm;
        EXPECT_NEAR(area / c.Area, 1, 0.005) << c.N << " " << c.Obstruction;
        std::string error;
        EXPECT_TRUE(CheckPupilModel(p, error)) << error;
    }
    TPupilModel deformed;
    BuildPupil(deformed, 64, 4, {0.2, 0}, 100, 0, 1000, 550, 0, 0);
    EXPECT_DOUBLE_EQ(deformed.GridScale, 1.21);
    EXPECT_DOUBLE_EQ(GridDiameter(deformed), 121);

    // Log-amplitude terms multiply the amplitude by exp(c Z).
    TPupilModel src;
    BuildCircularPupil(src, 64, 4, 100, 0, 1000, 550);
    src.AmplitudeN = {2};
    src.AmplitudeM = {0};
    src.AmplitudeCoefficients = {0.1};
    TPupilModel rebuilt;
    RebuildPupil(rebuilt, src, 64, 4);
    const int32_t centre = 32;
    const double x = (centre - 31.5) / 32, rho = std::hypot(x, x);
    EXPECT_NEAR(rebuilt.Amplitude[centre][centre], std::exp(0.1 * std::sqrt(3.0) * (2 * rho * rho - 1)), 1e-12);

    // RMS normalisation: the mean square over the unit disc by midpoint quadrature in rho and theta.
    for (int32_t n = 0; n <= 8; ++n)
        for (int32_t m = -n; m <= n; m += 2)
        {
            const int32_t nr = 2000, nt = 64; // the theta sum is exact for these orders
            double sum = 0;
            for (int32_t i = 0; i < nr; ++i)
                for (int32_t j = 0; j < nt; ++j)
                {
                    const double r = (i + 0.5) / nr, t = (j + 0.5) / nt * 2 * pi;
                    const double v = AmplitudeZernikeTerm(n, m, r, t);
                    sum += v * v * r;
                }
            EXPECT_NEAR(sum * (1.0 / nr) * (2 * pi / nt) / pi, 1, 1e-3) << n << " " << m;
        }
}

TEST(DiffractionData, PupilErrors)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TPupilModel p;
    EXPECT_EQ(Raised([&] { BuildCircularPupil(p, 15, 4, 100, 0, 1000, 550); }),
              "Pupil grid needs at least 16 samples across.");
    EXPECT_EQ(Raised([&] { BuildCircularPupil(p, 16, 4, 100, 0.94, 1000, 550); }), "");
    for (double obstruction : {0.95, nan, -0.1})
        EXPECT_EQ(Raised([&] { BuildCircularPupil(p, 16, 4, 100, obstruction, 1000, 550); }),
                  "Invalid pupil diameter or obstruction.");
    EXPECT_EQ(Raised([&] { BuildCircularPupil(p, 16, 4, nan, 0, 1000, 550); }),
              "Invalid pupil diameter or obstruction.");
    EXPECT_EQ(Raised(
                  [&] {
                      BuildPupil(p, 32, 4, {0.21, 0}, 100, 0, 1000, 550, 0, 0);
                  }),
              "Pupil boundary deformation above 20 %.");
    EXPECT_EQ(Raised(
                  [&] {
                      BuildPupil(p, 32, 4, {0.15, 0, 0, 0.06}, 100, 0, 1000, 550, 0, 0);
                  }),
              "Pupil boundary deformation above 20 %.");
    EXPECT_EQ(Raised(
                  [&] {
                      BuildPupil(p, 32, 4, {nan, 0}, 100, 0, 1000, 550, 0, 0);
                  }),
              "Pupil boundary deformation above 20 %.");
    EXPECT_NE(Raised([&] { BuildCircularPupil(p, 1 << 20, 4, 100, 0, 1000, 550); }), "");

    std::string error;
    TPupilModel empty;
    EXPECT_FALSE(CheckPupilModel(empty, error));
    EXPECT_EQ(error, "pupil grid needs at least 16 samples across; pupil diameter must be positive; pupil sample pitch "
                     "must be positive; reference focal length must be positive; wavelength must be positive");
    BuildCircularPupil(p, 32, 1, 100, 0, 1000, 550);
    TPupilModel bad(p);
    bad.Amplitude = framework::TDoubleImage(31, 32);
    EXPECT_FALSE(CheckPupilModel(bad, error));
    EXPECT_EQ(error, "pupil mask / amplitude do not match the pupil grid");
    bad = TPupilModel(p);
    bad.Mask = framework::TByteMask(32, 31);
    EXPECT_FALSE(CheckPupilModel(bad, error));
    EXPECT_EQ(error, "pupil mask is not square");
    bad = TPupilModel(p);
    bad.Mask = framework::TByteMask(32, 32, 0);
    EXPECT_FALSE(CheckPupilModel(bad, error));
    EXPECT_EQ(error, "pupil has too few samples inside the aperture");
}

} // namespace

namespace
{

using namespace roddier;

template <class T> std::vector<T> ReadRaw(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<T> v;
    T x;
    while (in.read(reinterpret_cast<char*>(&x), sizeof x))
        v.push_back(x);
    return v;
}

TEST(DiffractionData, PupilsEqualAnIndependentNumpyConstruction)
{
    const std::string dir = orvo::testing::GeneratedDir("roddier/multiplane/tests/pupil_oracle.py");
    TPupilModel circ, deformed, source, amp;
    BuildCircularPupil(circ, 64, 8, 100, 0.3, 1000, 550);
    BuildPupil(deformed, 64, 4, {0.05, 0.02, 0, 0.03}, 100, 0.25, 1000, 550, 0.05, -0.03);
    BuildPupil(source, 20, 1, {0.04, 0}, 100, 0.2, 1000, 550, 0, 0.02);
    source.AmplitudeN = {2, 2, 3, 4};
    source.AmplitudeM = {0, 2, -1, 0};
    source.AmplitudeCoefficients = {0.1, -0.05, 0.07, 0.02};
    RebuildPupil(amp, source, 48, 4);
    const std::pair<const char*, const TPupilModel*> cases[] = {
        {"circ", &circ}, {"deformed", &deformed}, {"amp", &amp}};
    for (const auto& [name, pupil] : cases)
    {
        const auto mask = ReadRaw<uint8_t>(dir + "/" + name + "_mask.bin");
        const auto ampl = ReadRaw<double>(dir + "/" + name + "_amp.bin");
        const size_t n = static_cast<size_t>(pupil->Samples) * pupil->Samples;
        ASSERT_EQ(mask.size(), n) << name;
        ASSERT_EQ(ampl.size(), n) << name;
        int32_t maskDiff = 0;
        double ampDiff = 0;
        for (size_t k = 0; k < n; ++k)
        {
            maskDiff += mask[k] != pupil->Mask.Data()[k];
            ampDiff = std::max(ampDiff, std::abs(ampl[k] - pupil->Amplitude.Data()[k]));
        }
        EXPECT_EQ(maskDiff, 0) << name;
        EXPECT_LE(ampDiff, 1e-12) << name;
    }
}

} // namespace
