/*
 * Produces the preview picture on a thread of its own, from the frames served to clients or, while
 * these are quiet, from exposures with its own camera. Each pass of Execute fills Frame_ by one of
 * the two ways; Publish stretches it to 8-bit RGB, shrinks it and swaps it in under Lock_, where
 * TakeImage copies it out. Camera_ and CameraKey_ belong to the server's lock, the picture and the
 * status text to Lock_, and Stop_ to WaitLock_. Frame_ is touched by the preview thread alone and
 * needs no lock.
 */
#include "skysim/engine/SkySimPreview.h"

#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "skysim/engine/uSimCamera.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace skysim
{

namespace
{

constexpr int32_t MaxPreviewWidth = 1200;
constexpr uint64_t ClientQuietMs = 15000;

// The element count div 2 of the sorted samples (0 for none).
double MedianOf(std::vector<double>& v)
{
    return framework::SelectUpperMedian(v.data(), v.data() + v.size(), 0.0);
}

// The asinh curve lifts faint values: t = 0.1 gives 255 * asinh(1.2) / asinh(12), about 81, where
// a linear scale would give 26. Each channel gets its own range, so the sky background comes out
// nearly grey even when its colours differ in level.
void StretchChannel(const std::vector<double>& values, std::vector<uint8_t>& rgb, int32_t channel, bool grey)
{
    double lo = 0, hi = 1;
    PreviewDisplayRange(values, lo, hi);
    const double range = std::max(hi - lo, 1e-6);
    const double norm = std::asinh(12.0);
    for (size_t i = 0; i < values.size(); ++i)
    {
        const double t = std::clamp((values[i] - lo) / range, 0.0, 1.0);
        const auto b = uint8_t(platform::Round(255 * std::asinh(12 * t) / norm));
        if (grey)
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = b;
        else
            rgb[3 * i + size_t(channel)] = b;
    }
}

} // namespace

// Sets the range from the median m and the median absolute deviation, which a few bright stars
// hardly move. With m = 1000 and a deviation of 10, sigma is 14.826, lo about 977.8 and hi about
// 1593.
void PreviewDisplayRange(const std::vector<double>& values, double& lo, double& hi)
{
    const int64_t n = int64_t(values.size());
    if (n <= 0)
    {
        lo = 0;
        hi = 1;
        return;
    }
    // Thins large images: 1,000,000 values give step 50 and 20,000 samples. As the division rounds
    // down, a sample can reach just under 40,000.
    const int64_t step = std::max<int64_t>(1, n / 20000);
    std::vector<double> sample;
    sample.reserve(size_t(n / step + 1));
    for (int64_t i = 0; i < n; i += step)
        sample.push_back(values[size_t(i)]);
    const double m = MedianOf(sample);
    for (double& v : sample)
        v = std::fabs(v - m);
    // 1.4826 turns the median deviation of normal noise into its standard deviation. The floor of
    // 0.5 keeps hi above lo for a flat image, where the deviation is 0.
    const double sigma = std::max(0.5, 1.4826 * MedianOf(sample));
    lo = m - 1.5 * sigma;
    hi = m + 40 * sigma;
}

// On an empty or short frame width and height stay 0 and rgb stays empty, which is how Publish
// recognises that there is nothing to show.
void PreviewFrameToRgb(const capture::TQVFrame& frame, int32_t& width, int32_t& height, std::vector<uint8_t>& rgb)
{
    width = height = 0;
    rgb.clear();
    if (frame.Width < 1 || frame.Height < 1 || frame.Pixels.size() < frame.SampleCount())
        return;
    const uint16_t* px = frame.Pixels.data();
    std::vector<double> ch[3];
    int32_t channels = 1;
    if (frame.IsBayer())
    {
        // Each 2x2 Bayer cell becomes one pixel, so no colours are interpolated; an odd last
        // column or row is dropped.
        width = frame.Width / 2;
        height = frame.Height / 2;
        if (width < 1 || height < 1)
        {
            width = height = 0;
            return;
        }
        channels = 3;
        const int32_t phx = frame.BayerPhaseX(), phy = frame.BayerPhaseY();
        for (auto& c : ch)
            c.assign(size_t(width) * size_t(height), 0.0);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
            {
                const size_t o = size_t(y) * size_t(width) + size_t(x);
                for (int32_t k = 0; k < 4; ++k)
                {
                    const double v = px[size_t(2 * y + k / 2) * size_t(frame.Width) + size_t(2 * x + k % 2)];
                    // Gives 0 for red, 3 for blue, and 1 or 2 for the greens, which add half each.
                    // With phases phx = 1 and phy = 0, k = 0 to 3 gives 1, 0, 3, 2: green, red,
                    // blue, green.
                    const int32_t colour = (((k / 2) ^ phy) * 2) + ((k % 2) ^ phx);
                    if (colour == 0)
                        ch[0][o] = v;
                    else if (colour == 3)
                        ch[2][o] = v;
                    else
                        ch[1][o] += v / 2;
                }
            }
    }
    else
    {
        width = frame.Width;
        height = frame.Height;
        const size_t n = size_t(width) * size_t(height);
        // Samples are interleaved by plane. With a plane count other than 3 the first plane alone
        // is shown, as grey.
        channels = frame.Planes == 3 ? 3 : 1;
        for (int32_t c = 0; c < channels; ++c)
        {
            ch[c].resize(n);
            const size_t planes = size_t(frame.Planes);
            for (size_t i = 0; i < n; ++i)
                ch[c][i] = px[i * planes + size_t(c)];
        }
    }
    rgb.assign(size_t(width) * size_t(height) * 3, 0);
    for (int32_t c = 0; c < channels; ++c)
        StretchChannel(ch[c], rgb, c, channels == 1);
}

// Averages k x k blocks and returns k, with k rounded up so that the result fits maxWidth. 3000 x
// 2000 at 1200 gives k = 3 and 1000 x 666; the leftover rows are dropped. An image with fewer than
// k rows stays as it is and returns 1. maxWidth must be at least 1.
int32_t PreviewReduce(std::vector<uint8_t>& rgb, int32_t& width, int32_t& height, int32_t maxWidth)
{
    if (width <= maxWidth)
        return 1;
    const int32_t k = (width + maxWidth - 1) / maxWidth;
    const int32_t w = width / k, h = height / k;
    if (w == 0 || h == 0)
        return 1;
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < 3; ++c)
            {
                int32_t sum = 0;
                for (int32_t j = 0; j < k; ++j)
                    for (int32_t i = 0; i < k; ++i)
                        sum += rgb[(size_t(y * k + j) * size_t(width) + size_t(x * k + i)) * 3 + size_t(c)];
                out[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] = uint8_t(sum / (k * k));
            }
    rgb.swap(out);
    width = w;
    height = h;
    return k;
}

