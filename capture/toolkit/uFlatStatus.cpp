#include "capture/toolkit/uFlatStatus.h"

#include "capture/toolkit/core/uTxtUI.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/Format.h"
#include "platform/gui/DrawnTexts.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComplex>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace capture
{

using namespace platform;

namespace
{

struct TMirrorState
{
    QPointer<TStatusMirror> Mirror;
};

TMirrorState& Mirror()
{
    static TMirrorState state;
    return state;
}

} // namespace

// ---- status bar and its night mirror ----

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(ScalePx(22));
}

void TStatusBar::SetPanelText(size_t index, const QString& text)
{
    if (index >= Panels.size() || Panels[index].Text == text)
        return;
    Panels[index].Text = text;
    update();
}

namespace
{

// Paints the panels and returns their texts with the room each had.
std::vector<TDrawnText> PaintPanels(QWidget* w, QPainter& painter, const std::vector<TStatusPanel>& panels,
                                    const QColor& text, const QColor& line)
{
    painter.setFont(w->font());
    std::vector<TDrawnText> drawn;
    int32_t x = 0;
    for (size_t i = 0; i < panels.size(); ++i)
    {
        const int32_t width = i + 1 == panels.size() ? w->width() - x : panels[i].Width;
        const QRect r(QPoint(x + ScalePx(4), 1), QPoint(x + width - ScalePx(2) - 1, w->height() - 1));
        painter.setPen(text);
        painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, panels[i].Text);
        drawn.push_back({panels[i].Text, r,
                         QSize(painter.fontMetrics().horizontalAdvance(panels[i].Text), painter.fontMetrics().height())});
        if (i + 1 < panels.size())
        {
            painter.setPen(line);
            painter.drawLine(x + width - 1, ScalePx(4), x + width - 1, w->height() - ScalePx(4));
        }
        x += width;
    }
    return drawn;
}

} // namespace

void TStatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // Kept for the layout audit, which checks that every panel's text fits.
    SetDrawnTexts(this,
                  PaintPanels(this, painter, Panels, palette().color(QPalette::WindowText), palette().color(QPalette::Mid)));
}

TStatusMirror::TStatusMirror(TStatusBar* statusBar, QWidget* parent) : QWidget(parent), statusBar_(statusBar) {}

QString TStatusMirror::PanelTexts() const
{
    QString all;
    for (const TStatusPanel& panel : statusBar_->Panels)
        all += panel.Text + QChar(0x1F);
    return all;
}

void TStatusMirror::paintEvent(QPaintEvent*)
{
    ++paintCount_;
    QPainter painter(this);
    painter.fillRect(rect(), ColorToQColor(ThemeColor(tcToolbar)));
    painter.fillRect(QRect(0, 0, width(), 1), ColorToQColor(ThemeColor(tcToolLine)));
    setFont(statusBar_->font());
    PaintPanels(this, painter, statusBar_->Panels, ColorToQColor(ThemeColor(tcText)),
                ColorToQColor(ThemeColor(tcToolLine)));
    lastText_ = PanelTexts();
}

TStatusMirror* StatusMirror()
{
    return Mirror().Mirror;
}

void ThemeStatusBar(TStatusBar* statusBar)
{
    TMirrorState& state = Mirror();
    if (!state.Mirror)
    {
        state.Mirror = new TStatusMirror(statusBar, statusBar->parentWidget());
        state.Mirror->hide();
    }
    TStatusMirror* mirror = state.Mirror;
    mirror->setGeometry(statusBar->x(), statusBar->y(), statusBar->width(), statusBar->height());
    if (NightMode)
    {
        mirror->move(statusBar->x(), statusBar->y());
        mirror->show();
        mirror->raise();
        statusBar->hide();
        mirror->update();
    }
    else
    {
        statusBar->move(statusBar->x(), mirror->y());
        statusBar->show();
        mirror->hide();
    }
}

void HideStatusBar(TStatusBar* statusBar)
{
    statusBar->hide();
    if (TStatusMirror* mirror = StatusMirror())
        mirror->hide();
}

void UpdateStatusMirror()
{
    TStatusMirror* mirror = StatusMirror();
    if (mirror && mirror->isVisible() && mirror->PanelTexts() != mirror->LastText())
        mirror->update();
}

} // namespace capture
