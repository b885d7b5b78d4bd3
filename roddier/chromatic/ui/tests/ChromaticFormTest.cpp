// The chromatic window offscreen: its controls, defaults and hints, the layout of the input page,
// the hand-over of the instrument, loading colour FITS and raster pairs (against PIL), the number
// fields, an analysis of a generated colour pair with known truth driven through the buttons, the
// busy guard and the discarded result, the texts of a fixed result against golden files, the
// report, and the calibration box.

#include "framework/views/OrvoFormFit.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/UserDecimal.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "roddier/chromatic/ui/ChromaticFormUnit.h"
#include "roddier/shared/FrameCalibration.h"
#include "roddier/views/FrameCalibrationFormUnit.h"
#include "roddier/views/GuiLayout.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace roddier
{
namespace
{

namespace ot = orvo::testing;

// The colour pair of the chromatic generator (EXTRA in pupil orientation, so the window's
// rotation is switched off for it).
struct TPairFiles
{
    // Dir also holds the files the loading tests open beside the pair: intra.png, extra.png,
    // mono.fits and gain.fits.
    std::string Dir, Intra, Extra;
    // The parsed truth.json. SetupForPair takes the optics from it, and the analysis test takes
    // each channel's expected spherical term.
    nlohmann::json Truth;
};

const TPairFiles& PairFiles()
{
    // The lambda runs on the first call only, so all tests of one process share the same directory
    // and the truth is parsed once.
    static const TPairFiles files = []
    {
        TPairFiles f;
        f.Dir = ot::GeneratedDir("roddier/chromatic/tests/chromatic_pair_gen.py");
        f.Intra = f.Dir + "/intra.fits";
        f.Extra = f.Dir + "/extra.fits";
        f.Truth = nlohmann::json::parse(ot::ReadTextFile(f.Dir + "/truth.json"));
        return f;
    }();
    return files;
}

// Every box the window raises, as "title|text".
struct TBoxes
{
    // The tests clear this list before a step and then check its size, so an unexpected extra box
    // fails a test just as a missing one does.
    std::vector<std::string> Seen;
    // The lambdas capture this, so a TBoxes has to stay where it was built; a copy would go on
    // writing to the first object. Being declared after Seen, the answers are also destroyed
    // before it.
    platform::TScopedDialogAnswers Answers{platform::TDialogAnswers{
        .Warn = [this](QWidget*, const std::string& t, const std::string& m) { Seen.push_back(t + "|" + m); },
        .Error = [this](QWidget*, const std::string& t, const std::string& m) { Seen.push_back(t + "|" + m); },
        .Inform = [this](QWidget*, const std::string& t, const std::string& m) { Seen.push_back(t + "|" + m); }}};
};

// Gives the form the generator's own optics, with binning 1 and no obstruction. The results in
// micrometres and nanometres depend on them, so a test that compares with the truth calls this
// before it analyses.
void SetupForPair(TChromaticForm& f)
{
    TChromaticSolverOptions o = DefaultChromaticOptions();
    o.RotateExtra = false;
    f.SetInstrument(o, PairFiles().Truth["aperture_mm"], PairFiles().Truth["focal_mm"], PairFiles().Truth["pixel_um"],
                    1, 0);
}

std::string Hint(const QWidget* w)
{
    return w->toolTip().toStdString();
}

TEST(ChromaticForm, ControlsDefaultsAndHints)
{
    TChromaticForm f;
    EXPECT_EQ(f.windowTitle(), "Chromatic aberration analysis - INTRA/EXTRA pair");
    struct TRow
    {
        QWidget* Control;
        const char* Text;
        // Text and HintStart are compared as prefixes, so a row needs only the beginning of a long
        // caption or hint.
        const char* HintStart;
    };
    const TRow rows[] = {
        {f.btLoadIntra, "Load colour INTRA...", ""},
        {f.btLoadExtra, "Load colour EXTRA...", ""},
        {f.lblIntraFile, "not loaded", ""},
        {f.lblExtraFile, "not loaded", ""},
        {f.edAperture, "200", "Clear aperture of the telescope [mm]."},
        {f.edFocalLength, "1000", "Effective focal length at the camera [mm] (including a Barlow"},
        {f.edPixelSize, "2.9", "Physical pixel size of the colour camera [um] (without binning)."},
        {f.edBinning, "1", "Binning used for the images (1 = none)."},
        {f.lblObstruction, "Central obstruction [%]:", ""},
        {f.edObstruction, "0", "Diameter of the central obstruction in % of the aperture diameter; 0 for a refractor."},
        {f.lblWavelengthHead, "Wavelength [nm]", ""},
        {f.lblWeightHead, "Weight", ""},
        {f.lblWeightsNote, "Weights are normalized automatically before use.", ""},
        {f.edLambdaB, "486.1", "Effective wavelength of the blue channel [nm] (camera filter"},
        {f.edLambdaG, "546.1", "Effective wavelength of the green channel [nm]; the focus shifts and RC"},
        {f.edLambdaR, "656.3", "Effective wavelength of the red channel [nm]."},
        {f.edWeightB, "0.25", "Spectral weight of the blue channel in the polychromatic Strehl"},
        {f.edWeightG, "0.50", "Spectral weight of the green channel (normalized automatically)."},
        {f.edWeightR, "0.25", "Spectral weight of the red channel (normalized automatically)."},
        {f.edBayerPattern, "", "Bayer pattern of a raw colour image (RGGB, BGGR, GRBG or GBRG)"},
        {f.lblThreshold, "Disc threshold [%]:", ""},
        {f.edThreshold, "15", "Auxiliary threshold of the disc measurement in each channel"},
        {f.lblIterations, "Iterations:", ""},
        {f.edIterations, "2500", "Number of SOR iterations of each channel (default 2500)."},
        {f.lblZernikeOrder, "Max Zernike order:", ""},
        {f.edZernikeOrder, "6", "Highest radial order of the fitted Zernike polynomials."},
        {f.cbRotateExtra, "Rotate EXTRA 180 degrees for pupil mapping", ""},
        {f.cbAutoCollimation, "Autocollimation (double-pass)", ""},
        {f.lblLinearNote, "Use linear RGB data. Avoid clipped channels and camera gamma or white-balance processing.",
         ""},
        {f.btAnalyze, "Analyze chromatic aberration", ""},
        {f.lblExplain[0], "The same two colour frames are split into B/G/R; each channel gets its own disc", ""},
        {f.lblExplain[1], "RC = (|B-G|+|R-G|)/(2T) and RCMaxGreen = max|C-G|/T use the B and R longitudinal", ""},
        {f.lblExplain[2], "Outputs: RC, RCMaxGreen, focus relative to green, per-channel RMS/PV", ""},
        {f.btSave, "Save results...", ""},
        {f.btClose, "Close", ""},
        {f.StatusBar, "Load a colour INTRA/EXTRA pair.", ""},
        {f.lblSummary[0], "RC (sum) / RCMaxGreen (worst channel):", "RC = (|B-G| + |R-G|) / (2T): sum of both"},
        {f.lblSummary[1], "Polychromatic Strehl, common plane at green focus (0.000 um):",
         "Green focus: one image plane for all channels, placed at the G focus."},
        {f.lblSummary[2], "Weighted RMS at best common focus:", ""},
        {f.lblSummary[3], "Polychromatic Strehl at best common focus:", "Best common focus: one image plane"},
        {f.lblSummary[4], "Weighted RMS at green focus:", ""},
        {f.lblSummary[5], "Relative secondary spectrum |B-R|/(2f):",
         "Half of the B-R longitudinal focus difference divided by the focal length."},
    };
    for (const TRow& r : rows)
    {
        QString text;
        // The cast that succeeds decides where the text comes from. QAbstractButton covers push
        // buttons and check boxes alike; a control of another type would leave the text empty.
        if (auto* b = qobject_cast<QAbstractButton*>(r.Control))
            text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(r.Control))
            text = l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(r.Control))
            text = e->text();
        const std::string name = r.Control->objectName().toStdString();
        // With position 0, rfind can match at the start only: 0 means the caption begins with the
        // expected text, npos that it does not.
        EXPECT_EQ(text.toStdString().rfind(r.Text, 0), 0u) << name << ": " << text.toStdString();
        EXPECT_EQ(Hint(r.Control).rfind(r.HintStart, 0), 0u) << name << ": " << Hint(r.Control);
    }
    // The line break is part of the search, so the formula has to begin a line of its own inside
    // the hint.
    EXPECT_NE(Hint(f.lblSummary[0]).find("\r\nT = 2*lambdaG*N^2."), std::string::npos);
    EXPECT_TRUE(f.btAnalyze->font().bold());
    EXPECT_TRUE(f.lblSummary[2]->font().bold());
    EXPECT_TRUE(f.cbRotateExtra->isChecked());
    EXPECT_FALSE(f.cbAutoCollimation->isChecked());
    // The form was never shown, so isVisible would be false for every child; isHidden reports the
    // control's own hidden flag. The hidden iterations field still counts: SetInstrument writes it
    // and the analysis refuses a bad value in it.
    EXPECT_TRUE(f.edIterations->isHidden());
    EXPECT_TRUE(f.lblZernikeOrder->isHidden());
    EXPECT_EQ(f.cbPhotometricCalibration->text(), "Photometric calibration");
    EXPECT_EQ(f.rbMode->title(), "Mode");
    EXPECT_EQ(f.rbModeSor->text(), "SOR Neumann (fast)");
    EXPECT_EQ(f.rbModeDm->text(), "DM (Diffraction Model)");
    EXPECT_TRUE(f.rbModeSor->isChecked());
    ASSERT_EQ(f.cbFitsLayout->count(), 5);
    EXPECT_EQ(f.cbFitsLayout->currentIndex(), 0);
    // The expected width goes through the same scaling as the form's, so the check does not depend
    // on the screen resolution of the test machine.
    EXPECT_EQ(f.cbFitsLayout->width(), ScaleDesignPx(175));
    EXPECT_EQ(f.cbFitsLayout->itemText(1), "RGB planes (NAXIS3)");
    EXPECT_EQ(f.cbFitsLayout->itemText(4), "Monochrome copy");
    using L = framework::TFitsColorLayout;
    // The first five entries belong to the items 0 to 4 of the box. For i = 5 the loop asks for
    // item 9, which does not exist, and the sixth entry expects the automatic layout.
    const L layouts[] = {L::fclAuto, L::fclRGBPlanes, L::fclRGBInterleaved, L::fclBayer, L::fclMono, L::fclAuto};
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(ChromaticFitsLayoutOfItem(i == 5 ? 9 : i), layouts[i]) << i;
    EXPECT_EQ(f.pcPages->tabText(0), "Input and parameters");
    EXPECT_EQ(f.pcPages->tabText(1), "Results");
    EXPECT_EQ(f.gbImages->title(), "Colour INTRA / EXTRA images");
    EXPECT_EQ(f.gbChannels->title(), "Spectral channels");
    EXPECT_EQ(f.gbSettings->title(), "Image and solver settings");
    EXPECT_EQ(f.gbSummary->title(), "Summary metrics");
    EXPECT_FALSE(f.btSave->isEnabled());
    EXPECT_TRUE(f.MemoResults->isReadOnly());
    // Names and patterns alternate between the bars. The four pairs are all supported images,
    // FITS, raster and all files, the first one joining the patterns of the next two.
    EXPECT_EQ(f.OpenFilter,
              "Supported images|*.fit;*.fits;*.fts;*.bmp;*.png;*.jpg;*.jpeg;*.tif;*.tiff|FITS|*.fit;*.fits;"
              "*.fts|Raster images|*.bmp;*.png;*.jpg;*.jpeg;*.tif;*.tiff|All files|*.*");
    EXPECT_EQ(f.StoredOptions().ZernikeOrder, DefaultChromaticOptions().ZernikeOrder);
}

