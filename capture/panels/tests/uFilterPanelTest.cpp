// The filter wheel panel through its worker: the built-in simulated wheel (items, state texts and
// colours, the current filter while moving, the change events, selection by name, a name chosen
// while disconnected), indiserver's wheel simulator, and the QHY wheel on the camera port of the
// stand-in QHY library with its "Filter names…" button.

#include "capture/panels/uFilterPanel.h"

#include "ModalAnswer.h"
#include "capture/devices/tests/FakeQhyControl.h"
#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/devices/uQhyCamera.h"
#include "capture/devices/uSimDevices.h"
#include "capture/panels/core/uDeviceAddress.h"
#include "capture/panels/core/uFocusRules.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

// Puts the filter panel through a simulated wheel, a wheel with odd data, an INDI wheel and a QHY
// wheel, checking the texts, indexes and events that come out. Commands go in through the panel's
// methods or its widgets, and Until then polls the worker until the expected result appears. The
// fixture gives the panel two section hosts, so a command through one copy can be checked on the
// other. Colour and Theme bring a label's text colour and a theme entry to the same type so that
// they can be compared.
QColor Colour(const QLabel* l)
{
    return l->palette().color(QPalette::WindowText);
}

QColor Theme(TThemeColor c)
{
    return platform::ColorToQColor(ThemeColor(c));
}

class FilterPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Sections are registered outside the fixture, so each test starts by clearing them and
        // registers its own hosts before the panel is built.
        FinalizeSections();
        host.resize(280, 500);
        mirror.resize(280, 300);
        RegisterSectionHost(&host, "Devices");
        RegisterSectionHost(&mirror, "Capture");
        FocusMirrorHost = &mirror;
        panel = std::make_unique<TFilterPanel>(nullptr, &host);
        // Each event is kept as an (old, new) pair, so a test can check both the order and the
        // number of events.
        panel->OnFilterChanged = [this](TFilterPanel*, int32_t from, int32_t to) { changes.push_back({from, to}); };
    }
    void TearDown() override
    {
        // The panel goes before its hosts are unregistered, and the global mirror pointer is
        // cleared because the widget it points to dies with the fixture.
        panel.reset();
        FocusMirrorHost = nullptr;
        FinalizeSections();
    }
    // Polls like the main timer until the condition holds (bounded by real time).
    template <class F> bool Until(F done, int ms = 15000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
        {
            // Polling comes before the check, so a result the worker has already delivered counts
            // in this round.
            panel->PollWorker();
            if (done())
                return true;
            // The wait also runs the Qt event loop, so queued events are handled between polls.
            QTest::qWait(5);
        }
        // One last poll after the deadline catches a result that came during the final wait.
        panel->PollWorker();
        return done();
    }
    std::vector<std::string> Items(size_t copy)
    {
        std::vector<std::string> items;
        for (int i = 0; i < panel->Copies[copy].Filter->count(); ++i)
            items.push_back(panel->Copies[copy].Filter->itemText(i).toStdString());
        return items;
    }
    std::string State(size_t copy = 0) { return panel->Copies[copy].State->text().toStdString(); }

    // The hosts are declared before the panel, so they are destroyed after it.
    QWidget host, mirror;
    std::unique_ptr<TFilterPanel> panel;
    std::vector<std::pair<int32_t, int32_t>> changes;
};

