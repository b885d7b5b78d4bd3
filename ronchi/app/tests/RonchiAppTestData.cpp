/*
 * Turns the generator's "joint" set into picture files and into an image set that matches them.
 * Optics, gratings and the true RMS come from one joint.json, parsed once, and the planes come
 * from the same folder, so pictures and entries agree. Call WriteJointFrames first: the list it
 * returns carries the paths and gratings that FillJointSet enters.
 */
#include "ronchi/app/tests/RonchiAppTestData.h"

#include "platform/classlib/Paths.h"
#include "ronchi/tests/RonchiGenFixture.h"
#include "testing/OrvoTesting.h"

#include <QImage>
#include <cmath>
#include <stdexcept>

namespace ronchi::testing
{

namespace
{

const nlohmann::json& Joint()
{
    // Parsed at the first call; later calls share it, so the returned reference stays valid for
    // the rest of the run.
    static const nlohmann::json json =
        nlohmann::json::parse(orvo::testing::ReadTextFile(RonchiGenDir("joint") + "joint.json"));
    return json;
}

void WriteFrame(const framework::TDoubleImage& plane, const std::string& file)
{
    const int32_t pad = 30, w = plane.Width() + 2 * pad, h = plane.Height() + 2 * pad;
    // The spread hi - lo is a divisor below, so the plane must hold at least two different values.
    double lo = plane[0][0], hi = plane[0][0];
    for (int32_t y = 0; y < plane.Height(); ++y)
        for (int32_t x = 0; x < plane.Width(); ++x)
        {
            lo = std::min(lo, plane[y][x]);
            hi = std::max(hi, plane[y][x]);
        }
    QImage image(w, h, QImage::Format_Grayscale16);
    for (int32_t y = 0; y < h; ++y)
    {
        auto* line = reinterpret_cast<uint16_t*>(image.scanLine(y));
        for (int32_t x = 0; x < w; ++x)
        {
            const int32_t px = x - pad, py = y - pad;
            const bool inside = px >= 0 && py >= 0 && px < plane.Width() && py < plane.Height();
            // Pixel (0, 0) of the plane stands for the outside level, so that corner must lie
            // outside the pupil.
            const double v = inside ? plane[py][px] : plane[0][0];
            // Levels run from 1000 to 51000, clear of both ends of the 16-bit range.
            line[x] = uint16_t(std::lround(1000 + (v - lo) / (hi - lo) * 50000));
        }
    }
    if (!image.save(QString::fromStdString(file), "PNG"))
        throw std::runtime_error("cannot write " + file);
}

} // namespace

std::vector<TJointFrame> WriteJointFrames(const std::string& folder, int32_t count, const std::string& prefix)
{
    const std::string dir = RonchiGenDir("joint");
    const std::string out = platform::IncludeTrailingPathDelimiter(folder);
    std::vector<TJointFrame> frames;
    const auto& images = Joint().at("images");
    for (int32_t k = 0; k < count && k < int32_t(images.size()); ++k)
    {
        const auto& im = images[size_t(k)];
        TJointFrame f;
        f.File = out + prefix + std::to_string(k + 1) + ".png";
        WriteFrame(ReadPlane(dir + im.at("image").get<std::string>()), f.File);
        f.Grating = GratingFromJson(im.at("grating"));
        frames.push_back(f);
    }
    return frames;
}

TRonchiOptics JointOptics()
{
    return OpticsFromJson(Joint().at("optics"));
}

double JointTruthRms()
{
    return Joint().at("rms_without_low_terms").get<double>();
}

void FillJointSet(TRonchiImageSet& set, const std::vector<TJointFrame>& frames)
{
    set.Settings.Optics = JointOptics();
    set.Settings.LinesPerMm = 10;
    for (const TJointFrame& f : frames)
    {
        const int32_t k = set.AddImage(f.File);
        TRonchiImageEntry& e = *set.Entry(k);
        e.DistanceMm = std::fabs(f.Grating.Distance);
        // The sign is split off: -2.5 becomes a distance of 2.5 with the side "before".
        e.Side = f.Grating.Distance > 0 ? TRonchiFocusSide::rsBehind : TRonchiFocusSide::rsBefore;
        e.SideEntered = true;
        e.GratingTurnDeg = f.Grating.NormalAngle;
        e.Orientation = TRonchiOrientationMode::romGratingRotated;
    }
}

} // namespace ronchi::testing
