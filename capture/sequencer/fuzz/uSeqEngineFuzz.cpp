// A fuzzed `.tkseq` file run by the engine on the fake host: the first byte chooses which devices
// are connected and how they misbehave, the rest is the sequence file. After a start the engine
// is ticked a bounded number of times over virtual time; every tick must return and the counters
// must stay consistent.

#include "capture/core/uIniFiles.h"
#include "capture/sequencer/tests/FakeSeqHost.h"
#include "capture/sequencer/uSeqEngine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace capture;
    if (size < 1)
        return 0;
    const uint8_t devices = data[0];
    TQvMemIniFile ini;
    ini.SetText(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    TSequence seq;
    seq.LoadFromIni(ini, "Sequence");

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("seqengine-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        TVirtualWaitClock clock;
        test::TFakeSeqHost host(clock, folder.string() + "/");
        host.WheelOn = devices & 1;
        host.FilterNames = {"L", "R", "G", "B", "Ha"};
        host.FocuserOn = devices & 2;
        host.MountOn = devices & 4;
        host.GuiderOn = devices & 8;
        host.CoolerOn = devices & 16;
        host.SlotOffset = (devices & 32) ? 1 : 0;
        host.NeverStops = devices & 64;
        host.NeverSettles = devices & 128;
        host.Objects = {{"M57", 18.9, 33}, {"M31", 0.7, 41.3}};
        host.Level = [](double e) { return std::min(1.0, 0.02 * e); };
        TSeqEngine engine(host);
        std::string message;
        if (engine.Start(seq, message))
        {
            for (int i = 0; i < 400 && engine.IsActive(); ++i)
            {
                engine.Tick();
                if (engine.State == TSeqState::ssWaitUser)
                    engine.Confirm();
                if (engine.State == TSeqState::ssPaused && i % 50 == 0)
                    engine.Resume();
                if (engine.FramesDone < 0 || engine.FramesDone > engine.FramesTotal)
                    std::abort();
                (void)engine.RemainingSeconds();
                (void)engine.EstimatedEnd();
                host.Advance(5000, 1000);
            }
            engine.Stop("fuzz");
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
