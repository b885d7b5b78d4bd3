// The series evaluation on Foucaultgrams of the synthetic renderer (checked against the
// generator's three-dimensional ray trace in FoucaultPrepareTest): nulls against the renderer's
// zone readings, the conic of the resulting run, the window geometry, the lateral knife position
// and shadow width, the zone statuses, the error table and the notes.

#include "foucault/engine/FoucaultSeries.h"

#include "platform/classlib/Format.h"
#include "platform/os/Parallel.h"
#include "testing/OrvoRecorded.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace foucault;

namespace
{

// Renders series of Foucaultgrams for a known mirror, evaluates them and compares the nulls,
// widths, notes and errors with the figures put into the renderer. TSeries keeps the synthetic
// mirror, the zones and the images together, because the truth for a null is computed from the
// same mirror and zones that the images were made with. MakeSeries fills it, and a test then
// changes single items or options before the evaluation. The tests at the end turn whole results
// into text records: one compares them bit for bit between thread counts, the other compares them
// within a tolerance with a recorded file.
struct TSeries
{
    TSynthMirror Synth;
    TCouderZones Zones;
    TFoucaultImageItems Items;
};

// Renders one image per knife position. The optional function gives the lateral knife offset for
// image number k; without it the offset is 0. The actual conic belongs to the synthetic mirror and
// not to the nominal one, which is what the evaluation is handed.
TSeries MakeSeries(double actual, TFoucaultSource source, double from, double to, double step, double noise = 0,
                   const std::function<double(int)>& lateral = nullptr)
{
    TSeries s;
    s.Synth.Mirror.Source = source;
    s.Synth.ActualConic = actual;
    s.Synth.ImageSize = 300;
    s.Synth.PupilRadiusPx = 120;
    s.Synth.NoiseSigma = noise;
    MakeEqualAreaZones(s.Zones, 6, s.Synth.Mirror.DiameterMm, 10);
    int k = 0;
    // The position grows by repeated addition, so it can end a few bits above the upper limit; the
    // slack of 1e-9 keeps the last image. From -0.2 to 2.2 in steps of 0.1 this gives 25 images.
    for (double a = from; a <= to + 1e-9; a += step, ++k)
    {
        TFoucaultImageItem item;
        item.FileName = "synth_" + std::to_string(k) + ".fits";
        item.KnifeMm = a;
        // Marked as prepared, so the evaluation takes the rendered pixels and does not try to open
        // the file name, which exists as a label for messages only.
        item.Prepared = true;
        item.Bin = 1;
        item.ChannelUsed = TOrvoChannel::ocLuminance;
        RenderSynthFoucaultgram(item.Data, s.Synth, a, lateral ? lateral(k) : 0.0);
        s.Items.push_back(std::move(item));
    }
    return s;
}

} // namespace

TEST(FoucaultSeries, NoiseFreeNullsAreTheZoneReadings)
{
    for (const TFoucaultSource source : {TFoucaultSource::fsMoving, TFoucaultSource::fsFixed})
    {
        // A fixed source makes the knife travel twice as long as a moving one. With the conic -0.8
        // the reading at the edge is about 0.8 * 100 * 100 / (2 * 2000) = 2.0 mm for the moving
        // source and 4.0 mm for the fixed one, so both ranges reach past it.
        const double top = source == TFoucaultSource::fsFixed ? 4.4 : 2.2;
        // The step is 2.2 / 22 = 0.1 mm or 4.4 / 22 = 0.2 mm, so both sources get a similar number
        // of images over their range.
        TSeries s = MakeSeries(-0.8, source, -0.2, top, top / 22);
        TImageSeriesResult r;
        EvaluateFoucaultSeries(r, s.Items, s.Synth.Mirror, s.Zones, DefaultImageSeriesOptions());
        ASSERT_TRUE(r.Valid) << r.Error;
        EXPECT_TRUE(r.PupilAuto);
        EXPECT_NEAR(r.Pupil.R, 120, 1.0);
        EXPECT_EQ(r.NullCount, 6);
        TReadingRun run;
        // Marks the readings as coming from images and hands over the null uncertainties with
        // them; the result then reports FromSeries.
        run.FromImages = true;
        for (size_t k = 0; k < s.Zones.size(); ++k)
        {
            const double truth = SynthZoneReading(s.Synth, ZoneCentre(s.Synth.Mirror, s.Zones[k]));
            EXPECT_NEAR(r.Zones[k].Null, truth, 0.005) << int(source) << " zone " << k << ": " << r.Zones[k].Status;
            std::printf("  zone %zu null - truth %+.5f sigma %.5f\n", k, r.Zones[k].Null - truth, r.Zones[k].NullSigma);
            run.Values.push_back(r.Zones[k].Null);
            run.Sigmas.push_back(r.Zones[k].NullSigma);
        }
        // Closes the loop from pixels to the figure of the mirror: the nulls go in as an ordinary
        // run, and the conic put into the renderer has to come out within 0.03.
        const TFoucaultResult f = EvaluateFoucault(s.Synth.Mirror, s.Zones, {run});
        ASSERT_TRUE(f.Ok) << f.ErrorText;
        EXPECT_TRUE(f.FromSeries);
        EXPECT_NEAR(f.BestConic, -0.8, 0.03) << int(source);
        std::printf("source %d: conic %.4f from the series nulls, lateral count %d, width %.4f, notes %s\n",
                    int(source), f.BestConic, r.LateralCount, r.ShadowWidth, r.Notes.c_str());
    }
}

