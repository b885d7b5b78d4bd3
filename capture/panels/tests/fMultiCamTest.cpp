// The multi-camera dialog offscreen, driven as a user would, against the stand-in Alpaca server on
// 127.0.0.1: the defaults of a fresh settings file, the camera lines saved trimmed and joined,
// the refusals in the log, an empty prefix, the controls while a run goes on, its log lines in
// order, Close refused during a run, [MultiCam] saved on closing, and the dialog destroyed while
// a run goes on.

#include "capture/panels/fMultiCam.h"

#include "capture/devices/tests/AlpacaFakeServer.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "platform/classlib/IniFiles.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

namespace fs = std::filesystem;
using test::TFakeAlpacaServer;
using test::TFakeAnswer;

void FakeCameras(TFakeAlpacaServer& fake)
{
    nlohmann::json values = test::FakeCameraValues();
    values["cameraxsize"] = 8;
    values["cameraysize"] = 6;
    fake.SetValues("camera", values);
    fake.Set("camera", "imagearray", TFakeAnswer::Raw(test::MakeJsonImage(std::vector<uint16_t>(48, 500), 8, 6, 1)));
}

template <class F> bool Until(F done, int ms = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
    {
        if (done())
            return true;
        QTest::qWait(5);
    }
    return done();
}

std::vector<std::string> LogLines(const TfrmMultiCam& d)
{
    std::vector<std::string> lines;
    for (const QString& l : d.memLog->toPlainText().split('\n'))
        if (!l.isEmpty())
            lines.push_back(l.toStdString());
    return lines;
}

TEST(MultiCamDialog, DefaultsSettingsAndRefusals)
{
    orvo::testing::TTempDir dir;
    const std::string cfg = dir.File("OrvoCapture.cfg");
    {
        TfrmMultiCam d(nullptr, cfg, dir.File("capture/MultiCam"));
        EXPECT_EQ(d.windowTitle(), "Synchronized sequence of several cameras (Alpaca)");
        EXPECT_EQ(d.memCameras->toPlainText(), "A=127.0.0.1:11111/0\nB=127.0.0.1:11111/1");
        EXPECT_EQ(d.seExposure->value(), 1);
        EXPECT_EQ(d.seCount->value(), 10);
        EXPECT_FALSE(d.chkDark->isChecked());
        EXPECT_EQ(d.edPrefix->text(), "multi");
        EXPECT_EQ(d.edFolder->text().toStdString(), dir.File("capture/MultiCam"));
        EXPECT_TRUE(d.btnStart->isEnabled());
        EXPECT_FALSE(d.btnStop->isEnabled());
        d.show();
        platform::testing::KeepShot(&d, "multicam-dialog-idle");

        // Refusals go to the log; the empty folder saves nothing.
        d.memCameras->setPlainText("A=127.0.0.1:0");
        d.btnStart->Click();
        d.memCameras->setPlainText("  A = 10.0.0.1:11111/0 \n\n   \nB=10.0.0.2 \n");
        d.edFolder->setText("   ");
        d.btnStart->Click();
        EXPECT_EQ(LogLines(d),
                  (std::vector<std::string>{"Cameras: \"A=127.0.0.1:0\": invalid address (host:port/number)",
                                            "Choose the common folder of the frames."}));
        EXPECT_FALSE(fs::exists(cfg));
        EXPECT_FALSE(d.Running());
        d.edFolder->setText(QString::fromStdString(dir.File("out")));
        d.seCount->setValue(3);
        d.chkDark->setChecked(true);
        d.edTarget->setText("M 57");
        d.btnClose->Click();
    }
    const std::string text = orvo::testing::ReadTextFile(cfg);
    EXPECT_NE(text.find("Cameras=A = 10.0.0.1:11111/0;B=10.0.0.2"), std::string::npos) << text;
    EXPECT_NE(text.find("Count=3"), std::string::npos) << text;
    EXPECT_NE(text.find("Dark=1"), std::string::npos) << text;
    EXPECT_NE(text.find("Target=M 57"), std::string::npos) << text;
    TfrmMultiCam again(nullptr, cfg, "/elsewhere");
    EXPECT_EQ(again.memCameras->toPlainText(), "A = 10.0.0.1:11111/0\nB=10.0.0.2");
    EXPECT_EQ(again.edFolder->text().toStdString(), dir.File("out"));
    EXPECT_EQ(again.seCount->value(), 3);
    EXPECT_TRUE(again.chkDark->isChecked());
}