TEST(ChromaticForm, InputPageInOneRowWideAndTwoRowsNarrow)
{
    TChromaticForm f;
    // The form is shown because the layout follows resize events, which Qt holds back for a hidden
    // window.
    f.show();
    for (int32_t w : {1300, 700})
    {
        f.resize(w, 720);
        // The pending resize and layout events must be delivered before the geometry is read;
        // otherwise the positions of the previous width would be compared.
        QApplication::processEvents();
        const bool wide = w == 1300;
        const QRect inst = f.gbInstrument->geometry(), chan = f.gbChannels->geometry(), set = f.gbSettings->geometry();
        if (wide)
        {
            EXPECT_EQ(chan.y(), inst.y());
            EXPECT_EQ(set.y(), inst.y());
            // QRect::right() is x + width - 1, so the 1 gives the edge just past the group. A
            // group at x = 100 that is 50 wide has right() 149 and ends at 150; from there the
            // scaled margin of 12 must reach the panel's edge.
            EXPECT_EQ(set.right() + 1 + ScaleDesignPx(12), f.pnInput->width()) << "settings at the right edge";
        }
        else
        {
            EXPECT_GT(chan.y(), inst.bottom()) << "spectral group under the instrument";
            // The instrument and channel groups stand one above the other here, so the wider of
            // the two sets the limit for the settings group.
            EXPECT_GT(set.x(), std::max(inst.right(), chan.right())) << "settings to their right";
        }
        EXPECT_EQ(f.gbImages->width(), f.pnInput->width() - 2 * ScaleDesignPx(12));
        EXPECT_LE(f.cbPhotometricCalibration->geometry().right(), f.gbImages->width());
        // The file label must end before the calibration box begins, so that a long file name
        // cannot run underneath it.
        EXPECT_LE(f.lblIntraFile->geometry().right(), f.cbPhotometricCalibration->x());
        EXPECT_LE(f.btAnalyze->width(), ScaleDesignPx(440));
        EXPECT_GT(f.btAnalyze->y(), std::max({inst.bottom(), chan.bottom(), set.bottom()}));
        // The inner panel grows to what the page needs, so the scroll box scrolls.
        EXPECT_GE(f.pnInput->height(), f.lblExplain[2]->geometry().bottom());
        if (!wide)
        {
            // With the groups stacked at 700 px, the page needs more height than the 720 px window
            // offers, which is the case where scrolling has to work.
            EXPECT_GT(f.pnInput->height(), f.sbInput->viewport()->height());
        }
        std::vector<std::string> findings;
        framework::AuditChildBoundsForm(&f, "", findings);
        // The streamed part is evaluated only when the expectation fails, so front() is not called
        // on an empty list. The checks of boxes.Seen further down rely on the same rule.
        EXPECT_TRUE(findings.empty()) << findings.front();
        platform::testing::KeepShot(&f, "chromatic_form_input_" + std::to_string(w));
    }
    // The summary labels follow the group's width.
    f.pcPages->setCurrentWidget(f.tsResults);
    QApplication::processEvents();
    // The label is 12 design pixels narrower than the group but at least 50 px wide: without
    // scaling, a group of 900 px gives 888 px.
    EXPECT_EQ(f.lblSummary[5]->width(), std::max(50, f.gbSummary->width() - ScaleDesignPx(12)));
}

