#pragma once
// The file protocol between the suite controller and an analyser. The controller starts an
// analyser with switches naming a set file and an output folder; the analyser reports progress
// in status.ini, its final result in result.ini, and watches for a "stop" file in that folder.
// Both sides compile this unit, so the formats here are shared between separately built
// programs and are produced and read exactly so.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace framework
{

// The exit codes of an analyser's job: the controller reads them as the job's outcome.
enum TContractOutcome : int32_t
{
    coDone = 0,
    coAnalysisFailed = 1, // no result (for the interferogram evaluator: images missing)
    coSetNotOpened = 2,
    coOutputsNotWritten = 3,
    coStopped = 4 // a stop file, SIGTERM or the controller's end
};

// The parsed command line.
struct TOrvoContract
{
    bool Active = false;   // JobFile or OutDir given: the program runs as a job
    std::string JobFile;   // "--job=", expanded to a full path
    std::string OutDir;    // "--out=", expanded, with a trailing delimiter
    bool Batch = false;    // "--batch": analyse, write, close
    bool Setup = false;    // "--setup" without "--batch": open the set for the user
    int32_t ParentPid = 0; // "--parent-pid=", 0 when absent or not a number
};

// The content of result.ini, in file order.
struct TOrvoContractResult
{
    std::string Module;
    std::string Version;
    std::string Status = "failed";
    std::string Reliability;
    std::string Warnings; // may hold several CR LF separated lines
    double WavelengthNm = std::numeric_limits<double>::quiet_NaN();
    double DiameterMm = std::numeric_limits<double>::quiet_NaN();
    bool Surface = false;
    double RmsNm = std::numeric_limits<double>::quiet_NaN();
    double PvNm = std::numeric_limits<double>::quiet_NaN();
    double Strehl = std::numeric_limits<double>::quiet_NaN();
    double RmsUncNm = std::numeric_limits<double>::quiet_NaN();
    std::string Set;
    std::string Wft;      // section Files
    std::string Protocol; // section Files
};

TOrvoContract ParseContractArgs(const std::vector<std::string>& args);
// ParseContractArgs over the program's own arguments without the program name.
TOrvoContract ParseContractCommandLine();

TOrvoContractResult InitContractResult(const std::string& module, const std::string& version);
// Writes result.ini through a temporary file that then replaces it; never throws.
bool WriteContractResult(const std::string& outDir, const TOrvoContractResult& result, std::string& error);
// True when result.ini exists and its Contract key is greater than 0; the record is filled from
// the file in either case.
bool ReadContractResult(const std::string& outDir, TOrvoContractResult& result);
// Rewrites status.ini in place; does nothing for an empty folder; never fails.
void WriteContractStatus(const std::string& outDir, const std::string& phase, int32_t percent,
                         const std::string& error);
bool ContractStopRequested(const std::string& outDir);

// The 10-digit general format of the contract files; NaN and infinities give "".
std::string ContractFloatText(double value);
// Trimmed, point-decimal, exponent accepted; NaN when empty or not a number.
double ContractIniFloat(const std::string& text);

// The texts of the two files, as written (exposed for the writers that must prepare them ahead,
// such as the batch guard's crash path).
std::string ContractResultText(const TOrvoContractResult& result);
std::string ContractStatusText(const std::string& phase, int32_t percent, const std::string& error);

} // namespace framework
