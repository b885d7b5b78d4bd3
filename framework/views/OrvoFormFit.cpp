#include "framework/views/OrvoFormFit.h"

#include "platform/classlib/FloatText.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/DrawnTexts.h"
#include "platform/gui/FormParts.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QSizeGrip>
#include <QSplitter>
#include <QStatusBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QStyle>
#include <QStyleOptionHeaderV2>
#include <QStyleOptionViewItem>
#include <QIcon>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace framework
{

double FontFitFactor = 1.0;

namespace
{

using platform::TAlign;
using platform::TControlLayout;

int32_t RoundI(double v)
{
    return int32_t(platform::Round(v));
}

// A screen-scaled constant: n 96-dpi pixels at the control's resolution, halves away from zero.
int32_t ScreenScaled(const QWidget* control, int32_t n)
{
    return int32_t(std::lround(n * control->logicalDpiX() / 96.0));
}

// Qt's own windows (message boxes, file and print dialogs) are not ours to fit.
bool IsToolkitClass(const QWidget* form)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(*form).name(), nullptr, nullptr, &status),
                                                std::free);
    const std::string text = status == 0 && name ? name.get() : typeid(*form).name();
    return text.size() > 1 && text[0] == 'Q' && std::isupper(static_cast<unsigned char>(text[1]));
}

QRect WorkArea(const QWidget* form)
{
    const QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1 << 20, 1 << 20);
}

std::vector<QWidget*> ChildWidgets(const QWidget* parent)
{
    std::vector<QWidget*> children;
    for (QObject* o : parent->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
            children.push_back(w);
    return children;
}

bool HasChildSizing(const QWidget* w)
{
    const TControlLayout* l = platform::FindControlLayout(const_cast<QWidget*>(w));
    return l && l->ChildSizing.Layout != platform::TChildLayout::cclNone;
}

// Containers that place their children themselves.
bool ArrangesOwnChildren(const QWidget* w)
{
    return qobject_cast<const QTabWidget*>(w) || qobject_cast<const QTabBar*>(w) || qobject_cast<const QToolBar*>(w) ||
           qobject_cast<const QStackedWidget*>(w) || w->layout() || HasChildSizing(w);
}

TAlign AlignOf(QWidget* w)
{
    const TControlLayout* l = platform::FindControlLayout(w);
    return l ? l->Align : TAlign::alNone;
}

platform::TAnchors AnchorsOf(QWidget* w)
{
    const TControlLayout* l = platform::FindControlLayout(w);
    return l ? l->Anchors : platform::TAnchors(platform::akLeft | platform::akTop);
}

// Moves a control and keeps the form's layout model in step with it.
void PlaceControl(QWidget* w, QRect r)
{
    if (TControlLayout* l = platform::FindControlLayout(w))
    {
        l->Bounds = r;
        l->HasBounds = true;
        if (w->parentWidget())
        {
            // The anchored distances stay those of the new design.
            const QSize parent = w->parentWidget()->contentsRect().size();
            if (!(l->Anchors & platform::akRight))
                l->BaseParentSize.setWidth(parent.width());
            if (!(l->Anchors & platform::akBottom))
                l->BaseParentSize.setHeight(parent.height());
        }
    }
    w->setGeometry(r);
}

struct TCollected
{
    QWidget* Control;
    QRect Bounds;
    QSize ParentClient;
};

void Collect(QWidget* container, std::vector<TCollected>& out)
{
    const bool own = ArrangesOwnChildren(container);
    for (QWidget* child : ChildWidgets(container))
    {
        if (!own)
            out.push_back({child, child->geometry(), container->contentsRect().size()});
        Collect(child, out);
    }
}

void ScaleColumns(QWidget* w, double f)
{
    if (auto* table = qobject_cast<QTableView*>(w))
    {
        for (int c = 0; c < table->horizontalHeader()->count(); ++c)
            table->setColumnWidth(c, RoundI(table->columnWidth(c) * f));
        return;
    }
    if (auto* tree = qobject_cast<QTreeView*>(w))
    {
        QHeaderView* header = tree->header();
        for (int c = 0; c < header->count(); ++c)
            if (header->sectionResizeMode(c) == QHeaderView::Interactive ||
                header->sectionResizeMode(c) == QHeaderView::Fixed)
                header->resizeSection(c, RoundI(header->sectionSize(c) * f));
    }
}

void FireResize(QWidget* w)
{
    QResizeEvent event(w->size(), w->size());
    QApplication::sendEvent(w, &event);
    for (QWidget* child : ChildWidgets(w))
        FireResize(child);
}

bool IsWrappedLabelToGrow(QWidget* w)
{
    auto* label = qobject_cast<QLabel*>(w);
    const TControlLayout* l = platform::FindControlLayout(w);
    return label && label->wordWrap() && !(l && l->AutoSize) && !label->text().isEmpty();
}

class TFontFitHandler : public QObject
{
public:
    TFontFitHandler() : QObject(qApp) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            FontFitFormAdded(this, static_cast<QWidget*>(watched));
        return false;
    }
};

TFontFitHandler* gHandler = nullptr;

} // namespace

TFontFitMarker::TFontFitMarker(QWidget* form) : QObject(form)
{
    setObjectName(Name);
    OrigWidth = form->width();
    OrigHeight = form->height();
}

double FontFitFactorFromEnv()
{
    const char* text = std::getenv("ORVO_FONT_FIT");
    double value = 1.0;
    if (!text || !*text || !platform::TryStrToFloat(text, value))
        return 1.0;
    return value;
}

