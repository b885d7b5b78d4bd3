/*
 * Turns typed text into a J2000 position by trying one reader after another, the first hit
 * winning. The first character decides the branch: a digit or a point leads to the coordinate
 * parser, anything else to the object catalogue, then the deep-sky list, then the solar-system
 * bodies. Positions leave here as RA in hours and Dec in degrees, whatever unit the source used.
 * When nothing matched, a second function builds the message and repeats the first-character test,
 * so the two tests must stay in step.
 */
#include "skysim/engine/SkySimTarget.h"

#include "capture/sky/core/OrvoSkyBodies.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "skysim/engine/uObjectCatalog.h"

#include <cctype>
#include <cmath>
#include <numbers>
#include <vector>

namespace skysim
{

namespace
{

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    // The added space flushes the last word; runs of spaces yield no empty words.
    for (const char c : text + " ")
        if (c == ' ')
        {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        }
        else
            word += c;
    return words;
}

std::string Join(const std::vector<std::string>& words, size_t from, size_t to)
{
    std::string s;
    for (size_t k = from; k < to && k < words.size(); ++k)
        s += (s.empty() ? "" : " ") + words[k];
    return s;
}

bool PlainNumber(const std::string& s, double& value)
{
    return platform::TryStrToFloat(s, value) && std::isfinite(value);
}

bool ResolveCoordinates(const std::string& text, TResolvedTarget& target)
{
    const std::vector<std::string> words = Words(text);
    if (words.size() < 2)
        return false;
    // Three unmarked words all go to the RA, which leaves Dec empty and fails below.
    const bool marked = text.find(':') != std::string::npos || text.find('h') != std::string::npos ||
                        text.find('H') != std::string::npos;
    // Without marks "RA Dec" is two words, "h m s d m s" six (the RA ends at the third space);
    // with marks the two words are split at the space.
    const size_t raWords = marked || words.size() == 2 ? 1 : 3;
    const std::string ra = Join(words, 0, raWords);
    const std::string dec = Join(words, raWords, words.size());
    if (dec.empty())
        return false;
    double hours = 0, degrees = 0;
    if (PlainNumber(ra, hours))
    {
        // "83.8" is degrees and gives 5.587 h, while "5" stays 5 h. "24" is not above 24, so it
        // remains hours and is rejected below.
        if (hours > 24 || ra.find('.') != std::string::npos)
            hours /= 15;
        if (hours < 0 || hours >= 24)
            return false;
    }
    else if (!capture::ParseRA(ra, hours) || !(hours >= 0 && hours < 24))
        return false;
    // The negated comparison also rejects a NaN, which "> 90" would let through.
    if (!capture::ParseDec(dec, degrees) || !(std::fabs(degrees) <= 90))
        return false;
    target = {true, hours, degrees, capture::FormatRA(hours) + "  " + capture::FormatDec(degrees)};
    return true;
}

} // namespace

TResolvedTarget ResolveTarget(const std::string& text, double jd, double latDeg, double lonDeg)
{
    std::string s = platform::Trim(text);
    for (char& c : s)
        if (c == ',')
            c = ' ';
    TResolvedTarget target;
    if (s.empty())
        return target;
    // The cast matters because isdigit is undefined for negative char values, such as UTF-8 bytes
    // where char is signed.
    if (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')
    {
        // The result can be ignored: target is written only on success, so a failure returns Found
        // false without trying the names.
        ResolveCoordinates(s, target);
        return target;
    }
    if (const auto catalog = GetObjectCatalog())
    {
        capture::TSkyObject object;
        if (capture::FindSkyObject(catalog.get(), s, object))
            return {true, object.RaHours, object.DecDeg, object.Name};
    }
    // The deep-sky list by its normalised name or its second (Messier) name.
    if (const auto dsos = GetDsoCatalog())
        if (const int32_t i = capture::FindDso(*dsos, s); i >= 0)
        {
            const capture::TOrvoDso& d = (*dsos)[size_t(i)];
            // Radians to hours; a negative RA is wrapped, so -π/2 gives -6 h and then 18 h.
            double ra = d.Ra * 12 / std::numbers::pi;
            if (ra < 0)
                ra += 24;
            std::string label = d.Name;
            if (!d.Messier.empty() && d.Messier != d.Name)
                label += " / " + d.Messier;
            return {true, ra, d.Dec * 180 / std::numbers::pi, label};
        }
    capture::TOrvoBody body;
    // Only this step uses the date and site, so a non-finite jd still allows coordinates and
    // catalogue names.
    if (std::isfinite(jd) && capture::ParseBodyName(s, body))
    {
        const capture::TOrvoBodyPos p = capture::BodyPosition(body, jd, latDeg, lonDeg);
        double ra = p.RaRad * 12 / std::numbers::pi;
        if (ra < 0)
            ra += 24;
        return {true, ra, p.DecRad * 180 / std::numbers::pi, capture::BodyName(body)};
    }
    return target;
}

std::string UnresolvedTargetText(const std::string& text)
{
    const std::string s = platform::Trim(text);
    std::string message = platform::Format("Unknown object or coordinates: %s", {s});
    const bool name = !s.empty() && !std::isdigit(static_cast<unsigned char>(s[0])) && s[0] != '.';
    const auto dsos = GetDsoCatalog();
    // The hint is withheld for empty text, for coordinates, and as soon as either catalogue is
    // available.
    if (name && !GetObjectCatalog() && (!dsos || dsos->empty()))
        message += " - no deep sky catalogue is loaded, so names other than the Sun, the Moon and the planets are "
                   "unknown: choose one under Sky > Deep sky catalogue (NGC.csv of OpenNGC or a deep_sky.csv)";
    return message;
}

} // namespace skysim
