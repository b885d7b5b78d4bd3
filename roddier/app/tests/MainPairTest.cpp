// The Roddier test through the main window offscreen: generated pairs loaded from every file
// format, registered and evaluated, against direct solver calls on the same crops and against the
// generator's truth; the refusals with their boxes, the display, the reload after a calibration
// change, and the timing log.
#include "framework/image/tests/FitsTestTools.h"
#include "framework/runtime/OrvoContract.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"
#include "roddier/app/MainExportRules.h"
#include "roddier/app/MainUnit.h"
#include "roddier/app/MainUnitSet.h"
#include "roddier/app/tests/MainWindowTestSupport.h"
#include "roddier/core/RoddierCore_AdvancedFit.h"
#include "roddier/core/RoddierSorForward.h"
#include "roddier/shared/FrameCalibration.h"
#include "roddier/shared/RoddierProfiler.h"
#include "roddier/shared/RoddierSolverTexts.h"
#include "roddier/shared/RoddierSor.h"
#include "testing/OrvoRecorded.h"
#include "roddier/tests/SolverSettingsForTest.h"
#include "testing/OrvoTesting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

using namespace roddier;
using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

namespace
{

// The files of a generated pair (roddier/app/tests/rod_pair_files.py), with its truth.
struct TPairFiles
{
    std::string Dir;
    nlohmann::json Truth;
    std::string File(const std::string& name) const { return Dir + "/" + name; }
};

TPairFiles PairFiles(const std::vector<std::string>& args)
{
    TPairFiles f;
    f.Dir = orvo::testing::GeneratedDir("roddier/app/tests/rod_pair_files.py", args);
    f.Truth = nlohmann::json::parse(ReadTextFile(f.Dir + "/truth.json"));
    return f;
}

const std::vector<std::string> kBaseArgs = {"--terms", "2,2,30;4,0,20", "--defocus-mm", "2.4", "--size", "140"};

// Every box the window shows, recorded as "caption|text"; the questions apart, answered by Answer.
struct TBoxes
{
    std::vector<std::string> Shown, Asked;
    platform::TDialogAnswer Answer = platform::TDialogAnswer::daYes;
    platform::TScopedDialogAnswers Answers{platform::TDialogAnswers{
        .Ask = [this](QWidget*, const std::string& t, const std::string& m, bool, bool)
        {
            Asked.push_back(t + "|" + m);
            return Answer;
        },
        .Warn = [this](QWidget*, const std::string& t, const std::string& m) { Shown.push_back(t + "|" + m); },
        .Error = [this](QWidget*, const std::string& t, const std::string& m) { Shown.push_back(t + "|" + m); },
        .Inform = [this](QWidget*, const std::string& t, const std::string& m) { Shown.push_back(t + "|" + m); }}};
    std::string Last() const { return Shown.empty() ? "" : Shown.back(); }
    std::string Captions() const
    {
        std::string s;
        for (const std::string& b : Shown)
            s += b.substr(0, b.find('|')) + ";";
        return s;
    }
};

class MainPairTest : public ::testing::Test
{
protected:
    TTempDir dir;
    TScopedEnv config{"ORVO_CONFIG_DIR", dir.Path().c_str()};
    std::unique_ptr<TMainForm> form = std::make_unique<TMainForm>();
    TBoxes boxes;

    void SetText(QLineEdit* e, const std::string& t) { e->setText(QString::fromStdString(t)); }
    std::string Text(const QWidget* w) const
    {
        if (auto* e = qobject_cast<const QLineEdit*>(w))
            return e->text().toStdString();
        return static_cast<const QLabel*>(w)->text().toStdString();
    }
    // The generator's optics; the disc and the defocus as given.
    void SetInstrument(const TPairFiles& p, double obstructionPct = 0)
    {
        SetText(form->edApertureMm, "200");
        SetText(form->edFocalLengthMm, "1000");
        SetText(form->edPixelSizeUm, "3.76");
        SetText(form->edWavelengthNm, "550");
        SetText(form->edBinning, "1");
        SetText(form->edCentralObstructionPct, std::to_string(obstructionPct));
        SetText(form->edDefocusMm, p.Truth["inputs"]["defocus_mm"].dump());
        SetText(form->edDiskDiameterPx, std::to_string(2 * double(p.Truth["radius_px"])));
    }
    void Load(const TPairFiles& p, const std::string& intra = "intra.fits", const std::string& extra = "extra.fits")
    {
        form->LoadIntraImage(p.File(intra));
        form->LoadExtraImage(p.File(extra));
    }
    // The mask and the calibration the window builds for a solver input, for the direct calls.
    void DirectInputs(const TDoubleImage& input, double obstruction, double defocusMm, TRoddierInstrument& in,
                      TByteMask& mask, TRoddierCalibration& cal)
    {
        const double r = std::stod(Text(form->edDiskDiameterPx)) / 2;
        MakeAnnularMask(mask, input.Width(), input.Height(), (input.Width() - 1) / 2.0, (input.Height() - 1) / 2.0, r,
                        r * obstruction);
        in = TRoddierInstrument{200, 1000, 3.76, 1, 550, defocusMm};
        std::string error;
        ASSERT_TRUE(BuildRoddierCalibration(in, 1, cal, error, r, CountMask(mask), obstruction)) << error;
    }
    // The action with the open dialog answered by `file`.
    void LoadByAction(bool intra, const std::string& file)
    {
        platform::TScopedDialogAnswers choose(
            platform::TDialogAnswers{.OpenFiles = [file](QWidget*, platform::TOpenDialog& d)
                                     {
                                         d.FileName = file;
                                         d.Files = {file};
                                         return true;
                                     }});
        if (intra)
            form->actLoadIntraExecute();
        else
            form->actLoadExtraExecute();
    }
};

// ---- loading -------------------------------------------------------------------------------------

TEST_F(MainPairTest, EveryFormatLoadsWithItsInfoAndStatus)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    struct Case
    {
        const char* file;
        const char* info; // the start of the load info
        double scale;     // of the samples against the generated plane
    };
    const nlohmann::json s = nlohmann::json::parse(ReadTextFile(p.File("scale.json")));
    const Case cases[] = {
        {"intra.fits", "FITS BITPIX -32, 140 x 140 px", 1},
        {"cube.fits", "FITS BITPIX -32, 140 x 140 px, 3 planes (first used)", 1},
        {"intra8.png", "", double(s["s8"])},
        {"intra16.png", "", double(s["s16"]) / 257},
        {"intra16.tif", "", double(s["s16"]) / 257},
        {"intra.bmp", ".bmp via 24-bit RGB (8 bits per channel)", double(s["s8"])},
        {"intra.jpg", ".jpg via 24-bit RGB (8 bits per channel)", double(s["s8"])},
        {"tiny3.bmp", ".bmp via 24-bit RGB (8 bits per channel)", 0},
    };
    framework::TFitsHeader header;
    TDoubleImage reference;
    form->LoadImageFile(p.File("intra.fits"), reference, header);
    for (const Case& c : cases)
    {
        LoadByAction(true, p.File(c.file));
        ASSERT_TRUE(boxes.Shown.empty()) << c.file << ": " << boxes.Last();
        EXPECT_EQ(form->PageControl1->currentWidget(), form->TabImages);
        EXPECT_EQ(form->IntraInfo.rfind(c.info, 0), 0u) << c.file << ": " << form->IntraInfo;
        EXPECT_EQ(form->IntraFile, p.File(c.file));
        EXPECT_EQ(Text(form->lblIntraFile), c.file);
        if (c.scale > 0)
        {
            ASSERT_EQ(form->IntraImage.Width(), 140) << c.file;
            // The centre of the disc in the file's units (JPEG within its compression error).
            const double tolerance = std::string(c.file).find(".jpg") != std::string::npos ? 3.0 : 1.0;
            EXPECT_NEAR(form->IntraImage[70][70], reference[70][70] * c.scale, tolerance) << c.file;
        }
        else
        {
            EXPECT_EQ(form->IntraImage.Width(), 3);
        }
        const std::string status = form->StatusText();
        EXPECT_EQ(status.rfind("Intra image loaded. ", 0), 0u) << status;
        EXPECT_NE(status.find(". Now load the extra image."), std::string::npos) << status;
        if (std::string(c.file).find(".fits") == std::string::npos)
        {
            EXPECT_NE(status.find(std::string(platform::ExtractFileExt(c.file)) + ": "), std::string::npos) << status;
        }
    }
    // A picture's description, exact.
    LoadByAction(true, p.File("intra8.png"));
    EXPECT_EQ(form->StatusText(), "Intra image loaded. .png: 140 \xE2\x80\x94 140 px. Now load the extra image.");
    LoadByAction(false, p.File("extra.fits"));
    EXPECT_EQ(form->StatusText(), "Extra image loaded. Run registration.");
    form->cbZarovnat->setChecked(false);
    LoadByAction(false, p.File("extra.fits"));
    EXPECT_EQ(form->StatusText(),
              "Extra image loaded. Registration is disabled; the wavefront can be calculated directly.");
    EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
}

TEST_F(MainPairTest, BadFilesAreRefusedAndTheOtherSideStays)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    Load(p);
    const double extraCentre = form->ExtraImage[70][70];
    struct Case
    {
        bool intra;
        const char* file;
        const char* caption;
        const char* text; // the start of the message; empty: any
    };
    const Case cases[] = {
        {true, "tiny2.bmp", "Error loading intra image", "The image is too small."},
        {true, "truncated.fits", "Error loading intra image", ""},
        {true, "corrupt.png", "Error loading intra image", ""},
        {true, "missing.fits", "Error loading intra image", ""},
        {false, "tiny2.bmp", "Error loading extra image", "The image is too small."},
        {false, "no such file.jpg", "Error loading extra image", ""},
    };
    for (const Case& c : cases)
    {
        Load(p);
        boxes.Shown.clear();
        LoadByAction(c.intra, p.File(c.file));
        ASSERT_EQ(boxes.Shown.size(), 1u) << c.file;
        EXPECT_EQ(boxes.Last().rfind(std::string(c.caption) + "|" + c.text, 0), 0u) << c.file << ": " << boxes.Last();
        EXPECT_TRUE((c.intra ? form->IntraImage : form->ExtraImage).Empty()) << c.file;
        const TDoubleImage& other = c.intra ? form->ExtraImage : form->IntraImage;
        ASSERT_FALSE(other.Empty()) << c.file;
        if (c.intra)
        {
            EXPECT_EQ(other[70][70], extraCentre);
        }
    }
    // The FITS with NaN samples loads; its picture shows the NaN as black.
    LoadByAction(true, p.File("nan.fits"));
    EXPECT_FALSE(form->IntraImage.Empty());
    EXPECT_EQ(boxes.Shown.size(), 1u) << boxes.Last();
}

TEST_F(MainPairTest, LoadingOrderAndHeaderWarnings)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    LoadByAction(false, p.File("extra.fits"));
    ASSERT_EQ(boxes.Shown.size(), 1u);
    EXPECT_EQ(boxes.Last(), "Loading order|Load the intra-focal image first.");
    EXPECT_TRUE(form->ExtraImage.Empty());
    EXPECT_EQ(JoinHeaderWarnings("a", "b"), "INTRA: a; EXTRA: b");
    EXPECT_EQ(JoinHeaderWarnings("", "b"), "EXTRA: b");
    EXPECT_EQ(JoinHeaderWarnings("a", ""), "INTRA: a");
    EXPECT_EQ(JoinHeaderWarnings("", ""), "");
}

TEST_F(MainPairTest, DerivedEditsAreResetByTheNextLoad)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    struct Case
    {
        std::string autoText, editText, expected;
    };
    const Case cases[] = {{"123.456", "123.456", "0"},
                          {"123.456", " 123.456 ", "0"},
                          {"123.456", "120", "120"},
                          {"", "123.456", "123.456"},
                          {"", "0", "0"},
                          {"2.5", "2,5", "2,5"}};
    for (const Case& c : cases)
    {
        form->AutoDiscText = c.autoText;
        form->AutoDefocusText = c.autoText;
        SetText(form->edDiskDiameterPx, c.editText);
        SetText(form->edDefocusMm, c.editText);
        form->LoadIntraImage(p.File("intra.fits"));
        EXPECT_EQ(Text(form->edDiskDiameterPx), c.expected) << c.autoText << "/" << c.editText;
        EXPECT_EQ(Text(form->edDefocusMm), c.expected) << c.autoText << "/" << c.editText;
        EXPECT_TRUE(form->AutoDiscText.empty());
        EXPECT_TRUE(form->AutoDefocusText.empty());
    }
}

TEST_F(MainPairTest, ManualDiscMeasurementIsKeptByLaterLoads)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    form->actMeasureDiskExecute();
    EXPECT_EQ(boxes.Last(), "Manual disc measurement|Load the intra-focal image first.");
    Load(p);
    double expected = -1;
    form->MeasureDiscHook = [&](TMainForm&, const TDoubleImage& image, double e, double& d, double& x, double& y)
    {
        expected = e;
        EXPECT_EQ(&image, &form->IntraImage);
        d = 127.6543;
        x = 69.5;
        y = 70.25;
        return true;
    };
    SetText(form->edDiskDiameterPx, "abc");
    form->actMeasureDiskExecute();
    EXPECT_EQ(expected, 0);
    EXPECT_EQ(Text(form->edDiskDiameterPx), "127.654");
    EXPECT_EQ(form->StatusText(),
              "Manual intra-disc measurement: diameter 127.65 px; center x = 69.50 px, y = 70.25 px.");
    form->LoadIntraImage(p.File("intra.fits"));
    EXPECT_EQ(Text(form->edDiskDiameterPx), "127.654");
}

