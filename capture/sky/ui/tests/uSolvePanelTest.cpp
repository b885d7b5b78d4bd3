// The astrometry panel offscreen, driven as a user would with a fake mount, a manual clock and
// the stand-in solver: its sections in the side panel, its rows, the settings shown in the
// controls, a live solve through the buttons with its readout, Abort, the warning box and the
// file dialogs by day and at night.

#include "capture/sky/ui/uSolvePanel.h"

#include "capture/sky/solve/tests/FakeAstap.h"
#include "capture/sky/solve/uTxtSolve.h"
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/uFileDlg.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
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
        TranslateSolveTexts();
        SetNightMode(false);
        platform::SetOpenDialogHook(nullptr);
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
                    {panel_->GotoSection, "GoTo and centering", "GoTo_and_centering", 3000, false}};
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
    platform::SetOpenDialogHook(
        [&](platform::TOpenDialog& dialog)
        {
            title = dialog.Title;
            dialog.FileName = png;
            dialog.Files = {png};
            return true;
        });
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
    platform::SetOpenDialogHook(
        [&](platform::TOpenDialog& dialog)
        {
            title = dialog.Title;
            dialog.FileName = astap_.Scratch("astap folder/astap");
            return true;
        });
    panel_->AstapBrowseButton->Click();
    EXPECT_EQ(title, "ASTAP program");
    EXPECT_EQ(panel_->AstapPathEdit->text().toStdString(), astap_.Scratch("astap folder/astap"));

    // At night the own dialog asks; Esc cancels, nothing starts and the path stays.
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
    TranslateSolveTexts();
    EXPECT_EQ(utxtsolve::rsready.Text, "Ready.");
    EXPECT_EQ(utxtsolve::rsinterrupteds.Text, "Interrupted (%s).");
}

} // namespace
