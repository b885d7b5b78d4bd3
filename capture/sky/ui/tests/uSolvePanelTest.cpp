// The astrometry panel offscreen, driven as a user would with a fake mount, a manual clock and
// the stand-in solver: its sections in the side panel, its rows, the settings shown in the
// controls, a live solve through the buttons with its readout, Abort, the warning box and the
// file dialogs by day and at night.

#include "capture/sky/ui/uSolvePanel.h"

#include "capture/sky/core/uAstroCalc.h"
#include "capture/sky/solve/tests/FakeAstap.h"
#include "capture/sky/solve/tests/SkyRig.h"
#include "capture/sky/solve/uPlateSolve.h"
#include "capture/sky/solve/uTxtSolve.h"
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/uFileDlg.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/FloatText.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace
{

using namespace capture;

class TStillMount : public ISolveMount
{
public:
    std::vector<std::string> Commands;
    bool IsConnected() override { return true; }
    bool GetMountStatus(TMountStatus& s) override
    {
        s.RightAscension = 5.6;
        s.Declination = -5.4;
        return true;
    }
    TMountCaps GetMountCaps() override
    {
        TMountCaps caps;
        caps.CanSync = true;
        return caps;
    }
    bool IsAltAz() override { return false; }
    bool SlewTo(double, double) override { return true; }
    bool SyncTo(double, double) override
    {
        Commands.push_back("sync");
        return true;
    }
    void SetTracking(bool) override {}
    void Command(TMountCommand) override { Commands.push_back("command"); }
};

// Acts on the next modal window once it is open (message boxes and dialogs run their own loop).
void OnNextModal(std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout,
                     [timer, act]
                     {
                         QWidget* modal = QApplication::activeModalWidget();
                         if (!modal)
                             return;
                         timer->stop();
                         timer->deleteLater();
                         act(modal);
                     });
    timer->start();
}

TSectionOuter* Outer(QWidget* content)
{
    return qobject_cast<TSectionOuter*>(content->parentWidget());
}

