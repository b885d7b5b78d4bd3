// The picture of a page as a job takes it: a page that draws its view from a redraw timer after it
// is shown is pictured once drawn, and the picture waits for the window's timers, not for a time.
#include "framework/app/OrvoJobRunner.h"

#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QImage>
#include <QPainter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace orvo::testing;

namespace
{

// A view that is blank until the window's redraw timer has drawn it, as the analysers' pages do
// after a resize.
class TTimerDrawnView : public QWidget
{
public:
    bool Drawn = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Drawn ? Qt::red : Qt::white);
    }
};

struct TWindow
{
    QWidget Window;
    QTabWidget* Pages = new QTabWidget(&Window);
    QWidget* First = new QWidget;
    TTimerDrawnView* View = new TTimerDrawnView;
    QTimer* Redraw = new QTimer(&Window);

    TWindow()
    {
        auto* layout = new QVBoxLayout(&Window);
        layout->addWidget(Pages);
        Pages->addTab(First, "First");
        Pages->addTab(View, "View");
        Redraw->setInterval(150);
        QObject::connect(Redraw, &QTimer::timeout, &Window,
                         [this]
                         {
                             Redraw->stop();
                             View->Drawn = true;
                             View->update();
                         });
        QObject::connect(Pages, &QTabWidget::currentChanged, &Window, [this] { Redraw->start(); });
        Window.resize(320, 240);
        Window.show();
    }
};

TEST(PageScreenshot, ShowsTheViewItsRedrawTimerDrew)
{
    TWindow w;
    TTempDir dir;
    const std::string file = dir.Path() + "view.png";
    framework::SavePageScreenshot(&w.Window, w.Pages, w.View, file);
    const QImage picture(QString::fromStdString(file));
    ASSERT_FALSE(picture.isNull());
    platform::testing::KeepShot(picture, "framework_app_page_screenshot");
    const QPoint centre = w.View->mapTo(&w.Window, w.View->rect().center());
    EXPECT_EQ(picture.pixelColor(centre * picture.devicePixelRatio()), QColor(Qt::red));
    EXPECT_FALSE(w.Redraw->isActive());
}

TEST(PageScreenshot, WaitsForEachShortTimerOnceNotForAFixedTime)
{
    // A fast repeating timer of the window fires once for the picture; a settle of a fixed time
    // would let it fire again and again.
    TWindow w;
    QTimer ticker(&w.Window);
    ticker.setInterval(20);
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    TTempDir dir;
    framework::SavePageScreenshot(&w.Window, w.Pages, w.First, dir.Path() + "first.png");
    EXPECT_GE(ticks, 1);
    EXPECT_LE(ticks, 3);
}

} // namespace
