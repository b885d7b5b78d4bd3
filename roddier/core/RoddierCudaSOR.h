#pragma once
// The GPU SOR: the red-black SOR of the loaded Roddier GPU library's SOR extension, for the SOR
// dispatcher RunSor. It never loads a library of its own; when anything is missing it answers
// False with the reason and RunSor solves on the CPU. Nothing here raises but what the library
// call itself raises (RunSor takes that message too).

#include "roddier/shared/RoddierCore.h"

#include <cstdint>
#include <string>

namespace platform
{
class TDynLib;
}

namespace roddier
{

// Binds roddier_sor_abi and roddier_sor_solve of `library` (kept while the library stays the
// same). False with "No GPU library is loaded.", "GPU library has no SOR extension" or
// "Unsupported SOR extension ABI".
bool BindSorExtension(const platform::TDynLib* library, std::string& msg);
// Solves into phi (W x H, zero-filled by the caller). msg is the library's text after a call.
bool SolveSorOnGpu(int32_t width, int32_t height, const double* rhs, const uint8_t* mask, int32_t maxIterations,
                   int32_t checkEvery, double* phi, int32_t& iterations, double rhsScale, double omega,
                   double stopTolerance, double& residual, std::string& msg);
// Forgets the binding.
void ResetSorExtension();
// Plugs SolveSorOnGpu into RunSor (the method text from the kind name and the precision text).
// OrvoRoddier does so at its start, so that every SOR of the program asks the GPU library first.
void InstallGpuSor();
// The back end of a SOR (by default the last published) for reports: its method text, and when a
// GPU library is loaded but the solve fell back to the processor, " (CPU fallback: <reason>)".
std::string SorBackendText(const TSorRunRecord& run = LastSorRunRecord());

} // namespace roddier