// ---- display -------------------------------------------------------------------------------------

TEST_F(MainPairTest, DisplayRangeAndGreyLevelsAgainstNumpy)
{
    // A seeded image with a few outliers; numpy sorts and rounds halves to even (rint) as well.
    TDoubleImage image(37, 53);
    uint32_t state = 12345;
    for (double& v : image.Values())
    {
        state = state * 1664525u + 1013904223u;
        v = double(state >> 8) / double(1u << 24) * 1000;
    }
    image[3][5] = 1e6;
    image[7][9] = -1e6;
    TTempDir scratch;
    {
        std::ofstream out(scratch.File("image.bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.Data()), std::streamsize(image.Size() * sizeof(double)));
    }
    const std::string script = "import numpy as np,sys\n"
                               "v=np.fromfile(sys.argv[1],'<f8')\n"
                               "s=np.sort(v);n=len(s)\n"
                               "lo=s[int(np.rint(0.0025*(n-1)))];hi=s[int(np.rint(0.9975*(n-1)))]\n"
                               "g=np.rint(255*np.clip((v-lo)/(hi-lo),0,1)).astype(np.uint8)\n"
                               "g.tofile(sys.argv[2])\n"
                               "print(repr(lo),repr(hi))\n";
    WriteTextFile(scratch.File("range.py"), script);
    const orvo::testing::TToolResult run = orvo::testing::RunTool(
        {orvo::testing::Python(), scratch.File("range.py"), scratch.File("image.bin"), scratch.File("grey.bin")});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    double lo = 0, hi = 0;
    DisplayRange(image, lo, hi);
    double pyLo = 0, pyHi = 0;
    std::sscanf(run.Output.c_str(), "%lf %lf", &pyLo, &pyHi);
    EXPECT_EQ(lo, pyLo);
    EXPECT_EQ(hi, pyHi);
    const std::string grey = ReadTextFile(scratch.File("grey.bin"));
    const std::vector<uint8_t> mine = GreyPicture(image);
    ASSERT_EQ(grey.size(), mine.size());
    EXPECT_TRUE(std::equal(mine.begin(), mine.end(), reinterpret_cast<const uint8_t*>(grey.data())));

    // A constant image is black.
    TDoubleImage flat(10, 10, 42.0);
    DisplayRange(flat, lo, hi);
    EXPECT_EQ(lo, 42);
    EXPECT_EQ(hi, 43);
    for (uint8_t g : GreyPicture(flat))
        EXPECT_EQ(g, 0);
    form->ShowImage(flat, form->ImageIntra);
    EXPECT_EQ(form->ImageIntra->Picture().Graphic().pixel(5, 5), qRgb(0, 0, 0));
    form->ShowImage(TDoubleImage{}, form->ImageIntra);
    EXPECT_TRUE(form->ImageIntra->Picture().Empty());
}

TEST_F(MainPairTest, PictureRedrawnOnlyForANewImageOrSize)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    int drawn = 0;
    form->OnImageDrawn = [&](TImage* control)
    {
        if (control == form->ImageIntra)
            ++drawn;
    };
    form->LoadIntraImage(p.File("intra.fits"));
    EXPECT_EQ(drawn, 1);
    form->ImageIntraResize();
    form->ImageIntraResize();
    EXPECT_EQ(drawn, 1);
    form->LoadExtraImage(p.File("extra.fits"));
    EXPECT_EQ(drawn, 1);
    form->LoadIntraImage(p.File("intra.fits"));
    EXPECT_EQ(drawn, 2);
    form->ImageIntra->Picture().Clear();
    form->ImageIntraResize();
    EXPECT_EQ(drawn, 3);
}

// ---- reload after a calibration change ---------------------------------------------------------------

TEST_F(MainPairTest, ReloadAfterACalibrationChange)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    Load(p);
    const double before = form->IntraImage[70][70];
    // A dark frame of 100 counts everywhere, copied: the test deletes it later.
    TTempDir frames;
    const TPairFiles dark = PairFiles({"--terms", "", "--size", "140", "--level", "0", "--background", "100"});
    const std::string darkFile = frames.File("dark.fits");
    WriteTextFile(darkFile, ReadTextFile(dark.File("intra.fits")));
    TFrameCalibrationSettings settings;
    settings.Enabled = true;
    settings[TCalibrationFrameKind::cfkDark] = {darkFile};
    SetCalibrationSettings(settings);
    form->cbPhotometricCalibration->setChecked(true);
    form->ReloadImages();
    ASSERT_TRUE(boxes.Shown.empty()) << boxes.Last();
    EXPECT_NEAR(form->IntraImage[70][70], before - 100, 1e-3);
    EXPECT_EQ(form->StatusText().rfind("Images reloaded (photometric calibration). INTRA: ", 0), 0u)
        << form->StatusText();
    EXPECT_NE(form->StatusText().find("; EXTRA: "), std::string::npos);
    EXPECT_NE(form->IntraInfo.find("calibrated:"), std::string::npos) << form->IntraInfo;
    // The status of a calibrated load carries the calibration note.
    form->LoadIntraImage(p.File("intra.fits"));
    EXPECT_EQ(form->StatusText(), "Intra image loaded. " + framework::FitsInfoText(form->IntraHeader) +
                                      CalibrationNote(form->IntraInfo) + ". Now load the extra image.");
    EXPECT_NE(form->StatusText().find(", calibrated:"), std::string::npos) << form->StatusText();
    form->LoadExtraImage(p.File("extra.fits"));
    EXPECT_EQ(form->StatusText(), "Extra image loaded" + CalibrationNote(form->ExtraInfo) + ". Run registration.");

    // The dark frame gone: the message, unticked silently, reloaded uncalibrated.
    platform::DeleteFile(darkFile);
    SetCalibrationSettings(settings);
    form->ReloadImages();
    ASSERT_GE(boxes.Shown.size(), 1u);
    EXPECT_EQ(boxes.Shown[0].rfind("Photometric calibration|", 0), 0u) << boxes.Shown[0];
    EXPECT_NE(boxes.Shown[0].find("\r\nThe calibration is switched off and the images are reloaded uncalibrated."),
              std::string::npos);
    EXPECT_FALSE(form->cbPhotometricCalibration->isChecked());
    EXPECT_EQ(form->IntraImage[70][70], before);
    EXPECT_EQ(form->StatusText().rfind("Images reloaded (uncalibrated). INTRA: ", 0), 0u) << form->StatusText();
    SetCalibrationSettings(TFrameCalibrationSettings{});
}

// ---- registration ----------------------------------------------------------------------------------

TEST_F(MainPairTest, RegistrationOptionsLabelsAndStatus)
{
    const TPairFiles p = PairFiles({"--terms", "2,2,30;4,0,20", "--defocus-mm", "2.4", "--size", "140", "--shift-x",
                                    "3", "--shift-y", "-2", "--turn-extra"});
    Load(p);
    std::vector<TPupilMappingOptions> seen;
    std::vector<double> extraCorner;
    form->MapPupilPairSeam =
        [&](TPupilMappingResult& r, const TDoubleImage& intra, const TDoubleImage& extra, const TPupilMappingOptions& o)
    {
        seen.push_back(o);
        extraCorner.push_back(extra[0][0]);
        MapPupilPair(r, intra, extra, o);
    };
    struct Case
    {
        const char *shift, *step;
        int32_t method;
        int32_t expectedShift;
        double expectedStep;
    };
    const Case cases[] = {
        {"", "", 0, 10, 0.5}, {"abc", "abc", 1, 10, 0.5}, {"25", "0,2", 2, 25, 0.2}, {"7", "0.05", 0, 7, 0.05}};
    SetText(form->edCentralObstructionPct, "30");
    for (const Case& c : cases)
    {
        SetText(form->edMaxShift, c.shift);
        SetText(form->edSubPixel, c.step);
        form->ComboRegMethod->setCurrentIndex(c.method);
        seen.clear();
        form->actRegisterExecute();
        ASSERT_EQ(seen.size(), 1u) << boxes.Last();
        // Only the options matter here; the legacy method may not find this pair's discs.
        boxes.Shown.clear();
        EXPECT_EQ(int(seen[0].Method), c.method);
        EXPECT_TRUE(seen[0].Register);
        EXPECT_EQ(seen[0].IntraScale, 1.0);
        EXPECT_EQ(seen[0].ExtraScale, 1.0);
        EXPECT_EQ(seen[0].MaxShiftPx, c.expectedShift);
        EXPECT_EQ(seen[0].SubPixelRadiusPx, 1);
        EXPECT_EQ(seen[0].SubPixelStep, c.expectedStep);
        EXPECT_DOUBLE_EQ(seen[0].Obstruction, 0.3);
    }
    // The EXTRA handed over is turned by 180 degrees.
    EXPECT_EQ(extraCorner.back(), form->ExtraImage[139][139]);
    form->cbRotateExtra180->setChecked(false); // warning box, then the registration is discarded
    EXPECT_EQ(boxes.Captions(), "Warning - image rotation disabled;");
    EXPECT_EQ(form->StatusText(),
              "The EXTRA rotation was changed; the registration was discarded. Run registration again.");
    EXPECT_TRUE(form->RegisteredIntra.Empty());
    EXPECT_EQ(Text(form->lblShift), "Extra-image shift:  -");
    form->actRegisterExecute();
    EXPECT_EQ(extraCorner.back(), form->ExtraImage[0][0]);
    // With dialogs off there is no warning.
    form->DialogsOff = true;
    form->cbRotateExtra180->setChecked(true);
    form->cbRotateExtra180->setChecked(false);
    form->DialogsOff = false;
    EXPECT_EQ(boxes.Shown.size(), 1u);
    form->cbRotateExtra180->setChecked(true);
    boxes.Shown.clear();

    // Labels and the automatic diameter, only while the field is 0.
    form->ComboRegMethod->setCurrentIndex(1);
    EXPECT_EQ(form->StatusText(), "Registration method changed to disc edge fit; run Registration again.");
    form->ComboRegMethod->setCurrentIndex(0);
    EXPECT_EQ(form->StatusText(), "Registration method changed to disc centroid; run Registration again.");
    SetText(form->edDiskDiameterPx, "0");
    form->actRegisterExecute();
    const TPupilMappingResult& m = form->PupilMapping;
    EXPECT_EQ(Text(form->lblShift),
              platform::Format("Extra-image shift: dx = %.3f px, dy = %.3f px", {m.ShiftX, m.ShiftY}));
    EXPECT_EQ(Text(form->lblCorrelation).rfind("Gradient correlation: ", 0), 0u);
    EXPECT_NE(Text(form->lblCorrelation).find("; disc centroid; centroid-edge "), std::string::npos);
    EXPECT_EQ(form->StatusText().rfind("Registration complete. Crop: ", 0), 0u) << form->StatusText();
    EXPECT_NE(form->StatusText().find("; automatic disc diameter: "), std::string::npos) << form->StatusText();
    const std::string automatic = Text(form->edDiskDiameterPx);
    EXPECT_EQ(form->AutoDiscText, automatic);
    EXPECT_NEAR(std::stod(automatic), 2 * double(p.Truth["radius_px"]), 3.0);
    EXPECT_EQ(form->RegisteredIntra.Width(), form->RegisteredExtra.Width());
    const TDoubleImage firstCrop = form->RegisteredIntra.Clone();
    form->actRegisterExecute();
    EXPECT_EQ(form->RegisteredIntra, firstCrop);
    EXPECT_NE(form->StatusText().find("; entered disc diameter retained: "), std::string::npos) << form->StatusText();
    EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();

    // A failed registration keeps the previous crops.
    form->MapPupilPairSeam =
        [](TPupilMappingResult&, const TDoubleImage&, const TDoubleImage&, const TPupilMappingOptions&)
    { throw platform::Exception("EXTRA disc measurement failed: no disc"); };
    form->actRegisterExecute();
    EXPECT_EQ(boxes.Last(), "Registration error|EXTRA disc measurement failed: no disc");
    EXPECT_EQ(form->RegisteredIntra, firstCrop);
    // Missing images and registration off.
    form->cbZarovnat->setChecked(false);
    form->actRegisterExecute();
    EXPECT_EQ(boxes.Last(),
              "Registration is disabled|Enable registration in the instrument settings to use this command.");
    form->ClearAll();
    form->actRegisterExecute();
    EXPECT_EQ(boxes.Last(), "Data missing|Load INTRA and EXTRA focus images first.");
    EXPECT_EQ(form->windowTitle().toStdString().find("Please wait"), std::string::npos);
}