TEST_F(FilterPanel, SimulatedWheel)
{
    ASSERT_EQ(panel->Copies.size(), 2u);
    EXPECT_EQ(State(), "–");
    // -1 stands for no known position: here while disconnected, later also while the wheel is
    // moving.
    EXPECT_EQ(panel->CurrentFilterIndex(), -1);
    EXPECT_EQ(panel->FilterCount(), 0);
    panel->SelectFilterByName("  ha ");
    // The pending name is trimmed but keeps its case; "ha" finds "Ha" later because names are
    // compared without regard to case.
    EXPECT_EQ(panel->PendingName(), "ha");
    platform::testing::KeepShot(&host, "filter-panel-disconnected");

    // The name chosen while disconnected is applied right after connecting.
    panel->Connect(std::make_unique<TSimFilterWheel>());
    ASSERT_TRUE(Until([&] { return panel->IsConnected(); }));
    EXPECT_TRUE(panel->PendingName().empty());
    const std::vector<std::string> five{"1: L", "2: R", "3: G", "4: B", "5: Ha"};
    EXPECT_EQ(Items(0), five);
    EXPECT_EQ(Items(1), five);
    EXPECT_FALSE(panel->NamesButton->isVisible());
    EXPECT_EQ(panel->CurrentFilterIndex(), -1); // moving to Ha
    // The move may finish between two polls, so the arrival text is accepted as well as the moving
    // text.
    ASSERT_TRUE(Until([&] { return State() == "moving → Ha"; }, 2000) || State() == "in place: Ha") << State();
    // The colour is checked only if the moving text is still there; nothing polls in between.
    if (State() == "moving → Ha")
    {
        EXPECT_EQ(Colour(panel->Copies[1].State), Theme(tcBusy));
    }
    // Indexes count from 0 while the item texts count from 1, so index 4 is "5: Ha".
    ASSERT_TRUE(Until([&] { return panel->CurrentFilterIndex() == 4; })) << State();
    EXPECT_EQ(State(1), "in place: Ha");
    EXPECT_EQ(Colour(panel->Copies[0].State), Theme(tcOk));
    EXPECT_EQ(panel->Copies[1].Filter->currentIndex(), 4);
    EXPECT_EQ(panel->CurrentFilterName(), "Ha");
    EXPECT_TRUE(changes.empty()); // the first arrival raises nothing
    platform::testing::KeepShot(&host, "filter-panel-connected");

    // From Ha to R: -1 until the wheel reports the arrival, then one event (old, new).
    panel->SelectFilterByName("r");
    EXPECT_EQ(panel->CurrentFilterIndex(), -1);
    ASSERT_TRUE(Until([&] { return panel->CurrentFilterIndex() == 1; })) << State();
    // The old value is the last slot reached, 4, and not the -1 reported during the move.
    EXPECT_EQ(changes, (std::vector<std::pair<int32_t, int32_t>>{{4, 1}}));
    // The wheel stands there already: nothing is sent; an unknown name selects nothing.
    panel->SelectFilterByName("R ");
    panel->SelectFilterByName("OIII");
    panel->SelectFilter(7);
    // An accepted command would have turned the index to -1 at once, as above, so an unchanged 1
    // shows that none of the three calls started a move.
    EXPECT_EQ(panel->CurrentFilterIndex(), 1);
    // The combo of the second copy moves the wheel too.
    panel->Copies[1].Filter->setCurrentIndex(2);
    ASSERT_TRUE(Until([&] { return panel->CurrentFilterIndex() == 2; })) << State();
    EXPECT_EQ(changes.back(), (std::pair<int32_t, int32_t>{1, 2}));
    EXPECT_EQ(panel->Copies[0].Filter->currentIndex(), 2);

    SetNightMode(true);
    platform::testing::KeepShot(&host, "filter-panel-connected-night");
    // Night mode is set outside the fixture and has to be switched back for the tests that follow.
    SetNightMode(false);
    panel->Disconnect();
    EXPECT_EQ(State(), "–");
    EXPECT_EQ(panel->Copies[0].Filter->count(), 0);
    EXPECT_EQ(panel->CurrentFilterIndex(), -1);
    EXPECT_EQ(panel->FilterName(0), "");
}

// A wheel with odd names that reports a slot outside its list.
class TOddWheel : public TAstroFilterWheel
{
public:
    explicit TOddWheel(std::vector<std::string> names, int32_t position) : names_(std::move(names)), pos_(position) {}
    std::string Description() override { return "odd wheel"; }
    void Connect() override
    {
        Names = names_;
        Info.Name = "Odd";
        connected_ = true;
    }
    void Disconnect() override { connected_ = false; }
    bool Connected() override { return connected_; }
    int32_t GetPosition() override { return pos_; }
    // Ignoring the command keeps the reported slot fixed, whatever the test selects.
    void SetPosition(int32_t) override {}

private:
    std::vector<std::string> names_;
    int32_t pos_;
    bool connected_ = false;
};

TEST_F(FilterPanel, OddWheels)
{
    struct TCase
    {
        std::vector<std::string> names;
        int32_t position;
        std::string state;
    };
    std::vector<std::string> hundred;
    // Every tenth name is empty and the one after it is "L"; the rest are 1000 letters long, such
    // as slot 12 with 1000 times "m".
    for (int i = 0; i < 100; ++i)
        hundred.push_back(i % 10 == 0 ? "" : i % 10 == 1 ? "L" : std::string(1000, char('a' + i % 26)));
    // Slot 0 of an empty list and slot 150 of 100 names have no name, so the state text ends after
    // the colon. The last case shows that a name's own spaces are kept on display.
    const TCase cases[] = {
        {{}, 0, "in place: "},
        {hundred, 150, "in place: "},
        {hundred, 1, "in place: L"},
        {{"L", "L", " l "}, 2, "in place:  l "},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.names.size());
        panel->Connect(std::make_unique<TOddWheel>(c.names, c.position));
        // Being connected is not enough: the dash stays until the first position has been shown.
        ASSERT_TRUE(Until([&] { return panel->IsConnected() && State() != "–"; }));
        EXPECT_EQ(panel->FilterCount(), int32_t(c.names.size()));
        EXPECT_EQ(panel->Copies[1].Filter->count(), int(c.names.size()));
        EXPECT_EQ(State(), c.state);
        // The reported slot is passed on unchanged even outside the list, so callers can't use it
        // as an index into the names without a range check.
        EXPECT_EQ(panel->CurrentFilterIndex(), c.position);
        EXPECT_EQ(panel->CurrentFilterName(), c.position < int32_t(c.names.size()) ? c.names[size_t(c.position)] : "");
        // The first of the duplicates answers the name; no slot answers an empty one.
        panel->SelectFilterByName("l");
        panel->SelectFilterByName("   ");
        // The count is one past the last valid index, the nearest value that is out of range.
        panel->SelectFilter(int32_t(c.names.size()));
        panel->PollWorker();
        panel->Disconnect();
    }
}