TEST(FoucaultSeries, NoisyNullsWithinThreeSigma)
{
    // Pixel noise of 5 % of the lit level (an SNR near 18 per pixel).
    TSeries s = MakeSeries(-0.8, TFoucaultSource::fsMoving, -0.2, 2.2, 0.1, 0.05);
    TImageSeriesResult r;
    EvaluateFoucaultSeries(r, s.Items, s.Synth.Mirror, s.Zones, DefaultImageSeriesOptions());
    ASSERT_TRUE(r.Valid) << r.Error;
    int within = 0;
    for (size_t k = 0; k < s.Zones.size(); ++k)
    {
        const double truth = SynthZoneReading(s.Synth, ZoneCentre(s.Synth.Mirror, s.Zones[k]));
        // An infinite uncertainty would let any null pass the three sigma test below, so it is
        // ruled out first.
        ASSERT_TRUE(std::isfinite(r.Zones[k].NullSigma)) << k;
        within += std::abs(r.Zones[k].Null - truth) < 3 * r.Zones[k].NullSigma ? 1 : 0;
        std::printf("zone %zu null %.4f truth %.4f sigma %.4f (%s)\n", k, r.Zones[k].Null, truth, r.Zones[k].NullSigma,
                    r.Zones[k].Status.c_str());
    }
    // One zone of the six may lie outside three sigma, so a single outlier does not fail the test.
    EXPECT_GE(within, 5);
    EXPECT_NE(r.Notes.find("Pixel noise "), std::string::npos) << r.Notes;
}

TEST(FoucaultSeries, WindowGeometry)
{
    TFoucaultMirror m;
    TCouderZones zones;
    MakeEqualAreaZones(zones, 4, m.DiameterMm, 0);
    // The pupil of radius 25 px around (40, 30) lies wholly inside the 80 x 60 image, so no window
    // is cut by the image border.
    const TPupil p{40, 30, 25, true};
    for (const double band : {0.0, 0.03})
        for (const double half : {1.0, 25.0, 100.0})
        {
            TImageSeriesOptions o;
            o.BandRel = band;
            // The three half angles cover both ends of the clamp and its middle: 1 deg is raised
            // to 3, 25 stays, and 100 is lowered to 85. At 85 deg the left and right sectors still
            // do not meet, since together they take 170 of the 180 deg between their axes.
            o.HalfAngleDeg = half;
            o.AxisDeg = 30;
            const auto windows = ZoneWindowPixels(80, 60, p, m, zones, o);
            TDoubleVector a, b;
            ZoneWindowLimits(m, zones, o, p.R, a, b);
            const double beta = std::clamp(half, 3.0, 85.0) * std::numbers::pi / 180;
            // The expected set is built by visiting every pixel and applying the definition
            // directly, independent of the way ZoneWindowPixels collects its lists.
            size_t expected = 0, found = 0;
            for (int32_t y = 0; y < 60; ++y)
                for (int32_t x = 0; x < 80; ++x)
                {
                    // Converts pixels to mm on the mirror of radius 100 mm. With a pupil radius of
                    // 25 px, one pixel is 4 mm.
                    const double rho = std::hypot(x - p.X, y - p.Y) / p.R * 100;
                    // Image rows grow downwards, so the y difference is negated to let the angle
                    // run counter-clockwise from the x axis.
                    const double theta = std::atan2(-(y - p.Y), x - p.X);
                    const bool right = AngleDistance(theta, 30 * std::numbers::pi / 180) <= beta;
                    const bool left = !right && AngleDistance(theta, 210 * std::numbers::pi / 180) <= beta;
                    if (rho > 100 || (!left && !right))
                        continue;
                    int zone = -1;
                    for (size_t k = 0; k < zones.size() && zone < 0; ++k)
                        if (a[k] <= rho && rho < b[k])
                            zone = int(k);
                    if (zone < 0)
                        continue;
                    ++expected;
                    const TZonePixels& w = windows[size_t(zone)];
                    const auto& list = right ? w.Right : w.Left;
                    const int32_t count = right ? w.RightCount : w.LeftCount;
                    // Only the first RightCount or LeftCount entries of a list are valid, so the
                    // search ends there. A pixel counts as found when its index x + y * 80 occurs
                    // exactly once.
                    found += std::count(list.begin(), list.begin() + count, x + y * 80) == 1 ? 1 : 0;
                }
            size_t total = 0;
            for (const TZonePixels& w : windows)
                total += size_t(w.LeftCount + w.RightCount);
            // The two comparisons work together: found shows that no expected pixel is missing,
            // total shows that the lists hold nothing beyond them.
            EXPECT_EQ(found, expected) << band << " " << half;
            EXPECT_EQ(total, expected) << band << " " << half; // every pixel in one zone only
            for (size_t k = 0; k < zones.size(); ++k)
            {
                EXPECT_GE(a[k], zones[k].InnerMm);
                EXPECT_LE(b[k], zones[k].OuterMm);
                // Without a relative band the windows take the whole zone, and the limits have to
                // be the zone edges exactly, with no rounding on the way.
                if (band == 0)
                {
                    EXPECT_EQ(a[k], zones[k].InnerMm);
                    EXPECT_EQ(b[k], zones[k].OuterMm);
                }
            }
        }
}

