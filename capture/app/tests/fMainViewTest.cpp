// The main window's display offscreen, driven as a user: the stretch of mono, colour and raw Bayer
// frames against numpy, the stretch handlers with their undo, the histogram drag and painter, the
// preview's zoom, painting and overlays by pixel probes, the mouse (ROI, panning, double-click),
// the reticle, the focus assistant, the window modes and keys and the object fields. Screenshots of
// a star field with every overlay, by day and in night red, go into the build tree.

#include "capture/app/fMainView.h"

#include "capture/app/core/uHistogramColumns.h"
#include "capture/app/fMain.h"
#include "capture/app/tests/fMainTestCameras.h"
#include "capture/devices/uSimCamera.h"
#include "capture/panels/uDockPanels.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uFlatStatus.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "services/OrvoUndo.h"
#include "testing/OrvoStarField.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>
#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <random>

namespace capture
{
namespace
{

using orvo::testing::RunTool;
using orvo::testing::SourcePath;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using platform::testing::KeepShot;
using platform::testing::ProcessEventsUntil;

// A star field on a sky with noise; raw Bayer frames get their pattern phase from the offsets.
TQVFrame StarFrame(int32_t w, int32_t h, int32_t planes, bool bayer, int32_t maxValue, uint32_t seed,
                   int32_t phaseX = 0, int32_t phaseY = 0)
{
    TQVFrame f;
    f.SetSize(w, h, planes);
    f.MaxValue = maxValue;
    f.SensorType = bayer ? TSensorType::stRGGB : TSensorType::stMono;
    f.BayerOffsetX = phaseX;
    f.BayerOffsetY = phaseY;
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 6);
    std::vector<double> img(size_t(w) * h, 0);
    std::uniform_real_distribution<double> ux(4, std::max(5, w - 4)), uy(4, std::max(5, h - 4));
    for (int i = 0; i < 25; ++i)
    {
        orvo::testing::TSkyStar s;
        s.X = ux(rng);
        s.Y = uy(rng);
        s.Flux = 20000 + 4000 * i;
        s.Sigma = 1.6;
        orvo::testing::AddSkyStar(s, w, h, orvo::testing::TStarSampling::ssPoint,
                                  [&](int32_t x, int32_t y, double v) { img[size_t(y) * w + x] += v; });
    }
    for (int32_t p = 0; p < planes; ++p)
        for (size_t i = 0; i < img.size(); ++i)
        {
            const double tint = planes == 3 ? 0.8 + 0.2 * p : bayer ? 0.9 + 0.1 * ((i + i / w) % 3) : 1.0;
            const double v = (200 + 40 * p) + img[i] * tint + noise(rng);
            f.Pixels[size_t(p) * img.size() + i] = uint16_t(std::clamp(v, 0.0, double(maxValue)));
        }
    if (planes == 3) // the frame's three planes are interleaved per pixel
    {
        TFramePixels interleaved(f.Pixels.size());
        for (size_t i = 0; i < img.size(); ++i)
            for (int p = 0; p < 3; ++p)
                interleaved[i * 3 + size_t(p)] = f.Pixels[size_t(p) * img.size() + i];
        f.Pixels = interleaved;
    }
    return f;
}

TQVFrame BlackFrame(int32_t w, int32_t h)
{
    TQVFrame f;
    f.SetSize(w, h, 1);
    f.MaxValue = 4095;
    std::fill(f.Pixels.begin(), f.Pixels.end(), uint16_t(0));
    return f;
}

void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void Drag(QWidget* w, QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton)
{
    Mouse(w, QEvent::MouseButtonPress, from, button, button);
    Mouse(w, QEvent::MouseMove, to, Qt::NoButton, button);
    Mouse(w, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}

void Wheel(QWidget* w, QPoint pos, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWheelEvent e(QPointF(pos), w->mapToGlobal(QPointF(pos)), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

QColor Rgb(int r, int g, int b)
{
    return platform::ColorToQColor(NightColor(platform::RGBToColor(uint8_t(r), uint8_t(g), uint8_t(b))));
}

QColor At(const QImage& img, int x, int y)
{
    return QColor(img.pixel(x, y));
}

// Some pixel within `d` of (x, y) has the colour.
bool Near(const QImage& img, int x, int y, const QColor& c, int d = 1)
{
    for (int yy = y - d; yy <= y + d; ++yy)
        for (int xx = x - d; xx <= x + d; ++xx)
            if (xx >= 0 && yy >= 0 && xx < img.width() && yy < img.height() && At(img, xx, yy) == c)
                return true;
    return false;
}

QStringList LogLines(const TfrmMain& w)
{
    return w.memLog->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// Time that moves only when the test says so.
class TStepClock : public TWaitClock
{
public:
    std::atomic<uint64_t> Now{1000}; // stepped by the test while the preview thread reads it
    uint64_t TickMs() override { return Now; }
    platform::TDateTime UtcNow() override { return 0; }
    bool WaitFor(TWaitEvent&, int64_t) override { return false; }
    void Sleep(int64_t) override {}
};

using apptest::TParkedCamera;

class MainView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetScreenPixelsPerInch(96);
        TfrmMain::ScreenWorkAreas = [] { return std::vector<QRect>{QRect(0, 0, 1600, 1000)}; };
    }
    void TearDown() override
    {
        if (parked_)
        {
            Release.set_value();
            W->DisconnectCameraNow();
        }
        W.reset();
        TfrmMain::ScreenWorkAreas = {};
        SetNightMode(false);
        FinalizeSections();
    }
    TfrmMain& Make()
    {
        W = std::make_unique<TfrmMain>();
        W->Timer->stop();
        W->setGeometry(20, 20, 1200, 800);
        W->show();
        EXPECT_TRUE(ProcessEventsUntil([&] { return W->pbPreview->width() > 300 && W->pbHistogram->width() > 100; }));
        return *W;
    }
    // Shows a frame as the live frame.
    void Show(const TQVFrame& frame)
    {
        W->LatestFrame->Assign(frame);
        W->ShowFrame(W->LatestFrame.get());
    }
    QImage Preview()
    {
        QImage img(W->pbPreview->size(), QImage::Format_RGB32);
        W->PreviewPaintTo(img);
        return img;
    }
    QImage Hist(int width = 800, int height = 120)
    {
        QImage img(width, height, QImage::Format_RGB32);
        W->HistPaintTo(img);
        return img;
    }
    void Park(double pixelUm)
    {
        auto camera = std::make_unique<TParkedCamera>(Clock, Release.get_future().share());
        camera->Info.PixelSizeX = camera->Info.PixelSizeY = pixelUm;
        TParkedCamera* raw = camera.get();
        W->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), SharedClock), raw);
        W->OnCameraConnected();
        W->CamInfo.PixelSizeX = pixelUm;
        parked_ = true;
    }

    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    TScopedEnv NoTour{"ORVO_GUI_TOUR", nullptr};
    // Shared with the camera worker: a worker whose stop gave up keeps it after the test.
    std::shared_ptr<TVirtualWaitClock> SharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
    TVirtualWaitClock& Clock = *SharedClock;
    std::promise<void> Release;
    bool parked_ = false;
    std::unique_ptr<TfrmMain> W;
};