TEST_F(FilterPanel, IndiWheelSimulator)
{
    capture::testing::TIndiServerProcess server({"indi_simulator_wheel"});
    ASSERT_TRUE(server.Running()) << server.Error();
    panel->Connect(CreateDeviceFromAddress(2, "indi:127.0.0.1:" + std::to_string(server.Port()) + ":Filter Simulator"));
    ASSERT_TRUE(Until([&] { return panel->IsConnected(); }));
    // The target below is index 1 or 2, so at least three slots are needed.
    ASSERT_GE(panel->FilterCount(), 3);
    EXPECT_EQ(Items(0).front(), FilterItemText(0, panel->FilterName(0)));
    ASSERT_TRUE(Until([&] { return panel->CurrentFilterIndex() >= 0; }));
    // The target always differs from the start: from slot 2 it is 1, from any other slot 2.
    // Otherwise no move and no event would follow.
    const int32_t from = panel->CurrentFilterIndex(), to = from == 2 ? 1 : 2;
    panel->SelectFilterByName(" " + panel->FilterName(to) + " ");
    EXPECT_EQ(panel->CurrentFilterIndex(), -1);
    ASSERT_TRUE(Until([&] { return panel->CurrentFilterIndex() == to; })) << State();
    EXPECT_EQ(State(), "in place: " + panel->FilterName(to));
    EXPECT_EQ(changes, (std::vector<std::pair<int32_t, int32_t>>{{from, to}}));
    panel->Disconnect();
    server.Stop();
}

TEST_F(FilterPanel, QhyWheelNamesWrittenAndReconnected)
{
    // The library folder has to be set before the camera connects.
    orvo::testing::TScopedEnv sdk("QV_SDK_DIR", (orvo::testing::TestProgramDir() + "/fake_qhy").c_str());
    FakeQhyReset();
    FakeQhyAddCamera("QHY268M-1a2b", "QHY268M");
    FakeQhySetControl(44, 0, 0, 16, 5);
    FakeQhySetCfw(true, "0");
    TQhyCamera cam("QHY268M-1a2b");
    cam.Connect();
    orvo::testing::TTempDir dir;
    {
        platform::TMemIniFile ini(dir.File("OrvoCapture.cfg"));
        ini.WriteString("Native", "QHYCFW", "L,R,G");
        // The settings are written to disk here, before the panel gets the path of the same file.
        ini.UpdateFile();
    }
    panel->SettingsFile = dir.File("OrvoCapture.cfg");
    panel->Connect(std::make_unique<TQhyFilterWheel>("L,R,G"));
    ASSERT_TRUE(Until([&] { return panel->IsConnected(); }));
    // Qt reports a child as visible only when its parents are shown, so the host must be shown
    // before the button is checked.
    host.show();
    EXPECT_TRUE(panel->NamesButton->isVisible());
    // Three names are given but five items appear: the list can be longer than the names.
    EXPECT_EQ(Items(0).size(), 5u);

    QString shown;
    // The answer is set up before the click, because the click does not return until the dialog is
    // closed.
    test::OnNextModal(
        [&](QWidget* modal)
        {
            QLineEdit* edit = modal->findChild<QLineEdit*>();
            ASSERT_NE(edit, nullptr);
            shown = edit->text();
            edit->setText("  Ha,OIII , SII  ");
            for (TFlatButton* b : modal->findChildren<TFlatButton*>())
                if (b->Text().remove('&') == "OK")
                {
                    b->Click();
                    return;
                }
            qobject_cast<QDialog*>(modal)->accept();
        });
    panel->NamesButton->Click();
    EXPECT_EQ(shown, "L,R,G");
    // Saving trims only the ends of the text, so the space after "OIII" stays in the file; the
    // single names are trimmed when the list is built, as the items below show.
    EXPECT_NE(orvo::testing::ReadTextFile(dir.File("OrvoCapture.cfg")).find("QHYCFW=Ha,OIII , SII"), std::string::npos);
    // The panel reconnects by itself after the names change, with no call to Connect here.
    ASSERT_TRUE(Until([&] { return panel->IsConnected(); }));
    const std::vector<std::string> items = Items(0);
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ((std::vector<std::string>(items.begin(), items.begin() + 3)),
              (std::vector<std::string>{"1: Ha", "2: OIII", "3: SII"}));
    panel->Disconnect();
    // The wheel sits on the camera's port, so the camera is disconnected after it.
    cam.Disconnect();
}

} // namespace
} // namespace capture