TEST_F(MainPairTest, StepAndShiftThatCannotWorkAreRefused)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    Load(p);
    int calls = 0;
    form->MapPupilPairSeam =
        [&](TPupilMappingResult& r, const TDoubleImage& a, const TDoubleImage& b, const TPupilMappingOptions& o)
    {
        ++calls;
        MapPupilPair(r, a, b, o);
    };
    struct Case
    {
        const char *shift, *step;
    };
    for (const Case& c : {Case{"10", "0"}, Case{"10", "-0.1"}, Case{"-5", "0.1"}})
    {
        boxes.Shown.clear();
        SetText(form->edMaxShift, c.shift);
        SetText(form->edSubPixel, c.step);
        form->actRegisterExecute();
        ASSERT_EQ(boxes.Shown.size(), 1u) << c.shift << " " << c.step;
        EXPECT_EQ(boxes.Last().rfind("Registration error|", 0), 0u) << boxes.Last();
    }
    EXPECT_EQ(calls, 0);
    // "nan" reads as the default step 0.5, which works.
    boxes.Shown.clear();
    SetText(form->edMaxShift, "10");
    SetText(form->edSubPixel, "nan");
    form->actRegisterExecute();
    EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
    EXPECT_EQ(calls, 1);
}

// ---- the pair check, derived values and the refusals ---------------------------------------------------

TEST_F(MainPairTest, PairProblemTextsFirstMatchWins)
{
    TPairCheckInput none;
    TPairCheckInput onlyExtra;
    onlyExtra.ExtraWidth = onlyExtra.ExtraHeight = 50;
    TPairCheckInput onlyIntra;
    onlyIntra.IntraWidth = onlyIntra.IntraHeight = 50;
    TPairCheckInput unregistered = onlyIntra;
    unregistered.ExtraWidth = 60;
    unregistered.ExtraHeight = 50;
    TPairCheckInput crops = unregistered;
    crops.CropIntraWidth = crops.CropIntraHeight = 41;
    crops.CropExtraWidth = 43;
    crops.CropExtraHeight = 41;
    TPairCheckInput correlation = crops;
    correlation.CropExtraWidth = 41;
    correlation.Method = TRegistrationMethod::rmGradientCorrelation;
    correlation.Correlation = -0.25;
    TPairCheckInput nanCorrelation = correlation;
    nanCorrelation.Correlation = NAN;
    TPairCheckInput goodCorrelation = correlation;
    goodCorrelation.Correlation = 0.9;
    TPairCheckInput edgeMethod = correlation;
    edgeMethod.Method = TRegistrationMethod::rmDiscEdge;
    TPairCheckInput off = unregistered;
    off.RegisterOn = false;
    TPairCheckInput offEqual = off;
    offEqual.ExtraWidth = 50;
    struct Case
    {
        TPairCheckInput in;
        std::string text;
    };
    const Case cases[] = {
        {none, "No INTRA/EXTRA image pair is loaded. Load the intra-focal image first, then the extra-focal image."},
        {onlyExtra, "The INTRA (intra-focal) image is missing. Load it first, then load the EXTRA image again."},
        {onlyIntra, "The EXTRA (extra-focal) image is missing. Load the extra-focal image."},
        {unregistered, "Registration is enabled, but the current INTRA/EXTRA pair has not been registered (the "
                       "registration is discarded whenever an image is loaded or the 180 deg EXTRA rotation is "
                       "changed).\r\nRun Registration, or disable registration to analyse the original images "
                       "directly."},
        {crops, "The registered crops have incompatible dimensions: INTRA 41 x 41 px, EXTRA 43 x 41 px. Repeat the "
                "registration."},
        {correlation, "The registration did not produce a valid correlation (-0.250). Check the images and repeat the "
                      "registration."},
        {nanCorrelation, "The registration did not produce a valid correlation (Nan). Check the images and repeat the "
                         "registration."},
        {goodCorrelation, ""},
        {edgeMethod, ""},
        {off, "Registration is disabled, therefore the original INTRA and EXTRA images are analysed directly and must "
              "have identical dimensions.\r\nINTRA: 50 x 50 px, EXTRA: 60 x 50 px.\r\nEnable registration (it crops "
              "both images to a common size) or use images of equal size."},
        {offEqual, ""},
    };
    int row = 0;
    for (const Case& c : cases)
        EXPECT_EQ(PairProblemText(c.in), c.text) << "row " << row++;
}

TEST_F(MainPairTest, RefusalsAtTheirLimits)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    SetInstrument(p);
    form->cbZarovnat->setChecked(false);
    Load(p);
    struct Case
    {
        const char* disc;
        const char* obstruction;
        const char* caption; // empty: calculated
    };
    // The centred crops are 127 px or so: a radius of min / 2 - 1 fits, a little more does not.
    TPupilMappingResult centred;
    form->CentreWithoutRegistration(centred);
    const int32_t side = std::min(centred.Intra.Width(), centred.Intra.Height());
    const std::string fits = platform::FormatFloat("0.000", 2 * (side / 2.0 - 1));
    const std::string tooLarge = platform::FormatFloat("0.000", 2 * (side / 2.0 - 1) + 0.01);
    const Case cases[] = {
        {"4", "0", "Disc diameter"},     {"abc", "0", "Disc diameter"},   {"127.66", "95", "Obstruction"},
        {"127.66", "-1", "Obstruction"}, {tooLarge.c_str(), "0", "Mask"}, {fits.c_str(), "0", ""},
        {"127.66", "94.9", "-"},
    };
    SetText(form->edIterations, "300");
    for (const Case& c : cases)
    {
        boxes.Shown.clear();
        form->ResultValid = false;
        SetText(form->edDiskDiameterPx, c.disc);
        SetText(form->edCentralObstructionPct, c.obstruction);
        form->actCalculateWavefrontExecute();
        if (std::string(c.caption) == "-")
        {
            // Past the check; this disc cannot be measured with so large an obstruction.
            EXPECT_EQ(boxes.Captions(), "Reconstruction error;") << boxes.Last();
        }
        else if (*c.caption)
        {
            ASSERT_EQ(boxes.Shown.size(), 1u) << c.disc << " " << c.obstruction;
            EXPECT_EQ(boxes.Captions(), std::string(c.caption) + ";");
            EXPECT_FALSE(form->ResultValid);
        }
        else
        {
            EXPECT_TRUE(boxes.Shown.empty()) << c.disc << " " << c.obstruction << ": " << boxes.Last();
            EXPECT_TRUE(form->ResultValid);
        }
    }
    // 4.001 px passes the diameter check (and fails later, at the calibration or the solver).
    boxes.Shown.clear();
    SetText(form->edDiskDiameterPx, "4.001");
    SetText(form->edCentralObstructionPct, "0");
    form->actCalculateWavefrontExecute();
    EXPECT_EQ(boxes.Captions().find("Disc diameter"), std::string::npos) << boxes.Captions();
    // The instrument's own messages.
    boxes.Shown.clear();
    SetText(form->edApertureMm, "0");
    form->actCalculateWavefrontExecute();
    EXPECT_EQ(boxes.Last(), "Instrument parameters|Aperture must be > 0.");
    // A text that is no number is named as such, not taken for the 0 it would give.
    SetText(form->edApertureMm, "2x0");
    form->actCalculateWavefrontExecute();
    EXPECT_EQ(boxes.Last(), "Instrument parameters|Aperture: \"2x0\" is not a number.");
    EXPECT_FALSE(form->ResultValid);
}

TEST_F(MainPairTest, DerivedDiscAndDefocus)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    SetInstrument(p);
    Load(p);
    form->actRegisterExecute();
    SetText(form->edDiskDiameterPx, "0");
    SetText(form->edDefocusMm, "0");
    form->PrepareDerived();
    const double d = std::stod(Text(form->edDiskDiameterPx));
    EXPECT_EQ(form->AutoDiscText, Text(form->edDiskDiameterPx));
    EXPECT_EQ(Text(form->edDiskDiameterPx), platform::FormatFloat("0.000", d));
    const double z = (std::stod(form->AutoDiscText) * 3.76 / 1000) * (1000.0 / 200);
    EXPECT_EQ(Text(form->edDefocusMm), platform::FormatFloat("0.000000", z));
    EXPECT_EQ(form->AutoDefocusText, Text(form->edDefocusMm));
    EXPECT_EQ(form->StatusText(),
              platform::Format("One-sided defocus was derived from the disc diameter: %.5f mm.", {z}));
    // Evaluate keeps the derived defocus marked as derived.
    form->actSolveResultExecute();
    ASSERT_TRUE(form->ResultValid) << boxes.Last();
    EXPECT_FALSE(form->Calibration.DefocusSpecified);
    // A typed defocus is given.
    SetText(form->edDefocusMm, "2.4");
    form->actSolveResultExecute();
    EXPECT_TRUE(form->Calibration.DefocusSpecified);
}

TEST_F(MainPairTest, PairsOfDifferentSizesBlankAndNaNImages)
{
    const TPairFiles p = PairFiles(
        {"--terms", "2,2,30;4,0,20", "--defocus-mm", "2.4", "--size", "140", "--turn-extra", "--extra-pad", "6"});
    SetInstrument(p);
    Load(p);
    ASSERT_EQ(form->ExtraImage.Width(), 152);
    // Registration off: the sizes must agree.
    form->cbZarovnat->setChecked(false);
    EXPECT_FALSE(form->actCalculateWavefront->isEnabled());
    form->actCalculateWavefrontExecute();
    EXPECT_EQ(boxes.Captions(), "Image pair not usable;");
    EXPECT_NE(boxes.Last().find("INTRA: 140 x 140 px, EXTRA: 152 x 152 px."), std::string::npos) << boxes.Last();
    // Registration on: both are cropped to one size and calculated.
    boxes.Shown.clear();
    form->cbZarovnat->setChecked(true);
    form->actRegisterExecute();
    EXPECT_EQ(form->RegisteredIntra.Width(), form->RegisteredExtra.Width());
    form->actCalculateWavefrontExecute();
    EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
    EXPECT_TRUE(form->ResultValid);
    // A new load discards the registration.
    form->LoadExtraImage(p.File("extra.fits"));
    EXPECT_TRUE(form->RegisteredIntra.Empty());
    EXPECT_FALSE(form->PairProblem().empty());

    // A frame without a disc and an INTRA with NaN samples: boxes, no crash, the result kept.
    const double rms = form->Result.FilteredRms;
    const TPairFiles blank = PairFiles({"--terms", "", "--size", "140", "--level", "0", "--background", "100"});
    for (const char* intra : {"blank", "nan"})
    {
        boxes.Shown.clear();
        form->LoadIntraImage(std::string(intra) == "blank" ? blank.File("intra.fits") : p.File("nan.fits"));
        form->actRegisterExecute();
        if (!boxes.Shown.empty())
        {
            EXPECT_EQ(boxes.Captions(), "Registration error;") << intra << ": " << boxes.Last();
        }
        else
        {
            form->actCalculateWavefrontExecute();
        }
        EXPECT_EQ(form->Result.FilteredRms, rms) << intra;
    }
}

// ---- calculation against the solver and the truth ------------------------------------------------------

struct TRoundTrip
{
    std::vector<std::string> args;
    double obstructionPct;
    bool registerOn;
    double tolerance; // nm against the truth (and 5 %)
};

