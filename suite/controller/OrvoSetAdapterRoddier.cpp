/*
 * Makes FITS copies of XISF and camera raw images in a set's "converted" folder, and finds which
 * image pairs of a job have both sides. A conversion first works out the copy's name, returns an
 * existing copy, and otherwise loads the source as a mosaic or, failing that, as luminance. The
 * name depends on the source's path and modification time, so an unchanged source is not loaded
 * again while its copy exists.
 */
#include "suite/controller/OrvoSetAdapterRoddier.h"

#include "framework/image/OrvoImageLoad.h"
#include "framework/image/OrvoRaw.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "services/OrvoCalibLib.h"
#include "services/OrvoStack.h"
#include "suite/controller/shared/OrvoProfiles.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <vector>

namespace suite
{

namespace
{

// Counts the conversions that got as far as loading, including those that then failed; a reused
// copy does not count.
std::atomic<int32_t> conversionLoads{0};

bool Counts(const TOrvoJobImage& image)
{
    return image.Use == TOrvoImageUse::oiuUsed || image.Use == TOrvoImageUse::oiuReference;
}

bool NeedsConversion(const std::string& path)
{
    return platform::SameText(platform::ExtractFileExt(path), ".xisf") || framework::IsRawFileName(path);
}

// The source's modification time as one integer: nanoseconds since 1970-01-01 UTC.
std::string ModificationText(const std::string& path)
{
    // For example, 2 s and 5 ns give 2000000005.
    const platform::TFileInfo info = platform::QueryFileInfo(path);
    return std::to_string(info.mtimeSeconds * 1000000000LL + info.mtimeNanoseconds);
}

} // namespace

std::string RoddierConvertedName(const std::string& sourcePath, const std::string& setFolder)
{
    char hash[16];
    // Hashing the path keeps apart files of the same name from different folders; hashing the time
    // gives a changed source a new name, so its old copy is not reused. A source "m1.xisf" becomes
    // "converted/m1-" plus eight hex digits and ".fits".
    std::snprintf(hash, sizeof hash, "%08X", unsigned(Fnv1a32(sourcePath + "|" + ModificationText(sourcePath))));
    return platform::IncludeTrailingPathDelimiter(setFolder) + "converted/" +
           platform::ChangeFileExt(platform::ExtractFileName(sourcePath), "") + "-" + hash + ".fits";
}

int32_t RoddierConversionLoads()
{
    return conversionLoads.load();
}

// Returns the source path itself when no conversion is needed, the copy's path on success, and an
// empty string with `error` set on failure.
std::string ConvertForRoddier(const std::string& sourcePath, const std::string& setFolder, std::string& error)
{
    error.clear();
    if (!NeedsConversion(sourcePath))
        return sourcePath;
    const std::string target = RoddierConvertedName(sourcePath, setFolder);
    // Existence is the whole test, which relies on the name following the source and on the writer
    // leaving no partial file.
    if (platform::FileExists(target))
        return target;
    if (!platform::ForceDirectories(platform::ExtractFilePath(target)))
    {
        error = "cannot convert " + sourcePath + ": cannot create the folder " + platform::ExtractFilePath(target);
        return {};
    }
    ++conversionLoads;
    const double exposure = framework::ImageExposure(sourcePath);
    const std::string exposureCard = "EXPTIME = " + FloatToIniStr(exposure);
    TDoubleMatrix pixels;
    std::vector<std::string> cards;
    std::string message;
    std::string pattern;
    double saturation = 0;
    bool loaded = false;
    try
    {
        loaded = framework::LoadMosaicImage(sourcePath, pixels, pattern, saturation, message);
    }
    catch (const std::exception& e)
    {
        // An exception is treated like a plain failure: its text is kept and the luminance route
        // is still tried.
        message = e.what();
        loaded = false;
    }
    if (loaded)
    {
        if (!pattern.empty())
            cards.push_back(platform::Format("BAYERPAT= '%s'", {pattern}));
        cards.push_back(exposureCard);
    }
    else
    {
        // Not a mosaic: the picture as the loaders read it, as its luminance.
        framework::TOrvoRawImage image;
        framework::TOrvoChannel used{};
        std::string loadMessage;
        if (!framework::LoadImageFile(sourcePath, image, loadMessage) ||
            !framework::ExtractChannel(std::move(image), framework::TOrvoChannel::ocLuminance, pixels, used))
        {
            // The picture loader's reason comes first, then the mosaic loader's, then a general
            // text, so `error` is not left empty.
            error = !loadMessage.empty() ? loadMessage : !message.empty() ? message : "cannot convert " + sourcePath;
            return {};
        }
        cards.push_back(exposureCard);
    }
    try
    {
        // Written through the durable writer: the copy is complete under its name, or absent.
        SaveFloatFits(target, pixels, cards);
    }
    catch (const std::exception& e)
    {
        error = "cannot convert " + sourcePath + ": " + e.what();
        return {};
    }
    return target;
}

std::string ImageExtraValue(const TOrvoJobImage& image, const std::string& key)
{
    for (const std::string& extra : image.Extras)
    {
        const size_t eq = extra.find('=');
        // An entry without a name before "=" is passed over, and the first matching key wins.
        if (eq != std::string::npos && eq >= 1 && platform::SameText(extra.substr(0, eq), key))
            return extra.substr(eq + 1);
    }
    return {};
}

std::set<std::string> CompleteRoddierPairs(const TOrvoJob& job)
{
    std::set<std::string> keys, complete;
    for (const TOrvoJobImage& image : job.Images)
    {
        if (!Counts(image))
            continue;
        const std::string pair = ImageExtraValue(image, "PairId");
        int32_t id = 0;
        // Images without a positive whole number as PairId belong to no pair.
        if (!platform::TryStrToInt(pair, id) || id <= 0)
            continue;
        // Keys look like "3|intra"; pair 3 is complete once "3|extra" is there too, in either
        // order. Repeated images of one side add nothing, as the keys form a set.
        keys.insert(pair + "|" + platform::LowerCase(ImageExtraValue(image, "Side")));
        if (keys.count(pair + "|intra") && keys.count(pair + "|extra"))
            complete.insert(pair);
    }
    return complete;
}

} // namespace suite
