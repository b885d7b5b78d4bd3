// The OrvoRoddier main window and its about window offscreen: creation in its order, the settings
// with their captions, start values, items and hints, the shared routines, the model settings
// panel, the layout at two window sizes, the FFTW wisdom between two windows and the self tests.
#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoFormFit.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "roddier/app/MainUnit.h"
#include "roddier/app/tests/MainWindowTestSupport.h"
#include "roddier/app/uAbout.h"
#include "roddier/core/RoddierCudaBackend.h"
#include "roddier/shared/ComplexMathUnit.h"
#include "roddier/tests/SolverSettingsForTest.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

using namespace roddier;
using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

namespace
{

using roddier::testing::Text;

// A radio item reacts to a click on its indicator or text only.
void ClickItem(QRadioButton* item)
{
    // The point lies 6 px from the left edge at half height, so it falls on the indicator. Without
    // a position QTest clicks the centre of the widget, which in a wide item can lie beyond the
    // end of its text.
    QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(6, item->height() / 2));
}

// Every window of a test works in a configuration folder of its own.
class MainFormTest : public ::testing::Test
{
protected:
    // The order of these three members matters. They are built from top to bottom, so the variable
    // points to the folder before the form starts, and are destroyed from bottom to top, so a
    // closing form still writes its FFTW wisdom into that folder.
    TTempDir dir;
    TScopedEnv config{"ORVO_CONFIG_DIR", dir.Path().c_str()};
    std::unique_ptr<TMainForm> form = std::make_unique<TMainForm>();

    void SetEdit(QLineEdit* edit, const std::string& text) { edit->setText(QString::fromStdString(text)); }
    // Turns the outcome of BuildSolverOptions into text that a table can compare: the message of
    // the platform exception, or an empty string when the options were accepted. An exception of
    // another type isn't caught here and fails the test.
    std::string BuildMessage()
    {
        try
        {
            form->BuildSolverOptions();
        }
        catch (const platform::Exception& e)
        {
            return e.Message();
        }
        return "";
    }
};

// Looks at a form that has been constructed but not shown, so each value below has to come from
// creation alone and not from a show or resize event.
TEST_F(MainFormTest, CreationInItsOrder)
{
    EXPECT_EQ(form->windowTitle().toStdString(), "OrvoRoddier     v " + framework::ProgramVersion());
    EXPECT_EQ(form->ResultsVersion, framework::ProgramVersion());
    ASSERT_EQ(form->ComboRegMethod->count(), 3);
    EXPECT_EQ(form->ComboRegMethod->itemText(0).toStdString(), "disc centroid");
    EXPECT_EQ(form->ComboRegMethod->itemText(1).toStdString(), "disc edge fit");
    EXPECT_EQ(form->ComboRegMethod->itemText(2).toStdString(), "gradient correlation (legacy)");
    EXPECT_EQ(form->ComboRegMethod->currentIndex(), 0);
    EXPECT_EQ(Text(form->cbDefocusSign), "+1 (default)");
    // The same order can be edited on two pages, so both edits have to start with the same text.
    EXPECT_EQ(Text(form->edZernikeOrder1), Text(form->edZernikeOrder));
    EXPECT_FALSE(form->cbCompensateStar->isChecked());
    EXPECT_FALSE(form->edArtificialStarDistanceM->isEnabled());
    EXPECT_FALSE(form->cbTimingLog->isChecked());
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabInstrument);
    // The figures follow from the start values: 1000 mm focal length over 200 mm aperture gives
    // f/5.000, and a 2.9 um pixel at binning 1 stays 2.900 um.
    EXPECT_EQ(Text(form->LabelInstrumentInfo),
              "Derived values: f/5.000, effective pixel 2.900 um, wavelength 555.0 nm.");
    EXPECT_EQ(form->StatusText(), "Load the intra-focal image first, then load the extra-focal image.");
    // Searches for one entry only, so further entries in the filter don't disturb the test.
    EXPECT_NE(form->OpenImageDialog->Filter.find("Supported files|*.fit;*.fits;*.fts;*.bmp;*.png;*.jpg"),
              std::string::npos);
    EXPECT_EQ(form->ZoomSet.Count(), 8);
    EXPECT_EQ(form->tmResize->interval(), 75);
    EXPECT_EQ(form->tmContract->interval(), 2000);
    // Two of these, tmTestQuit and tmTestMultiFrame, are started at creation by environment
    // variables, so the check presumes a test run in which those variables aren't set.
    for (QTimer* t : {form->tmResize, form->tmContract, form->tmTestQuit, form->tmTestMultiFrame, form->tmTestGui,
                      form->tmTestMultiPlane})
        EXPECT_FALSE(t->isActive()) << t->objectName().toStdString();
    // Without an intra image the extra image can't be loaded, which is the order that the status
    // text asks for.
    EXPECT_FALSE(form->actLoadExtra->isEnabled());
    EXPECT_FALSE(form->actRegister->isEnabled());
}

// Checks the way from the program-wide solver settings to the radio group; ModelSettingsPanel
// checks the opposite way, from a click to the settings.
TEST_F(MainFormTest, DiscEdgeChoiceFollowsTheSolver)
{
    struct Case
    {
        const char* edge;
        int32_t index;
    };
    // Both flags belong to the whole program and outlive the form, so they are kept here and put
    // back at the end. The expectations in the loop don't leave the function when they fail, so
    // the restoring lines are still reached.
    const bool fold = CurrentSolverSettings().SorEdgeFold, robust = CurrentSolverSettings().SorEdgeRobust;
    for (const Case& c : {Case{"legacy", 0}, Case{"fold", 1}, Case{"robust", 2}})
    {
        // The edge is set before the second form is created because the group takes its index at
        // creation. The form of the fixture was built earlier and can't show the new choice.
        ApplyRoddierCoreSettings(c.edge, "", "");
        TMainForm other;
        EXPECT_EQ(other.rgSorEdge->ItemIndex(), c.index) << c.edge;
    }
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeFold, fold);
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeRobust, robust);
}

