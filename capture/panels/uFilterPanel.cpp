/*
 * Shows the filters of a wheel in one or two copies of the same section and turns a pick, a slot
 * or a name into a move queued on the worker. ShowStatus reads the wheel's state back into
 * current_ and movingTo_, refreshes each copy and raises OnFilterChanged once the wheel stands in
 * a new slot. In all slot fields -1 means unknown or none. The updating_ flag is set around
 * changes the code makes to the lists, so they are not taken for a user's pick.
 */
#include "capture/panels/uFilterPanel.h"

#include "capture/core/uIniFiles.h"
#include "capture/devices/uQhyCamera.h"
#include "capture/panels/core/uFocusRules.h"
#include "capture/panels/core/uSavedConnection.h"
#include "capture/panels/uPanelRows.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uTheme.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Graphics.h"

#include <QAbstractItemView>
#include <QComboBox>

namespace capture
{

using panelrows::Button;
using panelrows::SetText;
using panelrows::TRows;

TFilterPanel::TFilterPanel(QWidget* owner, QWidget* host, TWaitClock& clock)
    : TDevicePanelBase(owner, host, TDeviceKind::dkFilterWheel, clock)
{
    const int32_t w = std::max(host_->width(), ScalePx(220));
    std::vector<QWidget*> contents{AddDeviceSection("Filter", FocusMirrorHost)};
    if (SectionCopies == 2)
        contents.push_back(MirrorContents().back());
    // Sized once before the loop; the handlers below look the lists up through this, not through
    // pointers into the vector.
    Copies.resize(contents.size());
    for (size_t k = 0; k < Copies.size(); ++k)
    {
        TRows rows(contents[k], w);
        Copies[k].Filter = rows.Row("Filter", new QComboBox(contents[k]));
        Copies[k].State = rows.Row("State", new QLabel("–", contents[k]));
        if (k == 0)
        {
            NamesButton = Button(contents[k], "Filter names…");
            rows.Full(NamesButton);
            NamesButton->OnClick = [this](TFlatButton*) { FilterNamesClick(); };
        }
        rows.End();
        QObject::connect(Copies[k].Filter, &QComboBox::currentIndexChanged,
                         [this](int index)
                         {
                             // clear, addItem and setCurrentIndex also emit this signal, clear
                             // with -1. Without these checks, filling the list would move the
                             // wheel.
                             if (updating_ || !IsConnected() || index < 0)
                                 return;
                             Worker()->SelectFilter(index);
                         });
    }
    ArrangeSections(host_);
    UpdateControls();
}

TFilterPanel::~TFilterPanel() = default;

int32_t TFilterPanel::FilterCount() const
{
    return IsConnected() ? int32_t(Info().FilterNames.size()) : 0;
}

std::string TFilterPanel::FilterName(int32_t slot) const
{
    // FilterCount is 0 while disconnected, so the one range check covers that too. Slot -1 gives
    // an empty name, which CurrentFilterName relies on.
    return slot >= 0 && slot < FilterCount() ? Info().FilterNames[size_t(slot)] : std::string();
}

int32_t TFilterPanel::FilterFocusOffset(int32_t slot) const
{
    const std::vector<int32_t>& offsets = Info().FocusOffsets;
    // The offset list may be shorter than the list of names; a slot beyond its end counts as
    // offset 0.
    return IsConnected() && slot >= 0 && size_t(slot) < offsets.size() ? offsets[size_t(slot)] : 0;
}

void TFilterPanel::SelectFilter(int32_t slot)
{
    if (!IsConnected() || slot < 0 || slot >= FilterCount())
        return;
    Worker()->SelectFilter(slot);
    // Set at once, so CurrentFilterIndex gives -1 from here on and not the slot being left.
    movingTo_ = slot;
}

void TFilterPanel::SelectFilterByName(const std::string& name)
{
    const std::string trimmed = platform::Trim(name);
    if (trimmed.empty())
        return;
    if (!IsConnected())
    {
        // A later name replaces an earlier one; DeviceConnected picks it up.
        pendingName_ = trimmed;
        return;
    }
    const int32_t slot = FindFilterByName(Info().FilterNames, trimmed);
    // An unknown name is ignored. During a move CurrentFilterIndex is -1, so the request goes out
    // even for the slot last shown.
    if (slot >= 0 && CurrentFilterIndex() != slot)
        SelectFilter(slot);
}

int32_t TFilterPanel::CurrentFilterIndex()
{
    return IsConnected() && current_ >= 0 && movingTo_ < 0 && Worker()->StateReadOk() ? current_ : -1;
}

std::string TFilterPanel::CurrentFilterName()
{
    return FilterName(CurrentFilterIndex());
}

void TFilterPanel::DeviceConnected()
{
    TDevicePanelBase::DeviceConnected();
    updating_ = true;
    for (TCopy& cp : Copies)
    {
        cp.Filter->clear();
        for (size_t i = 0; i < Info().FilterNames.size(); ++i)
            cp.Filter->addItem(QString::fromStdString(FilterItemText(int32_t(i), Info().FilterNames[i])));
    }
    updating_ = false;
    // With no last slot, the first arrival after connecting is not reported as a change.
    current_ = lastInPlace_ = -1;
    if (!pendingName_.empty())
    {
        // SelectFilterByName takes a reference, so it needs a copy that survives the clear.
        const std::string name = pendingName_;
        pendingName_.clear();
        SelectFilterByName(name);
    }
}

void TFilterPanel::UpdateControls()
{
    TDevicePanelBase::UpdateControls();
    if (Copies.empty())
        return; // the base constructor's call
    const bool on = IsConnected();
    for (TCopy& cp : Copies)
        cp.Filter->setEnabled(on);
    NamesButton->setVisible(on && Info().QhyWheel);
    if (!on)
    {
        updating_ = true;
        for (TCopy& cp : Copies)
        {
            cp.State->setText("–");
            cp.Filter->clear();
        }
        updating_ = false;
        current_ = lastInPlace_ = movingTo_ = -1;
    }
}

void TFilterPanel::ShowStatus()
{
    current_ = Worker()->FilterState(movingTo_);
    // In place needs both: no move under way and a known slot.
    const bool inPlace = movingTo_ < 0 && current_ >= 0;
    const TWheelStateText st = WheelStateText(Info().FilterNames, current_, movingTo_);
    const QColor colour = platform::ColorToQColor(ThemeColor(st.InPlace ? tcOk : tcBusy));
    for (TCopy& cp : Copies)
    {
        QPalette pal = cp.State->palette();
        if (pal.color(QPalette::WindowText) != colour)
        {
            pal.setColor(QPalette::WindowText, colour);
            cp.State->setPalette(pal);
        }
        SetText(cp.State, st.Text);
        // A list the user has open keeps its selection; it catches up on a later status, after it
        // closes.
        if (inPlace && current_ < cp.Filter->count() && cp.Filter->currentIndex() != current_ &&
            !cp.Filter->view()->isVisible())
        {
            updating_ = true;
            cp.Filter->setCurrentIndex(current_);
            updating_ = false;
        }
    }
    if (inPlace)
    {
        // lastInPlace_ keeps its value during a move: from slot 2 to slot 4 the event carries (2,
        // 4), whatever was read in between. Returning to slot 2 raises nothing.
        if (lastInPlace_ >= 0 && lastInPlace_ != current_ && OnFilterChanged)
            OnFilterChanged(this, lastInPlace_, current_);
        lastInPlace_ = current_;
    }
}

void TFilterPanel::FilterNamesClick()
{
    if (!IsConnected() || !Info().QhyWheel)
        return;
    if (SettingsFile.empty())
        return;
    QString names;
    std::string text;
    // Reading, asking and writing share one try block: if storing fails, the error is logged and
    // the present connection stays as it is.
    try
    {
        names = QString::fromStdString(QhyCfwNames(TQvMemIniFile(SettingsFile)));
        if (!FlatInputQuery("Filter names…", "Filter names in wheel order, separated by commas:", names))
            return;
        text = platform::Trim(names.toStdString());
        TQvIniFile(SettingsFile).WriteString("Native", "QHYCFW", text);
    }
    catch (const std::exception& e)
    {
        Log(std::string("Filter names not stored: ") + e.what());
        return;
    }
    // The names are handed to the wheel object when it is built, so new names need a new
    // connection.
    Disconnect();
    Connect(std::make_unique<TQhyFilterWheel>(text));
}

} // namespace capture