void InitFontFit()
{
    if (gHandler || !qApp)
        return;
    FontFitFactor = FontFitFactorFromEnv();
    if (FontFitFactor < 1.03)
        return;
    gHandler = new TFontFitHandler;
    qApp->installEventFilter(gHandler);
}

TFontFitMarker* FindFontFitMarker(QWidget* form, bool create)
{
    if (!form)
        return nullptr;
    auto* marker =
        dynamic_cast<TFontFitMarker*>(form->findChild<QObject*>(TFontFitMarker::Name, Qt::FindDirectChildrenOnly));
    if (!marker && create)
        marker = new TFontFitMarker(form);
    return marker;
}

TFontFitMarker* EnsureFontFitMarker(QWidget* form)
{
    return FindFontFitMarker(form, true);
}

double FormFontFitScale(QWidget* form)
{
    const TFontFitMarker* m = FindFontFitMarker(form, false);
    return m && m->Applied && m->Scale > 0 ? m->Scale : 1.0;
}

int32_t FitScaleDesign(QWidget* form, int32_t size)
{
    // Forms are designed at 96 dpi here, so both scalings start from the same resolution.
    return FitScale96(form, size);
}

int32_t FitScale96(QWidget* form, int32_t size)
{
    const double dpi = form ? form->logicalDpiX() : 96.0;
    return RoundI(size * dpi / 96.0 * FormFontFitScale(form));
}

void ScaleConstraints(QWidget* control, double factor)
{
    TControlLayout* l = platform::FindControlLayout(control);
    if (!l)
        return;
    for (int32_t* v :
         {&l->Constraints.MinWidth, &l->Constraints.MinHeight, &l->Constraints.MaxWidth, &l->Constraints.MaxHeight})
        if (*v != 0)
            *v = RoundI(*v * factor);
}

double FitFormScale(QWidget* form, double f)
{
    if (!form || form->width() <= 0 || form->height() <= 0 || !(f >= 1.03))
        return 1.0;
    const QRect work = WorkArea(form);
    const QRect frame = form->frameGeometry();
    const int frameW = frame.width() - form->width(), frameH = frame.height() - form->height();
    const int cw = form->width(), ch = form->height();
    const int newW = std::min(RoundI(cw * f), work.width() - frameW);
    const int newH = std::min(RoundI(ch * f), work.height() - frameH);

    std::vector<TCollected> controls;
    Collect(form, controls);
    ScaleConstraints(form, f);
    form->resize(newW, newH);

    for (const TCollected& c : controls)
    {
        ScaleConstraints(c.Control, f);
        ScaleColumns(c.Control, f);
        const QRect b = c.Bounds;
        const int L = b.x(), T = b.y(), R = b.x() + b.width(), B = b.y() + b.height();
        TControlLayout* l = platform::FindControlLayout(c.Control);
        switch (AlignOf(c.Control))
        {
        case TAlign::alNone:
        {
            const QRect r(RoundI(L * f), RoundI(T * f), std::max(1, RoundI((R - L) * f)),
                          std::max(1, RoundI((B - T) * f)));
            PlaceControl(c.Control, r);
            if (l)
            {
                // Anchored distances to the right and bottom edges grow with the text.
                const QSize parent = c.Control->parentWidget()->contentsRect().size();
                if (l->Anchors & platform::akRight)
                    l->BaseParentSize.setWidth(r.x() + r.width() +
                                               std::max(0, RoundI((c.ParentClient.width() - R) * f)));
                else
                    l->BaseParentSize.setWidth(parent.width());
                if (l->Anchors & platform::akBottom)
                    l->BaseParentSize.setHeight(r.y() + r.height() +
                                                std::max(0, RoundI((c.ParentClient.height() - B) * f)));
                else
                    l->BaseParentSize.setHeight(parent.height());
            }
            break;
        }
        case TAlign::alTop:
        case TAlign::alBottom:
            PlaceControl(c.Control, QRect(b.x(), b.y(), b.width(), RoundI((B - T) * f)));
            break;
        case TAlign::alLeft:
        case TAlign::alRight:
            PlaceControl(c.Control, QRect(b.x(), b.y(), RoundI((R - L) * f), b.height()));
            break;
        default:
            break;
        }
    }
    // Aligned and anchored controls take their places from the scaled design.
    platform::ArrangeChildren(form);
    // Back into the work area when the larger form sticks out of it.
    const QRect now = form->frameGeometry();
    const int left = std::max(work.left(), std::min(now.left(), work.left() + work.width() - now.width()));
    const int top = std::max(work.top(), std::min(now.top(), work.top() + work.height() - now.height()));
    if (left != now.left() || top != now.top())
        form->move(left, top);
    return f;
}

