#include "suite/controller/OrvoRunResult.h"

#include "framework/runtime/OrvoContract.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/IniFiles.h"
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

// A figure written as no finite number: "nan", "inf", "infinity" in any case, with a sign or none,
// or a number too large for a double. The contract writes an absent figure as an empty value.
bool IsNonFiniteText(const std::string& text, double value)
{
    std::string word = platform::LowerCase(platform::Trim(text));
    if (!word.empty() && (word[0] == '+' || word[0] == '-'))
        word.erase(0, 1);
    return word == "nan" || word == "inf" || word == "infinity" || std::isinf(value);
}

// A figure of the contract that cannot be shown ("RMS nan (not a finite number)") or that no
// measurement can give ("Strehl 1E308 (not within 0 .. 1)"); empty when it is absent or possible.
// The figure is then taken as absent.
std::string ImpossibleFigure(const char* name, const std::string& text, double& value, bool upToOne)
{
    std::string reason;
    if (IsNonFiniteText(text, value))
        reason = std::string(name) + " " + platform::Trim(text) + " (not a finite number)";
    else if (!std::isnan(value) && (value < 0 || (upToOne && value > 1)))
        reason = std::string(name) + " " + platform::FloatToStr(value) +
                 (upToOne ? " (not within 0 .. 1)" : " (not a size of 0 or more)");
    if (!reason.empty())
        value = std::numeric_limits<double>::quiet_NaN();
    return reason;
}

// A result fails, whatever its status says, with the reason before its own warnings.
void FailResult(TOrvoRunResult& result, const std::string& reason)
{
    result.Ok = false;
    result.Status = "failed";
    result.Warnings = reason + (result.Warnings.empty() ? std::string() : "; " + result.Warnings);
}

// A result that holds figures it cannot show failed: the figures are dropped and the reason
// becomes the result's warning. The figures' texts are read as written, since the contract's
// reader takes "nan" for an absent figure.
void RefuseImpossibleFigures(TOrvoRunResult& result, const std::string& file)
{
    const platform::TMemIniFile ini(file);
    const auto text = [&ini](const char* key) { return ini.ReadString("Result", key, ""); };
    std::string reasons;
    for (const std::string& reason : {ImpossibleFigure("RMS", text("RmsNm"), result.RmsNm, false),
                                      ImpossibleFigure("PV", text("PvNm"), result.PvNm, false),
                                      ImpossibleFigure("Strehl", text("Strehl"), result.Strehl, true)})
        if (!reason.empty())
            reasons += (reasons.empty() ? "" : ", ") + reason;
    if (!reasons.empty())
        FailResult(result, "result.ini holds impossible figures: " + reasons);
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
    std::string missing; // the files result.ini names that are not in the folder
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
        for (const auto& [name, found] : {std::pair{contract.Wft, wft}, std::pair{contract.Protocol, protocol}})
            if (!name.empty() && found.empty())
                missing += (missing.empty() ? "" : ", ") + name;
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
        RefuseImpossibleFigures(result, result.Folder + "result.ini");
        if (result.Ok && !missing.empty())
            FailResult(result, "result.ini names files that are not in the folder: " + missing);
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
