/*
 * Lists the registered drivers of one device type in a modal dialog and offers that dialog to
 * dispatch clients under a ProgID. RegisterAscomChooser installs a factory; the object it makes
 * remembers the device type a client puts, and its Choose call builds the form, runs it and
 * returns the selected ProgID. The type has to be put before Choose, since the form reads the
 * drivers once, in its constructor.
 */
#include "platform/gui/AscomChooser.h"

#include "platform/com/DispatchObject.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>

namespace platform
{

namespace
{

using namespace platform::com;

constexpr const char* kChooserProgId = "ASCOM.Utilities.Chooser";

// The chooser as a dispatch object: DeviceType (put and get), Choose(current).
class TChooserObject : public TDispatchObject
{
public:
    explicit TChooserObject(std::string registryFile)
        : TDispatchObject({"DeviceType", "Choose"}), registryFile_(std::move(registryFile))
    {
    }

protected:
    // Member numbers follow the name list given to the base constructor: 0 is DeviceType, and
    // whatever else arrives here is handled as Choose. Both a put and Choose need exactly one
    // argument.
    HRESULT Call(int32_t member, uint16_t kind, const std::vector<TOleVariant>& args, TOleVariant& result) override
    {
        if (member == 0)
        {
            if (kind & ORVO_DISPATCH_PROPERTYPUT)
            {
                if (args.size() != 1)
                    return DISP_E_BADPARAMCOUNT;
                deviceType_ = args[0].ToString();
            }
            else
                result = TOleVariant::FromString(deviceType_);
            return S_OK;
        }
        if (args.size() != 1)
            return DISP_E_BADPARAMCOUNT;
        const std::string current = args[0].ToString();
        // The form lives for this one call, and exec blocks the caller until the user closes it.
        // OK with no driver selected gives an empty string, just as cancelling does.
        TAscomChooserForm form(registryFile_, deviceType_, current);
        result = TOleVariant::FromString(form.exec() == QDialog::Accepted ? form.SelectedProgID() : std::string());
        return S_OK;
    }

private:
    std::string registryFile_;
    std::string deviceType_ = "Telescope"; // the chooser's own default
};

} // namespace

TAscomChooserForm::TAscomChooserForm(const std::string& registryFile, const std::string& deviceType,
                                     const std::string& current, QWidget* parent)
    : QDialog(parent), Caption(new QLabel(this)), DriverList(new QListWidget(this)),
      OkButton(new QPushButton("OK", this)), CancelButton(new QPushButton("Cancel", this))
{
    setObjectName("TAscomChooserForm");
    Caption->setObjectName("Caption");
    DriverList->setObjectName("DriverList");
    OkButton->setObjectName("OkButton");
    CancelButton->setObjectName("CancelButton");
    setWindowTitle(QString::fromStdString("Choose a " + deviceType + " driver"));
    Caption->setText(QString::fromStdString(deviceType + " drivers:"));
    for (const auto& d : ListRegisteredDrivers(registryFile, deviceType))
    {
        auto* item = new QListWidgetItem(QString::fromStdString(d.Name), DriverList);
        // The item shows the name but carries the ProgID, so two drivers with the same name can
        // still be told apart.
        item->setData(Qt::UserRole, QString::fromStdString(d.ProgID));
        if (d.ProgID == current)
            DriverList->setCurrentItem(item);
    }
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(DriverList, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    resize(360, 280);
    // Qt holds back the resize event of a window that is not shown yet, so the first placement is
    // made here directly.
    ArrangeControls();
}

std::string TAscomChooserForm::SelectedProgID() const
{
    const QListWidgetItem* item = DriverList->currentItem();
    return item ? item->data(Qt::UserRole).toString().toStdString() : std::string();
}

void TAscomChooserForm::ArrangeControls()
{
    const int w = width();
    const int h = height();
    Caption->setGeometry(8, 8, w - 16, 20);
    // At height 280 the list is 204 high and ends at 236; the buttons start at 244, which leaves a
    // gap of 8.
    DriverList->setGeometry(8, 32, w - 16, h - 32 - 44);
    CancelButton->setGeometry(w - 8 - 80, h - 8 - 28, 80, 28);
    OkButton->setGeometry(w - 8 - 80 - 8 - 80, h - 8 - 28, 80, 28);
}

void TAscomChooserForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    ArrangeControls();
}

void RegisterAscomChooser(const std::string& registryFile)
{
    // The lambda keeps its own copy of the file name, because it runs long after this call has
    // returned. Each creation makes a new object, so one client's device type does not affect
    // another's.
    RegisterInProcessClass(kChooserProgId,
                           [registryFile](OrvoDispatch** out)
                           {
                               *out = (new TChooserObject(registryFile))->Dispatch();
                               return S_OK;
                           });
}

void UnregisterAscomChooser()
{
    UnregisterInProcessClass(kChooserProgId);
}

} // namespace platform
