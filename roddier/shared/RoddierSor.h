#pragma once
// The SOR solver on the pupil mask: lap(phi) = Scale x S on the mask pixels with a Neumann boundary
// (only neighbours inside the mask take part), by lexicographic Gauss-Seidel with over-relaxation
// on the processor, after one try of the GPU red-black solver where a program has plugged one in.
// On a mask large enough the processor's sweeps run pipelined in bands of rows on kept threads,
// each pixel reading the same neighbour values as in raster order (the same result, bit for bit).
// Every run writes the solver diagnostics (RoddierCore.h) and the profiler's SOR counters, inside
// the solver hold.
//
// The GPU solver is reached through one replaceable entry, so that this library never depends on a
// GPU back end: OrvoRoddier installs its GPU unit, other programs a CPU-only one or nothing. Until
// one is installed the entry answers False with "No GPU library is loaded.".

#include "roddier/shared/RoddierCore.h"

#include <functional>
#include <string>
#include <vector>

namespace roddier
{

// What RunSor gives the GPU solver: the signal (unscaled) and the mask flattened row by row.
struct TSorGpuRequest
{
    int32_t Width = 0;
    int32_t Height = 0;
    const std::vector<double>* Signal = nullptr;
    const std::vector<uint8_t>* Mask = nullptr;
    int32_t MaxIterations = 0;
    int32_t CheckInterval = 25;
    double Scale = 0;
    double Omega = 0;
    double StopTolerance = 0;
};

// What it answers: the result (Width x Height, row by row), iterations, final residual, its
// message on failure, and the texts of the method line ("<kind> Red-Black SOR <precision>").
struct TSorGpuReply
{
    std::vector<double> Result;
    int32_t Iterations = 0;
    double Residual = 0;
    std::string Message;
    std::string KindName;
    std::string PrecisionText;
};

using TSorGpuEntry = std::function<bool(const TSorGpuRequest&, TSorGpuReply&)>;
// nullptr puts the default back ("No GPU library is loaded.").
void SetSorGpuEntry(TSorGpuEntry entry);

// Solves into phi (nm, zero outside the mask): the relaxation factor, the GPU try, the CPU
// fallback, the residual.
void RunSor(const TRoddierSolverHold& hold, const TDoubleImage& signal, const TByteMask& mask, int32_t maxIterations,
            TDoubleImage& phi, double scale, double omega);
void SorSolveCpu(const TRoddierSolverHold& hold, const TDoubleImage& signal, const TByteMask& mask,
                 int32_t maxIterations, TDoubleImage& phi, double scale, double omega);
// 2 / (1 + sqrt(1 - rho^2)) for the lowest Neumann mode of a disc of N pixels; 1 for N <= 15.
double OptimalSorOmega(int64_t n);

// The status of a solve from its diagnostics (by default the last published ones): the back-end
// text, why a GPU try fell back to the processor (empty after a GPU solve or when the GPU was not
// tried), the iterations and the final residual.
struct TSorSolveStatus
{
    std::string BackendText;
    std::string CpuFallbackText;
    int32_t Iterations = 0;
    double Residual = 0;
};
TSorSolveStatus SorSolveStatus(const TSorRunRecord& run = LastSorRunRecord());
// The relative residual of the discrete equation and the balance mean(c) / rms(c) of the
// right-hand side; both NaN when they cannot be computed.
void PoissonResidual(const TDoubleImage& signal, const TByteMask& mask, const TDoubleImage& phi, double scale,
                     double& residual, double& balance);

} // namespace roddier