// ---- Stretch ----

TEST_F(MainView, BitmapEqualsNumpyRenderingThroughTheChosenLevels)
{
    TfrmMain& w = Make();
    w.chkAuto->SetChecked(true);
    struct TCase
    {
        const char* name;
        int planes;
        bool bayer;
        int phaseX, phaseY;
        bool debayer;
    } cases[] = {{"mono", 1, false, 0, 0, false},    {"rgb", 3, false, 0, 0, false},   {"bayer00", 1, true, 0, 0, true},
                 {"bayer10", 1, true, 1, 0, true},   {"bayer01", 1, true, 0, 1, true}, {"bayer11", 1, true, 1, 1, true},
                 {"bayer raw", 1, true, 0, 0, false}};
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TQVFrame frame = StarFrame(61, 41, c.planes, c.bayer, 4095, 7, c.phaseX, c.phaseY);
        w.btnDebayer->SetDown(c.debayer);
        w.cbDebayerQ->setCurrentIndex(0);
        w.chkBalance->SetChecked(c.planes == 3 || c.bayer);
        Show(frame);
        ASSERT_EQ(w.View->Bitmap.Width, 61);
        // Colour levels were chosen for colour frames; the auto stretch moved the black point.
        EXPECT_GT(w.Stretch.Black, 0);
        std::string par = "w=61\nh=41\nplanes=" + std::to_string(c.planes) + "\nbayer=" + std::to_string(c.bayer) +
                          "\ndebayer=" + std::to_string(c.debayer) + "\nphase=" + std::to_string(c.phaseX) + ";" +
                          std::to_string(c.phaseY) + "\nmax=4095\n";
        char line[200];
        std::snprintf(line, sizeof line, "master=%.17g;%.17g;%.17g\n", w.Stretch.Black, w.Stretch.White,
                      w.Stretch.Midtone);
        par += line;
        const TColorLevels levels = w.View->Histogram.Channels == 3 ? w.ColorLevels : DefaultColorLevels();
        for (int i = 0; i < 3; ++i)
        {
            std::snprintf(line, sizeof line, "l%d=%.17g;%.17g;%.17g;%.17g\n", i, levels[i].Black, levels[i].White,
                          levels[i].Midtone, levels[i].Offset);
            par += line;
        }
        orvo::testing::WriteTextFile(Dir.File("par.txt"), par);
        {
            std::ofstream out(Dir.File("samples.u16"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(frame.Pixels.data()), std::streamsize(frame.SampleCount() * 2));
        }
        const auto r = RunTool({"/usr/bin/python3", SourcePath("capture/app/tests/render_preview.py"),
                                Dir.File("par.txt"), Dir.File("samples.u16"), Dir.File("rgb.bin")});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        const std::string rgb = orvo::testing::ReadTextFile(Dir.File("rgb.bin"));
        ASSERT_EQ(rgb.size(), size_t(61 * 41 * 3));
        int differ = 0, worst = 0;
        for (size_t i = 0; i < size_t(61 * 41); ++i)
        {
            const uint32_t p = w.View->Bitmap.Pixels[i];
            const int ours[3] = {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
            for (int k = 0; k < 3; ++k)
            {
                const int d = std::abs(ours[k] - int(uint8_t(rgb[i * 3 + size_t(k)])));
                worst = std::max(worst, d);
                differ += d != 0;
            }
        }
        EXPECT_LE(worst, 1); // a rounding tie of the transfer can fall either way
        EXPECT_LE(differ, 3);
        // The painted preview shows the bitmap (fitted, so a probe at the image centre matches).
        const TViewRect rect = ImageRect(w.View->Geometry);
        const QImage shot = Preview();
        const int sx = rect.Left + rect.Width / 2, sy = rect.Top + rect.Height / 2;
        int32_t px = 0, py = 0;
        ASSERT_TRUE(ScreenToImage(w.View->Geometry, sx, sy, px, py));
        EXPECT_EQ(At(shot, sx, sy).rgb() & 0xFFFFFF, w.View->Bitmap.Pixels[size_t(py) * 61 + px] & 0xFFFFFF);
    }
    // The bilinear debayer renders the demosaiced frame: a different picture than the 2 x 2 cells.
    const TQVFrame bayer = StarFrame(61, 41, 1, true, 4095, 7);
    w.btnDebayer->SetDown(true);
    Show(bayer);
    const std::vector<uint32_t> fast = w.View->Bitmap.Pixels;
    w.cbDebayerQ->setCurrentIndex(1);
    EXPECT_NE(w.View->Bitmap.Pixels, fast);
    TQVFrame work;
    TRgbLUT luts;
    TBitmap32 expected;
    TRenderOptions o;
    o.Debayer = o.Bilinear = true;
    ASSERT_TRUE(RenderPreviewBitmap(bayer, CurrentDisplayState(w), w.View->Histogram, o, work, luts, expected));
    EXPECT_EQ(w.View->Bitmap.Pixels, expected.Pixels);
    // A mono frame sends the channel list back to "All" and hides the colour controls.
    w.cbHistChan->setCurrentIndex(2);
    Show(StarFrame(40, 30, 1, false, 4095, 3));
    EXPECT_EQ(w.cbHistChan->currentIndex(), 0);
    EXPECT_TRUE(w.chkBalance->isHidden());
    EXPECT_EQ(w.lblStretch->text().toStdString(), StretchLabelText(CurrentDisplayState(w)));
}

TEST_F(MainView, EveryHandlerPushesTheStateBeforeItAndUndoRestoresIt)
{
    TfrmMain& w = Make();
    Show(StarFrame(64, 48, 3, false, 4095, 11));
    struct TCase
    {
        const char* name;
        std::function<void()> act;
    } cases[] = {
        {"auto stretch on", [&] { w.chkAuto->Click(); }},
        {"balance on", [&] { w.chkBalance->Click(); }},
        {"mode background", [&] { w.rgColorMethod->SetItemIndex(0), w.BalanceModeChange(); }},
        {"drag shift", [&] { w.ColorLevels[0].Offset = 0.02, w.RenderPreview(); }}, // a manual shift
        {"default shifts", [&] { w.btnShiftReset->Click(); }},
        {"linear", [&] { w.btnStretchLinear->Click(); }},
        {"mode off", [&] { w.rgColorMethod->SetItemIndex(2), w.BalanceModeChange(); }},
    };
    std::vector<std::string> before;
    for (const TCase& c : cases)
    {
        before.push_back(w.View->CurrentText);
        const int count = w.ViewUndo->Count();
        c.act();
        if (std::string(c.name) != "drag shift")
        {
            EXPECT_EQ(w.ViewUndo->Count(), count + 1) << c.name;
        }
    }
    // "Linear" left black 0, white 1, midtone 0.5 and both checks off; "Off" disables the choices.
    EXPECT_FALSE(w.chkAuto->Checked());
    EXPECT_FALSE(w.chkBalance->isEnabled());
    EXPECT_FALSE(w.cbHistChan->isEnabled());
    // Undo walks back through every state exactly (the mode "Off" and the shift edit were not
    // pushed by themselves: the shift was no handler).
    for (int i = int(std::size(cases)) - 1; i >= 0; --i)
    {
        if (std::string(cases[i].name) == "drag shift")
            continue;
        ASSERT_TRUE(w.btnViewUndo->isEnabled());
        w.btnViewUndo->Click();
        EXPECT_EQ(w.View->CurrentText, before[size_t(i)]) << cases[i].name;
    }
    EXPECT_FALSE(w.btnViewUndo->isEnabled());
    // "Linear" after an auto stretch, and Ctrl+Z (not in a text field) brings the auto stretch back.
    w.chkAuto->Click();
    const TStretchParams autoStretch = w.Stretch;
    w.btnStretchLinear->Click();
    EXPECT_EQ(w.Stretch.Black, 0);
    EXPECT_EQ(w.Stretch.White, 1);
    EXPECT_EQ(w.Stretch.Midtone, 0.5);
    w.activateWindow();
    w.edObject->setFocus();
    ASSERT_TRUE(ProcessEventsUntil([&] { return QApplication::focusWidget() == w.edObject; }, 5000));
    QTest::keyClick(w.edObject, Qt::Key_Z, Qt::ControlModifier); // the field's own undo
    EXPECT_EQ(w.Stretch.Black, 0);
    w.activateWindow();
    w.pbPreview->setFocus();
    ASSERT_TRUE(ProcessEventsUntil([&] { return QApplication::focusWidget() == w.pbPreview; }, 5000));
    QTest::keyClick(w.pbPreview, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); // not the view undo
    EXPECT_EQ(w.Stretch.Black, 0);
    QTest::keyClick(w.pbPreview, Qt::Key_Z, Qt::ControlModifier);
    // The snapshot holds ten significant digits.
    EXPECT_NEAR(w.Stretch.Black, autoStretch.Black, 1e-9);
    EXPECT_NEAR(w.Stretch.Midtone, autoStretch.Midtone, 1e-9);
    EXPECT_TRUE(w.chkAuto->Checked());
    // Snapshots of garbage, too few fields and 1 MB restore the default stretch.
    for (const std::string& bad :
         {std::string("s=0.1;0.2\nauto=1"), std::string(1 << 20, '\x01'), std::string("s=nan;inf;x;1\nl0=;;;")})
    {
        w.Stretch = {0.3, 0.9, 0.2, 0};
        w.ViewUndo->Push(bad, 0);
        w.ViewUndoClick();
        EXPECT_EQ(w.Stretch.Black, 0);
        EXPECT_EQ(w.Stretch.White, 1);
        EXPECT_EQ(w.Stretch.Midtone, 0.5);
    }
}

// ---- Histogram ----

TEST_F(MainView, HistogramDragMovesMarkersAndShiftsAndRendersAtMostEvery40Ms)
{
    TfrmMain& w = Make();
    TStepClock clock;
    w.View->Clock = &clock;
    Show(StarFrame(64, 48, 1, false, 4095, 5));
    QWidget* hist = w.pbHistogram;
    const int width = hist->width();
    QImage img(hist->size(), QImage::Format_RGB32);
    w.HistPaintTo(img); // stores the axis
    const int black = HistMarkerColumn(*w.View, width, w.Stretch.Black);
    const int white = HistMarkerColumn(*w.View, width, w.Stretch.White);
    // The cursor over a marker; a black drag beyond white stops 0.0001 below it.
    Mouse(hist, QEvent::MouseMove, QPoint(white - 2, 40), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(hist->cursor().shape(), Qt::SizeHorCursor);
    Mouse(hist, QEvent::MouseButtonPress, QPoint(black, 40), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(w.View->DragMode, 1);
    const int renders = w.View->DragRenders;
    for (int step = 0; step < 5; ++step)
    {
        Mouse(hist, QEvent::MouseMove, QPoint(black + 10 * (step + 1), 40), Qt::NoButton, Qt::LeftButton);
        clock.Now += 10;
    }
    // Moves at 0, 10, 20, 30, 40 ms after the first render: the first and the one at 40 ms render.
    EXPECT_EQ(w.View->DragRenders - renders, 2);
    Mouse(hist, QEvent::MouseMove, QPoint(width + 50, 40), Qt::NoButton, Qt::LeftButton);
    Mouse(hist, QEvent::MouseButtonRelease, QPoint(width + 50, 40), Qt::LeftButton, Qt::NoButton);
    EXPECT_DOUBLE_EQ(w.Stretch.Black, w.Stretch.White - 0.0001);
    // The midtone stays inside 0.0001 .. 0.9999; the press pushed one undo state.
    w.Stretch = DefaultStretchParams();
    w.HistPaintTo(img);
    const int mid = HistMarkerColumn(*w.View, width, 0.5);
    Drag(hist, QPoint(mid, 40), QPoint(-100, 40));
    EXPECT_DOUBLE_EQ(w.Stretch.Midtone, 0.0001);
    Drag(hist, QPoint(HistMarkerColumn(*w.View, width, 0.0001), 40), QPoint(width * 3, 40));
    EXPECT_DOUBLE_EQ(w.Stretch.Midtone, 0.9999);

    // With zoom ticked the axis stays while a marker is dragged, even when a new frame arrives.
    w.chkHistZoom->SetChecked(true);
    w.Stretch = DefaultStretchParams();
    TQVFrame dim = BlackFrame(64, 48);
    for (size_t i = 0; i < dim.Pixels.size(); ++i)
        dim.Pixels[i] = uint16_t(30 + i % 7);
    Show(dim);
    w.HistPaintTo(img);
    const int range = w.View->HistRange;
    EXPECT_LT(range, 4095);
    Mouse(hist, QEvent::MouseButtonPress, QPoint(HistMarkerColumn(*w.View, width, 1.0), 40), Qt::LeftButton,
          Qt::LeftButton);
    TQVFrame bright = dim;
    for (auto& s : bright.Pixels)
        s = uint16_t(s * 4);
    Show(bright);
    w.HistPaintTo(img);
    EXPECT_EQ(w.View->HistRange, range);
    Mouse(hist, QEvent::MouseButtonRelease, QPoint(10, 40), Qt::LeftButton, Qt::NoButton);
    w.HistPaintTo(img);
    EXPECT_GT(w.View->HistRange, range);

    // A shift drag on the red curve of a colour frame stops at +0.5 and clears "Balance colors".
    w.chkHistZoom->SetChecked(false);
    w.chkBalance->SetChecked(true);
    Show(StarFrame(64, 48, 3, false, 4095, 5));
    w.HistPaintTo(img);
    int x = 0;
    while (x < width && (w.View->CurveY[0][size_t(x)] == w.View->CurveY[1][size_t(x)] ||
                         std::abs(w.View->CurveY[0][size_t(x)] - w.View->CurveY[1][size_t(x)]) < 14 ||
                         std::abs(w.View->CurveY[0][size_t(x)] - w.View->CurveY[2][size_t(x)]) < 14 ||
                         std::abs(x - HistMarkerColumn(*w.View, width, w.Stretch.Black)) < 10))
        ++x;
    ASSERT_LT(x, width);
    Mouse(hist, QEvent::MouseMove, QPoint(x, w.View->CurveY[0][size_t(x)]), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(hist->cursor().shape(), Qt::SplitHCursor);
    Drag(hist, QPoint(x, w.View->CurveY[0][size_t(x)]), QPoint(x + 5 * width, 0), Qt::RightButton);
    EXPECT_DOUBLE_EQ(w.ColorLevels[0].Offset, 0.5);
    EXPECT_FALSE(w.chkBalance->Checked());
    EXPECT_EQ(w.lblShift->text().toStdString(), ShiftLabelText(CurrentDisplayState(w), w.View->Histogram));
}

TEST_F(MainView, HistogramPainterByPixelProbes)
{
    TfrmMain& w = Make();
    // Before any frame and in a box under 10 pixels only the background shows.
    for (const QImage& img : {Hist(), Hist(9, 50), Hist(1, 1)})
        for (int y = 0; y < img.height(); y += 7)
            for (int x = 0; x < img.width(); x += 7)
                ASSERT_EQ(At(img, x, y), Rgb(32, 32, 32));
    Show(StarFrame(64, 48, 1, false, 4095, 9));
    const QImage img = Hist(800, 120);
    const int H = 120;
    const std::vector<double> values = HistogramColumnValues(w.View->Histogram.Full, 0, 4095, 4095, 800);
    const double vmax = std::max(1.0, *std::max_element(values.begin(), values.end()));
    const int bx = HistMarkerColumn(*w.View, 800, w.Stretch.Black), wx = HistMarkerColumn(*w.View, 800, 1.0);
    // Marker lines over the whole height; the white marker's triangle at the bottom.
    EXPECT_EQ(At(img, bx, 19), Rgb(255, 64, 64));
    EXPECT_EQ(At(img, wx, 60), Rgb(255, 255, 255));
    EXPECT_EQ(At(img, wx, H - 2), Rgb(255, 255, 255));
    // A filled column: grey from its top to the bottom, background above.
    int x = 0;
    for (; x < 800; ++x)
        if (values[size_t(x)] > 0 && std::abs(x - bx) > 8 && std::abs(x - wx) > 8 &&
            HistogramColumnY(values[size_t(x)], vmax, H) < H - 20)
            break;
    ASSERT_LT(x, 800);
    const int top = HistogramColumnY(values[size_t(x)], vmax, H);
    EXPECT_EQ(At(img, x, H - 14), Rgb(192, 192, 192));
    EXPECT_EQ(At(img, x, top + 1), Rgb(192, 192, 192));
    EXPECT_NE(At(img, x, top - 2), Rgb(192, 192, 192));
    // The transfer curve's pixel.
    const std::vector<int32_t> ty = TransferCurveY(w.View->Luts[0], 0, 4095, 4095, 800, H);
    int tx = 700;
    EXPECT_TRUE(Near(img, tx, ty[size_t(tx)], Rgb(255, 192, 0), 0));
    // The statistics line is written in its colour at the top left.
    bool text = false;
    for (int yy = 2; yy < 16 && !text; ++yy)
        for (int xx = 4; xx < 200 && !text; ++xx)
            text = At(img, xx, yy) == Rgb(192, 192, 192);
    EXPECT_TRUE(text);
    // A colour frame with a red shift: curves drawn and stored, the grey area follows the highest.
    Show(StarFrame(64, 48, 3, false, 4095, 9));
    w.ColorLevels[0].Offset = 0.01;
    const QImage colour = Hist(800, 120);
    ASSERT_EQ(w.View->CurveY[0].size(), 800u);
    const std::vector<double> r = HistogramColumnValues(w.View->Histogram.ChannelFull[0], 0.01, 4095, 4095, 800);
    EXPECT_EQ(w.View->CurveY[0][400], HistogramColumnY(r[400], w.View->CurveY[0].empty() ? 1 : [&] {
        double m = 1;
        for (int c = 0; c < 3; ++c)
            for (double v : HistogramColumnValues(w.View->Histogram.ChannelFull[c], w.ColorLevels[c].Offset, 4095,
                                                  4095, 800))
                m = std::max(m, v);
        return m;
    }(), 120));
    // Night mode maps the painter's colours.
    SetNightMode(true);
    EXPECT_EQ(At(Hist(800, 120), 600, 0), Rgb(32, 32, 32));
    SetNightMode(false);
    KeepShot(colour, "capture-histogram-rgb-shift");
}

// ---- Preview ----

TEST_F(MainView, ZoomKeysWheelAndThePaintedCrop)
{
    TfrmMain& w = Make();
    // Without a frame only the hint shows (grey text near its corner, background elsewhere).
    QImage empty = Preview();
    const QColor bg = platform::ColorToQColor(ThemeColor(tcPreviewBg));
    EXPECT_EQ(At(empty, empty.width() - 5, empty.height() - 5), bg);
    bool hint = false;
    for (int y = 24; y < 44 && !hint; ++y)
        for (int x = 24; x < 300 && !hint; ++x)
            hint = At(empty, x, y) != bg;
    EXPECT_TRUE(hint);
    EXPECT_EQ(w.btnZoomMenu->Text().toStdString(), "Fit \u25BE");

    Show(StarFrame(400, 300, 1, false, 4095, 21));
    EXPECT_EQ(w.btnZoomMenu->Text().toStdString(), ZoomCaption(w.View->Geometry));
    QTest::keyClick(w.pbPreview, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(w.View->Geometry.Zoom, 1);
    EXPECT_EQ(w.btnZoomMenu->Text().toStdString(), "100 % \u25BE");
    // 1:1 draws the bitmap unscaled at the image rectangle's corner.
    TViewRect r = ImageRect(w.View->Geometry);
    QImage shot = Preview();
    EXPECT_EQ(At(shot, r.Left + 123, r.Top + 77).rgb() & 0xFFFFFF, w.View->Bitmap.Pixels[77 * 400 + 123] & 0xFFFFFF);
    QTest::keyClick(w.pbPreview, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_NEAR(w.View->Geometry.Zoom, std::pow(2.0, 0.25), 1e-12);
    QTest::keyClick(w.pbPreview, Qt::Key_0, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.View->Geometry.Zoom, 0);
    // 400 %: the visible part equals the full render enlarged and cropped.
    w.ZoomMenuClick(5);
    EXPECT_EQ(w.View->Geometry.Zoom, 4);
    shot = Preview();
    const TPreviewView& g = w.View->Geometry;
    int checked = 0;
    for (int sy = 2; sy < shot.height(); sy += 37)
        for (int sx = 2; sx < shot.width(); sx += 41)
        {
            const double fx = (sx - g.PanX) / 4, fy = (sy - g.PanY) / 4;
            if (fx < 0 || fy < 0 || fx >= 400 || fy >= 300 || std::fabs(fx - std::floor(fx) - 0.5) > 0.3 ||
                std::fabs(fy - std::floor(fy) - 0.5) > 0.3)
                continue;
            ASSERT_EQ(At(shot, sx, sy).rgb() & 0xFFFFFF,
                      w.View->Bitmap.Pixels[size_t(std::floor(fy)) * 400 + size_t(std::floor(fx))] & 0xFFFFFF)
                << sx << "," << sy;
            ++checked;
        }
    EXPECT_GT(checked, 50);
    // The wheel zooms about the mouse, keeping the image point under it, and snaps to 100 %;
    // Shift + wheel sizes the reticle only.
    const QPoint at(w.pbPreview->width() / 3, w.pbPreview->height() / 3);
    int32_t px0 = 0, py0 = 0, px1 = 0, py1 = 0;
    ASSERT_TRUE(ScreenToImage(w.View->Geometry, at.x(), at.y(), px0, py0));
    Wheel(w.pbPreview, at, -120);
    EXPECT_NEAR(w.View->Geometry.Zoom, 4 / 1.2, 1e-12);
    ASSERT_TRUE(ScreenToImage(w.View->Geometry, at.x(), at.y(), px1, py1));
    EXPECT_NEAR(px1, px0, 1);
    EXPECT_NEAR(py1, py0, 1);
    w.SetZoom(-1, -1, 1.2 * 0.97);
    Wheel(w.pbPreview, at, -120);
    EXPECT_EQ(w.View->Geometry.Zoom, 1);
    Wheel(w.pbPreview, at, 120, Qt::ShiftModifier); // no reticle: nothing
    EXPECT_EQ(w.ReticleRadius, 0.4);
    w.SetReticleMode(1);
    for (int i = 0; i < 40; ++i)
        Wheel(w.pbPreview, at, 120, Qt::ShiftModifier);
    EXPECT_EQ(w.ReticleRadius, 3);
    EXPECT_EQ(w.View->Geometry.Zoom, 1);
    // Panning while zoomed: the pan follows the mouse within the clamp.
    w.SetZoom(-1, -1, 4);
    const double panX = w.View->Geometry.PanX;
    Drag(w.pbPreview, QPoint(300, 300), QPoint(340, 300), Qt::MiddleButton);
    EXPECT_EQ(w.View->Geometry.PanX, std::min(0.0, panX + 40));
}

TEST_F(MainView, OverlaysByPixelProbes)
{
    TfrmMain& w = Make();
    Show(BlackFrame(300, 200));
    const TViewRect r = ImageRect(w.View->Geometry);
    const QColor red = Rgb(255, 48, 48);
    const TReticleGeometry g = ReticleGeometry(WindowReticle(w), r);
    const int cx = int(std::nearbyint(g.CX)), cy = int(std::nearbyint(g.CY)), R = int(std::nearbyint(g.R));
    // Cross: arms with an open centre.
    w.SetReticleMode(1);
    QImage img = Preview();
    EXPECT_TRUE(Near(img, cx - R / 2 + 3, cy, red, 0));
    EXPECT_TRUE(Near(img, cx, cy + R / 2 + 3, red, 0));
    EXPECT_NE(At(img, cx + ScalePx(4) - 1, cy), red);
    // Cross + circles: a point on the outer circle away from the arms.
    w.SetReticleMode(2);
    img = Preview();
    EXPECT_TRUE(Near(img, cx + int(R * 0.7071), cy + int(R * 0.7071), red, 1));
    // Grid: the line one spacing right of the centre.
    w.SetReticleMode(3);
    img = Preview();
    const int s = int(std::lround(std::max(g.R / 4, 3.0)));
    EXPECT_TRUE(Near(img, cx + s, cy + 30, red, 1));
    w.SetReticleMode(0);
    img = Preview();
    EXPECT_FALSE(Near(img, cx + s, cy + 30, red, 1));

    // Collimation marks of a Bahtinov record: middle spike red, outer green, the focus circle.
    TCollimationMarks& m = w.View->Collimation;
    m.Tool = 1;
    m.Valid = true;
    m.Bahtinov.Radius = 60;
    m.Bahtinov.Lines[0] = {150, 100, 1, 0, 1};
    m.Bahtinov.Lines[1] = {150, 100, 0, 1, 1};
    m.Bahtinov.Lines[2] = {150, 100, 0.7071, 0.7071, 1};
    m.Bahtinov.CrossX = 40;
    m.Bahtinov.CrossY = 40;
    img = Preview();
    const double sc = double(r.Width) / 300;
    const auto screen = [&](double x, double y) { return QPoint(int(r.Left + x * sc), int(r.Top + y * sc)); };
    EXPECT_TRUE(Near(img, screen(150, 70).x(), screen(150, 70).y(), Rgb(255, 0, 0)));
    EXPECT_TRUE(Near(img, screen(180, 100).x(), screen(180, 100).y(), Rgb(0, 255, 0)));
    EXPECT_TRUE(Near(img, screen(40, 40).x() + ScalePx(6), screen(40, 40).y(), Rgb(255, 255, 0)));
    // A defocused star: the outer ring green, the shadow and the joining line yellow.
    m.Tool = 3;
    m.Defocus.Outer = {150, 100, 40, 100};
    m.Defocus.Inner = {160, 100, 12, 50};
    img = Preview();
    EXPECT_TRUE(Near(img, screen(150, 60).x(), screen(150, 60).y(), Rgb(0, 255, 0)));
    EXPECT_TRUE(Near(img, screen(155, 100).x(), screen(155, 100).y(), Rgb(255, 255, 0)));
    m.Valid = false;

    // Focus assistant: the box, its chart in amber and the circle of a measured star.
    w.btnFocus->Click();
    ASSERT_TRUE(w.btnFocus->Down());
    for (double hfr : {2.5, 2.1, 1.9, 2.3})
    {
        w.View->Focus.SetFigures(12, hfr, hfr * 2.1);
        w.View->Focus.AppendHistory();
    }
    img = Preview();
    EXPECT_EQ(At(img, r.Left + 8 + 2, r.Top + 8 + 2), Rgb(32, 32, 32));
    EXPECT_EQ(At(img, r.Left + 8 + 259, r.Top + 8 + 40), Rgb(32, 32, 32));
    const int textH = QFontMetrics(
                          []
                          {
                              QFont f;
                              f.setPointSize(10);
                              return f;
                          }())
                          .boundingRect("X")
                          .height();
    const std::vector<TChartPoint> points = w.View->Focus.ChartPoints(r.Left + 8, r.Top + 8 + textH + 8);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_TRUE(Near(img, points[2].X, points[2].Y, Rgb(255, 192, 0)));
    w.btnFocus->Click();
    EXPECT_TRUE(w.View->Focus.History().empty());
}

TEST_F(MainView, MouseRoiPanningDoubleClickAndTheReticle)
{
    TfrmMain& w = Make();
    Park(3.76);
    TQVFrame bayer = StarFrame(320, 240, 1, true, 4095, 4);
    Show(bayer);
    w.SetZoom(-1, -1, 1);
    const TViewRect view = ImageRect(w.View->Geometry);
    const int32_t sx = view.Left + 101, sy = view.Top + 51, ex = view.Left + 140, ey = view.Top + 80;
    // ROI mode: a drag queues the region with even Bayer coordinates and releases the button.
    w.btnROI->Click();
    ASSERT_TRUE(w.btnROI->Down());
    Drag(w.pbPreview, QPoint(sx, sy), QPoint(ex, ey));
    std::vector<TCamCommand> rois;
    for (const TCamCommand& c : w.CameraWorker->PendingCommands())
        if (c.Kind == TCamCmdKind::ccROI)
            rois.push_back(c);
    ASSERT_EQ(rois.size(), 1u);
    EXPECT_EQ(rois[0].IntValue, 100);
    EXPECT_EQ(rois[0].RoiY, 50);
    EXPECT_EQ(rois[0].RoiWidth, 40);
    EXPECT_EQ(rois[0].RoiHeight, 30);
    EXPECT_TRUE(LogLines(w).back().endsWith("ROI: 100, 50  40 \u00D7 30 px"));
    EXPECT_FALSE(w.btnROI->Down());
    // Too small, and in the stack view: refused with their texts.
    w.btnROI->Click();
    Drag(w.pbPreview, QPoint(sx, sy), QPoint(sx + 5, sy + 5));
    EXPECT_TRUE(LogLines(w).back().endsWith("ROI is too small (min. 16 \u00D7 16 px)."));
    w.WorkFrames[2]->Assign(bayer);
    w.ShowFrame(w.WorkFrames[2].get());
    Drag(w.pbPreview, QPoint(sx, sy), QPoint(ex, ey));
    EXPECT_TRUE(LogLines(w).back().endsWith("ROI cannot be selected in the stack view."));
    w.btnROI->Click();
    w.ShowFrame(w.LatestFrame.get());
    w.FullFrameClick();
    EXPECT_TRUE(LogLines(w).back().endsWith("ROI cleared \u2013 full chip"));

    // Reticle texts with the optics, and the wheel-free hit tests.
    w.seFocal->setValue(0);
    EXPECT_EQ(w.ReticleDistanceText(800), "800 px");
    w.seFocal->setValue(1000);
    EXPECT_EQ(w.ReticleDistanceText(800), "800 px = 10.34\u2032");
    w.LatestFrame->BinX = 2;
    EXPECT_EQ(w.ReticleDistanceText(800), "800 px = 20.68\u2032");
    w.LatestFrame->BinX = 1;
    // SetReticleMode's clamps and the button's state; the button click only opens the menu.
    w.SetReticleMode(7);
    EXPECT_EQ(w.Settings.Reticle, 3);
    w.SetReticleMode(-1);
    EXPECT_EQ(w.Settings.Reticle, 0);
    EXPECT_FALSE(w.btnReticle->Down());
    w.pmReticle->actions()[2]->trigger();
    EXPECT_EQ(w.Settings.Reticle, 2);
    w.btnReticle->Click();
    EXPECT_TRUE(w.btnReticle->Down());
    EXPECT_EQ(w.Settings.Reticle, 2);
    EXPECT_TRUE(w.pmReticle->actions()[2]->isChecked());
    w.pmReticle->hide();
    // Dragging the centre, then a double-click on it centres it again.
    const TViewRect r = ImageRect(w.View->Geometry);
    const TReticleGeometry g = ReticleGeometry(WindowReticle(w), r);
    Drag(w.pbPreview, QPoint(int(g.CX), int(g.CY)), QPoint(r.Left + r.Width / 4, r.Top + r.Height / 4));
    EXPECT_NEAR(w.ReticleCX, 0.25, 0.01);
    EXPECT_NEAR(w.ReticleCY, 0.25, 0.01);
    const TReticleGeometry moved = ReticleGeometry(WindowReticle(w), r);
    QTest::mouseDClick(w.pbPreview, Qt::LeftButton, Qt::NoModifier, QPoint(int(moved.CX), int(moved.CY)));
    EXPECT_EQ(w.ReticleCX, 0.5);
    // A double-click elsewhere switches preview-only mode on; another leaves it.
    QTest::mouseDClick(w.pbPreview, Qt::LeftButton, Qt::NoModifier, QPoint(r.Left + 5, r.Top + 5));
    EXPECT_TRUE(w.View->PreviewOnly);
    QTest::mouseDClick(w.pbPreview, Qt::LeftButton, Qt::NoModifier, QPoint(r.Left + 5, r.Top + 5));
    EXPECT_FALSE(w.View->PreviewOnly);
}

TEST_F(MainView, FocusAssistantMeasuresLiveFramesOnlyWhileOn)
{
    TfrmMain& w = Make();
    const TQVFrame stars = StarFrame(200, 150, 1, false, 65535, 31);
    w.LatestFrame->Assign(stars);
    w.NewLiveFrame();
    EXPECT_TRUE(w.View->Focus.History().empty());
    EXPECT_EQ(w.View->Focus.Count(), 0);
    w.btnFocus->Click();
    for (int i = 0; i < 3; ++i)
    {
        w.LatestFrame->Assign(stars);
        w.NewLiveFrame();
    }
    EXPECT_GT(w.View->Focus.Count(), 10);
    EXPECT_EQ(w.View->Focus.History().size(), 3u);
    EXPECT_EQ(w.DisplayedFrame, w.LatestFrame.get());
    // Frames without stars add nothing.
    w.LatestFrame->Assign(BlackFrame(200, 150));
    w.NewLiveFrame();
    EXPECT_EQ(w.View->Focus.History().size(), 3u);
    EXPECT_EQ(w.View->Focus.Count(), 0);
}

// ---- Window modes, keys and fields ----

TEST_F(MainView, FullScreenPreviewOnlyAndTheirKeys)
{
    TfrmMain& w = Make();
    Show(StarFrame(200, 150, 1, false, 4095, 2));
    const QRect normal = w.geometry();
    QTest::keyClick(w.pbPreview, Qt::Key_F11);
    EXPECT_TRUE(w.View->FullScreen);
    EXPECT_TRUE(w.btnFullScreen->Down());
    EXPECT_EQ(w.btnFullScreen->IconCode(), 59199);
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w.geometry(), w.screen()->geometry());
    QTest::keyClick(w.pbPreview, Qt::Key_Escape);
    EXPECT_FALSE(w.View->FullScreen);
    EXPECT_FALSE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(ProcessEventsUntil([&] { return w.geometry() == normal; }, 5000)) << w.geometry().x();
    // Preview-only: everything but the preview hidden, the stop button on the preview's corner.
    const QRect stopBounds = w.btnStopMount->geometry();
    w.SetPreviewOnly(true);
    EXPECT_TRUE(w.View->FullScreen);
    EXPECT_TRUE(w.PanelManager->PanelsHidden());
    EXPECT_TRUE(w.pnlTop->isHidden());
    EXPECT_TRUE(w.StatusBar->isHidden());
    EXPECT_EQ(w.btnStopMount->parentWidget(), w.pnlView);
    EXPECT_EQ(w.btnStopMount->geometry().top(), ScalePx(12));
    EXPECT_EQ(w.btnStopMount->geometry().right() + 1, w.pnlView->width() - ScalePx(12));
    // F11 leaves preview-only mode without toggling full screen a second time.
    QTest::keyClick(w.pbPreview, Qt::Key_F11);
    EXPECT_FALSE(w.View->PreviewOnly);
    EXPECT_FALSE(w.View->FullScreen);
    EXPECT_FALSE(w.PanelManager->PanelsHidden());
    EXPECT_FALSE(w.pnlTop->isHidden());
    EXPECT_FALSE(w.StatusBar->isHidden());
    EXPECT_EQ(w.btnStopMount->parentWidget(), w.pnlTopRight);
    EXPECT_EQ(w.btnStopMount->geometry(), stopBounds);
    // F9 toggles the panels; the panels menu lists them with its two commands.
    QTest::keyClick(w.pbPreview, Qt::Key_F9);
    EXPECT_TRUE(w.PanelManager->PanelsHidden());
    w.btnPanels->Click();
    const QList<QAction*> items = w.pmPanels->actions();
    ASSERT_GE(items.size(), 3);
    EXPECT_EQ(items[items.size() - 2]->text().toStdString(), "Hide all panels (F9)");
    EXPECT_TRUE(items[items.size() - 2]->isChecked());
    EXPECT_EQ(items.back()->text().toStdString(), "Restore default layout");
    items[items.size() - 2]->trigger();
    EXPECT_FALSE(w.PanelManager->PanelsHidden());
    w.pmPanels->hide();
    // Ctrl+N switches the night look; in preview-only mode the status bar stays hidden.
    w.SetPreviewOnly(true);
    QTest::keyClick(w.pbPreview, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(NightMode);
    EXPECT_TRUE(w.StatusBar->isHidden());
    QTest::keyClick(w.pbPreview, Qt::Key_Escape);
    EXPECT_FALSE(w.View->PreviewOnly);
    QTest::keyClick(w.pbPreview, Qt::Key_N, Qt::ControlModifier);
    EXPECT_FALSE(NightMode);
    // The close query leaves both modes before the settings are saved.
    w.SetFullScreen(true);
    w.LeaveFullScreenModes();
    EXPECT_FALSE(w.View->FullScreen);
}

TEST_F(MainView, ObjectFieldsEchoAndAChosenTargetIsCleaned)
{
    TfrmMain& w = Make();
    QLineEdit* target = w.findChild<QLineEdit*>("edTarget");
    if (!target)
    {
        // The capture section's field, where that section does not build it.
        target = new QLineEdit(w.CaptureHost);
        target->setObjectName("edTarget");
        w.WireObjectFields();
    }
    QTest::keyClicks(w.edObject, "M42");
    EXPECT_EQ(target->text().toStdString(), "M42");
    target->clear();
    EXPECT_TRUE(w.edObject->text().isEmpty());
    QTest::keyClicks(target, "NGC 7000");
    EXPECT_EQ(w.edObject->text().toStdString(), "NGC 7000");
    TSkyObject andromeda;
    andromeda.Name = "M 31 / Andromeda Galaxy / NGC 224";
    andromeda.RaHours = 0.712;
    andromeda.DecDeg = 41.27;
    w.SetObjectName(andromeda);
    EXPECT_EQ(target->text().toStdString(), "M31");
    EXPECT_EQ(w.edObject->text().toStdString(), "M31");
}

// ---- Bad input and screenshots ----

TEST_F(MainView, DegenerateFramesAndSettingsValuesPaintWithoutHarm)
{
    // NaN and infinite zoom and reticle values of the settings file.
    orvo::testing::WriteTextFile(Dir.File("OrvoCapture.cfg"),
                                 "[View]\nZoomScale=nan\nReticle=9\nReticleX=inf\nReticleY=-5\nReticleR=nan\n");
    TfrmMain& w = Make();
    EXPECT_EQ(w.View->Geometry.Zoom, 0);
    const TReticleState r = WindowReticle(w);
    EXPECT_EQ(r.Mode, 3);
    EXPECT_TRUE(std::isfinite(r.CX) && std::isfinite(r.CY) && std::isfinite(r.Radius));
    w.btnFocus->Click();
    TQVFrame f;
    const struct
    {
        int w, h, max;
        bool over;
    } cases[] = {{1, 1, 4095, false}, {1, 50, 4095, false}, {50, 1, 0, false}, {7, 5, 100, true}};
    for (const auto& c : cases)
    {
        f.SetSize(c.w, c.h, 1);
        f.MaxValue = c.max;
        std::fill(f.Pixels.begin(), f.Pixels.end(), uint16_t(c.over ? 60000 : 0));
        w.LatestFrame->Assign(f);
        w.NewLiveFrame();
        for (double z : {0.0, 1.0, 32.0})
        {
            w.SetZoom(-1, -1, z);
            Preview();
            Hist(800, 100);
            Hist(1, 1);
        }
        Wheel(w.pbPreview, QPoint(3, 3), 120);
        Drag(w.pbPreview, QPoint(0, 0), QPoint(2000, 2000));
        Drag(w.pbHistogram, QPoint(0, 0), QPoint(2000, 2000));
    }
    w.LatestFrame->Empty();
    w.ShowFrame(w.LatestFrame.get());
    Preview();
    // Ten thousand stars in the focus list draw without trouble.
    Show(StarFrame(300, 200, 1, false, 4095, 2));
    w.View->Focus.Measure(*w.LatestFrame);
    Preview();
}

TEST_F(MainView, ScreenshotsOfAStarFieldWithEveryOverlay)
{
    TfrmMain& w = Make();
    w.chkAuto->SetChecked(true);
    Show(StarFrame(640, 480, 1, false, 4095, 77));
    w.btnFocus->Click();
    w.View->Focus.Measure(*w.LatestFrame);
    for (double hfr : {3.1, 2.6, 2.2, 2.0, 2.1})
    {
        w.View->Focus.SetFigures(w.View->Focus.Count(), hfr, hfr * 2.2);
        w.View->Focus.AppendHistory();
    }
    TCollimationMarks& m = w.View->Collimation;
    m.Tool = 3;
    m.Valid = true;
    m.Defocus.Outer = {500, 120, 40, 100};
    m.Defocus.Inner = {506, 118, 14, 60};
    w.View->RoiSelecting = true;
    w.View->RoiX0 = 60, w.View->RoiY0 = 300, w.View->RoiX1 = 180, w.View->RoiY1 = 420;
    struct
    {
        int reticle;
        double zoom;
        bool night;
        const char* name;
    } shots[] = {{1, 0, false, "capture-preview-fit-cross"},
                 {2, 1, false, "capture-preview-100-circles"},
                 {3, 4, false, "capture-preview-400-grid"},
                 {2, 0, true, "capture-preview-fit-night"}};
    for (const auto& s : shots)
    {
        SetNightMode(s.night);
        w.RenderPreview();
        w.SetReticleMode(s.reticle);
        w.SetZoom(-1, -1, s.zoom);
        const QImage img = Preview();
        if (s.night) // night red: nothing but red in the picture
        {
            for (int y = 0; y < img.height(); y += 13)
                for (int x = 0; x < img.width(); x += 13)
                    ASSERT_LE(QColor(img.pixel(x, y)).blue(), QColor(img.pixel(x, y)).red()) << x << "," << y;
        }
        KeepShot(img, s.name);
    }
    SetNightMode(false);
}

} // namespace
} // namespace capture