TEST_F(MainFormTest, SettingsCaptionsStartValuesItemsAndHints)
{
    // One row for each setting. An empty captionText or start leaves that part unchecked: check
    // boxes have no start text here, and cbMapKind has a start item but no caption.
    struct Case
    {
        QWidget* control;
        QWidget* caption; // the label, or null when the control carries its caption
        const char* captionText;
        const char* start;
    };
    TMainForm& f = *form;
    // The rows point straight at the controls of the form, so the table is valid only as long as
    // the form lives. The pixel caption spells the micro sign as its two UTF-8 bytes; the escape
    // ends before the "m", which isn't a hexadecimal digit.
    const Case cases[] = {
        {f.edApertureMm, f.lbApertureMm, "Aperture [mm]:", "200"},
        {f.edFocalLengthMm, f.lbFocalLengthMm, "Focal length [mm]:", "1000"},
        {f.edCentralObstructionPct, f.lbCentralObstructionPct, "Central obstruction [% of diameter]:", "30"},
        {f.edPixelSizeUm, f.lbPixelSizeUm, "Pixel size [\xC2\xB5m]:", "2.9"},
        {f.edBinning, f.lbBinning, "Binning:", "1"},
        {f.edWavelengthNm, f.lbWavelengthNm, "Test wavelength [nm]:", "555"},
        {f.edDiskDiameterPx, f.lbDiskDiameterPx, "Outer defocused-disc diameter [px]:", "120"},
        {f.edDefocusMm, f.lbDefocusMm, "Defocus of one image from focus [mm]:", "0.0"},
        {f.cbDefocusSign, f.lbDefocusSign, "Reconstruction sign convention:", "+1 (default)"},
        {f.cbRotateExtra180, nullptr, "Rotate the extra image by 180 degrees for pupil mapping", ""},
        {f.cbZarovnat, nullptr, "Register INTRA and EXTRA images before calculation", ""},
        {f.cbAutocolimation, nullptr, "Autocollimation (double-pass test)", ""},
        {f.cbCompensateStar, nullptr, "Compensate for an artificial star at a finite distance", ""},
        {f.edArtificialStarDistanceM, f.lbArtificialStarDistanceM, "Artificial-star distance [m]:", "0"},
        {f.cbTimingLog, nullptr, "Write timing log (RoddierTiming.log)", ""},
        {f.rbMode, nullptr, "Mode", ""},
        {f.edZernikeOrder1, f.lbZernikeOrder1, "Max. Zernike order:", "8"},
        {f.edZernikeOrder, f.lbZernikeOrder, "Maximum Zernike order:", "8"},
        {f.edIterations, f.lbIterations, "SOR iterations:", "2500"},
        {f.edSORTolerance, f.lbSORTolerance, "Stop toler.*:", "0"},
        {f.edIterations_Adv, f.lbIterations_Adv, "DM iterations:", "3"},
        {f.edIniStep, f.lbIniStep, "Initial step:", "1.0"},
        {f.edMinStep, f.lbMinStep, "Minimal step:", "0.5"},
        {f.edGridSize, f.lbGridSize, "Grid size*:", "0"},
        {f.cbGridProfile, f.lbGridProfile, "Auto grid:", "Precise"},
        {f.cbOptimizer, f.lbOptimizer, "Search:", "Fixed"},
        {f.cbDMKernel, f.lbDMKernel, "Kernel:", "DM pair"},
        {f.edFFTThreads, f.lbFFTThreads, "FFT threads:", "1"},
        {f.rgGpuPrecision, nullptr, "GPU precision", ""},
        {f.rgSorEdge, nullptr, "SOR disc edge", ""},
        {f.edMaxShift, f.lbMaxShift, "Maximum search shift [px]:", "10"},
        {f.edSubPixel, f.lbSubPixel, "Subpixel step [px]:", "0.1"},
        {f.ComboRegMethod, f.lbRegMethod, "Method:", "disc centroid"},
        {f.cbPhotometricCalibration, nullptr, "Photometric calibration", ""},
        {f.cbMapKind, nullptr, "", "Zernike (modal) map"},
        {f.cbRemoveTilt, nullptr, "Tilt X/Y", ""},
        {f.cbRemoveDefocus, nullptr, "Defocus", ""},
        {f.cbRemoveComa, nullptr, "Coma X/Y", ""},
        {f.cbRemoveSpherical, nullptr, "Spherical", ""},
        {f.cbRemoveAstigmatism, nullptr, "Astigmatism", ""},
    };
    for (const Case& c : cases)
    {
        // The rows share the same two expectations, so the object name is what tells in a failure
        // which control was wrong.
        const std::string name = c.control->objectName().toStdString();
        if (*c.captionText)
        {
            EXPECT_EQ(Text(c.caption ? c.caption : c.control), c.captionText) << name;
        }
        if (*c.start)
        {
            EXPECT_EQ(Text(c.control), c.start) << name;
        }
    }
    // Ticks as designed.
    EXPECT_TRUE(f.cbRotateExtra180->isChecked());
    // Like the ticks around it, this start state is a precondition of
    // SolverOptionsFromTheControls, which reads the options of an untouched form.
    EXPECT_TRUE(f.cbZarovnat->isChecked());
    EXPECT_FALSE(f.cbAutocolimation->isChecked());
    EXPECT_FALSE(f.cbRemoveTilt->isChecked());
    EXPECT_FALSE(f.cbRemoveDefocus->isChecked());
    EXPECT_TRUE(f.cbRemoveComa->isChecked());
    EXPECT_TRUE(f.cbRemoveSpherical->isChecked());
    EXPECT_TRUE(f.cbRemoveAstigmatism->isChecked());
    EXPECT_EQ(f.rbMode->ItemIndex(), 0);
    EXPECT_EQ(f.rgGpuPrecision->ItemIndex(), 0);
    // Items.
    auto items = [](QComboBox* c)
    {
        std::vector<std::string> v;
        for (int i = 0; i < c->count(); ++i)
            v.push_back(c->itemText(i).toStdString());
        return v;
    };
    using V = std::vector<std::string>;
    // The order of the items counts as much as their wording, because the choice is read by index:
    // index 1 means sign -1 here, agpFast in cbGridProfile and apkMultiPlane in cbDMKernel.
    // Swapping two items would silently change what is calculated.
    EXPECT_EQ(items(f.cbDefocusSign), (V{"+1 (default)", "-1 (invert OPD)"}));
    EXPECT_EQ(items(f.cbGridProfile), (V{"Precise", "Fast"}));
    EXPECT_EQ(items(f.cbOptimizer), (V{"Fixed", "Adaptive"}));
    EXPECT_EQ(items(f.cbDMKernel), (V{"DM pair", "Multi-plane fit"}));
    EXPECT_EQ(items(f.cbMapKind), (V{"Raw map (incl. tilt/defocus)", "Raw minus removed modes", "Zernike (modal) map",
                                     "Residual (raw - Zernike)"}));
    EXPECT_EQ(Text(f.rbMode->Item(0)), "SOR Neumann (fast)");
    EXPECT_EQ(Text(f.rbMode->Item(1)), "DM (Diffraction Model)");
    EXPECT_EQ(Text(f.rgGpuPrecision->Item(0)), "FP32 (fast, default)");
    EXPECT_EQ(Text(f.rgGpuPrecision->Item(1)), "FP64");
    EXPECT_EQ(Text(f.rgSorEdge->Item(2)), "Robust (default)");
    // The telling hints as they stand; every other setting has a hint of its own.
    EXPECT_EQ(f.edApertureMm->toolTip().toStdString(),
              "Clear aperture of the telescope [mm] (diameter of the entrance pupil).");
    EXPECT_EQ(f.edSubPixel->toolTip().toStdString(), "Step of the sub-pixel refinement of the registration [px] "
                                                     "(0.02 to 1; smaller = finer, slower).");
    EXPECT_NE(f.edDefocusMm->toolTip().toStdString().find("\r\n0 = unknown: derived from the disc diameter"),
              std::string::npos);
    // The casts give the braced list a single element type. Pointers to different widget classes
    // would leave the loop without a type to deduce, and the code wouldn't compile.
    for (QWidget* w :
         {(QWidget*)f.edPixelSizeUm, (QWidget*)f.edBinning, (QWidget*)f.edWavelengthNm, (QWidget*)f.cbDefocusSign,
          (QWidget*)f.edArtificialStarDistanceM, (QWidget*)f.edZernikeOrder1, (QWidget*)f.edZernikeOrder,
          (QWidget*)f.edIniStep, (QWidget*)f.edMinStep, (QWidget*)f.rgGpuPrecision, (QWidget*)f.rgSorEdge,
          (QWidget*)f.cbDMKernel, (QWidget*)f.cbGridProfile, (QWidget*)f.cbOptimizer, (QWidget*)f.edFFTThreads,
          (QWidget*)f.cbTimingLog, (QWidget*)f.ComboRegMethod, (QWidget*)f.cbMapKind})
        EXPECT_FALSE(w->toolTip().isEmpty()) << w->objectName().toStdString();
    // Track bars and their labels.
    EXPECT_EQ(f.tbRonchiDensity->minimum(), 1);
    EXPECT_EQ(f.tbRonchiDensity->maximum(), 30);
    EXPECT_EQ(f.tbRonchiDensity->value(), 10);
    EXPECT_EQ(f.tbRonchiDefocus->minimum(), -1000);
    EXPECT_EQ(f.tbRonchiDefocus->maximum(), 1000);
    // The label has to agree with the start value 10 of its track bar, although the bar hasn't
    // been moved yet.
    EXPECT_EQ(Text(f.lbRonchiDensity), "Grid: 10 lines/mm");
    EXPECT_EQ(Text(f.lbMtf), "MTF - theoretical (blue) and measured (red)");
}

