#pragma once
// The file and folder questions of the camera program. By day they are Qt's own dialogs; at
// night a dialog of ours, painted from the night palette, lists folders and files with size and
// date, so that no white window flashes into the observer's eyes. Both answer through the same
// fields, so callers never know which one the user saw.

#include "capture/toolkit/uTheme.h"
#include "platform/classlib/DateTime.h"
#include "platform/gui/Dialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace capture
{

class TFlatButton;

// The folder of the last accepted choice of any of these dialogs (empty at start).
extern std::string LastFolder;

// What a dialog asks and, after an accepted choice, what the user chose.
struct TFileDialogRequest
{
    std::string Title;
    std::string Filter; // "Description|*.a;*.b|..." as the class library writes filter lists
    int32_t FilterIndex = 1;
    std::string InitialDir;
    std::string FileName;
    std::string DefaultExt;
    bool AllowMultiSelect = false;
    bool OverwritePrompt = false;
    std::vector<std::string> Files;
};

// Execute asks the dialog service, which shows these: the system's dialog by day, the own one at
// night.
class TFlatOpenDialog : public platform::TOpenDialog
{
public:
    bool Show(QWidget* parent) override;
};

class TFlatSaveDialog : public platform::TSaveDialog
{
public:
    std::string DefaultExt;
    bool OverwritePrompt = false;
    std::vector<std::string> Files;
    bool Show(QWidget* parent) override;
};

class TFlatDirDialog
{
public:
    virtual ~TFlatDirDialog() = default;
    std::string FileName;
    std::vector<std::string> Files;
    std::string InitialDir;
    std::string Title;
    virtual bool Execute(QWidget* parent = nullptr);
};

// Counts the own dialogs built (the tests check that none is built by day).
int32_t NightDialogsBuilt();

std::string FormatFileSize(int64_t bytes);
std::string ExistingFolder(const std::string& path);
// The name as a row shows it: cut at the end while it has at least five characters and is wider
// than `room`.
QString FitRowName(const QFontMetrics& metrics, QString name, int32_t room);

class TNightDlg
{
public:
    struct TEntry
    {
        std::string Name;
        bool IsDir = false;
        int64_t Size = 0;
        platform::TDateTime Time = 0;
    };

    TNightDlg();
    ~TNightDlg();
    TNightDlg(const TNightDlg&) = delete;
    TNightDlg& operator=(const TNightDlg&) = delete;

    // Builds the window and goes to the start folder; Run shows it modally afterwards.
    void Prepare(TFileDialogRequest& dialog, int32_t mode);
    bool Run(TFileDialogRequest& dialog, int32_t mode);
    // The OK button, Enter and a double click on a file; false keeps the window open.
    bool Accept();
    void ChangeFolder(const std::string& path);
    void FillList();
    void SelectionChanged();
    void NameEdited();
    void DriveChanged(int index);
    void RowDoubleClicked(int row);
    void GoUp();
    // The right-hand text of a row: the date, for files after the size and five spaces.
    QString RowDetail(const TEntry& entry) const;

    TFileDialogRequest* FDialog = nullptr;
    int32_t FMode = 0;
    std::unique_ptr<QDialog> FForm;
    std::string FFolder;
    std::vector<TEntry> FEntries;
    std::vector<std::string> FMasks;
    std::string FSelPath;
    bool FUpdating = false;
    QLineEdit* FPathEdit = nullptr;
    QLineEdit* FNameEdit = nullptr;
    QComboBox* FDriveBox = nullptr;
    QComboBox* FFilterBox = nullptr;
    QListWidget* FList = nullptr;
    TFlatButton* FUpButton = nullptr;
    TFlatButton* FOkButton = nullptr;
    TFlatButton* FCancelButton = nullptr;

private:
    void BuildWindow();
    void BuildFileTypes();
    void BuildDrives();
    void SetNameText(const QString& text, const std::string& raw = {});
    std::string NameText() const;
    bool Matches(const std::string& name) const;
    void Warn(const std::string& text);

    std::vector<QRegularExpression> typeMasks_;
    bool matchAll_ = true;
    QString nameShown_;   // what the program last wrote into the name field
    std::string nameRaw_; // the bytes of that name (a file name need not be valid UTF-8)
};

} // namespace capture
