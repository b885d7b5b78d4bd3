// The ImageArray conversion of a full frame of 32-bit integers, beside a plain copy loop over the
// same samples, and one property read through the late-bound path beside a direct virtual call.

#include "capture/devices/uAscomCamera.h"
#include "platform/com/DispatchObject.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{

constexpr int32_t kW = 4656;
constexpr int32_t kH = 3520;

platform::com::TOleVariant FullFrameI4()
{
    OrvoSafeArray* a = platform::com::CreateSafeArray(ORVO_VT_I4, {{uint32_t(kW), 0}, {uint32_t(kH), 0}});
    auto* p = static_cast<int32_t*>(a->data);
    // The values run from 0 to 69999, so some exceed 65535 and the upper clamp is exercised; none
    // is negative.
    for (size_t i = 0; i < size_t(kW) * kH; ++i)
        p[i] = int32_t((i * 2654435761u) % 70000);
    OrvoVariant raw{};
    raw.vt = ORVO_VT_ARRAY | ORVO_VT_I4;
    raw.value.array = a;
    // Nothing here frees the array or clears raw: the returned variant is left as its holder.
    return platform::com::TOleVariant::Adopt(raw);
}

void BM_ImageArrayI4ToFrame(benchmark::State& state)
{
    const auto image = FullFrameI4();
    capture::TQVFrame frame;
    for (auto _ : state)
    {
        capture::ImageArrayToFrame(image.Array(), frame);
        benchmark::DoNotOptimize(frame.Pixels.data());
    }
}
BENCHMARK(BM_ImageArrayI4ToFrame)->Unit(benchmark::kMillisecond);

void BM_PlainClampedCopy(benchmark::State& state)
{
    const auto image = FullFrameI4();
    // This pointer reaches into the array held by image, so image has to outlive the loop.
    const auto* src = static_cast<const int32_t*>(image.Array()->data);
    std::vector<uint16_t> out(size_t(kW) * kH);
    for (auto _ : state)
    {
        // Clamps to the 16-bit range, so 69999 becomes 65535 and -5 would become 0. Samples keep
        // their order in memory; no columns are turned into rows.
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = uint16_t(src[i] < 0 ? 0 : src[i] > 65535 ? 65535 : src[i]);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PlainClampedCopy)->Unit(benchmark::kMillisecond);

// Answers each call with 120 whatever the id, flags or arguments, so the measured time is that of
// the late-bound path and not of work in the property.
class TOneProperty : public platform::com::TDispatchObject
{
public:
    TOneProperty() : TDispatchObject({"Gain"}) {}

protected:
    platform::com::HRESULT Call(int32_t, uint16_t, const std::vector<platform::com::TOleVariant>&,
                                platform::com::TOleVariant& result) override
    {
        result = platform::com::TOleVariant::FromInt32(120);
        return platform::com::S_OK;
    }
};

// Returns the same 120 through an ordinary virtual call, as the counterpart of TOneProperty.
struct TDirect
{
    virtual ~TDirect() = default;
    virtual int32_t Gain() const { return 120; }
};

void BM_PropertyGetLateBound(benchmark::State& state)
{
    auto* object = new TOneProperty;
    const auto driver = platform::com::TOleVariant::FromDispatch(object->Dispatch());
    // Gives up the creator's reference once driver holds the object. Releasing it before driver
    // exists would destroy the object.
    object->Dispatch()->vtbl->Release(object->Dispatch());
    platform::com::TOleVariant value;
    for (auto _ : state)
    {
        capture::AscomGet(value, driver, "Gain");
        benchmark::DoNotOptimize(value.ToInt32());
    }
}
BENCHMARK(BM_PropertyGetLateBound);

void BM_PropertyGetVirtual(benchmark::State& state)
{
    std::unique_ptr<TDirect> direct = std::make_unique<TDirect>();
    // Hides the pointer's origin from the optimizer, which could otherwise see the concrete type
    // and turn the virtual call into a constant.
    benchmark::DoNotOptimize(direct);
    for (auto _ : state)
        benchmark::DoNotOptimize(direct->Gain());
}
BENCHMARK(BM_PropertyGetVirtual);

} // namespace
