// The single-Foucaultgram evaluation on images of the synthetic renderer: an image near the nulls
// with others at known knife steps; zone readings against the renderer's zone readings, the shadow
// width from the calibration images or entered, the statuses and the error table.

#include "foucault/engine/FoucaultSeries.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace foucault;

namespace
{

struct TSingle
{
    TSynthMirror Synth;
    TCouderZones Zones;
    TFoucaultImageItems Items;
};

// Images at the given knife readings, and one at the first reading with the knife moved out of
// the beam (5 mm across), which gives the fully lit level.
TSingle MakeSingle(std::initializer_list<double> knives, double noise = 0.005)
{
    TSingle s;
    s.Synth.ActualConic = -0.8;
    s.Synth.ImageSize = 300;
    s.Synth.PupilRadiusPx = 120;
    s.Synth.ShadowWidthMm = 0.1;
    s.Synth.NoiseSigma = noise;
    MakeEqualAreaZones(s.Zones, 6, s.Synth.Mirror.DiameterMm, 10);
    int k = 0;
    for (const double a : knives)
    {
        TFoucaultImageItem item;
        item.FileName = "single_" + std::to_string(k++) + ".fits";
        item.KnifeMm = a;
        item.Prepared = true;
        item.ChannelUsed = TOrvoChannel::ocLuminance;
        RenderSynthFoucaultgram(item.Data, s.Synth, a, 0);
        s.Items.push_back(std::move(item));
    }
    TFoucaultImageItem out = s.Items.front();
    out.FileName = "knife_out.fits";
    RenderSynthFoucaultgram(out.Data, s.Synth, out.KnifeMm, -5);
    s.Items.push_back(std::move(out));
    return s;
}

} // namespace

TEST(FoucaultSingle, ReadingsFromOneImageWithCalibrationImages)
{
    TSingle s = MakeSingle({1.0, 0.9, 1.1, 0.8, 1.2});
    for (const TSingleCalibration calib : {TSingleCalibration::scAuto, TSingleCalibration::scManual})
    {
        TImageSeriesOptions o = DefaultImageSeriesOptions();
        o.SingleCalib = calib;
        o.SingleWidthUm = 100;
        TSingleImageResult r;
        EvaluateSingleFoucaultgram(r, s.Items, 0, s.Synth.Mirror, s.Zones, o);
        ASSERT_TRUE(r.Valid) << r.Error;
        EXPECT_TRUE(r.PupilAuto);
        EXPECT_NEAR(r.ShadowWidth, 0.1, 0.01) << int(calib);
        EXPECT_EQ(r.CalibImages, calib == TSingleCalibration::scAuto ? 4 : 0);
        EXPECT_TRUE(r.LitFromKnifeOut);
        EXPECT_NEAR(r.LitLevel, 0.9, 0.01);
        EXPECT_EQ(r.ZonesInRange, 6);
        int within = 0;
        for (size_t z = 0; z < s.Zones.size(); ++z)
        {
            const double truth = SynthZoneReading(s.Synth, ZoneCentre(s.Synth.Mirror, s.Zones[z]));
            ASSERT_TRUE(std::isfinite(r.ZoneReading[z])) << z;
            EXPECT_NEAR(r.ZoneReading[z], truth, 0.05) << int(calib) << " zone " << z;
            within += std::abs(r.ZoneReading[z] - truth) < 3 * r.ZoneSigma[z] ? 1 : 0;
            EXPECT_NEAR(r.ZoneReading[z], truth, 0.005) << int(calib) << " zone " << z;
            EXPECT_EQ(r.ZoneNote[z].rfind("nodes ", 0), 0u);
            std::printf("calib %d zone %zu reading %.4f truth %.4f sigma %.4f (%s)\n", int(calib), z, r.ZoneReading[z],
                        truth, r.ZoneSigma[z], r.ZoneNote[z].c_str());
        }
        // With the measured width its uncertainty enters the sigmas; an entered width has none, and
        // the sigmas of the fit alone are below the method's own bias (about 1 um of reading).
        if (calib == TSingleCalibration::scAuto)
        {
            EXPECT_GE(within, 5);
        }
        std::printf("width %.4f +- %.4f mm, side %d, lit %.3f (%d frames, knife out %d)\n%s\n", r.ShadowWidth,
                    r.ShadowWidthSigma, r.KnifeSide, r.LitLevel, r.LitFrames, int(r.LitFromKnifeOut), r.Notes.c_str());
        // The map holds the transverse ray position of the fitted pixels.
        int32_t mapped = 0;
        for (int32_t y = 0; y < r.Map.Height(); ++y)
            for (int32_t x = 0; x < r.Map.Width(); ++x)
                mapped += std::isfinite(r.Map[y][x]) ? 1 : 0;
        EXPECT_GE(mapped, 200);
        // The largest transverse ray position of the map against the renderer's ray at the knife
        // plane for the same pixels (micrometres across the knife edge).
        double mapMax = 0, rayMax = 0;
        const double c = (s.Synth.ImageSize - 1) / 2.0, a = s.Synth.Mirror.DiameterMm / 2;
        const double zk = s.Synth.Mirror.RocMm + r.KnifeMm;
        for (int32_t y = 0; y < r.Map.Height(); ++y)
            for (int32_t x = 0; x < r.Map.Width(); ++x)
                if (std::isfinite(r.Map[y][x]))
                {
                    const double A = x - c, B = y - c;
                    const double rho = std::hypot(A, B) / s.Synth.PupilRadiusPx * a;
                    double z, m, rx, rz;
                    SynthSurface(s.Synth, rho, z, m);
                    ReflectRay(rho, z, m, zk, rx, rz);
                    const double P = (rho + (zk - z) / rz * rx) * std::cos(std::atan2(-B, A));
                    mapMax = std::max(mapMax, std::abs(r.Map[y][x]));
                    rayMax = std::max(rayMax, std::abs(P) * 1000);
                }
        std::printf("largest transverse ray position: map %.1f um, rays %.1f um\n", mapMax, rayMax);
        EXPECT_NEAR(mapMax, rayMax, 0.1 * rayMax);
        EXPECT_EQ(r.NodeRadius.size(), r.NodeReading.size());
        // A run from these readings enters the evaluation like typed ones.
        TReadingRun run;
        run.FromSingle = true;
        run.Values = r.ZoneReading;
        run.Sigmas = r.ZoneSigma;
        const TFoucaultResult f = EvaluateFoucault(s.Synth.Mirror, s.Zones, {run});
        ASSERT_TRUE(f.Ok);
        EXPECT_TRUE(f.FromSingleImage);
    }
}

