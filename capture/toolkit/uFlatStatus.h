#pragma once
// The status bar with the class library's panels and its night mirror.

#include "capture/toolkit/uTheme.h"

#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace capture
{

// A status bar with the class library's panels; the last panel takes the rest of the width.
struct TStatusPanel
{
    QString Text;
    int32_t Width = 50;
};

class TStatusBar : public QWidget
{
    Q_OBJECT

public:
    explicit TStatusBar(QWidget* parent);
    std::vector<TStatusPanel> Panels;
    void SetPanelText(size_t index, const QString& text);
    // Records the panels' texts with their room for the layout audit; after a change of Panels.
    void RecordTexts();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// Paints the status bar's panels in the night colours in its place.
class TStatusMirror : public QWidget
{
    Q_OBJECT

public:
    TStatusMirror(TStatusBar* statusBar, QWidget* parent);
    TStatusBar* StatusBar() const { return statusBar_; }
    int32_t PaintCount() const { return paintCount_; }
    // Every panel text followed by a separator.
    QString PanelTexts() const;
    const QString& LastText() const { return lastText_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TStatusBar* statusBar_;
    QString lastText_;
    int32_t paintCount_ = 0;
};

void ThemeStatusBar(TStatusBar* statusBar);
void HideStatusBar(TStatusBar* statusBar);
void UpdateStatusMirror();
TStatusMirror* StatusMirror();

} // namespace capture