// Puts one wrong text at a time into an otherwise valid form and compares what ReadInstrument
// reports with what the info label shows, then reads a valid set that uses the fallbacks and a
// decimal comma.
TEST_F(MainFormTest, ReadInstrumentMessagesAndDerivedValues)
{
    struct Case
    {
        QLineEdit* edit;
        const char* text;
        const char* message;
    };
    TMainForm& f = *form;
    // Ten thousand digits are far beyond the range of a double, which ends near 1.8e308; the text
    // is still accepted as a defocus without a message. The string has a name because the table
    // keeps a bare pointer to its characters.
    const std::string longNumber(10000, '5');
    // The rows separate several kinds of bad input. Text that isn't a number is quoted without its
    // outer blanks, so " 1200mm" is reported as "1200mm". An empty pixel size is reported as not
    // above zero, whereas an empty binning and an unreadable wavelength are accepted. A decimal
    // comma is understood: "-0,1" is rejected as negative, not as unreadable.
    const Case cases[] = {
        {f.edApertureMm, "abc", "Aperture: \"abc\" is not a number."},
        {f.edApertureMm, "2x0", "Aperture: \"2x0\" is not a number."},
        {f.edFocalLengthMm, " 1200mm", "Focal length: \"1200mm\" is not a number."},
        {f.edPixelSizeUm, "", "Pixel size must be > 0."},
        {f.edFocalLengthMm, "0", "Focal length must be > 0."},
        {f.edPixelSizeUm, "-2", "Pixel size must be > 0."},
        {f.edBinning, "0", "Binning must be > 0."},
        {f.edWavelengthNm, "-5", "Wavelength must be > 0."},
        {f.edDefocusMm, "-0,1", "Defocus must not be negative."},
        {f.edBinning, "", ""},
        {f.edWavelengthNm, "letters", ""},
        {f.edApertureMm, "nan", "Aperture: \"nan\" is not a number."},
        {f.edDefocusMm, longNumber.c_str(), ""},
    };
    for (const Case& c : cases)
    {
        // The old text is put back at the end of the pass. Otherwise the first wrong edit would go
        // on deciding the message in the rows after it.
        const QString before = c.edit->text();
        SetEdit(c.edit, c.text);
        TRoddierInstrument in;
        int32_t sign = 0;
        std::string message;
        // The result and the message have to agree: true goes with an empty message and false with
        // a filled one.
        EXPECT_EQ(f.ReadInstrument(in, sign, message), *c.message == 0) << c.text;
        EXPECT_EQ(message, c.message) << c.text;
        // The sign starts at 0 and has to be 1 even in the rows that fail, so it is filled in
        // whether or not the numbers can be read.
        EXPECT_EQ(sign, 1);
        // The label must refuse the same inputs as ReadInstrument, so that it doesn't show derived
        // values for an instrument that can't be calculated.
        f.UpdateDerivedValues();
        if (*c.message)
        {
            EXPECT_EQ(Text(f.LabelInstrumentInfo), "Derived values: enter valid instrument parameters.");
        }
        c.edit->setText(before);
    }
    // Three soft cases at once: an empty binning becomes 1, an unreadable wavelength becomes 555
    // nm, and "3,76" is read as 3.76. The label further down has to use these values too and not
    // the raw texts.
    SetEdit(f.edBinning, "");
    SetEdit(f.edWavelengthNm, "x");
    SetEdit(f.edPixelSizeUm, "3,76");
    f.cbDefocusSign->setCurrentIndex(1);
    TRoddierInstrument in;
    int32_t sign = 0;
    std::string message;
    ASSERT_TRUE(f.ReadInstrument(in, sign, message));
    EXPECT_EQ(in.Binning, 1);
    EXPECT_EQ(in.WavelengthNm, 555);
    EXPECT_EQ(in.PixelSizeUm, 3.76);
    EXPECT_EQ(sign, -1);
    f.UpdateDerivedValues();
    EXPECT_EQ(Text(f.LabelInstrumentInfo), "Derived values: f/5.000, effective pixel 3.760 um, wavelength 555.0 nm.");
}

