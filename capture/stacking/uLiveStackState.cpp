// The live stacker's state file: the saved stack (sums, reference stars, transform and frame
// data, little-endian) written through the durable writer, and its reader, which checks every
// length against the bytes the file holds before it allocates.

#include "capture/stacking/uLiveStack.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>

namespace capture
{

namespace
{

// Little-endian field writers and readers of the state file.
void PutBytes(std::string& out, const void* p, size_t n)
{
    out.append(static_cast<const char*>(p), n);
}
// The type fixes the width in the file, so most callers name it; a changed member type then cannot
// silently change the format.
template <class T> void Put(std::string& out, T v)
{
    static_assert(std::is_arithmetic_v<T>);
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(b, b + sizeof(T));
    PutBytes(out, b, sizeof(T));
}

// The record is 6 · 8 + 1 + 7 = 56 bytes, kStarBytes. The six values are written with the width of
// their members and read back as doubles, so those members must stay doubles.
void PutStar(std::string& out, const TStar& s)
{
    Put(out, s.X);
    Put(out, s.Y);
    Put(out, s.Peak);
    Put(out, s.Flux);
    Put(out, s.HFR);
    Put(out, s.FWHM);
    Put<uint8_t>(out, s.Saturated ? 1 : 0);
    out.append(7, '\0');
}

constexpr char kMagic[6] = {'Q', 'V', 'S', 'T', 'K', '1'};
// Used for the length checks before any star is read; it must change together with PutStar and
// Star.
constexpr int64_t kStarBytes = 56;

// Reads the state file from a stream of known size, raising the stream's read-error text on any
// shortage. The arrays are read straight into their vectors: no second copy of a large stack.
class TStateReader
{
public:
    // The stream must stand at the first byte of the state, and size is the whole length counted
    // from there; the reader keeps its own position and does not ask the stream.
    TStateReader(std::istream& in, int64_t size) : in_(in), size_(size) {}
    int64_t Left() const { return size_ - pos_; }
    // The sign test matters because a negative length would otherwise pass as smaller than what is
    // left.
    void Need(int64_t n) const
    {
        if (n < 0 || Left() < n)
            throw platform::EInOutError(ulivestack::rsstreamreaderror.Text);
    }
    void Read(void* p, int64_t n)
    {
        Need(n);
        in_.read(static_cast<char*>(p), std::streamsize(n));
        // Checked although Need has passed: the stream can still deliver less than its stated
        // size, for instance when the file shrinks.
        if (in_.gcount() != std::streamsize(n))
            throw platform::EInOutError(ulivestack::rsstreamreaderror.Text);
        pos_ += n;
    }
    // The bytes go through a buffer and memcpy, so neither the alignment nor the byte order of the
    // host matters.
    template <class T> T Get()
    {
        unsigned char b[sizeof(T)];
        Read(b, sizeof(T));
        if constexpr (std::endian::native == std::endian::big)
            std::reverse(b, b + sizeof(T));
        T v;
        std::memcpy(&v, b, sizeof(T));
        return v;
    }
    // One Get for each statement keeps the reads in file order, which must be the order of
    // PutStar. The padding is read to move on, and its content is ignored.
    TStar Star()
    {
        Need(kStarBytes);
        TStar s;
        s.X = Get<double>();
        s.Y = Get<double>();
        s.Peak = Get<double>();
        s.Flux = Get<double>();
        s.HFR = Get<double>();
        s.FWHM = Get<double>();
        s.Saturated = Get<uint8_t>() != 0;
        char padding[7];
        Read(padding, sizeof(padding));
        return s;
    }
    void Floats(std::vector<float>& v, int64_t n)
    {
        // Comes before the resize, so a wrong count throws before memory is claimed for it.
        Need(n * 4);
        v.resize(size_t(n));
        Read(v.data(), n * 4);
        if constexpr (std::endian::native == std::endian::big)
            for (float& f : v)
            {
                unsigned char b[4];
                std::memcpy(b, &f, 4);
                std::reverse(b, b + 4);
                std::memcpy(&f, b, 4);
            }
    }

private:
    // Held by reference: the stream must outlive the reader.
    std::istream& in_;
    int64_t size_;
    int64_t pos_ = 0;
};

} // namespace

// Returns false when there is nothing to save and throws when writing fails. FDataLock is held to
// the end, so the sums cannot change under the writer by code that takes it.
bool TLiveStacker::SaveState(const std::string& FileName)
{
    std::lock_guard<std::mutex> data(FDataLock);
    TStackStatus st;
    {
        // FLock is taken inside FDataLock, the same order as in ReadState; the reverse order
        // elsewhere could deadlock. The copy lets FLock go before the slow writing.
        std::lock_guard<std::mutex> g(FLock);
        st = FStatus;
    }
    if (st.Stacked == 0 || FMean.empty())
        return false;
    // The fields carry no names or tags, so the order and widths here must match DecodeStackState
    // line by line.
    std::string head;
    PutBytes(head, kMagic, sizeof(kMagic));
    Put<int32_t>(head, FWidth);
    Put<int32_t>(head, FHeight);
    Put<int32_t>(head, FPlanes);
    Put<int32_t>(head, FScale);
    Put<int32_t>(head, st.Stacked);
    Put<int32_t>(head, st.Rejected);
    Put<double>(head, st.TotalExposure);
    Put<double>(head, st.RefFwhm);
    Put<int64_t>(head, st.RejectedPixelsTotal);
    for (double b : FRefBackground)
        Put<double>(head, b);
    Put<double>(head, FRefNoise);
    Put<double>(head, FTransform.A);
    Put<double>(head, FTransform.B);
    Put<double>(head, FTransform.TX);
    Put<double>(head, FTransform.TY);
    Put<double>(head, FRefInfo.Exposure);
    Put<int32_t>(head, FRefInfo.Gain);
    Put<int32_t>(head, FRefInfo.Offset);
    Put<int32_t>(head, FRefInfo.BinX);
    Put<int32_t>(head, FRefInfo.BinY);
    Put<double>(head, FRefInfo.DateObs);
    // The count goes ahead of the records, since the reader needs it for its length check.
    Put<int32_t>(head, int32_t(FRefStars.size()));
    for (const TStar& s : FRefStars)
        PutStar(head, s);

    // The new state goes to a temporary file that replaces the old one only when complete, so a
    // failed save keeps the last good state.
    platform::TDurableFile file(FileName);
    if (!file.IsOpen())
        throw platform::EInOutError(file.Error());
    auto write = [&](const void* p, size_t n)
    {
        if (!file.Write(p, n))
            throw platform::EInOutError(file.Error());
    };
    auto writeFloats = [&](const std::vector<float>& v)
    {
        // The arrays are written as they lie in memory, without the byte swap of Put, so a
        // big-endian build is stopped here.
        static_assert(std::endian::native == std::endian::little, "the state file stores little-endian singles");
        write(v.data(), v.size() * sizeof(float));
    };
    write(head.data(), head.size());
    writeFloats(FMean);
    writeFloats(FM2);
    writeFloats(FCount);
    writeFloats(FWeightSum);
    // Placed after the arrays because the reader treats this list as optional.
    std::string tail;
    Put<int32_t>(tail, int32_t(FRefIsolated.size()));
    for (const TStar& s : FRefIsolated)
        PutStar(tail, s);
    write(tail.data(), tail.size());
    if (!file.Commit())
        throw platform::EInOutError(file.Error());
    return true;
}

// Only posts the request and waits; DoLoadState does the work. It must not be called on the thread
// that runs DoLoadState or with FDataLock held, because the load could then not finish and the
// wait would run out.
bool TLiveStacker::LoadState(const std::string& FileName, std::string& ErrorText)
{
    ErrorText.clear();
    {
        std::lock_guard<std::mutex> g(FLock);
        FHasPending = false;
        // Cleared under the same lock that posts the request, so the result of an earlier load is
        // not taken for this one.
        FLoadDone = false;
        FLoadPending = true;
        // An empty name is passed on as a single NUL character, which ReadState recognises and
        // answers with an error.
        FLoadPath = FileName.empty() ? std::string(1, '\0') : FileName;
    }
    WakeUp();
    const int64_t start = FClock.NowMs();
    for (;;)
    {
        {
            // The lock ends with this block, before the sleep, so DoLoadState can take it to
            // publish its result.
            std::lock_guard<std::mutex> g(FLock);
            if (FLoadDone)
            {
                ErrorText = FLoadError;
                break;
            }
        }
        // The limit ends only the wait; the posted request is not withdrawn here.
        if (FClock.NowMs() - start > kLoadWaitMs)
        {
            ErrorText = ulivestack::rsloadingdidnotfinishintime.Text;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ErrorText.empty();
}

// Lets no standard exception out: the error becomes a text that LoadState returns.
void TLiveStacker::DoLoadState(const std::string& path)
{
    try
    {
        ReadState(path);
        // Rendered before FLoadDone is set, so LoadState reports success only after the preview
        // call. FLock is taken afterwards because ReadState locks it itself and the mutex is not
        // recursive.
        RenderPreview();
        std::lock_guard<std::mutex> g(FLock);
        FLoadError.clear();
        FLoadDone = true;
        FLoadPending = false;
    }
    catch (const std::exception& e)
    {
        // An error in RenderPreview also ends here, when ReadState has already installed the new
        // arrays, so the stack is reset in both cases.
        Reset();
        std::lock_guard<std::mutex> g(FLock);
        FLoadError = e.what();
        FLoadDone = true;
        FLoadPending = false;
    }
}

void TLiveStacker::ReadState(const std::string& path)
{
    if (path.size() == 1 && path[0] == '\0')
        throw platform::EInOutError("cannot open the stack state: no file name");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw platform::EInOutError("cannot open " + path);
    in.seekg(0, std::ios::end);
    const int64_t size = int64_t(in.tellg());
    in.seekg(0);
    char magic[sizeof(kMagic)] = {};
    in.read(magic, sizeof(magic));
    // Too short, unreadable and wrong at the start all give the same message. DecodeStackState
    // tests the mark again, hence the rewind below.
    if (size < int64_t(sizeof(kMagic)) || !in || std::memcmp(magic, kMagic, sizeof(kMagic)) != 0)
        throw platform::EInOutError(ulivestack::rsfileisnotasavedstackstate.Text);
    in.seekg(0);
    Reset();
    // Decoding goes into a local state without FDataLock, so an error midway leaves no member half
    // filled and the slow reading blocks nobody.
    TStackState st;
    DecodeStackState(in, size, st);

    // The arrays are moved, not copied, so a large stack is held in memory once.
    std::lock_guard<std::mutex> data(FDataLock);
    FRefStars = std::move(st.Stars);
    FMean = std::move(st.Mean);
    FM2 = std::move(st.M2);
    FCount = std::move(st.Count);
    FWeightSum = std::move(st.WeightSum);
    FRefIsolated = std::move(st.Isolated);
    FWidth = st.Width;
    FHeight = st.Height;
    FPlanes = st.Planes;
    FScale = st.Scale;
    FRefBackground = st.RefBackground;
    FRefNoise = st.RefNoise;
    FTransform = st.Transform;
    FLastAccepted = st.Transform;
    FShiftRejected = false;
    // Only a carrier for the saved exposure data, as AssignInfo takes a frame. MaxValue is not in
    // the file and is set after it.
    TQVFrame info;
    info.Exposure = st.Exposure;
    info.Gain = st.Gain;
    info.Offset = st.Offset;
    info.BinX = st.BinX;
    info.BinY = st.BinY;
    info.DateObs = st.DateObs;
    FRefInfo.AssignInfo(info);
    FRefInfo.MaxValue = 65535;
    FHaveRef = true;
    // Taken while FDataLock is still held, so the status and the sums change together for whoever
    // follows the lock order.
    std::lock_guard<std::mutex> g(FLock);
    FStatus.Stacked = st.Stacked;
    FStatus.Rejected = st.Rejected;
    FStatus.TotalExposure = st.TotalExposure;
    FStatus.RefFwhm = st.RefFwhm;
    FStatus.RejectedPixelsTotal = st.RejectedPixelsTotal;
    FStatus.Width = st.Width;
    FStatus.Height = st.Height;
    FStatus.Planes = st.Planes;
    FStatus.Text = platform::Format(ulivestack::rsresumingfromthesavedstate.Text, {st.Stacked});
}

void DecodeStackState(const std::string& Bytes, TStackState& State)
{
    std::istringstream in(Bytes);
    DecodeStackState(in, int64_t(Bytes.size()), State);
}

void DecodeStackState(std::istream& In, int64_t Size, TStackState& st)
{
    TStateReader r(In, Size);
    char magic[sizeof(kMagic)] = {};
    if (r.Left() < int64_t(sizeof(kMagic)))
        throw platform::EInOutError(ulivestack::rsfileisnotasavedstackstate.Text);
    r.Read(magic, sizeof(magic));
    if (std::memcmp(magic, kMagic, sizeof(kMagic)) != 0)
        throw platform::EInOutError(ulivestack::rsfileisnotasavedstackstate.Text);
    // From here on the caller's state is overwritten; a later error leaves it partly filled.
    st = TStackState{};
    st.Width = r.Get<int32_t>();
    st.Height = r.Get<int32_t>();
    st.Planes = r.Get<int32_t>();
    st.Scale = r.Get<int32_t>();
    st.Stacked = r.Get<int32_t>();
    st.Rejected = r.Get<int32_t>();
    st.TotalExposure = r.Get<double>();
    st.RefFwhm = r.Get<double>();
    st.RejectedPixelsTotal = r.Get<int64_t>();
    for (double& b : st.RefBackground)
        b = r.Get<double>();
    st.RefNoise = r.Get<double>();
    st.Transform.A = r.Get<double>();
    st.Transform.B = r.Get<double>();
    st.Transform.TX = r.Get<double>();
    st.Transform.TY = r.Get<double>();
    st.Exposure = r.Get<double>();
    st.Gain = r.Get<int32_t>();
    st.Offset = r.Get<int32_t>();
    st.BinX = r.Get<int32_t>();
    st.BinY = r.Get<int32_t>();
    st.DateObs = r.Get<double>();
    const int32_t n = r.Get<int32_t>();

    // Every size and count is checked against the bytes left before anything is allocated, so a
    // damaged file cannot ask for more memory than it holds.
    const int64_t pixels = int64_t(st.Width) * int64_t(st.Height);
    if (st.Width <= 0 || st.Height <= 0 || (st.Planes != 1 && st.Planes != 3) || st.Scale < 1 || n < 0 ||
        pixels > TQVFrame::kMaxSamples / st.Planes)
        throw platform::EInOutError(ulivestack::rsstreamreaderror.Text);
    // Mean and M2 take 8 bytes for each sample, Count and WeightSum 8 for each pixel: 1000 × 800
    // with 3 planes needs 19.2 + 6.4 = 25.6 million bytes besides the stars.
    r.Need(int64_t(n) * kStarBytes + pixels * st.Planes * 8 + pixels * 8);
    st.Stars.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i)
        st.Stars.push_back(r.Star());
    r.Floats(st.Mean, pixels * st.Planes);
    r.Floats(st.M2, pixels * st.Planes);
    r.Floats(st.Count, pixels);
    r.Floats(st.WeightSum, pixels);
    // A file that ends here, or whose count asks for more than is left, still loads; Isolated
    // stays empty and Refine then returns 0.
    if (r.Left() >= 4)
    {
        const int32_t m = r.Get<int32_t>();
        if (m > 0 && r.Left() >= int64_t(m) * kStarBytes)
        {
            st.Isolated.reserve(size_t(m));
            for (int32_t i = 0; i < m; ++i)
                st.Isolated.push_back(r.Star());
        }
    }
}

} // namespace capture
