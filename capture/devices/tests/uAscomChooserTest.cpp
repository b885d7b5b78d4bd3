// The chooser dialog behind AscomChoose, driven offscreen as a user would: pick a driver and
// press OK, or cancel.

#include "capture/devices/uAscomCom.h"
#include "platform/gui/AscomChooser.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace capture;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;

namespace
{

// Acts on the chooser once it is shown, then presses one of its buttons.
void WhenShown(const std::function<void(platform::TAscomChooserForm*)>& act)
{
    // The timer fires once an event loop runs, which is the dialog's own. WhenShown must therefore
    // be called before AscomChoose, which blocks until a button is pressed. The lambda copies
    // `act`, because it runs after this function has returned.
    QTimer::singleShot(0,
                       [act]
                       {
                           // Null when no modal widget is active or when it is of another type;
                           // the search below then finds the visible form by its object name.
                           auto* form = dynamic_cast<platform::TAscomChooserForm*>(QApplication::activeModalWidget());
                           if (!form)
                               for (QWidget* w : QApplication::topLevelWidgets())
                                   if (w->objectName() == "TAscomChooserForm" && w->isVisible())
                                       form = static_cast<platform::TAscomChooserForm*>(w);
                           ASSERT_NE(form, nullptr);
                           act(form);
                       });
}

class AscomChooser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The section name is the device type followed by "Drivers", and each line maps a ProgID
        // to the name shown in the list.
        orvo::testing::WriteTextFile(tmp / "AscomProfile.ini", "[Telescope Drivers]\r\n"
                                                               "Sim.Telescope=Telescope simulator\r\n"
                                                               "Other.Telescope=Other mount\r\n");
        CoInitializeEx();
    }
    void TearDown() override
    {
        // The registration outlives the fixture, and the test expects no chooser to be available
        // when it starts.
        platform::UnregisterAscomChooser();
        platform::com::CoUninitialize();
    }
    static void CoInitializeEx() { platform::com::CoInitializeEx(); }

    TTempDir tmp;
    TScopedEnv config{"ORVO_CONFIG_DIR", tmp.Path().c_str()};
};

} // namespace

TEST_F(AscomChooser, PickReturnsItsProgIdAndCancelGivesNothing)
{
    EXPECT_FALSE(AscomPlatformAvailable());
    platform::RegisterAscomChooser(AscomRegistryFile());
    EXPECT_TRUE(AscomPlatformAvailable());

    std::string chosen;
    WhenShown(
        [](platform::TAscomChooserForm* form)
        {
            // Checked first, because item(0) is dereferenced next and row 1 is selected below.
            ASSERT_EQ(form->DriverList->count(), 2);
            EXPECT_EQ(form->DriverList->item(0)->text().toStdString(), "Telescope simulator");
            EXPECT_EQ(form->SelectedProgID(), "Sim.Telescope"); // the current one is preselected
            form->DriverList->setCurrentRow(1);
            platform::testing::KeepShot(form, "ascom_chooser");
            form->OkButton->click();
        });
    AscomChoose(chosen, "Telescope", "Sim.Telescope");
    EXPECT_EQ(chosen, "Other.Telescope");

    // `chosen` still holds the first pick, so the empty result shows that cancelling clears it.
    WhenShown([](platform::TAscomChooserForm* form) { form->CancelButton->click(); });
    AscomChoose(chosen, "Telescope", "Other.Telescope");
    EXPECT_EQ(chosen, ""); // the caller keeps its current choice
}
