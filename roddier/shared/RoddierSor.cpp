#include "roddier/shared/RoddierSor.h"

#include "platform/classlib/Exception.h"
#include "roddier/shared/RoddierProfiler.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <numbers>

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

void SorSolveCpu(const TRoddierSolverHold&, const TDoubleImage& signal, const TByteMask& mask, int32_t maxIterations,
                 TDoubleImage& phi, double scale, double omega)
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
    // The sweep's critical path is the left neighbour, updated just before (index k - 1 in raster
    // order): v[k] = (1 - w) old + w/c (sum of the other neighbours - b) + w/c left. The other
    // neighbours (right, up, down) sit in three slots, an absent one pointing at the zero at v[n].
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
    const double keep = 1 - omega;

    SorSweepChange = 0;
    SorIterationsDone = maxIterations;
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
        if (!check || n == 0)
            continue;
        const double mean = sum / double(n);
        for (size_t k = 0; k < n; ++k)
            v[k] -= mean;
        const double variance = sum2 / double(n) - mean * mean;
        SorSweepChange = variance > 0 ? std::sqrt(change2 / double(n) / variance) : 0.0;
        if (SorStopTolerance > 0 && it < maxIterations)
        {
            belowCount = SorSweepChange < SorStopTolerance ? belowCount + 1 : 0;
            if (belowCount >= 2)
            {
                SorIterationsDone = it;
                break;
            }
        }
    }
    for (size_t k = 0; k < n; ++k)
        out[py[k]][px[k]] = v[k];
    ProfileCountSor(SorIterationsDone, maxIterations);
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
    SorMethodText = "CPU lexicographic SOR";
    SorGpuMessage.clear();
    double w = omega;
    if (SorFixedOmega > 0)
        w = SorFixedOmega;
    else if (SorAutoOmega)
        w = std::max(omega, std::min(SorOmegaMax.load(), OptimalSorOmega(int64_t(CountMask(mask)))));
    SorOmegaUsed = std::clamp(w, 1.0, 1.995);

    const int32_t width = mask.Width(), height = mask.Height();
    bool solved = false;
    if (!SORUseGPU)
        SorGpuMessage = "SORUseGPU=False";
    else if (width < 1 || height < 1 || int64_t(width) * int64_t(height) > 2147483390)
        SorGpuMessage = "Invalid GPU dimensions";
    else
    {
        const std::vector<double> flatSignal(signal.Data(), signal.Data() + signal.Size());
        const std::vector<uint8_t> flatMask(mask.Data(), mask.Data() + mask.Size());
        TSorGpuRequest request{width,          height, &flatSignal, &flatMask,       maxIterations,
                               kCheckInterval, scale,  w,           SorStopTolerance};
        TSorGpuReply reply;
        reply.Result.assign(size_t(width) * size_t(height), 0.0);
        try
        {
            if (gpuEntry(request, reply) && reply.Result.size() == size_t(width) * size_t(height))
            {
                TDoubleImage out(height, width);
                std::copy(reply.Result.begin(), reply.Result.end(), out.Data());
                phi = std::move(out);
                SorIterationsDone = reply.Iterations;
                SorSweepChange = reply.Residual;
                SorMethodText = reply.KindName + " Red-Black SOR " + reply.PrecisionText;
                SorGpuMessage.clear();
                ProfileCountSor(reply.Iterations, std::max(1, maxIterations));
                solved = true;
            }
            else
                SorGpuMessage = reply.Message;
        }
        catch (const std::exception& e)
        {
            SorGpuMessage = e.what();
        }
    }
    if (!solved)
        SorSolveCpu(hold, signal, mask, maxIterations, phi, scale, w);
    double residual = 0, balance = 0;
    PoissonResidual(signal, mask, phi, scale, residual, balance);
    SorResidual = residual;
    SorSourceMean = balance;
}

TSorSolveStatus SorSolveStatus()
{
    TSorSolveStatus status;
    status.BackendText = SorMethodText;
    // The GPU switched off means no try, hence no fallback.
    if (SorGpuMessage != "SORUseGPU=False")
        status.CpuFallbackText = SorGpuMessage;
    status.Iterations = SorIterationsDone;
    status.Residual = SorResidual;
    return status;
}

} // namespace roddier
