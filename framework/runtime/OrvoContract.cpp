/*
 * Implements both ends of a job protocol carried by files: command-line switches become a contract
 * record, and results, progress and stop requests pass through small files in the job's output
 * folder. The INI text is built apart from the writing, so a caller can obtain it without touching
 * the disk. Writers replace whole files, while the result reader starts from a failed record and
 * fills it from what it finds. Numbers cross as text, with an empty value standing for "not known"
 * on both sides. No state is kept between calls; the folder itself is the shared state.
 */
#include "framework/runtime/OrvoContract.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <cmath>
#include <exception>

namespace framework
{

namespace
{

constexpr const char* kResultFile = "result.ini";
constexpr const char* kStatusFile = "status.ini";

// A text shorter than the prefix compares unequal, so "--job" without its equals sign does not
// match "--job=".
bool StartsWith(const std::string& s, std::string_view prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Line breaks inside one INI value: CR LF pairs become " | " as the readers expect; a lone CR
// or LF would otherwise end the value and turn its rest into a stray line.
std::string OneLine(const std::string& text)
{
    // The pairs must go first: replaced singly, the CR and LF of "a\r\nb" would each give a
    // separator and leave an empty entry between the two.
    std::string s = platform::ReplaceAll(text, "\r\n", " | ");
    s = platform::ReplaceAll(s, "\n", " | ");
    return platform::ReplaceAll(s, "\r", " | ");
}

std::string TimeText()
{
    return platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", platform::Now());
}

} // namespace

// Switches may come in any order and unknown ones are skipped. When one is repeated the last
// counts, but an empty "--out=" keeps the folder given before, whereas an empty "--job=" clears
// the file.
TOrvoContract ParseContractArgs(const std::vector<std::string>& args)
{
    TOrvoContract c;
    for (const auto& arg : args)
    {
        if (StartsWith(arg, "--job="))
        {
            const std::string rest = arg.substr(6);
            // An empty name would expand to the current folder and pose as a set file.
            c.JobFile = rest.empty() ? std::string() : platform::ExpandFileName(rest);
        }
        else if (StartsWith(arg, "--out="))
        {
            const std::string rest = arg.substr(6);
            if (!rest.empty())
                c.OutDir = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(rest));
        }
        else if (arg == "--batch")
            c.Batch = true;
        else if (arg == "--setup")
            c.Setup = true;
        else if (StartsWith(arg, "--parent-pid="))
        {
            int32_t pid = 0;
            // 13 is the length of "--parent-pid=", so "--parent-pid=1234" leaves "1234" to
            // convert.
            c.ParentPid = platform::TryStrToInt(arg.substr(13), pid) ? pid : 0;
        }
    }
    // "--batch" or "--setup" alone does not make a job; a set file or an output folder is needed.
    c.Active = !c.JobFile.empty() || !c.OutDir.empty();
    // Settled after the loop so that batch wins whichever of the two switches came first.
    if (c.Batch)
        c.Setup = false;
    return c;
}

TOrvoContract ParseContractCommandLine()
{
    std::string cmdline;
    std::vector<std::string> args;
    // The kernel ends each argument with a NUL. For "prog\0--batch\0" (13 bytes) the pieces start
    // at 0 and 5, and the next start, 13, ends the loop. Empty arguments are kept as empty
    // strings.
    if (platform::ReadWholeFile("/proc/self/cmdline", cmdline))
    {
        size_t start = 0;
        while (start < cmdline.size())
        {
            size_t end = cmdline.find('\0', start);
            if (end == std::string::npos)
                end = cmdline.size();
            args.emplace_back(cmdline, start, end - start);
            start = end + 1;
        }
    }
    // If the arguments could not be read the list is empty, and the parser then returns an
    // inactive contract.
    if (!args.empty())
        args.erase(args.begin());
    return ParseContractArgs(args);
}

// The other fields keep their defaults, so a record that nobody completes says "failed" with
// unknown (NaN) figures.
TOrvoContractResult InitContractResult(const std::string& module, const std::string& version)
{
    TOrvoContractResult r;
    r.Module = module;
    r.Version = version;
    return r;
}

// Ten significant digits are kept: 632.81234567891 becomes 632.8123457. The empty text for a
// non-finite value is turned back into NaN by ContractIniFloat.
std::string ContractFloatText(double value)
{
    if (!std::isfinite(value))
        return {};
    return platform::FormatGeneral(value, 10);
}

double ContractIniFloat(const std::string& text)
{
    double v = 0;
    const std::string t = platform::Trim(text);
    // NaN rather than 0, so that a missing figure cannot pass for a measured zero.
    if (t.empty() || !platform::TryStrToFloat(t, v))
        return std::nan("");
    return v;
}

// The time is taken at the call and is not part of the record, so two texts of one record may
// differ in that line.
std::string ContractResultText(const TOrvoContractResult& r)
{
    platform::TMemIniFile ini;
    const char* s = "Result";
    // ReadContractResult accepts a file only when this number is above 0.
    ini.WriteInteger(s, "Contract", 1);
    ini.WriteString(s, "Module", r.Module);
    ini.WriteString(s, "Version", r.Version);
    ini.WriteString(s, "Status", r.Status);
    ini.WriteString(s, "Reliability", r.Reliability);
    ini.WriteString(s, "Warnings", OneLine(r.Warnings));
    ini.WriteString(s, "WavelengthNm", ContractFloatText(r.WavelengthNm));
    ini.WriteString(s, "DiameterMm", ContractFloatText(r.DiameterMm));
    ini.WriteInteger(s, "Surface", r.Surface ? 1 : 0);
    ini.WriteString(s, "RmsNm", ContractFloatText(r.RmsNm));
    ini.WriteString(s, "PvNm", ContractFloatText(r.PvNm));
    ini.WriteString(s, "Strehl", ContractFloatText(r.Strehl));
    ini.WriteString(s, "RmsUncNm", ContractFloatText(r.RmsUncNm));
    ini.WriteString(s, "Time", TimeText());
    ini.WriteString(s, "Set", r.Set);
    ini.WriteString("Files", "Wft", r.Wft);
    ini.WriteString("Files", "Protocol", r.Protocol);
    return ini.GetText();
}

bool WriteContractResult(const std::string& outDir, const TOrvoContractResult& result, std::string& error)
{
    error.clear();
    try
    {
        const std::string dir = platform::IncludeTrailingPathDelimiter(outDir);
        const std::string target = dir + kResultFile;
        const std::string temp = target + ".tmp";
        // A folder that cannot be created shows up below as "cannot write <temporary>".
        platform::ForceDirectories(dir);
        // Left over by an older version that wrote the temporary file under this name.
        platform::DeleteFile(temp);
        // The durable writer puts the complete file in the target's place in one move: a reader,
        // a full disk or a kill meets the previous result or the new one.
        platform::TDurableFile file(target);
        if (!file.Write(ContractResultText(result)))
        {
            error = "cannot write " + temp;
            return false;
        }
        // Success is reported only after the commit; the two error texts tell a failed write from
        // a failed replacement.
        if (!file.Commit())
        {
            error = "cannot replace " + target;
            return false;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

bool ReadContractResult(const std::string& outDir, TOrvoContractResult& result)
{
    // Reset first, so that a missing file leaves no values of an earlier read in the caller's
    // record.
    result = InitContractResult("", "");
    const std::string file = platform::IncludeTrailingPathDelimiter(outDir) + kResultFile;
    if (outDir.empty() || !platform::FileExists(file))
        return false;
    platform::TMemIniFile ini(file);
    const char* s = "Result";
    // Only remembered here: the fields below are still read when the key is missing, and the
    // caller learns of it from the return value.
    const bool ok = ini.ReadInteger(s, "Contract", 0) > 0;
    result.Module = ini.ReadString(s, "Module", "");
    result.Version = ini.ReadString(s, "Version", "");
    result.Status = ini.ReadString(s, "Status", "failed");
    result.Reliability = ini.ReadString(s, "Reliability", "");
    // Line breaks flattened on writing stay " | "; they are not restored.
    result.Warnings = ini.ReadString(s, "Warnings", "");
    result.WavelengthNm = ContractIniFloat(ini.ReadString(s, "WavelengthNm", ""));
    result.DiameterMm = ContractIniFloat(ini.ReadString(s, "DiameterMm", ""));
    result.Surface = ini.ReadInteger(s, "Surface", 0) != 0;
    result.RmsNm = ContractIniFloat(ini.ReadString(s, "RmsNm", ""));
    result.PvNm = ContractIniFloat(ini.ReadString(s, "PvNm", ""));
    result.Strehl = ContractIniFloat(ini.ReadString(s, "Strehl", ""));
    result.RmsUncNm = ContractIniFloat(ini.ReadString(s, "RmsUncNm", ""));
    result.Set = ini.ReadString(s, "Set", "");
    result.Wft = ini.ReadString("Files", "Wft", "");
    result.Protocol = ini.ReadString("Files", "Protocol", "");
    return ok;
}

// Only the error text is flattened. The phase goes in as given and must be a single line, and the
// percentage is not limited to 0..100.
std::string ContractStatusText(const std::string& phase, int32_t percent, const std::string& error)
{
    return "[Status]\r\nPhase=" + phase + "\r\nPercent=" + std::to_string(percent) + "\r\nError=" + OneLine(error) +
           "\r\nTime=" + TimeText() + "\r\n";
}

void WriteContractStatus(const std::string& outDir, const std::string& phase, int32_t percent, const std::string& error)
{
    if (outDir.empty())
        return;
    try
    {
        const std::string dir = platform::IncludeTrailingPathDelimiter(outDir);
        // Without a folder the report is dropped silently; the caller gets no sign of it.
        if (!platform::ForceDirectories(dir))
            return;
        // Replaced in one move as well, so that the controller never meets a cut status.
        platform::ReplaceFileContents(dir + kStatusFile, ContractStatusText(phase, percent, error));
    }
    catch (...)
    {
        // Progress reporting must never stop an analysis.
    }
}

// Only the file's existence counts, not its content. Nothing here deletes it, so the answer stays
// true until someone removes the file.
bool ContractStopRequested(const std::string& outDir)
{
    return !outDir.empty() && platform::FileExists(platform::IncludeTrailingPathDelimiter(outDir) + "stop");
}

} // namespace framework
