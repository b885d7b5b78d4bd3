#pragma once
// The numeric back end of the Ronchigram analyser: CPU only. The GPU entry of the Roddier SOR
// dispatcher is a stub that always refuses, so every solve takes the CPU path; and the matrix
// routine the FITS reader allocates its planes with.

#include "framework/image/shared/OrvoTypes.h"
#include "roddier/shared/RoddierSor.h"

#include <cstdint>
#include <string>

namespace ronchi
{

// Always false: iterations and residual 0, the message "GPU backend not available (OrvoRonchi is
// CPU only)". Reads none of its inputs.
bool SolveSorOnGpu(const roddier::TSorGpuRequest& request, roddier::TSorGpuReply& reply);
std::string SorBackendName();   // "CPU"
std::string SorPrecisionName(); // "FP64"
// Installs SolveSorOnGpu as the Roddier core's GPU entry (the program does this at start-up).
void InstallCpuOnlyBackend();
// Rows rows of Columns values, every one Value; empty when either is 0 or less.
void FillDoubleMatrix(framework::TDoubleImage& matrix, int32_t columns, int32_t rows, double value);

} // namespace ronchi
