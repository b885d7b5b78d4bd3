// The pupil editor on a small host: an image control with its zoomer and the editor, callbacks
// that record every call and answer from the fixture's fields. Mouse events go in through QTest as
// a user gives them, at zoom 1 and zoom 2, with an image-to-picture mapping of bin factor 1 and 2
// (image pixels twice the picture's). Expected positions come from the editor's geometry: eight
// control pixels of grab tolerance, the circle from [c - r] to [c + r] + 1 with halves to even.

#include "foucault/shared/ui/OrvoPupilEdit.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QPainter>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>

using namespace foucault;
using framework::TImageZoomer;
using framework::TImageZoomSet;
using framework::TZoomMouseKind;
using platform::TImage;
using platform::TMouseButton;

namespace
{

constexpr int kW = 400, kH = 300;
// The pupil in picture pixels; in image pixels it is this times the bin factor.
constexpr double kPupilX = 200, kPupilY = 150, kPupilR = 60;

// A picture with a soft pattern and no pure green, so that the overlay colour stands out.
QImage Pattern(int w = kW, int h = kH)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(40 + (x % 50), 20 + (y % 40), 90));
    return image;
}

std::string Text(const TPupilCircle& c)
{
    std::ostringstream s;
    s << c.X << "," << c.Y << "," << c.R << (c.Valid ? " valid" : " invalid");
    return s.str();
}

struct TView
{
    double bin;
    double zoom;
};
constexpr TView kViews[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};

std::string Name(const TView& v)
{
    return "bin " + std::to_string(int(v.bin)) + " zoom " + std::to_string(int(v.zoom));
}

class PupilHost : public ::testing::Test
{
public:
    QWidget form;
    TImage* image = new TImage(&form, "ImagePupil");
    TImageZoomSet set;
    TImageZoomer* zoomer = nullptr;
    std::unique_ptr<TPupilEditor> editor;

    double bin = 1;
    TPupilCircle pupil;
    bool answer = true;
    bool canEdit = true;
    bool nanMapping = false;
    std::vector<std::pair<TPupilCircle, TPupilDrag>> previews, changes;

    void SetUp() override
    {
        form.resize(kW + 20, kH + 20);
        image->setGeometry(0, 0, kW, kH);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        zoomer = set.AddImage(image, true, 8);
        image->Picture().Assign(Pattern());
        editor = std::make_unique<TPupilEditor>(zoomer);
        InstallCallbacks();
        Configure({1, 1});
    }

    void TearDown() override { editor.reset(); }

    // The host's answers, as a window gives them.
    void InstallCallbacks()
    {
        canEdit = true;
        answer = true;
        nanMapping = false;
        editor->CanEdit = [this] { return canEdit; };
        editor->GetPupil = [this](TPupilCircle& c)
        {
            c = pupil;
            return answer;
        };
        editor->MapScreenToImage = [this](double ax, double ay, double& bx, double& by)
        {
            bx = nanMapping ? NAN : ax * bin;
            by = ay * bin;
        };
        editor->MapImageToScreen = [this](double ax, double ay, double& bx, double& by)
        {
            bx = ax / bin;
            by = ay / bin;
        };
        editor->OnPreview = [this](const TPupilCircle& c, TPupilDrag k) { previews.emplace_back(c, k); };
        editor->OnChange = [this](const TPupilCircle& c, TPupilDrag k) { changes.emplace_back(c, k); };
    }

    // The view of a table row: the pupil at the same place on screen whatever the bin factor.
    void Configure(const TView& v)
    {
        bin = v.bin;
        pupil = {kPupilX * bin, kPupilY * bin, kPupilR * bin, true};
        zoomer->ZoomFit();
        if (v.zoom > 1)
        {
            zoomer->Zoom = v.zoom;
            zoomer->CenterX = kPupilX;
            zoomer->CenterY = kPupilY;
            zoomer->Redraw();
        }
        previews.clear();
        changes.clear();
    }