TEST(ChromaticForm, SetInstrumentByItsSteps)
{
    struct TCase
    {
        double Aperture, Focal, Pixel, Binning, Obstruction;
        bool Advanced;
        // Sign goes in and ExpectedSign must be stored. -1 stays, while 0 and 7 both become 1, so
        // the cases leave nothing but a sign of 1 or -1 in the options.
        int32_t Sign, ExpectedSign, Iterations, Order;
        const char *ApertureText, *ObstructionText, *IterationsText, *OrderText;
    };
    const TCase cases[] = {
        {150.25, 1200, 3.7612, 2, 25, false, -1, -1, 3000, 10, "150.25", "25", "3000", "10"},
        {0, -5, 0, 0, 0, true, 0, 1, 0, 0, "200", "0", "2500", "6"},       // nothing written, sign 0 -> +1
        {80, 500, 2.4, 1, -1, false, 7, 1, 400, 4, "80", "0", "400", "4"}, // a negative obstruction stays
    };
    for (const TCase& c : cases)
    {
        // A fresh form for each case, so that a field SetInstrument leaves alone shows its default
        // and not the text of the previous case.
        TChromaticForm f;
        TChromaticSolverOptions o = DefaultChromaticOptions();
        o.UseAdvancedSolver = c.Advanced;
        o.DefocusSign = c.Sign;
        o.SorIterations = c.Iterations;
        o.ZernikeOrder = c.Order;
        // The two boxes always get opposite values, and these swap between the cases. Options
        // handed to the wrong box would therefore be noticed.
        o.RotateExtra = !c.Advanced;
        o.Autocollimation = c.Advanced;
        f.SetInstrument(o, c.Aperture, c.Focal, c.Pixel, c.Binning, c.Obstruction);
        EXPECT_EQ(f.edAperture->text().toStdString(), c.ApertureText);
        EXPECT_EQ(f.edObstruction->text().toStdString(), c.ObstructionText);
        EXPECT_EQ(f.edIterations->text().toStdString(), c.IterationsText);
        EXPECT_EQ(f.edZernikeOrder->text().toStdString(), c.OrderText);
        EXPECT_EQ(f.rbModeDm->isChecked(), c.Advanced);
        EXPECT_EQ(f.StoredOptions().DefocusSign, c.ExpectedSign);
        EXPECT_EQ(f.cbRotateExtra->isChecked(), !c.Advanced);
        EXPECT_EQ(f.cbAutoCollimation->isChecked(), c.Advanced);
    }
    TChromaticForm f;
    // The zeros for aperture and binning leave those fields alone. The pixel size is rounded to
    // three decimals, so 3.7612345 becomes 3.761.
    f.SetInstrument(DefaultChromaticOptions(), 0, 1000, 3.7612345, 0, 0);
    EXPECT_EQ(f.edPixelSize->text(), "3.761");
    // The separator setting outlives the call that needs it, so it is reset with '\0' at once; the
    // later tests would otherwise format their numbers with a comma.
    platform::SetUserDecimalSeparator(',');
    f.SetInstrument(DefaultChromaticOptions(), 0, 1000, 3.7612345, 0, 0);
    platform::SetUserDecimalSeparator('\0');
    EXPECT_EQ(f.edPixelSize->text(), "3,761");
}

TEST(ChromaticForm, NumberFieldsReadBothSeparators)
{
    struct TDecimal
    {
        const char* Text;
        double Fallback, Expected;
    };
    // In "1,000.5" the comma counts as a decimal separator too, which leaves two of them and no
    // valid number, so the fallback 7 is returned; digit grouping is not understood. "-3" passes,
    // because the function checks no range.
    const TDecimal decimals[] = {{"12.5", 0, 12.5}, {" 12,5 ", 0, 12.5}, {"", 0.25, 0.25}, {"abc", 15, 15},
                                 {"1,000.5", 7, 7}, {"-3", 0, -3},       {"1e3", 0, 1000}};
    for (const TDecimal& d : decimals)
        EXPECT_EQ(ChromaticDecimalField(d.Text, d.Fallback), d.Expected) << d.Text;
    struct TInteger
    {
        const char* Text;
        int32_t Expected;
    };
    // "2.5" is refused as a whole and not cut to 2. "-4" comes back unchanged: this function does
    // not check ranges, and the -1 for invalid text is itself an ordinary negative number that the
    // later option check has to refuse.
    const TInteger integers[] = {{"2500", 2500}, {" 8 ", 8}, {"", -1}, {"2.5", -1}, {"x", -1}, {"-4", -4}};
    for (const TInteger& i : integers)
        EXPECT_EQ(ChromaticIntegerField(i.Text), i.Expected) << i.Text;
}

TEST(ChromaticForm, LoadPairFilesChecksBothBeforeReplacing)
{
    const TPairFiles& p = PairFiles();
    TChromaticForm f;
    f.LoadPairFiles(p.Intra, p.Extra);
    EXPECT_EQ(f.IntraFile(), p.Intra);
    EXPECT_EQ(f.lblIntraFile->text(), "intra.fits");
    // The label shows the bare file name, so the hint is where the full path can be read.
    EXPECT_EQ(Hint(f.lblIntraFile), p.Intra);
    EXPECT_EQ(f.lblExtraFile->text(), "extra.fits");
    EXPECT_EQ(f.IntraInfo().Layout, framework::TFitsColorLayout::fclRGBPlanes);
    EXPECT_EQ(f.IntraImage().Red.Width(), 96);
    EXPECT_EQ(f.CalibrationNote(), "");
    // A monochrome frame dressed as RGB and planes that differ only by gain: refused, the pair kept.
    for (const char* bad : {"/mono.fits", "/gain.fits"})
    {
        const std::string path = p.Dir + bad;
        // LoadPairFiles lets the exception out to its caller, whereas the load buttons turn the
        // same refusal into a box, as LoadButtonsAndBadImages shows.
        EXPECT_THROW(f.LoadPairFiles(p.Intra, path), platform::Exception) << bad;
        EXPECT_EQ(f.ExtraFile(), p.Extra) << bad;
        EXPECT_EQ(f.lblExtraFile->text(), "extra.fits");
    }
    // The first file good, the second bad: neither replaces the loaded pair.
    TChromaticForm g;
    // The empty second name skips that side, so g holds an INTRA image only.
    g.LoadPairFiles(p.Intra, "");
    // The EXTRA file is a valid colour image and is offered as INTRA on purpose: had the first
    // image been stored before the second was checked, IntraFile would now name another file.
    EXPECT_THROW(g.LoadPairFiles(p.Extra, p.Dir + "/mono.fits"), platform::Exception);
    EXPECT_EQ(g.IntraFile(), p.Intra);
    EXPECT_EQ(g.ExtraFile(), "");
    EXPECT_EQ(g.lblExtraFile->text(), "not loaded");
}

