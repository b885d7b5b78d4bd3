// The CPU-only back end of the Ronchigram analyser.

#include "ronchi/shared/RonchiBackend.h"

namespace ronchi
{

bool SolveSorOnGpu(const roddier::TSorGpuRequest&, roddier::TSorGpuReply& reply)
{
    reply.Iterations = 0;
    reply.Residual = 0;
    reply.Message = "GPU backend not available (OrvoRonchi is CPU only)";
    return false;
}

std::string SorBackendName()
{
    return "CPU";
}

std::string SorPrecisionName()
{
    return "FP64";
}

void InstallCpuOnlyBackend()
{
    roddier::SetSorGpuEntry(SolveSorOnGpu);
}

void FillDoubleMatrix(framework::TDoubleImage& matrix, int32_t columns, int32_t rows, double value)
{
    // The target is emptied first, so a zero or negative size leaves an empty matrix instead of
    // the caller's old values. The constructor takes rows before columns, the reverse of this
    // function's own parameter order.
    matrix = framework::TDoubleImage();
    if (columns > 0 && rows > 0)
        matrix = framework::TDoubleImage(rows, columns, value);
}

} // namespace ronchi