    // Image pixels -> control pixels (the control shows its picture unstretched at (0, 0)).
    QPointF ToControlF(double ix, double iy) const
    {
        double vx, vy;
        zoomer->ImageToScreen(ix / bin, iy / bin, vx, vy);
        return {vx, vy};
    }
    QPoint ToControl(double ix, double iy) const
    {
        const QPointF p = ToControlF(ix, iy);
        return {int(platform::Round(p.x())), int(platform::Round(p.y()))};
    }
    // A point at `d` image pixels right of the pupil centre, in control pixels.
    QPoint AtDistance(double d) const { return ToControl(pupil.X + d, pupil.Y); }
    // Image pixels per control pixel of the view.
    double Scale() const { return bin / zoomer->Zoom; }

    Qt::CursorShape Cursor() const { return image->cursor().shape(); }
};

} // namespace

TEST_F(PupilHost, HitTestOverTheRimTolerance)
{
    struct Case
    {
        const char* what;
        double distanceInTolerances; // from the centre, in R + k * t
        bool fromCentre;             // distance measured from the centre instead of the rim
        bool ctrl;
        TPupilDrag expected;
    };
    const Case cases[] = {
        {"centre", 0, true, false, TPupilDrag::pdMove},
        {"inside", 0.5, true, false, TPupilDrag::pdMove}, // half the radius
        {"rim", 0, false, false, TPupilDrag::pdRadius},
        {"rim outside within", 0.99, false, false, TPupilDrag::pdRadius},
        {"rim inside within", -0.99, false, false, TPupilDrag::pdRadius},
        {"just beyond outside", 1.01, false, false, TPupilDrag::pdNew},
        {"just beyond inside", -1.01, false, false, TPupilDrag::pdMove},
        {"far outside", 5, false, false, TPupilDrag::pdNew},
        {"ctrl inside", 0, true, true, TPupilDrag::pdNew},
        {"ctrl on rim", 0, false, true, TPupilDrag::pdNew},
    };
    for (const TView& view : kViews)
    {
        Configure(view);
        const double t = 8 * Scale();
        EXPECT_NEAR(editor->ImagePixelsPerControlPixel(), Scale(), 1e-12) << Name(view);
        for (const Case& c : cases)
        {
            const double d = c.fromCentre ? c.distanceInTolerances * pupil.R : pupil.R + c.distanceInTolerances * t;
            EXPECT_EQ(editor->HitTest(c.ctrl, pupil.X + d, pupil.Y), c.expected) << Name(view) << ": " << c.what;
        }
    }
    // Circles that cannot be edited give a new one anywhere.
    const TPupilCircle unusable[] = {{200, 150, 60, false}, {200, 150, 0, true}, {200, 150, -5, true}};
    Configure({1, 1});
    for (const TPupilCircle& c : unusable)
    {
        pupil = c;
        EXPECT_EQ(editor->HitTest(false, 200, 150), TPupilDrag::pdNew) << Text(c);
    }
    pupil = {200, 150, 60, true};
    answer = false; // no circle at all
    EXPECT_EQ(editor->HitTest(false, 200, 150), TPupilDrag::pdNew);
}

TEST_F(PupilHost, ApplyDragFromTheStartCircle)
{
    editor->MinRadius = 6;
    editor->StartCircle = {100, 80, 30, true};
    struct Case
    {
        TPupilDrag kind;
        double sx, sy, x, y;
        TPupilCircle expected;
    };
    const Case cases[] = {
        {TPupilDrag::pdMove, 100, 80, 112.5, 70, {112.5, 70, 30, true}},
        {TPupilDrag::pdMove, 90, 90, 80, 95, {90, 85, 30, true}},
        {TPupilDrag::pdRadius, 130, 80, 100, 120, {100, 80, 40, true}},
        {TPupilDrag::pdRadius, 130, 80, 102, 81, {100, 80, 6, true}}, // never below MinRadius
        {TPupilDrag::pdNew, 10, 20, 13, 24, {10, 20, 5, false}},      // below MinRadius
        {TPupilDrag::pdNew, 10, 20, 10, 26, {10, 20, 6, true}},       // from MinRadius on
        {TPupilDrag::pdNone, 10, 20, 50, 50, {100, 80, 30, true}},
    };
    for (const Case& c : cases)
    {
        const TPupilCircle r = editor->ApplyDrag(c.kind, c.sx, c.sy, c.x, c.y);
        EXPECT_EQ(Text(r), Text(c.expected)) << int(c.kind) << " to " << c.x << "," << c.y;
    }
    // A move keeps an invalid circle invalid.
    editor->StartCircle.Valid = false;
    EXPECT_FALSE(editor->ApplyDrag(TPupilDrag::pdMove, 0, 0, 5, 5).Valid);
}