TEST(FoucaultSeries, LateralKnifePositionAndShadowWidth)
{
    // Lateral offsets of up to half a shadow width, different in every image.
    const double width = 0.03;
    auto lateral = [&](int k) { return width * 0.5 * std::sin(1.3 * k); };
    TSeries s = MakeSeries(-0.8, TFoucaultSource::fsMoving, -0.2, 2.2, 0.1, 0.002, lateral);
    TImageSeriesResult r;
    EvaluateFoucaultSeries(r, s.Items, s.Synth.Mirror, s.Zones, DefaultImageSeriesOptions());
    ASSERT_TRUE(r.Valid) << r.Error;
    ASSERT_GE(r.LateralCount, 2);
    EXPECT_NEAR(r.ShadowWidth, width, 0.1 * width);
    int close = 0, counted = 0;
    for (size_t j = 0; j < r.Lateral.size(); ++j)
    {
        // The estimate is in shadow widths, of the knife's distance from the rays at the centre.
        const double truth = -lateral(r.ImageIndex[j]) / width;
        ++counted;
        close += std::abs(r.Lateral[j] - truth) < 0.1 ? 1 : 0;
    }
    std::printf("lateral: %d of %d within 0.1 shadow widths; width %.4f mm\n", close, counted, r.ShadowWidth);
    // Two images may miss the limit of 0.1 shadow widths.
    EXPECT_GE(close, counted - 2);
    EXPECT_NE(r.Notes.find("Lateral knife position: scatter "), std::string::npos) << r.Notes;
    EXPECT_NE(r.Notes.find(" - corrected."), std::string::npos) << r.Notes;

    TImageSeriesOptions off = DefaultImageSeriesOptions();
    // Switching the correction off sets the lateral values to exactly 0, but the scatter is still
    // mentioned in the notes, now with "not corrected".
    off.NoLateralCorrection = true;
    TImageSeriesResult n;
    EvaluateFoucaultSeries(n, s.Items, s.Synth.Mirror, s.Zones, off);
    for (double l : n.Lateral)
        EXPECT_EQ(l, 0);
    EXPECT_NE(n.Notes.find(" - not corrected."), std::string::npos) << n.Notes;
}

TEST(FoucaultSeries, ErrorsAndZoneStatuses)
{
    // Five images from -0.5 to 1.5 mm. This is just enough for the second case: with three of them
    // disabled two are left, one below the minimum.
    TSeries s = MakeSeries(-1, TFoucaultSource::fsMoving, -0.5, 1.5, 0.5);
    const TImageSeriesOptions o = DefaultImageSeriesOptions();
    struct Case
    {
        const char* what;
        std::function<void(TFoucaultImageItems&, TImageSeriesOptions&)> make;
        std::string error;
    };
    const Case cases[] = {
        {"two images", [](TFoucaultImageItems& items, TImageSeriesOptions&) { items.resize(2); },
         "At least 3 images (knife positions) are needed."},
        {"three disabled",
         [](TFoucaultImageItems& items, TImageSeriesOptions&)
         { items[0].Enabled = items[1].Enabled = items[2].Enabled = false; },
         "At least 3 images (knife positions) are needed."},
        {"another size",
         [](TFoucaultImageItems& items, TImageSeriesOptions&) { items[2].Data = TDoubleImage(100, 100, 0.5); },
         "All images of the series must have the same size (synth_2.fits)."},
        {"blank images",
         [](TFoucaultImageItems& items, TImageSeriesOptions&)
         {
             for (auto& item : items)
                 item.Data.Fill(0);
         },
         "The pupil was not found - enter it by hand."},
        {"equal knife readings",
         [](TFoucaultImageItems& items, TImageSeriesOptions&)
         {
             for (auto& item : items)
                 item.KnifeMm = 0.5;
         },
         "The null was found in fewer than 2 zones."},
        {"a file that is gone",
         [](TFoucaultImageItems& items, TImageSeriesOptions&)
         {
             items[1].Prepared = false;
             items[1].FileName = "/nonexistent/gone.fits";
         },
         "?"},
        {"a pupil outside the image",
         [](TFoucaultImageItems&, TImageSeriesOptions& opt) {
             opt.Pupil = {5000, 5000, 100, true};
         },
         "The null was found in fewer than 2 zones."},
        {"NaN pixels",
         [](TFoucaultImageItems& items, TImageSeriesOptions& opt)
         {
             // The pupil is entered by hand, at the centre of pixels 0 to 299, so that the search
             // is skipped. With blank or NaN pixels the search itself would be the first step to
             // fail and the zone step would not be reached.
             opt.Pupil = {149.5, 149.5, 120, true};
             for (auto& item : items)
                 item.Data.Fill(NAN);
         },
         "The null was found in fewer than 2 zones."},
    };
    for (const Case& c : cases)
    {
        TFoucaultImageItems items;
        // Each case gets its own clone of the pixels, because some cases overwrite them with Fill
        // and the next case has to start from the rendered images.
        for (const auto& item : s.Items)
        {
            TFoucaultImageItem copy = item;
            copy.Data = item.Data.Clone();
            items.push_back(std::move(copy));
        }
        TImageSeriesOptions opt = o;
        c.make(items, opt);
        TImageSeriesResult r;
        // Bad input is reported in the result and not by an exception, so every case has to return
        // normally with Valid false and a text.
        ASSERT_NO_THROW(EvaluateFoucaultSeries(r, items, s.Synth.Mirror, s.Zones, opt)) << c.what;
        EXPECT_FALSE(r.Valid) << c.what;
        // A question mark stands for a text that is not fixed here, since it comes from opening
        // the file; the test then asks only that some error is given.
        if (c.error == "?")
            EXPECT_FALSE(r.Error.empty()) << c.what;
        else
            EXPECT_EQ(r.Error, c.error) << c.what;
    }
    // Equal readings: every zone without a split.
    TImageSeriesResult r;
    // This changes the series itself and not a copy, so the checks further down render new ones.
    for (auto& item : s.Items)
        item.KnifeMm = 0.5;
    EvaluateFoucaultSeries(r, s.Items, s.Synth.Mirror, s.Zones, o);
    // The statuses can be read although the evaluation as a whole fails with too few nulls. The
    // note with "6 of 6 zones" below also shows that this loop did not run over an empty list.
    for (const TZoneImageData& z : r.Zones)
        EXPECT_EQ(z.Status, "no null in the knife range");
    EXPECT_NE(r.Notes.find("6 of 6 zones without a null - extend the knife range or check the noise."),
              std::string::npos)
        << r.Notes;
    // A knife range that misses the nulls: the contrast keeps its sign.
    TSeries far = MakeSeries(-0.5, TFoucaultSource::fsMoving, 3.0, 4.0, 0.25);
    EvaluateFoucaultSeries(r, far.Items, far.Synth.Mirror, far.Zones, o);
    for (const TZoneImageData& z : r.Zones)
        EXPECT_EQ(z.Status, "no null in the knife range");
    // Tiny windows: too few pixels.
    TImageSeriesOptions tiny = o;
    // A circle of radius 2 px covers about a dozen pixels, which six zones with two windows each
    // have to share.
    tiny.Pupil = {149.5, 149.5, 2, true};
    TSeries again = MakeSeries(-1, TFoucaultSource::fsMoving, -0.5, 1.5, 0.5);
    EvaluateFoucaultSeries(r, again.Items, again.Synth.Mirror, again.Zones, tiny);
    EXPECT_EQ(r.Zones[0].Status, "too few pixels in the zone windows");
}