TEST_F(MainPairTest, SorThroughTheWindowEqualsTheSolverAndTheTruth)
{
    const TRoundTrip cases[] = {
        {{"--terms", "2,2,30;4,0,20", "--defocus-mm", "2.4", "--size", "140", "--turn-extra"}, 0, true, 3},
        {{"--terms", "2,2,30;4,0,20", "--defocus-mm", "2.4", "--size", "140", "--turn-extra"}, 0, false, 3},
        {{"--terms", "2,-2,-25;4,0,15", "--defocus-mm", "2.4", "--size", "150", "--turn-extra", "--shift-x", "4",
          "--shift-y", "-3", "--poisson", "--background", "20", "--seed", "4"},
         0,
         true,
         5},
        {{"--terms", "2,2,30;4,0,20", "--defocus-mm", "2.4", "--size", "140", "--turn-extra", "--obstruction", "0.3"},
         30,
         true,
         6},
    };
    for (const TRoundTrip& c : cases)
    {
        const TPairFiles p = PairFiles(c.args);
        const std::string row = c.args[1] + (c.registerOn ? " registered" : " centred") + " obstruction " +
                                std::to_string(c.obstructionPct);
        form->actClearExecute();
        SetInstrument(p, c.obstructionPct);
        form->cbZarovnat->setChecked(c.registerOn);
        form->cbRemoveTilt->setChecked(false);
        form->cbRemoveDefocus->setChecked(false);
        form->cbRemoveComa->setChecked(true);
        form->cbRemoveAstigmatism->setChecked(true);
        form->cbRemoveSpherical->setChecked(true);
        SetText(form->edZernikeOrder, "6");
        SetText(form->edIterations, "4000");
        Load(p);
        if (c.registerOn)
            form->actRegisterExecute();
        form->actSolveResultExecute();
        ASSERT_TRUE(form->ResultValid) << row << ": " << boxes.Last();
        ASSERT_TRUE(boxes.Shown.empty()) << row << ": " << boxes.Last();
        EXPECT_EQ(form->ResultKind, TRoddierResultKind::rkPair);
        EXPECT_EQ(form->PageControl1->currentWidget(), form->TabResults);
        EXPECT_EQ(form->ResultSource, "single pair, SOR (TIE)");

        // The same solve called directly on the same crops.
        TDoubleImage intra, extra;
        if (c.registerOn)
        {
            intra = form->RegisteredIntra.Clone();
            extra = form->RegisteredExtra.Clone();
        }
        else
        {
            TPupilMappingResult centred;
            form->CentreWithoutRegistration(centred);
            intra = std::move(centred.Intra);
            extra = std::move(centred.Extra);
        }
        TRoddierInstrument in;
        TByteMask mask;
        TRoddierCalibration cal;
        DirectInputs(intra, c.obstructionPct / 100, double(p.Truth["inputs"]["defocus_mm"]), in, mask, cal);
        const TWavefrontResult direct =
            SolvePair(intra, extra, mask, cal.MapScaleNm, 4000, 1.65, 6, true, true, false, false, false, false);
        ASSERT_EQ(form->Result.Coefficients.size(), direct.Coefficients.size()) << row;
        for (size_t k = 0; k < direct.Coefficients.size(); ++k)
            EXPECT_NEAR(form->Result.Coefficients[k].Value, direct.Coefficients[k].Value, 1e-9) << row << " " << k;
        // Against the generator's truth.
        for (const auto& t : p.Truth["terms"])
            for (const TZernikeCoefficient& z : form->Result.Coefficients)
                if (z.N == int32_t(t["n"]) && z.M == int32_t(t["m"]))
                {
                    EXPECT_NEAR(z.Value, double(t["nm"]), std::max(c.tolerance, 0.05 * std::abs(double(t["nm"]))))
                        << row << " Z(" << z.N << "," << z.M << ")";
                }
        // The report's blocks and the status.
        const std::string size = std::to_string(int(p.Truth["size"]));
        EXPECT_EQ(form->CalcReport.rfind(
                      "Scales (HiResolution stage 1):\r\n  Loaded images: INTRA " + size + " x " + size + " px", 0),
                  0u)
            << form->CalcReport;
        EXPECT_NE(form->CalcReport.find(c.registerOn ? "; registered (disc centroid), EXTRA rotated 180 deg -> "
                                                     : "; centred without registration, EXTRA rotated 180 deg -> "),
                  std::string::npos)
            << form->CalcReport;
        EXPECT_NE(form->CalcReport.find("  SOR (TIE): map "), std::string::npos);
        EXPECT_NE(form->CalcReport.find("  Zernike fit: radial order 6, " + std::to_string(direct.Coefficients.size()) +
                                        " coefficients reported; no FFT model\r\n"),
                  std::string::npos)
            << form->CalcReport;
        EXPECT_NE(form->CalcReport.find("  SOR disc edge: " + SorEdgeModeText() + "\r\n"), std::string::npos);
        EXPECT_NE(form->CalcReport.find("  Astigmatism "), std::string::npos);
        const std::string start = c.registerOn ? "Calculation completed from registered images. Filtered RMS "
                                               : "Calculation completed without registration. Filtered RMS ";
        EXPECT_EQ(form->StatusText().rfind(start, 0), 0u) << form->StatusText();
    }
}

TEST_F(MainPairTest, ForwardCorrectionHalvesAfterwardsInAutocollimation)
{
    const TPairFiles p = PairFiles(
        {"--terms", "2,2,30;4,0,20", "--defocus-mm", "2.4", "--size", "140", "--mode", "diffraction", "--turn-extra"});
    SetInstrument(p);
    Load(p);
    form->actRegisterExecute();
    form->cbAutocolimation->setChecked(true);
    SetText(form->edIterations, "1500");
    const int32_t forward = CurrentSolverSettings().SorForwardIterations;
    SetSolverSetting(&TRoddierSolverSettings::SorForwardIterations, 1);
    form->actCalculateWavefrontExecute();
    SetSolverSetting(&TRoddierSolverSettings::SorForwardIterations, forward);
    ASSERT_TRUE(form->ResultValid) << boxes.Last() << " | " << form->StatusText();
    // Directly: the solve without halving, the forward step, then the halving.
    const TDoubleImage& intra = form->RegisteredIntra;
    TRoddierInstrument in;
    TByteMask mask;
    TRoddierCalibration cal;
    DirectInputs(intra, 0, 2.4, in, mask, cal);
    const TChromaticSolverOptions o = form->BuildSolverOptions();
    TWavefrontResult direct = SolvePair(intra, form->RegisteredExtra, mask, cal.MapScaleNm, 1500, 1.65, 8, true, true,
                                        false, false, false, false);
    TAdvancedOptions dm = ChromaticToSolverOptions(o);
    form->ReadDmCombos(dm);
    TakeMappingResampling(dm, form->PupilMapping);
    TSORForwardDiagnostics d;
    SorForwardCorrection(intra, form->RegisteredExtra, mask, in, cal, dm, 1, direct, d);
    HalveWavefrontResult(direct);
    ASSERT_EQ(form->Result.Coefficients.size(), direct.Coefficients.size());
    for (size_t k = 0; k < direct.Coefficients.size(); ++k)
        EXPECT_NEAR(form->Result.Coefficients[k].Value, direct.Coefficients[k].Value, 1e-9) << k;
    EXPECT_NE(form->CalcReport.find("  " + d.Message + " ("), std::string::npos) << form->CalcReport;
    // The astigmatism note reports the measured (doubled) value.
    EXPECT_NE(form->CalcReport.find(" nm (measured, double pass) = differential edge ellipticity "), std::string::npos)
        << form->CalcReport;
}

TEST_F(MainPairTest, DmModeHandsTheKernelItsInputs)
{
    const TPairFiles p =
        PairFiles({"--terms", "2,2,30", "--defocus-mm", "2.4", "--size", "140", "--turn-extra", "--shift-x", "2.3"});
    SetInstrument(p);
    Load(p);
    form->actRegisterExecute();
    form->rbMode->SetItemIndex(1);
    std::vector<TMainForm::TPairKernelInput> calls;
    std::vector<bool> rawExtraLoaded;
    form->SolvePairKernelHook =
        [&](const TMainForm::TPairKernelInput& in, TWavefrontResult& result, TAdvancedDiagnostics& diagnostics)
    {
        calls.push_back(in);
        // The worker has a copy of the loaded EXTRA image, not the window's own.
        rawExtraLoaded.push_back(
            in.RawExtra != &form->ExtraImage && in.RawExtra->Size() == form->ExtraImage.Size() &&
            std::equal(in.RawExtra->Data(), in.RawExtra->Data() + in.RawExtra->Size(), form->ExtraImage.Data()));
        result = SolvePair(*in.Intra, *in.Extra, *in.Mask, in.Calibration.MapScaleNm, 500, 1.65, 6, true, true, false,
                           false, false, false);
        diagnostics.BackendText = "CPU (test kernel)";
        diagnostics.Improved = true;
    };
    // The kernel gets the solver settings of the evaluation.
    const double omega = CurrentSolverSettings().SorFixedOmega;
    SetSolverSetting(&TRoddierSolverSettings::SorFixedOmega, 1.5);
    form->actCalculateWavefrontExecute();
    SetSolverSetting(&TRoddierSolverSettings::SorFixedOmega, omega);
    ASSERT_EQ(calls.size(), 1u) << boxes.Last();
    EXPECT_EQ(calls[0].Settings.SorFixedOmega, 1.5);
    const TPupilMappingResult& m = form->PupilMapping;
    EXPECT_EQ(calls[0].IntraCentreX, m.IntraCenterX);
    EXPECT_EQ(calls[0].IntraCentreY, m.IntraCenterY);
    EXPECT_EQ(calls[0].ExtraCentreX, 139 - m.ExtraCenterX);
    EXPECT_EQ(calls[0].ExtraCentreY, 139 - m.ExtraCenterY);
    EXPECT_TRUE(rawExtraLoaded[0]);
    // The model resamples its images where the registration read them.
    EXPECT_GT(m.IntraFractionX + m.IntraFractionY + m.ExtraFractionX + m.ExtraFractionY, 0);
    EXPECT_EQ(calls[0].Options.IntraResampleX, m.IntraFractionX);
    EXPECT_EQ(calls[0].Options.IntraResampleY, m.IntraFractionY);
    EXPECT_EQ(calls[0].Options.ExtraResampleX, m.ExtraFractionX);
    EXPECT_EQ(calls[0].Options.ExtraResampleY, m.ExtraFractionY);
    EXPECT_EQ(calls[0].Options.SorOmega, 1.65);
    EXPECT_EQ(calls[0].Options.MaxPasses, 3);
    EXPECT_EQ(calls[0].EffectivePixelUm, 3.76);
    EXPECT_EQ(form->ResultSource, "single pair, DM (diffraction model)");
    EXPECT_EQ(form->ResultBackend.rfind("CPU (test kernel)", 0), 0u);
    EXPECT_NE(form->CalcReport.find("  SOR disc edge (DM start): "), std::string::npos);
    // Without a mapping every centre is unknown.
    form->cbZarovnat->setChecked(false);
    form->actCalculateWavefrontExecute();
    ASSERT_EQ(calls.size(), 2u) << boxes.Last();
    EXPECT_TRUE(std::isnan(calls[1].IntraCentreX));
    EXPECT_TRUE(std::isnan(calls[1].ExtraCentreY));
    // ... and the images were cut about their common centre, at its fraction of a pixel.
    TPupilMappingResult centred;
    form->CentreWithoutRegistration(centred);
    EXPECT_GT(centred.IntraFractionX + centred.IntraFractionY, 0);
    EXPECT_EQ(calls[1].Options.IntraResampleX, centred.IntraFractionX);
    EXPECT_EQ(calls[1].Options.IntraResampleY, centred.IntraFractionY);
    EXPECT_EQ(calls[1].Options.ExtraResampleX, centred.ExtraFractionX);
    EXPECT_EQ(calls[1].Options.ExtraResampleY, centred.ExtraFractionY);

    // A failing kernel leaves the previous result.
    const double rms = form->Result.FilteredRms;
    form->SolvePairKernelHook = [](const TMainForm::TPairKernelInput&, TWavefrontResult&, TAdvancedDiagnostics&)
    { throw platform::Exception("kernel failed"); };
    form->actCalculateWavefrontExecute();
    EXPECT_EQ(boxes.Last(), "Reconstruction error|kernel failed");
    EXPECT_EQ(form->Result.FilteredRms, rms);
    EXPECT_TRUE(form->ResultValid);
}

// Evaluate is enabled only when it can run: a loaded pair, registered while registration is on.
TEST_F(MainPairTest, EvaluateIsEnabledOnlyWhenItCanRun)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    SetInstrument(p);
    const auto enabled = [&] { return form->actSolveResult->isEnabled() && form->ToolButtonSolve->isEnabled(); };
    EXPECT_FALSE(enabled());
    LoadByAction(true, p.File("intra.fits"));
    EXPECT_FALSE(enabled());
    LoadByAction(false, p.File("extra.fits"));
    ASSERT_TRUE(form->cbZarovnat->isChecked());
    EXPECT_FALSE(enabled()) << "not registered yet";
    form->actRegister->trigger();
    EXPECT_TRUE(enabled()) << boxes.Last();
    form->actSolveResult->trigger();
    EXPECT_TRUE(form->ResultValid) << boxes.Last();
    // A new load discards the registration; without registration the equal-size pair runs as it is.
    LoadByAction(false, p.File("extra.fits"));
    EXPECT_FALSE(enabled());
    form->cbZarovnat->click();
    EXPECT_TRUE(enabled());
}

// While an error box waits for OK the caption carries no wait note; afterwards it is the plain one.
TEST_F(MainPairTest, AnErrorBoxShowsTheCaptionWithoutTheWaitNote)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    SetInstrument(p);
    LoadByAction(true, p.File("intra.fits"));
    LoadByAction(false, p.File("extra.fits"));
    form->actRegister->trigger();
    SetText(form->edCentralObstructionPct, "95");
    const std::string caption = form->windowTitle().toStdString();
    std::vector<std::string> titles;
    const platform::TScopedDialogAnswers answers(
        platform::TDialogAnswers{.Error = [&](QWidget*, const std::string& t, const std::string&)
                                 { titles.push_back(t + "|" + form->windowTitle().toStdString()); }});
    form->actSolveResult->trigger();
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0], "Obstruction|" + caption);
    EXPECT_EQ(form->windowTitle().toStdString(), caption);
}

// ---- a solve and the user -----------------------------------------------------------------------------

// The window as a user leaves it for a solve: pair A loaded and registered, a setup job's output
// folder, and a DM kernel that runs `during` on the worker before it solves by a short SOR.
class MainSolveRunTest : public MainPairTest
{
protected:
    const TPairFiles a = PairFiles(kBaseArgs);
    std::string outDir;