TEST_F(PupilHost, DragsPreviewEveryMoveAndReportOnceAtRelease)
{
    for (const TView& view : kViews)
    {
        Configure(view);
        const double s = Scale();
        // Move: press at the centre, two moves, release.
        const QPoint c = AtDistance(0);
        QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, c);
        ASSERT_EQ(editor->Drag, TPupilDrag::pdMove) << Name(view);
        EXPECT_FALSE(zoomer->Dragging());
        QTest::mouseMove(image, c + QPoint(5, 0));
        QTest::mouseMove(image, c + QPoint(10, -4));
        QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, c + QPoint(10, -4));
        ASSERT_EQ(previews.size(), 2u) << Name(view);
        EXPECT_EQ(previews[0].second, TPupilDrag::pdMove);
        EXPECT_NEAR(previews[0].first.X, pupil.X + 5 * s, 1e-9);
        ASSERT_EQ(changes.size(), 1u) << Name(view);
        EXPECT_EQ(changes[0].second, TPupilDrag::pdMove);
        EXPECT_NEAR(changes[0].first.X, pupil.X + 10 * s, 1e-9) << Name(view);
        EXPECT_NEAR(changes[0].first.Y, pupil.Y - 4 * s, 1e-9) << Name(view);
        EXPECT_EQ(changes[0].first.R, pupil.R);
        EXPECT_TRUE(changes[0].first.Valid);
        EXPECT_EQ(editor->Drag, TPupilDrag::pdNone);

        // Radius: press 6 control pixels outside the rim, pull out by 20.
        previews.clear();
        changes.clear();
        const QPoint rim = AtDistance(pupil.R + 6 * s);
        QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, rim);
        ASSERT_EQ(editor->Drag, TPupilDrag::pdRadius) << Name(view);
        QTest::mouseMove(image, rim + QPoint(20, 0));
        QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, rim + QPoint(20, 0));
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].second, TPupilDrag::pdRadius);
        EXPECT_NEAR(changes[0].first.R, pupil.R + 26 * s, 0.5 * s + 1e-9) << Name(view);
        EXPECT_EQ(changes[0].first.X, pupil.X);

        // New: Ctrl inside starts at the press point.
        previews.clear();
        changes.clear();
        const QPoint from = AtDistance(10 * s);
        QTest::mousePress(image, Qt::LeftButton, Qt::ControlModifier, from);
        ASSERT_EQ(editor->Drag, TPupilDrag::pdNew) << Name(view);
        QTest::mouseMove(image, from + QPoint(0, 30));
        QTest::mouseRelease(image, Qt::LeftButton, Qt::ControlModifier, from + QPoint(0, 30));
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].second, TPupilDrag::pdNew);
        EXPECT_NEAR(changes[0].first.X, pupil.X + 10 * s, 0.5 * s + 1e-9);
        EXPECT_NEAR(changes[0].first.R, 30 * s, 1e-9) << Name(view);
        EXPECT_TRUE(changes[0].first.Valid);
    }
}

