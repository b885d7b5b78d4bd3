// Fuzzed bytes as a `.tkseq` file: read, count the plan, write, read again. The second reading
// must equal the first, and a plan is built only when its count allows it.

#include "capture/core/uIniFiles.h"
#include "capture/sequencer/uSequencer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace capture;
    capture::TQvMemIniFile in;
    in.SetText(std::string_view(reinterpret_cast<const char*>(data), size));
    TSequence first;
    first.LoadFromIni(in, "Sequence");
    const TSeqPlanCount count = first.CountPlan();
    if (count.Blocks < 0 || count.Frames < 0)
        std::abort();
    if (count.Blocks <= 20000)
    {
        const TSeqPlan plan = first.BuildPlan();
        if (int64_t(plan.size()) != count.Blocks)
            std::abort();
    }
    capture::TQvMemIniFile out;
    first.SaveToIni(out, "Sequence");
    capture::TQvMemIniFile again;
    again.SetText(out.GetText());
    TSequence second;
    second.LoadFromIni(again, "Sequence");
    // Times keep hours and minutes: after one round trip they are stable.
    TSequence normal = first;
    normal.Options.StartAt = ParseClockTime(FormatClockTime(first.Options.StartAt), 0);
    normal.Options.StopAt = ParseClockTime(FormatClockTime(first.Options.StopAt), 0);
    for (auto& t : normal.Targets)
    {
        t.From = ParseClockTime(FormatClockTime(t.From), 0);
        t.Till = ParseClockTime(FormatClockTime(t.Till), 0);
    }
    if (!(second == normal))
        std::abort();
    return 0;
}