// The images are prepared side by side, but the first error in the list's order is the one
// reported, and the items after it are left as they were, as if their turn had never come: on
// one thread, on fewer threads than images and on more; the progress reports come in order.
TEST(FoucaultSeries, PreparationStopsAtTheFirstErrorInListOrder)
{
    const TSeries series = MakeSeries(-1, TFoucaultSource::fsMoving, -0.5, 1.5, 0.5);
    for (const int32_t threads : {1, 2, 32})
    {
        // The budget lives for one pass of the loop, so each thread count applies to its own
        // evaluation.
        const platform::TThreadBudget budget(threads);
        TImageEvaluation input;
        input.Items = TFoucaultImageItems(series.Items);
        input.Mirror = series.Synth.Mirror;
        input.Zones = series.Zones;
        input.Options = DefaultImageSeriesOptions();
        // Two items fail to load, at 1 and 3. With several threads the second failure can happen
        // first, which is the case the order rule is about. The texts put in beforehand show
        // whether item 3 was written to.
        for (size_t k : {1u, 3u})
        {
            input.Items[k].Prepared = false;
            input.Items[k].FileName = "/nonexistent/gone" + std::to_string(k) + ".fits";
            input.Items[k].Error = "an earlier error";
            input.Items[k].Info = "an earlier text";
        }
        std::vector<double> fractions;
        // The callback appends to a plain vector without a lock, so it relies on the reports
        // coming one at a time. It returns false each time and the evaluation goes on until it
        // meets the missing file.
        input.Report = [&](const std::string&, double fraction)
        {
            fractions.push_back(fraction);
            return false;
        };
        TImageSeriesResult r;
        EvaluateFoucaultSeries(r, input);
        EXPECT_FALSE(r.Valid) << threads;
        EXPECT_NE(r.Error.find("gone1.fits"), std::string::npos) << r.Error;
        EXPECT_EQ(input.Items[1].Error, r.Error) << threads;
        EXPECT_EQ(input.Items[3].Error, "an earlier error") << threads;
        EXPECT_EQ(input.Items[3].Info, "an earlier text") << threads;
        EXPECT_EQ(input.Items[3].FileName, "/nonexistent/gone3.fits") << threads;
        // Item 2 lies between the two failures and came in prepared; the stop at item 1 must not
        // reset it.
        EXPECT_TRUE(input.Items[2].Prepared) << threads;
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << threads;
    }
}