TEST_F(PupilHost, EditsWithoutAChangeShowTheOldCircleAgain)
{
    editor->MinRadius = 6;
    // A press and release at one point inside: nothing moved.
    QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, AtDistance(0));
    QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, AtDistance(0));
    EXPECT_TRUE(changes.empty());
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(Text(previews[0].first), Text(pupil));
    EXPECT_EQ(previews[0].second, TPupilDrag::pdNone);

    // A new circle of radius 4 with MinRadius 6.
    previews.clear();
    const QPoint outside = AtDistance(-pupil.R - 30);
    QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, outside);
    ASSERT_EQ(editor->Drag, TPupilDrag::pdNew);
    QTest::mouseMove(image, outside + QPoint(4, 0));
    QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, outside + QPoint(4, 0));
    EXPECT_TRUE(changes.empty());
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(previews[0].second, TPupilDrag::pdNew);
    EXPECT_FALSE(previews[0].first.Valid);
    EXPECT_EQ(Text(previews[1].first), Text(pupil));
    EXPECT_EQ(previews[1].second, TPupilDrag::pdNone);

    // Without a previous circle nothing is previewed after the release.
    previews.clear();
    pupil.Valid = false;
    QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, outside);
    QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, outside);
    EXPECT_TRUE(previews.empty());
    EXPECT_TRUE(changes.empty());
}

TEST_F(PupilHost, APressWithoutACircleIsKeptButEditsNothing)
{
    Configure({1, 2});
    answer = false;
    const double centre = zoomer->CenterX;
    QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, AtDistance(0));
    EXPECT_EQ(editor->Drag, TPupilDrag::pdNone);
    EXPECT_FALSE(zoomer->Dragging()); // taken: the zoomer does not pan
    QTest::mouseMove(image, AtDistance(0) + QPoint(30, 0));
    QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, AtDistance(0) + QPoint(30, 0));
    EXPECT_EQ(zoomer->CenterX, centre);
    EXPECT_TRUE(previews.empty());
    EXPECT_TRUE(changes.empty());
}

TEST_F(PupilHost, PressesTheEditorDoesNotTakePanTheZoomedView)
{
    struct Case
    {
        const char* what;
        Qt::MouseButton button;
        std::function<void(PupilHost&)> spoil;
    };
    const Case cases[] = {
        {"middle button", Qt::MiddleButton, [](PupilHost&) {}},
        {"CanEdit false", Qt::LeftButton, [](PupilHost& h) { h.canEdit = false; }},
        {"CanEdit missing", Qt::LeftButton, [](PupilHost& h) { h.editor->CanEdit = nullptr; }},
        {"GetPupil missing", Qt::LeftButton, [](PupilHost& h) { h.editor->GetPupil = nullptr; }},
        {"map to image missing", Qt::LeftButton, [](PupilHost& h) { h.editor->MapScreenToImage = nullptr; }},
        {"map to screen missing", Qt::LeftButton, [](PupilHost& h) { h.editor->MapImageToScreen = nullptr; }},
    };
    for (const Case& c : cases)
    {
        InstallCallbacks();
        Configure({1, 2});
        c.spoil(*this);
        const double centre = zoomer->CenterX;
        QTest::mousePress(image, c.button, Qt::NoModifier, AtDistance(0));
        EXPECT_EQ(editor->Drag, TPupilDrag::pdNone) << c.what;
        EXPECT_TRUE(zoomer->Dragging()) << c.what;
        QTest::mouseMove(image, AtDistance(0) + QPoint(30, 0), -1);
        QTest::mouseRelease(image, c.button, Qt::NoModifier, AtDistance(0) + QPoint(30, 0));
        EXPECT_NEAR(zoomer->CenterX, centre - 15, 1e-9) << c.what;
        EXPECT_TRUE(previews.empty() && changes.empty()) << c.what;
    }
    // The right button opens the menu: not taken, and no drag either.
    InstallCallbacks();
    Configure({1, 2});
    EXPECT_FALSE(editor->MouseEvent(zoomer, TZoomMouseKind::zmDown, TMouseButton::mbRight, 0, 200, 150));
    // A mapping that gives NaN: the press is taken (the editor is active) but edits nothing, and
    // idle moves are left to the zoomer.
    nanMapping = true;
    EXPECT_TRUE(editor->MouseEvent(zoomer, TZoomMouseKind::zmDown, TMouseButton::mbLeft, 0, 200, 150));
    EXPECT_EQ(editor->Drag, TPupilDrag::pdNone);
    EXPECT_FALSE(editor->MouseEvent(zoomer, TZoomMouseKind::zmMove, TMouseButton::mbLeft, 0, 210, 150));
    EXPECT_FALSE(editor->MouseEvent(zoomer, TZoomMouseKind::zmUp, TMouseButton::mbLeft, 0, 210, 150));
}

