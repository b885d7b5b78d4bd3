// OrvoSkySim end to end: the program started hidden on 127.0.0.1 (its port, its discovery port and
// its bind address from the command line and the environment) with a generated ORVOSTARS1
// catalogue as its star source, driven by the device layer's own Alpaca clients: discovery,
// camera, mount, focuser and filter wheel. The downloaded frames are checked with astropy and
// scipy (camera_oracle.py): the stars where a gnomonic projection of the catalogue at the
// published pointing puts them, wider stars off focus by the focuser's rule, the band's flux
// behind the R filter. The simulator is ended with --quit within a bounded wait.

#include "capture/devices/uAlpacaCamera.h"
#include "capture/devices/uAlpacaDevices.h"
#include "capture/devices/uAlpacaDiscovery.h"
#include "capture/sky/core/OrvoSkyPhot.h"
#include "capture/sky/core/OrvoSkySim.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/os/Process.h"
#include "platform/os/Sockets.h"
#include "skysim/engine/SkySimCatalogs.h"
#include "skysim/engine/SkySimConfig.h"
#include "skysim/engine/tests/SkySimTestSupport.h"
#include "skysim/engine/uSimDevices.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>
#include <thread>

namespace
{

using namespace std::chrono_literals;
namespace ot = orvo::testing;
using skysim::testing::WaitFor;
constexpr double Pi = std::numbers::pi;

struct TOracle
{
    double Residual = 1e9, ShiftX = 0, ShiftY = 0, Fwhm = 0;
    int32_t Count = 0;
};

// The common shift of the frame's stars against the grid's pixels: the bright local maxima of the
// frame, and the difference to a grid star that most of them share (within 3 px).
bool FrameShift(const capture::TQVFrame& frame, const std::vector<std::pair<double, double>>& grid, double& sx,
                double& sy)
{
    std::vector<float> sorted(frame.Pixels.begin(), frame.Pixels.begin() + frame.SampleCount());
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double threshold = sorted[sorted.size() / 2] + 300;
    std::vector<std::pair<double, double>> peaks;
    for (int32_t y = 3; y < frame.Height - 3; ++y)
        for (int32_t x = 3; x < frame.Width - 3; ++x)
        {
            const float v = frame.Pixels[size_t(y * frame.Width + x)];
            bool peak = v > threshold;
            for (int32_t j = -3; j <= 3 && peak; ++j)
                for (int32_t i = -3; i <= 3 && peak; ++i)
                    peak = (i == 0 && j == 0) || frame.Pixels[size_t((y + j) * frame.Width + x + i)] < v;
            if (peak)
                peaks.emplace_back(x, y);
        }
    std::vector<std::pair<double, double>> diffs;
    for (const auto& p : peaks)
        for (const auto& g : grid)
            diffs.emplace_back(p.first - g.first, p.second - g.second);
    int32_t bestVotes = 0;
    for (const auto& d : diffs)
    {
        int32_t votes = 0;
        for (const auto& e : diffs)
            votes += std::hypot(d.first - e.first, d.second - e.second) < 3;
        if (votes > bestVotes)
        {
            bestVotes = votes;
            sx = d.first;
            sy = d.second;
        }
    }
    return bestVotes >= 3;
}

TEST(SkySimEndToEnd, DeviceLayerClientsAgainstTheProgram)
{
    ot::TTempDir dir;
    ot::TScopedEnv config("ORVO_CONFIG_DIR", dir.Path().c_str());
    ot::TScopedEnv bind("ORVO_SKYSIM_BIND", "127.0.0.1");
    const int32_t udpPort = platform::FreeLoopbackUdpPort();
    ot::TScopedEnv udp("ORVO_SKYSIM_DISCOVERY_PORT", std::to_string(udpPort).c_str());
    ot::TScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    const int32_t port = platform::FreeLoopbackPort();

    // The field: near the park position (hour angle -6 h at the pole) so that the slew is short,
    // 5.75 h west of the meridian at 80°: the mount is west of the pier, so the camera's frame is
    // turned by 180°. JNow for the mount, J2000 for the catalogue and the projection.
    const double raNow = capture::NormHours(skysim::SimLocalSiderealTime(capture::SystemSimClock()) + 5.75);
    const double decNow = 80.0;
    double ra2000 = raNow, dec2000 = decNow;
    capture::PrecessNowToJ2000(ra2000, dec2000);
    capture::TOrvoSkyView view = capture::DefaultSkyOptics();
    view.RaRad = ra2000 * 15 * Pi / 180;
    view.DecRad = dec2000 * Pi / 180;
    view.FocalMm = 800;
    view.PixelUm = 3.0;
    view.Binning = 1;
    view.Width = 384;
    view.Height = 256;
    view.RotationDeg = 180;
    // Stars well beyond the frame, so that the mount's pointing error (some arcminutes) still
    // leaves stars in the first frame; off a regular grid by up to 12 px (a fixed pattern), so
    // that the frame's shift against them is unique, except for the 15 inside the frame.
    std::string csv, radec;
    std::vector<std::pair<double, double>> grid; // pixels of the view
    for (int gy = -5; gy < 9; ++gy)
        for (int gx = -5; gx < 11; ++gx)
        {
            const bool inside = gx >= 0 && gx < 5 && gy >= 0 && gy < 3;
            const double jx = inside ? 0 : 12 * std::sin(gx * 1.7 + gy * 2.9);
            const double jy = inside ? 0 : 12 * std::cos(gx * 2.3 - gy * 1.3);
            grid.emplace_back(50 + gx * 70.3 + jx, 50 + gy * 75.7 + jy);
        }
    for (const auto& [px, py] : grid)
    {
        double ra = 0, dec = 0;
        capture::PixelToSky(view, px, py, ra, dec);
        char line[160];
        std::snprintf(line, sizeof line, "%.12f,%.12f,9.5,0.6\n", ra * 180 / Pi, dec * 180 / Pi);
        csv += line;
        std::snprintf(line, sizeof line, "%.12f %.12f\n", ra * 180 / Pi, dec * 180 / Pi);
        radec += line;
    }
    ot::WriteTextFile(dir / "field.csv", csv);
    ot::WriteTextFile(dir / "field.txt", radec);
    skysim::TSkyImportSpec spec;
    spec.RaCol = 1;
    spec.DecCol = 2;
    spec.MagCol = 3;
    spec.ColourCol = 4;
    int32_t imported = 0, skipped = 0;
    std::string error;
    ASSERT_TRUE(skysim::ImportTextCatalog(dir / "field.csv", dir / "field.orvostars", spec, imported, skipped, error))
        << error;
    ASSERT_EQ(imported, int32_t(grid.size()));

    // The simulator's settings: this sensor and optics, the own catalogue, no extras.
    skysim::TSkySimConfig settings = skysim::DefaultSkySimConfig();
    settings.Width = 384;
    settings.Height = 256;
    settings.PixelUm = 3.0;
    settings.FocalMm = 800;
    settings.StarCatalog = skysim::StarSourceOrvo;
    settings.OwnCatalog = dir / "field.orvostars";
    settings.Dso = settings.Bodies = settings.RealSunMoon = false;
    settings.SatRate = settings.Hot = settings.Cosmic = settings.Vignette = 0;
    settings.Dust = 0;
    settings.Preview = false;
    skysim::SaveSkySimConfig(settings, skysim::SkySimConfigFile());

    auto sim = platform::TChildProcess::Spawn(ORVO_SKYSIM_PROGRAM, {"--hidden", "--port", std::to_string(port)},
                                              dir.Path(), error);
    ASSERT_TRUE(sim) << error;
    skysim::testing::TQuitAtEnd quitAtEnd{*sim, ORVO_SKYSIM_PROGRAM, port};

    // Discovery aimed at the loopback and the simulator's responder finds it.
    capture::TAlpacaServerArray servers;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            servers.clear();
            capture::AlpacaDiscover(servers, 300, {{0x7F000001, udpPort}});
            return !servers.empty();
        }));
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].Port, port);

    capture::TAlpacaMount mount("127.0.0.1", port, 0);
    capture::TAlpacaFocuser focuser("127.0.0.1", port, 0);
    capture::TAlpacaFilterWheel wheel("127.0.0.1", port, 0);
    capture::TAlpacaCamera camera("127.0.0.1", port, 0);
    mount.Connect();
    focuser.Connect();
    wheel.Connect();
    camera.Connect();
    ASSERT_EQ(camera.Info.CameraXSize, 384);
    wheel.SetPosition(0);
    mount.Unpark();
    mount.SetTracking(true);
    mount.SlewTo(raNow, decNow);
    ASSERT_TRUE(WaitFor([&] { return !mount.ReadStatus().Slewing; }));

    // The pointing error: the first frame's stars against the grid, then a sync on the solved
    // centre and the slew again, as a plate solve would do it.
    capture::TQVFrame first;
    camera.StartExposure(1.0, true);
    ASSERT_TRUE(WaitFor([&] { return camera.ImageReady(); }));
    camera.ReadImage(first);
    double sx = 0, sy = 0;
    ASSERT_TRUE(FrameShift(first, grid, sx, sy));
    double trueRa = 0, trueDec = 0;
    capture::PixelToSky(view, view.Width / 2.0 - sx, view.Height / 2.0 - sy, trueRa, trueDec);
    trueRa = trueRa * 12 / Pi;
    trueDec = trueDec * 180 / Pi;
    capture::PrecessJ2000ToNow(trueRa, trueDec);
    mount.SyncTo(capture::NormHours(trueRa), trueDec);
    mount.SlewTo(raNow, decNow);
    ASSERT_TRUE(WaitFor([&] { return !mount.ReadStatus().Slewing; }));

    const auto expose = [&](double seconds, capture::TQVFrame& frame)
    {
        camera.StartExposure(seconds, true);
        ASSERT_TRUE(WaitFor([&] { return camera.ImageReady(); }));
        camera.ReadImage(frame);
        ASSERT_EQ(frame.Width, 384);
        ASSERT_EQ(frame.Height, 256);
    };
    // Every frame written as FITS with the projection at the published pointing; the oracle then
    // checks all of them in one run.
    std::vector<std::string> fitsFiles;
    const auto keep = [&](const capture::TQVFrame& frame, double seconds, const std::string& name)
    {
        capture::TSingleArray adu(frame.Pixels.begin(), frame.Pixels.begin() + frame.SampleCount());
        capture::TOrvoSkyRender render;
        capture::DefaultSkyRender(render);
        render.ExposureS = seconds;
        const std::string fits = dir / (name + ".fits");
        capture::WriteSkyFits(fits, view, render, adu, true, "Light Frame", "", "");
        fitsFiles.push_back(fits);
    };
    // Electrons of the stars: a box around each star's place (with the frame's shift) minus the
    // ring around it.
    const auto starSum = [&](const capture::TQVFrame& frame, const TOracle& o)
    {
        double total = 0;
        for (const auto& [px, py] : grid)
        {
            if (px < 30 || py < 30 || px > view.Width - 30 || py > view.Height - 30)
                continue;
            const int32_t cx = int32_t(std::lround(px + o.ShiftX));
            const int32_t cy = int32_t(std::lround(py + o.ShiftY));
            double box = 0, ring = 0;
            int32_t nring = 0;
            for (int32_t j = cy - 20; j <= cy + 20; ++j)
                for (int32_t i = cx - 20; i <= cx + 20; ++i)
                {
                    if (i < 0 || j < 0 || i >= frame.Width || j >= frame.Height)
                        continue;
                    const double v = frame.Pixels[size_t(j * frame.Width + i)];
                    if (std::abs(i - cx) <= 10 && std::abs(j - cy) <= 10)
                        box += v;
                    else if (std::abs(i - cx) > 14 || std::abs(j - cy) > 14)
                    {
                        ring += v;
                        ++nring;
                    }
                }
            total += box - 441 * ring / std::max(nring, 1);
        }
        return total;
    };

    // In focus behind L, then behind R, then Move steps out and Move steps in from the start (the
    // sharp position lies 300 to 899 steps from it: the wider stars stay inside the oracle's box).
    // The astrometric frame is exposed longer (its centroids carry the 0.2 px claim).
    constexpr double Seconds = 1.0, LSeconds = 2.0;
    constexpr int32_t Move = 300;
    capture::TQVFrame lFrame, rFrame, offFrames[2];
    expose(LSeconds, lFrame);
    keep(lFrame, LSeconds, "l");
    wheel.SetPosition(1);
    ASSERT_TRUE(WaitFor([&] { return wheel.GetPosition() == 1; }));
    expose(Seconds, rFrame);
    keep(rFrame, Seconds, "r");
    wheel.SetPosition(0);
    ASSERT_TRUE(WaitFor([&] { return wheel.GetPosition() == 0; }));
    const int32_t start = focuser.ReadStatus().Position;
    const int32_t moves[2] = {Move, -Move};
    for (int32_t k = 0; k < 2; ++k)
    {
        focuser.MoveToPosition(start + moves[k]);
        ASSERT_TRUE(WaitFor([&] { return !focuser.ReadStatus().IsMoving; }));
        ASSERT_EQ(focuser.ReadStatus().Position, start + moves[k]);
        expose(Seconds, offFrames[k]);
        keep(offFrames[k], Seconds, k == 0 ? "out" : "in");
    }

    std::vector<std::string> args = {ot::Python(), ot::SourcePath("skysim/engine/tests/camera_oracle.py"), fitsFiles[0],
                                     dir / "field.txt"};
    args.insert(args.end(), fitsFiles.begin() + 1, fitsFiles.end());
    const ot::TToolResult run = ot::RunTool(args, {}, 120000);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    std::istringstream in(run.Output);
    TOracle o[4];
    for (TOracle& one : o)
    {
        in >> one.Residual >> one.Count >> one.ShiftX >> one.ShiftY >> one.Fwhm;
        std::string sums;
        std::getline(in >> std::ws, sums); // the oracle's star sums, not used here
    }
    const TOracle& l = o[0];
    const TOracle& r = o[1];

    // Every star where the projection puts it.
    EXPECT_EQ(l.Count, 15); // the grid's stars inside the frame
    EXPECT_LT(l.Residual, 0.2) << "shift " << l.ShiftX << " " << l.ShiftY;

    // Behind R: the band's flux.
    capture::TOrvoSkyPhot phot = capture::DefaultSkyPhot();
    const capture::TOrvoSkyCond cond = capture::DefaultSkyCond();
    const double lRate = capture::StarElectronRate(phot, cond, 9.5, 0.6);
    phot.Band = capture::TOrvoBand::obR;
    const double rRate = capture::StarElectronRate(phot, cond, 9.5, 0.6);
    EXPECT_NEAR(starSum(rFrame, r) / Seconds / (starSum(lFrame, l) / LSeconds), rRate / lRate, 0.08 * rRate / lRate);

    // Off focus: FWHM² grows by (2.3548 × blur)² with a blur of 1 px per 320 steps from the sharp
    // position, which the in-focus FWHM and the seeing place at a distance d from the start.
    const double jd = capture::JulianDateFromDateTime(capture::SystemSimClock().UtcNow());
    const double alt = capture::BodyAltitude(view.RaRad, view.DecRad, jd, 50, 15);
    const double seeing = capture::SeeingAtAirmass(2.5, capture::Airmass(alt), 550) / capture::PlateScaleArcsec(view);
    const double d = std::sqrt(std::max(0.0, l.Fwhm * l.Fwhm - seeing * seeing)) / 2.3548 * 320;
    const auto predicted = [&](double steps) { return std::sqrt(seeing * seeing + std::pow(2.3548 * steps / 320, 2)); };
    // The sharp position lies d steps below or above the start: one of the two moves leaves focus
    // further, the other passes it.
    int32_t wider = 0;
    for (int32_t k = 0; k < 2; ++k)
    {
        const TOracle& off = o[2 + k];
        const double near =
            std::min(std::fabs(off.Fwhm - predicted(d + Move)), std::fabs(off.Fwhm - predicted(d - Move)));
        EXPECT_LT(near, 0.1 * off.Fwhm) << "fwhm " << off.Fwhm << " in focus " << l.Fwhm << " seeing " << seeing;
        if (off.Fwhm > l.Fwhm && std::fabs(off.Fwhm - predicted(d + Move)) < 0.1 * off.Fwhm)
            ++wider;
    }
    EXPECT_GE(wider, 1) << "neither move widened the stars by the focuser's rule";

    camera.Disconnect();
    mount.Disconnect();
    focuser.Disconnect();
    wheel.Disconnect();
    EXPECT_EQ(ot::RunTool({ORVO_SKYSIM_PROGRAM, "--quit", "--port", std::to_string(port)}, {}, 60000).ExitCode, 0);
    ASSERT_TRUE(sim->WaitForEnd(60000));
    EXPECT_EQ(sim->ExitCode(), 0);
}

} // namespace
