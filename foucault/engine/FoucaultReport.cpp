#include "foucault/engine/FoucaultReport.h"

#include "framework/image/OrvoWft.h"
#include "interferogram/model/IFModel.h"
#include "platform/classlib/Strings.h"

namespace foucault
{

std::string LambdaFraction(double valueNm, double wavelengthNm)
{
    if (!(valueNm > 1e-9))
        return "lambda/inf";
    return "lambda/" + framework::FloatToFixedStr(wavelengthNm / valueNm, 1);
}

std::string FoucaultReliabilityText(const TFoucaultResult& result)
{
    if (!result.Ok ||
        (result.Reliability != TFoucaultReliability::frLow && result.Reliability != TFoucaultReliability::frLimited))
        return "";
    // Only the "- " that begins each note goes: a dash inside a note ("a single run - the
    // scatter ...") stays.
    std::string joined;
    size_t start = 0;
    const std::string& text = result.ReliabilityText;
    while (start <= text.size())
    {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        std::string note = text.substr(start, end - start);
        if (note.rfind("- ", 0) == 0)
            note.erase(0, 2);
        if (!joined.empty() || start > 0)
            joined += "; ";
        joined += note;
        start = end + 2;
    }
    return "Reliability " +
           interferogram::IFReliabilityName(interferogram::TIFReliability(int32_t(result.Reliability))) + ": " + joined;
}

void ExportFoucaultWft(const std::string& fileName, const TFoucaultResult& result, const TFoucaultMirror& mirror,
                       int32_t size)
{
    if (!result.Ok)
        throw EFoucaultError("No result to export.");
    TDoubleMatrix map;
    TByteMask mask;
    BuildFoucaultWavefrontMap(result, mirror, size, map, mask);
    const double ratio =
        mirror.ObstructionMm > 0 && mirror.DiameterMm > 0 ? mirror.ObstructionMm / mirror.DiameterMm : 0;
    framework::SaveWft(fileName, map, mask, true, mirror.WavelengthNm, mirror.DiameterMm, mirror.RocMm, ratio, 0, 0);
}

} // namespace foucault