TEST_F(PupilHost, CursorsFollowWhatAPressWouldDo)
{
    for (const TView& view : kViews)
    {
        Configure(view);
        const double s = Scale();
        struct Case
        {
            double d;
            Qt::CursorShape idle;
            TPupilDrag drag;
        };
        const Case cases[] = {{0, Qt::SizeAllCursor, TPupilDrag::pdMove},
                              {pupil.R + 6 * s, Qt::SizeFDiagCursor, TPupilDrag::pdRadius},
                              {pupil.R + 20 * s, Qt::CrossCursor, TPupilDrag::pdNew}};
        for (const Case& c : cases)
        {
            // Qt drops a move to where the pointer already is: come from elsewhere.
            QTest::mouseMove(image, QPoint(3, 3));
            QTest::mouseMove(image, AtDistance(c.d));
            EXPECT_EQ(Cursor(), c.idle) << Name(view) << " at " << c.d;
            QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, AtDistance(c.d));
            EXPECT_EQ(editor->Drag, c.drag);
            QTest::mouseMove(image, AtDistance(c.d) + QPoint(0, 3));
            EXPECT_EQ(Cursor(), c.idle) << Name(view) << " dragging at " << c.d;
            QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, AtDistance(c.d) + QPoint(0, 3));
        }
        // Ctrl over the inside: a new circle.
        QTest::mouseMove(image, AtDistance(0), -1);
        editor->MouseEvent(zoomer, TZoomMouseKind::zmMove, TMouseButton::mbLeft, platform::ssCtrl, AtDistance(0).x(),
                           AtDistance(0).y());
        EXPECT_EQ(Cursor(), Qt::CrossCursor);
    }
}