TEST(ChromaticForm, RasterPlanesAreTheBlueGreenRedBytesOfThePicture)
{
    const TPairFiles& p = PairFiles();
    ot::TTempDir tmp;
    TChromaticForm f;
    f.LoadPairFiles(p.Dir + "/intra.png", "");
    const TFitsRGBImage& img = f.IntraImage();
    EXPECT_EQ(f.IntraInfo().Layout, framework::TFitsColorLayout::fclRGBInterleaved);
    EXPECT_EQ(f.IntraInfo().Planes, 3);
    EXPECT_EQ(f.IntraInfo().Width, 96);
    // A picture brings no FITS header, so the loader fills in the axis lengths itself. BitPix
    // stays 0, a value the FITS standard does not allow, so such a header cannot be taken for one
    // read from a FITS file.
    EXPECT_EQ(f.IntraHeader().NAxis1, 96);
    EXPECT_EQ(f.IntraHeader().NAxis2, 96);
    EXPECT_EQ(f.IntraHeader().BitPix, 0);
    const std::string bin = tmp / "planes.bin";
    {
        // The inner block closes the stream before Python opens the file; without it the last
        // buffered bytes could be missing.
        std::ofstream out(bin, std::ios::binary);
        // The planes are written one after another as raw doubles, red first: 3 x 96 x 96 values
        // of 8 bytes, 221,184 bytes in all. The script's reshape relies on this order.
        for (const TDoubleImage* plane : {&img.Red, &img.Green, &img.Blue})
            out.write(reinterpret_cast<const char*>(plane->Data()), std::streamsize(plane->Size() * sizeof(double)));
    }
    // Pillow delivers rows, columns, colours. The moveaxis call puts the colour first to match the
    // file, and the script prints the largest absolute difference over all pixels.
    const std::string script = "import sys, numpy as np\n"
                               "from PIL import Image\n"
                               "a = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(float)\n"
                               "b = np.fromfile(sys.argv[2], dtype='<f8').reshape(3, a.shape[0], a.shape[1])\n"
                               "print(np.abs(np.moveaxis(a, 2, 0) - b).max())\n";
    const ot::TToolResult run = ot::RunTool({ot::Python(), "-c", script, p.Dir + "/intra.png", bin}, {}, 60000);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // Exact equality is right here, since every 8-bit value fits a double without rounding.
    EXPECT_EQ(std::stod(run.Output), 0.0) << run.Output;
}

TEST(ChromaticForm, LoadButtonsAndBadImages)
{
    const TPairFiles& p = PairFiles();
    ot::TTempDir tmp;
    // A 15 x 15 picture, a Bayer FITS without a pattern.
    const std::string script =
        "import sys, numpy as np\n"
        "from PIL import Image\n"
        "from astropy.io import fits\n"
        "Image.fromarray(np.zeros((15, 15, 3), np.uint8), 'RGB').save(sys.argv[1] + 'small.png')\n"
        "r = np.random.default_rng(1).normal(100, 5, (64, 64)).astype(np.float32)\n"
        "fits.PrimaryHDU(r).writeto(sys.argv[1] + 'raw.fits')\n";
    // The script joins the folder and the file names without a separator, so it relies on
    // tmp.Path() ending in one.
    ASSERT_EQ(ot::RunTool({ot::Python(), "-c", script, tmp.Path()}, {}, 60000).ExitCode, 0);
    TChromaticForm f;
    std::string next;
    std::vector<std::string> titles;
    TBoxes boxes;
    // Installed on top of TBoxes, and the test needs both: this one answers the open dialog with
    // the current value of next, while TBoxes goes on recording the boxes. An empty next would
    // play a cancelled dialog.
    platform::TScopedDialogAnswers open(platform::TDialogAnswers{.OpenFiles = [&](QWidget*, platform::TOpenDialog& d)
                                                                 {
                                                                     titles.push_back(d.Title);
                                                                     d.FileName = next;
                                                                     return !next.empty();
                                                                 }});
    next = p.Intra;
    f.btLoadIntraClick();
    EXPECT_EQ(f.StatusBar->text(), "INTRA loaded: 96 x 96 px.");
    next = p.Dir + "/extra.png";
    f.btLoadExtraClick();
    EXPECT_EQ(f.StatusBar->text(), "EXTRA loaded: 96 x 96 px.");
    // The titles, in the order of the clicks, show that each button opened its own dialog.
    EXPECT_EQ(titles, (std::vector<std::string>{"Load colour INTRA-focal image", "Load colour EXTRA-focal image"}));
    EXPECT_TRUE(boxes.Seen.empty());
    struct TBad
    {
        std::string File;
        bool Extra;
        std::string Box;
    };
    // The planes of small.png are all zero as well as small, yet the expected text is the one
    // about the size. For the other two files only the title is fixed; the rest of the text is
    // left open.
    const TBad bad[] = {
        {tmp / "small.png", false, "INTRA image|The image is too small."},
        {p.Dir + "/mono.fits", true, "EXTRA image|"},
        {tmp / "missing.png", true, "EXTRA image|"},
    };
    for (const TBad& b : bad)
    {
        boxes.Seen.clear();
        next = b.File;
        b.Extra ? f.btLoadExtraClick() : f.btLoadIntraClick();
        ASSERT_EQ(boxes.Seen.size(), 1u) << b.File;
        EXPECT_EQ(boxes.Seen[0].rfind(b.Box, 0), 0u) << boxes.Seen[0];
        // Checked after every refusal: a failed load must leave both sides as they were, and not
        // only the side that was clicked.
        EXPECT_EQ(f.IntraFile(), p.Intra);
        EXPECT_EQ(f.ExtraFile(), p.Dir + "/extra.png");
    }
    // A Bayer mosaic without a pattern: the decoder's text; with the pattern typed (trimmed and
    // upper-cased) it decodes.
    f.cbFitsLayout->setCurrentIndex(3);
    boxes.Seen.clear();
    // The file holds a single 64 x 64 plane and no pattern card, so the pattern can come from the
    // edit field only.
    next = tmp / "raw.fits";
    f.btLoadIntraClick();
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].rfind("INTRA image|", 0), 0u);
    EXPECT_NE(boxes.Seen[0].find("Bayer"), std::string::npos) << boxes.Seen[0];
    f.edBayerPattern->setText("  rggb ");
    boxes.Seen.clear();
    f.btLoadIntraClick();
    EXPECT_TRUE(boxes.Seen.empty()) << boxes.Seen.front();
    EXPECT_EQ(f.IntraInfo().Layout, framework::TFitsColorLayout::fclBayer);
    EXPECT_EQ(f.IntraFile(), tmp / "raw.fits");
}

