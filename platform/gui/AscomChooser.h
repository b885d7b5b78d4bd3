#pragma once
// The driver chooser of the ASCOM layer: a small dialog listing the drivers of one device type
// from the driver registry file, registered as the in-process object "ASCOM.Utilities.Chooser"
// (put DeviceType, then Choose with the current ProgID; the result is the chosen ProgID, empty
// when the user cancels). Without this registration there is no chooser and the ASCOM layer
// reports the platform as missing.

#include <QDialog>
#include <string>

class QLabel;
class QListWidget;
class QPushButton;

namespace platform
{

class TAscomChooserForm : public QDialog
{
public:
    TAscomChooserForm(const std::string& registryFile, const std::string& deviceType, const std::string& current,
                      QWidget* parent = nullptr);

    // The ProgID of the selected driver; empty when none is selected.
    std::string SelectedProgID() const;

    QLabel* Caption;
    QListWidget* DriverList;
    QPushButton* OkButton;
    QPushButton* CancelButton;

private:
    void ArrangeControls();
    void resizeEvent(QResizeEvent* event) override;
};

// Registers the chooser object for the driver registry file; a second call replaces it.
void RegisterAscomChooser(const std::string& registryFile);
void UnregisterAscomChooser();

} // namespace platform