class SolvePanelWindow : public ::testing::Test
{
protected:
    SolvePanelWindow()
    {
        side_.resize(ScalePx(300), ScalePx(700));
        polar_.resize(ScalePx(300), ScalePx(300));
        RegisterSectionHost(&side_, "SolveSide");
        RegisterSectionHost(&polar_, "SolvePolar");
        panel_ = std::make_unique<TSolvePanel>(nullptr, &side_, &mount_, &polar_, clock_);
        panel_->AstapPathEdit->setText(QString::fromStdString(astap_.Program()));
        side_.show();
    }
    ~SolvePanelWindow() override
    {
        panel_.reset();
        LoadTranslation("en");
        SetNightMode(false);
        FinalizeSections();
    }
    void RunUntilIdle()
    {
        for (int i = 0; i < 2000 && panel_->IsBusy(); ++i)
        {
            clock_.Advance(25);
            panel_->Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(panel_->IsBusy()) << panel_->StatusLabel->text().toStdString();
    }
    TQVFrame Frame()
    {
        TQVFrame f;
        f.SetSize(100, 80, 1);
        f.StartTick = clock_.Tick;
        return f;
    }

    capture::test::TFakeAstap astap_;
    TStillMount mount_;
    TManualSimClock clock_;
    QWidget side_;
    QWidget polar_;
    std::unique_ptr<TSolvePanel> panel_;
};

TEST_F(SolvePanelWindow, SectionsInTheSidePanelInTheirOrder)
{
    // The side panel holds the three sections by sort key; the polar column holds its own.
    const std::vector<TSectionOuter*> side = SectionsOfHost(&side_, TSectionOrderMode::smByPosition, false);
    ASSERT_EQ(side.size(), 3u);
    const struct
    {
        QWidget* Content;
        const char* Caption;
        const char* Key;
        int32_t SortKey;
        bool Shown;
    } expected[] = {{panel_->AstapSection, "ASTAP", "ASTAP", 1000, true},
                    {panel_->SolveSection, "Plate solving", "Plate_solving", 2000, true},
                    {panel_->GotoSection, "GoTo and centering", "GoTo_and_centering", 3000, true}};
    for (size_t i = 0; i < side.size(); ++i)
    {
        SCOPED_TRACE(expected[i].Caption);
        EXPECT_EQ(side[i], Outer(expected[i].Content));
        EXPECT_EQ(side[i]->FSectionHeader->Caption, expected[i].Caption);
        EXPECT_EQ(side[i]->FKey, expected[i].Key);
        EXPECT_EQ(side[i]->FSortKey, expected[i].SortKey);
        EXPECT_EQ(side[i]->isVisibleTo(&side_), expected[i].Shown);
    }
    ASSERT_NE(panel_->PolarSection, nullptr);
    EXPECT_EQ(Outer(panel_->PolarSection)->parentWidget(), &polar_);
    EXPECT_EQ(Outer(panel_->PolarSection)->FSectionHeader->Caption, "Polar alignment");
    EXPECT_EQ(Outer(panel_->PolarSection)->FSortKey, ScalePx(3000));

    // Each section is tall enough for its last control, and the next one starts below it.
    EXPECT_EQ(panel_->AstapPathEdit->parentWidget(), panel_->AstapSection);
    EXPECT_EQ(panel_->MountOffByValue->parentWidget(), panel_->SolveSection);
    EXPECT_GE(panel_->AstapSection->height(), panel_->SettleSpin->geometry().bottom() + 1);
    EXPECT_GE(panel_->SolveSection->height(), panel_->MountOffByValue->geometry().bottom() + 1);
    EXPECT_GE(panel_->GotoSection->height(), panel_->GotoCenterButton->geometry().bottom() + 1);
    EXPECT_GE(panel_->PolarSection->height(), panel_->PolarTotalValue->geometry().bottom() + 1);
    EXPECT_TRUE(Outer(panel_->PolarSection)->isVisibleTo(&polar_));
    EXPECT_GT(side[2]->y(), side[1]->y() + side[1]->height());
    EXPECT_GT(side[1]->y(), side[0]->y() + side[0]->height());

    // Collapsing "ASTAP" moves "Plate solving" up; the panel's controls keep working.
    const int32_t solveTop = side[1]->y();
    side[0]->FSectionHeader->Click();
    EXPECT_TRUE(side[0]->FSectionHeader->FCollapsed);
    EXPECT_LT(side[1]->y(), solveTop);
    platform::testing::KeepShot(&side_, "solve_panel_sections");
    side[0]->FSectionHeader->Click();
    EXPECT_EQ(side[1]->y(), solveTop);

    // Without a polar column the panel builds no polar section; its sections go with it.
    QWidget other;
    {
        TSolvePanel alone(nullptr, &other, &mount_, nullptr, clock_);
        EXPECT_EQ(alone.PolarSection, nullptr);
        EXPECT_EQ(SectionsOfHost(&other, TSectionOrderMode::smByKey, false).size(), 3u);
    }
    EXPECT_TRUE(SectionsOfHost(&other, TSectionOrderMode::smByKey, false).empty());
    panel_.reset();
    EXPECT_TRUE(SectionsOfHost(&side_, TSectionOrderMode::smByKey, false).empty());
    EXPECT_TRUE(SectionsOfHost(&polar_, TSectionOrderMode::smByKey, false).empty());
}

TEST_F(SolvePanelWindow, RowsAndSettingsInTheControls)
{
    // Rows: caption at 10, control at 112, each row its height (at least 23) + 6 below the last.
    EXPECT_EQ(panel_->AstapPathEdit->x(), ScalePx(112));
    EXPECT_EQ(panel_->AstapPathEdit->y(), ScalePx(2));
    EXPECT_GE(panel_->FieldSpin->y(), panel_->AstapPathEdit->y() + ScalePx(29) - 1);
    EXPECT_GT(panel_->FieldInfoLabel->y(), panel_->FieldSpin->y());
    EXPECT_GT(panel_->SearchSpin->y(), panel_->FieldInfoLabel->y());
    EXPECT_EQ(panel_->SyncButton->y() - panel_->SolveFrameButton->y(), ScalePx(34));
    EXPECT_EQ(panel_->CenterJNowValue->y() - panel_->CenterJ2000Value->y(), ScalePx(22));
    EXPECT_EQ(panel_->StatusLabel->text(), "Ready.");
    EXPECT_EQ(panel_->RotationValue->text(), QString::fromUtf8("\u2013"));
    EXPECT_TRUE(panel_->SolveFrameButton->isEnabled());
    EXPECT_FALSE(panel_->AbortButton->isEnabled());
    EXPECT_FALSE(panel_->SyncButton->isEnabled());
    EXPECT_EQ(panel_->DownsampleCombo->count(), 5);
    EXPECT_EQ(panel_->DownsampleCombo->itemText(4), QString::fromUtf8("4\u00d7"));

    platform::TMemIniFile ini;
    ini.SetText("[Solve]\nFOV=1.5\nRadius=400\nDownsample=9\nSettle=3.5\n");
    panel_->LoadSettings(ini);
    EXPECT_EQ(panel_->FieldSpin->value(), 1.5);
    EXPECT_EQ(panel_->SearchSpin->value(), 180);
    EXPECT_EQ(panel_->DownsampleCombo->currentIndex(), 4);
    EXPECT_EQ(panel_->SettleSpin->value(), 3.5);
    EXPECT_EQ(panel_->AstapPathEdit->text().toStdString(), astap_.Program());
    panel_->FieldSpin->setValue(2.25);
    platform::TMemIniFile out;
    panel_->SaveSettings(out);
    EXPECT_EQ(out.ReadString("Solve", "FOV", ""), "2.25");
    EXPECT_EQ(out.ReadString("Solve", "Astap", ""), astap_.Program());

    // The solver options through the panel reach the controls, and the parameters read them.
    panel_->SetSolverOptions("  " + astap_.Program() + " ", 3.5, 12);
    EXPECT_EQ(panel_->AstapPathEdit->text().toStdString(), astap_.Program());
    EXPECT_EQ(panel_->FieldSpin->value(), 3.5);
    EXPECT_EQ(panel_->SearchSpin->value(), 12);
    panel_->SettleSpin->setValue(1);
    TSolveParams params;
    panel_->GetSolveParams(params);
    EXPECT_EQ(params.AstapPath, astap_.Program());
    EXPECT_EQ(params.FieldDeg, 3.5);
    EXPECT_EQ(params.RadiusDeg, 12);
    EXPECT_EQ(params.Downsample, 4);
    EXPECT_EQ(params.TimeoutSec, 120);
    EXPECT_FALSE(params.HasPosition);
    platform::testing::KeepShot(panel_->AstapSection, "solve_panel_astap");
}

TEST_F(SolvePanelWindow, LiveSolveThroughTheButtonsAndAbort)
{
    panel_->SolveFrameButton->Click();
    EXPECT_EQ(panel_->StatusLabel->text(), QString::fromUtf8("Waiting for a frame\u2026"));
    EXPECT_FALSE(panel_->SolveFrameButton->isEnabled());
    EXPECT_TRUE(panel_->AbortButton->isEnabled());
    ASSERT_TRUE(panel_->WaitingForFrame());
    panel_->SolveFrame(Frame());
    RunUntilIdle();
    EXPECT_TRUE(panel_->StatusLabel->text().startsWith("Solved in ")) << panel_->StatusLabel->text().toStdString();
    EXPECT_EQ(panel_->ScaleFieldValue->text(), QString::fromUtf8("0.90\u2033/px, 0.03\u00b0 \u00d7 0.02\u00b0"));
    EXPECT_EQ(panel_->RotationValue->text(), QString::fromUtf8("180.0\u00b0, mirrored"));
    EXPECT_TRUE(panel_->MountOffByValue->text().contains("(RA "));
    EXPECT_TRUE(panel_->SyncButton->isEnabled());
    panel_->SyncButton->Click();
    EXPECT_EQ(mount_.Commands, std::vector<std::string>{"sync"});
    EXPECT_EQ(panel_->StatusLabel->text(), "Mount synchronized.");
    platform::testing::KeepShot(panel_->SolveSection, "solve_panel_solved");

    astap_.SetCase(R"({"sleep": 30})");
    panel_->SolveFrameButton->Click();
    panel_->SolveFrame(Frame());
    panel_->AbortButton->Click();
    EXPECT_EQ(panel_->StatusLabel->text(), "Interrupted (by the user).");
    EXPECT_TRUE(panel_->SolveFrameButton->isEnabled());
}

TEST_F(SolvePanelWindow, WarningBoxByDayAndAtNight)
{
    // By day Qt's message box warns, at night the program's own window; both name the problem.
    panel_->AstapPathEdit->setText(QString::fromStdString(astap_.Scratch("nothing here")));
    for (const bool night : {false, true})
    {
        SCOPED_TRACE(night ? "night" : "day");
        SetNightMode(night);
        QString title;
        QString text;
        bool qtBox = false;
        OnNextModal(
            [&](QWidget* modal)
            {
                title = modal->windowTitle();
                if (auto* box = qobject_cast<QMessageBox*>(modal))
                {
                    qtBox = true;
                    text = box->text();
                }
                else if (auto* message = modal->findChild<QLabel*>(QStringLiteral("Message")))
                    text = message->text();
                qobject_cast<QDialog*>(modal)->done(mrOk);
            });
        panel_->SolveFrameButton->Click();
        EXPECT_EQ(title, "Astrometry");
        EXPECT_EQ(text, QString::fromUtf8("ASTAP program not found \u2013 enter the path to astap_cli.exe."));
        EXPECT_EQ(qtBox, !night);
        EXPECT_FALSE(panel_->IsBusy());
        EXPECT_EQ(panel_->StatusLabel->text(), "Ready.");
    }
}

TEST_F(SolvePanelWindow, SolveFileAndProgramChooserThroughTheFileDialogs)
{
    // By day the system's dialog answers (the test's hook) and no own dialog is built.
    const std::string png = astap_.Scratch("shot.png");
    orvo::testing::WriteTextFile(png, "png");
    std::string title;
    std::optional<platform::TScopedDialogAnswers> answers;
    answers.emplace(platform::TDialogAnswers{.OpenFiles = [&](QWidget*, platform::TOpenDialog& dialog)
                                             {
                                                 title = dialog.Title;
                                                 dialog.FileName = png;
                                                 dialog.Files = {png};
                                                 return true;
                                             }});
    const int32_t built = NightDialogsBuilt();
    panel_->SolveFileButton->Click();
    EXPECT_EQ(title, "Solve frame");
    EXPECT_EQ(NightDialogsBuilt(), built);
    EXPECT_EQ(panel_->StatusLabel->text(), QString::fromUtf8("Solving shot.png\u2026"));
    RunUntilIdle();
    EXPECT_EQ(panel_->ScaleFieldValue->text(), QString::fromUtf8("0.90\u2033/px"));
    EXPECT_EQ(panel_->MountOffByValue->text(), QString::fromUtf8("\u2013"));
    EXPECT_FALSE(panel_->SyncButton->isEnabled());

    // The program chooser puts the chosen file into the path.
    answers.reset();
    answers.emplace(platform::TDialogAnswers{.OpenFiles = [&](QWidget*, platform::TOpenDialog& dialog)
                                             {
                                                 title = dialog.Title;
                                                 dialog.FileName = astap_.Scratch("astap folder/astap");
                                                 return true;
                                             }});
    panel_->AstapBrowseButton->Click();
    EXPECT_EQ(title, "ASTAP program");
    EXPECT_EQ(panel_->AstapPathEdit->text().toStdString(), astap_.Scratch("astap folder/astap"));

    // At night the own dialog asks; Esc cancels, nothing starts and the path stays.
    answers.reset();
    panel_->AstapPathEdit->setText(QString::fromStdString(astap_.Program()));
    SetNightMode(true);
    for (TFlatButton* button : {panel_->SolveFileButton, panel_->AstapBrowseButton})
    {
        QString shownTitle;
        OnNextModal(
            [&](QWidget* modal)
            {
                shownTitle = modal->windowTitle();
                QTest::keyClick(modal->focusWidget() ? modal->focusWidget() : modal, Qt::Key_Escape);
            });
        const int32_t before = NightDialogsBuilt();
        button->Click();
        EXPECT_EQ(NightDialogsBuilt(), before + 1);
        EXPECT_EQ(shownTitle, button == panel_->SolveFileButton ? "Solve frame" : "ASTAP program");
        EXPECT_FALSE(panel_->IsBusy());
        EXPECT_EQ(panel_->AstapPathEdit->text().toStdString(), astap_.Program());
    }
}

TEST_F(SolvePanelWindow, StatusAndMessagesInTheUserLanguage)
{
    // A German translation, one text with the wrong arguments: that one stays English.
    const std::string folder = astap_.Scratch("program/");
    std::filesystem::create_directories(folder + "languages");
    orvo::testing::WriteTextFile(folder + "languages/OrvoCapture.de.po",
                                 "msgid \"Ready.\"\nmsgstr \"Bereit.\"\n"
                                 "msgid \"Interrupted (%s).\"\nmsgstr \"Abgebrochen (%s).\"\n"
                                 "msgid \"by the user\"\nmsgstr \"vom Benutzer\"\n"
                                 "msgid \"Waiting for a frame\u2026\"\nmsgstr \"Warte auf ein Bild\u2026\"\n"
                                 "msgid \"Astrometry\"\nmsgstr \"Astrometrie\"\n"
                                 "msgid \"Not solved: %s (%.1f s)\"\nmsgstr \"Nicht gel\u00f6st: %d\"\n");
    TTranslationPlace place;
    place.ProgramFolder = folder;
    LoadTranslation("de", place);
    panel_.reset();
    panel_ = std::make_unique<TSolvePanel>(nullptr, &side_, &mount_, &polar_, clock_);
    panel_->AstapPathEdit->setText(QString::fromStdString(astap_.Program()));
    EXPECT_EQ(panel_->StatusLabel->text(), "Bereit.");
    EXPECT_EQ(utxtsolve::rsnotsolveds1fs.Text, "Not solved: %s (%.1f s)");
    EXPECT_EQ(utxtsolve::rsmountdisconnected.Text, "Mount disconnected.");

    panel_->SolveFrameButton->Click();
    EXPECT_EQ(panel_->StatusLabel->text(), QString::fromUtf8("Warte auf ein Bild\u2026"));
    panel_->AbortButton->Click();
    EXPECT_EQ(panel_->StatusLabel->text(), "Abgebrochen (vom Benutzer).");

    QString title;
    OnNextModal(
        [&](QWidget* modal)
        {
            title = modal->windowTitle();
            qobject_cast<QDialog*>(modal)->done(mrOk);
        });
    panel_->AstapPathEdit->setText(QString::fromStdString(astap_.Scratch("nothing here")));
    panel_->SolveFrameButton->Click();
    EXPECT_EQ(title, "Astrometrie");

    // Back to English: every text is the English one again.
    LoadTranslation("en");
    EXPECT_EQ(utxtsolve::rsready.Text, "Ready.");
    EXPECT_EQ(utxtsolve::rsinterrupteds.Text, "Interrupted (%s).");
}

} // namespace