bool FitControlTree(QWidget* k, int32_t& extra)
{
    if (HasChildSizing(k))
        return false;
    bool changed = false;
    for (QWidget* child : ChildWidgets(k))
        changed = FitControlTree(child, extra) || changed;

    std::vector<QWidget*> tops, flow;
    for (QWidget* c : ChildWidgets(k))
    {
        if (c->isHidden())
            continue;
        const TAlign align = AlignOf(c);
        const platform::TAnchors anchors = AnchorsOf(c);
        if (align == TAlign::alTop)
        {
            tops.push_back(c);
            continue;
        }
        if (align != TAlign::alNone || ((anchors & platform::akBottom) && !(anchors & platform::akTop)))
            continue;
        if (IsWrappedLabelToGrow(c))
        {
            const int needed =
                MeasureTextWidth(c, static_cast<QLabel*>(c)->text().toStdString(), c->width()).height() + 2;
            if (needed > c->height() + 2)
            {
                PlaceControl(c, QRect(c->x(), c->y(), c->width(), needed));
                changed = true;
            }
        }
        // After every control of the same top with a smaller or equal left.
        auto at = std::find_if(flow.begin(), flow.end(),
                               [c](QWidget* p) { return p->y() > c->y() || (p->y() == c->y() && p->x() > c->x()); });
        flow.insert(at, c);
    }

    int total = 0;
    for (size_t i = 0; i < flow.size(); ++i)
    {
        QWidget* c = flow[i];
        int push = 0;
        for (QWidget* t : tops)
            if (c->y() < t->y() + t->height() - 2)
                push = std::max(push, t->y() + t->height() - c->y());
        for (size_t j = 0; j < i; ++j)
        {
            QWidget* p = flow[j];
            const bool overlapX = c->x() + 2 < p->x() + p->width() && p->x() + 2 < c->x() + c->width();
            if (overlapX && c->y() >= p->y() + std::min(p->height(), c->height()) / 2 &&
                c->y() < p->y() + p->height() - 2)
                push = std::max(push, p->y() + p->height() - c->y());
        }
        if (push < 1)
            continue;
        for (size_t j = i; j < flow.size(); ++j)
        {
            QWidget* d = flow[j];
            const platform::TAnchors a = AnchorsOf(d);
            if ((a & platform::akBottom) && (a & platform::akTop))
                PlaceControl(d, QRect(d->x(), d->y() + push, d->width(), push < d->height() ? d->height() - push : 1));
            else
                PlaceControl(d, QRect(d->x(), d->y() + push, d->width(), d->height()));
        }
        total += push;
    }
    if (total >= 1)
        changed = true;

    if (changed && !k->isWindow() && !flow.empty())
    {
        int bottom = 0;
        for (QWidget* c : flow)
            bottom = std::max(bottom, c->y() + c->height());
        const int need = bottom - k->contentsRect().height() + 2;
        if (need > 0)
        {
            const TAlign align = AlignOf(k);
            const bool tabPage = k->parentWidget() && qobject_cast<QStackedWidget*>(k->parentWidget());
            if (align == TAlign::alClient || tabPage)
                extra = std::max(extra, need);
            else if (align == TAlign::alTop || align == TAlign::alBottom ||
                     (align == TAlign::alNone && !(AnchorsOf(k) & platform::akBottom)))
                PlaceControl(k, QRect(k->x(), k->y(), k->width(), k->height() + need));
        }
    }
    return changed;
}

namespace
{

// The tree walk over a whole form, then the form's own growth for what could not grow.
bool FitFormTree(QWidget* form)
{
    int32_t extra = 0;
    const bool changed = FitControlTree(form, extra);
    if (changed && extra > 0 && !(form->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)))
    {
        const int h = std::min(form->height() + extra, WorkArea(form).height());
        if (h > form->height())
            form->resize(form->width(), h);
    }
    if (changed)
        FireResize(form);
    return changed;
}

} // namespace

void FontFitFormAdded(QObject*, QWidget* form)
{
    if (!form || !form->isVisible() || (form->windowType() == Qt::ToolTip) || (form->windowType() == Qt::Popup))
        return;
    if (const TFontFitMarker* m = FindFontFitMarker(form, false); m && m->Applied)
        return;
    if (IsToolkitClass(form))
        return;
    TFontFitMarker* marker = EnsureFontFitMarker(form);
    marker->Applied = true;
    marker->Scale = FitFormScale(form, FontFitFactor);
    if (marker->Scale > 1)
    {
        FitFormTree(form);
        QPointer<QWidget> guarded(form);
        QTimer::singleShot(0, form,
                           [guarded]
                           {
                               if (guarded)
                                   FitFormTree(guarded);
                           });
    }
}

QSize MeasureTextWidth(const QWidget* control, const std::string& text, int32_t wrapWidth)
{
    const QFontMetrics metrics(control ? control->font() : QApplication::font());
    const QRect start(0, 0, wrapWidth >= 1 ? wrapWidth : 10000, 10000);
    const int flags = Qt::AlignLeft | Qt::AlignTop | (wrapWidth >= 1 ? Qt::TextWordWrap : 0);
    return metrics.boundingRect(start, flags, QString::fromStdString(text)).size();
}

std::string CaptionWithoutAccelerators(const std::string& caption)
{
    std::string out;
    for (size_t i = 0; i < caption.size(); ++i)
    {
        if (caption[i] != '&')
            out += caption[i];
        else if (i + 1 < caption.size() && caption[i + 1] == '&')
        {
            out += '&';
            ++i;
        }
    }
    return out;
}

int32_t LabelOverflow(QLabel* label)
{
    if (!label || label->text().isEmpty() || label->isHidden())
        return 0;
    const int need =
        MeasureTextWidth(label, label->text().toStdString(), label->width()).height() - label->height() + 2;
    if (need <= 0)
        return 0;
    QWidget* g = AlignOf(label) == TAlign::alClient && label->parentWidget() ? label->parentWidget() : label;
    if (QWidget* p = g->parentWidget())
    {
        const int oldBottom = g->y() + g->height();
        for (QWidget* other : ChildWidgets(p))
            if (other != g && AlignOf(other) == TAlign::alNone && !(AnchorsOf(other) & platform::akBottom) &&
                other->y() >= oldBottom)
                PlaceControl(other, other->geometry().translated(0, need));
        PlaceControl(g, QRect(g->x(), g->y(), g->width(), g->height() + need));
        if (p->isWindow())
            p->resize(p->width(), p->height() + need);
        else if (AlignOf(p) == TAlign::alTop || AlignOf(p) == TAlign::alBottom)
            PlaceControl(p, QRect(p->x(), p->y(), p->width(), p->height() + need));
    }
    else
        PlaceControl(g, QRect(g->x(), g->y(), g->width(), g->height() + need));
    return need;
}

