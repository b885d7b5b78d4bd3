/*
 * Expands steps, targets and options into an ordered list of exposure blocks, stores them in ini
 * sections, and does the arithmetic a run needs for flats, dithering, horizon and clock times.
 * Counting and building are twins: CountSeqPlan predicts the size and BuildSeqPlan checks that
 * figure before it makes a block, so a change to the block order has to be made in both. One
 * predicate for active steps and one for usable targets serve both paths. Loading repairs bad
 * values and replaces the old sequence only once everything is read.
 */
#include "capture/sequencer/uSequencer.h"

#include "capture/core/uIniFiles.h"
#include "capture/core/uTxtSeq.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>

namespace capture
{

namespace
{

// Indexed by the enumerator's value, so the order must follow TSeqFrameType. SaveToIni writes
// these texts and ParseFrameType reads them back, which makes them part of the file format.
constexpr const char* kFrameTypeTexts[] = {"Light", "Dark", "Flat", "Bias"};
constexpr const char* kFitsTypeTexts[] = {"Light Frame", "Dark Frame", "Flat Field", "Bias Frame"};
constexpr const char* kDitherTexts[] = {"Auto", "GoTo", "Pulse"};

// Case-blind for a to z only, as the file texts are compared.
bool SameAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (low(a[i]) != low(b[i]))
            return false;
    }
    return true;
}

int64_t SaturatedInt64(__int128 v)
{
    constexpr __int128 hi = std::numeric_limits<int64_t>::max();
    return v > hi ? int64_t(hi) : int64_t(v);
}

// Appends a block, growing the last one when it has the same step and set.
void AddBlock(TSeqPlan& plan, int32_t step, int32_t frames, int32_t setNo)
{
    // The set number is part of the test, so a single step repeated in two sets stays two blocks,
    // matching CountSeqPlan, which multiplies the blocks of one set by the repeats.
    if (!plan.empty() && plan.back().StepIndex == step && plan.back().SetNo == setNo)
        plan.back().Frames += frames;
    else
        plan.push_back({step, frames, setNo, -1});
}

std::vector<int32_t> ActiveSteps(const TSeqSteps& steps)
{
    std::vector<int32_t> active;
    for (size_t i = 0; i < steps.size(); ++i)
        if (StepIsActive(steps[i]))
            active.push_back(int32_t(i));
    return active;
}

int32_t UsableTargetCount(const TSeqTargets& targets)
{
    return int32_t(std::count_if(targets.begin(), targets.end(), TargetIsUsable));
}

// One set of the step order, counted: blocks and frames of light steps and of the others.
struct TSetCount
{
    int64_t LightBlocks = 0, OtherBlocks = 0, LightFrames = 0, OtherFrames = 0;
};

// Counts the blocks BuildSeqPlan would make for one set, without making them. Rotating steps A, B,
// C with counts 3, 1, 5 has the levels 1, 3 and 5: 3 blocks, then 2 rounds of A and C for 4 more,
// then none, since the last rounds of C extend the C block just before. That makes 7.
TSetCount CountOneSet(const TSeqSteps& steps, TSeqOrder order)
{
    TSetCount c;
    const std::vector<int32_t> active = ActiveSteps(steps);
    auto isLight = [&](int32_t i) { return steps[i].FrameType == TSeqFrameType::sfLight; };
    for (int32_t i : active)
        (isLight(i) ? c.LightFrames : c.OtherFrames) += steps[i].Count;
    if (order != TSeqOrder::soRotate)
    {
        for (int32_t i : active)
            ++(isLight(i) ? c.LightBlocks : c.OtherBlocks);
        return c;
    }
    // Alternating order: between two consecutive distinct counts the steps still taking frames
    // stay the same, so each such range of rounds is counted at once. Blocks merge only where a
    // single step is left: its rounds make one block, which also continues the previous round's
    // last block when that was the same step.
    std::vector<int32_t> counts;
    for (int32_t i : active)
        counts.push_back(steps[i].Count);
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    int64_t prev = 0;
    int32_t prevLast = -1;
    for (int32_t level : counts)
    {
        std::vector<int32_t> left;
        for (int32_t i : active)
            if (steps[i].Count >= level)
                left.push_back(i);
        // Every round after prev up to level uses the same steps, so a multiplication replaces a
        // loop over the rounds.
        const int64_t rounds = level - prev;
        if (left.size() >= 2)
        {
            for (int32_t i : left)
                (isLight(i) ? c.LightBlocks : c.OtherBlocks) += rounds;
        }
        else if (left.size() == 1 && left.front() != prevLast)
            ++(isLight(left.front()) ? c.LightBlocks : c.OtherBlocks);
        prevLast = left.back();
        prev = level;
    }
    return c;
}

std::string Int64Text(int64_t v)
{
    return std::to_string(v);
}

// Value readers of the file: a value that does not read gives the default.
bool ReadSeqBool(const platform::TMemIniFile& ini, const std::string& s, const char* key, bool def)
{
    // Only the first character is looked at: "1" is true, any other non-empty text is false, and a
    // missing or empty value gives the default.
    const std::string v = ini.ReadString(s, key, "");
    return v.empty() ? def : v[0] == '1';
}

double ReadSeqFloat(const platform::TMemIniFile& ini, const std::string& s, const char* key, double def)
{
    // ParseIniFloat refuses NaN, infinities and overflow, so they read as the default and never
    // reach the clamps.
    const double v = ParseIniFloat(ini.ReadString(s, key, ""), def);
    return std::isfinite(v) ? v : def;
}

double ReadSeqTime(const platform::TMemIniFile& ini, const std::string& s, const char* key, double def)
{
    return ParseClockTime(ini.ReadString(s, key, ""), def);
}