TEST(FoucaultSeries, NotesReachedByTheMatchingDefect)
{
    // One row per note: defect changes the synthetic mirror, bin is written to the items, note
    // builds the expected line from the figures of the result, and check compares those figures
    // with the truth. Both are needed, because the line alone would agree with a wrong figure.
    struct Case
    {
        const char* what;
        std::function<void(TSynthMirror&)> defect;
        int32_t bin;
        std::function<std::string(const TImageSeriesResult&, const TSynthMirror&)> note;
        std::function<void(const TImageSeriesResult&, const TSynthMirror&)> check;
    };
    const Case cases[] = {
        {"stray light", [](TSynthMirror& s) { s.BackgroundLevel = 0.4; }, 1,
         [](const TImageSeriesResult& r, const TSynthMirror&)
         {
             return platform::Format("Low contrast: background (stray light) %.0f %% of the pupil signal - subtracted "
                                     "from the ring around the pupil.",
                                     {100 * r.Background / r.Signal});
         },
         [](const TImageSeriesResult& r, const TSynthMirror&) { EXPECT_NEAR(r.Background, 0.42, 0.042); }},
        {"gradient",
         [](TSynthMirror& s)
         {
             // A level that keeps the sloped background above 0 (the renderer clips at 0).
             s.BackgroundSlope = 0.1;
             // The lowest background lies in an image corner: 150 / 120 = 1.25 radii each way, so
             // the slope takes off at most 0.1 * (1.25 + 0.625) = 0.19, which stays below 0.25.
             s.BackgroundLevel = 0.25;
         },
         1,
         [](const TImageSeriesResult& r, const TSynthMirror&)
         {
             return platform::Format("Background gradient %.0f %% of the signal over the pupil - removed (plane).",
                                     {100 * r.Gradient});
         },
         [](const TImageSeriesResult& r, const TSynthMirror& s)
         {
             // The slope is per pupil radius along (A + B / 2): |grad| = 0.1 sqrt(1.25) / r per pixel.
             const double truth = 2 * s.PupilRadiusPx * 0.1 * std::sqrt(1.25) / s.PupilRadiusPx / r.Signal;
             EXPECT_NEAR(r.Gradient, truth, 0.1 * truth);
         }},
        {"stripes", [](TSynthMirror& s) { s.StripeAmp = 0.03; }, 1,
         [](const TImageSeriesResult& r, const TSynthMirror&)
         {
             return platform::Format("Column / row stripes of the camera removed in %d of %d images (a dark frame "
                                     "removes them better).",
                                     {r.StripeImages, int32_t(r.KnifeMm.size())});
         },
         [](const TImageSeriesResult& r, const TSynthMirror&)
         { EXPECT_EQ(r.StripeImages, int32_t(r.KnifeMm.size())); }},
        {"binning", [](TSynthMirror&) {}, 2,
         [](const TImageSeriesResult&, const TSynthMirror&)
         { return std::string("Images binned 2x2 (larger side above 1600 px) - less noise, faster."); },
         [](const TImageSeriesResult& r, const TSynthMirror& s) { EXPECT_NEAR(r.Pupil.R, 2 * s.PupilRadiusPx, 2.0); }},
        {"noise",
         [](TSynthMirror& s)
         {
             // Shot noise: the variance grows with the signal, as the gain model of the noise assumes.
             s.NoiseSigma = 0.005;
             s.ShotNoise = 0.06;
         },
         1,
         [](const TImageSeriesResult& r, const TSynthMirror&)
         {
             return platform::Format("Pixel noise %.1f %% of the pupil signal (SNR %.0f per pixel) - noisy images.",
                                     {100 * r.Noise, 1 / r.Noise});
         },
         [](const TImageSeriesResult& r, const TSynthMirror& s)
         {
             const double ring = 0.3 * s.NoiseSigma; // the renderer's noise outside the pupil
             // The two noise parts are independent, so their variances add up: the ring level 0.3
             // * 0.005 = 0.0015 and the shot noise 0.06 times the root of the signal. For a signal
             // of 1 the shot noise dominates and the result is 0.060.
             const double truth = std::sqrt(ring * ring + s.ShotNoise * s.ShotNoise * r.Signal) / r.Signal;
             EXPECT_NEAR(r.Noise, truth, 0.1 * truth);
         }},
        {"width correction", [](TSynthMirror& s) { s.NoiseSigma = 0; }, 1,
         [](const TImageSeriesResult& r, const TSynthMirror&)
         {
             return platform::Format("Nulls corrected for the radial width of the windows (up to %.4f mm).",
                                     {r.MaxWidthCorrection});
         },
         [](const TImageSeriesResult& r, const TSynthMirror&) { EXPECT_GT(r.MaxWidthCorrection, 0.0005); }},
    };
    for (const Case& c : cases)
    {
        TSeries s = MakeSeries(-0.8, TFoucaultSource::fsMoving, -0.2, 2.2, 0.2, 0.01);
        c.defect(s.Synth);
        for (TFoucaultImageItem& item : s.Items)
        {
            // MakeSeries has rendered the images before the defect was set, so each one is
            // rendered again at its knife position. Defects that leave NoiseSigma alone keep the
            // 0.01 from the call above.
            RenderSynthFoucaultgram(item.Data, s.Synth, item.KnifeMm, 0);
            item.Bin = c.bin;
        }
        TImageSeriesResult r;
        EvaluateFoucaultSeries(r, s.Items, s.Synth.Mirror, s.Zones, DefaultImageSeriesOptions());
        ASSERT_TRUE(r.Valid) << c.what << ": " << r.Error;
        const std::string note = c.note(r, s.Synth);
        // Both texts are framed by line ends, so the note has to match a whole line, the first and
        // the last included, and not just part of a longer one.
        EXPECT_NE(("\r\n" + r.Notes + "\r\n").find("\r\n" + note + "\r\n"), std::string::npos)
            << c.what << ": " << note << "\n"
            << r.Notes;
        c.check(r, s.Synth);
    }
}

