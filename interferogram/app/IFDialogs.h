#pragma once
// The evaluator window's questions to the user in one place: choosing files to open, saving under
// a name, yes / no / cancel boxes, the calibration frames and the protocol preview. The defaults show Qt's dialogs;
// tests replace the functions and answer in the user's place.

#include "framework/image/OrvoCalibration.h"
#include "framework/views/OrvoProtocolFormUnit.h"
#include "platform/gui/Dialogs.h"

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace interferogram
{

enum class TIFAnswer
{
    iaYes,
    iaNo,
    iaCancel
};

struct TIFDialogHook
{
    // Several existing files; false when cancelled.
    std::function<bool(QWidget* owner, const std::string& title, const std::string& filter,
                       const std::string& initialDir, std::vector<std::string>& files)>
        OpenFiles;
    // The save dialog as it is filled in; false when cancelled.
    std::function<bool(QWidget* owner, platform::TSaveDialog& dialog)> SaveFile;
    // A question; cancel = true offers Cancel beside Yes and No.
    std::function<TIFAnswer(QWidget* owner, const std::string& title, const std::string& text, bool warning,
                            bool cancel)>
        Ask;
    // The calibration frames of a set; false when cancelled.
    std::function<bool(QWidget* owner, std::string& legacyDark, framework::TOrvoCalibFiles& files,
                       const std::string& initialDir)>
        EditCalib;
    // A warning with an OK button.
    std::function<void(QWidget* owner, const std::string& title, const std::string& text)> Warn;
    // An error with an OK button.
    std::function<void(QWidget* owner, const std::string& title, const std::string& text)> Error;
    // Opens a document with the system's opener; false when none could.
    std::function<bool(const std::string& fileName)> OpenDocument;
    // The protocol preview, modal; onSave is what its Save button does.
    std::function<void(QWidget* owner, const std::string& text, const framework::TProtocolHeader& header,
                       const framework::TProtocolPictures& pictures, framework::TProtocolSaveEvent onSave)>
        ShowProtocol;
};

// The hook in use; Reset puts the Qt dialogs back.
TIFDialogHook& IFDialogs();
void ResetIFDialogs();

} // namespace interferogram
