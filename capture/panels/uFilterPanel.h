#pragma once
// The dock panel of the filter wheel: the wheel's filters in a list, a move when the user picks
// one, whether the wheel stands in place or moves, every completed filter change reported to the
// main window, and the names of a QHY wheel on the camera port (which reports none itself).

#include "capture/panels/uDevicePanels.h"

#include <functional>
#include <string>
#include <vector>

class QComboBox;

namespace capture
{

class TFilterPanel : public TDevicePanelBase
{
public:
    TFilterPanel(QWidget* owner, QWidget* host, TWaitClock& clock = SystemWaitClock());
    ~TFilterPanel() override;

    int32_t FilterCount() const;
    std::string FilterName(int32_t slot) const;
    int32_t FilterFocusOffset(int32_t slot) const;
    void SelectFilter(int32_t slot);
    // Ignores ASCII case and surrounding blanks; while disconnected the name waits for the next
    // connection.
    void SelectFilterByName(const std::string& name);
    int32_t CurrentFilterIndex();
    std::string CurrentFilterName();
    const std::string& PendingName() const { return pendingName_; }

    // The wheel arrived at another slot (old, new); not raised for the first arrival.
    std::function<void(TFilterPanel*, int32_t oldSlot, int32_t newSlot)> OnFilterChanged;

    // "Filter names…" of the QHY wheel: [Native] QHYCFW written, the wheel reconnected.
    void FilterNamesClick();

    struct TCopy
    {
        QComboBox* Filter = nullptr;
        QLabel* State = nullptr;
    };
    std::vector<TCopy> Copies;
    TFlatButton* NamesButton = nullptr;

protected:
    void DeviceConnected() override;
    void UpdateControls() override;
    void ShowStatus() override;

private:
    int32_t current_ = -1, movingTo_ = -1, lastInPlace_ = -1;
    std::string pendingName_;
};

} // namespace capture