void WrapControlsInRows(QWidget* k, int32_t margin, int32_t gap)
{
    const int clientWidth = k->contentsRect().width();
    if (clientWidth < 1)
        return;
    int y = margin, x = margin, h = 0;
    std::vector<QWidget*> row;
    auto closeRow = [&]
    {
        for (QWidget* c : row)
            PlaceControl(c, QRect(c->x(), y + (h - c->height()) / 2, c->width(), c->height()));
        row.clear();
    };
    for (QWidget* c : ChildWidgets(k))
    {
        if (c->isHidden())
            continue;
        if (x > margin && clientWidth - margin < x + c->width())
        {
            closeRow();
            y += gap + h;
            h = 0;
            x = margin;
        }
        PlaceControl(c, QRect(x, c->y(), c->width(), c->height()));
        row.push_back(c);
        h = std::max(h, c->height());
        x += c->width() + gap;
    }
    closeRow();
    const TAlign align = AlignOf(k);
    if ((align == TAlign::alTop || align == TAlign::alBottom) && k->height() != y + h + margin)
        PlaceControl(k, QRect(k->x(), k->y(), k->width(), y + h + margin));
}

// ---- Layout audit ----

namespace
{

std::string ClassName(const QWidget* w)
{
    return w->metaObject()->className();
}

// Visible together with all its parents (up to the form) and not of zero size.
bool IsShown(const QWidget* w)
{
    if (w->width() <= 0 || w->height() <= 0)
        return false;
    for (const QWidget* p = w; p && !p->isWindow(); p = p->parentWidget())
        if (p->isHidden())
            return false;
    return true;
}

// Composite Qt controls keep their parts as private children: those are not the form's.
bool IsAuditedContainer(const QWidget* w)
{
    return !(qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
             qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLabel*>(w) ||
             qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTabBar*>(w) ||
             (qobject_cast<const QAbstractScrollArea*>(w) && !qobject_cast<const QScrollArea*>(w)));
}

// The children the audit walks: tab pages for a tab control, the content of a scroll box.
std::vector<QWidget*> AuditedChildren(QWidget* k)
{
    if (auto* tabs = qobject_cast<QTabWidget*>(k))
    {
        std::vector<QWidget*> pages;
        for (int i = 0; i < tabs->count(); ++i)
            pages.push_back(tabs->widget(i));
        return pages;
    }
    if (auto* scroll = qobject_cast<QScrollArea*>(k))
        return scroll->widget() ? std::vector<QWidget*>{scroll->widget()} : std::vector<QWidget*>{};
    return ChildWidgets(k);
}

bool IsScrollingOrTabContainer(const QWidget* k)
{
    return k->isWindow() || qobject_cast<const QTabWidget*>(k) || qobject_cast<const QScrollArea*>(k) ||
           (k->parentWidget() && k->parentWidget()->parentWidget() &&
            qobject_cast<const QScrollArea*>(k->parentWidget()->parentWidget()));
}

std::string Rect(const QWidget* w)
{
    return "(" + std::to_string(w->x()) + "," + std::to_string(w->y()) + " " + std::to_string(w->width()) + "x" +
           std::to_string(w->height()) + ")";
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The first n characters of a UTF-8 text.
std::string FirstChars(const std::string& text, int n)
{
    return QString::fromStdString(text).left(n).toStdString();
}

// A column caption that the table draws shortened: one finding per caption.
void AuditCaptionWidth(const QWidget* table, const QString& caption, int32_t needed, int32_t width,
                       std::vector<std::string>& findings, const std::string& prefix)
{
    if (!caption.isEmpty() && width < needed)
        findings.push_back(prefix + ": HEADER CUT " + ControlPath(table) + " (needs " + std::to_string(needed) +
                           " px, width " + std::to_string(width) + "): " + Quoted(caption.toStdString()));
}

// What a shown header draws of column c's caption: the section less the style's margins, a
// sort indicator and an icon, in the header's font (bold where a selection highlights the
// section). `needed` is the section width at which the caption would be drawn whole.
struct THeaderCaption
{
    QString Text;
    int32_t Needed = 0;
    int32_t Width = 0;
    bool Cut = false;
};

// The header of a table or a tree view, and whether the view sorts by its columns.
QHeaderView* ColumnHeader(const QAbstractItemView* view)
{
    if (auto* table = qobject_cast<const QTableView*>(view))
        return table->horizontalHeader();
    if (auto* tree = qobject_cast<const QTreeView*>(view))
        return tree->header();
    return nullptr;
}

bool SortsByColumns(const QAbstractItemView* view)
{
    if (auto* table = qobject_cast<const QTableView*>(view))
        return table->isSortingEnabled();
    if (auto* tree = qobject_cast<const QTreeView*>(view))
        return tree->isSortingEnabled();
    return false;
}

bool WrapsCells(const QAbstractItemView* view)
{
    if (auto* table = qobject_cast<const QTableView*>(view))
        return table->wordWrap();
    if (auto* tree = qobject_cast<const QTreeView*>(view))
        return tree->wordWrap();
    return false;
}

THeaderCaption PaintedHeaderCaption(const QAbstractItemView* view, int32_t c)
{
    const QHeaderView* header = ColumnHeader(view);
    const QAbstractItemModel* model = view->model();
    QStyleOptionHeaderV2 opt;
    opt.initFrom(header);
    opt.state |= QStyle::State_Horizontal;
    opt.orientation = Qt::Horizontal;
    opt.section = c;
    opt.rect = QRect(0, 0, header->sectionSize(c), header->height());
    opt.text = model->headerData(c, Qt::Horizontal).toString();
    const QVariant align = model->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole);
    opt.textAlignment = align.isValid() ? Qt::Alignment(align.toInt()) : header->defaultAlignment();
    opt.icon = qvariant_cast<QIcon>(model->headerData(c, Qt::Horizontal, Qt::DecorationRole));
    const bool sortable = header->isSortIndicatorShown() && (SortsByColumns(view) || header->sortIndicatorSection() == c);
    opt.sortIndicator = sortable ? QStyleOptionHeader::SortDown : QStyleOptionHeader::None;
    const QVariant fontRole = model->headerData(c, Qt::Horizontal, Qt::FontRole);
    QFont font = fontRole.canConvert<QFont>() ? qvariant_cast<QFont>(fontRole) : header->font();
    // A selected cell draws its column's caption bold: the caption must fit then too.
    if (header->highlightSections() && view->selectionMode() != QAbstractItemView::NoSelection)
        font.setBold(true);
    opt.fontMetrics = QFontMetrics(font);

    const QStyle* style = header->style();
    QRect label = style->subElementRect(QStyle::SE_HeaderLabel, &opt, header);
    if (!opt.icon.isNull())
        label.setLeft(label.left() + style->pixelMetric(QStyle::PM_SmallIconSize, &opt, header) +
                      style->pixelMetric(QStyle::PM_HeaderMargin, &opt, header));
    THeaderCaption result{opt.text, opt.rect.width(), opt.rect.width(), false};
    const QStringList lines = opt.text.split('\n');
    int32_t widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, opt.fontMetrics.horizontalAdvance(line));
    // Wider than the label, the caption is elided or, where the header does not elide, clipped.
    result.Cut = widest > label.width() || int32_t(lines.size()) * opt.fontMetrics.lineSpacing() > label.height() + 1;
    result.Needed = opt.rect.width() - label.width() + widest;
    return result;
}

