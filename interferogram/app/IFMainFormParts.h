#pragma once
// The small pieces the sources of the OrvoIF main window share: control makers, text helpers and
// the window's fixed texts. Only the window's own sources include it.

#include "interferogram/app/IFMainFormUnit.h"
#include "interferogram/engine/IFCore.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace interferogram::formparts
{

// What the worker of a run gets and gives back: copies of the measurement and of the results it
// starts from, and the run's outcome. The worker alone touches it until the run has ended.
struct TRunJob
{
    TIFMeasurement Meas;
    TIFRun Run;
    std::exception_ptr Failure; // a raise that ended the run
};

inline constexpr const char* ViewHint =
    "Mouse wheel: zoom, drag: move, double click: whole picture, right button: save";
inline constexpr const char* WftOutlineText = "An imported wavefront has the outline of its file.";
inline constexpr int32_t ZernikeOrders[] = {4, 6, 8, 10, 12, 14};

inline QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

inline std::string Text(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

// The first comma as a point, blanks around the number ignored.
inline std::string NumberText(const std::string& text)
{
    std::string s = platform::Trim(text);
    const size_t comma = s.find(',');
    if (comma != std::string::npos)
        s[comma] = '.';
    return s;
}

inline QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& caption, int32_t x, int32_t y, int32_t w,
                         int32_t h = 20)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    platform::SetBounds(label, x, y, w, h);
    return label;
}

inline QLineEdit* MakeEdit(QWidget* parent, const QString& name, int32_t x, int32_t y, int32_t w)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    platform::SetBounds(edit, x, y, w, 22);
    return edit;
}

inline QCheckBox* MakeCheck(QWidget* parent, const QString& name, const QString& caption, int32_t x, int32_t y,
                            int32_t w)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    platform::SetBounds(box, x, y, w, 22);
    return box;
}

inline QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& caption, int32_t x, int32_t y,
                               int32_t w, int32_t h = 26)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    platform::SetBounds(button, x, y, w, h);
    return button;
}

inline QComboBox* MakeCombo(QWidget* parent, const QString& name, const QStringList& items, int32_t x, int32_t y,
                            int32_t w)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->addItems(items);
    platform::SetBounds(combo, x, y, w, 24);
    return combo;
}

inline QGroupBox* MakeGroup(QWidget* parent, const QString& name, const QString& caption, int32_t x, int32_t y,
                            int32_t w, int32_t h)
{
    auto* group = new QGroupBox(caption, parent);
    group->setObjectName(name);
    platform::SetBounds(group, x, y, w, h);
    return group;
}

inline TImage* MakeView(QWidget* parent, const QString& name)
{
    auto* image = new TImage(parent, name);
    image->setObjectName(name);
    image->SetCenter(true);
    image->SetProportional(true);
    image->setToolTip(ViewHint);
    return image;
}

inline QTreeWidget* MakeList(QWidget* parent, const QString& name, const QStringList& columns,
                             const std::vector<int32_t>& widths)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHeaderLabels(columns);
    list->header()->setStretchLastSection(false);
    for (size_t c = 0; c < widths.size(); ++c)
        list->setColumnWidth(int(c), widths[c]);
    return list;
}

inline void SetWidth(QWidget* w, int32_t width)
{
    platform::SetBounds(w, w->x(), w->y(), width, w->height());
}

inline void SetTop(QWidget* w, int32_t top)
{
    platform::SetBounds(w, w->x(), top, w->width(), w->height());
}

inline std::string Fixed1(double v)
{
    return platform::FormatFixed(v, 1);
}

// Existing files through the open dialog; false when cancelled or none was chosen.
inline bool ChooseFiles(QWidget* owner, const std::string& title, const std::string& filter,
                        const std::string& initialDir, std::vector<std::string>& files)
{
    platform::TOpenDialog dialog;
    dialog.Title = title;
    dialog.Filter = filter;
    dialog.InitialDir = initialDir;
    dialog.AllowMultiSelect = true;
    files.clear();
    if (!dialog.Execute(owner))
        return false;
    files = dialog.Files;
    return !files.empty();
}

inline bool SamePupil(const TIFPupil& a, const TIFPupil& b)
{
    return a.CX == b.CX && a.CY == b.CY && a.R == b.R && a.Obstruction == b.Obstruction && a.ObsDX == b.ObsDX &&
           a.ObsDY == b.ObsDY;
}

// Every result text shows its numbers in fixed point with a point as decimal separator.
inline std::string Fixed(double value, int digits)
{
    return platform::FormatFixed(value, digits);
}

inline std::string ShortName(const TIFImageItem& item)
{
    return platform::ExtractFileName(item.File);
}

// The chosen name with the extension of the filter when the user typed none.
inline std::string WithDefaultExt(const std::string& file, const std::string& ext)
{
    return platform::ExtractFileExt(file).empty() ? file + ext : file;
}

} // namespace interferogram::formparts