namespace
{

// The centring and polar sections over the sky rig: the rig plays mount and sky, RunRig the main
// timer and the camera; the sections are driven through their controls and read back from them.
class SolvePanelOnTheRig : public ::testing::Test
{
protected:
    static constexpr double kLatitude = 50;
    static constexpr double kLongitude = 15;
    static constexpr double kScale = 20; // arcseconds per pixel: a 67' x 50' field

    SolvePanelOnTheRig() : rig_(clock_, kLatitude, kLongitude)
    {
        clock_.Utc = platform::EncodeDateTime(2026, 12, 27, 22, 0, 0, 0);
        side_.resize(ScalePx(300), ScalePx(900));
        polar_.resize(ScalePx(300), ScalePx(700));
        RegisterSectionHost(&side_, "SolveSide");
        RegisterSectionHost(&polar_, "SolvePolar");
        panel_ = std::make_unique<TSolvePanel>(nullptr, &side_, &rig_, &polar_, clock_);
        panel_->AstapPathEdit->setText(QString::fromStdString(astap_.Program()));
        panel_->SettleSpin->setValue(1);
        panel_->Core().OnWarning = [this](const std::string& title, const std::string& text)
        { warnings_.push_back(title + ": " + text); };
        rig_.SetTracking(true);
        rig_.Commands.clear();
        // East of the meridian, well up.
        rig_.PlaceAt(NormHours(LocalSiderealTime(clock_.Utc, kLongitude) + 3), 30);
        side_.show();
        polar_.show();
    }
    ~SolvePanelOnTheRig() override
    {
        panel_.reset();
        SetNightMode(false);
        FinalizeSections();
    }
    // Runs the timer and camera until `stop` holds or the panel is idle, then shows the outcome
    // as the window's next tick would.
    int32_t Run(std::function<bool()> stop)
    {
        const int32_t frames = capture::test::RunRig(panel_->Core(), clock_, rig_, stop, kScale);
        panel_->Tick();
        return frames;
    }
    std::string Status() const { return panel_->StatusLabel->text().toStdString(); }
    static QColor TextColor(const QLabel* label) { return label->palette().color(QPalette::WindowText); }
    static QColor Theme(TThemeColor color) { return platform::ColorToQColor(ThemeColor(color)); }
    static double Arcmin(const QLabel* value)
    {
        const std::string text = value->text().toStdString();
        double v = 0;
        EXPECT_TRUE(platform::TryStrToFloat(text.substr(0, text.find("\u2032")), v)) << text;
        return v;
    }
    void TypeTarget(double ra, double dec)
    {
        panel_->TargetRAEdit->setText(QString::fromStdString(FormatRAPlain(ra)));
        panel_->TargetDecEdit->setText(QString::fromStdString(FormatDecPlain(dec)));
    }
    // The target fields as the procedure reads them.
    void ReadTarget(double& ra, double& dec)
    {
        ASSERT_TRUE(ParseRA(panel_->TargetRAEdit->text().toStdString(), ra));
        ASSERT_TRUE(ParseDec(panel_->TargetDecEdit->text().toStdString(), dec));
    }