// ---- analysis through the buttons -----------------------------------------------------------------

TEST(ChromaticForm, AnalyzeAGeneratedPairAndSaveTheReport)
{
    const TPairFiles& p = PairFiles();
    ot::TTempDir tmp;
    TChromaticForm f;
    f.resize(1200, 760);
    f.show();
    SetupForPair(f);
    TBoxes boxes;
    // Only one image: the failure box.
    f.LoadPairFiles(p.Intra, "");
    QTest::mouseClick(f.btAnalyze, Qt::LeftButton);
    EXPECT_EQ(boxes.Seen,
              (std::vector<std::string>{"Chromatic analysis|Load both INTRA and EXTRA colour images first."}));
    EXPECT_EQ(f.StatusBar->text(), "Analysis failed.");
    // The failure path has to release the window as well: a button or page left disabled here
    // would make a second attempt impossible.
    EXPECT_TRUE(f.btAnalyze->isEnabled());
    EXPECT_TRUE(f.sbInput->isEnabled());

    f.LoadPairFiles(p.Intra, p.Extra);
    std::vector<std::string> progress;
    // The handler stays installed for the rest of the test and refers to local variables, which is
    // sound because they live as long as the form's last analysis.
    f.OnProgress = [&](const std::string& m)
    {
        progress.push_back(m);
        EXPECT_TRUE(f.Busy());
        EXPECT_FALSE(f.btAnalyze->isEnabled());
        EXPECT_FALSE(f.sbInput->isEnabled());
        f.btAnalyzeClick(); // the busy guard: ignored
    };
    QTest::mouseClick(f.btAnalyze, Qt::LeftButton);
    // The list was not cleared, so its one entry is still the box about the missing image; the
    // successful analysis adds none.
    ASSERT_EQ(boxes.Seen.size(), 1u) << boxes.Seen.back();
    // The nested clicks add no messages. If the busy guard let one through, that analysis would
    // report its own progress and the count would exceed three.
    EXPECT_EQ(progress.size(), 3u);
    EXPECT_EQ(f.StatusBar->text(), "Chromatic analysis completed.");
    const TChromaticResult& r = f.Result();
    ASSERT_TRUE(r.Valid);
    EXPECT_EQ(f.pcPages->currentWidget(), f.tsResults);
    EXPECT_TRUE(f.btSave->isEnabled());
    // The truth of the generator: foci relative to green and each channel's spherical term.
    for (int32_t c = 0; c < 3; ++c)
    {
        const nlohmann::json& t = p.Truth["channels"][c];
        const TChromaticChannelResult& ch = r.Channels[size_t(c)];
        const double sph = t["spherical_nm"];
        // The tolerance is 10 % of the truth but at least 5 nm: a term of 30 nm may be off by 5
        // nm, one of 80 nm by 8 nm.
        EXPECT_NEAR(ch.SphericalNm, sph, std::max(5.0, 0.1 * std::fabs(sph))) << c;
    }
    // The expected shift is the length of the vector (0.5, 0.3), about 0.583 px, so results from
    // 0.383 to 0.783 px pass.
    EXPECT_NEAR(r.LateralShiftPx, std::hypot(0.5, 0.3), 0.2);
    // What the window shows is the result's text.
    const std::vector<TChromaticGridRow> grid = f.GridRows();
    ASSERT_EQ(grid.size(), 4u);
    EXPECT_EQ(grid[0], ChromaticGridHeader());
    // Row 0 is the header and the channels follow as blue, green, red, so green with channel index
    // 1 stands in row 2.
    EXPECT_EQ(grid[2], ChromaticGridChannelRow(r.Channels[1], TChromaticChannel::ccGreen));
    EXPECT_EQ(f.lblSummary[3]->text().toStdString(), ChromaticSummaryCaptions(r)[3]);
    EXPECT_EQ(f.MemoResults->toPlainText().split('\n').first(), "Notes");
    EXPECT_EQ(f.GridChannels->columnCount(), 14);
    // Width rules: every column at least its design width and its text (up to 300 design px);
    // the last one takes the rest of the grid, at least its text width within 115..300.
    int32_t others = 0;
    for (int32_t c = 0; c < 13; ++c)
    {
        const int32_t w = f.GridChannels->columnWidth(c);
        EXPECT_GE(w, ScaleDesignPx(ChromaticGridDesignWidths()[size_t(c)])) << c;
        // This is a lower bound with a cap: a text 200 px wide must fit completely, while one of
        // 340 px requires only 300 px (without scaling).
        EXPECT_GE(w, std::min(GridColumnTextWidth(f.GridChannels, c), ScaleDesignPx(300))) << c;
        others += w;
    }
    // Without scaling, a last text 90 px wide gives a minimum of 115. If the viewport is 1150 px
    // wide and the other columns take 900, then 1150 - 900 - 2 = 248 remain, and the larger value,
    // 248, is expected.
    const int32_t lastMin = std::clamp(GridColumnTextWidth(f.GridChannels, 13), ScaleDesignPx(115), ScaleDesignPx(300));
    EXPECT_EQ(f.GridChannels->columnWidth(13), std::max(lastMin, f.GridChannels->viewport()->width() - others - 2));
    platform::testing::KeepShot(&f, "chromatic_form_results");

    // The report through the save dialog: the file's lines, LF line ends, the table block.
    std::string saveAs = tmp / "report";
    // saveAs is captured by reference, so the second save below uses its new value. The
    // expectations run in both saves: the second dialog must again propose the plain file name and
    // not the path used last.
    platform::TScopedDialogAnswers save(platform::TDialogAnswers{.SaveFile = [&](QWidget*, platform::TSaveDialog& d)
                                                                 {
                                                                     EXPECT_EQ(d.FileName, "chromatic-analysis.txt");
                                                                     EXPECT_EQ(d.Filter, "Text files (*.txt)|*.txt|All "
                                                                                         "files (*.*)|*.*");
                                                                     d.FileName = saveAs;
                                                                     return true;
                                                                 }});
    QTest::mouseClick(f.btSave, Qt::LeftButton);
    // The dialog returned "report" without an extension, so the form has to append ".txt" before
    // it writes the file and names it in the status.
    const std::string written = tmp / "report.txt";
    EXPECT_EQ(f.StatusBar->text().toStdString(), "Results saved to " + written);
    const std::string text = ot::ReadTextFile(written);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline yields no extra line after the final line end, so lines.back() is the last table row
    // and not an empty string.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // An assertion and not an expectation, because the code below indexes the first five lines,
    // and size() - 4 would wrap round to a huge number for a shorter list.
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0], "ORVORODDIER - CHROMATIC ANALYSIS");
    EXPECT_EQ(lines[1], "INTRA: " + p.Intra);
    EXPECT_EQ(lines[2], "EXTRA: " + p.Extra);
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "Notes");
    // The last four lines are the table, its header and the three channels; 13 tabs separate the
    // 14 columns.
    for (size_t i = lines.size() - 4; i < lines.size(); ++i)
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 13) << lines[i];
    EXPECT_EQ(lines[lines.size() - 4].rfind("Channel\tlambda nm\t", 0), 0u);
    EXPECT_EQ(lines.back().rfind("Red\t", 0), 0u);

    // A report path in a missing folder: the error reaches the application's guard, nothing is
    // reported as saved and nothing is written.
    saveAs = tmp / "missing/report.txt";
    // A marker text: if it is still there after the failed save, the handler did not touch the
    // status.
    f.StatusBar->setText("kept");
    boxes.Seen.clear();
    QTest::mouseClick(f.btSave, Qt::LeftButton);
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_NE(boxes.Seen[0].find("Cannot write the report " + saveAs), std::string::npos) << boxes.Seen[0];
    EXPECT_EQ(f.StatusBar->text(), "kept");
    EXPECT_FALSE(std::filesystem::exists(saveAs));

    // Any later input change clears the result.
    f.edObstruction->setText("5");
    EXPECT_FALSE(f.Result().Valid);
    EXPECT_FALSE(f.btSave->isEnabled());
    EXPECT_TRUE(f.MemoResults->toPlainText().isEmpty());
    // With no result the label falls back to its bare caption, the same text a new form shows.
    EXPECT_EQ(f.lblSummary[0]->text(), "RC (sum) / RCMaxGreen (worst channel):");
    // Row 1 is blue and column 5 its focus relative to green.
    EXPECT_EQ(f.GridRows()[1][5], "");
}