TEST(MultiCamDialog, RunLogEnablingCloseAndEmptyPrefix)
{
    TFakeAlpacaServer fake;
    FakeCameras(fake);
    orvo::testing::TTempDir dir;
    const std::string cfg = dir.File("OrvoCapture.cfg");
    TfrmMultiCam d(nullptr, cfg, dir.File("out"));
    const std::string port = std::to_string(fake.Port());
    d.memCameras->setPlainText(QString::fromStdString("A=127.0.0.1:" + port + "/0\nB=127.0.0.1:" + port + "/1"));
    d.seExposure->setValue(0.3);
    d.seCount->setValue(2);
    d.edPrefix->setText("  ");
    d.show();
    d.btnStart->Click();
    ASSERT_TRUE(d.Running());
    EXPECT_FALSE(d.btnStart->isEnabled());
    EXPECT_FALSE(d.btnClose->isEnabled());
    EXPECT_TRUE(d.btnStop->isEnabled());
    EXPECT_TRUE(d.memCameras->isReadOnly());
    for (QWidget* w : std::initializer_list<QWidget*>{d.seExposure, d.seCount, d.chkDark, d.edFolder, d.btnFolder,
                                                      d.edPrefix, d.edTarget})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(fs::exists(cfg)); // saved at the start
    // The window's close is refused while the run goes on (the close event is handled at once;
    // what it may have posted is handled too).
    d.close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(d.isVisible());
    ASSERT_TRUE(Until([&] { return fake.Requests("startexposure").size() >= 2; }));
    platform::testing::KeepShot(&d, "multicam-dialog-running");
    ASSERT_TRUE(Until([&] { return !d.Running(); }));
    const std::vector<std::string> lines = LogLines(d);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Synchronized sequence: 2 cameras, 2 frames each.");
    // The run's lines, time-stamped, in the order the run wrote them.
    const char* order[] = {"A: connecting",
                           "B: connecting",
                           "A: Fake camera connected",
                           "B: Fake camera connected",
                           "frame 1 / 2",
                           "frame 2 / 2",
                           "synchronized sequence: 2 frames, 4 files"};
    size_t at = 1;
    for (const char* want : order)
    {
        while (at < lines.size() && lines[at].find(want) == std::string::npos)
            ++at;
        ASSERT_LT(at, lines.size()) << want;
        EXPECT_EQ(lines[at][8], ' ') << lines[at]; // "hh:nn:ss "
    }
    EXPECT_EQ(lines.back().rfind("Done: 4 files, start spread at most ", 0), 0u) << lines.back();
    EXPECT_TRUE(fs::exists(dir.File("out/multi_A_0002.fits")));
    EXPECT_TRUE(d.btnStart->isEnabled());
    EXPECT_FALSE(d.btnStop->isEnabled());

    // Stop during a long exposure: the run ends "cancelled".
    d.seExposure->setValue(300);
    d.edPrefix->setText("long");
    d.btnStart->Click();
    ASSERT_TRUE(Until([&] { return fake.Requests("startexposure").size() >= 6; }));
    d.btnStop->Click();
    ASSERT_TRUE(Until([&] { return !d.Running(); }));
    EXPECT_EQ(LogLines(d).back(), "Sequence ended: A: cancelled");
    d.btnClose->Click();
    EXPECT_FALSE(d.isVisible());
}

TEST(MultiCamDialog, DestroyedDuringARunStopsAndJoinsIt)
{
    TFakeAlpacaServer fake;
    FakeCameras(fake);
    orvo::testing::TTempDir dir;
    auto d = std::make_unique<TfrmMultiCam>(nullptr, "", dir.File("out"));
    d->memCameras->setPlainText(QString::fromStdString("A=127.0.0.1:" + std::to_string(fake.Port())));
    d->seExposure->setValue(300);
    d->btnStart->Click();
    ASSERT_TRUE(d->Running());
    ASSERT_TRUE(Until([&] { return !fake.Requests("startexposure").empty(); }));
    d.reset(); // stops the run and waits for its thread
    EXPECT_FALSE(fake.Requests("abortexposure").empty());
    // The run's thread is joined, so every call it queued is posted: handling them does nothing
    // to the gone dialog.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(fs::exists(dir.File("out/multi_A_0001.fits")));
}

} // namespace
} // namespace capture