TSkySimPreview::TSkySimPreview(TSkySimServer& server, TSimSkyState& state, TSimClock& clock, TCameraFactory factory)
    : Server_(server), State_(state), Clock_(clock), Factory_(std::move(factory))
{
    if (!Factory_)
        Factory_ = [this](bool isColor) { return std::make_unique<TSimCamera>(isColor, Clock_, State_); };
    // Started last, because Execute may call Factory_ at once.
    Thread_ = platform::StartThread([this] { Execute(); }, 4u << 20);
}

// The caller must not hold the server's lock here: the preview thread may be waiting for it and
// could then not be joined.
TSkySimPreview::~TSkySimPreview()
{
    {
        // Setting Stop_ under the lock keeps a waiter in Pause from missing the wake-up between
        // its test of Stop_ and its sleep.
        std::lock_guard<std::mutex> g(WaitLock_);
        Stop_ = true;
    }
    Wake_.notify_all();
    Thread_.Join();
    Server_.Lock();
    try
    {
        Camera_.reset();
    }
    catch (...)
    {
    }
    Server_.Unlock();
}

bool TSkySimPreview::Stopping()
{
    std::lock_guard<std::mutex> g(WaitLock_);
    return Stop_;
}

// True after the full time, false as soon as a stop is asked for; callers return on false.
bool TSkySimPreview::Pause(int32_t ms)
{
    std::unique_lock<std::mutex> g(WaitLock_);
    return !Wake_.wait_for(g, std::chrono::milliseconds(ms), [this] { return Stop_; });
}

void TSkySimPreview::Execute()
{
    while (!Stopping())
    {
        uint64_t msSince = 0;
        int32_t sequence = ClientSequence_;
        bool served = false;
        try
        {
            served = Server_.TakeServedFrame(msSince, sequence, Frame_);
        }
        catch (const std::exception& e)
        {
            SetStatus(e.what());
        }
        if (served)
        {
            ClientSequence_ = sequence;
            Publish(true);
        }
        else if (Active && (ClientSequence_ == 0 || msSince >= ClientQuietMs) && OwnExposure())
            Publish(false);
        ++Passes_;
        // 13 pauses of 20 ms, about 260 ms between passes.
        for (int32_t waited = 0; waited < 250; waited += 20)
            if (!Pause(20))
                return;
    }
}