TEST_F(MainFormTest, SolverGlobalsClampedAndWrittenBack)
{
    // The stop tolerance is a program-wide setting. It is read before the first change and written
    // back in the last line, so that later tests calculate with the value they expect.
    const double tolerance = CurrentSolverSettings().SorStopTolerance;
    struct Case
    {
        const char* text;
        double tolerance;
    };
    // The tolerance is held between 0 and 0.1: "0.5" is cut to 0.1 and "-1" is raised to 0. Texts
    // that give no finite number, such as "nan", "inf" and "--", count as 0, and "1,5e-4" is read
    // with its comma as 0.00015.
    for (const Case& c : {Case{"0.5", 0.1}, Case{"-1", 0}, Case{"1E-6", 1e-6}, Case{"1,5e-4", 1.5e-4}, Case{"nan", 0},
                          Case{"inf", 0}, Case{"--", 0}})
    {
        SetEdit(form->edSORTolerance, c.text);
        form->ApplySolverGlobals();
        EXPECT_EQ(CurrentSolverSettings().SorStopTolerance, c.tolerance) << c.text;
    }
    // The edit has to show the count that is really in force, so its text is compared with
    // FftwThreadCount and not with the input. For "100", "0" and "abc" no exact count is expected,
    // just one from 1 through 64.
    for (const char* threads : {"100", "0", "abc", "3"})
    {
        SetEdit(form->edFFTThreads, threads);
        form->ApplySolverGlobals();
        EXPECT_EQ(Text(form->edFFTThreads), std::to_string(FftwThreadCount())) << threads;
        EXPECT_GE(FftwThreadCount(), 1);
        EXPECT_LE(FftwThreadCount(), 64);
    }
    // The thread count is shared by the program as well, so the test leaves it at 1, the start
    // value of the edit.
    SetEdit(form->edFFTThreads, "1");
    form->ApplySolverGlobals();
    EXPECT_EQ(Text(form->edFFTThreads), "1");
    SetSolverSetting(&TRoddierSolverSettings::SorStopTolerance, tolerance);
}

// Goes from the controls to the options in three steps: the untouched form, single wrong inputs in
// both solver modes, and a form in which the choices have been turned over.
TEST_F(MainFormTest, SolverOptionsFromTheControls)
{
    TMainForm& f = *form;
    TChromaticSolverOptions o = f.BuildSolverOptions();
    EXPECT_FALSE(o.UseAdvancedSolver);
    EXPECT_EQ(o.SorIterations, 2500);
    EXPECT_EQ(o.ZernikeOrder, 8);
    EXPECT_EQ(o.AdvancedPasses, 3);
    EXPECT_EQ(o.InitialStepNm, 1.0);
    EXPECT_EQ(o.MinStepNm, 0.5);
    EXPECT_EQ(o.FftGrid, 0);
    EXPECT_TRUE(o.RotateExtra);
    // The Remove flags are the opposite of the ticks. cbRemoveTilt starts unticked and gives
    // RemoveTilt true, while cbRemoveComa starts ticked and gives RemoveComa false. Anyone who
    // passes the ticks straight through reverses the correction.
    EXPECT_TRUE(o.RemoveTilt);
    EXPECT_TRUE(o.RemoveDefocus);
    EXPECT_FALSE(o.RemoveComa);
    EXPECT_FALSE(o.RemoveAstigmatism);
    EXPECT_FALSE(o.RemoveSpherical);

    struct Case
    {
        QLineEdit* edit;
        const char* text;
        bool dm;
        const char* message;
    };
    // Passes and steps share one message, so three of the rows point to this string; it has to
    // outlive the table.
    const std::string passes = "Advanced passes must be positive; steps must satisfy 0 < min <= initial.";
    // The dm column matters because passes are checked in DM mode only: "x" in edIterations_Adv
    // passes in SOR mode and is refused in DM mode. A minimal step of 2 fails because the initial
    // step is 1.0. An unreadable grid size is an error and doesn't fall back to 0, the automatic
    // grid, while 512 is a power of two within the limits.
    const Case cases[] = {
        {f.edIterations, "abc", false, "SOR iterations must be 100 through 50000."},
        {f.edIterations, "", false, "SOR iterations must be 100 through 50000."},
        {f.edZernikeOrder, "1,2,3", false, "Zernike order must be 2 through 20."},
        {f.edIterations_Adv, "x", false, ""},
        {f.edIterations_Adv, "x", true, passes.c_str()},
        {f.edIniStep, "nan", true, passes.c_str()},
        {f.edMinStep, "2", true, passes.c_str()},
        {f.edGridSize, "--", true, "FFT grid must be 0 (automatic) or a power of two from 16 through 4096."},
        {f.edGridSize, "512", true, ""},
    };
    for (const Case& c : cases)
    {
        const QString before = c.edit->text();
        SetEdit(c.edit, c.text);
        // The mode is set before the options are built because it decides which edits are checked
        // at all.
        f.rbMode->SetItemIndex(c.dm ? 1 : 0);
        EXPECT_EQ(BuildMessage(), c.message) << c.edit->objectName().toStdString() << " " << c.text;
        c.edit->setText(before);
    }
    // From here each choice differs from its start value, so an option that ignored its control
    // would keep its old value and be noticed.
    f.rbMode->SetItemIndex(1);
    f.cbGridProfile->setCurrentIndex(1);
    f.cbOptimizer->setCurrentIndex(1);
    f.cbDMKernel->setCurrentIndex(1);
    f.cbDefocusSign->setCurrentIndex(1);
    f.cbRemoveTilt->setChecked(true);
    f.cbRemoveComa->setChecked(false);
    o = f.BuildSolverOptions();
    EXPECT_TRUE(o.UseAdvancedSolver);
    EXPECT_EQ(o.GridProfile, TAdvancedGridProfile::agpFast);
    EXPECT_EQ(o.Optimizer, TAdvancedOptimizer::aoAdaptiveParabolic);
    EXPECT_EQ(o.PairKernel, TAdvancedPairKernel::apkMultiPlane);
    EXPECT_EQ(o.DefocusSign, -1);
    EXPECT_FALSE(o.RemoveTilt);
    EXPECT_TRUE(o.RemoveComa);

    // ReadDmCombos fills options that already exist. It is called once with the second items and
    // once with the first on the same variable, which shows that it also sets a choice back and
    // doesn't merely switch it on.
    TAdvancedOptions a = DefaultAdvancedOptions();
    f.ReadDmCombos(a);
    EXPECT_EQ(a.GridProfile, TAdvancedGridProfile::agpFast);
    EXPECT_EQ(a.Optimizer, TAdvancedOptimizer::aoAdaptiveParabolic);
    EXPECT_EQ(a.PairKernel, TAdvancedPairKernel::apkMultiPlane);
    f.cbGridProfile->setCurrentIndex(0);
    f.cbOptimizer->setCurrentIndex(0);
    f.cbDMKernel->setCurrentIndex(0);
    f.ReadDmCombos(a);
    EXPECT_EQ(a.GridProfile, TAdvancedGridProfile::agpPrecise);
    EXPECT_EQ(a.Optimizer, TAdvancedOptimizer::aoFixedStep);
    EXPECT_EQ(a.PairKernel, TAdvancedPairKernel::apkDM);
}