void WriteSeqBool(platform::TMemIniFile& ini, const std::string& s, const char* key, bool v)
{
    ini.WriteString(s, key, v ? "1" : "0");
}

void WriteSeqFloat(platform::TMemIniFile& ini, const std::string& s, const char* key, double v)
{
    ini.WriteString(s, key, platform::FloatToStr(v));
}

void WriteSeqTime(platform::TMemIniFile& ini, const std::string& s, const char* key, double v)
{
    ini.WriteString(s, key, FormatClockTime(v));
}

std::string SectionName(const std::string& prefix, const char* kind, int64_t n)
{
    return prefix + "." + kind + std::to_string(n);
}

} // namespace

std::string FrameTypeText(TSeqFrameType t)
{
    return kFrameTypeTexts[int(t) & 3];
}

std::string SequenceStepTypeName(TSeqFrameType t)
{
    return kFitsTypeTexts[int(t) & 3];
}

// Leaves t untouched when nothing matches; LoadFromIni ignores the result and relies on that to
// keep the default type.
bool ParseFrameType(std::string_view text, TSeqFrameType& t)
{
    for (int i = 0; i < 4; ++i)
        if (SameAscii(text, kFrameTypeTexts[i]))
        {
            t = TSeqFrameType(i);
            return true;
        }
    return false;
}

std::string SeqOrderText(TSeqOrder o)
{
    return o == TSeqOrder::soRotate ? "rotate" : "steps";
}

std::string DitherModeText(TSeqDitherMode m)
{
    return kDitherTexts[std::clamp(int(m), 0, 2)];
}

// Counting, building and the exposure total all use this test, so they agree on which steps take
// part.
bool StepIsActive(const TSeqStep& step)
{
    return step.Enabled && step.Count > 0;
}

TSeqOptions DefaultSeqOptions()
{
    return {};
}

TSeqStep DefaultSeqStep()
{
    return {};
}

TSeqTarget DefaultSeqTarget()
{
    return {};
}

// Light work is multiplied by the usable targets, while other frames are taken once per set. In
// step order, 2 repeats, 3 targets, a light step of 10 frames and a dark step of 5 give 2 * (3 * 1
// + 1) = 8 blocks and 2 * (3 * 10 + 5) = 70 frames.
TSeqPlanCount CountSeqPlan(const TSeqSteps& steps, const TSeqTargets& targets, const TSeqOptions& options)
{
    const TSetCount set = CountOneSet(steps, options.Order);
    // Wide integers, because repeats, targets and frames multiplied together can pass 64 bits; the
    // result is then capped instead of wrapping.
    const __int128 repeats = std::max(options.Repeats, 1);
    const __int128 usable = UsableTargetCount(targets);
    TSeqPlanCount c;
    if (usable > 0)
    {
        c.Blocks = SaturatedInt64(repeats * (usable * set.LightBlocks + set.OtherBlocks));
        c.Frames = SaturatedInt64(repeats * (usable * set.LightFrames + set.OtherFrames));
    }
    else
    {
        c.Blocks = SaturatedInt64(repeats * (set.LightBlocks + set.OtherBlocks));
        c.Frames = SaturatedInt64(repeats * (set.LightFrames + set.OtherFrames));
    }
    return c;
}

// Lays out all sets first and then spreads them over the targets: a usable target gets its light
// blocks of every set before the next target starts, and the other blocks follow once at the end.
// Two sets and targets T1, T2 run as T1 set 1, T1 set 2, T2 set 1, T2 set 2, then the rest.
// Without usable targets the order stays as laid out.
TSeqPlan BuildSeqPlan(const TSeqSteps& steps, const TSeqTargets& targets, const TSeqOptions& options)
{
    // Has to come before any block is made, since the limit bounds both the memory and the
    // rotation loop below.
    const TSeqPlanCount count = CountSeqPlan(steps, targets, options);
    if (count.Blocks > kMaxPlanBlocks)
        throw ESequenceError(
            platform::Format(utxtseq::rsplantoolarge.Text,
                             {Int64Text(count.Frames), Int64Text(count.Blocks), Int64Text(kMaxPlanBlocks)}));

    const std::vector<int32_t> active = ActiveSteps(steps);
    TSeqPlan order;
    const int32_t sets = std::max(options.Repeats, 1);
    for (int32_t n = 1; n <= sets; ++n)
    {
        if (options.Order == TSeqOrder::soRotate)
        {
            // Round k takes one frame of every step with Count >= k. Where a single step is left,
            // its rounds all grow one block, so they are added at once: the work stays in
            // proportion to the blocks, not to the largest count.
            std::vector<int32_t> levels;
            for (int32_t i : active)
                levels.push_back(steps[i].Count);
            std::sort(levels.begin(), levels.end());
            levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
            // Rounds already laid out in this set. Counts 3, 1, 5 for A, B, C give A, B, C, A, C,
            // A and a final C of 3 frames: its third round plus the 2 that AddBlock joins to it.
            int32_t done = 0;
            for (int32_t level : levels)
            {
                std::vector<int32_t> left;
                for (int32_t i : active)
                    if (steps[i].Count >= level)
                        left.push_back(i);
                if (left.size() == 1)
                    AddBlock(order, left.front(), level - done, n);
                else
                    for (int64_t k = int64_t(done) + 1; k <= level; ++k)
                        for (int32_t i : left)
                            AddBlock(order, i, 1, n);
                done = level;
            }
        }
        else
            for (int32_t i : active)
                AddBlock(order, i, steps[i].Count, n);
    }
    if (UsableTargetCount(targets) == 0)
        return order;
    // Blocks are copied one to one, not through AddBlock. Leaving out a dark between two blocks of
    // one light step makes them neighbours, and merging them would give fewer blocks than
    // CountSeqPlan announced.
    TSeqPlan plan;
    plan.reserve(size_t(count.Blocks));
    for (size_t t = 0; t < targets.size(); ++t)
    {
        if (!TargetIsUsable(targets[t]))
            continue;
        for (const TSeqBlock& b : order)
            if (steps[b.StepIndex].FrameType == TSeqFrameType::sfLight)
                plan.push_back({b.StepIndex, b.Frames, b.SetNo, int32_t(t)});
    }
    for (const TSeqBlock& b : order)
        if (steps[b.StepIndex].FrameType != TSeqFrameType::sfLight)
            plan.push_back(b);
    return plan;
}

