// The star-list import window offscreen: the preview of the first 40 lines, the detection on
// exports of catalogue services, the first-line check at every change, the name checks, the
// replace question, the result box, and the new catalogue taken by the main window.

#include "skysim/ui/SkySimImportForm.h"

#include "platform/classlib/Paths.h"
#include "platform/gui/Dialogs.h"
#include "platform/os/Sockets.h"
#include "skysim/engine/SkySimCatalogs.h"
#include "skysim/ui/SkySimMainForm.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <numbers>

namespace
{

using namespace skysim;
namespace ot = orvo::testing;

struct SkySimImportForm : ::testing::Test
{
    ot::TTempDir Temp;
    ot::TScopedEnv Config{"ORVO_CONFIG_DIR", Temp.Path().c_str()};
    std::string Warned, Failed, Informed, Asked;
    platform::TDialogAnswer Answer = platform::TDialogAnswer::daNo;
    platform::TScopedDialogAnswers Answers{{
        .Ask =
            [this](QWidget*, const std::string&, const std::string& text, bool, bool)
        {
            Asked = text;
            return Answer;
        },
        .Warn = [this](QWidget*, const std::string&, const std::string& text) { Warned = text; },
        .Error = [this](QWidget*, const std::string&, const std::string& text) { Failed = text; },
        .Inform = [this](QWidget*, const std::string&, const std::string& text) { Informed = text; },
    }};