TEST_F(MainFormTest, MessageBoxKeepsOnlyTheFirstMessageWhileDialogsAreOff)
{
    // Declared before the answers, whose lambdas hold a reference to it, so that it is still alive
    // when they are withdrawn at the end of the test.
    std::vector<std::string> shown;
    platform::TScopedDialogAnswers answers(platform::TDialogAnswers{
        .Error = [&](QWidget*, const std::string& t, const std::string& m) { shown.push_back(t + "|" + m); },
        .Inform = [&](QWidget*, const std::string& t, const std::string& m) { shown.push_back(t + "|" + m); }});
    form->DialogsOff = true;
    // With dialogs off the box returns at once with mrOK, and the next call shows that this holds
    // even for a Yes/No question. A caller in a batch run therefore can't take the return value
    // for a decision by the user.
    EXPECT_EQ(form->ShowMessageBox("Mask", "The disc\r\ndoes not\nfit.", TMsgDlgType::mtError), TModalResult::mrOK);
    EXPECT_EQ(form->ShowMessageBox("Obstruction", "Second.", TMsgDlgType::mtError, TMsgDlgButtons::mbYesNo),
              TModalResult::mrOK);
    // The stored text is the title, a colon and the message on one line: "\r\n" and "\n" each
    // become a single blank. The second message isn't added, so the first cause of a failed run
    // stays readable.
    EXPECT_EQ(form->BatchErrorText, "Mask: The disc does not fit.");
    EXPECT_TRUE(shown.empty());
    // Once dialogs are on again, a message goes to the dialog answers and leaves the stored error
    // as it was.
    form->DialogsOff = false;
    form->ShowMessageBox("Data missing", "Load INTRA and EXTRA focus images first.", TMsgDlgType::mtInformation);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Data missing|Load INTRA and EXTRA focus images first.");
    EXPECT_EQ(form->BatchErrorText, "Mask: The disc does not fit.");
}

// Follows the actions while the image pair is completed, mismatched and matched again, then fills
// the results with values unlike the cleared ones and checks what actClearExecute leaves behind.
TEST_F(MainFormTest, ActionStatesAndClearAll)
{
    TMainForm& f = *form;
    // The image and the file name are written straight into the form, past the loading code, so
    // UpdateActionStates has to be called by hand after each change.
    NewImage(f.IntraImage, 40, 40, 1.0);
    f.IntraFile = "/data/pair/intra star.fit";
    f.UpdateActionStates();
    EXPECT_TRUE(f.actLoadExtra->isEnabled());
    EXPECT_FALSE(f.actRegister->isEnabled());
    // The label shows the file name without its folder; the blank within the name must survive.
    EXPECT_EQ(Text(f.lblIntraFile), "intra star.fit");
    EXPECT_EQ(Text(f.lblExtraFile), "not loaded");
    NewImage(f.ExtraImage, 40, 40, 1.0);
    f.ExtraFile = "/data/pair/extra.png";
    // Without the tick the tool button for registration is disabled, but the action itself stays
    // enabled, so the button has a rule of its own beyond the state of the action.
    f.cbZarovnat->setChecked(false);
    f.UpdateActionStates();
    EXPECT_TRUE(f.actRegister->isEnabled());
    EXPECT_TRUE(f.actCalculateWavefront->isEnabled());
    EXPECT_FALSE(f.ToolButtonRegister->isEnabled());
    // One column more, 41 x 40 against 40 x 40, is enough to block the calculation, since the two
    // images must have the same size.
    NewImage(f.ExtraImage, 41, 40, 1.0);
    f.UpdateActionStates();
    EXPECT_FALSE(f.actCalculateWavefront->isEnabled());
    // The sizes still differ at this point. The tool button comes back with the tick alone.
    f.cbZarovnat->setChecked(true);
    f.UpdateActionStates();
    EXPECT_TRUE(f.ToolButtonRegister->isEnabled());

    // Everything the results show, then cleared.
    f.ResultValid = true;
    f.ResultKind = TRoddierResultKind::rkPair;
    f.CalcReport = "report";
    f.lblShift->setText("Extra-image shift: dx = 1.000 px, dy = 2.000 px");
    f.LabelResultRMS->setText("RMS 12 nm");
    f.LabelMultiStatistics->setText("HIGH");
    f.LabelMultiStatistics->setVisible(true);
    // Two columns and seven rows match neither the five columns nor the single row that clearing
    // must restore, so a grid left untouched would be noticed.
    f.GridCoefficients->setColumnCount(2);
    f.GridCoefficients->setRowCount(7);
    f.ImageIntra->Picture().Assign(QImage(8, 8, QImage::Format_RGB32));
    f.PageControl1->setCurrentWidget(f.TabResults);
    f.actClearExecute();
    EXPECT_TRUE(f.IntraImage.Empty());
    EXPECT_TRUE(f.ExtraImage.Empty());
    EXPECT_FALSE(f.ResultValid);
    EXPECT_EQ(f.ResultKind, TRoddierResultKind::rkNone);
    EXPECT_TRUE(f.CalcReport.empty());
    EXPECT_TRUE(f.ImageIntra->Picture().Empty());
    EXPECT_EQ(f.GridCoefficients->columnCount(), 5);
    EXPECT_EQ(f.GridCoefficients->rowCount(), 1);
    const char* headers[] = {"Use", "n", "m", "Aberration / annular Zernike mode", "Coefficient [nm]"};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(f.GridCoefficients->horizontalHeaderItem(c)->text().toStdString(), headers[c]);
    EXPECT_EQ(Text(f.lblShift), "Extra-image shift: -");
    EXPECT_EQ(Text(f.lblCorrelation), "Correlation: -");
    EXPECT_EQ(Text(f.LabelResultRMS), "RMS of selected modes: -");
    EXPECT_EQ(Text(f.LabelResultPV), "PV of selected modes: -");
    EXPECT_EQ(Text(f.LabelStrehl), "Strehl ratio (SR): -");
    EXPECT_EQ(Text(f.LabelResultScale), "Black: outside mask; blue: negative OPD; red: positive OPD");
    EXPECT_EQ(Text(f.LabelFiniteDistanceInfo), "Artificial-star correction: disabled.");
    // isHidden asks for the label's own state. isVisible would be false here in any case, because
    // the form was never shown, and would prove nothing.
    EXPECT_TRUE(f.LabelMultiStatistics->isHidden());
    EXPECT_EQ(f.StatusText(), "Load the intra-focal image first, then load the extra-focal image.");
    EXPECT_FALSE(f.actReport->isEnabled());
    EXPECT_FALSE(f.actLoadExtra->isEnabled());
    EXPECT_EQ(Text(f.lblIntraFile), "not loaded");
    EXPECT_EQ(f.PageControl1->currentWidget(), f.TabInstrument);
}