TEST_F(PupilHost, OverlayDrawsCircleCrossAndValuesAndGoesAwayAtRelease)
{
    const QColor lime(0, 255, 0);
    for (const TView& view : kViews)
    {
        Configure(view);
        const double s = Scale();
        const QImage before = image->Picture().Graphic().copy();
        const QPoint press = AtDistance(pupil.R);
        QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, press);
        ASSERT_EQ(editor->Drag, TPupilDrag::pdRadius);
        QTest::mouseMove(image, press + QPoint(10, 0));
        const TPupilCircle c = editor->EditCircle;
        EXPECT_NEAR(c.R, pupil.R + 10 * s, 1e-9);
        const QImage shown = image->Picture().Graphic();
        ASSERT_EQ(shown.size(), before.size());
        // Control pixels of the drawing, as the editor computes them.
        const QPointF cc = ToControlF(c.X, c.Y);
        const double r = ToControlF(c.X + c.R, c.Y).x() - cc.x();
        const int cx = int(platform::Round(cc.x())), cy = int(platform::Round(cc.y()));
        auto isLime = [&](int x, int y) { return QColor(shown.pixel(x, y)) == lime; };
        auto limeNear = [&](int x, int y)
        {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (isLime(x + dx, y + dy))
                        return true;
            return false;
        };
        // The circle at its four extremes, nothing lime half way to the centre.
        EXPECT_TRUE(limeNear(int(platform::Round(cc.x() + r)), cy)) << Name(view);
        EXPECT_TRUE(limeNear(int(platform::Round(cc.x() - r)), cy)) << Name(view);
        EXPECT_TRUE(limeNear(cx, int(platform::Round(cc.y() + r)))) << Name(view);
        EXPECT_TRUE(limeNear(cx, int(platform::Round(cc.y() - r)))) << Name(view);
        EXPECT_FALSE(limeNear(int(platform::Round(cc.x() + r / 2)), int(platform::Round(cc.y() + r / 2))));
        // The cross: arms from -6 to +7 along both axes, one pixel wide.
        for (int k : {-6, -3, 3, 6})
        {
            EXPECT_TRUE(isLime(cx + k, cy)) << Name(view) << " arm " << k;
            EXPECT_TRUE(isLime(cx, cy + k)) << Name(view) << " arm " << k;
        }
        EXPECT_FALSE(isLime(cx + 3, cy + 1));
        EXPECT_FALSE(isLime(cx + 9, cy));
        // The values in the bottom left corner, drawn as the text of the circle.
        QImage expected = before.copy();
        {
            QPainter painter(&expected);
            QFont font("Arial");
            font.setPointSize(8);
            painter.setFont(font);
            painter.setPen(lime);
            const QFontMetrics m(font, &expected);
            const std::string text = platform::Format("X %.1f  Y %.1f  R %.1f", {c.X, c.Y, c.R});
            EXPECT_NE(text.find('.'), std::string::npos);
            painter.drawText(4, kH - m.height() - 4 + m.ascent(), QString::fromStdString(text));
        }
        // Every pixel of the text is there (the circle may cross the text area elsewhere).
        int textPixels = 0;
        for (int y = kH - 40; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (expected.pixel(x, y) != before.pixel(x, y))
                {
                    ASSERT_EQ(shown.pixel(x, y), expected.pixel(x, y)) << Name(view) << " text pixel " << x << "," << y;
                    ++textPixels;
                }
        EXPECT_GT(textPixels, 20);
        EXPECT_EQ(shown.pixel(4, kH - 40), before.pixel(4, kH - 40)); // nothing above the text
        platform::testing::KeepShot(&form, "pupil_edit_drag_" + std::to_string(int(view.bin)) + "_" +
                                               std::to_string(int(view.zoom)));
        QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, press + QPoint(10, 0));
        EXPECT_EQ(image->Picture().Graphic().convertToFormat(QImage::Format_RGB32), before) << Name(view);
        EXPECT_TRUE(editor->Overlay.isNull());
    }
}

TEST_F(PupilHost, CentresOnHalfPixelsRoundToEven)
{
    // Centre x 100.5 draws its vertical cross arm at 100, 101.5 at 102.
    for (const double x : {100.5, 101.5})
    {
        ASSERT_TRUE(editor->MouseEvent(zoomer, TZoomMouseKind::zmDown, TMouseButton::mbLeft, 0, 100, 150));
        editor->EditCircle = {x, 150, 20, true};
        editor->DrawOverlay();
        const QImage shown = image->Picture().Graphic();
        const int even = int(platform::Round(x));
        const int odd = 101;
        EXPECT_EQ(QColor(shown.pixel(even, 150 - 4)), QColor(0, 255, 0)) << x;
        EXPECT_NE(QColor(shown.pixel(odd, 150 - 4)), QColor(0, 255, 0)) << x;
        editor->MouseEvent(zoomer, TZoomMouseKind::zmUp, TMouseButton::mbLeft, 0, 100, 150);
    }
    // Another colour through the class library's colour value (0xBBGGRR).
    editor->Color = platform::clRed;
    editor->MouseEvent(zoomer, TZoomMouseKind::zmDown, TMouseButton::mbLeft, 0, 200, 150);
    editor->EditCircle = {200, 150, 20, true};
    editor->DrawOverlay();
    EXPECT_EQ(QColor(image->Picture().Graphic().pixel(203, 150)), QColor(255, 0, 0));
    editor->MouseEvent(zoomer, TZoomMouseKind::zmUp, TMouseButton::mbLeft, 0, 200, 150);
}