TEST(ChromaticForm, InputChangedDuringTheAnalysisDiscardsTheResult)
{
    const TPairFiles& p = PairFiles();
    TChromaticForm f;
    SetupForPair(f);
    f.LoadPairFiles(p.Intra, p.Extra);
    TBoxes boxes;
    // The change arrives as an event that the progress handler's message pumping delivers.
    bool posted = false;
    // OnProgress runs after the message loop, so a change posted from it waits until the handler
    // pumps messages for a later progress report. By then the analysis is running with the old
    // value.
    f.OnProgress = [&](const std::string&)
    {
        // The flag lets one change through and no more. The input page is disabled at this moment,
        // but that blocks the user's input only; setText still changes the field and raises its
        // signal.
        if (!posted)
            QMetaObject::invokeMethod(
                &f, [&f] { f.edObstruction->setText("5"); }, Qt::QueuedConnection);
        posted = true;
    };
    f.btAnalyzeClick();
    // A discarded result is reported in the status and raises no error box.
    EXPECT_TRUE(boxes.Seen.empty());
    EXPECT_EQ(f.StatusBar->text(), "Inputs changed during the analysis; the result was discarded. Run Analyze again.");
    EXPECT_FALSE(f.Result().Valid);
    EXPECT_FALSE(f.btSave->isEnabled());
    // The changed input itself is kept, so the next Analyze works with the new value.
    EXPECT_EQ(f.edObstruction->text(), "5");
    // An obstruction of 95 % is refused by the engine.
    f.OnProgress = nullptr;
    // 95 is the limit itself, and the range excludes it.
    f.edObstruction->setText("95");
    f.btAnalyzeClick();
    EXPECT_EQ(boxes.Seen,
              (std::vector<std::string>{"Chromatic analysis|Central obstruction must be from 0 to less than 95%."}));
    // An integer field that is no number gives -1, which the option check refuses.
    f.edObstruction->setText("0");
    f.edIterations->setText("many");
    boxes.Seen.clear();
    f.btAnalyzeClick();
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].rfind("Chromatic analysis|", 0), 0u);
    EXPECT_EQ(f.StatusBar->text(), "Analysis failed.");
}

TEST(ChromaticForm, CalibrationBoxReloadPaths)
{
    const TPairFiles& p = PairFiles();
    ot::TTempDir tmp;
    // The test works on copies because it deletes the EXTRA file later on, and the generated pair
    // is shared by the other tests.
    const std::string intra = tmp / "intra.fits", extra = tmp / "extra.fits";
    std::filesystem::copy_file(p.Intra, intra);
    std::filesystem::copy_file(p.Extra, extra);
    TChromaticForm f;
    f.LoadPairFiles(intra, extra);
    TBoxes boxes;
    // The box is set without its click handler, so the explicit call below is the only reload and
    // its effects can be checked alone.
    SetCheckedSilently(f.cbPhotometricCalibration, false);
    f.ReloadForCalibration();
    EXPECT_EQ(f.StatusBar->text(), "Images reloaded uncalibrated.");
    EXPECT_TRUE(boxes.Seen.empty());
    // Ticked with a configured bias: both images reloaded calibrated, the note in the status.
    {
        ot::TScopedEnv noIni("RODDIER_TEST_CALIBRATION", "1");
        const std::string bias = tmp / "bias.fits";
        // The bias has three planes of 96 x 96 pixels, the shape of the images, and the value 10
        // everywhere, which makes the expected change of each pixel known.
        const std::string script = "import sys, numpy as np\n"
                                   "from astropy.io import fits\n"
                                   "fits.PrimaryHDU(np.full((3, 96, 96), 10, np.float32)).writeto(sys.argv[1])\n";
        ASSERT_EQ(ot::RunTool({ot::Python(), "-c", script, bias}, {}, 60000).ExitCode, 0);
        TFrameCalibrationSettings settings;
        settings.Enabled = true;
        settings[TCalibrationFrameKind::cfkBias] = {bias};
        SetCalibrationSettings(settings);
        // Read now, because the reload replaces the image this value comes from.
        const double before = f.IntraImage().Green[40][40];
        SetCheckedSilently(f.cbPhotometricCalibration, true);
        f.ReloadForCalibration();
        // The settings live outside the form, so they are emptied as soon as the reload is done
        // and do not reach the later tests.
        SetCalibrationSettings({});
        EXPECT_TRUE(boxes.Seen.empty()) << boxes.Seen.front();
        // The note begins with a comma because it is appended to a status sentence, as the next
        // expectation does.
        EXPECT_EQ(f.CalibrationNote().rfind(", calibrated: bias", 0), 0u) << f.CalibrationNote();
        EXPECT_EQ(f.StatusBar->text().toStdString(),
                  "Images reloaded with the photometric calibration" + f.CalibrationNote() + ".");
        EXPECT_NEAR(f.IntraImage().Green[40][40], before - 10, 1e-3);
    }
    // A failing reload with the calibration on: its box, the switch turned off quietly and the
    // reload repeated uncalibrated, which fails again; the loaded pair stays.
    std::filesystem::remove(extra);
    SetCheckedSilently(f.cbPhotometricCalibration, true);
    f.StatusBar->setText("kept");
    f.ReloadForCalibration();
    // Two boxes prove the two attempts: the first comes from the calibrated reload, the second
    // from the repetition without calibration.
    ASSERT_EQ(boxes.Seen.size(), 2u);
    EXPECT_EQ(boxes.Seen[0].rfind("Photometric calibration|", 0), 0u);
    EXPECT_NE(boxes.Seen[0].find("\r\nThe calibration is switched off and the images are reloaded uncalibrated."),
              std::string::npos);
    EXPECT_EQ(boxes.Seen[1].rfind("Reloading images|", 0), 0u);
    EXPECT_FALSE(f.cbPhotometricCalibration->isChecked());
    EXPECT_EQ(f.ExtraFile(), extra);
    // The pixels are still held in memory although their file no longer exists.
    EXPECT_EQ(f.ExtraImage().Red.Width(), 96);
    // Neither of the two failures may write a status that claims a reload.
    EXPECT_EQ(f.StatusBar->text(), "kept");
}