// Drives the panel with real mouse clicks on a shown form. The steps build on each other: the
// panel has to be opened before its pages and radio items can be clicked.
TEST_F(MainFormTest, ModelSettingsPanel)
{
    TMainForm& f = *form;
    f.show();
    EXPECT_EQ(Text(f.btSettings), ">");
    EXPECT_TRUE(f.pgSettings->isHidden());
    QTest::mouseClick(f.btSettings, Qt::LeftButton);
    EXPECT_EQ(Text(f.btSettings), "<");
    EXPECT_FALSE(f.pgSettings->isHidden());
    EXPECT_FALSE(f.lbSettingsTitle->isHidden());
    // Item 1 is clicked first because item 0 is already chosen at the start. Clicking that one
    // first would change nothing and wouldn't show that the page follows the mode.
    ClickItem(f.rbMode->Item(1));
    EXPECT_EQ(f.pgSettings->currentWidget(), f.tsDm);
    ClickItem(f.rbMode->Item(0));
    EXPECT_EQ(f.pgSettings->currentWidget(), f.tsSor);

    // GPU precision and disc edge are the solver's program-wide settings.
    const TRoddierGpuPrecision precision = GpuPrecisionSetting();
    // Kept together with the GPU precision above, since the clicks below change settings that
    // other tests and forms share.
    const bool fold = CurrentSolverSettings().SorEdgeFold, robust = CurrentSolverSettings().SorEdgeRobust;
    // A page that isn't the current one is hidden, so the common page is brought to the front
    // before its radio items are clicked.
    f.pgSettings->setCurrentWidget(f.tsCommon);
    ClickItem(f.rgGpuPrecision->Item(1));
    EXPECT_EQ(GpuPrecisionSetting(), TRoddierGpuPrecision::rgpFP64);
    ClickItem(f.rgGpuPrecision->Item(0));
    EXPECT_EQ(GpuPrecisionSetting(), TRoddierGpuPrecision::rgpFP32);
    struct Edge
    {
        int32_t item;
        bool fold, robust;
    };
    // The robust edge includes the fold: item 2 sets both flags, item 1 the fold alone and item 0
    // neither.
    for (const Edge& e : {Edge{0, false, false}, Edge{1, true, false}, Edge{2, true, true}})
    {
        ClickItem(f.rgSorEdge->Item(e.item));
        EXPECT_EQ(CurrentSolverSettings().SorEdgeFold, e.fold) << e.item;
        EXPECT_EQ(CurrentSolverSettings().SorEdgeRobust, e.robust) << e.item;
    }
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeFold, fold);
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeRobust, robust);
    SetGpuPrecisionSetting(precision);

    // The back-end line with the environment notes; the warning only without FP64 on the GPU.
    {
        // The two variables last until the end of this block. The refresh inside it must therefore
        // show both notes, in this order, and the refresh after it must show the plain status
        // again.
        TScopedEnv p("RODDIER_GPU_PRECISION", "fp32");
        TScopedEnv c("RODDIER_FORCE_CPU", "1");
        f.RefreshGpuInfo();
        EXPECT_EQ(Text(f.lbGpuUsed), GpuBackendStatusText() + " (RODDIER_GPU_PRECISION) (RODDIER_FORCE_CPU)");
        // isVisibleTo asks whether the warning would be seen if the page were shown, so the answer
        // doesn't depend on the state of the windows around it.
        EXPECT_EQ(f.lbGpuWarning->isVisibleTo(f.tsCommon), GpuFp64Missing());
    }
    f.RefreshGpuInfo();
    EXPECT_EQ(Text(f.lbGpuUsed), GpuBackendStatusText());
    QTest::mouseClick(f.btSettings, Qt::LeftButton);
    EXPECT_EQ(Text(f.btSettings), ">");
    EXPECT_TRUE(f.pgSettings->isHidden());

    // The two Zernike-order edits stay in step: the page-3 edit when it is left, the page-1 edit
    // only while it has the focus.
    f.edZernikeOrder->setText("11");
    // setText doesn't raise editingFinished, so the signal is sent by hand to stand for the user
    // leaving the edit.
    emit f.edZernikeOrder->editingFinished();
    EXPECT_EQ(Text(f.edZernikeOrder1), "11");
    // This edit doesn't have the focus, so the 6 stays where it is and the other edit keeps its
    // 11. Passing on changes made by the program could make the two edits overwrite each other.
    f.edZernikeOrder1->setText("6");
    EXPECT_EQ(Text(f.edZernikeOrder), "11");
    // An edit can take the focus only on a visible page of an active window, hence the change of
    // page and the activation first.
    f.PageControl1->setCurrentWidget(f.TabInstrument);
    f.activateWindow();
    f.edZernikeOrder1->setFocus();
    // The window system may grant the focus later, so the test waits up to five seconds. It stops
    // here on failure, because the typing below means nothing without the focus.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.edZernikeOrder1->hasFocus(); }, 5000));
    f.edZernikeOrder1->clear();
    QTest::keyClicks(f.edZernikeOrder1, "9");
    EXPECT_EQ(Text(f.edZernikeOrder), "9");

    // The artificial-star switch.
    f.cbCompensateStar->setChecked(true);
    EXPECT_TRUE(f.edArtificialStarDistanceM->isEnabled());
    EXPECT_TRUE(f.lbArtificialStarDistanceM->isEnabled());
    EXPECT_EQ(Text(f.LabelFiniteDistanceInfo), "Artificial-star correction: enabled.");
    f.cbCompensateStar->setChecked(false);
    EXPECT_EQ(Text(f.LabelFiniteDistanceInfo), "Artificial-star correction: disabled.");
}

// Checks the same rules at two window sizes, so a position that fits one size by chance is found
// at the other.
TEST_F(MainFormTest, LayoutByWindowSizeAndAudit)
{
    TMainForm& f = *form;
    f.show();
    struct Size
    {
        int w, h;
    };
    for (const Size& s : {Size{1200, 721}, Size{1600, 1000}})
    {
        f.resize(s.w, s.h);
        // Lets the resize reach the child widgets before LayoutPages measures them; otherwise the
        // layout would work with the old sizes.
        QApplication::processEvents();
        f.LayoutPages();
        const std::string tag = std::to_string(s.w) + "x" + std::to_string(s.h);
        for (QWidget* page : {f.TabInstrument, f.TabImages, f.TabResults, f.TabResult2})
        {
            // Each page has to be the current one while it is checked, because Qt doesn't bring
            // the layout of hidden pages up to date.
            f.PageControl1->setCurrentWidget(page);
            QApplication::processEvents();
            std::vector<std::string> findings;
            framework::AuditChildBoundsForm(&f, tag, findings);
            // The findings are joined into one text so that a single failure lists each control
            // that is out of bounds.
            std::string all;
            for (const std::string& line : findings)
                all += line + "\n";
            EXPECT_TRUE(findings.empty()) << page->objectName().toStdString() << "\n" << all;
            platform::testing::KeepShot(&f, "roddier_main_" + tag + "_" + page->objectName().toStdString());
        }
        // The splitter panels as the rules give them.
        const QList<int> images = f.SplitterImages->sizes();
        // The sum of both panels, without the splitter handle, is the width that the rule divides.
        const int available = images[0] + images[1];
        EXPECT_EQ(images[1], SplitPanelWidth(TSplitKind::skExtraImage, available, f.ExtraPanelRatio, 0)) << tag;
        const QList<int> psf = f.SplitterPsf->sizes();
        EXPECT_EQ(psf[1], SplitPanelWidth(TSplitKind::skRonchigram, psf[0] + psf[1], f.RonchiPanelRatio, 0)) << tag;
        // The two optical images must stay square whatever shape their panels have, since a
        // stretched picture would distort the pattern.
        EXPECT_EQ(f.ImagePSF->width(), f.ImagePSF->height()) << tag;
        EXPECT_EQ(f.ImageRonchigram->width(), f.ImageRonchigram->height()) << tag;
        EXPECT_GE(f.ImagePSF->width(), 32) << tag;
        EXPECT_EQ(f.SplitterPsf->y() + f.SplitterPsf->height(), Page4UpperHeight(f.TabResult2->height())) << tag;
        EXPECT_EQ(f.ImageInterferogram->width(), InterferogramWidth(f.PanelWavefront->width())) << tag;
        // The instrument panel reaches 8 px beyond its farthest control.
        EXPECT_EQ(f.PanelInstrument->height(), f.LabelFiniteDistanceInfo->geometry().bottom() + 1 + 8) << tag;
    }
    // A moved splitter keeps its ratio, clamped to the rules.
    f.ExtraPanelRatio = 0.01;
    // The window is still 1600 px wide, and a ratio of 0.01 would leave the panel about 16 px. The
    // rule raises this to the least width of 150 px.
    f.LayoutPages();
    EXPECT_EQ(f.SplitterImages->sizes()[1], 150);
}

