#pragma once
// The dialog in which the user picks the calibration frames of an analysis set: four lists
// (dark, flat, flat dark, bias) with Add, Remove and Clear, a check that builds the masters and
// shows their report, and OK / Cancel. Registered with the GUI tour as "Calibration frames".

#include "framework/image/OrvoCalibration.h"
#include "platform/gui/Dialogs.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <array>
#include <memory>
#include <string>

namespace framework
{

class TOrvoCalibForm : public QDialog
{
public:
    explicit TOrvoCalibForm(QWidget* owner);

    QLabel* lbIntro;
    QWidget* pnLists;
    QGroupBox* gbDark;
    QGroupBox* gbFlat;
    QGroupBox* gbFlatDark;
    QGroupBox* gbBias;
    QListWidget* lbDark;
    QListWidget* lbFlat;
    QListWidget* lbFlatDark;
    QListWidget* lbBias;
    std::array<QPushButton*, 4> AddButtons{};    // btDarkAdd .. btBiasAdd
    std::array<QPushButton*, 4> RemoveButtons{}; // btDarkRemove .. btBiasRemove
    std::array<QPushButton*, 4> ClearButtons{};  // btDarkClear .. btBiasClear
    QWidget* pnBottom;
    QPushButton* btCheck;
    QPushButton* btOK;
    QPushButton* btCancel;
    QPlainTextEdit* MemoInfo;
    std::unique_ptr<platform::TOpenDialog> OpenFramesDialog;

    void AddClick(QPushButton* sender);
    void RemoveClick(QPushButton* sender);
    void ClearClick(QPushButton* sender);
    void CheckClick(QPushButton* sender);
    QListWidget* ListOfKind(TOrvoCalibKind kind) const;
    static TOrvoCalibKind KindOfSender(const QPushButton* sender);
    void SetFiles(const TOrvoCalibFiles& files);
    TOrvoCalibFiles GetFiles() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ArrangeLists();
};

// Shows the dialog modally; on OK replaces the legacy dark and the lists and answers true.
bool EditCalibFrames(QWidget* owner, std::string& legacyDark, TOrvoCalibFiles& lists, const std::string& initialDir);
QWidget* MakeCalibTourDialog(QObject* owner);

} // namespace framework