// ---- texts of a fixed result -------------------------------------------------------------------

TChromaticResult FixedResult(bool advanced)
{
    // All values are literals or simple multiples of them, so the golden texts change only when
    // the formatting does. Many carry more digits than the window shows, which brings the rounding
    // into the test.
    TChromaticResult r;
    const double base = advanced ? 1.5 : 1.0;
    for (int32_t c = 0; c < 3; ++c)
    {
        TChromaticChannelResult& ch = r.Channels[size_t(c)];
        // k scales most values so that no two channels look alike: 1, 2, 3 for the SOR result and
        // 1.5, 2.5, 3.5 for the advanced one. Text taken from the wrong channel therefore differs
        // from the golden file.
        const double k = c + base;
        ch.WavelengthNm = std::array<double, 3>{486.1, 546.1, 656.3}[size_t(c)];
        ch.Weight = std::array<double, 3>{0.25, 0.5, 0.25}[size_t(c)];
        for (TDiscStats* d : {&ch.IntraDisc, &ch.ExtraDisc})
        {
            // s is 1 for the INTRA disc and -1 for the EXTRA disc. With k = 1 the diameters become
            // 41.23456 and 38.76544 px, so exchanged discs would show.
            const double s = d == &ch.IntraDisc ? 1 : -1;
            d->DiameterPx = 40 + s * 1.23456 * k;
            d->DiameterSigmaPx = 0.0123 * k;
            d->CentreSigmaPx = 0.0071 * k;
            d->CentreX = 48 + 0.25 * k + (s > 0 ? 0 : 0.5);
            d->CentreY = 47.5 - 0.125 * k;
            d->Snr = 150 + 10 * k + (s > 0 ? 0 : 5);
            d->LowThreshold = 0.1125;
            d->HighThreshold = 0.1875;
            d->ThresholdSensitivityPx = 0.0456 * k;
            // Invalid only for red in the advanced result, where the last table cell must then
            // read "n/a".
            d->ThresholdPairValid = !(advanced && c == 2);
            d->Valid = true;
        }
        // Green is the reference of these shifts and therefore exactly 0; blue lies on the
        // negative side and red on the positive one, so both signs are printed.
        ch.FocusRelGreenUm = c == 1 ? 0 : (c == 0 ? -61.2345 : 44.5678) * base;
        ch.FocusRelGreenSigmaUm = 1.2345 * k;
        ch.FocusThresholdSensitivityUm = 0.9876 * k;
        ch.HalfSeparationMm = 1.40012 + 0.0001 * k;
        ch.HalfSeparationSigmaMm = 0.00123;
        ch.HalfSeparationExcessMm = 0.0002 * k;
        ch.BracketRatio = 0.0312 * k;
        ch.CentreShiftX = 0.5 + 0.01 * k;
        ch.CentreShiftY = -0.02 * k;
        ch.CentreShiftDeviationPx = c == 1 ? 0 : 0.0345 * k;
        ch.CentreShiftTolerancePx = 0.75;
        // The two distances move in opposite directions and keep the sum 2.8 mm: k = 1 gives 1.46
        // and 1.34.
        ch.IntraDefocusMm = 1.4 + 0.06 * k;
        ch.ExtraDefocusMm = 1.4 - 0.06 * k;
        ch.IntraScale = 0.987654 * k;
        ch.ExtraScale = 1.012345 * k;
        ch.GridPixelUm = 4.123456;
        ch.RmsNm = 12.345 * k;
        ch.PvNm = 56.789 * k;
        ch.StrehlOwnFocus = 0.98765 - 0.01 * k;
        ch.StrehlCommonFocus = 0.91234 - 0.02 * k;
        // Red gets a negative value, so the table's sign handling is tested; the two decimals
        // shown make 12.375 and -8.125 exact ties for the rounding.
        ch.SphericalNm = c == 2 ? -8.125 : 12.375 * k;
        ch.Valid = true;
    }
    r.FRatio = 8;
    r.EffectivePixelUm = 4;
    r.GridRadiusPx = 31.25;
    r.GridSize = 67;
    r.Solver = DefaultChromaticOptions();
    r.Solver.UseAdvancedSolver = advanced;
    r.Solver.DefocusSign = advanced ? -1 : 1;
    if (advanced)
    {
        r.Solver.GridProfile = TAdvancedGridProfile::agpFast;
        r.Solver.Optimizer = TAdvancedOptimizer::aoAdaptiveParabolic;
        r.Solver.FftGrid = 256;
        r.FastProfileChannels = "Blue, Red";
    }
    // T = 2 * lambdaG * N^2 with 0.5461 um and the focal ratio 8 set above: 2 * 0.5461 * 64 =
    // 69.9008 um.
    r.ToleranceUm = 2 * 0.5461 * 64;
    r.RC = 0.75432;
    r.RCSigma = 0.01234;
    r.RCMaxGreen = advanced ? 2.5 : 0.87654;
    r.RCMaxGreenSigma = 0.02345;
    r.DominantChannel = TChromaticChannel::ccBlue;
    r.DominantAmbiguous = advanced;
    r.RCThresholdSensitivity = 0.0123;
    r.RCMaxGreenThresholdSensitivity = 0.0234;
    r.ThresholdSensitivityValid = !advanced;
    r.Notes = {"Half INTRA-EXTRA separation is consistent in B/G/R.", "Second note."};
    // The distance between the blue and red foci of the SOR result: 61.2345 + 44.5678 = 105.8023
    // um.
    r.FocalSpanUm = 105.8023;
    r.BlueRedFocusUm = -105.8023;
    // Half the blue-red distance over a focal length of 800 mm in micrometres: 52.90115 / 800000
    // is about 0.00006613, or 1 / 15123. The advanced result takes 0 to reach the text without a
    // reciprocal.
    r.RelativeSecondarySpectrum = advanced ? 0 : 105.8023 / 2 / 800000;
    r.StrehlAtGreen = 0.81234;
    r.BestStrehl = advanced ? 0.81234 : 0.84567;
    r.BestFocusUm = advanced ? 0 : -5.4321;
    // For the SOR result 0.84567 - 0.81234 = 0.03333; for the advanced one both Strehl values are
    // equal and the gain is 0, in line with BestAtGreen.
    r.StrehlGain = r.BestStrehl - r.StrehlAtGreen;
    r.BestAtGreen = advanced;
    r.LocalMaxima = advanced ? 2 : 1;
    // The limits are the blue and red foci at base 1.5: 61.2345 * 1.5 is about 91.8518 and 44.5678
    // * 1.5 = 66.8517.
    r.SearchFromUm = -91.8518;
    r.SearchToUm = 66.8517;
    r.WeightedRmsAtGreenNm = 20.123;
    r.WeightedRmsAtBestNm = 18.456;
    r.SpherochromatismNm = 37.0;
    r.LateralShiftPx = 0.5831;
    r.Valid = true;
    return r;
}