// ---- TSequence ----

void TSequence::Clear()
{
    Steps.clear();
    Targets.clear();
    Options = DefaultSeqOptions();
}

int32_t TSequence::AddStep(const TSeqStep& step)
{
    Steps.push_back(step);
    return int32_t(Steps.size()) - 1;
}

void TSequence::DeleteStep(int32_t index)
{
    if (index >= 0 && index < int32_t(Steps.size()))
        Steps.erase(Steps.begin() + index);
}

// Swaps two steps without shifting those between: moving A by 2 in A, B, C gives C, B, A. Returns
// the step's new index, or the old one when the move would leave the list.
int32_t TSequence::MoveStep(int32_t index, int32_t delta)
{
    const int64_t to = int64_t(index) + delta;
    const int64_t n = int64_t(Steps.size());
    if (index < 0 || index >= n || to < 0 || to >= n)
        return index;
    std::swap(Steps[size_t(index)], Steps[size_t(to)]);
    return int32_t(to);
}

int64_t TSequence::TotalFrames() const
{
    return CountPlan().Frames;
}

// Sums over the built blocks, or by step when the plan is over the limit. Either way 2 repeats, 3
// targets and 10 light frames of 60 s make 3600 s. Only exposure time counts.
double TSequence::TotalExposure() const
{
    if (CountPlan().Blocks <= kMaxPlanBlocks)
    {
        double sum = 0;
        for (const TSeqBlock& b : BuildPlan())
            sum += b.Frames * Steps[b.StepIndex].Exposure;
        return sum;
    }
    // Too large to build: the same sum by steps.
    const int32_t usable = UsableTargetCount(Targets);
    double perSet = 0;
    for (const TSeqStep& s : Steps)
        if (StepIsActive(s))
            perSet += double(s.Count) * s.Exposure * (s.FrameType == TSeqFrameType::sfLight && usable > 0 ? usable : 1);
    return perSet * std::max(Options.Repeats, 1);
}

