#pragma once
// The window that turns a text star list (CSV, TSV, blank-separated) into an own ORVOSTARS1
// catalogue in the simulator's catalogue folder: a preview of the first 40 lines, the detection
// of header, separator, columns and units, the reading of the first data line at every change,
// and the import. A catalogue name is a plain file name: one with a path separator or ".." is
// refused, so that nothing is written outside the catalogue folder.

#include "platform/gui/Dialogs.h"
#include "skysim/engine/SkySimCatalogs.h"

#include <QDialog>
#include <string>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace skysim
{

class TSkySimImportForm : public QDialog
{
public:
    explicit TSkySimImportForm(QWidget* owner = nullptr);
    ~TSkySimImportForm() override;

    TSkyImportSpec GetSpec() const;
    void SetSpec(const TSkyImportSpec& spec);
    void LoadPreview();
    void SpecChange();
    // `byButton`: started by the button (a failed detection then says so).
    void btDetectClick(bool byButton);
    void btFileClick();
    void btImportClick();
    void edFileEditingDone();

    const std::vector<std::string>& PreviewLines() const { return PreviewLines_; }
    const std::string& CreatedFile() const { return CreatedFile_; }

    QLineEdit* edFile = nullptr;
    QPushButton* btFile = nullptr;
    QPlainTextEdit* mmPreview = nullptr;
    QComboBox* cbSep = nullptr;
    QSpinBox* seSkip = nullptr;
    QSpinBox* seColRa = nullptr;
    QComboBox* cbRaUnit = nullptr;
    QSpinBox* seColDec = nullptr;
    QComboBox* cbDecUnit = nullptr;
    QSpinBox* seColMag = nullptr;
    QSpinBox* seColBV = nullptr;
    QDoubleSpinBox* seMagLim = nullptr;
    QLineEdit* edName = nullptr;
    QLabel* lbResult = nullptr;
    QLabel* lbInfo = nullptr;
    QPushButton* btDetect = nullptr;
    QPushButton* btImport = nullptr;
    QPushButton* btCancel = nullptr;
    platform::TOpenDialog dlgOpen;

private:
    std::vector<std::string> PreviewLines_;
    bool Loading_ = false;
    std::string CreatedFile_;

    void FormCreate();
};

// Shows the window modally; true with the path of the new catalogue when one was imported.
bool ShowImportWindow(QWidget* owner, std::string& fileName);

} // namespace skysim