// The line end after the last line adds no empty entry, so a file made by JoinReportLines gives
// back the list it was made from.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ot::ReadTextFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Compares with the committed golden file line by line; the text made now is kept in the build
// tree for a look at a difference.
void ExpectGolden(const std::vector<std::string>& lines, const std::string& name)
{
    const std::string shot = platform::testing::ShotPath(name); // <name>.png beside the screenshots
    // Written before the comparison, so the new text is there even when the size check below ends
    // the function.
    ot::WriteTextFile(shot.substr(0, shot.size() - 4), JoinReportLines(lines));
    const std::vector<std::string> golden = ReadLines(ot::SourcePath("roddier/chromatic/ui/tests/golden/" + name));
    // A different line count stops here, because the loop would otherwise read past the end of the
    // shorter golden list.
    ASSERT_EQ(lines.size(), golden.size()) << name;
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], golden[i]) << name << " line " << i + 1;
}

TEST(ChromaticFormTexts, MemoOfEachSolverModeAgainstItsGoldenFile)
{
    ExpectGolden(ChromaticResultLines(FixedResult(false)), "memo-sor.txt");
    ExpectGolden(ChromaticResultLines(FixedResult(true)), "memo-advanced.txt");
}

TEST(ChromaticFormTexts, SummaryAndGridWithBothSeparators)
{
    const TChromaticResult r = FixedResult(false);
    struct TCase
    {
        char Separator;
        const char* Rc;
        const char* Best;
        const char* Secondary;
        const char* BlueFocus;
        const char* BlueSpherical;
    };
    const TCase cases[] = {
        {'.', "RC (sum, (|B-G|+|R-G|)/2T): 0.754 +/- 0.012     RCMaxGreen (worst, max|C-G|/T): 0.877 +/- 0.023",
         "Polychromatic Strehl at best common focus: 0.8457 at -5.432 um from green focus (gain 0.0333)",
         "Relative secondary spectrum |B-R|/(2f): 0.00006613 (approximately 1 / 15123)", "-61.234", "+12.38"},
        {',', "RC (sum, (|B-G|+|R-G|)/2T): 0,754 +/- 0,012     RCMaxGreen (worst, max|C-G|/T): 0,877 +/- 0,023",
         "Polychromatic Strehl at best common focus: 0,8457 at -5,432 um from green focus (gain 0,0333)",
         "Relative secondary spectrum |B-R|/(2f): 0,00006613 (approximately 1 / 15123)", "-61,234", "+12,38"},
    };
    for (const TCase& c : cases)
    {
        // The separator is switched only while the texts are made and is reset before the
        // expectations, so a failing check cannot leave it changed.
        platform::SetUserDecimalSeparator(c.Separator);
        const TChromaticSummary s = ChromaticSummaryCaptions(r);
        const TChromaticGridRow blue = ChromaticGridChannelRow(r.Channels[0], TChromaticChannel::ccBlue);
        const TChromaticGridRow red = ChromaticGridChannelRow(r.Channels[2], TChromaticChannel::ccRed);
        platform::SetUserDecimalSeparator('\0');
        EXPECT_EQ(s[0], c.Rc);
        EXPECT_EQ(s[3], c.Best);
        EXPECT_EQ(s[5], c.Secondary);
        EXPECT_EQ(blue[5], c.BlueFocus);
        EXPECT_EQ(blue[10], c.BlueSpherical);
        EXPECT_EQ(blue[0], "Blue");
        // -8.125 is an exact tie and becomes -8.13, so ties are rounded away from zero; rounding
        // to the even digit would give -8.12.
        EXPECT_EQ(red[10], c.Separator == '.' ? "-8.13" : "-8,13");
    }
    // A zero secondary spectrum, a missing threshold sensitivity and a value that cannot be computed.
    TChromaticResult z = FixedResult(true);
    // The green PV value becomes NaN, and its table cell must show "n/a" like a missing
    // sensitivity.
    z.Channels[1].PvNm = std::nan("");
    // A zero is printed without the "approximately 1 / x" part, since it has no reciprocal.
    EXPECT_EQ(ChromaticSummaryCaptions(z)[5], "Relative secondary spectrum |B-R|/(2f): 0");
    const TChromaticGridRow red = ChromaticGridChannelRow(z.Channels[2], TChromaticChannel::ccRed);
    EXPECT_EQ(red[13], "n/a");
    EXPECT_EQ(ChromaticGridChannelRow(z.Channels[1], TChromaticChannel::ccGreen)[7], "n/a");
    EXPECT_EQ(ChromaticGridHeader().size(), 14u);
    // The same 115 is the lower limit of the last column in the width check of the analysis test.
    EXPECT_EQ(ChromaticGridDesignWidths()[13], 115);
    const std::string hint = ChromaticGridHint();
    // Five line ends make six lines. The next check shows that the first of them is a CR LF pair.
    EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 5);
    EXPECT_EQ(hint.find("\r\n"), hint.find('\r'));
}

TEST(ChromaticFormTexts, ReportAgainstItsGoldenFile)
{
    const TChromaticResult r = FixedResult(false);
    // Built in the form that GridRows returns, the header row first, so the report can be tested
    // without a window.
    std::vector<TChromaticGridRow> grid = {ChromaticGridHeader()};
    const TChromaticChannel channels[3] = {TChromaticChannel::ccBlue, TChromaticChannel::ccGreen,
                                           TChromaticChannel::ccRed};
    for (int32_t c = 0; c < 3; ++c)
        grid.push_back(ChromaticGridChannelRow(r.Channels[size_t(c)], channels[c]));
    // The two paths are only printed in the report, so the files need not exist.
    const std::vector<std::string> lines = ChromaticReportLines(
        "/data/intra.fits", "/data/extra.fits", ChromaticResultLines(r), ChromaticSummaryCaptions(r), grid);
    ExpectGolden(lines, "report.txt");
    // The summary block lists the Strehl at best focus before the RMS at best focus.
    const TChromaticSummary s = ChromaticSummaryCaptions(r);
    const auto at = [&lines](const std::string& text) { return std::find(lines.begin(), lines.end(), text); };
    // s[3] is the Strehl at best focus and s[2] the RMS there; the two must be neighbours in the
    // report, in the reverse of their order in the summary.
    EXPECT_EQ(at(s[3]) + 1, at(s[2]));
    // An empty entry stays as a blank line, and the last line gets a line end too.
    EXPECT_EQ(JoinReportLines({"a", "", "b"}), "a\n\nb\n");
}

} // namespace
} // namespace roddier
