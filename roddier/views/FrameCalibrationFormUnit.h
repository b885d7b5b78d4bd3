#pragma once
// The dialog in which the user chooses the dark, flat, flat-dark and bias files of the program's
// frame calibration and can build the masters once to see whether they fit ("Check frames"), and
// the three helpers of every image-loading window's "Photometric calibration" check box: set it
// up, react to a click on it, and set it from code without opening the dialog.
//
// The dialog edits a copy of the current settings; only OK stores them (and saves the ini when the
// lists changed). Everything runs in the GUI thread.

#include "platform/gui/Dialogs.h"
#include "roddier/shared/FrameCalibration.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <array>
#include <memory>

namespace roddier
{

class TFrameCalibrationForm : public QDialog
{
public:
    explicit TFrameCalibrationForm(QWidget* owner);

    QLabel* lbIntro;
    QLabel* lbTitleDark;
    QLabel* lbTitleFlat;
    QLabel* lbTitleFlatDark;
    QLabel* lbTitleBias;
    QListWidget* lstDark;
    QListWidget* lstFlat;
    QListWidget* lstFlatDark;
    QListWidget* lstBias;
    QPushButton* btAddDark;
    QPushButton* btAddFlat;
    QPushButton* btAddFlatDark;
    QPushButton* btAddBias;
    QPushButton* btRemoveDark;
    QPushButton* btRemoveFlat;
    QPushButton* btRemoveFlatDark;
    QPushButton* btRemoveBias;
    QPushButton* btClearDark;
    QPushButton* btClearFlat;
    QPushButton* btClearFlatDark;
    QPushButton* btClearBias;
    QPushButton* btCheck;
    QPlainTextEdit* mmSummary;
    QPushButton* btOK;
    QPushButton* btCancel;
    std::unique_ptr<platform::TOpenDialog> dlgOpen;

    // By kind ordinal.
    std::array<QLabel*, 4> Titles{};
    std::array<QListWidget*, 4> Lists{};
    std::array<QPushButton*, 4> AddButtons{}, RemoveButtons{}, ClearButtons{};

    void SetSettings(const TFrameCalibrationSettings& settings);
    void GetSettings(TFrameCalibrationSettings& settings) const;

    void AddClick(QPushButton* sender);
    void RemoveClick(QPushButton* sender);
    void ClearClick(QPushButton* sender);
    void CheckClick(QPushButton* sender);
    void FormResize();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool enabled_ = false; // the settings' switch, kept as it came
    bool created_ = false;
};

// Opens the dialog on the current settings; false when cancelled. On OK, Changed tells whether
// the lists differ from the current ones; changed lists are stored and saved (a failed save shows
// a warning; the result stays true).
bool ShowCalibrationDialog(bool& changed);
// Caption, hint, and the tick (set silently) when calibration is enabled and configured.
void InitCalibrationCheckBox(QCheckBox* box);
// For the box's click handler: true when the window must reload its images with the new state.
bool ConfirmCalibrationToggle(QCheckBox* box);
// Changes the tick while marking it as set by code, so that the box's handler ignores it.
void SetCheckedSilently(QCheckBox* box, bool checked);

} // namespace roddier
