#include "roddier/shared/RoddierSor.h"

#include "platform/classlib/Exception.h"
#include "platform/os/Parallel.h"
#include "roddier/shared/RoddierProfiler.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <numbers>
#include <thread>

namespace roddier
{

namespace
{

constexpr int32_t kCheckInterval = 25;

bool DefaultGpuEntry(const TSorGpuRequest&, TSorGpuReply& reply)
{
    reply.Message = "No GPU library is loaded.";
    return false;
}

// Guarded by the solver lock: installed and called inside holds only.
TSorGpuEntry gpuEntry = DefaultGpuEntry;

// The working arrays of the CPU solver over the mask pixels in raster order. The sweep's critical
// path is the left neighbour, updated just before (index k - 1): v[k] = (1 - w) old + w/c (sum of
// the other neighbours - b) + w/c left. The other neighbours (right, up, down) sit in three slots,
// an absent one pointing at the zero at v[n].
struct TSorSystem
{
    size_t N = 0;
    double Keep = 0;
    const std::vector<double>& B;
    std::vector<double>& V;
    const std::vector<double>& Weight;
    const std::vector<uint8_t>& Count;
    const std::vector<uint8_t>& HasLeft;
    const std::vector<int32_t>& Others;
    TSorRunRecord& Run;       // the solve's diagnostics: sweep change and iterations
    double StopTolerance = 0; // the solve's settings: early stop below this change; 0 never
};

// The end of a check sweep: the mean taken out, the relative change of the sweep, the early stop.
// True when the solve stops here.
bool EndCheckSweep(TSorSystem& s, double sum, double sum2, double change2, int32_t it, int32_t maxIterations,
                   int32_t& belowCount)
{
    const size_t n = s.N;
    const double mean = sum / double(n);
    for (size_t k = 0; k < n; ++k)
        s.V[k] -= mean;
    const double variance = sum2 / double(n) - mean * mean;
    s.Run.SweepChange = variance > 0 ? std::sqrt(change2 / double(n) / variance) : 0.0;
    if (s.StopTolerance > 0 && it < maxIterations)
    {
        belowCount = s.Run.SweepChange < s.StopTolerance ? belowCount + 1 : 0;
        if (belowCount >= 2)
        {
            s.Run.IterationsDone = it;
            return true;
        }
    }
    return false;
}

// The sweeps one after the other, pixel by pixel in raster order, on the calling thread.
void SorSweepsInOrder(TSorSystem& s, int32_t maxIterations)
{
    const size_t n = s.N;
    const double keep = s.Keep;
    const auto &b = s.B, &weight = s.Weight;
    const auto &count = s.Count, &hasLeft = s.HasLeft;
    const auto& others = s.Others;
    auto& v = s.V;
    s.Run.SweepChange = 0;
    s.Run.IterationsDone = maxIterations;
    int32_t belowCount = 0;
    for (int32_t it = 1; it <= maxIterations; ++it)
    {
        const bool check = it % kCheckInterval == 0 || it == maxIterations;
        double sum = 0, sum2 = 0, change2 = 0;
        for (size_t k = 0; k < n; ++k)
        {
            if (count[k] > 0)
            {
                const int32_t* o = &others[3 * k];
                const double old = v[k];
                const double rest =
                    keep * old + weight[k] * ((v[size_t(o[0])] + v[size_t(o[1])] + v[size_t(o[2])]) - b[k]);
                v[k] = hasLeft[k] ? rest + weight[k] * v[k - 1] : rest;
                if (check)
                    change2 += (v[k] - old) * (v[k] - old);
            }
            if (check)
            {
                sum += v[k];
                sum2 += v[k] * v[k];
            }
        }
        if (check && n > 0 && EndCheckSweep(s, sum, sum2, change2, it, maxIterations, belowCount))
            break;
    }
}

// The update of the pixels lo .. hi - 1, exactly as in SorSweepsInOrder; in a check sweep the
// squared change of each updated pixel is kept in change[k] for the sums taken in raster order.
template <bool Check> void RelaxPixels(TSorSystem& s, size_t lo, size_t hi, double* change)
{
    const double keep = s.Keep;
    const double *b = s.B.data(), *weight = s.Weight.data();
    const uint8_t *count = s.Count.data(), *hasLeft = s.HasLeft.data();
    const int32_t* others = s.Others.data();
    double* v = s.V.data();
    for (size_t k = lo; k < hi; ++k)
        if (count[k] > 0)
        {
            const int32_t* o = &others[3 * k];
            const double old = v[k];
            const double rest = keep * old + weight[k] * ((v[size_t(o[0])] + v[size_t(o[1])] + v[size_t(o[2])]) - b[k]);
            v[k] = hasLeft[k] ? rest + weight[k] * v[k - 1] : rest;
            if constexpr (Check)
                change[k] = (v[k] - old) * (v[k] - old);
        }
}

constexpr size_t kBandRows = 16;
constexpr size_t kBandPixels = 2048;
// The pipeline runs at the pace of its slowest band: on a machine whose cores are shared with
// other work, every band whose thread is preempted holds all of them up, so it stays short.
constexpr int32_t kMaxBands = 4;

// Bands of whole rows for the pipelined sweeps, of about equal pixel counts and at least kBandRows
// rows each: the row edges (band p is rows edges[p] .. edges[p + 1] - 1), or fewer than three
// edges when the mask is too small for two bands. rowFirst[y] is the number of mask pixels above
// row y (rowFirst[H] = n).
std::vector<size_t> SorBands(const std::vector<size_t>& rowFirst, int32_t threads)
{
    const size_t h = rowFirst.size() - 1, n = rowFirst[h];
    size_t first = 0, last = h;
    while (first < h && rowFirst[first + 1] == 0)
        ++first;
    while (last > first && rowFirst[last - 1] == n)
        --last;
    int64_t count = std::min(
        {int64_t(std::min(threads, kMaxBands)), int64_t((last - first) / kBandRows), int64_t(n / kBandPixels)});
    for (; count >= 2; --count)
    {
        std::vector<size_t> edges{first};
        for (int64_t p = 1; p < count; ++p)
        {
            size_t y = edges.back() + kBandRows;
            while (y < last && rowFirst[y] < n * size_t(p) / size_t(count))
                ++y;
            edges.push_back(y);
        }
        if (edges.back() + kBandRows <= last)
        {
            edges.push_back(last);
            return edges;
        }
    }
    return {};
}

// Progress of one band: the last sweep whose first row, and whose every row, is done.
struct alignas(64) TBandProgress
{
    std::atomic<int32_t> FirstRow{0};
    alignas(64) std::atomic<int32_t> Whole{0};
};

// A short spin for the neighbour band that is about to finish, then a sleep until it tells.
void WaitForSweep(const std::atomic<int32_t>& done, int32_t sweep)
{
    for (int32_t spins = 0; spins < 4096; ++spins)
        if (done.load(std::memory_order_acquire) >= sweep)
            return;
    for (int32_t seen = done.load(std::memory_order_acquire); seen < sweep; seen = done.load(std::memory_order_acquire))
        done.wait(seen, std::memory_order_acquire);
}

void TellSweep(std::atomic<int32_t>& done, int32_t sweep)
{
    done.store(sweep, std::memory_order_release);
    done.notify_all();
}

// The same sweeps as SorSweepsInOrder with bit-identical results, the bands of rows on a team of
// kept threads, successive sweeps pipelined: band p starts sweep t once band p - 1 has finished
// it (its first row then sees the up neighbours of sweep t, as in raster order), and updates its
// last row only once band p + 1 has updated its first row in sweep t - 1 (which still had to see
// that row's values of sweep t - 1). Every pixel thus reads exactly the neighbour values of the
// raster-order sweep. A check sweep ends for all bands at a barrier; the calling thread then sums
// in raster order and takes the mean out.
void SorSweepsInBands(TSorSystem& s, const std::vector<size_t>& edges, const std::vector<size_t>& rowFirst,
                      int32_t maxIterations)
{
    const int32_t bands = int32_t(edges.size()) - 1;
    std::vector<TBandProgress> progress(static_cast<size_t>(bands));
    std::vector<double> change(s.N, 0.0);
    s.Run.SweepChange = 0;
    s.Run.IterationsDone = maxIterations;
    int32_t belowCount = 0;
    bool stop = false;
    platform::RunTeam(
        bands,
        [&](int32_t p, std::barrier<>& sync)
        {
            const size_t begin = rowFirst[edges[size_t(p)]], firstEnd = rowFirst[edges[size_t(p)] + 1];
            const size_t lastBegin = rowFirst[edges[size_t(p) + 1] - 1], end = rowFirst[edges[size_t(p) + 1]];
            for (int32_t it = 1; it <= maxIterations; ++it)
            {
                const bool check = it % kCheckInterval == 0 || it == maxIterations;
                auto relax = [&](size_t lo, size_t hi)
                { check ? RelaxPixels<true>(s, lo, hi, change.data()) : RelaxPixels<false>(s, lo, hi, nullptr); };
                if (p > 0)
                    WaitForSweep(progress[size_t(p) - 1].Whole, it);
                relax(begin, firstEnd);
                TellSweep(progress[size_t(p)].FirstRow, it);
                relax(firstEnd, lastBegin);
                if (p < bands - 1)
                    WaitForSweep(progress[size_t(p) + 1].FirstRow, it - 1);
                relax(lastBegin, end);
                TellSweep(progress[size_t(p)].Whole, it);
                if (!check)
                    continue;
                sync.arrive_and_wait();
                if (p == 0)
                {
                    double sum = 0, sum2 = 0, change2 = 0;
                    for (size_t k = 0; k < s.N; ++k)
                    {
                        if (s.Count[k] > 0)
                            change2 += change[k];
                        sum += s.V[k];
                        sum2 += s.V[k] * s.V[k];
                    }
                    stop = EndCheckSweep(s, sum, sum2, change2, it, maxIterations, belowCount);
                }
                sync.arrive_and_wait();
                if (stop)
                    break;
            }
        });
}

} // namespace

void SetSorGpuEntry(TSorGpuEntry entry)
{
    const TRoddierSolverHold hold;
    gpuEntry = entry ? std::move(entry) : TSorGpuEntry(DefaultGpuEntry);
}

double OptimalSorOmega(int64_t n)
{
    if (n <= 15)
        return 1.0;
    const double r = std::sqrt(double(n) / std::numbers::pi);
    const double x = 1.8412 / r;
    const double rho = 1 - x * x / 4;
    return 2 / (1 + std::sqrt(std::max(0.0, 1 - rho * rho)));
}

void SorSolveCpu(const TRoddierSolverHold& hold, const TDoubleImage& signal, const TByteMask& mask,
                 int32_t maxIterations, TDoubleImage& phi, double scale, double omega)
{
    if (signal.Width() != mask.Width() || signal.Height() != mask.Height())
        throw platform::Exception("The signal and the mask differ in size.");
    const int32_t w = mask.Width(), h = mask.Height();
    TDoubleImage out(h, w, 0.0);
    omega = std::clamp(omega, 1.0, 1.995);
    maxIterations = std::max(maxIterations, 1);

    // Flat arrays over the mask pixels in raster order, neighbours left, right, up, down.
    std::vector<int32_t> index(size_t(w) * size_t(h), -1), px, py;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (mask[y][x])
            {
                index[size_t(y) * size_t(w) + size_t(x)] = int32_t(px.size());
                px.push_back(x);
                py.push_back(y);
            }
    const size_t n = px.size();
    std::vector<double> b(n), v(n + 1, 0.0), weight(n, 0.0);
    std::vector<uint8_t> count(n, 0), hasLeft(n, 0);
    std::vector<int32_t> others(3 * n, int32_t(n));
    for (size_t k = 0; k < n; ++k)
    {
        const int32_t x = px[k], y = py[k];
        b[k] = scale * signal[y][x];
        int32_t slot = 0;
        auto neighbour = [&](int32_t nx, int32_t ny) { return index[size_t(ny) * size_t(w) + size_t(nx)]; };
        if (x > 0 && neighbour(x - 1, y) >= 0)
        {
            hasLeft[k] = 1;
            ++count[k];
        }
        for (const int32_t j : {x < w - 1 ? neighbour(x + 1, y) : -1, y > 0 ? neighbour(x, y - 1) : -1,
                                y < h - 1 ? neighbour(x, y + 1) : -1})
            if (j >= 0)
            {
                others[3 * k + size_t(slot++)] = j;
                ++count[k];
            }
        if (count[k] > 0)
            weight[k] = omega / count[k];
    }
    TSorSystem sys{n, 1 - omega, b, v, weight, count, hasLeft, others, hold.Run(), hold.Settings().SorStopTolerance};
    std::vector<size_t> rowFirst(size_t(h) + 1, 0);
    for (size_t k = 0; k < n; ++k)
        ++rowFirst[size_t(py[k]) + 1];
    for (size_t y = 1; y <= size_t(h); ++y)
        rowFirst[y] += rowFirst[y - 1];
    const std::vector<size_t> bands = SorBands(rowFirst, platform::ThreadBudget(platform::ProcessorCount()));
    if (bands.size() > 2)
        SorSweepsInBands(sys, bands, rowFirst, maxIterations);
    else
        SorSweepsInOrder(sys, maxIterations);
    for (size_t k = 0; k < n; ++k)
        out[py[k]][px[k]] = v[k];
    ProfileCountSor(hold.Run().IterationsDone, maxIterations);
    phi = std::move(out);
}

void PoissonResidual(const TDoubleImage& signal, const TByteMask& mask, const TDoubleImage& phi, double scale,
                     double& residual, double& balance)
{
    residual = balance = std::numeric_limits<double>::quiet_NaN();
    const int32_t w = signal.Width(), h = signal.Height();
    if (h == 0 || mask.Height() != h || phi.Height() != h || mask.Width() != w || phi.Width() != w)
        return;
    double sr = 0, sr2 = 0, sc = 0, sc2 = 0;
    int64_t m = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            if (!mask[y][x])
                continue;
            double s = 0;
            int32_t l = 0;
            auto add = [&](int32_t nx, int32_t ny)
            {
                if (mask[ny][nx])
                {
                    s += phi[ny][nx];
                    ++l;
                }
            };
            if (x > 0)
                add(x - 1, y);
            if (x < w - 1)
                add(x + 1, y);
            if (y > 0)
                add(x, y - 1);
            if (y < h - 1)
                add(x, y + 1);
            if (l < 1)
                continue;
            const double c = scale * signal[y][x];
            const double r = c - (s - l * phi[y][x]);
            sr += r;
            sr2 += r * r;
            sc += c;
            sc2 += c * c;
            ++m;
        }
    if (m == 0)
        return;
    const double varR = std::max(0.0, sr2 / double(m) - (sr / double(m)) * (sr / double(m)));
    const double varC = std::max(0.0, sc2 / double(m) - (sc / double(m)) * (sc / double(m)));
    if (!(varC > 0))
        return;
    residual = std::sqrt(varR / varC);
    balance = (sc / double(m)) / std::sqrt(sc2 / double(m));
}

