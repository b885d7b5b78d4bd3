/*
 * Each function takes the answer callback in force for its dialog, if there is one, and hands it
 * the caller's arguments; otherwise the same arguments go to the real form.
 */
#include "framework/views/OrvoViewDialogs.h"

namespace framework
{

bool AskCalibFrames(QWidget* owner, std::string& legacyDark, TOrvoCalibFiles& files, const std::string& initialDir)
{
    if (const auto* answer = TScopedViewDialogAnswers::AnswerOf(&TViewDialogAnswers::EditCalib))
        return (*answer)(owner, legacyDark, files, initialDir);
    return EditCalibFrames(owner, legacyDark, files, initialDir);
}

void ShowProtocolPreview(QWidget* owner, const std::string& text, const TProtocolHeader& header,
                         const TProtocolPictures& pictures, TProtocolSaveEvent onSave)
{
    // The return in this branch matters: onSave has been moved away and must not be used again.
    if (const auto* answer = TScopedViewDialogAnswers::AnswerOf(&TViewDialogAnswers::ShowProtocol))
    {
        (*answer)(owner, text, header, pictures, std::move(onSave));
        return;
    }
    ShowProtocol(owner, text, header, pictures, std::move(onSave));
}

} // namespace framework
