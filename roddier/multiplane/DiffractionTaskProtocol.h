#pragma once
// The plain-text protocol of one joint multi-plane reconstruction: the task, the diagnostics of
// the fit and its wavefront, formatted and nothing computed. Numbers written in the task file's
// format keep the point; numbers with a display pattern ("0.00", "+0.0000;-0.0000;0.0000") use the
// user's decimal separator (platform/classlib/UserDecimal.h), and a value that is NaN reads "n/a".

#include "platform/classlib/DateTime.h"
#include "roddier/multiplane/DiffractionTask.h"

#include <string>

namespace roddier
{

// The protocol with CR LF line ends; `created` is the local time of the "Created" line.
std::string TaskProtocolText(const TDiffractionTaskData& task, const TDiffractionDiagnostics& diag,
                             const TWavefrontResult& result, const std::string& title,
                             platform::TDateTime created = platform::Now());

} // namespace roddier