// The view's own preparation of a cell's drawing (protected in the view).
class TItemViewAccess : public QAbstractItemView
{
public:
    static void InitOption(const QAbstractItemView* view, QStyleOptionViewItem* option)
    {
        (view->*(&TItemViewAccess::initViewItemOption))(option);
    }
};

// The text a cell draws and the room the style gives it: the cell's rectangle less a check box,
// an icon and the text margins on both sides, in the cell's font; wrapped at word breaks where
// the view wraps. `needed` is the width at which the text would be drawn whole.
struct TCellText
{
    QString Text;
    int32_t Needed = 0;
    int32_t Room = 0;
    // Where the text starts in the view's viewport.
    int32_t Left = 0;
    bool Cut = false;
};

TCellText PaintedCellText(const QAbstractItemView* view, const QModelIndex& index)
{
    TCellText result;
    // The delegate draws a line break as one.
    result.Text = index.data(Qt::DisplayRole).toString();
    if (result.Text.isEmpty())
        return result;
    QStyleOptionViewItem opt;
    TItemViewAccess::InitOption(view, &opt);
    opt.index = index;
    opt.rect = view->visualRect(index);
    const QVariant fontRole = index.data(Qt::FontRole);
    if (fontRole.canConvert<QFont>())
        opt.font = qvariant_cast<QFont>(fontRole).resolve(opt.font);
    opt.fontMetrics = QFontMetrics(opt.font);
    const QVariant align = index.data(Qt::TextAlignmentRole);
    if (align.isValid())
        opt.displayAlignment = Qt::Alignment(align.toInt());
    opt.features |= QStyleOptionViewItem::HasDisplay;
    opt.text = result.Text;
    const QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.isValid() && !decoration.isNull())
    {
        opt.features |= QStyleOptionViewItem::HasDecoration;
        opt.icon = qvariant_cast<QIcon>(decoration);
    }
    if (index.data(Qt::CheckStateRole).isValid())
        opt.features |= QStyleOptionViewItem::HasCheckIndicator;
    const bool wrap = WrapsCells(view);
    if (wrap)
        opt.features |= QStyleOptionViewItem::WrapText;
    const QStyle* style = view->style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, view);
    const int32_t margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    result.Room = textRect.width() - 2 * margin;
    result.Left = textRect.left() + margin;
    // The view elides a line whose exact width exceeds the room, as its own size hint measures it.
    const QFontMetricsF metrics(opt.font);
    const QStringList lines = result.Text.split('\n');
    qreal widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    qreal height = qreal(lines.size()) * metrics.lineSpacing();
    // What one line of it needs: the width reported, also where wrapping is what cuts it.
    result.Needed = int32_t(std::ceil(widest));
    if (wrap && widest > result.Room)
    {
        // Laid out as the view lays out a wrapped cell: at word breaks, a word longer than the
        // line making that line too wide (the view elides it).
        QString laid = result.Text;
        laid.replace('\n', QChar::LineSeparator);
        QTextLayout layout(laid, opt.font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        widest = 0;
        height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        {
            line.setLineWidth(std::max(result.Room, 1));
            widest = std::max(widest, line.naturalTextWidth());
            height += line.height();
        }
        layout.endLayout();
    }
    result.Cut = widest > result.Room || ((lines.size() > 1 || wrap) && height > textRect.height() + 1);
    return result;
}

