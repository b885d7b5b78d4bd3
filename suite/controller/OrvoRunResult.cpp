#include "suite/controller/OrvoRunResult.h"

#include "framework/runtime/OrvoContract.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace suite
{

namespace
{

const std::string kNumberChars = "+-.0123456789eE";

bool EndsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The first file of the folder (in name order; names compared with case, as file names are
// here) whose name ends with the suffix; empty when none.
std::string FirstFileEndingWith(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        if (EndsWith(name, suffix) && platform::FileExists(folder + name))
            names.push_back(name);
    }
    if (names.empty())
        return {};
    return folder + *std::min_element(names.begin(), names.end());
}

// A file the contract names, when it is a file inside the output folder; a name that climbs
// out of the folder or is absolute is not taken, so a result never points the controller at a
// file elsewhere.
std::string ContractFileInFolder(const std::string& folder, const std::string& name)
{
    if (name.empty() || framework::IsAbsolutePath(name))
        return {};
    for (const auto& part : std::filesystem::path(name))
        if (part == "..")
            return {};
    const std::string full = folder + name;
    return platform::FileExists(full) ? full : std::string();
}

bool Known(double v)
{
    return !std::isnan(v);
}

// A figure of the contract that no measurement can give ("Strehl 1E308 (not within 0 .. 1)");
// empty when it is absent (NaN) or possible. The figure is then taken as absent.
std::string ImpossibleFigure(const char* name, double& value, bool upToOne)
{
    if (std::isnan(value) || (std::isfinite(value) && value >= 0 && (!upToOne || value <= 1)))
        return {};
    const std::string text = std::string(name) + " " + platform::FloatToStr(value) +
                             (upToOne ? " (not within 0 .. 1)" : " (not a size of 0 or more)");
    value = std::numeric_limits<double>::quiet_NaN();
    return text;
}

// A result that holds impossible figures failed, whatever its status says: the figures are
// dropped and the reason becomes the result's warning.
void RefuseImpossibleFigures(TOrvoRunResult& result)
{
    std::string reasons;
    for (const std::string& reason :
         {ImpossibleFigure("RMS", result.RmsNm, false), ImpossibleFigure("PV", result.PvNm, false),
          ImpossibleFigure("Strehl", result.Strehl, true)})
        if (!reason.empty())
            reasons += (reasons.empty() ? "" : ", ") + reason;
    if (reasons.empty())
        return;
    result.Ok = false;
    result.Status = "failed";
    result.Warnings = "result.ini holds impossible figures: " + reasons +
                      (result.Warnings.empty() ? std::string() : "; " + result.Warnings);
}

} // namespace

bool ParseLeadingNumber(const std::string& text, size_t start, double& value)
{
    value = std::numeric_limits<double>::quiet_NaN();
    size_t i = start == 0 ? 0 : start - 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ':' || text[i] == '='))
        ++i;
    if (i >= text.size())
        return false;
    const char first = text[i];
    if (!(first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9')))
        return false;
    size_t end = i;
    while (end < text.size() && kNumberChars.find(text[end]) != std::string::npos)
        ++end;
    double v = 0;
    if (!platform::TryStrToFloat(std::string_view(text).substr(i, end - i), v))
        return false;
    value = v;
    return true;
}

bool FindProtocolValue(const std::vector<std::string>& lines, const std::vector<std::string>& labels, double& value)
{
    for (const std::string& raw : lines)
    {
        const std::string line = platform::TrimLeft(raw);
        for (const std::string& label : labels)
        {
            if (platform::StartsText(label, line) && ParseLeadingNumber(line, label.size() + 1, value))
                return true;
        }
    }
    value = std::numeric_limits<double>::quiet_NaN();
    return false;
}

void ReadProtocolValues(const std::vector<std::string>& lines, TOrvoRunResult& result)
{
    FindProtocolValue(lines, {"RMS [nm]", "Wavefront RMS"}, result.RmsNm);
    FindProtocolValue(lines, {"PV [nm]", "Wavefront PV (Zernike part)", "Wavefront PV"}, result.PvNm);
    FindProtocolValue(lines, {"Strehl (Marechal)"}, result.Strehl);
    result.KeyLines.clear();
    for (const std::string& raw : lines)
    {
        if (result.KeyLines.size() >= kMaxKeyLines)
            break;
        const std::string line = platform::Trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        if (line.find("RMS") != std::string::npos || line.find("PV") != std::string::npos ||
            line.find("Strehl") != std::string::npos)
            result.KeyLines.push_back(line);
    }
}

void ReadRunResult(TOrvoRunResult& result, const std::string& folder)
{
    result = TOrvoRunResult{};
    result.Folder = platform::IncludeTrailingPathDelimiter(folder);
    result.WftFile = FirstFileEndingWith(result.Folder, ".wft");
    result.ProtocolFile = FirstFileEndingWith(result.Folder, "protocol.txt");

    framework::TOrvoContractResult contract;
    const bool hasContract = framework::ReadContractResult(result.Folder, contract);
    if (hasContract)
    {
        const std::string wft = ContractFileInFolder(result.Folder, contract.Wft);
        if (!wft.empty())
            result.WftFile = wft;
        else if (contract.Status != "ok")
            result.WftFile.clear();
        const std::string protocol = ContractFileInFolder(result.Folder, contract.Protocol);
        if (!protocol.empty())
            result.ProtocolFile = protocol;
    }
    result.Ok = !result.WftFile.empty() || !result.ProtocolFile.empty();

    if (!result.ProtocolFile.empty())
    {
        std::vector<std::string> lines;
        if (framework::LoadUtf8Lines(result.ProtocolFile, lines))
            ReadProtocolValues(lines, result);
    }
    if (hasContract)
    {
        result.HasContract = true;
        result.Status = contract.Status;
        result.Reliability = contract.Reliability;
        result.Warnings = contract.Warnings;
        result.RmsNm = contract.RmsNm;
        result.PvNm = contract.PvNm;
        result.Strehl = contract.Strehl;
        result.Ok = contract.Status == "ok";
        RefuseImpossibleFigures(result);
    }
}

std::string RunResultSummary(const TOrvoRunResult& result)
{
    std::string summary;
    const auto add = [&summary](const std::string& part)
    {
        if (!summary.empty())
            summary += ", ";
        summary += part;
    };
    if (Known(result.RmsNm))
        add("RMS " + platform::FormatFloat("0.0", result.RmsNm) + " nm");
    if (Known(result.PvNm))
        add("PV " + platform::FormatFloat("0.0", result.PvNm) + " nm");
    if (Known(result.Strehl))
        add("Strehl " + platform::FormatFloat("0.000", result.Strehl));
    if (!result.Reliability.empty())
        add("reliability " + result.Reliability);
    if (result.HasContract && result.Status != "ok")
    {
        summary = result.Status;
        if (!result.Warnings.empty())
            summary += ": " + result.Warnings;
    }
    if (summary.empty())
        summary = result.Ok ? "no values in the protocol" : "no result";
    return summary;
}

} // namespace suite