TEST(FoucaultSeries, ColourSeriesEndsInTheMostFrequentChannel)
{
    const std::string dir = orvo::testing::GeneratedDir("foucault/engine/tests/foucault_gen.py") + "/";
    TFoucaultImageItems items(3);
    // The three items use the same picture but start from different channels, with green in the
    // majority. Three is also the smallest number of images the evaluation accepts.
    const TOrvoChannel used[] = {TOrvoChannel::ocRed, TOrvoChannel::ocGreen, TOrvoChannel::ocGreen};
    for (size_t i = 0; i < items.size(); ++i)
    {
        items[i].FileName = dir + "colour.png";
        items[i].KnifeMm = 0.1 * double(i);
        std::string error;
        PrepareFoucaultImage(error, items[i], used[i]);
        ASSERT_EQ(error, "");
    }
    TImageSeriesResult r;
    TSynthMirror s;
    TCouderZones zones;
    MakeEqualAreaZones(zones, 4, s.Mirror.DiameterMm, 0);
    // The result is left unchecked on purpose of this test, which looks at the items: the
    // evaluation writes to them, and the red one has to be prepared again in green, with its info
    // text renewed.
    EvaluateFoucaultSeries(r, items, s.Mirror, zones, DefaultImageSeriesOptions());
    for (const TFoucaultImageItem& item : items)
        EXPECT_EQ(item.ChannelUsed, TOrvoChannel::ocGreen);
    EXPECT_NE(items[0].Info.find(", channel green"), std::string::npos) << items[0].Info;
}

TEST(FoucaultSeries, WholeZoneWindowsComeBackToTheNarrowBandNulls)
{
    TSeries s = MakeSeries(-0.8, TFoucaultSource::fsMoving, -0.2, 2.2, 0.1);
    // The later options are copies of the first, so the three evaluations differ in nothing but
    // the band and the width correction.
    TImageSeriesOptions narrow = DefaultImageSeriesOptions(), whole = narrow, raw = narrow;
    whole.BandRel = 0;
    raw.BandRel = 0;
    raw.NoWidthCorrection = true;
    TImageSeriesResult a, b, c;
    EvaluateFoucaultSeries(a, s.Items, s.Synth.Mirror, s.Zones, narrow);
    EvaluateFoucaultSeries(b, s.Items, s.Synth.Mirror, s.Zones, whole);
    EvaluateFoucaultSeries(c, s.Items, s.Synth.Mirror, s.Zones, raw);
    ASSERT_TRUE(a.Valid && b.Valid && c.Valid);
    double corrected = 0, uncorrected = 0;
    for (size_t k = 0; k < s.Zones.size(); ++k)
    {
        corrected = std::max(corrected, std::abs(b.Zones[k].Null - a.Zones[k].Null));
        uncorrected = std::max(uncorrected, std::abs(c.Zones[k].Null - a.Zones[k].Null));
    }
    std::printf("whole zones against the narrow band: %.4f mm corrected, %.4f mm without the correction\n", corrected,
                uncorrected);
    EXPECT_LT(corrected, 0.005);
    // The corrected nulls have to be closer than the uncorrected ones, otherwise the limit of
    // 0.005 mm could be met without the correction doing anything.
    EXPECT_LT(corrected, uncorrected);
    // A wider window needs a larger correction, and with the correction switched off the reported
    // maximum is exactly 0.
    EXPECT_GT(b.MaxWidthCorrection, a.MaxWidthCorrection);
    EXPECT_EQ(c.MaxWidthCorrection, 0);
}

TEST(FoucaultSeries, WindowPixelsAsNumpyBuildsThem)
{
    const auto o = nlohmann::json::parse(orvo::testing::ReadTextFile(
        orvo::testing::GeneratedDir("foucault/engine/tests/knife_oracle.py") + "/knife.json"));
    TFoucaultMirror m;
    TCouderZones zones;
    MakeEqualAreaZones(zones, 4, m.DiameterMm, 0);
    TImageSeriesOptions opt;
    opt.AxisDeg = 30;
    // The image size, pupil, zones and axis have to equal the values used in knife_oracle.py,
    // since the file is compared index by index.
    const auto windows = ZoneWindowPixels(80, 60, {40, 30, 25, true}, m, zones, opt);
    ASSERT_EQ(windows.size(), 4u);
    for (size_t k = 0; k < 4; ++k)
    {
        std::vector<int32_t> left(windows[k].Left.begin(), windows[k].Left.begin() + windows[k].LeftCount);
        std::vector<int32_t> right(windows[k].Right.begin(), windows[k].Right.begin() + windows[k].RightCount);
        // Sorted, because the order of the pixels within a window is not what is compared. The
        // lists are cut at their counts first, so unused entries at the end do not get mixed in.
        std::sort(left.begin(), left.end());
        std::sort(right.begin(), right.end());
        EXPECT_EQ(left, o["windows"][k]["left"].get<std::vector<int32_t>>()) << k;
        EXPECT_EQ(right, o["windows"][k]["right"].get<std::vector<int32_t>>()) << k;
        // Shows that the comparison above was not made between empty lists.
        EXPECT_GT(left.size(), 3u);
    }
}

