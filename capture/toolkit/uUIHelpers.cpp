/*
 * Turns design lengths into screen pixels, measures text in a control's own font and refits a
 * form's layout once its captions have changed length. ScalePx and UnscalePx work from shared
 * state: the GUI scale, the font fit and the screen density or its override. Set these before
 * forms are prepared, since changing them later moves no existing control. PrepareForm drives the
 * rest: it scales the widget tree, translates the form and then calls FitFormCaptions, which works
 * from the outer container inwards. In each container it pushes neighbours aside, widens check
 * boxes, grows wrapped labels and finally wraps labels that stick out.
 */
#include "capture/toolkit/uUIHelpers.h"

#include "capture/toolkit/uLangForms.h"
#include "framework/views/OrvoFormFit.h"
#include "platform/gui/ControlLayout.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <vector>

namespace capture
{

int32_t GuiScalePercent = 100;
int32_t FontFitPercent = 100;

namespace
{

// Takes the place of the screen's density while positive; 0 or less means no override.
int32_t gScreenPpiOverride = 0;

int64_t RoundedDiv(int64_t num, int64_t den)
{
    // Halves away from zero.
    const bool negative = (num < 0) != (den < 0);
    const int64_t n = num < 0 ? -num : num;
    const int64_t d = den < 0 ? -den : den;
    // Adding half the divisor before the truncating division rounds to nearest: 5 / 2 gives (10 +
    // 2) / 4 = 3. The sign is taken off first, so -5 / 2 gives -3 and not -2.
    const int64_t q = (2 * n + d) / (2 * d);
    return negative ? -q : q;
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

int32_t MulDiv(int32_t a, int32_t b, int32_t c)
{
    // Tested before the zero divisor, so b and c both 0 give a and not -1.
    if (b == c)
        return a;
    if (c == 0)
        return -1;
    const int64_t r = RoundedDiv(int64_t(a) * int64_t(b), c);
    // A quotient beyond 32 bits saturates at the range's end instead of wrapping round.
    return int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

int32_t ScreenPixelsPerInch()
{
    if (gScreenPpiOverride > 0)
        return gScreenPpiOverride;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? int32_t(std::lround(screen->logicalDotsPerInch())) : 96;
}

void SetScreenPixelsPerInch(int32_t ppi)
{
    gScreenPpiOverride = ppi;
}

int32_t FontFitPercentOf(double factor)
{
    const int32_t percent = int32_t(std::nearbyint(100.0 * factor));
    // Factors below 1 also end up as 100, so the font fit can enlarge the layout but never shrink
    // it.
    return percent < 103 ? 100 : percent;
}

int32_t FontFitPercentFromEnv()
{
    return FontFitPercentOf(framework::FontFitFactorFromEnv());
}

int32_t UiScalePercent()
{
    // The two zooms multiply: a GUI scale of 150 with a font fit of 110 gives 165.
    return MulDiv(GuiScalePercent, FontFitPercent, 100);
}

int32_t ScalePx(int32_t x)
{
    // The factor itself can exceed 32 bits' worth of products: MulDiv on 64 bits.
    const int64_t factor = int64_t(UiScalePercent()) * ScreenPixelsPerInch();
    // 9600 is 100 % times 96 dpi, the density of the design lengths. At 125 % and 96 dpi the
    // factor is 12000, so 13 becomes 16.25 and is rounded to 16.
    if (factor == 9600)
        return x;
    const int64_t r = RoundedDiv(int64_t(x) * factor, 9600);
    return int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

int32_t UnscalePx(int32_t x)
{
    const int64_t d = int64_t(UiScalePercent()) * ScreenPixelsPerInch();
    // Guards the division below; a zoom of 0 leaves the length as it is.
    if (d <= 0)
        return x;
    // Rounded up for the lengths it is used on (non-negative); the division truncates as the
    // integer arithmetic of the stored sizes always did.
    const int64_t q = (int64_t(x) * 9600 + d - 1) / d;
    return int32_t(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

int32_t ControlTextWidth(const QWidget* control, const std::string& text)
{
    return QFontMetrics(control->font()).horizontalAdvance(Q(text));
}

int32_t ControlTextWidthInt(const QWidget* control, const std::string& text)
{
    return ControlTextWidth(control, text);
}

int32_t TextLineHeight(const QWidget* control)
{
    // The canvas height of "Xy": the font's full line height.
    return QFontMetrics(control->font()).height();
}

int32_t WrappedLineCount(const QWidget* control, const std::string& text, int32_t maxWidth)
{
    // Empty text takes no line at all, whereas an empty line inside a text counts as one.
    if (text.empty())
        return 0;
    const QFontMetrics fm(control->font());
    const int32_t blank = fm.horizontalAdvance(QLatin1Char(' '));
    // The pair "\r\n" stands first in the pattern so that it counts as one break and not two.
    const QStringList lines = Q(text).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    int32_t count = 0;
    for (const QString& line : lines)
    {
        ++count;
        int32_t cur = 0;
        for (const QString& word : line.split(QLatin1Char(' ')))
        {
            const int32_t w = fm.horizontalAdvance(word);
            // Words are packed greedily. With a blank of 4 and a limit of 80, words of 30 and 40
            // share a line (74) and a following word of 50 starts the next. A word wider than the
            // limit is not broken: the test on cur keeps it from adding an empty line before
            // itself.
            if (cur > 0 && cur + blank + w > maxWidth)
            {
                ++count;
                cur = w;
            }
            else
                cur = cur == 0 ? w : cur + blank + w;
        }
    }
    return count;
}

int32_t WrappedTextHeight(const QWidget* control, const std::string& text, int32_t maxWidth)
{
    return WrappedLineCount(control, text, maxWidth) * TextLineHeight(control);
}

int32_t FormPixelsPerInch(const QWidget* form)
{
    const QVariant ppi = form->property("PixelsPerInch");
    // A missing, zero or negative property falls back to 96, so the result can serve as a divisor.
    return ppi.isValid() && ppi.toInt() > 0 ? ppi.toInt() : 96;
}

namespace
{

// Scales the geometry of all descendants and the fonts of the widget and its descendants. The
// widget's own geometry is left to the caller, and child windows are skipped with everything in
// them.
void ScaleTree(QWidget* widget, int32_t from, int32_t to, int32_t fontPercent)
{
    for (QObject* child : widget->children())
    {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow())
            continue;
        const QRect g = w->geometry();
        platform::SetBounds(w, MulDiv(g.x(), to, from), MulDiv(g.y(), to, from), MulDiv(g.width(), to, from),
                            MulDiv(g.height(), to, from));
        // Children come before the widget's own font. A child that inherits its font reads it here
        // still unscaled, and the size set on it then holds when the parent's font changes; the
        // other way round it would be scaled twice.
        ScaleTree(w, from, to, fontPercent);
    }
    if (fontPercent != 100)
    {
        QFont font = widget->font();
        // A font has either a point size or a pixel size; Qt reports -1 for the one not in use.
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() * fontPercent / 100.0);
        else if (font.pixelSize() > 0)
            font.setPixelSize(MulDiv(font.pixelSize(), fontPercent, 100));
        widget->setFont(font);
    }
}

} // namespace

void PrepareForm(QWidget* form)
{
    const int32_t screen = ScreenPixelsPerInch();
    const int32_t target = MulDiv(screen, UiScalePercent(), 100);
    const int32_t design = FormPixelsPerInch(form);
    if (design != target)
    {
        // Fonts are given in points, which Qt already draws at the screen's density: they carry
        // only the zoom, the geometry the whole change of density.
        ScaleTree(form, design, target, MulDiv(100, target, screen));
        form->resize(MulDiv(form->width(), target, design), MulDiv(form->height(), target, design));
    }
    form->setProperty("PixelsPerInch", screen);
    TranslateForm(form);
    // Comes last because it measures the translated captions in the scaled fonts.
    FitFormCaptions(form);
}

// ---- caption re-layout ----

namespace
{

platform::TAlign AlignOf(QWidget* w)
{
    const platform::TControlLayout* layout = platform::FindControlLayout(w);
    // A control without a layout record counts as unaligned and, in AnchoredRight, as not
    // anchored.
    return layout ? layout->Align : platform::TAlign::alNone;
}

bool AnchoredRight(QWidget* w)
{
    const platform::TControlLayout* layout = platform::FindControlLayout(w);
    return layout && (layout->Anchors & platform::akRight);
}

bool IsLabel(QWidget* w)
{
    return qobject_cast<QLabel*>(w) != nullptr;
}

// Labels size themselves to their text unless the form said otherwise.
bool LabelAutoSize(QWidget* w)
{
    const platform::TControlLayout* layout = platform::FindControlLayout(w);
    return layout ? layout->AutoSize : true;
}

bool LabelWordWrap(QWidget* w)
{
    const auto* label = qobject_cast<QLabel*>(w);
    return label && label->wordWrap();
}

bool IsFlatCheck(QWidget* w)
{
    return w->inherits("capture::TFlatCheck");
}

bool IsLibraryCheck(QWidget* w)
{
    return qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
}

std::string CaptionOf(QWidget* w)
{
    // Read through the property system, so any control with a "text" property takes part without a
    // cast to its class; others yield an empty caption.
    const QVariant text = w->property("text");
    return text.isValid() ? text.toString().toStdString() : std::string();
}

bool Visible(QWidget* w)
{
    // isHidden and not isVisible: the children of a form that is not shown yet are not visible,
    // although nothing has hidden them.
    return !w->isHidden();
}

// The width a check box's caption and box need, -1 for other controls.
int32_t CheckNeed(QWidget* c, const std::string& caption)
{
    if (IsFlatCheck(c))
        return ControlTextWidth(c, caption) + ScalePx(13) + ScalePx(9);
    if (IsLibraryCheck(c))
        return ControlTextWidth(c, caption) + ScalePx(24);
    return -1;
}

// The width the caption needs from the control's left edge, or -1 when the control makes no claim
// on its neighbours: no caption, a label that is wrapped, multi-line or of fixed size, a check box
// anchored right, or another kind of control.
int32_t CaptionRoom(QWidget* c)
{
    const std::string caption = CaptionOf(c);
    if (caption.empty())
        return -1;
    if (IsLabel(c))
        return LabelAutoSize(c) && !LabelWordWrap(c) && caption.find('\n') == std::string::npos
                   ? ControlTextWidth(c, caption)
                   : -1;
    if (AnchoredRight(c))
        return -1;
    return CheckNeed(c, caption);
}

int32_t ComboItemsWidth(QComboBox* combo)
{
    int32_t widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = std::max(widest, ControlTextWidth(combo, combo->itemText(i).toStdString()));
    // 0 for a list without any text, which leaves the combo box no claim to extra width.
    return widest > 0 ? widest + ScalePx(30) : 0;
}

void Place(QWidget* w, int32_t left, int32_t top, int32_t width, int32_t height)
{
    platform::SetBounds(w, left, top, width, height);
}

std::vector<QWidget*> ChildControls(QWidget* container)
{
    std::vector<QWidget*> out;
    for (QObject* child : container->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow())
            out.push_back(w);
    return out;
}

// One column of controls to be moved: Position is their common left edge before the move, Amount
// the distance to the right. CollectShifts keeps one entry for each position.
struct TShift
{
    int32_t Position;
    int32_t Amount;
};

std::vector<TShift> CollectShifts(const std::vector<QWidget*>& kids)
{
    std::vector<TShift> shifts;
    const int32_t gap = ScalePx(6);
    for (QWidget* c : kids)
    {
        if (!Visible(c) || AlignOf(c) != platform::TAlign::alNone)
            continue;
        const int32_t need = CaptionRoom(c);
        if (need == -1)
            continue;
        const QRect cr = c->geometry();
        for (QWidget* d : kids)
        {
            if (d == c || !Visible(d) || AlignOf(d) != platform::TAlign::alNone || LabelWordWrap(d))
                continue;
            const QRect dr = d->geometry();
            // Only controls that start further right and share at least one pixel row with the
            // caption are in its way; boxes that merely touch vertically are not.
            if (!(cr.x() < dr.x() && cr.y() < dr.y() + dr.height() && dr.y() < cr.y() + cr.height()))
                continue;
            // A caption at 8 that needs 120, plus the gap of 6, reaches 134; a neighbour at 100
            // must move by 34.
            const int32_t e = cr.x() + need + gap - dr.x();
            if (e <= 0)
                continue;
            auto hit =
                std::find_if(shifts.begin(), shifts.end(), [&](const TShift& s) { return s.Position == dr.x(); });
            if (hit == shifts.end())
                shifts.push_back({dr.x(), e});
            else
                hit->Amount = std::max(hit->Amount, e);
        }
    }
    return shifts;
}

void ApplyShifts(QWidget* container, const std::vector<QWidget*>& kids, const std::vector<TShift>& shifts)
{
    // The right edge of the unaligned controls other than labels, taken before anything moves; a
    // moved control may go up to it at full width.
    int32_t extent = 0;
    for (QWidget* w : kids)
        if (Visible(w) && AlignOf(w) == platform::TAlign::alNone && !IsLabel(w))
            extent = std::max(extent, w->x() + w->width());
    const int32_t clientWidth = container->contentsRect().width();
    for (const TShift& shift : shifts)
    {
        const int32_t e = shift.Amount;
        std::vector<QWidget*> column;
        // Any row counts, and hidden controls move too, so they still line up if they are shown
        // later.
        for (QWidget* s : kids)
            if (s->x() == shift.Position && AlignOf(s) == platform::TAlign::alNone)
                column.push_back(s);
        for (QWidget* s : column)
        {
            const QRect g = s->geometry();
            // Keeps the full width for labels, for controls that would shrink below 40 units and
            // for those that still end within the extent. Anything else gives up width to hold its
            // right edge: 100 wide 200 moved by 34 becomes 134 wide 166.
            if (IsLabel(s) || g.width() - e < ScalePx(40) || g.x() + e + g.width() <= extent)
                Place(s, g.x() + e, g.y(), g.width(), g.height());
            else if (auto* combo = qobject_cast<QComboBox*>(s))
            {
                // A combo box may stay wider than that to show its longest item, but not wider
                // than before nor past the container's edge. With width 120, a shift of 34 and
                // items needing 110, it gets 110 instead of 86, given the room.
                const int32_t fit = std::min({g.width(), ComboItemsWidth(combo), clientWidth - g.x() - e - ScalePx(4)});
                Place(s, g.x() + e, g.y(), std::max(g.width() - e, fit), g.height());
            }
            else
                Place(s, g.x() + e, g.y(), g.width() - e, g.height());
        }
    }
}

void WidenChecks(QWidget* container, const std::vector<QWidget*>& kids)
{
    const int32_t clientWidth = container->contentsRect().width();
    for (QWidget* c : kids)
    {
        if (!Visible(c) || AnchoredRight(c))
            continue;
        const std::string caption = CaptionOf(c);
        if (caption.empty())
            continue;
        const int32_t need = CheckNeed(c, caption);
        if (need < 0 || c->width() >= need)
            continue;
        const QRect g = c->geometry();
        // The right-hand limit may leave less than the caption needs, but the box never becomes
        // narrower than it was.
        Place(c, g.x(), g.y(), std::max(g.width(), std::min(need, clientWidth - g.x() - ScalePx(4))), g.height());
    }
}

void GrowWrappedLabels(QWidget* container, const std::vector<QWidget*>& kids)
{
    for (QWidget* c : kids)
    {
        // Only wrapped labels of fixed size are handled.
        if (!Visible(c) || !IsLabel(c) || LabelAutoSize(c) || !LabelWordWrap(c))
            continue;
        const QRect g = c->geometry();
        const int32_t want = WrappedLineCount(c, CaptionOf(c), g.width()) * TextLineHeight(c) + ScalePx(2);
        if (g.height() >= want)
            continue;
        // The label may grow down to the container's bottom or to just above the nearest visible
        // control below it that overlaps it horizontally. With top 10, height 16 and a wish for
        // 50, a control at 40 sets the limit to 38 and the height to 28.
        int32_t limit = container->contentsRect().height();
        for (QWidget* d : kids)
        {
            if (d == c || !Visible(d))
                continue;
            const QRect dr = d->geometry();
            // The one pixel of tolerance still counts a control as below when it overlaps the
            // label's last row.
            if (dr.x() < g.x() + g.width() && g.x() < dr.x() + dr.width() && dr.y() >= g.y() + g.height() - 1)
                limit = std::min(limit, dr.y() - ScalePx(2));
        }
        const int32_t height = std::min(want, limit - g.y());
        if (height > g.height())
            Place(c, g.x(), g.y(), g.width(), height);
    }
}

void WrapMultiLineLabels(QWidget* container, const std::vector<QWidget*>& kids)
{
    const int32_t clientWidth = container->contentsRect().width();
    for (QWidget* c : kids)
    {
        auto* label = qobject_cast<QLabel*>(c);
        if (!label || !Visible(c) || !LabelAutoSize(c) || AlignOf(c) != platform::TAlign::alNone || label->wordWrap())
            continue;
        std::string caption = CaptionOf(c);
        if (caption.find('\n') == std::string::npos)
            continue;
        // A label that fits keeps its line breaks; in a very narrow container it is left alone
        // too.
        if (clientWidth < ScalePx(80) || c->x() + c->width() <= clientWidth - ScalePx(2))
            continue;
        const int32_t w = clientWidth - c->x() - ScalePx(4);
        const int32_t oldHeight = c->height();
        QString text = QString::fromStdString(caption);
        // Pairs go first, otherwise a stray "\r" would stay in the text.
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        label->setText(text);
        // Must be off before the label is placed as a wrapped one; a later pass then treats it in
        // GrowWrappedLabels and no longer here.
        platform::LayoutOf(c).AutoSize = false;
        label->setWordWrap(true);
        const int32_t lineHeight = TextLineHeight(c);
        Place(c, c->x(), c->y(), w,
              std::max(oldHeight, WrappedLineCount(c, text.toStdString(), w) * lineHeight + ScalePx(2)));
        int32_t first = INT32_MAX;
        // Controls starting within the upper half of the label's first line count as beside it,
        // not below it.
        for (QWidget* d : kids)
            if (d != c && Visible(d) && AlignOf(d) == platform::TAlign::alNone && d->y() > c->y() + lineHeight / 2)
                first = std::min(first, d->y());
        if (first == INT32_MAX)
            continue;
        // Everything from the first control downwards moves by one amount, so its spacing
        // survives: a label at 10 now 50 high, with the next control at 40, pushes by 10 + 50 + 4
        // - 40 = 24.
        const int32_t push = c->y() + c->height() + ScalePx(4) - first;
        if (push <= 0)
            continue;
        for (QWidget* d : kids)
            if (d != c && AlignOf(d) == platform::TAlign::alNone && d->y() >= first)
                Place(d, d->x(), d->y() + push, d->width(), d->height());
    }
}

} // namespace

void FitFormCaptions(QWidget* container)
{
    const std::vector<QWidget*> kids = ChildControls(container);
    const std::vector<TShift> shifts = CollectShifts(kids);
    if (!shifts.empty())
        ApplyShifts(container, kids, shifts);
    WidenChecks(container, kids);
    GrowWrappedLabels(container, kids);
    WrapMultiLineLabels(container, kids);
    // Child containers follow last, when their own width is final.
    for (QWidget* child : kids)
        FitFormCaptions(child);
}

} // namespace capture