void RunSor(const TRoddierSolverHold& hold, const TDoubleImage& signal, const TByteMask& mask, int32_t maxIterations,
            TDoubleImage& phi, double scale, double omega)
{
    const TRoddierSolverSettings& settings = hold.Settings();
    TSorRunRecord& run = hold.Run();
    run.MethodText = "CPU lexicographic SOR";
    run.GpuMessage.clear();
    double w = omega;
    if (settings.SorFixedOmega > 0)
        w = settings.SorFixedOmega;
    else if (settings.SorAutoOmega)
        w = std::max(omega, std::min(settings.SorOmegaMax, OptimalSorOmega(int64_t(CountMask(mask)))));
    run.OmegaUsed = std::clamp(w, 1.0, 1.995);

    const int32_t width = mask.Width(), height = mask.Height();
    bool solved = false;
    if (!settings.SORUseGPU)
        run.GpuMessage = "SORUseGPU=False";
    else if (width < 1 || height < 1 || int64_t(width) * int64_t(height) > 2147483390)
        run.GpuMessage = "Invalid GPU dimensions";
    else
    {
        const std::vector<double> flatSignal(signal.Data(), signal.Data() + signal.Size());
        const std::vector<uint8_t> flatMask(mask.Data(), mask.Data() + mask.Size());
        TSorGpuRequest request{
            width, height, &flatSignal, &flatMask, maxIterations, kCheckInterval, scale, w, settings.SorStopTolerance};
        TSorGpuReply reply;
        reply.Result.assign(size_t(width) * size_t(height), 0.0);
        try
        {
            if (gpuEntry(request, reply) && reply.Result.size() == size_t(width) * size_t(height))
            {
                TDoubleImage out(height, width);
                std::copy(reply.Result.begin(), reply.Result.end(), out.Data());
                phi = std::move(out);
                run.IterationsDone = reply.Iterations;
                run.SweepChange = reply.Residual;
                run.MethodText = reply.KindName + " Red-Black SOR " + reply.PrecisionText;
                run.GpuMessage.clear();
                ProfileCountSor(reply.Iterations, std::max(1, maxIterations));
                solved = true;
            }
            else
                run.GpuMessage = reply.Message;
        }
        catch (const std::exception& e)
        {
            run.GpuMessage = e.what();
        }
    }
    if (!solved)
        SorSolveCpu(hold, signal, mask, maxIterations, phi, scale, w);
    double residual = 0, balance = 0;
    PoissonResidual(signal, mask, phi, scale, residual, balance);
    run.Residual = residual;
    run.SourceMean = balance;
}

TSorSolveStatus SorSolveStatus(const TSorRunRecord& run)
{
    TSorSolveStatus status;
    status.BackendText = run.MethodText;
    // The GPU switched off means no try, hence no fallback.
    if (run.GpuMessage != "SORUseGPU=False")
        status.CpuFallbackText = run.GpuMessage;
    status.Iterations = run.IterationsDone;
    status.Residual = run.Residual;
    return status;
}

} // namespace roddier