namespace
{

// Every field of the results, doubles at full precision (17 digits, so that the text changes with
// any bit; a recording is compared within a relative 1e-7).
struct TRecordText
{
    std::string Text;

    void Add(const char* name, double v) { Text += std::string(name) + "=" + orvo::testing::RecordedNumber(v) + "\n"; }
    void Add(const char* name, const std::string& v) { Text += std::string(name) + "=" + v + "\n"; }
    // A vector becomes one line per element under the same name, so a changed length shows up as
    // added or missing lines.
    void Add(const char* name, const TDoubleVector& v)
    {
        for (double x : v)
            Add(name, x);
    }
    void Add(const TPupil& p)
    {
        Add("Pupil", p.X);
        Add("Pupil", p.Y);
        Add("Pupil", p.R);
        Add("Pupil", double(p.Valid));
    }
};

// Errors, statuses and notes are recorded beside the numbers, so a change of wording counts as a
// difference too. A new field of the result has to be added here by hand to be covered.
std::string SeriesRecord(const TImageSeriesResult& r)
{
    TRecordText t;
    t.Add("Valid", double(r.Valid));
    t.Add("Error", r.Error);
    t.Add(r.Pupil);
    t.Add("PupilAuto", double(r.PupilAuto));
    t.Add("KnifeMm", r.KnifeMm);
    for (int32_t i : r.ImageIndex)
        t.Add("ImageIndex", double(i));
    // Each figure with its uncertainty on one line.
    for (const TZoneImageData& z : r.Zones)
    {
        for (size_t k = 0; k < z.Contrast.size(); ++k)
            t.Add("Contrast +-", orvo::testing::RecordedNumber(z.Contrast[k]) + " " +
                                     orvo::testing::RecordedNumber(z.ContrastSigma.at(k)));
        t.Add("Null +-", orvo::testing::RecordedNumber(z.Null) + " " + orvo::testing::RecordedNumber(z.NullSigma));
        t.Add("Status", z.Status);
    }
    // These lines all carry the name "Figure" and are told apart by their position. Inserting or
    // moving one shifts the others against the recording, which then has to be written again.
    for (const double v :
         {double(r.NullCount), double(r.Bin), r.Signal, r.Background, r.Noise, r.Gradient, double(r.StripeImages),
          double(r.Sign), double(r.LateralCount), r.ShadowWidth, r.LateralScatter, r.MaxWidthCorrection})
        t.Add("Figure", v);
    t.Add("Lateral", r.Lateral);
    t.Add("Notes", r.Notes);
    return t.Text;
}

// Like SeriesRecord, but with the map in condensed form. The figures depend on their order here as
// well, and an evaluation that fails still gives a record, with its error text.
std::string SingleRecord(const TSingleImageResult& r)
{
    TRecordText t;
    t.Add("Valid", double(r.Valid));
    t.Add("Error", r.Error);
    t.Add(r.Pupil);
    for (const double v :
         {double(r.ImageIndex), r.KnifeMm, double(r.PupilAuto), double(r.Bin), r.ShadowWidth, r.ShadowWidthSigma,
          double(r.CalibImages), double(r.KnifeSide), r.LitLevel, r.LitCoverage, double(r.LitFrames),
          double(r.LitFromKnifeOut), r.LinearFraction, r.ResidualRms, double(r.ZonesInRange)})
        t.Add("Figure", v);
    t.Add("ZoneReading", r.ZoneReading);
    t.Add("ZoneSigma", r.ZoneSigma);
    for (const std::string& note : r.ZoneNote)
        t.Add("ZoneNote", note);
    t.Add("NodeRadius", r.NodeRadius);
    t.Add("NodeReading", r.NodeReading);
    t.Add("NodeSigma", r.NodeSigma);
    // The map by its size, RMS, PV and block means.
    t.Text += orvo::testing::MapRecord("Map", r.Map.Data(), r.Map.Width(), r.Map.Height());
    t.Add("Notes", r.Notes);
    return t.Text;
}

} // namespace

// The images, zones and rows shared out on the kept threads give the same bits on one thread, on
// a few (chunks left over at the end) and on more threads than images.
TEST(FoucaultSeries, SameRecordOnAnyThreadCount)
{
    // The lateral offsets go round in the pattern -0.05, 0, 0.05 mm, so the correction step also
    // takes part in the comparison. The 13 images do not divide evenly by 3 threads, which leaves
    // one over.
    TSeries s =
        MakeSeries(-1.0, TFoucaultSource::fsMoving, -0.2, 2.2, 0.2, 0.005, [](int k) { return 0.05 * (k % 3 - 1); });
    auto record = [&](int32_t threads)
    {
        platform::TThreadBudget budget(threads);
        // Every thread count starts from a fresh copy of the items, since the evaluation can write
        // to them.
        TFoucaultImageItems items = s.Items;
        TImageSeriesResult r;
        EvaluateFoucaultSeries(r, items, s.Synth.Mirror, s.Zones, DefaultImageSeriesOptions());
        EXPECT_TRUE(r.Valid) << threads;
        return SeriesRecord(r);
    };
    const std::string one = record(1);
    // Compared as exact text, without the tolerance used for the recorded file: sharing out the
    // work must not change the order in which numbers are added up.
    for (int32_t threads : {3, 32})
        EXPECT_EQ(record(threads), one) << threads;
}