// Touches only the sections under the prefix, so other sections of the ini stay. Each key must be
// spelled as in LoadFromIni, where an unknown one would go unnoticed and the default be used.
void TSequence::SaveToIni(platform::TMemIniFile& ini, const std::string& p) const
{
    ini.EraseSection(p);
    // Removes what a longer sequence left behind. With 3 steps now and Step1 to Step5 in the ini,
    // Step4 and Step5 go and the missing Step6 ends the loop.
    for (int64_t k = int64_t(Steps.size()) + 1; ini.SectionExists(SectionName(p, "Step", k)); ++k)
        ini.EraseSection(SectionName(p, "Step", k));
    const TSeqOptions& o = Options;
    ini.WriteString(p, "Target", o.Target);
    ini.WriteString(p, "FileTemplate", o.FileTemplate);
    ini.WriteInteger(p, "Repeats", o.Repeats);
    ini.WriteString(p, "Order", SeqOrderText(o.Order));
    WriteSeqBool(ini, p, "ConfirmTypeChange", o.ConfirmTypeChange);
    WriteSeqBool(ini, p, "CenterAtStart", o.CenterAtStart);
    WriteSeqFloat(ini, p, "RecenterMin", o.RecenterMin);
    ini.WriteInteger(p, "DitherEvery", o.DitherEvery);
    WriteSeqFloat(ini, p, "DitherPx", o.DitherPx);
    ini.WriteString(p, "DitherMode", DitherModeText(o.DitherMode));
    WriteSeqFloat(ini, p, "SettleSec", o.SettleSec);
    WriteSeqBool(ini, p, "AfAtStart", o.AfAtStart);
    WriteSeqBool(ini, p, "AfOnFilter", o.AfOnFilter);
    WriteSeqFloat(ini, p, "AfEveryMin", o.AfEveryMin);
    WriteSeqFloat(ini, p, "AfTempDelta", o.AfTempDelta);
    WriteSeqFloat(ini, p, "AuxExposure", o.AuxExposure);
    WriteSeqBool(ini, p, "FlatAuto", o.FlatAuto);
    WriteSeqFloat(ini, p, "FlatTarget", o.FlatTarget);
    WriteSeqBool(ini, p, "FlatSky", o.FlatSky);
    WriteSeqFloat(ini, p, "FlatSkyMaxExp", o.FlatSkyMaxExp);
    WriteSeqFloat(ini, p, "FlatSkyWaitMin", o.FlatSkyWaitMin);
    WriteSeqBool(ini, p, "AfOnTarget", o.AfOnTarget);
    WriteSeqBool(ini, p, "SolveFrames", o.SolveFrames);
    WriteSeqBool(ini, p, "GuideOn", o.GuideOn);
    WriteSeqBool(ini, p, "HorizonOn", o.HorizonOn);
    ini.WriteString(p, "Horizon", o.Horizon);
    WriteSeqBool(ini, p, "StartAtOn", o.StartAtOn);
    WriteSeqTime(ini, p, "StartAt", o.StartAt);
    WriteSeqBool(ini, p, "StartSunOn", o.StartSunOn);
    WriteSeqFloat(ini, p, "StartSunAlt", o.StartSunAlt);
    WriteSeqBool(ini, p, "StartTgtOn", o.StartTgtOn);
    WriteSeqFloat(ini, p, "StartTgtAlt", o.StartTgtAlt);
    WriteSeqBool(ini, p, "StopAtOn", o.StopAtOn);
    WriteSeqTime(ini, p, "StopAt", o.StopAt);
    WriteSeqBool(ini, p, "StopSunOn", o.StopSunOn);
    WriteSeqFloat(ini, p, "StopSunAlt", o.StopSunAlt);
    WriteSeqBool(ini, p, "StopTgtOn", o.StopTgtOn);
    WriteSeqFloat(ini, p, "StopTgtAlt", o.StopTgtAlt);
    WriteSeqBool(ini, p, "ParkAtEnd", o.ParkAtEnd);
    WriteSeqBool(ini, p, "CoolerOffAtEnd", o.CoolerOffAtEnd);
    WriteSeqBool(ini, p, "CoolOn", o.CoolOn);
    WriteSeqFloat(ini, p, "CoolTemp", o.CoolTemp);
    WriteSeqFloat(ini, p, "CoolWaitMin", o.CoolWaitMin);
    WriteSeqBool(ini, p, "FlipOn", o.FlipOn);
    WriteSeqFloat(ini, p, "FlipOffsetMin", o.FlipOffsetMin);
    WriteSeqBool(ini, p, "FlipRecenter", o.FlipRecenter);
    WriteSeqBool(ini, p, "FlipAf", o.FlipAf);

    for (int64_t k = int64_t(Targets.size()) + 1; ini.SectionExists(SectionName(p, "Target", k)); ++k)
        ini.EraseSection(SectionName(p, "Target", k));
    ini.WriteInteger(p, "Targets", int64_t(Targets.size()));
    for (size_t i = 0; i < Targets.size(); ++i)
    {
        const TSeqTarget& t = Targets[i];
        const std::string s = SectionName(p, "Target", int64_t(i) + 1);
        ini.EraseSection(s);
        WriteSeqBool(ini, s, "Enabled", t.Enabled);
        ini.WriteString(s, "Name", t.Name);
        ini.WriteString(s, "CoordRA", t.CoordRA);
        ini.WriteString(s, "CoordDec", t.CoordDec);
        WriteSeqFloat(ini, s, "MinAlt", t.MinAlt);
        WriteSeqBool(ini, s, "FromOn", t.FromOn);
        WriteSeqTime(ini, s, "From", t.From);
        WriteSeqBool(ini, s, "TillOn", t.TillOn);
        WriteSeqTime(ini, s, "Till", t.Till);
    }
    ini.WriteInteger(p, "Steps", int64_t(Steps.size()));
    for (size_t j = 0; j < Steps.size(); ++j)
    {
        const TSeqStep& st = Steps[j];
        const std::string s = SectionName(p, "Step", int64_t(j) + 1);
        ini.EraseSection(s);
        WriteSeqBool(ini, s, "Enabled", st.Enabled);
        ini.WriteString(s, "Type", FrameTypeText(st.FrameType));
        ini.WriteString(s, "Filter", st.Filter);
        WriteSeqFloat(ini, s, "Exposure", st.Exposure);
        ini.WriteInteger(s, "Count", st.Count);
        ini.WriteInteger(s, "Gain", st.Gain);
        ini.WriteInteger(s, "Offset", st.Offset);
        ini.WriteInteger(s, "Bin", st.Bin);
    }
}

