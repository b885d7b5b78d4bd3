/*
 * Builds one real main window per test and shows it, with its settings kept in a temporary folder.
 * Counting hooks go in only after the window is up, so builds and evaluations measure what the
 * test itself causes. The texts of warning and error boxes are collected in two lists, which a
 * test can compare with the status line.
 */
#pragma once
// The window of the workflow tests with the seeded generator's spot patterns (a reference and
// three images of a pupil 40 lenslets across) and the message boxes it showed.
#include "framework/image/OrvoZernike.h"
#include "framework/views/OrvoViewDialogs.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "shartman/app/SHMainFormUnit.h"
#include "shartman/engine/SHProtocol.h"
#include "shartman/tests/SHTestData.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>

namespace sh_workflow
{

using namespace shartman;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;

// A flat 16-bit grey picture without spots.
inline void WriteFlatPng(const std::string& file, int32_t side)
{
    QImage image(side, side, QImage::Format_Grayscale16);
    image.fill(QColor(100, 100, 100));
    // The fatal assertion returns from this helper only; the calling test runs on, without its
    // picture.
    ASSERT_TRUE(image.save(QString::fromStdString(file), "PNG"));
}

inline std::string Scene(const std::string& name)
{
    return sh_test::SceneDir(name) + name + ".png";
}

class SHWorkflowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SHLegacySettingsDir = config.Path();
        form = std::make_unique<TSHMainForm>();
        form->AutomationArg.clear();
        form->show();
        QApplication::processEvents();
        form->OnReferenceBuilt = [this] { ++builds; };
        form->OnSpotsEvaluated = [this] { ++evaluations; };
    }
    void TearDown() override
    {
        form->Modified = false;
        form->AutomationArg = "--batch";
        // The window is destroyed while the settings folder is still set, so its destructor runs
        // with the same folder as its constructor.
        form.reset();
        SHLegacySettingsDir.clear();
    }
    // The generator's sensor and system typed in as a user would.
    void TypeSetup()
    {
        form->edPitch->setText("165");
        form->edLensF->setText("6");
        form->edPixel->setText("5.5");
        form->edObstruction->setText("25");
        form->ReadSetup();
    }
    void ReferenceAndImages(int32_t images = 3)
    {
        TypeSetup();
        // The sensor has to be typed before this call, because the reference is built as soon as
        // its image is set.
        form->SetReferenceImage(Scene("sref"));
        std::vector<std::string> files;
        for (int32_t i = 1; i <= images; ++i)
            files.push_back(Scene("simg" + std::to_string(i)));
        form->AddImageFiles(files);
    }
    // Declaration order matters: configEnv reads the path of config, and boxes, declared last, is
    // destroyed before the lists it writes to.
    TTempDir config;
    TScopedEnv configEnv{"ORVO_CONFIG_DIR", config.Path().c_str()};
    std::unique_ptr<TSHMainForm> form;
    int32_t builds = 0, evaluations = 0;
    std::vector<std::string> warnings, errors;
    platform::TScopedDialogAnswers boxes{
        {.Warn = [this](QWidget*, const std::string& t, const std::string& s) { warnings.push_back(t + ": " + s); },
         .Error = [this](QWidget*, const std::string& t, const std::string& s) { errors.push_back(t + ": " + s); }}};
};

} // namespace sh_workflow