TEST_F(MainFormTest, AboutWindow)
{
    std::vector<std::string> opened;
    // The hook takes the address in place of a browser and reports success, so the test can tell
    // whether the window tried to open a page.
    OpenWebPageHook = [&](const std::string& address)
    {
        opened.push_back(address);
        return true;
    };
    struct Case
    {
        TVersionStrings v;
        const char* text;
    };
    // The first version text that isn't blank wins. "2.4.1" goes before "2.4", an empty first text
    // gives way to "3.0", and a single blank counts as empty, which leaves "not specified".
    for (const Case& c : {Case{{"2.4.1", "2.4"}, "Program version: 2.4.1"}, Case{{"", "3.0"}, "Program version: 3.0"},
                          Case{{" ", ""}, "Program version: not specified"}})
    {
        // The reader has to be in place before the window is created, as the label is already
        // checked without showing it. The lambda keeps its own copy of the strings.
        SetVersionReader([v = c.v] { return v; });
        TAbout about;
        EXPECT_EQ(about.LabelVersion->text().toStdString(), c.text);
    }
    // An empty reader brings back the normal source, so the next window must show the real program
    // version.
    SetVersionReader({});
    TAbout about;
    EXPECT_EQ(about.LabelVersion->text().toStdString(), "Program version: " + framework::ProgramVersion());
    EXPECT_EQ(about.Label1->text().toStdString(), "OrvoRoddier");
    EXPECT_EQ(about.windowTitle().toStdString(), "About");
    // No placeholder address: the program has no page, so the box shows no link.
    EXPECT_EQ(RoddierWebAddress(), "");
    EXPECT_EQ(about.Label4->text().toStdString(), "");
    // The back-end line is made again at every showing.
    about.show();
    // Built from the same two functions that describe the back end, so the test holds on computers
    // with and without a usable GPU.
    const std::string expected =
        "Compute backend: " + GpuBackendStatusText() + (GpuFp64Missing() ? "  - FP64 not available on the GPU" : "");
    EXPECT_EQ(about.LabelBackend->text().toStdString(), expected);
    // A wrong text is planted while the window is open. If the line were made just once, at
    // creation, it would still be there after the second show.
    about.LabelBackend->setText("stale");
    about.hide();
    about.show();
    EXPECT_EQ(about.LabelBackend->text().toStdString(), expected);
    EXPECT_FALSE(about.Label4->isVisible());
    // Even a click on the empty link label must not reach the hook.
    QTest::mouseClick(about.Label4, Qt::LeftButton);
    EXPECT_TRUE(opened.empty());
    QTest::mouseClick(about.BitBtn1, Qt::LeftButton);
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

// Needs the configuration folder of the fixture: one form writes the wisdom file and the next one
// reads it from the same place.
TEST_F(MainFormTest, WisdomSavedOnCloseIsImportedAtTheNextStart)
{
    const std::string path = framework::ProgramDataDir("OrvoRoddier") + "RoddierFFTW.wisdom";
    EXPECT_EQ(TMainForm::WisdomFilePath(false), path);
    // Destroying the form is what writes the file, so it must be gone before the file is looked
    // for.
    form.reset();
    ASSERT_TRUE(platform::FileExists(path));
    EXPECT_NE(ReadTextFile(path).find("fftw"), std::string::npos);
    form = std::make_unique<TMainForm>();
    EXPECT_TRUE(form->WisdomImported);

    // Empty, foreign and unreadable files are no error.
    for (const std::string& content : {std::string(), std::string("not wisdom at all\n"), std::string("\xff\x00", 2)})
    {
        // The old form has to go first, because it writes its own wisdom on closing and would
        // replace the content planted below. The file must then be in place before the next form
        // is created, since that is when it is read.
        form.reset();
        WriteTextFile(path, content);
        form = std::make_unique<TMainForm>();
        // The contents can't all be printed, so the length names the case: 0 for the empty file,
        // 18 for the foreign text and 2 for the raw bytes.
        EXPECT_FALSE(form->WisdomImported) << content.size();
    }
}

TEST_F(MainFormTest, LegacyWisdomTakenOverOnce)
{
    // Closed before the file is deleted, since a form that closed later would write it again and
    // there would be nothing to take over.
    form.reset();
    const std::string path = framework::ProgramDataDir("OrvoRoddier") + "RoddierFFTW.wisdom";
    platform::DeleteFile(path);
    // The sibling settings folder of an earlier installation.
    const std::string sibling = framework::ConfigSiblingDir("Kelvaro");
    platform::ForceDirectories(sibling);
    WriteTextFile(sibling + "RoddierFFTW.wisdom", "legacy");
    const std::vector<std::string> candidates = WisdomLegacyCandidates();
    // The test stops here if the count is wrong, because the lines below index the list up to 2.
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], framework::ProgramDir() + "RoddierFFTW.wisdom");
    EXPECT_NE(candidates[1].find("/OrvoRoddier/RoddierFFTW.wisdom"), std::string::npos);
    EXPECT_EQ(candidates[2], sibling + "RoddierFFTW.wisdom");
    // With true the function doesn't just name the path: as the program's own file is missing, it
    // also brings the legacy content to that place.
    EXPECT_EQ(TMainForm::WisdomFilePath(true), path);
    EXPECT_EQ(ReadTextFile(path), "legacy");
    // An own file now exists. The legacy file is still in the sibling folder, but a second call
    // must leave the newer content alone.
    WriteTextFile(path, "own");
    TMainForm::WisdomFilePath(true);
    EXPECT_EQ(ReadTextFile(path), "own");
    platform::DeleteFile(sibling + "RoddierFFTW.wisdom");
}

