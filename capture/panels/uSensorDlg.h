#pragma once
// The window of the sensor analysis: the user enters the gains, starts, confirms the prompts
// (cover the telescope, then light it evenly), follows state and progress, reads the result
// table and saves the results as CSV. The main window shows it without modality and calls
// Refresh from its timer.

#include "capture/pipeline/uSensorAnalysis.h"
#include "capture/toolkit/uFlatCtrls.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <memory>
#include <string>

namespace capture
{

// Gains as whole, non-negative numbers separated by blanks, commas or semicolons.
bool ParseGains(const std::string& text, TGainList& gains);
// The table of results whose saturation pair was measured, numbers in the user's format.
QString SensorResultTable(const TSensorResults& results);

class TSensorDlg : public QDialog
{
    Q_OBJECT

public:
    TSensorDlg(QWidget* owner, TSensorHost& host);
    ~TSensorDlg() override;

    bool IsRunning() const;
    void StopAnalysis();
    void Refresh();

    void StartClick();
    void GoClick();
    void StopClick();
    void CsvClick();
    void UpdateButtons();

    QLabel* lblGains;
    QLineEdit* edGains;
    TFlatButton* btnStart;
    TFlatButton* btnGo;
    TFlatButton* btnStop;
    TFlatButton* btnCsv;
    QLabel* lblState;
    QProgressBar* pbRun;
    QPlainTextEdit* memRes;

    std::unique_ptr<TSensorEngine> Engine;
    TSensorState LastState = TSensorState::seIdle;
    int32_t ShownCount = 0;

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace capture