// What a caption row (the first row of a grid whose header is hidden) draws of column c: the
// cell less the grid line the table draws inside it and the delegate's text margins, in the
// item's font.
THeaderCaption PaintedCellCaption(const QTableView* table, int32_t c)
{
    const QModelIndex index = table->model()->index(0, c);
    const QVariant fontRole = index.data(Qt::FontRole);
    const QFontMetrics metrics(fontRole.canConvert<QFont>() ? qvariant_cast<QFont>(fontRole) : table->font());
    const int32_t width = table->columnWidth(c);
    const int32_t margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    const int32_t textWidth = width - (table->showGrid() ? 1 : 0) - 2 * margin;
    THeaderCaption result{index.data().toString(), width, width, false};
    result.Needed = width - textWidth + metrics.horizontalAdvance(result.Text);
    if (table->wordWrap())
    {
        // Wrapped at word breaks: cut where a word is wider than the cell or the lines taller.
        const QRect wrapped = metrics.boundingRect(QRect(0, 0, std::max(textWidth, 1), 1 << 20),
                                                   Qt::AlignLeft | Qt::TextWordWrap, result.Text);
        const int32_t height = table->rowHeight(0) - (table->showGrid() ? 1 : 0);
        result.Cut = wrapped.width() > textWidth || wrapped.height() > height;
        if (!result.Cut)
            result.Needed = std::min(result.Needed, width);
    }
    else
        result.Cut = metrics.horizontalAdvance(result.Text) > textWidth;
    return result;
}

// The last column's caption that starts in view and runs past the right edge of the view: the
// list nearly fits, and the rest is only seen by scrolling sideways. (In a list of more columns
// than its view holds, the column at the edge changes as the user scrolls.)
void AuditCaptionInView(const QAbstractItemView* view, int32_t c, const THeaderCaption& caption,
                        std::vector<std::string>& findings, const std::string& prefix)
{
    const QHeaderView* header = ColumnHeader(view);
    for (int32_t v = header->visualIndex(c) + 1; v < header->count(); ++v)
        if (!header->isSectionHidden(header->logicalIndex(v)))
            return;
    const int32_t left = header->sectionViewportPosition(c), width = view->viewport()->width();
    const int32_t textEnd = left + std::min(caption.Needed, caption.Width);
    if (!caption.Text.isEmpty() && left >= 0 && left < width && textEnd > width + 1)
        findings.push_back(prefix + ": HEADER CUT " + ControlPath(view) + " (by the view's edge at " +
                           std::to_string(width) + " px, caption ends at " + std::to_string(textEnd) +
                           "): " + Quoted(caption.Text.toStdString()));
}

bool IsColumnShown(const QAbstractItemView* view, int32_t c)
{
    const QHeaderView* header = ColumnHeader(view);
    return !header->isSectionHidden(c) && header->sectionSize(c) > 0;
}

// No shown column after column c in the order the header shows them.
bool IsLastShownColumn(const QAbstractItemView* view, int32_t c)
{
    const QHeaderView* header = ColumnHeader(view);
    for (int32_t v = header->visualIndex(c) + 1; v < header->count(); ++v)
        if (IsColumnShown(view, header->logicalIndex(v)))
            return false;
    return true;
}

// The column captions of a table or a tree view, in its shown header or in the caption row of a
// grid whose header is hidden: cut where the view draws them shortened, or where they run out
// of view.
void AuditColumnCaptions(QAbstractItemView* view, std::vector<std::string>& findings, const std::string& prefix)
{
    const QAbstractItemModel* model = view->model();
    auto* table = qobject_cast<QTableView*>(view);
    const bool shown = !ColumnHeader(view)->isHidden();
    if (!shown && !table)
        return;
    for (int32_t c = 0; c < model->columnCount(); ++c)
    {
        if (!IsColumnShown(view, c) || (!shown && model->rowCount() == 0))
            continue;
        const THeaderCaption caption = shown ? PaintedHeaderCaption(view, c) : PaintedCellCaption(table, c);
        if (caption.Cut)
            AuditCaptionWidth(view, caption.Text, std::max(caption.Needed, caption.Width + 1), caption.Width,
                              findings, prefix);
        else
            AuditCaptionInView(view, c, caption, findings, prefix);
    }
}

// The rows the cell rule looks at: a long list is judged by its first rows, which show what
// its columns are made for.
constexpr int32_t kAuditedRows = 500;