TEST_F(MainFormTest, AutomaticCloseOnlyForAPositiveNumber)
{
    // Besides text, zero and a negative number, the list holds a value beyond the 32-bit limit of
    // 2147483647. It must leave the timer off and not wrap round to some other delay.
    for (const char* value : {"abc", "0", "-3", "99999999999"})
    {
        TScopedEnv quit("RODDIER_TEST_AUTOQUIT", value);
        TMainForm other;
        EXPECT_FALSE(other.tmTestQuit->isActive()) << value;
    }
    // The variable is set before the form is created, since the timer is started there. The value
    // counts in seconds: "1" gives an interval of 1000 ms.
    TScopedEnv quit("RODDIER_TEST_AUTOQUIT", "1");
    TMainForm other;
    EXPECT_TRUE(other.tmTestQuit->isActive());
    EXPECT_EQ(other.tmTestQuit->interval(), 1000);
    other.show();
    // The form should close after about one second; the limit of 20 seconds leaves room for a slow
    // computer without hanging the run for good.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !other.isVisible(); }, 20000));
    EXPECT_FALSE(other.tmTestQuit->isActive());
}

TEST_F(MainFormTest, MultiFrameSelfTestSetsTheInstrumentEdits)
{
    TScopedEnv mf("RODDIER_TEST_MULTIFRAME", "1");
    struct Case
    {
        const char* value;
        bool changes;
    };
    // The seven fields are aperture, focal length, pixel size, wavelength, disc diameter, central
    // obstruction and defocus. The second string lacks the last one and is ignored as a whole:
    // none of its six values may reach the edits.
    for (const Case& c : {Case{"150;750;3.76;530;180;25;2.5", true}, Case{"150;750;3.76;530;180;25", false}})
    {
        TScopedEnv instrument("RODDIER_TEST_INSTRUMENT", c.value);
        TMainForm other;
        int opened = 0;
        std::vector<std::string> seen;
        // Reads the edits at the moment the multi-frame window would open, which shows that the
        // instrument values were set before that and not after it.
        other.OpenMultiFrameHook = [&](TMainForm& f)
        {
            ++opened;
            for (QLineEdit* e : {f.edApertureMm, f.edFocalLengthMm, f.edPixelSizeUm, f.edWavelengthNm,
                                 f.edDiskDiameterPx, f.edCentralObstructionPct, f.edDefocusMm, f.edBinning})
                seen.push_back(e->text().toStdString());
        };
        EXPECT_TRUE(other.tmTestMultiFrame->isActive());
        other.show();
        // Waits for both events, the call of the hook and the closing of the form, so the count
        // that follows is final.
        ASSERT_TRUE(QTest::qWaitFor([&] { return opened > 0 && !other.isVisible(); }, 20000)) << c.value;
        EXPECT_EQ(opened, 1);
        EXPECT_FALSE(other.tmTestMultiFrame->isActive());
        using V = std::vector<std::string>;
        // Binning isn't part of the string, so the last value is "1" in both cases. The second
        // list holds the start values of the edits.
        const V expected = c.changes ? V{"150", "750", "3.76", "530", "180", "25", "2.5", "1"}
                                     : V{"200", "1000", "2.9", "555", "120", "30", "0.0", "1"};
        EXPECT_EQ(seen, expected) << c.value;
    }
}

// StartJob and OpenFiles are checked up to their hooks, so no job is run and no set file is read.
TEST_F(MainFormTest, JobAndSetFileReachTheirHooks)
{
    framework::TOrvoContract got;
    form->StartJobHook = [&](TMainForm&, const framework::TOrvoContract& c) { got = c; };
    framework::TOrvoContract contract;
    contract.Active = true;
    contract.Batch = true;
    contract.JobFile = "/jobs/a.roddierset";
    form->StartJob(contract);
    EXPECT_TRUE(got.Active);
    EXPECT_EQ(got.JobFile, "/jobs/a.roddierset");
    // The form keeps the contract as well as handing it to the hook.
    EXPECT_EQ(form->Contract.JobFile, "/jobs/a.roddierset");

    std::string opened;
    form->OpenSetHook = [&](TMainForm&, const std::string& file) { opened = file; };
    // The extension is compared without regard to case, so "two.RODDIERSET" counts and, as the
    // later of the two sets, is what remains. "b.roddierset.bak" must not count, or it would have
    // replaced that name.
    form->OpenFiles({"x.fit", "one.roddierset", "two.RODDIERSET", "b.roddierset.bak"});
    EXPECT_EQ(opened, "two.RODDIERSET");
    EXPECT_EQ(form->SetFileName, ""); // named by the set reader once the set has opened
}

} // namespace

// Runs the same menu action three times: with no file, with a file that the system refuses to
// open, and with one that it opens.
TEST_F(MainFormTest, UserGuideMissingOrNotOpenable)
{
    const std::string path = framework::UserGuidePath("OrvoRoddier");
    platform::DeleteFile(path);
    // Both lists are declared before the answers because the lambdas refer to them, and one lambda
    // also decides by the state of errors.
    std::vector<std::string> errors, opened;
    platform::TScopedDialogAnswers answers({.Error = [&](QWidget*, const std::string& title, const std::string& text)
                                            { errors.push_back(title + ": " + text); },
                                            .OpenDocument =
                                                [&](const std::string& file)
                                            {
                                                opened.push_back(file);
                                                return !errors.empty(); // refused once, then opened
                                            }});
    form->actUserGuide->trigger();
    // Checked with an assertion because the next line reads the first entry.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "User guide: User guide not found:\r\n" + path);
    EXPECT_TRUE(opened.empty());
    // The folder of the guide may not exist in a test run, and writing the file doesn't rely on it
    // being there.
    std::filesystem::create_directories(platform::ExtractFilePath(path));
    WriteTextFile(path, "%PDF-1.4\n");
    // Emptying the list also resets the fake viewer: it refuses while no error is recorded and
    // accepts after that. Without this line the error from the missing file would make the first
    // opening succeed.
    errors.clear();
    form->actUserGuide->trigger(); // no handler: refused
    const std::string whereItIs = "Open the user guide with a PDF viewer: " + path;
    EXPECT_EQ(errors, std::vector<std::string>{"User guide: PDF extension not associated.\r\n" + whereItIs});
    form->actUserGuide->trigger(); // opened, no further box
    // Both attempts handed over the same path. The single error left over belongs to the refused
    // one.
    EXPECT_EQ(opened, (std::vector<std::string>{path, path}));
    EXPECT_EQ(errors.size(), 1u);
    platform::DeleteFile(path);
}