TEST(PupilEditKindText, NamesEachKind)
{
    const char* expected[] = {"Pupil", "Pupil moved", "Pupil radius changed", "New pupil drawn", "Pupil"};
    for (int k = 0; k <= 4; ++k)
        EXPECT_EQ(PupilEditKindText(k), expected[k]) << k;
    EXPECT_EQ(PupilEditKindText(-1), "Pupil");
    EXPECT_EQ(PupilEditKindText(TPupilDrag::pdRadius), "Pupil radius changed");
}

TEST_F(PupilHost, DestructionClearsOnlyItsOwnHook)
{
    ASSERT_TRUE(zoomer->OnEditMouse);
    editor.reset();
    EXPECT_FALSE(zoomer->OnEditMouse);

    // A window that installed its own hook after the editor keeps it.
    editor = std::make_unique<TPupilEditor>(zoomer);
    int calls = 0;
    zoomer->OnEditMouse = [&](TImageZoomer*, TZoomMouseKind, TMouseButton, platform::TShiftState, int32_t, int32_t)
    {
        ++calls;
        return true;
    };
    editor.reset();
    ASSERT_TRUE(zoomer->OnEditMouse);
    QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_EQ(calls, 2);

    // An editor destroyed in the middle of a drag, before its zoomer.
    zoomer->OnEditMouse = nullptr;
    editor = std::make_unique<TPupilEditor>(zoomer);
    editor->CanEdit = [] { return true; };
    editor->GetPupil = [](TPupilCircle& c)
    {
        c = {200, 150, 60, true};
        return true;
    };
    editor->MapScreenToImage = editor->MapImageToScreen = [](double ax, double ay, double& bx, double& by)
    {
        bx = ax;
        by = ay;
    };
    QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QTest::mouseMove(image, QPoint(210, 150));
    editor.reset();
    QTest::mouseMove(image, QPoint(220, 150));
    QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, QPoint(220, 150));
    EXPECT_FALSE(zoomer->OnEditMouse);
}

TEST_F(PupilHost, BadInputChangesNothingAndRaisesNothing)
{
    const int big = std::numeric_limits<int32_t>::max();
    // Events far outside the picture: a new circle there is drawn off the picture, nothing breaks.
    EXPECT_NO_THROW(editor->MouseEvent(zoomer, TZoomMouseKind::zmMove, TMouseButton::mbLeft, 0, big, -big));
    EXPECT_TRUE(editor->MouseEvent(zoomer, TZoomMouseKind::zmDown, TMouseButton::mbLeft, 0, -big, big));
    EXPECT_EQ(editor->Drag, TPupilDrag::pdNew);
    EXPECT_TRUE(editor->MouseEvent(zoomer, TZoomMouseKind::zmMove, TMouseButton::mbLeft, 0, big, -big));
    EXPECT_TRUE(editor->MouseEvent(zoomer, TZoomMouseKind::zmUp, TMouseButton::mbLeft, 0, big, -big));
    ASSERT_EQ(changes.size(), 1u); // a valid, if useless, circle: the window decides
    EXPECT_TRUE(std::isfinite(changes[0].first.R));
    EXPECT_EQ(image->Picture().Graphic().convertToFormat(QImage::Format_RGB32), Pattern());

    // A release without a press is not taken.
    changes.clear();
    EXPECT_FALSE(editor->MouseEvent(zoomer, TZoomMouseKind::zmUp, TMouseButton::mbLeft, 0, 10, 10));

    // Mappings that give infinities: the pointer is ignored.
    editor->MapScreenToImage = [](double, double, double& bx, double& by)
    {
        bx = INFINITY;
        by = 0;
    };
    EXPECT_TRUE(editor->MouseEvent(zoomer, TZoomMouseKind::zmDown, TMouseButton::mbLeft, 0, 10, 10));
    EXPECT_EQ(editor->Drag, TPupilDrag::pdNone);
    editor->MapScreenToImage = [this](double ax, double ay, double& bx, double& by)
    {
        bx = ax * bin;
        by = ay * bin;
    };
    editor->MapImageToScreen = [](double, double, double& bx, double& by)
    {
        bx = NAN;
        by = INFINITY;
    };
    EXPECT_EQ(editor->ImagePixelsPerControlPixel(), 1.0);
    EXPECT_TRUE(editor->MouseEvent(zoomer, TZoomMouseKind::zmDown, TMouseButton::mbLeft, 0, 200, 150));
    EXPECT_TRUE(editor->MouseEvent(zoomer, TZoomMouseKind::zmMove, TMouseButton::mbLeft, 0, 210, 150));
    EXPECT_TRUE(editor->MouseEvent(zoomer, TZoomMouseKind::zmUp, TMouseButton::mbLeft, 0, 210, 150));
    EXPECT_EQ(image->Picture().Graphic().convertToFormat(QImage::Format_RGB32), Pattern());

    // A circle of huge radius: the values are drawn, the outline is not.
    InstallCallbacks();
    Configure({1, 1});
    pupil = {200, 150, 1e30, true};
    EXPECT_TRUE(editor->MouseEvent(zoomer, TZoomMouseKind::zmDown, TMouseButton::mbLeft, 0, 200, 150));
    EXPECT_EQ(editor->Drag, TPupilDrag::pdMove);
    EXPECT_TRUE(editor->MouseEvent(zoomer, TZoomMouseKind::zmMove, TMouseButton::mbLeft, 0, 210, 150));
    EXPECT_EQ(editor->EditCircle.R, 1e30);
    EXPECT_TRUE(editor->MouseEvent(zoomer, TZoomMouseKind::zmUp, TMouseButton::mbLeft, 0, 210, 150));
    EXPECT_EQ(changes.size(), 1u);
}