// Reads into locals and moves them into the members at the end, so an exception on the way leaves
// the old sequence whole. Unreadable values take the default, and numbers out of range move to the
// nearest limit.
void TSequence::LoadFromIni(const platform::TMemIniFile& ini, const std::string& p)
{
    TSeqOptions o = DefaultSeqOptions();
    o.Target = ini.ReadString(p, "Target", o.Target);
    o.FileTemplate = ini.ReadString(p, "FileTemplate", o.FileTemplate);
    if (platform::Trim(o.FileTemplate).empty())
        o.FileTemplate = DefaultSeqOptions().FileTemplate;
    o.Repeats = std::clamp(ini.ReadInteger(p, "Repeats", o.Repeats), 1, 1000);
    o.Order = SameAscii(ini.ReadString(p, "Order", ""), "rotate") ? TSeqOrder::soRotate : TSeqOrder::soByStep;
    o.ConfirmTypeChange = ReadSeqBool(ini, p, "ConfirmTypeChange", o.ConfirmTypeChange);
    o.CenterAtStart = ReadSeqBool(ini, p, "CenterAtStart", o.CenterAtStart);
    o.RecenterMin = std::max(ReadSeqFloat(ini, p, "RecenterMin", o.RecenterMin), 0.0);
    o.DitherEvery = std::max(ini.ReadInteger(p, "DitherEvery", o.DitherEvery), 0);
    o.DitherPx = std::max(ReadSeqFloat(ini, p, "DitherPx", o.DitherPx), 0.0);
    const std::string dither = ini.ReadString(p, "DitherMode", "");
    for (int i = 0; i < 3; ++i)
        if (SameAscii(dither, kDitherTexts[i]))
            o.DitherMode = TSeqDitherMode(i);
    o.SettleSec = std::max(ReadSeqFloat(ini, p, "SettleSec", o.SettleSec), 0.0);
    o.AfAtStart = ReadSeqBool(ini, p, "AfAtStart", o.AfAtStart);
    o.AfOnFilter = ReadSeqBool(ini, p, "AfOnFilter", o.AfOnFilter);
    o.AfEveryMin = std::max(ReadSeqFloat(ini, p, "AfEveryMin", o.AfEveryMin), 0.0);
    o.AfTempDelta = std::max(ReadSeqFloat(ini, p, "AfTempDelta", o.AfTempDelta), 0.0);
    o.AuxExposure = std::max(ReadSeqFloat(ini, p, "AuxExposure", o.AuxExposure), 0.0);
    o.FlatAuto = ReadSeqBool(ini, p, "FlatAuto", o.FlatAuto);
    o.FlatTarget = std::clamp(ReadSeqFloat(ini, p, "FlatTarget", o.FlatTarget), 0.05, 0.95);
    o.FlatSky = ReadSeqBool(ini, p, "FlatSky", o.FlatSky);
    o.FlatSkyMaxExp = std::max(ReadSeqFloat(ini, p, "FlatSkyMaxExp", o.FlatSkyMaxExp), 0.001);
    o.FlatSkyWaitMin = std::max(ReadSeqFloat(ini, p, "FlatSkyWaitMin", o.FlatSkyWaitMin), 0.0);
    o.AfOnTarget = ReadSeqBool(ini, p, "AfOnTarget", o.AfOnTarget);
    o.SolveFrames = ReadSeqBool(ini, p, "SolveFrames", o.SolveFrames);
    o.GuideOn = ReadSeqBool(ini, p, "GuideOn", o.GuideOn);
    o.HorizonOn = ReadSeqBool(ini, p, "HorizonOn", o.HorizonOn);
    o.Horizon = ini.ReadString(p, "Horizon", o.Horizon);
    o.StartAtOn = ReadSeqBool(ini, p, "StartAtOn", o.StartAtOn);
    o.StartAt = ReadSeqTime(ini, p, "StartAt", o.StartAt);
    o.StartSunOn = ReadSeqBool(ini, p, "StartSunOn", o.StartSunOn);
    o.StartSunAlt = std::clamp(ReadSeqFloat(ini, p, "StartSunAlt", o.StartSunAlt), -30.0, 10.0);
    o.StartTgtOn = ReadSeqBool(ini, p, "StartTgtOn", o.StartTgtOn);
    o.StartTgtAlt = std::clamp(ReadSeqFloat(ini, p, "StartTgtAlt", o.StartTgtAlt), -10.0, 89.0);
    o.StopAtOn = ReadSeqBool(ini, p, "StopAtOn", o.StopAtOn);
    o.StopAt = ReadSeqTime(ini, p, "StopAt", o.StopAt);
    o.StopSunOn = ReadSeqBool(ini, p, "StopSunOn", o.StopSunOn);
    o.StopSunAlt = std::clamp(ReadSeqFloat(ini, p, "StopSunAlt", o.StopSunAlt), -30.0, 10.0);
    o.StopTgtOn = ReadSeqBool(ini, p, "StopTgtOn", o.StopTgtOn);
    o.StopTgtAlt = std::clamp(ReadSeqFloat(ini, p, "StopTgtAlt", o.StopTgtAlt), -10.0, 89.0);
    o.ParkAtEnd = ReadSeqBool(ini, p, "ParkAtEnd", o.ParkAtEnd);
    o.CoolerOffAtEnd = ReadSeqBool(ini, p, "CoolerOffAtEnd", o.CoolerOffAtEnd);
    o.CoolOn = ReadSeqBool(ini, p, "CoolOn", o.CoolOn);
    o.CoolTemp = std::clamp(ReadSeqFloat(ini, p, "CoolTemp", o.CoolTemp), -60.0, 30.0);
    o.CoolWaitMin = std::clamp(ReadSeqFloat(ini, p, "CoolWaitMin", o.CoolWaitMin), 0.0, 240.0);
    o.FlipOn = ReadSeqBool(ini, p, "FlipOn", o.FlipOn);
    o.FlipOffsetMin = std::clamp(ReadSeqFloat(ini, p, "FlipOffsetMin", o.FlipOffsetMin), -30.0, 60.0);
    o.FlipRecenter = ReadSeqBool(ini, p, "FlipRecenter", o.FlipRecenter);
    o.FlipAf = ReadSeqBool(ini, p, "FlipAf", o.FlipAf);

    TSeqTargets targets;
    const int32_t nTargets = std::clamp(ini.ReadInteger(p, "Targets", 0), 0, 1000);
    for (int32_t i = 1; i <= nTargets; ++i)
    {
        const std::string s = SectionName(p, "Target", i);
        TSeqTarget t = DefaultSeqTarget();
        t.Enabled = ReadSeqBool(ini, s, "Enabled", t.Enabled);
        t.Name = ini.ReadString(s, "Name", t.Name);
        t.CoordRA = ini.ReadString(s, "CoordRA", t.CoordRA);
        t.CoordDec = ini.ReadString(s, "CoordDec", t.CoordDec);
        t.MinAlt = std::clamp(ReadSeqFloat(ini, s, "MinAlt", t.MinAlt), -10.0, 89.0);
        t.FromOn = ReadSeqBool(ini, s, "FromOn", t.FromOn);
        t.From = ReadSeqTime(ini, s, "From", t.From);
        t.TillOn = ReadSeqBool(ini, s, "TillOn", t.TillOn);
        t.Till = ReadSeqTime(ini, s, "Till", t.Till);
        targets.push_back(std::move(t));
    }
    TSeqSteps steps;
    const int32_t nSteps = std::clamp(ini.ReadInteger(p, "Steps", 0), 0, 1000);
    for (int32_t j = 1; j <= nSteps; ++j)
    {
        const std::string s = SectionName(p, "Step", j);
        TSeqStep st = DefaultSeqStep();
        st.Enabled = ReadSeqBool(ini, s, "Enabled", st.Enabled);
        ParseFrameType(ini.ReadString(s, "Type", ""), st.FrameType);
        st.Filter = ini.ReadString(s, "Filter", st.Filter);
        st.Exposure = std::max(ReadSeqFloat(ini, s, "Exposure", st.Exposure), 0.0);
        st.Count = std::max(ini.ReadInteger(s, "Count", st.Count), 0);
        // -1 for gain and offset and 0 for binning are the lowest values let through; they mean
        // that the camera keeps its current setting.
        st.Gain = std::max(ini.ReadInteger(s, "Gain", st.Gain), -1);
        st.Offset = std::max(ini.ReadInteger(s, "Offset", st.Offset), -1);
        st.Bin = std::max(ini.ReadInteger(s, "Bin", st.Bin), 0);
        steps.push_back(std::move(st));
    }
    Options = std::move(o);
    Targets = std::move(targets);
    Steps = std::move(steps);
}

