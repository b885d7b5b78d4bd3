#pragma once
// The job page's list question of the image preparation: one row of a list chosen under a
// prompt (the cameras of a synchronised sequence). It goes through its own scoped answerer, so a
// test stands in for the user as for the dialog service's questions.

#include "platform/gui/Dialogs.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace suite
{

struct TJobPrepAnswers
{
    // On true `index` holds the chosen row.
    std::function<bool(QWidget* owner, const std::string& title, const std::string& prompt,
                       const std::vector<std::string>& items, int32_t& index)>
        ChooseItem{};
};
using TScopedJobPrepAnswers = platform::TScopedAnswers<TJobPrepAnswers>;

// Qt's list input dialog unless an answerer stands in; false when cancelled.
bool AskListChoice(QWidget* owner, const std::string& title, const std::string& prompt,
                   const std::vector<std::string>& items, int32_t& index);

} // namespace suite
