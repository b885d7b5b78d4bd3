#pragma once
// The class library's save dialog and message boxes. The save dialog keeps the class library's
// fields (file name, filter list, filter index from 1, initial folder); Execute is virtual so
// that a caller's tests can stand in for the user.

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// The class library's open dialog: several files at once, files that must exist. Execute asks
// the hook when one is set (tests choose the files), else shows Qt's file dialog.
class TOpenDialog
{
public:
    virtual ~TOpenDialog() = default;

    std::string FileName;           // the first chosen file
    std::vector<std::string> Files; // every chosen file, in the dialog's order
    std::string Filter;
    int32_t FilterIndex = 1;
    std::string InitialDir;
    std::string Title;
    bool AllowMultiSelect = false;

    virtual bool Execute(QWidget* parent = nullptr);
};
using TOpenDialogHook = std::function<bool(TOpenDialog& dialog)>;
void SetOpenDialogHook(TOpenDialogHook hook);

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
