#pragma once
// Small layout helpers that the device panels share: rows of caption and control placed from the
// top of a section's content, flat buttons with a hint, label texts written only when they
// change, and the local clock text of the panels' own log lines.

#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uUIHelpers.h"

#include <QFontMetrics>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>

namespace capture::panelrows
{

struct TRows
{
    QWidget* content;
    int32_t y, w, pad = ScalePx(4), rowH = ScalePx(22);
    TRows(QWidget* c, int32_t width) : content(c), y(ScalePx(4)), w(width) {}
    QLabel* Caption(const QString& text)
    {
        auto* l = new QLabel(text, content);
        l->setGeometry(pad, y, w / 2 - pad, rowH);
        return l;
    }
    template <class T> T* Row(const QString& caption, T* control)
    {
        Caption(caption);
        control->setGeometry(w / 2, y, w / 2 - pad, rowH);
        y += rowH + pad;
        return control;
    }
    // A row whose caption takes `captionWidth` (a short caption beside a long list).
    template <class T> T* Row(const QString& caption, T* control, int32_t captionWidth)
    {
        Caption(caption)->resize(captionWidth - pad, rowH);
        control->setGeometry(captionWidth, y, w - captionWidth - pad, rowH);
        y += rowH + pad;
        return control;
    }
    // A row of a check whose caption wraps onto a second line when one line is wider than the cell.
    TFlatCheck* CheckRow(const QString& caption, TFlatCheck* check, const QString& text)
    {
        check->SetText(text);
        const int32_t cell = w / 2 - pad;
        const int32_t h = check->sizeHint().width() > cell
                              ? std::max(rowH, 2 * QFontMetrics(check->font()).lineSpacing() + ScalePx(2))
                              : rowH;
        Caption(caption);
        check->setGeometry(w / 2, y, cell, h);
        y += h + pad;
        return check;
    }
    void Full(QWidget* control, int32_t h = 0)
    {
        control->setGeometry(pad, y, w - 2 * pad, h ? h : rowH);
        y += (h ? h : rowH) + pad;
    }
    void End() { content->resize(w, y); }
};

inline TFlatButton* Button(QWidget* parent, const QString& text, const QString& hint = {})
{
    auto* b = new TFlatButton(parent);
    b->SetText(text);
    b->setToolTip(hint);
    return b;
}

inline void SetText(QLabel* l, const std::string& text)
{
    const QString t = QString::fromStdString(text);
    if (l->text() != t)
        l->setText(t);
}

// "hh:nn:ss" of the local time.
inline std::string LocalClock()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return buf;
}

} // namespace capture::panelrows
