#pragma once
// Windows that stay usable when text is drawn larger than they were designed for, and the
// layout audit of shown windows.
//
// ORVO_FONT_FIT gives the factor by which text is larger (such as 1.25). From 1.03 on, every
// form of the program is enlarged by it the first time it becomes visible: its client area, the
// bounds of its free-standing controls, their size limits, list and grid column widths and
// anchored distances to the parent's right and bottom edges; then word-wrapped labels grow to
// their text and controls that would overlap are pushed down. Qt's own windows (message boxes,
// file dialogs) are left alone. A form carries a marker object once fitted and is never fitted
// twice.
//
// The audit lists, one line per finding, every control that sticks out of its parent, every
// pair of overlapping siblings and every caption, column caption, list item or cell of a table
// or tree view whose text does not fit (measured as the view draws it, in the font present), a
// cell of a column before the last that the view's right edge cuts, a line of a text box that
// does not wrap, is wider than the box and has no horizontal scroll bar to reach its end, and the
// texts a control painted (a chart's title, captions and scale labels) that need more room than
// they had.
// GUI thread only.

#include <QLabel>
#include <QObject>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

namespace framework
{

extern double FontFitFactor;

class TFontFitMarker : public QObject
{
public:
    explicit TFontFitMarker(QWidget* form);
    static constexpr const char* Name = "OrvoFontFitDone";

    int32_t OrigWidth = 0;
    int32_t OrigHeight = 0;
    double Scale = 1.0;
    bool Applied = false;
};

// Reads the factor once; from 1.03 on every form is fitted when it is first shown.
void InitFontFit();
double FontFitFactorFromEnv();
TFontFitMarker* FindFontFitMarker(QWidget* form, bool create);
TFontFitMarker* EnsureFontFitMarker(QWidget* form);
double FormFontFitScale(QWidget* form);
int32_t FitScaleDesign(QWidget* form, int32_t size);
int32_t FitScale96(QWidget* form, int32_t size);
double FitFormScale(QWidget* form, double factor);
void FontFitFormAdded(QObject* sender, QWidget* form);
void ScaleConstraints(QWidget* control, double factor);
// Width and height of the text in the control's font; words wrap at wrapWidth when it is at
// least 1. "&" is taken literally.
QSize MeasureTextWidth(const QWidget* control, const std::string& text, int32_t wrapWidth);
std::string CaptionWithoutAccelerators(const std::string& caption);
int32_t LabelOverflow(QLabel* label);
void WrapControlsInRows(QWidget* container, int32_t margin, int32_t gap);
// Grows word-wrapped labels and pushes overlapping controls down below `container`; extraHeight
// collects what containers that cannot grow themselves would need. True when anything changed.
bool FitControlTree(QWidget* container, int32_t& extraHeight);

// The path of a control in findings: "PanelButtons.btSave", "<QLabel>" for an unnamed one.
std::string ControlPath(const QWidget* control);
void AuditChildBoundsForm(QWidget* form, const std::string& prefix, std::vector<std::string>& findings);
void AuditChildBounds(QWidget* container, std::vector<std::string>& findings, const std::string& prefix);
void AuditControlCaption(QWidget* control, std::vector<std::string>& findings, const std::string& prefix);

} // namespace framework