TEST(PupilEditorWithoutAPicture, EmptyAndZeroSizedControlsAreHarmless)
{
    QWidget form;
    auto* image = new TImage(&form, "ImageEmpty");
    image->setGeometry(0, 0, 0, 0);
    TImageZoomSet set;
    TImageZoomer* zoomer = set.AddImage(image, true, 8);
    TPupilEditor editor(zoomer);
    // No callbacks at all: nothing is taken.
    EXPECT_FALSE(editor.MouseEvent(zoomer, TZoomMouseKind::zmDown, TMouseButton::mbLeft, 0, 5, 5));
    editor.CanEdit = [] { return true; };
    editor.GetPupil = [](TPupilCircle& c)
    {
        c = {};
        return true;
    };
    editor.MapScreenToImage = editor.MapImageToScreen = [](double ax, double ay, double& bx, double& by)
    {
        bx = ax;
        by = ay;
    };
    int changes = 0;
    editor.OnChange = [&](const TPupilCircle&, TPupilDrag) { ++changes; };
    EXPECT_TRUE(editor.MouseEvent(zoomer, TZoomMouseKind::zmDown, TMouseButton::mbLeft, 0, 5, 5));
    EXPECT_TRUE(editor.Overlay.isNull());
    EXPECT_TRUE(editor.MouseEvent(zoomer, TZoomMouseKind::zmMove, TMouseButton::mbLeft, 0, 50, 5));
    EXPECT_TRUE(editor.MouseEvent(zoomer, TZoomMouseKind::zmUp, TMouseButton::mbLeft, 0, 50, 5));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(image->Picture().Empty());
    // A zoomer without a control.
    TImageZoomer bare(nullptr, nullptr, 4);
    TPupilEditor other(&bare);
    other.CanEdit = editor.CanEdit;
    other.GetPupil = editor.GetPupil;
    other.MapScreenToImage = other.MapImageToScreen = editor.MapImageToScreen;
    EXPECT_TRUE(other.MouseEvent(&bare, TZoomMouseKind::zmDown, TMouseButton::mbLeft, 0, 5, 5));
    EXPECT_TRUE(other.MouseEvent(&bare, TZoomMouseKind::zmMove, TMouseButton::mbLeft, 0, 9, 5));
    EXPECT_TRUE(other.MouseEvent(&bare, TZoomMouseKind::zmUp, TMouseButton::mbLeft, 0, 9, 5));
}