    void SetUp() override
    {
        SetInstrument(a);
        LoadByAction(true, a.File("intra.fits"));
        LoadByAction(false, a.File("extra.fits"));
        form->actRegister->trigger();
        ASSERT_TRUE(boxes.Shown.empty()) << boxes.Last();
        outDir = dir.Path() + "out/";
        std::filesystem::create_directories(outDir);
        form->Contract.Active = form->Contract.Setup = true;
        form->Contract.OutDir = outDir;
        form->rbMode->SetItemIndex(1);
    }
    void SolveWith(std::function<void(const TMainForm::TPairKernelInput& in)> during)
    {
        form->SolvePairKernelHook = [during](const TMainForm::TPairKernelInput& in, TWavefrontResult& result,
                                             TAdvancedDiagnostics& diagnostics)
        {
            during(in);
            result = SolvePair(*in.Intra, *in.Extra, *in.Mask, in.Calibration.MapScaleNm, 300, 1.65, 6, true, true,
                               false, false, false, false);
            diagnostics.BackendText = "CPU (test kernel)";
            diagnostics.Improved = true;
        };
    }
    // Runs `act` on the window's thread while the worker, which calls this, waits for it: what a
    // user does while the solve is under way. False when the window did not run it in time.
    bool OnWindowThread(const std::function<void()>& act)
    {
        auto ran = std::make_shared<std::promise<void>>();
        std::future<void> done = ran->get_future();
        QMetaObject::invokeMethod(
            form.get(),
            [act, ran]
            {
                act();
                ran->set_value();
            },
            Qt::QueuedConnection);
        return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    // A click on the mark of a check box or a radio button, where a user clicks it.
    static void ClickBox(QAbstractButton* box)
    {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }
    // No number of any result on the result pages, in the window's result or in the job's outputs.
    void ExpectNoResultAnywhere(const std::string& what)
    {
        EXPECT_FALSE(form->ResultValid) << what;
        EXPECT_TRUE(form->Result.Coefficients.empty()) << what;
        EXPECT_EQ(Text(form->LabelResultRMS), "RMS of selected modes: -") << what;
        EXPECT_EQ(Text(form->LabelResultPV), "PV of selected modes: -") << what;
        for (int32_t row = 0; row < form->GridCoefficients->rowCount(); ++row)
            for (int32_t col = 0; col < form->GridCoefficients->columnCount(); ++col)
            {
                const QTableWidgetItem* item = form->GridCoefficients->item(row, col);
                EXPECT_TRUE(!item || item->text().isEmpty()) << what << ": " << item->text().toStdString();
            }
        for (const char* file : {"result.ini", "protocol.txt", "wavefront.wft"})
            EXPECT_FALSE(platform::FileExists(outDir + file)) << what << ": " << file;
    }
};

// The commands that change the pair wait for a running solve: Clear stops it first and then
// clears, a load and a set open are refused while it runs, so the solve ends with the pair it
// started from. Nothing of the old pair is left after Clear, neither shown nor in the job outputs.
TEST_F(MainSolveRunTest, CommandsThatChangeThePairWaitForTheSolve)
{
    const TPairFiles b = PairFiles({"--terms", "2,2,10", "--defocus-mm", "2.4", "--size", "140"});
    InstallSetCommands(*form);
    const std::string setB = dir.Path() + "b.roddierset";
    {
        TMainForm other;
        other.edApertureMm->setText("200");
        other.LoadIntraImage(b.File("intra.fits"));
        other.LoadExtraImage(b.File("extra.fits"));
        std::string error;
        ASSERT_TRUE(WriteSetFile(other, setB, error)) << error;
    }
    bool ran = false;
    std::string status;
    SolveWith(
        [&](const TMainForm::TPairKernelInput&)
        {
            ran = OnWindowThread(
                [&]
                {
                    platform::TScopedDialogAnswers choose(platform::TDialogAnswers{
                        .OpenFiles = [&](QWidget*, platform::TOpenDialog& d)
                        {
                            d.FileName = d.Title == "Open set" ? setB : b.File("intra.fits");
                            d.Files = {d.FileName};
                            return true;
                        }});
                    form->actLoadIntra->trigger();
                    QTest::mouseClick(form->ToolButtonLoadIntra, Qt::LeftButton);
                    form->actOpenSet->trigger();
                    form->OpenSetByPath(setB);
                    status = form->StatusText();
                });
        });
    const int32_t counter = form->ResultCounter;
    form->actSolveResult->trigger();
    ASSERT_TRUE(ran);
    EXPECT_EQ(status, "The wavefront is being solved; wait until it ends.");
    EXPECT_EQ(form->IntraFile, a.File("intra.fits"));
    EXPECT_EQ(form->SetFileName, "");
    EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
    // The solve of the pair it started from ends with its result.
    ASSERT_TRUE(form->ResultValid);
    EXPECT_EQ(form->ResultCounter, counter + 1);
    EXPECT_TRUE(platform::FileExists(outDir + "result.ini"));
    std::filesystem::remove(outDir + "result.ini");
    std::filesystem::remove(outDir + "protocol.txt");
    std::filesystem::remove(outDir + "wavefront.wft");

    // Clear during the next solve, once the user has said yes: stopped, then cleared; the old result
    // goes, no new one comes.
    SolveWith([&](const TMainForm::TPairKernelInput&)
              { ran = OnWindowThread([&] { QTest::mouseClick(form->ToolButtonClear, Qt::LeftButton); }); });
    form->PageControl1->setCurrentWidget(form->TabImages);
    form->actSolveResult->trigger();
    ASSERT_TRUE(ran);
    EXPECT_EQ(boxes.Asked.size(), 1u);
    ExpectNoResultAnywhere("Clear");
    EXPECT_TRUE(form->IntraImage.Empty());
    EXPECT_TRUE(form->IntraFile.empty());
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabInstrument);
    EXPECT_EQ(form->StatusText(), "Load the intra-focal image first, then load the extra-focal image.");
    EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
}

// Whatever changes the pair while a solve runs (a load or a registration change from a part of the
// program that does not ask the user), the solve's result is of a pair the window no longer
// holds: it is dropped, shown nowhere and handed to no job.
TEST_F(MainSolveRunTest, ASolveWhosePairChangedStoresNothing)
{
    const TPairFiles b = PairFiles({"--terms", "2,2,10", "--defocus-mm", "2.4", "--size", "140"});
    const struct
    {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"load", [&] { form->LoadIntraImage(b.File("intra.fits")); }},
        {"registration method",
         [&] { form->ComboRegMethod->setCurrentIndex(form->ComboRegMethod->currentIndex() == 0 ? 1 : 0); }},
        {"clear", [&] { form->ClearAll(); }},
    };
    for (const auto& c : cases)
    {
        form = std::make_unique<TMainForm>();
        SetUp();
        bool ran = false;
        SolveWith([&](const TMainForm::TPairKernelInput&) { ran = OnWindowThread(c.change); });
        const int32_t counter = form->ResultCounter;
        form->actSolveResult->trigger();
        ASSERT_TRUE(ran) << c.name;
        ExpectNoResultAnywhere(c.name);
        EXPECT_EQ(form->ResultCounter, counter) << c.name;
        EXPECT_NE(form->PageControl1->currentWidget(), form->TabResults) << c.name;
        EXPECT_TRUE(boxes.Shown.empty()) << c.name << ": " << boxes.Last();
    }
}

// The solve shows its progress beside the caption's wait note and a Stop that stops it, on the page
// the user is on; while it runs the commands that would change the pair are off.
TEST_F(MainSolveRunTest, TheSolveShowsProgressAndStopsOnThePageTheUserIsOn)
{
    auto* bar = form->findChild<QProgressBar*>("pbProgress");
    auto* stop = form->findChild<QPushButton*>("btStop");
    ASSERT_TRUE(bar && stop);
    EXPECT_FALSE(bar->isVisibleTo(form.get()));
    EXPECT_FALSE(stop->isVisibleTo(form.get()));
    form->show();
    struct
    {
        bool ran = false, barShown = false, stopShown = false, loadOff = false, clearOn = false, stopped = false;
        int32_t value = -1;
        std::string caption, status;
        QWidget* page = nullptr;
    } seen;
    SolveWith(
        [&](const TMainForm::TPairKernelInput& in)
        {
            platform::CheckProgress(in.Options.Report, "DM search", 0.5);
            seen.ran = OnWindowThread(
                [&]
                {
                    seen.barShown = bar->isVisible();
                    seen.stopShown = stop->isVisible() && stop->isEnabled();
                    seen.value = bar->value() * 100 / std::max(1, bar->maximum());
                    seen.caption = form->windowTitle().toStdString();
                    seen.status = form->StatusText();
                    seen.page = form->PageControl1->currentWidget();
                    seen.loadOff = !form->actLoadIntra->isEnabled() && !form->actRegister->isEnabled() &&
                                   !form->actOpenSet->isEnabled() && !form->actSolveResult->isEnabled();
                    seen.clearOn = form->actClear->isEnabled();
                    platform::testing::KeepShot(form.get(), "roddier_solve_progress_TabImages");
                    QTest::mouseClick(stop, Qt::LeftButton);
                });
            try
            {
                platform::CheckProgress(in.Options.Report, "DM search", 0.75);
            }
            catch (const platform::EStopped&)
            {
                seen.stopped = true;
                throw;
            }
        });
    form->PageControl1->setCurrentWidget(form->TabImages);
    const std::string caption = form->windowTitle().toStdString();
    form->actSolveResult->trigger();
    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.barShown);
    EXPECT_TRUE(seen.stopShown);
    // The search's half way is half way through the part of the bar the solve fills (20 to 90 %).
    EXPECT_EQ(seen.value, 55);
    EXPECT_EQ(seen.caption, caption + "   *** Please wait while the wavefront is being solved. Mode: DM (Diffraction "
                                      "Model) ***");
    EXPECT_NE(seen.status.find("DM search"), std::string::npos) << seen.status;
    EXPECT_EQ(seen.page, form->TabImages);
    EXPECT_TRUE(seen.loadOff);
    EXPECT_TRUE(seen.clearOn);
    EXPECT_TRUE(seen.stopped);
    // Stopped: no result, the page and the caption as they were, the controls back.
    ExpectNoResultAnywhere("stopped");
    EXPECT_EQ(form->StatusText(), "Wavefront calculation stopped.");
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabImages);
    EXPECT_EQ(form->windowTitle().toStdString(), caption);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_TRUE(form->actLoadIntra->isEnabled());
    EXPECT_TRUE(form->actSolveResult->isEnabled());
    EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
}

// A close while the solve runs stops it first; the window closes once it has ended.
TEST_F(MainSolveRunTest, ACloseDuringASolveStopsItAndClosesAfterwards)
{
    form->show();
    bool ran = false, stillOpen = false, stopped = false;
    SolveWith(
        [&](const TMainForm::TPairKernelInput& in)
        {
            ran = OnWindowThread(
                [&]
                {
                    form->close();
                    stillOpen = form->isVisible();
                });
            try
            {
                platform::CheckProgress(in.Options.Report, "DM search", 0.5);
            }
            catch (const platform::EStopped&)
            {
                stopped = true;
                throw;
            }
        });
    form->actSolveResult->trigger();
    ASSERT_TRUE(ran);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(form->ResultValid);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 10000));
}

// The evaluation runs on a worker; a second Evaluate while it runs is off, refused with the busy
// text when called all the same (as a job would), and the first one ends with its result.
TEST_F(MainSolveRunTest, ASecondEvaluateWhileOneRunsIsRefused)
{
    bool ran = false, off = true;
    std::string busy;
    SolveWith(
        [&](const TMainForm::TPairKernelInput&)
        {
            ran = OnWindowThread(
                [&]
                {
                    off = !form->actSolveResult->isEnabled() && !form->ToolButtonSolve->isEnabled() &&
                          !form->actCalculateWavefront->isEnabled();
                    form->actSolveResultExecute();
                    busy = form->StatusText();
                    form->actCalculateWavefrontExecute();
                    busy += "|" + form->StatusText();
                });
        });
    const int32_t counter = form->ResultCounter;
    form->actSolveResult->trigger();
    ASSERT_TRUE(ran);
    EXPECT_TRUE(off);
    EXPECT_EQ(busy, "The wavefront is being solved; wait until it ends.|The wavefront is being solved; wait until it "
                    "ends.");
    EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
    EXPECT_TRUE(form->ResultValid);
    EXPECT_EQ(form->ResultCounter, counter + 1);
    EXPECT_EQ(form->ResultBackend.rfind("CPU (test kernel)", 0), 0u);
    EXPECT_EQ(form->StatusText().rfind("Calculation completed from registered images.", 0), 0u) << form->StatusText();
}

// The SOR solve of the default mode reports its steps too; a Stop while it runs keeps the result
// of before as it was, shown and in the job outputs, and the page the user is on.
TEST_F(MainSolveRunTest, TheSorSolveReportsAndAStopKeepsTheResultOfBefore)
{
    form->rbMode->SetItemIndex(0);
    SetText(form->edIterations, "300");
    form->actSolveResult->trigger();
    ASSERT_TRUE(form->ResultValid) << boxes.Last();
    const int32_t counter = form->ResultCounter;
    const std::string rms = Text(form->LabelResultRMS), resultIni = ReadTextFile(outDir + "result.ini");
    std::vector<std::string> shown;
    form->OnPairProgress = [&](const std::string& stage, double fraction)
    {
        shown.push_back(stage + " " + std::to_string(form->pbProgress->value()) + " " +
                        (form->pbProgress->isVisibleTo(form.get()) && form->btStop->isVisibleTo(form.get()) ? "shown"
                                                                                                            : "hidden"));
        EXPECT_EQ(form->pbProgress->value(), std::lround(1000 * fraction)) << stage;
        if (stage == "SOR")
            form->btStop->click();
    };
    form->PageControl1->setCurrentWidget(form->TabInstrument);
    form->actSolveResult->trigger();
    // The Stop is the answer to the report it was pressed at: the SOR does not start.
    EXPECT_EQ(shown, (std::vector<std::string>{"checks 0 shown", "SOR 200 shown"}));
    EXPECT_EQ(form->StatusText(), "Wavefront calculation stopped.");
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabInstrument);
    EXPECT_TRUE(form->ResultValid);
    EXPECT_EQ(form->ResultCounter, counter);
    EXPECT_EQ(Text(form->LabelResultRMS), rms);
    EXPECT_EQ(ReadTextFile(outDir + "result.ini"), resultIni);
    EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
}