TEST(FoucaultSingle, ErrorTable)
{
    struct Case
    {
        const char* what;
        std::function<void(TSingle&, TImageSeriesOptions&, int32_t&)> make;
        std::string error;
    };
    const Case cases[] = {
        {"no image", [](TSingle&, TImageSeriesOptions&, int32_t& i) { i = -1; }, "Select the image to evaluate."},
        {"past the end", [](TSingle& s, TImageSeriesOptions&, int32_t& i) { i = int32_t(s.Items.size()); },
         "Select the image to evaluate."},
        {"no pupil",
         [](TSingle& s, TImageSeriesOptions&, int32_t&)
         {
             for (auto& item : s.Items)
                 item.Data.Fill(0);
         },
         "The pupil was not found - enter it by hand."},
        {"nothing lit",
         [](TSingle& s, TImageSeriesOptions& o, int32_t&)
         {
             // A dark pupil in a bright surround.
             o.Pupil = {149.5, 149.5, 120, true};
             for (auto& item : s.Items)
                 for (int32_t y = 0; y < item.Data.Height(); ++y)
                     for (int32_t x = 0; x < item.Data.Width(); ++x)
                         item.Data[y][x] = std::hypot(x - 149.5, y - 149.5) <= 120 ? 0.0 : 0.5;
         },
         "The fully lit level of the pupil is not known: less than 8 % of the pupil is lit (add an image with the "
         "knife out of the beam or move the knife)."},
        {"pupil too small for the zones",
         [](TSingle& s, TImageSeriesOptions& o, int32_t&)
         {
             o.Pupil = {149.5, 149.5, 40, true};
             s.Zones = {{97, 99}, {99, 99.5}};
         },
         "The pupil is too small for the zones."},
        {"a pupil of a few pixels",
         [](TSingle&, TImageSeriesOptions& o, int32_t&) {
             o.Pupil = {149.5, 149.5, 1.2, true};
         },
         "?"},
        {"single image, automatic", [](TSingle& s, TImageSeriesOptions&, int32_t&) { s.Items.resize(1); },
         "Automatic calibration: no other enabled image at a different knife reading with the shadow over the same "
         "part of the pupil - add one or enter the shadow width."},
        {"entered width, sphere",
         [](TSingle& s, TImageSeriesOptions& o, int32_t&)
         {
             s.Items.resize(1);
             s.Synth.Mirror.ConicTarget = 0;
             o.SingleCalib = TSingleCalibration::scManual;
         },
         "With the entered shadow width the side of the knife is not known (the trend of the readings is not clear) - "
         "use the automatic calibration (another image at a different knife reading)."},
        {"entered width, no trend",
         [](TSingle& s, TImageSeriesOptions& o, int32_t&)
         {
             // A spherical mirror against a paraboloid target: every zone has the same null, so
             // the readings show no trend of the target conic.
             s.Synth.ActualConic = 0;
             for (auto& item : s.Items)
                 RenderSynthFoucaultgram(item.Data, s.Synth, item.KnifeMm, item.FileName == "knife_out.fits" ? -5 : 0);
             o.SingleCalib = TSingleCalibration::scManual;
         },
         "With the entered shadow width the side of the knife is not known (the trend of the readings is not clear) - "
         "use the automatic calibration (another image at a different knife reading)."},
        {"one zone", [](TSingle& s, TImageSeriesOptions&, int32_t&) { s.Zones.resize(1); }, "?"},
        {"a sharp knife edge",
         [](TSingle& s, TImageSeriesOptions&, int32_t&)
         {
             // A pinhole source: only the smoothing leaves a grey seam along the shadow's edge.
             s.Synth.ShadowWidthMm = 1e-5;
             s.Synth.NoiseSigma = 0;
             for (auto& item : s.Items)
                 RenderSynthFoucaultgram(item.Data, s.Synth, item.KnifeMm, item.FileName == "knife_out.fits" ? -5 : 0);
         },
         "Fewer than 2 zones in the linear range of the knife."},
    };
    for (const Case& c : cases)
    {
        TSingle s = MakeSingle({1.0, 0.9, 1.1});
        TImageSeriesOptions o = DefaultImageSeriesOptions();
        int32_t index = 0;
        c.make(s, o, index);
        TSingleImageResult r;
        ASSERT_NO_THROW(EvaluateSingleFoucaultgram(r, s.Items, index, s.Synth.Mirror, s.Zones, o)) << c.what;
        EXPECT_FALSE(r.Valid) << c.what;
        if (c.error == "?")
            EXPECT_FALSE(r.Error.empty()) << c.what;
        else
            EXPECT_EQ(r.Error, c.error) << c.what;
        std::printf("%-26s %s [%s]\n", c.what, r.Error.c_str(), r.Notes.c_str());
    }
}
