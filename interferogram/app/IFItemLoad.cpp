/*
 * Fills one image item from its file and leaves it either fully loaded or emptied with an error
 * text. A .wft file becomes map, mask and outline directly; other files pass through reading,
 * channel extraction and, with valid masters, calibration. Each failure goes through Fail, whose
 * text is also the return value.
 */
#include "interferogram/app/IFItemLoad.h"

#include "framework/image/OrvoImageLoad.h"
#include "framework/image/OrvoWft.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

namespace interferogram
{

bool IsWftFile(const std::string& fileName)
{
    return platform::LowerCase(platform::ExtractFileExt(fileName)) == ".wft";
}

namespace
{

// Empties what an earlier load may have left, so a failed item never shows old pixels. Returns the
// text so that callers can fail in one statement.
std::string Fail(TIFImageItem& item, const std::string& text)
{
    item.Loaded = false;
    item.Image = TDoubleImage();
    item.ItemMask = TByteMask();
    item.Error = text;
    item.Info.clear();
    return text;
}

std::string LoadWftItem(TIFImageItem& item)
{
    framework::TOrvoWftData data;
    const std::string error = framework::LoadWft(item.File, 0, 0, data);
    if (!error.empty())
        return Fail(item, error);
    // Pixel centres lie on whole numbers, so a grid of 200 has its centre at 99.5 and a radius of
    // 100.
    const double half = data.GridSize / 2.0;
    item.Image = std::move(data.Map);
    item.ItemMask = std::move(data.Mask);
    // The wavefront brings its own outline: the whole map.
    item.Pupil = TIFPupil();
    item.Pupil.Valid = true;
    item.Pupil.CX = half - 0.5;
    item.Pupil.CY = half - 0.5;
    item.Pupil.R = half;
    item.Pupil.Obstruction = data.Obstruction;
    item.Loaded = true;
    item.Error.clear();
    item.Info = platform::Format("%d x %d wavefront", {data.GridSize, data.GridSize});
    return {};
}

} // namespace

std::string LoadInterferogram(TIFImageItem& item, TOrvoChannel channel, const TOrvoCalibMasters& masters)
{
    if (IsWftFile(item.File))
        return LoadWftItem(item);
    framework::TOrvoRawImage raw;
    std::string message;
    if (!framework::LoadImageFile(item.File, raw, message))
        return Fail(item, message.empty() ? std::string("cannot read the image") : message);
    TDoubleImage plane;
    TOrvoChannel used = channel;
    if (!framework::ExtractChannel(raw, channel, plane, used))
        return Fail(item, "channel not available");
    std::string calibNote;
    if (masters.Valid)
    {
        std::string calibError;
        if (!framework::ApplyCalibration(plane, masters, false, used, raw.SaturationLevel,
                                         framework::ImageExposure(item.File), calibError))
            return Fail(item, calibError);
        calibNote = ", calibrated";
    }
    item.SaturationLevel = raw.SaturationLevel;
    item.ChannelUsed = used;
    // The size is read before the plane is moved into the item on the next statement.
    item.Info =
        platform::Format("%d x %d px, %s", {plane.Width(), plane.Height(), framework::ChannelName(used)}) + calibNote;
    item.Image = std::move(plane);
    // A picture has no mask of its own; one left from an earlier load would hide pixels.
    item.ItemMask = TByteMask();
    item.Loaded = true;
    item.Error.clear();
    return {};
}

} // namespace interferogram