// A number the calculation cannot read is said once, in the box of the calculation's refusal;
// after OK the field is in front with the focus, and the result of before stays where it was.
TEST_F(MainSolveRunTest, ABadNumberIsSaidOnceAndItsFieldHasTheFocus)
{
    form->rbMode->SetItemIndex(0);
    SetText(form->edIterations, "300");
    form->actSolveResult->trigger();
    ASSERT_TRUE(form->ResultValid) << boxes.Last();
    const double rms = form->Result.FilteredRms;
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const struct
    {
        QLineEdit* edit;
        const char* text;
        QWidget* page; // where the user presses Evaluate
        const char* box;
    } cases[] = {
        {form->edApertureMm, "2x0", form->TabInstrument, "Instrument parameters|Aperture: \"2x0\" is not a number."},
        {form->edApertureMm, "2x0", form->TabResults, "Instrument parameters|Aperture: \"2x0\" is not a number."},
        {form->edFocalLengthMm, "0", form->TabImages, "Instrument parameters|Focal length must be > 0."},
        {form->edWavelengthNm, "-5", form->TabResult2, "Instrument parameters|Wavelength must be > 0."},
    };
    for (const auto& c : cases)
    {
        const std::string good = Text(c.edit);
        form->PageControl1->setCurrentWidget(c.page);
        form->cbZarovnat->setFocus();
        SetText(c.edit, c.text);
        boxes.Shown.clear();
        const std::string status = form->StatusText();
        QTest::mouseClick(form->ToolButtonSolve, Qt::LeftButton);
        EXPECT_EQ(boxes.Shown, std::vector<std::string>{c.box}) << c.text;
        // The box is the one message: the status line says nothing else about the field.
        EXPECT_EQ(form->StatusText(), status) << c.text;
        EXPECT_EQ(form->PageControl1->currentWidget(), form->TabInstrument) << c.text;
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.edit->hasFocus(); }, 5000)) << c.text;
        EXPECT_TRUE(form->ResultValid);
        EXPECT_EQ(form->Result.FilteredRms, rms);
        SetText(c.edit, good);
    }
}

// A mode filter or a map kind that the result views would draw with an instrument the calculation
// refuses gets the calculation's one message; the field is in front with the focus, the control goes
// back to what is shown and nothing is drawn from the refused number.
TEST_F(MainSolveRunTest, AViewChangeWithABadNumberIsRefusedLikeTheCalculation)
{
    form->rbMode->SetItemIndex(0);
    SetText(form->edIterations, "300");
    form->actSolveResult->trigger();
    ASSERT_TRUE(form->ResultValid) << boxes.Last();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    int32_t drawn = 0;
    form->OnResultViewDrawn = [&](const TMainForm::TResultViewDraw&) { ++drawn; };
    const struct
    {
        QLineEdit* edit;
        const char* text;
        const char* box;
        bool mapKind; // the map kind is changed, else the coma box
    } cases[] = {
        {form->edFocalLengthMm, "2x0", "Instrument parameters|Focal length: \"2x0\" is not a number.", false},
        {form->edFocalLengthMm, "0", "Instrument parameters|Focal length must be > 0.", false},
        {form->edApertureMm, "-1", "Instrument parameters|Aperture must be > 0.", false},
        {form->edFocalLengthMm, "2x0", "Instrument parameters|Focal length: \"2x0\" is not a number.", true},
    };
    for (const auto& c : cases)
    {
        const std::string good = Text(c.edit), rms = Text(form->LabelResultRMS);
        const double filteredRms = form->Result.FilteredRms;
        form->PageControl1->setCurrentWidget(form->TabResults);
        SetText(c.edit, c.text);
        boxes.Shown.clear();
        drawn = 0;
        if (c.mapKind)
            form->cbMapKind->setCurrentIndex(1);
        else
            ClickBox(form->cbRemoveComa);
        EXPECT_EQ(boxes.Shown, std::vector<std::string>{c.box}) << c.text;
        EXPECT_EQ(form->PageControl1->currentWidget(), form->TabInstrument) << c.text;
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.edit->hasFocus(); }, 5000)) << c.text;
        // The control shows what the views show; they are as they were.
        EXPECT_TRUE(form->cbRemoveComa->isChecked()) << c.text;
        EXPECT_EQ(form->cbMapKind->currentIndex(), 2) << c.text;
        EXPECT_EQ(drawn, 0) << c.text;
        EXPECT_EQ(Text(form->LabelResultRMS), rms) << c.text;
        EXPECT_NEAR(form->Result.FilteredRms, filteredRms, 1e-6) << c.text;
        SetText(c.edit, good);
    }
    // With the number mended the same click filters and draws.
    boxes.Shown.clear();
    ClickBox(form->cbRemoveComa);
    EXPECT_FALSE(form->cbRemoveComa->isChecked());
    EXPECT_GT(drawn, 0);
    EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
}

// "New calculation" while a solve runs asks first: No leaves the solve to end with its result,
// Yes stops it and clears everything.
TEST_F(MainSolveRunTest, NewCalculationDuringASolveAsksFirst)
{
    for (const platform::TDialogAnswer answer : {platform::TDialogAnswer::daNo, platform::TDialogAnswer::daYes})
    {
        form = std::make_unique<TMainForm>();
        SetUp();
        std::filesystem::remove_all(outDir);
        std::filesystem::create_directories(outDir);
        boxes.Asked.clear();
        boxes.Answer = answer;
        const bool yes = answer == platform::TDialogAnswer::daYes;
        bool ran = false;
        SolveWith([&](const TMainForm::TPairKernelInput&)
                  { ran = OnWindowThread([&] { form->actClear->trigger(); }); });
        const int32_t counter = form->ResultCounter;
        form->actSolveResult->trigger();
        ASSERT_TRUE(ran) << yes;
        EXPECT_EQ(boxes.Asked, std::vector<std::string>{"New calculation|The wavefront is being solved. Stop the solve "
                                                        "and clear the images and the result?"})
            << yes;
        if (yes)
        {
            ExpectNoResultAnywhere("yes");
            EXPECT_TRUE(form->IntraImage.Empty());
        }
        else
        {
            EXPECT_TRUE(form->ResultValid);
            EXPECT_EQ(form->ResultCounter, counter + 1);
            EXPECT_EQ(form->IntraFile, a.File("intra.fits"));
            EXPECT_TRUE(platform::FileExists(outDir + "result.ini"));
        }
        EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
    }
}

// A solve takes its settings when it starts: while it runs the mode, the solver's fields and the
// instrument cannot be changed, and its result is stored, judged and written into the job's
// protocol as solved by the mode and with the fields it ran with.
TEST_F(MainSolveRunTest, ASolveKeepsTheSettingsItStartedWith)
{
    form->show();
    SetText(form->edIterations_Adv, "2");
    const bool fold = CurrentSolverSettings().SorEdgeFold, robust = CurrentSolverSettings().SorEdgeRobust;
    const std::vector<QLineEdit*> edits = {form->edIterations_Adv, form->edIterations, form->edZernikeOrder,
                                           form->edFocalLengthMm};
    std::vector<std::string> texts;
    for (QLineEdit* e : edits)
        texts.push_back(Text(e));
    bool ran = false;
    int32_t passes = 0;
    SolveWith(
        [&](const TMainForm::TPairKernelInput& in)
        {
            passes = in.Options.MaxPasses;
            ran = OnWindowThread(
                [&]
                {
                    form->PageControl1->setCurrentWidget(form->TabInstrument);
                    if (form->pgSettings->isHidden())
                        form->btSettings->click();
                    platform::testing::KeepShot(form.get(), "roddier_solve_settings_locked");
                    ClickBox(form->rbMode->Item(0));
                    for (QLineEdit* e : edits)
                    {
                        e->setFocus();
                        QTest::keyClicks(e, "7");
                    }
                    ClickBox(form->rgSorEdge->Item(0));
                    ClickBox(form->cbAutocolimation);
                });
        });
    form->actSolveResult->trigger();
    ASSERT_TRUE(ran);
    EXPECT_EQ(passes, 2);
    ASSERT_TRUE(form->ResultValid) << boxes.Last();
    EXPECT_EQ(form->rbMode->ItemIndex(), 1);
    EXPECT_EQ(form->ResultModeIndex, 1);
    EXPECT_EQ(form->ResultSource, "single pair, DM (diffraction model)");
    for (size_t i = 0; i < edits.size(); ++i)
        EXPECT_EQ(Text(edits[i]), texts[i]) << edits[i]->objectName().toStdString();
    EXPECT_EQ(form->rgSorEdge->ItemIndex(), 2);
    EXPECT_EQ(CurrentSolverSettings().SorEdgeFold, fold);
    EXPECT_EQ(CurrentSolverSettings().SorEdgeRobust, robust);
    EXPECT_FALSE(form->cbAutocolimation->isChecked());
    const std::string protocol = ReadTextFile(outDir + "protocol.txt");
    EXPECT_NE(protocol.find("Reconstruction mode (main window): DM (Diffraction Model)"), std::string::npos);
    EXPECT_NE(protocol.find("DM passes 2,"), std::string::npos);
    // The solve has ended: the settings can be changed again.
    for (QWidget* w : std::initializer_list<QWidget*>{form->rbMode, form->edIterations_Adv, form->edIterations,
                                                      form->edZernikeOrder, form->edFocalLengthMm, form->rgSorEdge,
                                                      form->cbAutocolimation})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeFold, fold);
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeRobust, robust);
}

// What the DM road did is said where the user looks: a fit that kept its SOR start says so, with
// the reason the fit gives, in the status line and on the result page, and the provenance of the
// window and of the job's protocol names the SOR result kept; a fit that improved is the DM result.
TEST_F(MainSolveRunTest, TheStatusAndTheResultPageSayWhatTheDmRoadDid)
{
    const std::string dm = "single pair, DM (diffraction model)",
                      kept = "single pair, SOR (TIE) result retained by DM (diffraction model)";
    const std::string moving =
        "the search was still moving after 3 passes (raise the passes or use the adaptive parabolic optimizer)";
    const struct
    {
        const char* name;
        bool improved;
        std::string keptText, note, source;
    } cases[] = {
        {"improved", true, "", "", dm},
        {"kept while the search moved", false, moving,
         "No improvement: SOR result retained (CPU (test kernel)). Reason: " + moving + ".", kept},
        {"kept without a lower objective", false, "",
         "No improvement: SOR result retained (CPU (test kernel)). Reason: the diffraction model did not lower the "
         "joint objective of both images.",
         kept},
    };
    form->show();
    for (const auto& c : cases)
    {
        form->SolvePairKernelHook = [&c](const TMainForm::TPairKernelInput& in, TWavefrontResult& result,
                                         TAdvancedDiagnostics& diagnostics)
        {
            result = SolvePair(*in.Intra, *in.Extra, *in.Mask, in.Calibration.MapScaleNm, 300, 1.65, 6, true, true,
                               false, false, false, false);
            diagnostics.BackendText = "CPU (test kernel)";
            diagnostics.Improved = c.improved;
            diagnostics.KeptText = c.keptText;
            diagnostics.StatusText = c.improved
                                         ? "Diffraction fit improved both-plane joint objective (CPU (test kernel))."
                                         : "No improvement: SOR result retained (CPU (test kernel)).";
        };
        form->actSolveResult->trigger();
        ASSERT_TRUE(form->ResultValid) << c.name << ": " << boxes.Last();
        EXPECT_EQ(form->ResultSource, c.source) << c.name;
        const std::string status = form->StatusText(), page = Text(form->LabelMultiStatistics);
        EXPECT_EQ(status.rfind("Calculation completed from registered images. Filtered RMS ", 0), 0u) << status;
        if (c.note.empty())
        {
            EXPECT_EQ(status.find("No improvement"), std::string::npos) << c.name << ": " << status;
            EXPECT_EQ(page.find("No improvement"), std::string::npos) << c.name << ": " << page;
        }
        else
        {
            EXPECT_NE(status.find(c.note), std::string::npos) << c.name << ": " << status;
            EXPECT_NE(page.find(c.note), std::string::npos) << c.name << ": " << page;
            EXPECT_TRUE(form->LabelMultiStatistics->isVisibleTo(form.get())) << c.name;
            platform::testing::KeepShot(form.get(), "roddier_dm_kept_sor_result");
        }
        const std::string protocol = ReadTextFile(outDir + "protocol.txt");
        EXPECT_NE(protocol.find("\r\nResult source: " + c.source + "\r\n"), std::string::npos) << c.name;
    }
    EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
}

