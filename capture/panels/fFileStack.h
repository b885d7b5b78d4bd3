#pragma once
// The window that stacks frames already on disk: the user collects files into a list, a listing
// job loads and measures them in the background, the user checks the ones to use, picks darks and
// flats for this stack and starts the stacking job. The main window creates one per mode, sets the
// events, shows it without modality and calls UpdateProgress from its timer.

#include "capture/stacking/uColorFilesJob.h"
#include "capture/toolkit/uFlatCtrls.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QTableWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace capture
{

using TFileStackEvent = std::function<std::unique_ptr<TColorFilesJob>(
    const TColorFileInfos& files, bool bySequences, const std::vector<std::string>& darks,
    const std::vector<std::string>& flats, TFileStackMode mode, int32_t keepPct, int32_t pointSize)>;
using TFileStackLogEvent = std::function<void(const std::string& text)>;
using TFileStackDoneEvent = std::function<void(const TQVFrame& frame, TFileStackMode mode, const std::string& summary)>;
using TFileStackMinStarsEvent = std::function<int32_t()>;

// The summary shown under the list (also used without a window).
std::string FileStackSummary(const TColorFileInfos& files, TFileStackMode mode, bool bySequences, int32_t keepPct);
// The text of one grid cell.
std::string FileStackCell(const TColorFileInfo& info, TFileStackMode mode, int32_t column);

class TFileStackDlg : public QDialog
{
    Q_OBJECT

public:
    // settingsFile: the camera program's settings file; empty reads and writes nothing.
    TFileStackDlg(QWidget* owner, TFileStackMode mode, std::string settingsFile = {});
    ~TFileStackDlg() override;

    void AddFile(const std::string& path);
    bool AddFolder(const std::string& folder);
    void AddPaths(const std::vector<std::string>& paths);
    void UpdateProgress();
    bool IsBusy() const { return Job != nullptr; }

    void AddFilesClick();
    void AddDirClick();
    void RemoveClick();
    void ClearClick();
    void CheckAllClick(bool check);
    void ToggleRow(int32_t row);
    void ToggleSelection();
    void CalibPickClick(bool flat);
    void CalibClearClick(bool flat);
    void SeqChange();
    void StackClick();
    void StopClick();
    void CloseClick();
    void UpdateButtons();
    void UpdateSummary();
    void WriteRow(int32_t row);
    void LoadSettings();
    void SaveSettings();

    TFlatButton* btnAddFiles;
    TFlatButton* btnAddDir;
    TFlatButton* btnRemove;
    TFlatButton* btnClear;
    TFlatButton* btnCheckAll;
    TFlatButton* btnCheckNone;
    QTableWidget* sgFiles;
    QLabel* lblDark;
    QLineEdit* edDark;
    TFlatButton* btnDark;
    TFlatButton* btnDarkClear;
    QLabel* lblFlat;
    QLineEdit* edFlat;
    TFlatButton* btnFlat;
    TFlatButton* btnFlatClear;
    TFlatCheck* chkSeq;
    QLabel* lblSummary;
    QProgressBar* pbRun;
    QLabel* lblState;
    TFlatButton* btnStack;
    TFlatButton* btnStop;
    TFlatButton* btnClose;

    TColorFileInfos Files;
    std::unique_ptr<TColorFilesJob> Job;
    int32_t FirstNew = 0;
    int32_t LoadedCount = 0;
    std::string LastFolder;
    std::vector<std::string> DarkFiles;
    std::vector<std::string> FlatFiles;
    int32_t NightShown = -1;
    bool Loading = false;
    TFileStackMode Mode;
    QLabel* lblBest = nullptr;
    QSpinBox* seBest = nullptr;
    QLabel* lblPct = nullptr;
    TFlatCheck* chkAP = nullptr;
    QSpinBox* seAP = nullptr;
    QLabel* lblPx = nullptr;

    TFileStackEvent OnStack;
    TFileStackLogEvent OnLog;
    TFileStackDoneEvent OnStackDone;
    TFileStackMinStarsEvent OnMinStars;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string SettingsFile;
    std::string Section() const;
    void ApplyGridColors();
    void TakeListed();
    void Finish();
    void ShowCalib();
    void SetState(const std::string& text);
    void Log(const std::string& text);
};

} // namespace capture
