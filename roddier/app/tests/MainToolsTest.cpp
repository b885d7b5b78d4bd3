// The two tool windows of OrvoRoddier offscreen: the manual disc measurement driven with the mouse,
// the wheel, the buttons and the fields, its grey picture and drawing probed pixel by pixel; the
// defocus calculator against the planner it shows, its suggestion, its refusals and its method
// switch; both as the main window opens them.
#include "platform/classlib/Format.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "roddier/app/DefocusCalculatorUnit.h"
#include "roddier/app/MainUnit.h"
#include "roddier/app/ManualDiskMeasureUnit.h"
#include "roddier/app/tests/MainWindowTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

using namespace roddier;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;

namespace
{

// Builds a bright disc (1000) of radius 40 px on a background of 10. The disc sits on the whole
// pixel (w / 2, h / 2), so on 200 x 160 its middle is (100, 80), half a pixel from the geometric
// centre (99.5, 79.5) that the form starts with.
framework::TDoubleImage DiscImage(int32_t w, int32_t h)
{
    framework::TDoubleImage image;
    NewImage(image, w, h, 10.0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if ((x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) <= 40 * 40)
                image[y][x] = 1000;
    return image;
}

using roddier::testing::Text;

// Sends one wheel event at the middle of the widget. The delta goes in as the vertical angle, and
// sendEvent delivers it before returning, so the caller can check the new radius at once.
void Wheel(QWidget* target, int delta, Qt::KeyboardModifiers modifiers)
{
    const QPointF pos(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// Reads from the picture the control holds, not from the screen, so the result doesn't depend on
// the offscreen window being painted.
QRgb Pixel(const platform::TImage* image, int32_t x, int32_t y)
{
    return image->Picture().Graphic().pixel(x, y);
}

// Member order matters. The config directory must be in the environment before the form is built,
// and members are destroyed in reverse, so the form goes first and the temporary directory last.
// The form starts with a diameter of 90 px on a 200 x 160 image.
class ManualDiskTest : public ::testing::Test
{
protected:
    TTempDir dir;
    TScopedEnv config{"ORVO_CONFIG_DIR", dir.Path().c_str()};
    framework::TDoubleImage image = DiscImage(200, 160);
    std::unique_ptr<TManualDiskMeasureForm> form = std::make_unique<TManualDiskMeasureForm>(nullptr, image, 90);

    void SetUp() override
    {
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->DrawPicture();
    }
    // The display point of an image point.
    QPoint At(double x, double y) const
    {
        // Rounding to a whole display pixel loses up to half of one, that is 0.5 / ScaleX image
        // pixels. The mouse tests therefore allow 1 / ScaleX when they compare image coordinates.
        return QPoint(int(std::lround(x * form->ScaleX)), int(std::lround(y * form->ScaleY)));
    }
};

TEST(ManualDiskPreparation, SmallImagesAndTheStart)
{
    // One pixel below the smallest side taken: a width of 7 is refused although the height is 100,
    // while the 8 x 8 image below is accepted.
    const framework::TDoubleImage narrow = DiscImage(7, 100);
    try
    {
        // The refusal comes out of the constructor as an exception, so no half-built window exists
        // and a caller has to be ready to catch it.
        TManualDiskMeasureForm f(nullptr, narrow, 0);
        FAIL() << "a 7 x 100 image was taken";
    }
    catch (const std::exception& e)
    {
        EXPECT_STREQ(e.what(), "The intra-focal image is too small for manual measurement.");
    }
    const framework::TDoubleImage small = DiscImage(8, 8);
    TManualDiskMeasureForm f(nullptr, small, 4); // not above 4: 0.4 x min(width, height)
    // Pixel centres count from 0, so the middle of 8 pixels is (8 - 1) / 2 = 3.5. The radius is
    // 0.4 x 8 = 3.2, which gives the diameter field 6.40.
    EXPECT_DOUBLE_EQ(f.CenterX, 3.5);
    EXPECT_DOUBLE_EQ(f.CenterY, 3.5);
    EXPECT_DOUBLE_EQ(f.Radius, 3.2);
    EXPECT_EQ(Text(f.edCenterX), "3.50");
    EXPECT_EQ(Text(f.edDiameterPx), "6.40");
    EXPECT_TRUE(f.edDiameterPx->isReadOnly());
    EXPECT_EQ(f.windowTitle().toStdString(), "Manual measurement of defocused intra disc");
    EXPECT_EQ(f.btnUse->text().toStdString(), "&Use diameter");
    EXPECT_TRUE(f.btnUse->isDefault());
}

TEST(ManualDiskPreparation, GreyLevelsRoundHalvesToEven)
{
    framework::TDoubleImage image;
    NewImage(image, 5, 1, 0.0);
    // The values run from 0 to 255, so stretching them to the grey range leaves them unchanged and
    // 0.5, 1.5 and 2.5 stay exact halves. They go to the even neighbours 0, 2 and 2; rounding
    // halves up would give 1, 2 and 3.
    const double values[] = {0, 0.5, 1.5, 2.5, 255};
    for (int32_t x = 0; x < 5; ++x)
        image[0][x] = values[x];
    const TRgbImage grey = ManualDiskGreyImage(image);
    const uint8_t* line = RgbImageLine(grey, 0);
    const uint8_t expected[] = {0, 0, 2, 2, 255};
    for (int32_t x = 0; x < 5; ++x)
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_EQ(line[3 * x + c], expected[x]) << x;
    // A flat image is black, not a division by zero.
    NewImage(image, 3, 3, 7.0);
    EXPECT_EQ(RgbImageLine(ManualDiskGreyImage(image), 1)[4], 0);
}

TEST_F(ManualDiskTest, MouseSetsTheCentreAndTheRadiusWithinTheImage)
{
    // The constructor takes a diameter, the form keeps a radius: 90 / 2 = 45.
    EXPECT_DOUBLE_EQ(form->Radius, 45);
    // The left button places the centre on press and drags it until release. DraggingCenter marks
    // that span, so it must be false again after the release.
    QTest::mousePress(form->ImageDisk, Qt::LeftButton, {}, At(60, 70));
    EXPECT_TRUE(form->DraggingCenter);
    QTest::mouseMove(form->ImageDisk, At(80, 75));
    QTest::mouseRelease(form->ImageDisk, Qt::LeftButton, {}, At(80, 75));
    EXPECT_FALSE(form->DraggingCenter);
    EXPECT_NEAR(form->CenterX, 80, 1.0 / form->ScaleX + 1e-9);
    EXPECT_NEAR(form->CenterY, 75, 1.0 / form->ScaleY + 1e-9);
    // A centre beyond the border stops at it.
    form->SetCenter(-5, 500);
    EXPECT_DOUBLE_EQ(form->CenterX, 0);
    EXPECT_DOUBLE_EQ(form->CenterY, 159);
    // The centre now lies in a corner, where no circle of radius 45 fits, yet the radius stays.
    // The limit by the border is applied when the radius is set, not when the centre moves.
    EXPECT_DOUBLE_EQ(form->Radius, 45); // not limited until it changes

    form->SetCenter(100, 80);
    // The right button sets the radius as the distance from the centre to the pointer: 130 - 100 =
    // 30 px.
    QTest::mousePress(form->ImageDisk, Qt::RightButton, {}, At(130, 80));
    EXPECT_NEAR(form->Radius, 30, 1.0 / form->ScaleX + 1e-9);
    QTest::mouseMove(form->ImageDisk, At(199, 80)); // beyond the nearest border (y: 79 px)
    QTest::mouseRelease(form->ImageDisk, Qt::RightButton, {}, At(199, 80));
    // The pointer was 99 px from the centre. The borders are 100 px away to the left, 99 to the
    // right, 80 above and 159 - 80 = 79 below, and the smallest distance limits the radius.
    EXPECT_DOUBLE_EQ(form->Radius, 79);
    // The lower limit: 0.5 is raised to 2 instead of being refused.
    form->SetRadius(0.5);
    EXPECT_DOUBLE_EQ(form->Radius, 2);
}

TEST_F(ManualDiskTest, WheelButtonsAndFields)
{
    struct Step
    {
        int delta;
        Qt::KeyboardModifiers modifiers;
        double change;
    };
    // Only the sign of the delta counts, not its size: -30 is a full step down, and 240 with Shift
    // is one step of 5, not two. A delta of 0 changes nothing. From 45 the radius goes 46, 45, 50,
    // 45, 45, well inside the border limit, so no step is cut short.
    for (const Step& s : {Step{120, {}, 1}, Step{-30, {}, -1}, Step{240, Qt::ShiftModifier, 5},
                          Step{-1, Qt::ShiftModifier, -5}, Step{0, {}, 0}})
    {
        const double before = form->Radius;
        Wheel(form->ImageDisk, s.delta, s.modifiers);
        EXPECT_DOUBLE_EQ(form->Radius, before + s.change) << s.delta;
    }
    struct Button
    {
        QPushButton* button;
        double change;
    };
    // The four changes add up to zero: 45, 40, 39, 40, 45.
    for (const Button& b : {Button{form->btnMinus5, -5}, Button{form->btnMinus1, -1}, Button{form->btnPlus1, 1},
                            Button{form->btnPlus5, 5}})
    {
        const double before = form->Radius;
        QTest::mouseClick(b.button, Qt::LeftButton);
        EXPECT_DOUBLE_EQ(form->Radius, before + b.change) << b.button->objectName().toStdString();
    }
    // Typed values: a decimal comma, garbage keeps the value.
    form->edCenterX->setText("12,5");
    form->edCenterY->setText("abc");
    // The new centre is 12.5 px from the left border, so a radius of 10.25 still fits. A value
    // above 12.5 would be limited and the check below would fail.
    form->edRadiusPx->setText("10.25");
    form->ReadFields();
    EXPECT_DOUBLE_EQ(form->CenterX, 12.5);
    EXPECT_DOUBLE_EQ(form->CenterY, 79.5);
    EXPECT_DOUBLE_EQ(form->Radius, 10.25);
    // The fields are written back after reading: the garbage gives way to the kept value and the
    // read-only diameter follows the radius, 2 x 10.25 = 20.50.
    EXPECT_EQ(Text(form->edCenterY), "79.50");
    EXPECT_EQ(Text(form->edDiameterPx), "20.50");
    // Returns to the geometric centre, (200 - 1) / 2 and (160 - 1) / 2, not to the middle of the
    // bright disc at (100, 80).
    QTest::mouseClick(form->btnAutoCenter, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(form->CenterX, 99.5);
    EXPECT_DOUBLE_EQ(form->CenterY, 79.5);
}

TEST_F(ManualDiskTest, UseRefusesASmallDiameter)
{
    std::vector<std::string> warnings;
    // The warning goes to this callback instead of a modal box, which would wait for a user. It
    // must be in place before the first click.
    platform::TScopedDialogAnswers answers({.Warn = [&](QWidget*, const std::string& title, const std::string& text)
                                            { warnings.push_back(title + ": " + text); }});
    // Radius 2 is allowed by SetRadius but gives a diameter of 4 px, below the 5 px that the
    // button asks for. The window stays open so that the value can be corrected.
    form->SetRadius(2);
    QTest::mouseClick(form->btnUse, Qt::LeftButton);
    EXPECT_EQ(warnings, std::vector<std::string>{"Disc diameter: The selected diameter must be at least 5 px."});
    EXPECT_TRUE(form->isVisible());
    // 2 x 2.5 = 5 px is exactly the limit and is accepted. ReadFields isn't called here: the click
    // has to take up the typed text, decimal comma included.
    form->edRadiusPx->setText("2,5");
    QTest::mouseClick(form->btnUse, Qt::LeftButton);
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(ManualDiskTest, CircleAndCrossWhereTheDiscIs)
{
    form->SetCenter(100, 80);
    form->SetRadius(40);
    const platform::TImage* image = form->ImageDisk;
    // The picture is as wide as its control, so the display points of At() serve directly as pixel
    // coordinates.
    ASSERT_EQ(image->Picture().Width(), form->ImageDisk->width());
    const QPoint c = At(100, 80);
    // These two probes lie on the red cross, one on its horizontal and one on its vertical arm.
    // The next one steps off diagonally to miss both arms and see the image itself.
    EXPECT_EQ(Pixel(image, c.x() + 5, c.y()), qRgb(255, 0, 0));
    EXPECT_EQ(Pixel(image, c.x(), c.y() - 8), qRgb(255, 0, 0));
    EXPECT_EQ(Pixel(image, c.x() + 12, c.y() + 12), qRgb(255, 255, 255)); // the bright disc
    const int32_t rx = int32_t(std::lround(40 * form->ScaleX));
    bool green = false;
    // The circle is expected at the radius in display pixels, but rounding and the pen may put the
    // line slightly to either side, so five neighbouring pixels are searched for pure green.
    for (int32_t dx = -2; dx <= 2; ++dx)
        green = green || Pixel(image, c.x() + rx + dx, c.y()) == qRgb(0, 255, 0);
    EXPECT_TRUE(green);
    EXPECT_EQ(Pixel(image, 2, 2), qRgb(0, 0, 0)); // the background
    platform::testing::KeepShot(form.get(), "manual_disc");
}

TEST(ManualDiskMainWindow, DiameterAndStatusAfterOk)
{
    TTempDir dir;
    TScopedEnv config("ORVO_CONFIG_DIR", dir.Path().c_str());
    TMainForm main;
    main.IntraImage = DiscImage(200, 160);
    main.edDiskDiameterPx->setText("50");
    // The trigger below returns only after the modal window has closed. The steps are therefore
    // queued first and run from the window's own event loop; queued after the trigger they would
    // come too late.
    QTimer::singleShot(0,
                       [&]
                       {
                           auto* f = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                           auto* m = dynamic_cast<TManualDiskMeasureForm*>(f);
                           ASSERT_NE(m, nullptr);
                           // The main window's diameter text "50" reaches the form as radius 25.
                           EXPECT_DOUBLE_EQ(m->Radius, 25);
                           m->SetCenter(101, 79);
                           m->SetRadius(40.5);
                           QTest::mouseClick(m->btnUse, Qt::LeftButton);
                       });
    main.actMeasureDisk->trigger();
    // The radius 40.5 returns as the diameter 81, with three decimals in the field and two in the
    // status line.
    EXPECT_EQ(Text(main.edDiskDiameterPx), "81.000");
    EXPECT_EQ(main.StatusText(),
              "Manual intra-disc measurement: diameter 81.00 px; center x = 101.00 px, y = 79.00 px.");
    // An image too small: the box, no window.
    std::vector<std::string> errors;
    platform::TScopedDialogAnswers answers({.Error = [&](QWidget*, const std::string& title, const std::string& text)
                                            { errors.push_back(title + ": " + text); }});
    // The same image that the constructor refuses: the main window turns the exception into an
    // error box, and the diameter from the first measurement stays in the field.
    main.IntraImage = DiscImage(7, 100);
    main.actMeasureDisk->trigger();
    EXPECT_EQ(errors, std::vector<std::string>{"Manual disc measurement: The intra-focal image is too small for "
                                               "manual measurement."});
    EXPECT_EQ(Text(main.edDiskDiameterPx), "81.000");
}

// ---- defocus calculator ---------------------------------------------------------------------------

class DefocusCalculatorTest : public ::testing::Test
{
protected:
    TTempDir dir;
    TScopedEnv config{"ORVO_CONFIG_DIR", dir.Path().c_str()};
    TDefocusCalculatorForm form{nullptr};
    std::vector<std::string> errors;
    platform::TScopedDialogAnswers answers{{.Error = [this](QWidget*, const std::string& title, const std::string& text)
                                            { errors.push_back(title + ": " + text); }}};

    // The tests use fixed positions in this list: 0 is the focal ratio, 8 the grid line and 9 the
    // planes or suggestion line. A label inserted in between would shift them.
    std::vector<std::string> Labels() const
    {
        std::vector<std::string> l;
        for (const QLabel* label :
             {form.lblFRatio, form.lblEffectivePixel, form.lblDefocusMm, form.lblTotalTravelMm, form.lblDiskDiameterPx,
              form.lblDiskRadiusPx, form.lblEdgeBlur, form.lblSampling, form.lblGrid, form.lblPlanes})
            l.push_back(Text(label));
        return l;
    }
};

TEST_F(DefocusCalculatorTest, DefaultsGiveTheWorkedExample)
{
    EXPECT_EQ(form.windowTitle().toStdString(), "Optimal defocus calculation for the Roddier method");
    EXPECT_EQ(Labels()[0], "Focal ratio: ");
    EXPECT_EQ(Labels()[9], "Suggested W020: ");
    // isVisibleTo asks whether the field would show if the form did. Plain isVisible would be
    // false for each control of a form that isn't shown.
    EXPECT_FALSE(form.edNearFocusWaves->isVisibleTo(&form));
    EXPECT_FALSE(form.edCropPx->isVisibleTo(&form));
    ASSERT_TRUE(form.btnCalculateClick());
    EXPECT_TRUE(form.PlanValid);
    // 8 x N² x wavelength x waves = 8 x 25 x 0.000555 mm x 30 = 3.33 mm. At f/5 the light cone is
    // then 3.33 / 5 = 0.666 mm wide, which on 2.9 µm pixels gives 229.655 px.
    EXPECT_NEAR(form.DefocusMm, 3.33, 1e-12);
    EXPECT_NEAR(form.DiscDiameterPx, 229.655, 1e-3);
    const std::vector<std::string> l = Labels();
    EXPECT_EQ(l[0], "Focal ratio: f/5.000");
    EXPECT_EQ(l[1], "Effective pixel size: 2.900 µm");
    EXPECT_EQ(l[2], "One-sided defocus: ± 3.33000 mm");
    EXPECT_EQ(l[3], "Total intra/extra travel: 6.66000 mm");
    EXPECT_EQ(l[4], "Target disc diameter: 229.7 px");
    EXPECT_EQ(l[5], "Target disc radius: 114.8 px");
    EXPECT_EQ(l[6], "Edge blur: 13 % R (14.8 px), F_8 = 0.07");
    EXPECT_EQ(l[7], "Sampling: λN 2.78 µm, pixel 1.05 λN");
    EXPECT_EQ(l[8], "SOR: no FFT grid (Poisson equation on the disc pixels)");
    EXPECT_EQ(l[9], "Suggested W020: 26.1 waves (order 8: 15.0 waves, disc 200 px)");
    EXPECT_EQ(form.memRecommendation->palette().color(QPalette::Text), QColor(0, 128, 0));
    EXPECT_TRUE(errors.empty());
}

// The expected texts come from PlanDefocus run on the same numbers. So this test covers how the
// form reads its fields, words the plan and shows or hides fields, but not the planner's
// arithmetic.
TEST_F(DefocusCalculatorTest, OtherInputsAsThePlannerSaysThem)
{
    struct Case
    {
        int32_t method;
        const char *aperture, *focal, *pixel, *binning, *lambda, *waves, *order, *near, *crop;
    };
    for (const Case& c : {Case{1, "150", "750", "3,76", "2", "650", "20", "12", "2", "0"},
                          Case{2, "250", "1600", "2.4", "1", "550", "25", "10", "2", "0"},
                          Case{2, "250", "1600", "2.4", "1", "550", "25", "10", "0", "301"},
                          Case{0, "100", "400", "5.2", "1", "500", "8", "8", "2", "0"}})
    {
        form.cbMethod->setCurrentIndex(c.method);
        form.edApertureMm->setText(c.aperture);
        form.edFocalLengthMm->setText(c.focal);
        form.edPixelSizeUm->setText(c.pixel);
        form.edBinning->setText(c.binning);
        form.edWavelengthNm->setText(c.lambda);
        form.edDefocusWaves->setText(c.waves);
        form.edZernikeOrder->setText(c.order);
        form.edNearFocusWaves->setText(c.near);
        form.edCropPx->setText(c.crop);
        ASSERT_TRUE(form.btnCalculateClick()) << c.aperture;
        TDefocusInput in;
        // The drop-down index is cast straight to the enum, so the items must stay in the order of
        // TDefocusMethod.
        in.Method = TDefocusMethod(c.method);
        in.ApertureMm = std::stod(c.aperture);
        in.FocalLengthMm = std::stod(c.focal);
        // In the C locale std::stod stops at the comma and would give 3, so the one value with a
        // decimal comma is spelled out.
        in.PixelSizeUm = c.pixel == std::string("3,76") ? 3.76 : std::stod(c.pixel);
        in.Binning = std::stod(c.binning);
        in.WavelengthNm = std::stod(c.lambda);
        in.DefocusWaves = std::stod(c.waves);
        in.MaxOrder = std::stoi(c.order);
        in.NearDefocusWaves = std::stod(c.near);
        in.ImageSizePx = std::stoi(c.crop);
        TDefocusPlan plan;
        std::string error;
        ASSERT_TRUE(PlanDefocus(in, plan, error)) << error;
        const std::vector<std::string> l = Labels();
        EXPECT_EQ(l[0], platform::Format("Focal ratio: f/%.3f", {plan.FocalRatio}));
        EXPECT_EQ(l[2], platform::Format("One-sided defocus: ± %.5f mm", {plan.DefocusMm}));
        EXPECT_EQ(l[4], platform::Format("Target disc diameter: %.1f px", {plan.DiscPx}));
        EXPECT_EQ(l[8], plan.GridText);
        std::string planes;
        // The last line has three forms: a suggestion for methods 0 and 1, and for method 2 the
        // list of planes, with the near-focus plane left out when its defocus is 0.
        if (c.method != 2)
            planes = platform::Format("Suggested W020: %.1f waves (order %d: %.1f waves, disc 200 px)",
                                      {plan.SuggestedDefocusWaves, in.MaxOrder, plan.OrderDefocusWaves});
        else if (in.NearDefocusWaves > 0)
            planes = platform::Format(
                "Planes: ∓%.4f, ∓%.4f, 0 mm (near-focus disc %.1f px); suggested outer W020 %.1f waves",
                {plan.DefocusMm, plan.NearDefocusMm, plan.NearDiscPx, plan.SuggestedDefocusWaves});
        else
            planes = platform::Format("Planes: ∓%.4f, 0 mm; suggested outer W020 %.1f waves",
                                      {plan.DefocusMm, plan.SuggestedDefocusWaves});
        EXPECT_EQ(l[9], planes);
        std::string memo;
        // Line breaks stand between messages only; a trailing one would make the comparison with
        // the memo fail.
        for (size_t i = 0; i < plan.Messages.size(); ++i)
            memo += (i ? "\n" : "") + plan.Messages[i];
        EXPECT_EQ(form.memRecommendation->toPlainText().toStdString(), memo);
        // Green for OK, navy for a note, dark red for any other level.
        const QColor colour = plan.Level == TDefocusLevel::dflOK     ? QColor(0, 128, 0)
                              : plan.Level == TDefocusLevel::dflNote ? QColor(0, 0, 128)
                                                                     : QColor(128, 0, 0);
        EXPECT_EQ(form.memRecommendation->palette().color(QPalette::Text), colour) << c.aperture;
        EXPECT_EQ(form.edNearFocusWaves->isVisibleTo(&form), c.method == 2);
        EXPECT_EQ(form.edCropPx->isVisibleTo(&form), c.method >= 1);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(DefocusCalculatorTest, SuggestRoundsUpAndRecalculates)
{
    // No calculation comes before this click, so the button has to make its own plan from the
    // fields. Rounding 26.13 to the nearest tenth would give 26.1, less than suggested, hence
    // 26.2.
    QTest::mouseClick(form.btnSuggest, Qt::LeftButton);
    EXPECT_EQ(Text(form.edDefocusWaves), "26.2"); // 26.13 waves rounded up
    EXPECT_EQ(Labels()[9].rfind("Suggested W020: ", 0), 0u);
    // The suggestion belongs to a disc of 200 px and the diameter grows in proportion to the
    // waves, so 26.2 waves give about 200.5 px.
    EXPECT_NEAR(form.DiscDiameterPx, 200 * 26.2 / form.Plan.SuggestedDefocusWaves, 1e-9);
    EXPECT_NEAR(form.DefocusMm, 8 * 25 * 0.000555 * 26.2, 1e-9);
}

TEST_F(DefocusCalculatorTest, RefusalsShowTheBoxAndBareCaptions)
{
    // A valid plan is made first, so the checks below show that a refusal clears PlanValid and the
    // old numbers instead of leaving them on screen.
    ASSERT_TRUE(form.btnCalculateClick());
    struct Case
    {
        QLineEdit* edit;
        const char* text;
        const char* message;
    };
    for (const Case& c : {Case{form.edApertureMm, "a", "Aperture must be greater than zero."},
                          Case{form.edWavelengthNm, "0", "Wavelength must be greater than zero."},
                          Case{form.edDefocusWaves, "x", "The number of defocus waves must be greater than zero."},
                          Case{form.edZernikeOrder, "21", "The Zernike order must be from 2 to 20."}})
    {
        const QString old = c.edit->text();
        c.edit->setText(c.text);
        errors.clear();
        QTest::mouseClick(form.btnUseDefocus, Qt::LeftButton); // calculates first; refused: stays open
        EXPECT_EQ(errors, std::vector<std::string>{std::string("Invalid input values: ") + c.message});
        EXPECT_FALSE(form.PlanValid);
        EXPECT_NE(form.result(), QDialog::Accepted);
        EXPECT_EQ(Labels()[0], "Focal ratio: ");
        EXPECT_EQ(Labels()[8], "FFT grid: ");
        EXPECT_EQ(form.memRecommendation->toPlainText().toStdString(),
                  "Recommendation: enter the parameters and run the calculation.");
        // Putting the valid text back leaves one bad field per case, so each message belongs to
        // its own field.
        c.edit->setText(old);
    }
    // "12,5" and "12.5" read the same.
    form.edPixelSizeUm->setText("3,5");
    ASSERT_TRUE(form.btnCalculateClick());
    const double comma = form.DiscDiameterPx;
    form.edPixelSizeUm->setText("3.5");
    ASSERT_TRUE(form.btnCalculateClick());
    EXPECT_DOUBLE_EQ(form.DiscDiameterPx, comma);
}

TEST_F(DefocusCalculatorTest, MethodChangeRecalculates)
{
    // Without a plan, a change of method updates the hint but leaves the labels as bare captions.
    form.cbMethod->setCurrentIndex(2); // no plan yet: nothing calculated
    EXPECT_EQ(Labels()[9], "Suggested W020: ");
    EXPECT_EQ(Text(form.LabelHint), DefocusMethodHint(2));
    ASSERT_TRUE(form.btnCalculateClick());
    // With a plan in place the change alone recalculates, with no click on the button: method 0
    // gives the suggestion line, method 2 the planes.
    form.cbMethod->setCurrentIndex(0);
    EXPECT_EQ(Labels()[9].rfind("Suggested W020: 26.1", 0), 0u);
    form.cbMethod->setCurrentIndex(2);
    EXPECT_EQ(Labels()[9].rfind("Planes: ∓3.3300, ∓", 0), 0u) << Labels()[9];
    EXPECT_TRUE(form.edNearFocusWaves->isVisibleTo(&form));
}

TEST(DefocusCalculatorMainWindow, ApplyTransfersDefocusAndDisc)
{
    TTempDir dir;
    TScopedEnv config("ORVO_CONFIG_DIR", dir.Path().c_str());
    TMainForm main;
    int opened = 0;
    // The hook takes the place of the modal loop: it gets the finished dialog, clicks one button
    // and returns the result. The first opening applies the plan, the second just closes.
    main.ShowModalHook = [&](QDialog& d)
    {
        ++opened;
        auto* f = dynamic_cast<TDefocusCalculatorForm*>(&d);
        EXPECT_NE(f, nullptr);
        if (opened == 1)
            QTest::mouseClick(f->btnUseDefocus, Qt::LeftButton);
        else
            QTest::mouseClick(f->btnClose, Qt::LeftButton);
        return d.result();
    };
    main.actCalcDefocus->trigger();
    EXPECT_EQ(Text(main.edDefocusMm), "3.33000");
    EXPECT_EQ(Text(main.edDiskDiameterPx), "229.7");
    // The main window also keeps the transferred text in AutoDiscText, and it must match what the
    // field shows.
    EXPECT_EQ(main.AutoDiscText, "229.7");
    EXPECT_EQ(main.StatusText(), "The optimal defocus was transferred to the instrument parameters.");
    // A value unlike the calculated 3.33000, so an unwanted second transfer would be noticed.
    main.edDefocusMm->setText("1");
    main.actCalcDefocus->trigger(); // closed: nothing changes
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(Text(main.edDefocusMm), "1");
}

} // namespace