void TSequence::SaveToFile(const std::string& path) const
{
    TQvMemIniFile ini(path);
    // The constructor reads an existing file, so its old content has to be dropped here, or
    // unrelated sections would survive the save.
    ini.Clear();
    SaveToIni(ini, "Sequence");
    ini.UpdateFile();
}

void TSequence::LoadFromFile(const std::string& path)
{
    std::error_code ec;
    // A folder is no file, as the class library's FileExists has it.
    if (!std::filesystem::exists(path, ec) || std::filesystem::is_directory(path, ec))
        throw ESequenceError(utxtseq::rsfiledoesnotexist.Text + path);
    TQvMemIniFile ini(path);
    // The main section tells a sequence file from another ini. Without this test a foreign file
    // would load as default options with no steps and replace the current sequence.
    if (!ini.SectionExists("Sequence"))
        throw ESequenceError(utxtseq::rsfilenosequence.Text + path);
    TSequence loaded;
    loaded.LoadFromIni(ini, "Sequence");
    *this = std::move(loaded);
}

// ---- targets ----

bool TargetHasCoordText(const TSeqTarget& t)
{
    return !platform::Trim(t.CoordRA).empty() || !platform::Trim(t.CoordDec).empty();
}

bool TargetIsUsable(const TSeqTarget& t)
{
    return t.Enabled && (!platform::Trim(t.Name).empty() || TargetHasCoordText(t));
}

// Needs both texts, and writes the outputs only on success, so a caller's values survive a
// failure. RA must lie from 0 to below 24 hours, declination within 90 degrees either way.
bool TargetCoordinates(const TSeqTarget& t, double& raHours, double& decDeg)
{
    double ra = 0, dec = 0;
    if (!ParseRA(platform::Trim(t.CoordRA), ra) || !ParseDec(platform::Trim(t.CoordDec), dec))
        return false;
    // Written as negated comparisons so that NaN, which compares false with everything, is refused
    // too.
    if (!(ra >= 0 && ra < 24) || !(std::fabs(dec) <= 90))
        return false;
    raHours = ra;
    decDeg = dec;
    return true;
}

// Gives the trimmed name, else a label from the coordinates, else "Target". RA 5.5 h is 19800 s
// and Dec -5.25 is 18900 arcseconds, which makes J053000-051500. Fractions are cut off, so seconds
// never show as 60.
std::string TargetDisplayName(const TSeqTarget& t)
{
    const std::string name = platform::Trim(t.Name);
    if (!name.empty())
        return name;
    double ra = 0, dec = 0;
    if (!TargetCoordinates(t, ra, dec))
        return "Target";
    const int64_t s = int64_t(ra * 3600);
    // The sign is printed from dec itself, because a value such as -0.5 has zero whole degrees and
    // would lose it.
    const int64_t a = int64_t(std::fabs(dec) * 3600);
    return platform::Format("J%.2d%.2d%.2d%s%.2d%.2d%.2d",
                            {s / 3600, (s / 60) % 60, s % 60, dec < 0 ? "-" : "+", a / 3600, (a / 60) % 60, a % 60});
}

// ---- horizon ----

namespace
{
// By azimuth; points of equal azimuth keep the order of the text, so a later one goes after the
// earlier ones. One sort at the end keeps long horizons linear-logarithmic.
void SortHorizon(THorizon& points)
{
    std::stable_sort(points.begin(), points.end(),
                     [](const THorizonPoint& a, const THorizonPoint& b) { return a.Azimuth < b.Azimuth; });
}
} // namespace

// Reads azimuth and altitude pairs such as "0:10; 90:25". Parsing stops at the first bad piece and
// names it in the error; the points before it stay in the list, sorted, even though the result is
// false.
bool ParseHorizon(std::string_view text, THorizon& points, std::string& error)
{
    points.clear();
    error.clear();
    std::string all = platform::ReplaceAll(platform::ReplaceAll(text, ";", ","), "\r\n", ",");
    size_t from = 0;
    while (from <= all.size())
    {
        size_t comma = all.find(',', from);
        if (comma == std::string::npos)
            comma = all.size();
        const std::string piece = platform::Trim(std::string_view(all).substr(from, comma - from));
        from = comma + 1;
        if (piece.empty())
            continue;
        const size_t colon = piece.find(':');
        if (colon == std::string::npos)
        {
            error = platform::Format(utxtseq::rshorizonnotform.Text, {piece});
            SortHorizon(points);
            return false;
        }
        double az = 0, alt = 0;
        if (!platform::TryStrToFloat(platform::Trim(piece.substr(0, colon)), az) ||
            !platform::TryStrToFloat(platform::Trim(piece.substr(colon + 1)), alt) || az < 0 || az > 360 || alt < -90 ||
            alt > 90)
        {
            error = platform::Format(utxtseq::rshorizoninvalid.Text, {piece});
            SortHorizon(points);
            return false;
        }
        points.push_back({az, alt});
    }
    SortHorizon(points);
    return true;
}