    capture::test::TFakeAstap astap_;
    TManualSimClock clock_;
    capture::test::TSkyRig rig_;
    QWidget side_;
    QWidget polar_;
    std::unique_ptr<TSolvePanel> panel_;
    std::vector<std::string> warnings_;
};

TEST_F(SolvePanelOnTheRig, CentringThroughTheSectionsControls)
{
    EXPECT_EQ(panel_->TargetRAEdit->placeholderText(), "hh mm ss (J2000)");
    EXPECT_EQ(panel_->TargetDecEdit->placeholderText(), QString::fromUtf8("\u00b1dd mm ss (J2000)"));
    EXPECT_EQ(panel_->AccuracySpin->value(), 1);
    EXPECT_EQ(panel_->IterationsSpin->value(), 4);
    EXPECT_TRUE(panel_->OutlineCheck->Checked());
    EXPECT_FALSE(panel_->FromSolutionButton->isEnabled()); // nothing solved yet
    EXPECT_TRUE(panel_->FromMountButton->isEnabled());
    EXPECT_TRUE(panel_->GotoCenterButton->isEnabled());

    // Fields that do not parse: the warning, and nothing starts.
    panel_->TargetRAEdit->setText("18 xx");
    panel_->GotoCenterButton->Click();
    EXPECT_EQ(warnings_, std::vector<std::string>{
                             "GoTo + center: Enter valid target coordinates (J2000), e.g. 18 53 35 and +33 01 45."});
    EXPECT_FALSE(panel_->IsBusy());

    // A target 40' from the optics, behind a pointing error. One attempt allowed: the spin boxes
    // reach the loop, which gives up after one frame.
    rig_.SetPointingError(0.02, -0.3);
    double ra = 0, dec = 0;
    rig_.TrueJ2000(ra, dec);
    TypeTarget(ra, dec + 40.0 / 60);
    panel_->IterationsSpin->setValue(1);
    panel_->GotoCenterButton->Click();
    EXPECT_TRUE(panel_->IsBusy());
    EXPECT_FALSE(panel_->GotoCenterButton->isEnabled());
    EXPECT_EQ(Run([] { return false; }), 1);
    EXPECT_EQ(Status().rfind("Not centered even after 1 attempts", 0), 0u) << Status();
    EXPECT_TRUE(panel_->GotoCenterButton->isEnabled());

    // Four attempts and 0.5': centred, and the rig truly points at the typed target.
    panel_->IterationsSpin->setValue(4);
    panel_->AccuracySpin->setValue(0.5);
    panel_->GotoCenterButton->Click();
    Run([] { return false; });
    EXPECT_EQ(Status().rfind("Centered: deviation", 0), 0u) << Status();
    EXPECT_TRUE(panel_->Centering().Centred());
    double targetRA = 0, targetDec = 0, trueRA = 0, trueDec = 0;
    ReadTarget(targetRA, targetDec);
    rig_.TrueJ2000(trueRA, trueDec);
    EXPECT_LT(AngularSeparationDeg(trueRA, trueDec, targetRA, targetDec) * 60, 0.5);
    EXPECT_TRUE(std::any_of(rig_.Commands.begin(), rig_.Commands.end(),
                            [](const std::string& c) { return c.rfind("sync ", 0) == 0; }));
    platform::testing::KeepShot(panel_->GotoSection, "solve_panel_goto_centred");

    // "From solution" puts the last centre into the fields; it lies within the accuracy.
    ASSERT_TRUE(panel_->FromSolutionButton->isEnabled());
    panel_->TargetRAEdit->clear();
    panel_->TargetDecEdit->clear();
    panel_->FromSolutionButton->Click();
    double solvedRA = 0, solvedDec = 0;
    ReadTarget(solvedRA, solvedDec);
    EXPECT_LT(AngularSeparationDeg(solvedRA, solvedDec, targetRA, targetDec) * 60, 0.5);

    // The mount gone: only "From solution" stays.
    rig_.Connected = false;
    panel_->Tick();
    EXPECT_TRUE(panel_->FromSolutionButton->isEnabled());
    EXPECT_FALSE(panel_->FromMountButton->isEnabled());
    EXPECT_FALSE(panel_->GotoCenterButton->isEnabled());
}

TEST_F(SolvePanelOnTheRig, PolarReadoutInTheThemesColoursWhileTheBoltsTurn)
{
    EXPECT_EQ(TextColor(panel_->PolarInfoLabel), Theme(tcHint));
    EXPECT_TRUE(panel_->PolarInfoLabel->wordWrap());
    EXPECT_EQ(panel_->PolarStepSpin->value(), 30);
    EXPECT_EQ(panel_->PolarStartCombo->currentText(), "automatic");
    EXPECT_EQ(panel_->PolarDirectionCombo->currentText(), "automatic");

    // Enabling of the option rows follows the manual check and the start position at once.
    const struct
    {
        bool Manual;
        int StartIndex;
        bool Site, StartPosition, Direction;
    } rows[] = {{false, 1, false, true, false}, {false, 0, false, true, true}, {true, 1, true, false, true}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.Manual ? "manual" : "mount");
        panel_->PolarManualCheck->SetChecked(row.Manual);
        panel_->PolarStartCombo->setCurrentIndex(row.StartIndex);
        EXPECT_EQ(panel_->SiteLatSpin->isEnabled(), row.Site);
        EXPECT_EQ(panel_->SiteLonSpin->isEnabled(), row.Site);
        EXPECT_EQ(panel_->PolarStartCombo->isEnabled(), row.StartPosition);
        EXPECT_EQ(panel_->PolarDirectionCombo->isEnabled(), row.Direction);
        EXPECT_TRUE(panel_->PolarStartButton->isEnabled());
        EXPECT_FALSE(panel_->PolarNextButton->isEnabled());
    }
    panel_->PolarManualCheck->SetChecked(false);
    panel_->PolarStartCombo->setCurrentIndex(0); // where the rig points
    panel_->PolarRefractionCheck->SetChecked(false);
    rig_.SetAxisError(20, -15);