// The cells of a table or a tree view (its top-level rows) that it draws shortened: one finding
// per column, naming its first cut cell and how many there are.
void AuditColumnCells(QAbstractItemView* view, std::vector<std::string>& findings, const std::string& prefix)
{
    const QAbstractItemModel* model = view->model();
    auto* table = qobject_cast<QTableView*>(view);
    auto* tree = qobject_cast<QTreeView*>(view);
    // A grid whose header is hidden holds its captions in its first row.
    const int32_t first = table && table->horizontalHeader()->isHidden() ? 1 : 0;
    const int32_t rows = std::min(model->rowCount(view->rootIndex()), first + kAuditedRows);
    for (int32_t c = 0; c < model->columnCount(view->rootIndex()); ++c)
    {
        if (!IsColumnShown(view, c))
            continue;
        int32_t cutCount = 0, edgeCount = 0;
        int32_t firstRow = -1, firstEdgeRow = -1;
        TCellText firstCut, firstEdge;
        const int32_t viewWidth = view->viewport()->width();
        const bool last = IsLastShownColumn(view, c);
        for (int32_t r = first; r < rows; ++r)
        {
            if ((table && table->isRowHidden(r)) || (tree && tree->isRowHidden(r, view->rootIndex())))
                continue;
            const QModelIndex index = model->index(r, c, view->rootIndex());
            if (view->indexWidget(index) || (table && (table->rowSpan(r, c) > 1 || table->columnSpan(r, c) > 1)))
                continue;
            const TCellText cell = PaintedCellText(view, index);
            // A text that starts in view and runs past the view's right edge is read only by
            // scrolling the list sideways, and hides the columns after it. (The last column may
            // widen to its longest text, the list scrolling sideways to show it.)
            if (!last && !cell.Cut && !cell.Text.isEmpty() && cell.Left >= 0 && cell.Left < viewWidth &&
                cell.Left + cell.Needed > viewWidth + 1 && edgeCount++ == 0)
            {
                firstEdgeRow = r;
                firstEdge = cell;
            }
            if (!cell.Cut)
                continue;
            if (cutCount++ == 0)
            {
                firstRow = r;
                firstCut = cell;
            }
        }
        if (cutCount > 0)
            findings.push_back(prefix + ": CELL CUT " + ControlPath(view) + " row " + std::to_string(firstRow) +
                               " column " + std::to_string(c) + " (needs " + std::to_string(firstCut.Needed) +
                               " px, room " + std::to_string(firstCut.Room) + "; " + std::to_string(cutCount) +
                               " cell(s) of the column cut): " + Quoted(FirstChars(firstCut.Text.toStdString(), 60)));
        if (edgeCount > 0)
            findings.push_back(prefix + ": CELL CUT " + ControlPath(view) + " row " + std::to_string(firstEdgeRow) +
                               " column " + std::to_string(c) + " (by the view's edge at " + std::to_string(viewWidth) +
                               " px, text ends at " + std::to_string(firstEdge.Left + firstEdge.Needed) + "; " +
                               std::to_string(edgeCount) + " cell(s) of the column cut): " +
                               Quoted(FirstChars(firstEdge.Text.toStdString(), 60)));
    }
}

// The column captions and the cells of a list: what a user reads in its columns.
void AuditItemView(QAbstractItemView* view, std::vector<std::string>& findings, const std::string& prefix)
{
    if (!view->model() || !ColumnHeader(view))
        return;
    AuditColumnCaptions(view, findings, prefix);
    AuditColumnCells(view, findings, prefix);
}

} // namespace

std::string ControlPath(const QWidget* control)
{
    std::string own =
        control->objectName().isEmpty() ? "<" + ClassName(control) + ">" : control->objectName().toStdString();
    const QWidget* parent = control->parentWidget();
    // Pages of a tab control sit in its private stack: the path goes through the tab control.
    if (parent && qobject_cast<const QStackedWidget*>(parent) && parent->parentWidget() &&
        qobject_cast<const QTabWidget*>(parent->parentWidget()))
        parent = parent->parentWidget();
    if (parent && parent->parentWidget() && qobject_cast<const QScrollArea*>(parent->parentWidget()))
        parent = parent->parentWidget(); // the content of a scroll box through its viewport
    if (parent && !parent->isWindow())
        return ControlPath(parent) + "." + own;
    return own;
}

void AuditChildBoundsForm(QWidget* form, const std::string& prefix, std::vector<std::string>& findings)
{
    AuditChildBounds(form, findings, prefix);
}

void AuditChildBounds(QWidget* k, std::vector<std::string>& findings, const std::string& prefix)
{
    if (!k)
        return;
    // The client area in the children's coordinates: a group box's starts below its title.
    const QRect client = k->contentsRect();
    const int cw = client.x() + client.width(), ch = client.y() + client.height();
    std::vector<QWidget*> shown;
    for (QWidget* c : AuditedChildren(k))
        if (IsShown(c))
            shown.push_back(c);
    const bool exempt = IsScrollingOrTabContainer(k);
    for (size_t i = 0; i < shown.size(); ++i)
    {
        QWidget* c = shown[i];
        if (!exempt)
        {
            if (c->x() + c->width() > cw + 2 || c->y() + c->height() > ch + 2 || c->x() < -2 || c->y() < -2)
                findings.push_back(prefix + ": OUTSIDE " + ControlPath(c) + " " + Rect(c) + " parent client " +
                                   std::to_string(cw) + "x" + std::to_string(ch));
            for (size_t j = i + 1; j < shown.size(); ++j)
            {
                QWidget* d = shown[j];
                if (qobject_cast<QSplitter*>(c) || qobject_cast<QSplitter*>(d))
                    continue;
                const QRect overlap = c->geometry() & d->geometry();
                if (!overlap.isEmpty() && overlap.width() > 2 && overlap.height() > 2)
                    findings.push_back(prefix + ": OVERLAP " + ControlPath(c) + " " + Rect(c) + " x " + ControlPath(d) +
                                       " " + Rect(d));
            }
        }
        AuditControlCaption(c, findings, prefix);
        if (IsAuditedContainer(c))
            AuditChildBounds(c, findings, prefix);
    }
}

