#include "capture/pipeline/uParallel.h"

#include "platform/classlib/Exception.h"
#include "platform/os/Parallel.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

namespace capture
{

namespace
{

std::atomic<int32_t> gActiveCalls{0};

// The exception's class name without namespaces, as the user reads it in a log line.
std::string ClassNameOf(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string text = status == 0 && name ? name.get() : type.name();
    const size_t colon = text.rfind("::");
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

// Runs the body and turns whatever it raises into "Class: message".
std::string RunBand(const TParallelProc& body, int32_t from, int32_t to, int32_t index)
{
    try
    {
        body(from, to, index);
        return {};
    }
    catch (const std::exception& e)
    {
        return ClassNameOf(typeid(e)) + ": " + e.what();
    }
    catch (...)
    {
        const std::type_info* t = abi::__cxa_current_exception_type();
        return (t ? ClassNameOf(*t) : std::string("Exception")) + ": ";
    }
}

struct TCallCount
{
    int32_t Depth;
    TCallCount() : Depth(++gActiveCalls) {}
    ~TCallCount() { --gActiveCalls; }
};

} // namespace

int32_t MaxBandThreads()
{
    const int32_t procs = platform::ProcessorCount();
    if (procs < 2)
        return 1;
    return std::min(16, procs - 1);
}

int32_t ActiveParallelCalls()
{
    return gActiveCalls.load();
}

void ParallelForBands(int32_t first, int32_t last, const TParallelProc& body, int32_t minBand)
{
    const int64_t n = int64_t(last) - first + 1;
    if (n <= 0)
        return;
    const int64_t m = std::max(1, minBand);
    const TCallCount call;
    int64_t bands = MaxBandThreads() / call.Depth;
    bands = std::min(bands, n / m);
    if (bands <= 1)
    {
        body(first, last, 0);
        return;
    }
    // Band k holds first + n * k / bands .. first + n * (k + 1) / bands - 1, whichever thread runs
    // it, so that per-band accumulators sum the same rows on any machine.
    const auto bandFrom = [&](int64_t k) { return int32_t(first + n * k / bands); };
    std::vector<std::string> errors(static_cast<size_t>(bands));
    const auto runBand = [&](int k)
    { errors[size_t(k)] = RunBand(body, bandFrom(k), int32_t(bandFrom(k + 1) - 1), int32_t(k)); };
    try
    {
        platform::RunConcurrently(int(bands), runBand);
    }
    catch (const std::system_error&)
    {
        // No threads for the bands: the caller runs them one after the other.
        for (int64_t k = 0; k < bands; ++k)
            runBand(int(k));
    }
    for (const std::string& error : errors)
        if (!error.empty())
            throw platform::Exception(error);
}

int32_t ParallelRowWorkers(int32_t rows, int64_t samplesPerRow)
{
    constexpr int64_t kMinSamples = 65536;
    const int64_t byWork =
        std::min<int64_t>(int64_t(std::max(rows, 0)) * std::max<int64_t>(samplesPerRow, 0) / kMinSamples, rows);
    const int32_t budget = std::clamp(platform::ThreadBudget(platform::ProcessorCount()), 1, 16);
    return int32_t(std::clamp<int64_t>(byWork, 1, budget));
}

void ParallelRows(int32_t rows, int64_t samplesPerRow, const TRowProc& body)
{
    if (rows <= 0)
        return;
    const int32_t workers = ParallelRowWorkers(rows, samplesPerRow);
    if (workers <= 1)
    {
        body(0, rows - 1, 0);
        return;
    }
    // At most `workers` chunks run at once, so a free slot is always there.
    std::mutex lock;
    std::vector<int32_t> freeSlots(static_cast<size_t>(workers));
    std::iota(freeSlots.rbegin(), freeSlots.rend(), 0);
    std::atomic<bool> started{false};
    const auto chunk = [&](int64_t lo, int64_t hi)
    {
        started = true;
        int32_t slot = 0;
        {
            const std::lock_guard<std::mutex> hold(lock);
            slot = freeSlots.back();
            freeSlots.pop_back();
        }
        struct TGiveBack
        {
            std::mutex& Lock;
            std::vector<int32_t>& Free;
            int32_t Slot;
            ~TGiveBack()
            {
                const std::lock_guard<std::mutex> hold(Lock);
                Free.push_back(Slot);
            }
        } giveBack{lock, freeSlots, slot};
        body(int32_t(lo), int32_t(hi), slot);
    };
    try
    {
        platform::ParallelChunks(0, rows - 1, std::max<int64_t>(1, rows / (int64_t(workers) * 4)), workers, chunk);
    }
    catch (const std::system_error&)
    {
        if (started)
            throw;
        // No threads for the chunks: the caller runs every row.
        body(0, rows - 1, 0);
    }
}

} // namespace capture