// Interpolates between the neighbouring points, also across north. With altitude 10 at azimuth 350
// and 20 at 10, azimuth 0 sees the left point at -10 and gets 10 + 10 * 10 / 20 = 15. No points
// give -90, a single point holds all round. The list must be sorted, as ParseHorizon leaves it.
double HorizonAltitude(const THorizon& points, double azimuth)
{
    if (points.empty())
        return -90;
    if (points.size() == 1)
        return points.front().Altitude;
    const double x = azimuth - 360 * std::floor(azimuth / 360);
    // Finds the first point strictly beyond x. Where several points share the azimuth x, the last
    // of them therefore becomes the left neighbour.
    const auto right = std::upper_bound(points.begin(), points.end(), x,
                                        [](double v, const THorizonPoint& p) { return v < p.Azimuth; });
    // b and d are azimuth and altitude of the left neighbour, c and e those of the right one; a
    // neighbour across north is shifted by 360 so that b <= x < c.
    double b, c, d, e;
    if (right == points.end())
    {
        b = points.back().Azimuth;
        d = points.back().Altitude;
        c = points.front().Azimuth + 360;
        e = points.front().Altitude;
    }
    else
    {
        c = right->Azimuth;
        e = right->Altitude;
        if (right == points.begin())
        {
            b = points.back().Azimuth - 360;
            d = points.back().Altitude;
        }
        else
        {
            b = (right - 1)->Azimuth;
            d = (right - 1)->Altitude;
        }
    }
    // Nearly coincident points would mean dividing by almost nothing, so the higher altitude is
    // taken.
    if (c - b < 1e-9)
        return std::max(d, e);
    return d + (e - d) * (x - b) / (c - b);
}

// ---- clock texts ----

double ParseClockTime(std::string_view text, double def)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return def;
    auto number = [](std::string_view s)
    {
        int32_t v = 0;
        return platform::TryStrToInt(platform::Trim(s), v) ? v : -1;
    };
    const int32_t h = number(text.substr(0, colon));
    // At most two characters after the colon are read, so "21:30:15" gives 21:30. The result is a
    // fraction of a day: (21 * 60 + 30) / 1440 = 0.8958.
    const int32_t m = number(text.substr(colon + 1, 2));
    if (h < 0 || h >= 24 || m < 0 || m >= 60)
        return def;
    return (h * 60 + m) / 1440.0;
}

// Drops the day part, so a full date-time can be passed as well; -0.25 becomes 0.75, which is
// 18:00.
std::string FormatClockTime(double timeOfDay)
{
    return platform::FormatDateTime("hh:nn", timeOfDay - std::floor(timeOfDay));
}

std::string FormatDuration(double seconds)
{
    if (!(seconds >= 0))
        return "\u2013";
    // Far beyond any night; keeps the rounding within 64 bits.
    const int64_t s = platform::Round(std::min(seconds, 9.0e15));
    // Rounding came before the choice of unit, so 59.6 shows as "1 min 0 s" and not as "60 s".
    // From an hour on the seconds are dropped: 3725 s is "1 h 2 min".
    if (s < 60)
        return std::to_string(s) + " s";
    if (s < 3600)
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string((s % 3600) / 60) + " min";
}

// ---- calculations of a run ----

int32_t LightPathGroup(TSeqFrameType t)
{
    // Types of one group need the same in front of the telescope: open sky, a cover for dark and
    // bias, or the flat panel.
    switch (t)
    {
    case TSeqFrameType::sfLight:
        return 0;
    case TSeqFrameType::sfFlat:
        return 2;
    default:
        return 1;
    }
}

// An empty text means that nothing has to be changed. For the first step prevType is ignored and
// only a light step passes without a prompt. Later, dark to bias stays silent, while light to flat
// asks.
std::string TypeChangePrompt(TSeqFrameType prevType, TSeqFrameType newType, bool first)
{
    if (first ? newType == TSeqFrameType::sfLight : LightPathGroup(prevType) == LightPathGroup(newType))
        return {};
    switch (LightPathGroup(newType))
    {
    case 0:
        return utxtseq::rsuncover.Text;
    case 1:
        return platform::Format(utxtseq::rscover.Text, {FrameTypeText(newType)});
    default:
        return utxtseq::rsflatpanel.Text;
    }
}

// Scales in proportion to the level: 2 s at level 0.25 with target 0.5 gives 4 s. The factor is
// held to 20, so level 0.01 would ask for 100 s but gets 40 s. The exposure limits are applied
// last, and the maximum wins if they conflict.
double NextFlatExposure(double exposure, double level, double targetLevel, double minExposure, double maxExposure)
{
    double e;
    // Near saturation or black the level says too little for a proportion, so a fixed factor is
    // used; the lower test also keeps zero out of the division.
    if (level >= 0.97)
        e = exposure * 0.25;
    else if (level <= 0.002)
        e = exposure * 10;
    else
        e = exposure * targetLevel / level;
    e = std::clamp(e, exposure / 20, exposure * 20);
    if (e < minExposure)
        e = minExposure;
    if (e > maxExposure)
        e = maxExposure;
    return e;
}