namespace
{

// Texts the control paints itself (status-bar cells, a placeholder picture's line), in the
// room the painter gave them.
void AuditDrawnTexts(const QWidget* c, const std::string& path, std::vector<std::string>& findings,
                     const std::string& prefix)
{
    for (const platform::TDrawnText& t : platform::DrawnTexts(c))
        if (!t.Text.isEmpty() && (t.Needed.width() > t.Box.width() + 1 || t.Needed.height() > t.Box.height() + 1))
            findings.push_back(prefix + ": TEXT CUT " + path + " (drawn text needs " + std::to_string(t.Needed.width()) +
                               "x" + std::to_string(t.Needed.height()) + " px, room " +
                               std::to_string(t.Box.width()) + "x" + std::to_string(t.Box.height()) +
                               "): " + Quoted(FirstChars(t.Text.toStdString(), 60)));
}

// The message a status bar shows in place of its normal cells: from 6 px in up to 12 px before
// the right edge, or 2 px before the first permanent cell, as the bar draws it.
void AuditStatusMessage(const QStatusBar* bar, const std::string& path, std::vector<std::string>& findings,
                        const std::string& prefix)
{
    const QString message = bar->currentMessage();
    if (message.isEmpty())
        return;
    int32_t right = bar->width() - 12;
    for (const QWidget* cell : ChildWidgets(bar))
        if (cell->isVisible() && !qobject_cast<const QSizeGrip*>(cell))
            right = std::min(right, cell->x() - 2);
    const int32_t room = right - 6;
    const int32_t needed = bar->fontMetrics().horizontalAdvance(message);
    if (needed > room + 1)
        findings.push_back(prefix + ": TEXT CUT " + path + " (status message needs " + std::to_string(needed) +
                           " px, room " + std::to_string(room) + "): " + Quoted(FirstChars(message.toStdString(), 60)));
}

// A text box that does not wrap its lines and has no horizontal scroll bar: the first line wider
// than its view, whose end cannot be brought into view. With the bar the user scrolls to it.
void AuditUnwrappedLines(const QPlainTextEdit* edit, const std::string& path, std::vector<std::string>& findings,
                         const std::string& prefix)
{
    if (edit->lineWrapMode() != QPlainTextEdit::NoWrap || edit->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
        return;
    const QFontMetrics metrics(edit->font());
    const int32_t room = edit->viewport()->width() - 2 * int32_t(std::ceil(edit->document()->documentMargin()));
    for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next())
    {
        const int32_t needed = metrics.horizontalAdvance(block.text());
        if (needed > room + 1)
        {
            findings.push_back(prefix + ": TEXT CUT " + path + " (a line needs " + std::to_string(needed) +
                               " px, room " + std::to_string(room) + "): " +
                               Quoted(FirstChars(block.text().toStdString(), 60)));
            return;
        }
    }
}

} // namespace

void AuditControlCaption(QWidget* c, std::vector<std::string>& findings, const std::string& prefix)
{
    const std::string path = ControlPath(c);
    AuditDrawnTexts(c, path, findings, prefix);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(c))
        AuditUnwrappedLines(edit, path, findings, prefix);
    if (auto* bar = qobject_cast<QStatusBar*>(c))
        AuditStatusMessage(bar, path, findings, prefix);
    const TControlLayout* l = platform::FindControlLayout(c);
    const bool autoSize = l && l->AutoSize;
    if (auto* label = qobject_cast<QLabel*>(c))
    {
        const std::string text = label->text().toStdString();
        if (text.empty())
            return;
        if (label->wordWrap())
        {
            const int needed = MeasureTextWidth(c, text, c->width()).height();
            if (c->height() + 2 < needed)
                findings.push_back(prefix + ": TEXT CUT " + path + " (wrapped text needs " + std::to_string(needed) +
                                   " px, height " + std::to_string(c->height()) + "): " + Quoted(FirstChars(text, 60)));
        }
        else if (!autoSize)
        {
            const int needed = MeasureTextWidth(c, text, 0).width();
            if (c->width() + 2 < needed)
                findings.push_back(prefix + ": TEXT CUT " + path + " (one line needs " + std::to_string(needed) +
                                   " px, width " + std::to_string(c->width()) + "): " + Quoted(FirstChars(text, 60)));
        }
        return;
    }
    if (qobject_cast<QCheckBox*>(c) || qobject_cast<QRadioButton*>(c))
    {
        if (autoSize)
            return;
        const std::string text = CaptionWithoutAccelerators(static_cast<QAbstractButton*>(c)->text().toStdString());
        const int needed = MeasureTextWidth(c, text, 0).width() + ScreenScaled(c, 20);
        if (c->width() + 2 < needed)
            findings.push_back(prefix + ": TEXT CUT " + path + " (needs " + std::to_string(needed) + " px, width " +
                               std::to_string(c->width()) + "): " + Quoted(text));
        return;
    }
    if (qobject_cast<QPushButton*>(c) || qobject_cast<QToolButton*>(c))
    {
        const std::string text = CaptionWithoutAccelerators(static_cast<QAbstractButton*>(c)->text().toStdString());
        const int needed = MeasureTextWidth(c, text, 0).width() + 6;
        if (c->width() < needed)
            findings.push_back(prefix + ": TEXT CUT " + path + " (needs " + std::to_string(needed) + " px, width " +
                               std::to_string(c->width()) + "): " + Quoted(text));
        return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(c))
    {
        int widest = 0;
        for (int i = 0; i < combo->count(); ++i)
            widest = std::max(widest, MeasureTextWidth(c, combo->itemText(i).toStdString(), 0).width());
        const int needed = widest + ScreenScaled(c, 26);
        if (combo->count() > 0 && c->width() + 2 < needed)
            findings.push_back(prefix + ": combo items wider than " + path + " (needs " + std::to_string(needed) +
                               " px, width " + std::to_string(c->width()) + ")");
        return;
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(c))
    {
        AuditItemView(view, findings, prefix);
        return;
    }
    if (auto* group = qobject_cast<QGroupBox*>(c))
    {
        const std::string text = group->title().toStdString();
        if (text.empty())
            return;
        const int needed = MeasureTextWidth(c, text, 0).width() + 16;
        if (c->width() < needed)
            findings.push_back(prefix + ": TEXT CUT " + path + " caption (needs " + std::to_string(needed) +
                               " px, width " + std::to_string(c->width()) + ")");
    }
}

} // namespace framework
