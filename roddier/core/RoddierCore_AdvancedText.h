#pragma once
// The text block that explains a DM fit: sampling, grids, detector model, parameters, the seed
// SOR, the forward correction, the search, GPU memory and the back end.

#include "roddier/core/RoddierCore_Advanced.h"

#include <string>

namespace roddier
{

// The report block of a DM fit, every line prefixed; empty when the geometry is not valid. The
// setting texts are those of the fit's own settings (the diagnostics' record).
void AdvancedDiagnosticsText(std::string& text, const TAdvancedDiagnostics& diagnostics, const std::string& prefix);
// "-" for NaN or a negative value, else "%.0f".
std::string MiBText(double value);

} // namespace roddier