// A DM fit that kept its SOR start hands on that SOR solve, and with it the solve's convergence: a
// start that stopped short of the tolerance is warned of in the status line, the verdict, the
// protocol and the job's warnings, as the SOR mode's own result is. A fit that improved on its
// start is a map of its own, of which the start's residual says nothing.
TEST_F(MainSolveRunTest, AKeptSorStartIsWarnedOfLikeTheSorResult)
{
    const std::string kept = "single pair, SOR (TIE) result retained by DM (diffraction model)";
    const struct
    {
        const char* name;
        int32_t mode;
        bool improvedKernel; // the DM road through a kernel whose fit improved on its start
        std::string source;
        bool warned;
    } cases[] = {
        {"SOR", 0, false, "single pair, SOR (TIE)", true},
        {"DM kept its start", 1, false, kept, true},
        {"DM improved", 1, true, "single pair, DM (diffraction model)", false},
    };
    // The fewest iterations allowed leave the SOR short of its tolerance on this disc; one pass is too
    // few for the fixed-step search to end, so the fit keeps its start without a search.
    SetText(form->edIterations, "100");
    SetText(form->edIterations_Adv, "1");
    form->cbOptimizer->setCurrentIndex(0);
    const auto lineOf = [](const std::string& text, const std::string& start)
    {
        const size_t at = text.find("\n" + start);
        return at == std::string::npos ? std::string()
                                       : text.substr(at + 1, text.find_first_of("\r\n", at + 1) - at - 1);
    };
    form->show();
    for (const auto& c : cases)
    {
        form->rbMode->SetItemIndex(c.mode);
        form->SolvePairKernelHook = nullptr;
        if (c.improvedKernel)
            form->SolvePairKernelHook =
                [](const TMainForm::TPairKernelInput& in, TWavefrontResult& result, TAdvancedDiagnostics& diagnostics)
            {
                // The start of the real fit: the SOR solve, with its residual in the diagnostics.
                const TRoddierSolverHold hold;
                result = SolvePair(hold, *in.Intra, *in.Extra, *in.Mask, in.Calibration.MapScaleNm,
                                   in.Options.SorIterations, 1.65, 6, true, true, false, false, false, false);
                diagnostics.SorResidual = SorRunRecord(hold).Residual;
                diagnostics.BackendText = "CPU (test kernel)";
                diagnostics.Improved = true;
            };
        form->actSolveResult->trigger();
        ASSERT_TRUE(form->ResultValid) << c.name << ": " << boxes.Last();
        ASSERT_EQ(form->ResultSource, c.source) << c.name;
        // Every case solved the SOR short of its tolerance.
        ASSERT_GT(form->ResultSorResidual, 0.001) << c.name;
        const std::string status = form->StatusText(), page = Text(form->LabelMultiStatistics);
        const std::string protocol = ReadTextFile(outDir + "protocol.txt"),
                          resultIni = ReadTextFile(outDir + "result.ini");
        const std::string reliability = lineOf(protocol, "RELIABILITY: "), warnings = lineOf(resultIni, "Warnings=");
        ASSERT_FALSE(reliability.empty()) << c.name << ": " << protocol;
        if (c.warned)
        {
            EXPECT_NE(status.find(" WARNING: SOR (NOT converged: residual > "), std::string::npos)
                << c.name << ": " << status;
            EXPECT_EQ(form->ReliabilityLevel, TRoddierReliability::rrLimited) << c.name;
            EXPECT_NE(page.find("Reliability: LIMITED - "), std::string::npos) << c.name << ": " << page;
            EXPECT_NE(page.find("SOR not converged (relative residual "), std::string::npos) << c.name << ": " << page;
            EXPECT_NE(reliability.find("LIMITED - "), std::string::npos) << c.name << ": " << reliability;
            EXPECT_NE(reliability.find("SOR not converged (relative residual "), std::string::npos)
                << c.name << ": " << reliability;
            EXPECT_NE(warnings.find("SOR (NOT converged: residual > "), std::string::npos)
                << c.name << ": " << warnings;
        }
        else
        {
            EXPECT_EQ(status.find("converged"), std::string::npos) << c.name << ": " << status;
            EXPECT_EQ(form->ReliabilityLevel, TRoddierReliability::rrNormal) << c.name;
            EXPECT_EQ(page.find("converged"), std::string::npos) << c.name << ": " << page;
            EXPECT_EQ(reliability.find("converged"), std::string::npos) << c.name << ": " << reliability;
            EXPECT_EQ(warnings.find("converged"), std::string::npos) << c.name << ": " << warnings;
        }
    }
    EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
}

// Report PDF and the timing log's box wait for a running solve, like the commands that change the
// pair: both are off while it runs (a click on the box changes nothing) and on again afterwards.
TEST_F(MainSolveRunTest, TheReportAndTheTimingLogWaitForTheSolve)
{
    form->show();
    SolveWith([](const TMainForm::TPairKernelInput&) {});
    form->actSolveResult->trigger();
    ASSERT_TRUE(form->ResultValid) << boxes.Last();
    const auto on = [&]
    {
        return std::vector<bool>{form->actReport->isEnabled(), form->ToolButtonReport->isEnabled(),
                                 form->cbTimingLog->isEnabled()};
    };
    const std::vector<bool> all(3, true), none(3, false);
    EXPECT_EQ(on(), all);
    bool ran = false, logTicked = true;
    std::vector<bool> during;
    SolveWith(
        [&](const TMainForm::TPairKernelInput&)
        {
            ran = OnWindowThread(
                [&]
                {
                    during = on();
                    ClickBox(form->cbTimingLog);
                    logTicked = form->cbTimingLog->isChecked();
                });
        });
    form->actSolveResult->trigger();
    ASSERT_TRUE(ran);
    EXPECT_EQ(during, none);
    EXPECT_FALSE(logTicked);
    EXPECT_EQ(on(), all);
    EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
}

// The bar only goes forward: the diffraction-model fit's own count, from 0 at the start of its
// search, goes on from where the evaluation's bar stands.
TEST_F(MainSolveRunTest, TheBarGoesOnlyForwardIntoTheDmSearch)
{
    SolveWith(
        [](const TMainForm::TPairKernelInput& in)
        {
            for (const double f : {0.0, 0.25, 0.5, 1.0})
                platform::CheckProgress(in.Options.Report, "DM search", f);
        });
    std::vector<int32_t> shown;
    form->OnPairProgress = [&](const std::string&, double) { shown.push_back(form->pbProgress->value()); };
    form->actSolveResult->trigger();
    ASSERT_TRUE(form->ResultValid) << boxes.Last();
    ASSERT_GE(shown.size(), 6u);
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_GE(shown[i], shown[i - 1]) << ::testing::PrintToString(shown);
    EXPECT_LE(shown.back(), 1000);
}

// A picture whose pair the machine cannot hold is refused through the load command from its header
// with both figures, before any of it is read; the other side stays loaded.
TEST_F(MainPairTest, APictureTooLargeForTheMachineIsRefusedWhenLoaded)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    const int64_t side = int64_t(1) << 20; // a pair of them needs 224 TB
    const std::string big = dir.Path() + "big.fits";
    WriteTextFile(big, framework::fitstest::HeaderWithoutData(side, side));
    const std::string refusal = PairMemoryError(side, side, platform::PhysicalMemoryBytes());
    ASSERT_NE(refusal, "") << "the machine's memory is not known";
    LoadByAction(true, big);
    EXPECT_EQ(boxes.Shown, std::vector<std::string>{"Error loading intra image|" + refusal});
    EXPECT_TRUE(form->IntraImage.Empty());
    EXPECT_FALSE(form->actLoadExtra->isEnabled());

    boxes.Shown.clear();
    LoadByAction(true, p.File("intra.fits"));
    LoadByAction(false, big);
    EXPECT_EQ(boxes.Shown, std::vector<std::string>{"Error loading extra image|" + refusal});
    EXPECT_TRUE(form->ExtraImage.Empty());
    EXPECT_FALSE(form->IntraImage.Empty());
    EXPECT_EQ(form->IntraFile, p.File("intra.fits"));
    EXPECT_EQ(Text(form->lblExtraFile), "not loaded");
}

TEST_F(MainPairTest, ResultWithoutImagesIsOnlyRefiltered)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    SetInstrument(p);
    Load(p);
    form->actRegisterExecute();
    form->actSolveResultExecute();
    ASSERT_TRUE(form->ResultValid);
    const double before = form->Result.FilteredRms;
    // As a set file leaves it: a result and no images.
    form->IntraImage = TDoubleImage{};
    form->ExtraImage = TDoubleImage{};
    form->cbRemoveAstigmatism->setChecked(false);
    form->actCalculateWavefrontExecute();
    EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
    EXPECT_EQ(form->StatusText(), "No INTRA/EXTRA pair is loaded; the existing result was only re-filtered.");
    EXPECT_LT(form->Result.FilteredRms, before);
    // Without a result the pair problem is the box.
    form->ResultValid = false;
    form->actCalculateWavefrontExecute();
    EXPECT_EQ(boxes.Captions(), "Image pair not usable;");
    EXPECT_EQ(form->StatusText(), "Wavefront not calculated: No INTRA/EXTRA image pair is loaded. Load the "
                                  "intra-focal image first, then the extra-focal image.");
    // Unattended, the first refusal is kept instead.
    boxes.Shown.clear();
    form->DialogsOff = true;
    form->actCalculateWavefrontExecute();
    form->actRegisterExecute();
    EXPECT_TRUE(boxes.Shown.empty());
    EXPECT_EQ(form->BatchErrorText.rfind("Image pair not usable: No INTRA/EXTRA image pair is loaded.", 0), 0u);
}

// ---- timing ----------------------------------------------------------------------------------------------

TEST_F(MainPairTest, TimingLogOneReportPerEvaluate)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    SetInstrument(p);
    Load(p);
    form->actRegisterExecute();
    const std::string log = framework::ProgramDataDir("OrvoRoddier") + "RoddierTiming.log";
    // Off: nothing written, the profiler still reset.
    form->actSolveResultExecute();
    EXPECT_FALSE(platform::FileExists(log));
    EXPECT_FALSE(AnyTimingRecorded());
    EXPECT_EQ(form->StatusText().find("[time "), std::string::npos);

    form->cbTimingLog->setChecked(true);
    form->actSolveResultExecute();
    ASSERT_TRUE(boxes.Shown.empty()) << boxes.Last();
    const std::string first = ReadTextFile(log);
    EXPECT_EQ(first.rfind("OrvoRoddier timing log, started ", 0), 0u) << first;
    EXPECT_NE(first.find("\r\nFFTW threads 1 (thread library "), std::string::npos) << first;
    EXPECT_NE(first.find("), SOR stop tolerance 0\r\n\r\n"), std::string::npos) << first;
    auto count = [](const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(first, "Scales (HiResolution stage 1):"), 1u);
    const std::string status = form->StatusText();
    EXPECT_EQ(count(status, "  [time "), 1u) << status;
    EXPECT_NE(status.find(" ms, see RoddierTiming.log]"), std::string::npos);
    // The next write appends; a new run of the program would recreate the file.
    form->actSolveResultExecute();
    const std::string second = ReadTextFile(log);
    EXPECT_EQ(second.rfind(first, 0), 0u);
    EXPECT_EQ(count(second, "OrvoRoddier timing log, started "), 1u);
    EXPECT_EQ(count(second, "Scales (HiResolution stage 1):"), 2u);

    // An unwritable data folder: the log goes to a file of this user's own, not a fixed name in /tmp.
    WriteTextFile(dir.File("plain"), "x");
    form->TimingLogFolder = dir.File("plain") + "/";
    TScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    form->actSolveResultExecute();
    ASSERT_FALSE(form->TimingLogFallback.empty());
    EXPECT_EQ(form->TimingLogFallback.rfind(dir.Path(), 0), 0u) << form->TimingLogFallback;
    EXPECT_NE(form->TimingLogFallback, dir.Path() + "RoddierTiming.log");
    EXPECT_NE(ReadTextFile(form->TimingLogFallback).find("Scales (HiResolution stage 1):"), std::string::npos);
}

TEST_F(MainPairTest, DiffractionModelThroughTheWindowEqualsTheDirectFit)
{
    const TPairFiles p = PairFiles(
        {"--terms", "2,2,30;4,0,20", "--defocus-mm", "2.4", "--size", "140", "--mode", "diffraction", "--turn-extra"});
    SetInstrument(p);
    Load(p);
    form->actRegisterExecute();
    form->rbMode->SetItemIndex(1);
    SetText(form->edIterations, "800");
    SetText(form->edIterations_Adv, "1");
    SetText(form->edZernikeOrder, "4");
    form->actSolveResultExecute();
    ASSERT_TRUE(form->ResultValid) << boxes.Last();
    ASSERT_TRUE(boxes.Shown.empty()) << boxes.Last();

    const TDoubleImage& intra = form->RegisteredIntra;
    TRoddierInstrument in;
    TByteMask mask;
    TRoddierCalibration cal;
    DirectInputs(intra, 0, 2.4, in, mask, cal);
    TAdvancedOptions dm = ChromaticToSolverOptions(form->BuildSolverOptions());
    form->ReadDmCombos(dm);
    TWavefrontResult direct;
    TAdvancedDiagnostics d;
    RunAdvancedDiffractionFit(direct, intra, form->RegisteredExtra, mask, in, cal, dm, d);
    ASSERT_EQ(form->Result.Coefficients.size(), direct.Coefficients.size());
    for (size_t k = 0; k < direct.Coefficients.size(); ++k)
        EXPECT_NEAR(form->Result.Coefficients[k].Value, direct.Coefficients[k].Value, 1e-9) << k;
    // The astigmatism of the truth, within the fit's reach on this small grid.
    for (const TZernikeCoefficient& z : form->Result.Coefficients)
        if (z.N == 2 && z.M == 2)
        {
            EXPECT_NEAR(z.Value, 30, 6);
        }
    EXPECT_NE(form->CalcReport.find("  SOR disc edge (DM start): "), std::string::npos);
    EXPECT_EQ(form->ResultBackend.rfind(d.BackendText, 0), 0u) << form->ResultBackend;
    // A fit that kept its SOR start says so, in the status and in the provenance.
    EXPECT_EQ(form->ResultSource, d.Improved ? "single pair, DM (diffraction model)"
                                             : "single pair, SOR (TIE) result retained by DM (diffraction model)");
    EXPECT_EQ(form->StatusText().find("No improvement: SOR result retained (") != std::string::npos, !d.Improved)
        << form->StatusText();
}

