// An analyser that follows a script, for the controller's run tests: the cases that no real
// analyser can be made to show on demand. It runs under the job contract on the landed contract
// routines, and reads "script.ini" beside its own executable (lines key=value):
//   result   ok | failed | none | half   what result.ini becomes (none: no file; half: cut short)
//   rms      the RmsNm of an ok result (default 12.5)
//   exit     the exit code (default 0)
//   hang     1: wait for a stop (stop file or SIGTERM, each only when honoured), at most 30 s
//   stop     honour | ignore   the stop file (default honour; a stop gives exit 4)
//   term     honour | ignore   SIGTERM (default honour; ends like a closed window)
//   twice    1: an interactive run writes result.ini, waits 300 ms and writes it again
//   saveset  1: a run without --batch appends a line to the set when it is closed (SIGTERM)
//   rmout    1: a batch deletes its output folder before it ends
// Its arguments go to "args.txt" beside the executable (one per line), and "ready" is written
// there once the script is in place, so a test never stops it too early.

#include "framework/runtime/OrvoContract.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Paths.h"
#include "suite/controller/tests/FakeScript.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{

volatile sig_atomic_t gTerm = 0;

void OnTerm(int)
{
    gTerm = 1;
}

void WriteResult(const framework::TOrvoContract& contract, const std::string& kind, double rms)
{
    framework::TOrvoContractResult result = framework::InitContractResult("OrvoIF", "0.0.1");
    result.Set = contract.JobFile;
    if (kind == "ok")
    {
        result.Status = "ok";
        result.RmsNm = rms;
        result.PvNm = rms * 5;
        result.Strehl = 0.9;
        result.Reliability = "good";
        std::ofstream(contract.OutDir + "protocol.txt") << "Fake protocol\r\nRMS: " << rms << " nm\r\n";
        result.Protocol = "protocol.txt";
    }
    else if (kind == "stopped")
        result.Status = "stopped";
    std::string error;
    if (kind == "half")
    {
        const std::string text = framework::ContractResultText(result);
        std::ofstream(contract.OutDir + "result.ini", std::ios::binary) << text.substr(0, text.size() / 3);
        return;
    }
    framework::WriteContractResult(contract.OutDir, result, error);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = platform::ExtractFilePath(framework::ProgramDir());
    auto script = suite::testing::ReadFakeScript(folder + "script.ini");
    std::vector<std::string> args(argv + 1, argv + argc);
    {
        std::ofstream out(folder + "args.txt", std::ios::binary);
        for (const std::string& a : args)
            out << a << "\n";
    }
    const bool honourTerm = script["term"] != "ignore";
    std::signal(SIGTERM, honourTerm ? OnTerm : SIG_IGN);
    const framework::TOrvoContract contract = framework::ParseContractArgs(args);
    std::ofstream(folder + "ready") << "ready";
    const double rms = script.count("rms") ? std::stod(script["rms"]) : 12.5;
    const int exitCode = script.count("exit") ? std::stoi(script["exit"]) : 0;
    framework::WriteContractStatus(contract.OutDir, "loading", 0, "");

    if (!contract.Batch)
    {
        if (script["twice"] == "1")
        {
            WriteResult(contract, "ok", rms);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            WriteResult(contract, "ok", rms + 1);
        }
        // An interactive run lasts until its window is closed.
        for (int i = 0; i < 3000 && !gTerm; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (gTerm && script["saveset"] == "1")
            std::ofstream(contract.JobFile, std::ios::app) << "; saved in the module\r\n";
        return exitCode;
    }

    if (script["hang"] == "1")
    {
        const bool honourStop = script["stop"] != "ignore";
        for (int i = 0; i < 3000; ++i)
        {
            if (gTerm || (honourStop && framework::ContractStopRequested(contract.OutDir)))
            {
                WriteResult(contract, "stopped", rms);
                framework::WriteContractStatus(contract.OutDir, "stopped", 0, "");
                return framework::coStopped;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 3;
    }
    framework::WriteContractStatus(contract.OutDir, "analysing", 50, "");
    const std::string kind = script.count("result") ? script["result"] : "ok";
    if (kind != "none")
        WriteResult(contract, kind, rms);
    framework::WriteContractStatus(contract.OutDir, "done", 100, "");
    if (script["rmout"] == "1")
    {
        std::error_code ec;
        std::filesystem::remove_all(contract.OutDir, ec);
    }
    return exitCode;
}
