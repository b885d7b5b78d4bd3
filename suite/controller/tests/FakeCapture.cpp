// A camera program that follows a script, for the controller's measurement tests, standing in for
// the suite's camera program: it takes "-sequence FILE", "-capturedir DIR" and any other
// arguments, reads the sequence (target, count, exposure), writes instance.pid into its data
// folder and writes frames named as the sequence's file template names them
// ("<target>_Light_<exp>s_<n>.fits", in the folder's "Light" subfolder) slowly, part by part.
// It reads "script.ini" beside its own executable (lines key=value):
//   frames   how many frames (default: the sequence's count, else 4)
//   parts    each frame is written in this many parts (default 3), `partms` apart (default 40)
//   hold     1: after the first part of the first frame, writes "partial" and waits for "go"
//   burst    1: every frame written whole at once, no pauses
//   snapshot 1: also a snapshot picture of the target; other 1: also unrelated files
//   stay     1: after the frames, wait for SIGTERM (at most 60 s)
//   endless  1: frames without end, `partms` apart, until SIGTERM (at most 60 s)
// It records its arguments in "args.txt" and the sequence in "sequence.txt" beside the
// executable, writes "ready" there once instance.pid is in place and "done" after the frames.

#include "framework/runtime/OrvoPlatform.h"
#include "framework/runtime/OrvoProcess.h"
#include "platform/classlib/IniFiles.h"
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

int Number(std::map<std::string, std::string>& script, const std::string& key, int def)
{
    return script.count(key) ? std::stoi(script[key]) : def;
}

void Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string Card(const std::string& key, const std::string& value)
{
    std::string card = key;
    card.resize(8, ' ');
    card += "= " + std::string(20 - std::min<size_t>(20, value.size()), ' ') + value;
    card.resize(80, ' ');
    return card;
}

// A FITS file of 8 x 8 16-bit samples with the exposure.
std::string FitsFrame(const std::string& exposure, int n)
{
    std::string header = Card("SIMPLE", "T") + Card("BITPIX", "16") + Card("NAXIS", "2") + Card("NAXIS1", "8") +
                         Card("NAXIS2", "8") + Card("EXPTIME", exposure);
    header += std::string("END").append(77, ' ');
    header.resize(2880, ' ');
    std::string data(2880, '\0');
    for (int i = 0; i < 64; ++i)
        data[size_t(2 * i + 1)] = char((i + n) & 0x7f);
    return header + data;
}

bool WaitFile(const std::string& file, int ms)
{
    for (int waited = 0; waited < ms && !gTerm; waited += 10)
    {
        if (std::filesystem::exists(file))
            return true;
        Sleep(10);
    }
    return std::filesystem::exists(file);
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGTERM, OnTerm);
    const std::string here = platform::ExtractFilePath(framework::ProgramDir());
    auto script = suite::testing::ReadFakeScript(here + "script.ini");
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string sequence, folder;
    {
        std::ofstream out(here + "args.txt", std::ios::binary);
        for (size_t i = 0; i < args.size(); ++i)
        {
            out << args[i] << "\n";
            if (args[i] == "-sequence" && i + 1 < args.size())
                sequence = args[i + 1];
            if (args[i] == "-capturedir" && i + 1 < args.size())
                folder = args[i + 1];
        }
    }
    std::string target = "Fake", exposure = "1";
    int count = 4;
    if (!sequence.empty())
    {
        platform::TMemIniFile seq(sequence);
        target = seq.ReadString("Sequence", "Target", target);
        exposure = seq.ReadString("Sequence.Step1", "Exposure", exposure);
        count = seq.ReadInteger("Sequence.Step1", "Count", count);
        std::ofstream(here + "sequence.txt", std::ios::binary)
            << "target=" << target << "\ncount=" << count << "\nexposure=" << exposure << "\n";
    }
    const std::string instance = framework::ProgramDataDir("OrvoCapture") + "instance.pid";
    framework::WriteInstanceFile(instance);
    std::ofstream(here + "ready") << "ready";

    std::string name = target;
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 32 || std::string("<>:\"/\\|?*").find(c) != std::string::npos)
            c = '_';
    const std::string frames = platform::IncludeTrailingPathDelimiter(folder.empty() ? here : folder) + "Light/";
    std::filesystem::create_directories(frames);
    if (script["other"] == "1")
    {
        std::ofstream(frames + "notes.txt") << "not a frame";
        std::ofstream(frames + "other_001.fits", std::ios::binary) << FitsFrame(exposure, 0);
    }
    if (script["snapshot"] == "1")
        std::ofstream(frames + name + "_Light_snapshot_001.png", std::ios::binary) << "snapshot";

    const int total = Number(script, "frames", count);
    const int parts = std::max(1, Number(script, "parts", 3));
    const int partMs = Number(script, "partms", 40);
    const bool burst = script["burst"] == "1";
    const bool endless = script["endless"] == "1";
    const auto start = std::chrono::steady_clock::now();
    for (int n = 1; (endless || n <= total) && !gTerm; ++n)
    {
        if (endless && std::chrono::steady_clock::now() - start > std::chrono::seconds(60))
            break;
        char number[16];
        std::snprintf(number, sizeof number, "%04d", n);
        const std::string file = frames + name + "_Light_" + exposure + "s_" + number + ".fits";
        const std::string text = FitsFrame(exposure, n);
        std::ofstream out(file, std::ios::binary);
        const size_t step = burst ? text.size() : (text.size() + size_t(parts) - 1) / size_t(parts);
        for (size_t at = 0; at < text.size(); at += step)
        {
            out.write(text.data() + at, std::streamsize(std::min(step, text.size() - at)));
            out.flush();
            if (n == 1 && at == 0 && script["hold"] == "1")
            {
                std::ofstream(here + "partial") << "partial";
                WaitFile(here + "go", 30000);
            }
            else if (!burst && at + step < text.size())
                Sleep(partMs);
        }
        out.close();
        if (endless)
            Sleep(partMs);
    }
    std::ofstream(here + "done") << "done";
    if (script["stay"] == "1" || endless)
        for (int i = 0; i < 6000 && !gTerm; ++i)
            Sleep(10);
    framework::RemoveInstanceFile(instance);
    return 0;
}