    // The file chosen with the "..." button.
    void Choose(TSkySimImportForm& form, const std::string& file)
    {
        platform::TScopedDialogAnswers open({.OpenFiles = [&](QWidget*, platform::TOpenDialog& d)
                                             {
                                                 d.FileName = file;
                                                 return true;
                                             }});
        QTest::mouseClick(form.btFile, Qt::LeftButton);
    }
    static std::string Result(TSkySimImportForm& form) { return form.lbResult->text().toStdString(); }
};

TEST_F(SkySimImportForm, PreviewAndDetectionOfAServiceExport)
{
    // A VizieR tab-separated export: header, a line of units, a line of dashes, then data.
    std::string text = "RAJ2000\tDEJ2000\tVmag\tB-V\ndeg\tdeg\tmag\tmag\n-------\t-------\t----\t---\n";
    for (int32_t i = 0; i < 60; ++i)
        text += std::to_string(10 + i * 0.25) + "\t" + std::to_string(41 - i * 0.1) + "\t8.5\t0.62\n";
    ot::WriteTextFile(Temp / "m31 field.tsv", text);
    TSkySimImportForm form;
    EXPECT_EQ(form.windowTitle().toStdString(), "Import of a star catalogue");
    EXPECT_EQ(form.size(), QSize(660, 560));
    EXPECT_EQ(form.cbSep->count(), 6);
    Choose(form, Temp / "m31 field.tsv");
    EXPECT_EQ(form.PreviewLines().size(), 40u);
    EXPECT_EQ(form.mmPreview->document()->blockCount(), 40);
    EXPECT_EQ(form.edName->text().toStdString(), "m31 field");
    EXPECT_EQ(form.cbSep->currentText().toStdString(), "tab");
    EXPECT_EQ(form.seSkip->value(), 3);
    EXPECT_EQ(form.seColRa->value(), 1);
    EXPECT_EQ(form.seColDec->value(), 2);
    EXPECT_EQ(form.seColMag->value(), 3);
    EXPECT_EQ(form.seColBV->value(), 4);
    EXPECT_EQ(Result(form), "Columns detected from the header (line 1).\r\n"
                            "First data line 4: RA 10.00000\xC2\xB0  Dec 41.00000\xC2\xB0  mag 8.50  B-V 0.62");
    // Every change checks the first data line again.
    form.cbRaUnit->setCurrentIndex(2);
    EXPECT_EQ(Result(form), "First data line 4: RA 150.00000\xC2\xB0  Dec 41.00000\xC2\xB0  mag 8.50  B-V 0.62");
    form.seColRa->setValue(7);
    EXPECT_EQ(Result(form), "The first data line (4) cannot be read with these columns and units.");
    form.seSkip->setValue(1000);
    EXPECT_EQ(Result(form), "No data line.");
}

TEST_F(SkySimImportForm, OneLineFileShowsTheNotFoundMessageOnlyOnTheButton)
{
    ot::WriteTextFile(Temp / "one.csv", "RA,Dec,Vmag\n");
    TSkySimImportForm form;
    Choose(form, Temp / "one.csv");
    EXPECT_EQ(Result(form), "The first data line (1) cannot be read with these columns and units.");
    QTest::mouseClick(form.btDetect, Qt::LeftButton);
    EXPECT_EQ(Result(form), "RA and Dec were not found in the header - set the columns by hand.\r\n"
                            "The first data line (1) cannot be read with these columns and units.");
    // A file that is not there: an empty preview.
    form.edFile->setText(QString::fromStdString(Temp / "missing.csv"));
    form.edFile->setModified(true);
    form.edFileEditingDone();
    EXPECT_TRUE(form.PreviewLines().empty());
    EXPECT_EQ(Result(form), "No data line.");
}

TEST_F(SkySimImportForm, ImportChecksTheNameAndAsksBeforeReplacing)
{
    ot::WriteTextFile(Temp / "list.csv", "RA,Dec,Vmag\n10.5,41.2,8.1\n11.5,42.2,9.1\nbad line\n");
    TSkySimImportForm form;
    Choose(form, Temp / "list.csv");
    const std::string target = SkySimCatalogFolder() + "mine.orvostars";

    form.edName->setText("  ");
    QTest::mouseClick(form.btImport, Qt::LeftButton);
    EXPECT_EQ(Warned, "Enter a name of the catalogue.");
    // A name is a file name in the catalogue folder, not a path out of it.
    for (const char* name : {"../x", "sub/x", "a\\b", ".."})
    {
        Warned.clear();
        form.edName->setText(name);
        QTest::mouseClick(form.btImport, Qt::LeftButton);
        EXPECT_EQ(Warned, std::string("The name of the catalogue must not contain path separators or \"..\": ") + name);
    }
    EXPECT_FALSE(platform::FileExists(Temp / "x.orvostars"));
    EXPECT_FALSE(platform::FileExists(SkySimCatalogFolder() + "../x.orvostars"));
    EXPECT_TRUE(Informed.empty());

    form.edName->setText("mine");
    QTest::mouseClick(form.btImport, Qt::LeftButton);
    EXPECT_EQ(Informed, "Imported 2 stars (1 lines not understood) into\r\n" + target);
    EXPECT_EQ(form.CreatedFile(), target);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_TRUE(platform::FileExists(target));

    // The catalogue exists: replaced only after Yes.
    TSkySimImportForm again;
    Choose(again, Temp / "list.csv");
    again.edName->setText("mine");
    Informed.clear();
    QTest::mouseClick(again.btImport, Qt::LeftButton);
    EXPECT_EQ(Asked, "The catalogue " + target + " exists. Replace it?");
    EXPECT_TRUE(Informed.empty());
    EXPECT_TRUE(again.CreatedFile().empty());
    Answer = platform::TDialogAnswer::daYes;
    QTest::mouseClick(again.btImport, Qt::LeftButton);
    EXPECT_EQ(again.CreatedFile(), target);

    // Columns that read no star: the error box, the window stays open.
    TSkySimImportForm wrong;
    Choose(wrong, Temp / "list.csv");
    wrong.edName->setText("other");
    wrong.seColMag->setValue(9);
    QTest::mouseClick(wrong.btImport, Qt::LeftButton);
    EXPECT_EQ(Failed, "The import failed: no star was read (columns, units or separator?)");
    EXPECT_NE(wrong.result(), QDialog::Accepted);
}

// A damaged row among good ones: the first-line check reports it, the units come from the rows
// that can be read, and the import takes every other row at its place in the sky.
TEST_F(SkySimImportForm, ADamagedRowIsReportedAndTheRestImported)
{
    struct TCase
    {
        const char* Text;
        int32_t RaUnit;
        int32_t DecUnit;
        double RaDeg; // of the first good row
        double DecDeg;
    };
    const TCase cases[] = {
        {"RA,Dec,Vmag\nx,41.2,8.1\n10.5,41.2,8.1\n11.5,42.2,9.1\n", 0, 0, 10.5, 41.2},
        {"RA,Dec,Vmag\n,,8.1\n10.5,41.2,8.1\n11.5,42.2,9.1\n", 0, 0, 10.5, 41.2},
        {"RA;Dec;Vmag\n?? ;-- 12;8.1\n00 42 00;+41 12 00;8.1\n01 00 00;+42 00 00;9.1\n", 2, 1, 10.5, 41.2},
    };
    constexpr double Rad = std::numbers::pi / 180;
    int32_t n = 0;
    for (const TCase& c : cases)
    {
        const std::string name = "damaged" + std::to_string(++n);
        ot::WriteTextFile(Temp / (name + ".csv"), c.Text);
        TSkySimImportForm form;
        Choose(form, Temp / (name + ".csv"));
        EXPECT_EQ(form.seSkip->value(), 1) << c.Text;
        EXPECT_EQ(form.cbRaUnit->currentIndex(), c.RaUnit) << c.Text;
        EXPECT_EQ(form.cbDecUnit->currentIndex(), c.DecUnit) << c.Text;
        EXPECT_EQ(Result(form), "Columns detected from the header (line 1).\r\n"
                                "The first data line (2) cannot be read with these columns and units.");
        QTest::mouseClick(form.btImport, Qt::LeftButton);
        const std::string target = SkySimCatalogFolder() + name + ".orvostars";
        EXPECT_EQ(Informed, "Imported 2 stars (1 lines not understood) into\r\n" + target);
        const std::unique_ptr<TSkyStarSource> source = CreateStarSource(StarSourceOrvo, target);
        ASSERT_TRUE(source);
        TOrvoDbStars stars;
        EXPECT_EQ(source->QueryStars(stars, c.RaDeg * Rad, c.DecDeg * Rad, 0.01 * Rad, 30), 1) << c.Text;
    }
}

TEST_F(SkySimImportForm, TheMainWindowTakesTheNewCatalogue)
{
    ot::TScopedEnv bind{"ORVO_SKYSIM_BIND", "127.0.0.1"};
    ot::TScopedEnv udp{"ORVO_SKYSIM_DISCOVERY_PORT", std::to_string(platform::FreeLoopbackUdpPort()).c_str()};
    ot::WriteTextFile(Temp / "list.csv", "RA,Dec,Vmag\n10.5,41.2,8.1\n");
    capture::TManualSimClock clock;
    TSimSkyState state;
    TSkySimFormOptions options;
    options.Args = {"--port", std::to_string(platform::FreeLoopbackPort())};
    options.Clock = &clock;
    options.State = &state;
    TSkySimForm main(options);
    bool driven = false;
    // The modal window, driven as a user would once it is open.
    QTimer::singleShot(0,
                       [&]
                       {
                           auto* form = dynamic_cast<TSkySimImportForm*>(QApplication::activeModalWidget());
                           if (!form)
                               return;
                           driven = true;
                           Choose(*form, Temp / "list.csv");
                           form->edName->setText("from the window");
                           QTest::mouseClick(form->btImport, Qt::LeftButton);
                       });
    QTimer::singleShot(20000, [] { // never left waiting: a window not driven is closed
        if (auto* w = QApplication::activeModalWidget())
            w->close();
    });
    QTest::mouseClick(main.findChild<QPushButton*>("btImport"), Qt::LeftButton);
    ASSERT_TRUE(driven);
    const std::string target = SkySimCatalogFolder() + "from the window.orvostars";
    EXPECT_EQ(main.findChild<QComboBox*>("cbCatalog")->currentIndex(), StarSourceOrvo);
    EXPECT_EQ(main.findChild<QLineEdit*>("edAstap")->text().toStdString(), target);
    EXPECT_EQ(main.Config.OwnCatalog, target);
    EXPECT_EQ(main.Config.StarCatalog, StarSourceOrvo);
}

} // namespace
