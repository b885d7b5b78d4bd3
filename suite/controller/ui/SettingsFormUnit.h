#pragma once
// The controller's settings dialog: the data folder, the time limits for closing a module and
// for a batch evaluation, whether running modules are closed when the controller ends, and the
// colour-mask options of single-plane images; it also shows the RAW decoder's state and the
// settings file. It changes only the settings object; the main window saves it after OK.

#include "suite/controller/OrvoSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <functional>
#include <string>

namespace suite
{

// The RAW decoder's state: true with the state text when it can be used, else false with why.
using TLibRawState = std::function<bool(std::string& text)>;

class TSettingsForm : public QDialog
{
public:
    TSettingsForm(QWidget* owner, const TOrvoSettings& settings, const TLibRawState& libRaw);

    QGroupBox* gbData;
    QLabel* lbDataDir;
    QLineEdit* edDataDir;
    QPushButton* btBrowse;
    QLabel* lbJobsDir;
    QLabel* lbConfigFile;
    QGroupBox* gbModules;
    QLabel* lbCloseTimeout;
    QSpinBox* seCloseTimeout;
    QLabel* lbSeconds;
    QCheckBox* cbCloseModules;
    QLabel* lbBatchTimeout;
    QSpinBox* seBatchTimeout;
    QLabel* lbMinutes;
    QGroupBox* gbImages;
    QLabel* lbBayer;
    QComboBox* cbBayer;
    QLabel* lbDebayer;
    QComboBox* cbDebayer;
    QLabel* lbLibRaw;
    QPushButton* btDefaults;
    QPushButton* btOK;
    QPushButton* btCancel;

    void UpdateJobsLabel();
    void btBrowseClick();
    void btDefaultsClick();
    // OK: true when the dialog may close.
    bool FormCloseQuery();
    // The controls into the settings (after OK).
    void ApplyTo(TOrvoSettings& settings) const;

    void accept() override;
};

// A filled dialog, not shown yet; the RAW decoder is asked through `libRaw` (LibRaw itself when
// empty).
TSettingsForm* CreateSettingsForm(QWidget* owner, const TOrvoSettings& settings, const TLibRawState& libRaw = {});
// Shows the dialog modally; true after OK, when the settings have been changed.
bool ExecuteSettingsForm(QWidget* owner, TOrvoSettings& settings, const TLibRawState& libRaw = {});

} // namespace suite
