#pragma once
// The analysers' own dialogs beside the dialog service of platform/gui: the calibration frames of
// a set and the protocol preview. Each shows its form unless a TScopedViewDialogAnswers answers
// in the user's place.

#include "framework/views/OrvoCalibFormUnit.h"
#include "framework/views/OrvoProtocolFormUnit.h"
#include "platform/gui/Dialogs.h"

#include <QWidget>
#include <functional>
#include <string>

namespace framework
{

struct TViewDialogAnswers
{
    // The calibration frames of a set; false when cancelled.
    std::function<bool(QWidget* owner, std::string& legacyDark, TOrvoCalibFiles& files, const std::string& initialDir)>
        EditCalib{};
    // The protocol preview, modal; onSave is what its Save button does.
    std::function<void(QWidget* owner, const std::string& text, const TProtocolHeader& header,
                       const TProtocolPictures& pictures, TProtocolSaveEvent onSave)>
        ShowProtocol{};
};
using TScopedViewDialogAnswers = platform::TScopedAnswers<TViewDialogAnswers>;

bool AskCalibFrames(QWidget* owner, std::string& legacyDark, TOrvoCalibFiles& files, const std::string& initialDir);
void ShowProtocolPreview(QWidget* owner, const std::string& text, const TProtocolHeader& header,
                         const TProtocolPictures& pictures, TProtocolSaveEvent onSave);

} // namespace framework
