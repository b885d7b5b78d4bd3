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
    RecordTexts();
    update();
}

namespace
{

struct TPanelCell
{
    size_t Index;
    int32_t X, Width;
};

// The text's margins in its panel: ScalePx(4) before it, ScalePx(2) after it.
int32_t TextMargins()
{
    return ScalePx(4) + ScalePx(2);
}

// The panels' places in `w`: each takes its width, or more when its text needs more, from the
// left, and the last takes the rest. A bar narrower than the panels leaves out the panels before
// the last that would not leave the last the room it needs, and gives their room to the last one:
// the sensor's state at the end stays whole and no text is cut at a panel's edge.
std::vector<TPanelCell> PanelCells(const QWidget* w, const std::vector<TStatusPanel>& panels)
{
    std::vector<TPanelCell> cells;
    if (panels.empty())
        return cells;
    const QFontMetrics metrics(w->font());
    const auto needed = [&](const TStatusPanel& p)
    { return p.Text.isEmpty() ? p.Width : std::max(p.Width, metrics.horizontalAdvance(p.Text) + TextMargins()); };
    const int32_t lastRoom = w->width() - needed(panels.back());
    int32_t x = 0;
    for (size_t i = 0; i + 1 < panels.size(); ++i)
        if (const int32_t width = needed(panels[i]); x + width <= lastRoom)
        {
            cells.push_back({i, x, width});
            x += width;
        }
    cells.push_back({panels.size() - 1, x, std::max(0, w->width() - x)});
    return cells;
}

// Where a panel's text goes inside its cell.
QRect TextBox(const TPanelCell& cell, int32_t barHeight)
{
    return QRect(QPoint(cell.X + ScalePx(4), 1), QPoint(cell.X + cell.Width - ScalePx(2) - 1, barHeight - 1));
}

// The panels' texts with the room each has in a bar of `w`'s size and font.
std::vector<TDrawnText> PanelTexts(const QWidget* w, const std::vector<TStatusPanel>& panels)
{
    const QFontMetrics metrics(w->font());
    std::vector<TDrawnText> texts;
    for (const TPanelCell& cell : PanelCells(w, panels))
    {
        const QString& text = panels[cell.Index].Text;
        texts.push_back({text, TextBox(cell, w->height()), QSize(metrics.horizontalAdvance(text), metrics.height())});
    }
    return texts;
}

void PaintPanels(QWidget* w, QPainter& painter, const std::vector<TStatusPanel>& panels, const QColor& text,
                 const QColor& line)
{
    painter.setFont(w->font());
    const std::vector<TPanelCell> cells = PanelCells(w, panels);
    for (size_t k = 0; k < cells.size(); ++k)
    {
        const TPanelCell& cell = cells[k];
        painter.setPen(text);
        painter.drawText(TextBox(cell, w->height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         panels[cell.Index].Text);
        if (k + 1 < cells.size())
        {
            const int32_t right = cell.X + cell.Width - 1;
            painter.setPen(line);
            painter.drawLine(right, ScalePx(4), right, w->height() - ScalePx(4));
        }
    }
}

} // namespace

void TStatusBar::RecordTexts()
{
    // Kept for the layout audit, which checks that every panel's text fits. They follow each
    // change of a text and of the bar's size, not the next paint, so that the audit sees the
    // texts the bar shows now.
    SetDrawnTexts(this, PanelTexts(this, Panels));
}

void TStatusBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    RecordTexts();
}

void TStatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    PaintPanels(this, painter, Panels, palette().color(QPalette::WindowText), palette().color(QPalette::Mid));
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