// The DM road reports the solver settings it started with: a change of the current record from
// another thread while the seed solves (through the GPU SOR entry that every SOR asks first) shows
// neither in the fit nor in the report's relaxation and disc edge texts.
TEST_F(MainPairTest, TheDmReportDescribesTheSettingsTheSolveStartedWith)
{
    const TPairFiles p = PairFiles({"--terms", "2,2,30", "--defocus-mm", "2.4", "--size", "140", "--mode",
                                    "diffraction", "--turn-extra"});
    SetInstrument(p);
    Load(p);
    form->actRegisterExecute();
    form->rbMode->SetItemIndex(1);
    SetText(form->edIterations, "300");
    SetText(form->edIterations_Adv, "1");
    SetText(form->edZernikeOrder, "4");
    const TRoddierSolverSettings start = CurrentSolverSettings();
    ASSERT_EQ(start.SorFixedOmega, 0);
    SetSorGpuEntry(
        [](const TSorGpuRequest&, TSorGpuReply& reply)
        {
            std::thread(
                []
                {
                    ChangeSolverSettings(
                        [](TRoddierSolverSettings& s)
                        {
                            s.SorFixedOmega = 1.5;
                            s.SorEdgeFold = !s.SorEdgeFold;
                        });
                })
                .join();
            reply.Message = "no GPU here";
            return false;
        });
    form->actSolveResultExecute();
    SetSorGpuEntry(nullptr);
    const TRoddierSolverSettings changed = CurrentSolverSettings();
    SetSolverSettings(start);
    ASSERT_TRUE(form->ResultValid) << boxes.Last();
    ASSERT_EQ(changed.SorFixedOmega, 1.5); // the change happened during the solve
    EXPECT_NE(form->CalcReport.find("(" + SorOmegaText(start) + "), "), std::string::npos) << form->CalcReport;
    EXPECT_EQ(form->CalcReport.find(SorOmegaText(changed)), std::string::npos) << form->CalcReport;
    EXPECT_NE(form->CalcReport.find("  SOR disc edge (DM start): " + SorEdgeModeText(start) + "\r\n"),
              std::string::npos)
        << form->CalcReport;
}

// A batch job's window is seen by nobody: each result view is drawn once, at the size of the
// laid-out window, and the protocol gets the pictures of all of them.
TEST_F(MainPairTest, BatchJobDrawsEachResultViewOnce)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    const std::string set = dir.Path() + "job.roddierset";
    WriteTextFile(set, "[Set]\r\nFormat=OrvoRoddierSet\r\nVersion=1\r\nMethod=pair\r\n[Instrument]\r\n"
                       "ApertureMm=200\r\nFocalLengthMm=1000\r\nPixelSizeUm=3.76\r\nWavelengthNm=550\r\n"
                       "DefocusMm=" + p.Truth["inputs"]["defocus_mm"].dump() +
                           "\r\nDiscDiameterPx=" + std::to_string(2 * double(p.Truth["radius_px"])) +
                           "\r\n[Registration]\r\nEnabled=0\r\n[Solver]\r\nSORIterations=100\r\n[Images]\r\n"
                           "Count=2\r\n[Image1]\r\nFile=" + p.File("intra.fits") +
                           "\r\nSide=intra\r\n[Image2]\r\nFile=" + p.File("extra.fits") + "\r\nSide=extra\r\n");
    std::map<std::string, int32_t> drawn;
    form->OnResultViewDrawn = [&](const TMainForm::TResultViewDraw& d)
    { ++drawn[d.View == 1 ? "map" : d.View == 2 ? "interferogram" : "profile"]; };
    form->AdvancedResults->OnViewDrawn = [&](TAdvancedResultsController::TView v, double)
    { ++drawn[v == TAdvancedResultsController::vPsf ? "psf" : v == TAdvancedResultsController::vMtf ? "mtf" : "ronchi"]; };
    framework::TOrvoContract c;
    c.Active = c.Batch = true;
    c.JobFile = set;
    c.OutDir = dir.Path() + "out/";
    form->StartJob(c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 60000));
    ASSERT_EQ(form->ExitCode, 0) << ReadTextFile(c.OutDir + "result.ini");
    const std::map<std::string, int32_t> once = {{"interferogram", 1}, {"map", 1}, {"mtf", 1},
                                                 {"profile", 1},       {"psf", 1}, {"ronchi", 1}};
    EXPECT_EQ(drawn, once);
    for (const char* picture : {"WAVEFRONT", "INTERFEROGRAM", "PROFILE", "PSF", "RONCHI", "MTF"})
        EXPECT_TRUE(platform::FileExists(c.OutDir + "protocol_" + picture + ".png")) << picture;
}

// ---- every result reaches its views ---------------------------------------------------------------

// The six result views and the names of their pictures among the files of "Result as files".
const std::pair<const char*, TImage* TMainForm::*> kResultViews[] = {
    {"WAVEFRONT", &TMainForm::ImageWavefront}, {"INTERFEROGRAM", &TMainForm::ImageInterferogram},
    {"PROFILE", &TMainForm::ImageWavefrontProfile}, {"PSF", &TMainForm::ImagePSF},
    {"RONCHI", &TMainForm::ImageRonchigram}, {"MTF", &TMainForm::ImageMTF}};

// A picture by its block means; "none" for a picture never drawn or not written.
std::string PictureFigures(const std::string& name, const QImage& picture)
{
    if (picture.isNull())
        return name + " none\n";
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    return orvo::testing::PictureRecord(name, reinterpret_cast<const uint32_t*>(argb.constBits()), argb.width(),
                                        argb.height());
}

// Once the window has done what the last command left it to do: the redraws of its resizes.
void Settle(TMainForm& f)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.tmResize->isActive() && !f.AdvancedResults->RedrawTimer->isActive(); },
                                30000));
}

// What the window shows of its result and what "Result as files" writes of it into `folder`: the
// labels, the six views and their exported pictures.
std::string ShownAndExported(TMainForm& f, const std::string& folder)
{
    Settle(f);
    std::string record = "labels:";
    for (const QLabel* label : {f.LabelResultRMS, f.LabelResultPV, f.LabelStrehl})
        record += " | " + label->text().toStdString();
    record += "\n";
    for (const auto& [name, image] : kResultViews)
        record += PictureFigures(std::string("shown ") + name, f.ZoomSet.PictureOf(f.*image).Graphic());
    std::filesystem::create_directories(folder);
    {
        const platform::TScopedDialogAnswers save(platform::TDialogAnswers{
            .SaveFile = [&](QWidget*, platform::TSaveDialog& d)
            {
                d.FileName = folder + "result.txt";
                return true;
            }});
        f.actResultFiles->trigger();
    }
    const std::string base = folder + DefaultBaseName(f.IntraFile) + "_";
    for (const auto& [name, image] : kResultViews)
        record += PictureFigures(std::string("exported ") + name,
                                 QImage(QString::fromStdString(base + name + ".png")));
    return record;
}

// A window as the user leaves it for a solve of `pair` in `mode`: the instrument and the solver's
// fields typed, the pair loaded and registered through the commands, the mode clicked.
void PrepareSolve(TMainForm& f, const TPairFiles& pair, int32_t mode, const char* passes = "1")
{
    f.edApertureMm->setText("200");
    f.edFocalLengthMm->setText("1000");
    f.edPixelSizeUm->setText("3.76");
    f.edWavelengthNm->setText("550");
    f.edCentralObstructionPct->setText("0");
    f.edDefocusMm->setText(QString::fromStdString(pair.Truth["inputs"]["defocus_mm"].dump()));
    f.edDiskDiameterPx->setText(QString::number(2 * double(pair.Truth["radius_px"])));
    f.edIterations->setText("800");
    f.edIterations_Adv->setText(passes);
    f.edZernikeOrder->setText("4");
    for (const char* file : {"intra.fits", "extra.fits"})
    {
        const platform::TScopedDialogAnswers choose(platform::TDialogAnswers{
            .OpenFiles = [&](QWidget*, platform::TOpenDialog& d)
            {
                d.FileName = pair.File(file);
                d.Files = {d.FileName};
                return true;
            }});
        (file[0] == 'i' ? f.actLoadIntra : f.actLoadExtra)->trigger();
    }
    f.actRegister->trigger();
    f.rbMode->Item(mode)->click();
}

// Every solve in a window draws its own result: after each, one window of the user's shows and
// exports the pictures and numbers that a fresh window shows and exports for that result, for a
// new pair and for the same pair solved in the other mode.
TEST_F(MainPairTest, EverySolveShowsAndExportsItsOwnResult)
{
    const TPairFiles a = PairFiles(kBaseArgs);
    const TPairFiles b = PairFiles({"--terms", "2,-2,-20;4,0,-12", "--defocus-mm", "2.4", "--size", "140"});
    const struct
    {
        const char* name;
        const TPairFiles* pair;
        int32_t mode;
        const char* passes; // of the DM search
    } steps[] = {{"pair A by SOR", &a, 0, "1"}, {"pair B by SOR", &b, 0, "1"}, {"pair B by DM", &b, 1, "3"}};
    form->show();
    std::string before;
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        const auto& step = steps[i];
        if (i == 0 || step.pair != steps[i - 1].pair)
            PrepareSolve(*form, *step.pair, step.mode, step.passes);
        else
        {
            form->edIterations_Adv->setText(step.passes);
            form->rbMode->Item(step.mode)->click();
        }
        form->actSolveResult->trigger();
        ASSERT_TRUE(form->ResultValid) << step.name << ": " << boxes.Last();
        const std::string now = ShownAndExported(*form, dir.Path() + "user" + std::to_string(i) + "/");
        platform::testing::KeepShot(form.get(), "roddier_solve_" + std::to_string(i) + "_results");

        TMainForm fresh;
        fresh.show();
        PrepareSolve(fresh, *step.pair, step.mode, step.passes);
        fresh.actSolveResult->trigger();
        ASSERT_TRUE(fresh.ResultValid) << step.name << ": " << boxes.Last();
        const std::string expected = ShownAndExported(fresh, dir.Path() + "fresh" + std::to_string(i) + "/");
        EXPECT_EQ(expected.find(" none"), std::string::npos) << step.name << "\n" << expected;
        const std::vector<std::string> differences = orvo::testing::RecordedDifferences(expected, now);
        EXPECT_TRUE(differences.empty()) << step.name << ":\n" << ::testing::PrintToString(differences);
        // Each step shows another result than the one before (a DM fit that kept its SOR start
        // shows the SOR result again).
        if (step.mode == 0 || form->DmDiagnostics.Improved)
        {
            EXPECT_FALSE(orvo::testing::RecordedDifferences(before, now).empty()) << step.name;
        }
        before = now;
        ASSERT_TRUE(boxes.Shown.empty()) << step.name << ": " << boxes.Last();
    }
}

// Each view is drawn once for each result, whichever command brought it: Evaluate (the first
// result and a later one), Calculate wavefront, a mode box, and Evaluate of a result without
// images, which filters it again.
TEST_F(MainPairTest, EachCommandDrawsEveryViewOnceForItsResult)
{
    const TPairFiles p = PairFiles(kBaseArgs);
    form->show();
    PrepareSolve(*form, p, 0);
    roddier::testing::TViewDraws drawn(*form);
    const struct
    {
        const char* name;
        std::function<void()> act;
    } commands[] = {
        {"first Evaluate", [&] { form->actSolveResult->trigger(); }},
        {"second Evaluate", [&] { form->actSolveResult->trigger(); }},
        {"Calculate wavefront", [&] { form->actCalculateWavefront->trigger(); }},
        {"mode box", [&] { form->cbRemoveAstigmatism->click(); }},
        {"Evaluate without images",
         [&]
         {
             form->IntraImage = TDoubleImage{};
             form->ExtraImage = TDoubleImage{};
             form->cbRemoveAstigmatism->click();
             drawn.Count.clear();
             form->actSolveResult->trigger();
         }},
    };
    for (const auto& c : commands)
    {
        drawn.Count.clear();
        c.act();
        Settle(*form);
        ASSERT_TRUE(form->ResultValid) << c.name << ": " << boxes.Last();
        EXPECT_EQ(drawn.Count, roddier::testing::TViewDraws::Once()) << c.name;
    }
    EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
}

} // namespace