    panel_->PolarStartButton->Click();
    EXPECT_EQ(panel_->PolarStartButton->Text(), "Finish polar alignment");
    EXPECT_FALSE(panel_->PolarRefractionCheck->isEnabled());
    EXPECT_FALSE(panel_->PolarManualCheck->isEnabled());
    EXPECT_FALSE(panel_->PolarStartCombo->isEnabled());
    EXPECT_EQ(panel_->PolarStatusLabel->text(), QString::fromUtf8("Point 1/3: frame\u2026"));
    EXPECT_EQ(panel_->PolarTotalValue->text(), QString::fromUtf8("\u2013"));
    Run([this] { return panel_->Polar().Adjusting(); });
    ASSERT_TRUE(panel_->Polar().Adjusting()) << Status();
    EXPECT_TRUE(panel_->PolarAltitudeValue->text().endsWith("axis high, lower it"))
        << panel_->PolarAltitudeValue->text().toStdString();
    EXPECT_TRUE(panel_->PolarStatusLabel->text().startsWith("Adjust the altitude and azimuth bolts"));
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    EXPECT_TRUE(panel_->GetPolarArrow(x1, y1, x2, y2));

    // 25' off, then bolts turned to about 2', then to well under 1': each readout follows the
    // rig, drawn in the error, busy and ok colours.
    const struct
    {
        double TurnAlt, TurnAz;
        TThemeColor Colour;
    } turns[] = {{0, 0, tcErr}, {-18, 14, tcBusy}, {-1.9, 0.9, tcOk}};
    for (const auto& turn : turns)
    {
        SCOPED_TRACE(turn.TurnAlt);
        if (turn.TurnAlt != 0)
        {
            rig_.TurnBolts(turn.TurnAlt, turn.TurnAz);
            const QString before = panel_->PolarTotalValue->text();
            Run([&] { return panel_->Polar().Readout().Total != before.toStdString(); });
        }
        const TPolarError expected = AxisError(rig_.TrueAxis(), PoleVector(kLatitude));
        EXPECT_NEAR(Arcmin(panel_->PolarTotalValue), expected.TotalErr, 0.3);
        EXPECT_EQ(TextColor(panel_->PolarTotalValue), Theme(turn.Colour));
    }
    platform::testing::KeepShot(&polar_, "solve_panel_polar_adjusting");

