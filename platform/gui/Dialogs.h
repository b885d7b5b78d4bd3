#pragma once
// The class library's save dialog and message boxes. The save dialog keeps the class library's
// fields (file name, filter list, filter index from 1, initial folder); Execute is virtual so
// that a caller's tests can stand in for the user.

#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>

namespace platform
{

class TSaveDialog
{
public:
    virtual ~TSaveDialog() = default;

    std::string FileName;
    // "PNG picture (*.png)|*.png|..." as the class library writes filter lists.
    std::string Filter;
    int32_t FilterIndex = 1;
    std::string InitialDir;
    std::string Title;

    // Shows the dialog; false when the user cancels. On true FileName and FilterIndex hold the
    // user's choice.
    virtual bool Execute(QWidget* parent = nullptr);
};

// Converts a class-library filter list into Qt's ";;" form (one entry per description).
QString QtFilterList(const std::string& filter);

enum class TMessageKind
{
    mtError,
    mtWarning,
    mtInformation
};

// A modal message box with an OK button. Tests replace it with SetMessageBoxHook.
void ShowMessageBox(TMessageKind kind, const std::string& title, const std::string& text, QWidget* parent = nullptr);
// When set, ShowMessageBox hands its arguments to the hook instead of showing a window.
using TMessageBoxHook = void (*)(TMessageKind kind, const std::string& title, const std::string& text);
void SetMessageBoxHook(TMessageBoxHook hook);

} // namespace platform