bool TSkySimPreview::OwnExposure()
{
    double e = ExposureS;
    // Tested before the clamp, which would let a NaN through.
    if (!std::isfinite(e))
        e = 1.0;
    e = std::clamp(e, 0.01, 60.0);
    bool started = false;
    Server_.Lock();
    try
    {
        const bool colour = IsColor;
        const std::string key =
            platform::Format("%d %d %.3f %d", {State_.SensorWidth.load(), State_.SensorHeight.load(),
                                               State_.PixelUm.load(), int32_t(colour)});
        if (!Camera_ || key != CameraKey_)
        {
            // Camera and key are cleared first, so if building or connecting throws, the next
            // attempt starts from nothing instead of keeping a camera that does not match its key.
            Camera_.reset();
            CameraKey_.clear();
            auto camera = Factory_(colour);
            if (auto* sim = dynamic_cast<TSimCamera*>(camera.get()))
            {
                // Rendering runs without the server's lock, so that clients are served meanwhile.
                // The hooks release and retake a lock that must already be held, hence every call
                // into the camera is made under it.
                sim->OnRenderBegin = [this] { Server_.Unlock(); };
                sim->OnRenderEnd = [this] { Server_.Lock(); };
            }
            camera->Connect();
            Camera_ = std::move(camera);
            CameraKey_ = key;
        }
        // The smallest binning that brings the width to 1200 or less, as far as the camera allows:
        // 3000 pixels ask for 3, but a MaxBinX of 2 gives 2 and PreviewReduce does the rest.
        int32_t bin = std::max(1, (Camera_->Info.CameraXSize + MaxPreviewWidth - 1) / MaxPreviewWidth);
        bin = std::min(bin, std::max(1, Camera_->Caps.MaxBinX));
        if (colour)
            bin = 1;
        if (Camera_->Bin != bin)
            Camera_->SetBinning(bin);
        Camera_->StartExposure(e, true);
        started = true;
    }
    catch (const std::exception& ex)
    {
        // Takes Lock_ while the server's lock is held. Code holding Lock_ must therefore not ask
        // for the server's lock, or the two threads could block each other.
        SetStatus(ex.what());
    }
    Server_.Unlock();
    if (!started)
        return false;

    // An exposure of 1.5 s waits for 1505 ms on Clock_; the end is read from that clock, not
    // counted from the pauses.
    const uint64_t until = Clock_.TickMs() + uint64_t(platform::Round(e * 1000)) + 5;
    while (Clock_.TickMs() < until)
        if (!Pause(20))
            return false;

    // The camera is polled under the lock; the lock is left between polls so that clients keep
    // being served while a slow camera finishes.
    for (;;)
    {
        Server_.Lock();
        try
        {
            if (Camera_->ImageReady())
            {
                Camera_->ReadImage(Frame_);
                // Each way out of this loop releases the lock exactly once, and before SetStatus.
                Server_.Unlock();
                SetStatus("");
                return true;
            }
        }
        catch (const std::exception& ex)
        {
            Server_.Unlock();
            SetStatus(ex.what());
            return false;
        }
        Server_.Unlock();
        if (!Pause(5))
            return false;
    }
}

void TSkySimPreview::Publish(bool fromClient)
{
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    // Conversion and reduction run before Lock_ is taken, so TakeImage waits only for the swap.
    PreviewFrameToRgb(Frame_, w, h, rgb);
    if (w == 0)
        return;
    // Scale is the number of sensor pixels along one preview pixel. An unbinned Bayer frame 4000
    // wide becomes 2000, then 1000 with k = 2, so f = 1 * 2 * 2 = 4.
    int32_t f = std::max(1, Frame_.BinX);
    if (Frame_.IsBayer())
        f *= 2;
    f *= PreviewReduce(rgb, w, h, MaxPreviewWidth);
    std::lock_guard<std::mutex> g(Lock_);
    Rgb_.swap(rgb);
    Width_ = w;
    Height_ = h;
    Scale_ = f;
    FromClient_ = fromClient;
    ++Sequence_;
}

void TSkySimPreview::SetStatus(const std::string& text)
{
    std::lock_guard<std::mutex> g(Lock_);
    StatusText_ = text;
}

std::string TSkySimPreview::StatusText()
{
    std::lock_guard<std::mutex> g(Lock_);
    return StatusText_;
}

std::string TSkySimPreview::CameraKey()
{
    Server_.Lock();
    const std::string key = CameraKey_;
    Server_.Unlock();
    return key;
}

// The caller keeps sequence between calls and gets a copy only when the picture has changed, so
// several readers can follow independently. Size, scale and origin are filled in even when the
// result is false.
bool TSkySimPreview::TakeImage(int32_t& sequence, int32_t& width, int32_t& height, std::vector<uint8_t>& rgb,
                               bool& fromClient, int32_t& scale)
{
    std::lock_guard<std::mutex> g(Lock_);
    width = Width_;
    height = Height_;
    fromClient = FromClient_;
    scale = Scale_;
    if (Width_ < 1 || Sequence_ == sequence)
    {
        rgb.clear();
        return false;
    }
    rgb = Rgb_;
    sequence = Sequence_;
    return true;
}

} // namespace skysim