// The full result records of both evaluations on noise-free, noisy, shifted and fixed-source
// series, each Foucaultgram's samples scaled by 1 + `nudge`.
std::string FullResultRecords(double nudge)
{
    std::string text;
    TSeries moving = MakeSeries(-0.8, TFoucaultSource::fsMoving, -0.2, 2.2, 0.1);
    TSeries fixed = MakeSeries(-0.5, TFoucaultSource::fsFixed, -0.2, 4.4, 0.2, 0.01);
    TSeries shifted =
        MakeSeries(-1.0, TFoucaultSource::fsMoving, -0.2, 2.2, 0.2, 0.005, [](int k) { return 0.05 * (k % 3 - 1); });
    TSeries near = MakeSeries(-0.8, TFoucaultSource::fsMoving, 0.8, 1.2, 0.1, 0.005);
    TFoucaultImageItem out = near.Items[2];
    // Places the knife 5 mm to the side at the reading of image 2, and the image goes to the end
    // of the list, so the indices 2 and 0 used below keep their meaning.
    RenderSynthFoucaultgram(out.Data, near.Synth, out.KnifeMm, -5);
    near.Items.push_back(out);
    for (TSeries* s : {&moving, &fixed, &shifted, &near})
        for (TFoucaultImageItem& item : s->Items)
            for (size_t e = 0; e < item.Data.Size(); ++e)
                item.Data.Data()[e] *= 1 + nudge;
    TImageSeriesOptions raw = DefaultImageSeriesOptions();
    raw.BandRel = 0;
    raw.NoLateralCorrection = true;
    raw.NoWidthCorrection = true;
    TImageSeriesOptions tilted = DefaultImageSeriesOptions();
    tilted.AxisDeg = 20;
    tilted.HalfAngleDeg = 40;
    // The order of these rows is the order of the blocks in the recording. The shifted set has no
    // truth check: with the conic -1 the outermost zone, near 96 mm, reads about 96 * 96 / 4000 =
    // 2.3 mm, past the last knife position of 2.2 mm.
    const struct
    {
        TSeries* Set;
        TImageSeriesOptions Options;
        bool Truth; // the knife readings span the zone readings of the generator
    } series[] = {{&moving, DefaultImageSeriesOptions(), true},
                  {&fixed, DefaultImageSeriesOptions(), true},
                  {&shifted, DefaultImageSeriesOptions(), false},
                  {&shifted, raw, false},
                  {&moving, tilted, true}};
    for (const auto& c : series)
    {
        TImageSeriesResult r;
        EvaluateFoucaultSeries(r, c.Set->Items, c.Set->Synth.Mirror, c.Set->Zones, c.Options);
        text += "[series]\n" + SeriesRecord(r);
        if (!c.Truth)
            continue;
        // Beside the record, what has a reason of its own: the generator's pupil radius, and its
        // zone readings, which the nulls of a series that spans them find.
        EXPECT_NEAR(r.Pupil.R, c.Set->Synth.PupilRadiusPx, 1.0);
        for (size_t k = 0; k < c.Set->Zones.size(); ++k)
            EXPECT_NEAR(r.Zones[k].Null,
                        SynthZoneReading(c.Set->Synth, ZoneCentre(c.Set->Synth.Mirror, c.Set->Zones[k])), 0.005)
                << "zone " << k;
    }
    // Single Foucaultgrams near the nulls, each calibration, one with the knife out of the beam.
    for (const TSingleCalibration calib : {TSingleCalibration::scAuto, TSingleCalibration::scManual})
        for (const int32_t index : {2, 0})
        {
            TImageSeriesOptions o = DefaultImageSeriesOptions();
            o.SingleCalib = calib;
            o.SingleWidthUm = 80;
            TSingleImageResult r;
            EvaluateSingleFoucaultgram(r, near.Items, index, near.Synth.Mirror, near.Zones, o);
            text += "[single]\n" + SingleRecord(r);
        }
    return text;
}

// The records stay as recorded, compared by what they mean: also when the samples are 1e-12
// larger, which changes their last digits only.
TEST(FoucaultSeries, FullResultRecordsStayAsRecorded)
{
    const std::string golden = orvo::testing::SourcePath("foucault/engine/tests/golden/evaluation_records.txt");
    // The records are made once with unchanged samples, and this text is also what is written when
    // a new recording is asked for.
    const std::string text = FullResultRecords(0);
    if (std::getenv("ORVO_WRITE_GOLDEN"))
        orvo::testing::WriteTextFile(golden, text);
    const std::string recorded = orvo::testing::ReadTextFile(golden);
    EXPECT_EQ(orvo::testing::RecordedDifferences(recorded, text, 1e-7), std::vector<std::string>{});
    // A limit inside the evaluation that a value just touches could tip over with the last digits
    // and change a count or a status. The second comparison would show that as a difference far
    // above 1e-7.
    EXPECT_EQ(orvo::testing::RecordedDifferences(recorded, FullResultRecords(1e-12), 1e-7), std::vector<std::string>{})
        << "samples 1e-12 larger";
}
