// libFuzzer target of the multi-frame window's line formats: the bytes, split at line feeds, are
// read as frame lines (with a loader that loads every path but those holding "bad"), as option
// lines and as the log of an unattended run. A crash, a sanitizer report, an escaping exception,
// a frame modified into a value the lines cannot give, an option outside its limits or option
// lines that do not read back to the same options is a finding.

#include "roddier/multiframe/MultiFrameFormRules.h"
#include "roddier/multiframe/MultiFrameLines.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using namespace roddier;

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= bytes.size())
    {
        const size_t end = bytes.find('\n', start);
        lines.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }

    TRoddierFrameArray frames;
    RunFrameLines(lines, frames,
                  [&frames](TRoddierFrameKind kind, const std::string& path)
                  {
                      if (path.find("bad") != std::string::npos)
                          return false;
                      TRoddierFrame f;
                      f.Kind = kind;
                      InitRoddierFrame(f);
                      f.FileName = path;
                      f.Use = true;
                      AppendRoddierFrame(frames, f);
                      return true;
                  });
    for (const TRoddierFrame& f : frames)
    {
        Check(f.PairId >= 0 && f.DiscDiameterPx >= 0 && f.DefocusMm >= 0 && std::isfinite(f.SignedDefocusMm));
        Check(f.DefocusMm == std::abs(f.SignedDefocusMm));
        (void)FrameGridRow(f);
    }
    // The frame lines written back read back to the same frames.
    TRoddierFrameArray again;
    RunFrameLines(MultiFrameFrameLines(frames), again,
                  [&again](TRoddierFrameKind kind, const std::string& path)
                  {
                      TRoddierFrame f;
                      f.Kind = kind;
                      InitRoddierFrame(f);
                      f.FileName = path;
                      AppendRoddierFrame(again, f);
                      return true;
                  });
    Check(again.size() == frames.size());

    TMultiFrameOptions o = DefaultMultiFrameOptions();
    ReadMultiFrameOptionLines(lines, o);
    Check(o.RobustSigmaLimit >= 0.1 && o.MinCorrelation >= -1 && o.MinCorrelation <= 1);
    Check(o.PairingToleranceMm >= 0 && o.AsymmetryThreshold >= 0);
    Check(int32_t(o.PairingMode) >= 0 && int32_t(o.PairingMode) <= 2);
    Check(int32_t(o.RegistrationMethod) >= 0 && int32_t(o.RegistrationMethod) <= 2);
    const std::vector<std::string> written = WriteMultiFrameOptionLines(o);
    Check(written.size() == 14);
    TMultiFrameOptions back = DefaultMultiFrameOptions();
    ReadMultiFrameOptionLines(written, back);
    Check(WriteMultiFrameOptionLines(back) == written);

    (void)ResultNotesOfLog(lines);
    (void)JobErrorOfLog(lines);
    for (const std::string& line : lines)
        (void)ParseNumberText(line, 0);
    return 0;
}