// Finds the median of sampled pixels, all planes together, as a fraction of MaxValue; a frame
// without size gives NaN. A histogram spares the sorting, and its memory does not grow with the
// frame.
double FrameMedianLevel(const TQVFrame& frame)
{
    int64_t n = int64_t(frame.Width) * frame.Height * frame.Planes;
    const int32_t maxValue = frame.MaxValue;
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Planes <= 0 || n <= 0 || maxValue <= 0)
        return std::nan("");
    n = std::min<int64_t>(n, int64_t(frame.Pixels.size()));
    // For 24000000 samples the step is 120, made odd to 121, so 198348 are read. An even step
    // would reach even positions only and, with an even width, miss every second column, which
    // matters for a colour mosaic.
    int64_t stride = std::max<int64_t>(1, n / 200000);
    if (stride > 1 && stride % 2 == 0)
        ++stride;
    // Samples are 16-bit, so bins past 65535 would stay empty: the walk ends at the same bin.
    const int32_t top = std::min(maxValue, 65535);
    std::vector<int64_t> bins(size_t(top) + 1, 0);
    int64_t taken = 0;
    for (int64_t i = 0; i < n; i += stride)
    {
        ++bins[std::min<int32_t>(frame.Pixels[size_t(i)], top)];
        ++taken;
    }
    int64_t sum = 0;
    for (int32_t i = 0; i <= top; ++i)
    {
        sum += bins[size_t(i)];
        if (sum > taken / 2)
            return double(i) / maxValue;
    }
    return 1.0;
}

// Picks a random point in a circle on the sky, given as RA and Dec offsets. At 60 degrees
// declination, 9 arcseconds due east are 9 / 3600 / 15 / 0.5 = 0.000333 h, because hour circles
// converge towards the pole.
void RandomDitherOffset(double radiusArcsec, double decDegrees, double& raHours, double& decDeg,
                        const TUniformSource& uniform)
{
    // Two statements fix the order of the draws, so a repeatable source gives repeatable offsets.
    const double u1 = uniform();
    const double u2 = uniform();
    // The square root spreads the points evenly over the area; without it they would crowd in the
    // centre.
    const double r = radiusArcsec * std::sqrt(u1);
    const double theta = 2 * std::numbers::pi * u2;
    decDeg = r * std::sin(theta) / 3600;
    // The floor of 0.05 takes effect beyond about 87 degrees and keeps the RA offset finite at the
    // pole.
    raHours = r * std::cos(theta) / 3600 / 15 / std::max(std::cos(decDegrees * std::numbers::pi / 180), 0.05);
}

// Cuts a move into pulses, each carrying a share of the offset in proportion to its length. 20004
// ms splits into 10000, 10000 and 4, which the borrowing turns into 10000, 9994 and 10. Under 10
// ms nothing is added.
void AppendDitherPulses(TDitherPulses& pulses, TMoveDir direction, double totalMs, double raHours, double decDeg)
{
    // A move longer than a day of pulses is no dither; it would only flood the mount.
    if (!std::isfinite(totalMs) || totalMs > 86400000.0)
        return;
    const int64_t n = platform::Round(totalMs);
    if (n < 10)
        return;
    std::vector<int64_t> lengths;
    for (int64_t done = 0; done < n; done += 10000)
        lengths.push_back(std::min<int64_t>(10000, n - done));
    // A rest under 10 ms would be a pulse that mounts drop: it borrows from the pulse before it,
    // so every pulse lasts 10 to 10000 ms and the move stays whole.
    if (lengths.size() > 1 && lengths.back() < 10)
    {
        lengths[lengths.size() - 2] -= 10 - lengths.back();
        lengths.back() = 10;
    }
    for (int64_t len : lengths)
        pulses.push_back(
            {direction, int32_t(len), raHours * double(len) / double(n), decDeg * double(len) / double(n)});
}

// With rates in degrees per second, 0.0001 h of RA is 0.0015 degrees and at 0.002 lasts 750 ms.
// The duration is made positive and the direction carries the sign, but the offsets stored in the
// pulses stay signed. A zero rate gives no finite duration and so no pulse.
TDitherPulses BuildDitherPulses(double raHours, double decDeg, double rateRa, double rateDec)
{
    TDitherPulses pulses;
    if (raHours >= 0)
        AppendDitherPulses(pulses, TMoveDir::mdEast, raHours * 15 / rateRa * 1000, raHours, 0);
    else
        AppendDitherPulses(pulses, TMoveDir::mdWest, -raHours * 15 / rateRa * 1000, raHours, 0);
    if (decDeg >= 0)
        AppendDitherPulses(pulses, TMoveDir::mdNorth, decDeg / rateDec * 1000, 0, decDeg);
    else
        AppendDitherPulses(pulses, TMoveDir::mdSouth, -decDeg / rateDec * 1000, 0, decDeg);
    return pulses;
}

// Using floor makes negative hours wrap upwards: -1.5 becomes 22.5, and 24 becomes 0.
double WrapHours24(double hours)
{
    return hours - 24 * std::floor(hours / 24);
}

// The whole part of a date-time is its day. At 100.9 the clock time 0.1 first gives 100.1, which
// has passed, so 101.1 is returned. A time equal to now stays today.
double NextClockTime(double now, double timeOfDay)
{
    double t = std::floor(now) + (timeOfDay - std::floor(timeOfDay));
    if (t < now)
        t += 1;
    return t;
}

// Half a day separates a time still ahead from one already past. At 22:00, 03:00 is 5 hours off
// and is returned for tomorrow; 21:00 would be 23 hours off, so now is returned.
double UpcomingClockTime(double now, double timeOfDay)
{
    const double t = NextClockTime(now, timeOfDay);
    return t - now > 0.5 ? now : t;
}

} // namespace capture