    // The arrow goes with its check box.
    panel_->PolarArrowCheck->SetChecked(false);
    panel_->Tick();
    EXPECT_FALSE(panel_->GetPolarArrow(x1, y1, x2, y2));
    panel_->PolarArrowCheck->SetChecked(true);
    panel_->Tick();
    EXPECT_TRUE(panel_->GetPolarArrow(x1, y1, x2, y2));

    // At night the readout takes the night palette's colours.
    const QColor dayOk = Theme(tcOk);
    SetNightMode(true);
    panel_->Tick();
    EXPECT_NE(Theme(tcOk), dayOk);
    EXPECT_EQ(TextColor(panel_->PolarTotalValue), Theme(tcOk));
    EXPECT_EQ(TextColor(panel_->PolarInfoLabel), Theme(tcHint));
    SetNightMode(false);

    panel_->PolarStartButton->Click();
    EXPECT_EQ(Status(), "Polar alignment finished.");
    EXPECT_EQ(panel_->PolarStartButton->Text(), "Start polar alignment");
    EXPECT_TRUE(panel_->PolarRefractionCheck->isEnabled());
    EXPECT_FALSE(panel_->GetPolarArrow(x1, y1, x2, y2));
}

TEST_F(SolvePanelOnTheRig, PickedStarNearTheEdgeFallsBackToTheCentreArrow)
{
    // Flat frames: no star to choose automatically, so a dropped star leaves the centre arrow.
    panel_->PolarStartCombo->setCurrentIndex(0);
    rig_.SetAxisError(10, 8);
    panel_->PolarStartButton->Click();
    Run([this] { return panel_->Polar().Adjusting(); });
    ASSERT_TRUE(panel_->PolarArrowActive()) << Status();
    int32_t solved = 0;
    auto next = panel_->Core().OnProcedureSolved;
    panel_->Core().OnProcedureSolved = [&solved, next](const TSolveResult& s)
    {
        next(s);
        ++solved;
    };

    // The frame is 200 x 150: the star must stay 6 px (4 % of 150) inside every edge.
    constexpr double kWidth = 200, kHeight = 150, kMargin = 6;
    panel_->PolarPickStar(100, 75);
    ASSERT_TRUE(panel_->Polar().ArrowStarPicked());
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ASSERT_TRUE(panel_->GetPolarArrow(x1, y1, x2, y2));
    EXPECT_NEAR(x1, 100, 0.5);
    EXPECT_NEAR(y1, 75, 0.5);

    // The user turns RA by hand between frames: the star walks towards an edge, and is given up
    // before it comes within the margin.
    bool dropped = false;
    for (int step = 0; step < 12 && !dropped; ++step)
    {
        SCOPED_TRACE(step);
        rig_.TurnRA(0.008);
        const int32_t before = solved;
        Run([&] { return solved > before; });
        ASSERT_TRUE(panel_->GetPolarArrow(x1, y1, x2, y2));
        if (panel_->Polar().ArrowStarPicked())
        {
            EXPECT_GE(std::min(x1, y1), kMargin);
            EXPECT_LE(x1, kWidth - 1 - kMargin);
            EXPECT_LE(y1, kHeight - 1 - kMargin);
            continue;
        }
        dropped = true;
        EXPECT_FALSE(panel_->Polar().ArrowStarSet());
        EXPECT_EQ(x2, (kWidth - 1) / 2);
        EXPECT_EQ(y2, (kHeight - 1) / 2);
    }
    EXPECT_TRUE(dropped);
    panel_->PolarStartButton->Click();
}

