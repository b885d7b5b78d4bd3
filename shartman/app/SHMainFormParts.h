#pragma once
// Small helpers the source files of the Shack-Hartmann window share: control creation with the
// class library's geometry, Qt and standard strings.

#include "platform/gui/ControlLayout.h"

#include <QGuiApplication>
#include <QString>
#include <QTableWidget>
#include <QWidget>
#include <cstdint>
#include <string>

namespace shartman::formparts
{

inline QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

inline std::string S8(const QString& s)
{
    return s.toStdString();
}

// A control of type T named `name` at the design rectangle, with a caption for the controls
// that take one.
template <typename T> T* Make(QWidget* parent, const char* name, int32_t x, int32_t y, int32_t w, int32_t h)
{
    auto* c = new T(parent);
    c->setObjectName(name);
    platform::SetBounds(c, x, y, w, h);
    return c;
}

template <typename T>
T* Make(QWidget* parent, const char* name, const char* caption, int32_t x, int32_t y, int32_t w, int32_t h)
{
    T* c = Make<T>(parent, name, x, y, w, h);
    if constexpr (requires { c->setTitle(QString()); })
        c->setTitle(caption);
    else
        c->setText(caption);
    return c;
}

// The hourglass while a long step runs in the GUI thread.
class TWaitCursor
{
public:
    TWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// A grid cell's text, the cell made when it has none yet.
inline void SetCell(QTableWidget* grid, int32_t row, int32_t column, const std::string& text)
{
    QTableWidgetItem* item = grid->item(row, column);
    if (!item)
    {
        item = new QTableWidgetItem;
        grid->setItem(row, column, item);
    }
    item->setText(Q(text));
}

} // namespace shartman::formparts
