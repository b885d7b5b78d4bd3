// libFuzzer target of the outline and phase stages: the bytes give a small image (up to 96 x 96,
// 8- or 16-bit samples, some of them NaN or infinite), an outline and a few options; the image
// goes through the banding removal, the pupil detection and tracking, the demodulation with its
// second pass and the unwrapping. Every stage answers with a result record or False; a crash, a
// sanitizer report, an escaping exception or a hang is a finding.
//
// FFTW is switched off: its planner would spend seconds on every new shape and keep every plan,
// and its wisdom would go to the configuration folder. The built-in transform takes over, on one
// thread.

#include "interferogram/engine/IFBanding.h"
#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/IFFringeFFT.h"
#include "interferogram/engine/IFPupil.h"
#include "interferogram/engine/IFUnwrap.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using namespace interferogram;

namespace
{

class TReader
{
public:
    TReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t Word() { return uint16_t(Byte() | (Byte() << 8)); }
    // A coordinate: mostly inside a 96-pixel image, sometimes far outside or not a number.
    double Coordinate()
    {
        const uint8_t kind = Byte();
        const double v = double(Word()) / 256.0;
        switch (kind % 16)
        {
        case 0:
            return std::numeric_limits<double>::quiet_NaN();
        case 1:
            return -v * 1000;
        case 2:
            return v * 1e6;
        default:
            return v;
        }
    }
    size_t Left() const { return size_ - pos_; }
    const uint8_t* Here() const { return data_ + pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UseFFTW = false;
    UseGPU = false;
    FFTThreadLimit = 1; // thread starts would cost more than these small transforms

    TReader in(data, size);
    const int32_t w = 1 + in.Byte() % 96, h = 1 + in.Byte() % 96;
    const uint8_t flags = in.Byte();
    TIFPupil pupil;
    pupil.Valid = (flags & 1) != 0;
    pupil.CX = in.Coordinate();
    pupil.CY = in.Coordinate();
    pupil.R = in.Coordinate();
    pupil.Obstruction = double(in.Byte()) / 200.0;
    pupil.ObsDX = (double(in.Byte()) - 128) / 256.0;
    pupil.ObsDY = (double(in.Byte()) - 128) / 256.0;
    TIFOptics optics;
    optics.ObstructionRatio = double(in.Byte()) / 255.0;
    TIFOptions options;
    options.MaxPupilPx = in.Byte();
    options.ExtrapolateIter = in.Byte() % 4;
    options.FilterRel = double(in.Byte()) / 128.0;
    options.DCRadius = double(in.Byte()) / 16.0;
    options.AdaptiveFilter = (flags & 2) != 0;
    const bool wide = (flags & 4) != 0;

    // Samples: the rest of the input, repeated; 255 and 65535 stand for NaN and infinity.
    TDoubleImage image(h, w, 0.0);
    const size_t left = in.Left();
    const uint8_t* bytes = in.Here();
    const size_t pairs = left / 2;
    for (int32_t i = 0; i < w * h && left > 0; ++i)
    {
        double v;
        if (wide && pairs > 0)
        {
            const size_t k = 2 * (size_t(i) % pairs);
            v = double(bytes[k] | (bytes[k + 1] << 8));
        }
        else
            v = double(bytes[size_t(i) % left]);
        if (v == 255 && (flags & 8))
            v = std::numeric_limits<double>::quiet_NaN();
        if (v == 65535)
            v = std::numeric_limits<double>::infinity();
        image.Data()[i] = v;
    }

    double columnRms = 0, rowRms = 0;
    TDoubleImage banded = image.Clone();
    RemoveSensorBanding(banded, pupil, columnRms, rowRms);

    const TIFPupil found = DetectPupil(image, optics.ObstructionRatio);
    TrackPupilInFrame(image, pupil);
    const TIFPupil& use = found.Valid && (flags & 16) ? found : pupil;

    TIFPhaseResult result;
    DemodulateFringes(result, image, use, optics, options, (flags & 32) ? 200.0 : 0.0);
    if (result.Ok)
    {
        UnwrapPhase(result.Phase, result.Contrast, result.Mask, result.Unwrapped, result.ErrorMask, result.UnwrapErrors,
                    result.Residues, result.Regions);
        RefineDemodulation(result, result.Unwrapped, options);
    }
    return 0;
}