// One frame through the timer and camera, its solution mirrored left to right when asked (the
// rig's CD matrix with its first row negated); returns once the polar procedure has taken it.
void SolveOneFrame(TSolvePanel& panel, TManualSimClock& clock, capture::test::TSkyRig& rig, const int32_t& solved,
                   bool mirrored, double scale)
{
    const int32_t before = solved;
    for (int i = 0; i < 2000 && solved == before && panel.IsBusy(); ++i)
    {
        clock.Advance(250);
        panel.Tick();
        if (solved > before)
            break; // the next frame belongs to the next call
        if (panel.WaitingForFrame())
        {
            TQVFrame f;
            f.SetSize(200, 150, 1);
            std::fill(f.Pixels.begin(), f.Pixels.begin() + f.SampleCount(), uint16_t(1000));
            f.StartTick = clock.Tick;
            f.Exposure = 0.5;
            const std::string image = SolveTempFolder() + "solve.fits";
            rig.WriteSolution(image, 200, 150, scale);
            if (mirrored)
            {
                nlohmann::json c = nlohmann::json::parse(orvo::testing::ReadTextFile(image + ".case"));
                std::string ini = c["ini"];
                for (const char* key : {"CD1_1=", "CD1_2="})
                {
                    const size_t at = ini.find(std::string(key) + "-");
                    ASSERT_NE(at, std::string::npos) << ini;
                    ini.erase(at + 6, 1);
                }
                c["ini"] = ini;
                capture::test::TFakeAstap::SetCaseOf(image, c);
            }
            panel.SolveFrame(f);
        }
        if (panel.Core().Step() == TSolveStep::ssSolving)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(solved, before) << panel.StatusLabel->text().toStdString();
}

TEST_F(SolvePanelOnTheRig, ArrowKeepsItsSkyPointsWhenSolutionsFlipMirroring)
{
    panel_->PolarStartCombo->setCurrentIndex(0);
    rig_.SetAxisError(20, -15);
    panel_->PolarStartButton->Click();
    Run([this] { return panel_->Polar().Adjusting(); });
    ASSERT_TRUE(panel_->PolarArrowActive()) << Status();
    int32_t solved = 0;
    auto next = panel_->Core().OnProcedureSolved;
    panel_->Core().OnProcedureSolved = [&solved, next](const TSolveResult& s)
    {
        next(s);
        ++solved;
    };

    // Frames alternate between plain and mirrored solutions, first with the centre arrow, then
    // with a picked star. The sky under both ends of the arrow and the total stay put; only
    // the pixels change with the parity.
    const double total = Arcmin(panel_->PolarTotalValue);
    double startRA = 0, startDec = 0, endRA = 0, endDec = 0;
    bool seenMirroredPixels = false;
    double plainX = 0, plainY = 0;
    for (int frame = 0; frame < 8; ++frame)
    {
        SCOPED_TRACE(frame);
        const bool mirrored = frame % 2 == 1;
        if (frame == 4)
        {
            panel_->PolarPickStar(60, 50);
            ASSERT_TRUE(panel_->Polar().ArrowStarPicked());
        }
        SolveOneFrame(*panel_, clock_, rig_, solved, mirrored, kScale);
        const TSolveResult& solution = panel_->Core().Solution();
        ASSERT_EQ(solution.Mirrored, mirrored);
        EXPECT_NEAR(Arcmin(panel_->PolarTotalValue), total, 0.3);
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        ASSERT_TRUE(panel_->GetPolarArrow(x1, y1, x2, y2));
        double ra1 = 0, dec1 = 0, ra2 = 0, dec2 = 0;
        SolutionPixelToSky(solution, x1, y1, ra1, dec1);
        SolutionPixelToSky(solution, x2, y2, ra2, dec2);
        if (frame % 4 == 0)
        {
            // The first frame of each arrow sets the sky points to keep.
            startRA = ra1, startDec = dec1, endRA = ra2, endDec = dec2;
            plainX = x1, plainY = y1;
            continue;
        }
        // A pixel is 20"; the sky turns a little with the tracking between frames.
        EXPECT_LT(AngularSeparationDeg(ra1, dec1, startRA, startDec) * 3600, 25);
        // The centre arrow ends at the frame centre, the star arrow where the star will be.
        EXPECT_LT(AngularSeparationDeg(ra2, dec2, endRA, endDec) * 3600, 25);
        if (mirrored && std::hypot(x1 - plainX, y1 - plainY) > 2)
            seenMirroredPixels = true;
    }
    EXPECT_TRUE(seenMirroredPixels);
    panel_->PolarStartButton->Click();
}

TEST_F(SolvePanelOnTheRig, ManualRotationWaitsForNextPoint)
{
    // No mount at all: the site comes from the spin boxes, and the user turns RA.
    rig_.Connected = false;
    panel_->Tick();
    EXPECT_FALSE(panel_->PolarStartButton->isEnabled());
    panel_->PolarManualCheck->SetChecked(true);
    EXPECT_TRUE(panel_->PolarStartButton->isEnabled());
    panel_->SiteLatSpin->setValue(kLatitude);
    panel_->SiteLonSpin->setValue(kLongitude);
    panel_->PolarStartButton->Click();
    ASSERT_TRUE(panel_->IsBusy()) << Status();
    Run([this] { return panel_->Polar().Readout().NextEnabled; });
    EXPECT_TRUE(panel_->PolarNextButton->isEnabled());
    EXPECT_EQ(panel_->PolarStatusLabel->text(),
              QString::fromUtf8("Point 1/3 done \u2013 rotate RA by 30\u00b0 and press Next point."));
    // Nothing moves on without the button.
    for (int i = 0; i < 40; ++i)
    {
        clock_.Advance(250);
        panel_->Tick();
        ASSERT_FALSE(panel_->WaitingForFrame());
    }
    EXPECT_EQ(panel_->Polar().PointsDone(), 1);
    rig_.TurnRA(2);
    panel_->PolarNextButton->Click();
    EXPECT_FALSE(panel_->PolarNextButton->isEnabled());
    EXPECT_EQ(panel_->PolarStatusLabel->text(), QString::fromUtf8("Point 2/3: frame\u2026"));
    panel_->PolarStartButton->Click();
    EXPECT_FALSE(panel_->IsBusy());
}

} // namespace
