#pragma once
// Small helpers the windows built in code share: control creation with the class library's
// geometry, Qt and standard strings, grid cells, the hourglass and a scoped flag.

#include "platform/gui/ControlLayout.h"

#include <QGuiApplication>
#include <QString>
#include <QTableWidget>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::formparts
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

// Sets a flag for a scope and gives it its old value again, also when the scope is left by a
// raise.
class TFlagScope
{
public:
    explicit TFlagScope(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~TFlagScope() { flag_ = old_; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& flag_;
    bool old_;
};

// A grid cell's text, the cell made when it has none yet.
void SetCell(QTableWidget* grid, int32_t row, int32_t column, const std::string& text);
std::string Cell(const QTableWidget* grid, int32_t row, int32_t column);

// The width column `column` needs to show its caption unshortened: the caption of the grid's
// header when it is shown (the header's own size hint, bold as a selection draws it), else the
// text of row 0, the caption row of a grid whose header is hidden (its delegate's size hint and
// the grid line). 0 when there is none.
int32_t ColumnCaptionWidth(const QTableView* grid, int32_t column);
// Sets the column to `width`, or to what its caption needs when that is more.
void SetColumnWidthForCaption(QTableView* grid, int32_t column, int32_t width);

// A grid whose row 0 is the header: the columns with their captions and widths (a caption that
// needs more gets that).
struct TGridColumn
{
    const char* Caption;
    int32_t Width;
};
void SetGridHeader(QTableWidget* grid, const std::vector<TGridColumn>& columns);

} // namespace platform::formparts
