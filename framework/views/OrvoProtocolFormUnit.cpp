/*
 * Shows a measurement protocol in a dialog, with its text, headline results and up to twelve
 * pictures, and prints the same content page by page. NewProtocolForm builds and fills the form;
 * ShowProtocol runs it modally, while PrintProtocolOn prints it without showing it. PrintProtocol
 * takes all it prints from the filled form: the title, info, warning and results from the labels,
 * the graphics from the picture lists and the body from ProtocolText. ProtocolText therefore has
 * to stay as it was handed in, with its tabs; the memo and the printout each align it for
 * themselves. The text helpers at the top work on code points, so columns and line breaks count
 * characters and not UTF-8 bytes.
 */
#include "framework/views/OrvoProtocolFormUnit.h"

#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoAboutFormUnit.h"
#include "framework/views/OrvoFormFit.h"
#include "framework/views/OrvoGuiTour.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/Dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>
#include <cmath>
#include <memory>

namespace framework
{

// ---- Text rules: no GUI library below this line up to the form ----

namespace
{

// Decodes UTF-8 by the lead byte. A byte that is no valid lead counts as one character with its
// own value, and a sequence cut off at the end of the string yields what its bytes give, without
// reading past the end.
std::u32string ToU32(const std::string& s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();)
    {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For the bytes C3 A9 this gives 3, and the loop then makes (3 << 6) | 0x29
        // = 0xE9.
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (int k = 1; k < len && i + size_t(k) < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
        out.push_back(cp);
        i += size_t(len);
    }
    return out;
}

// The inverse of ToU32 for well-formed text: the value range picks the byte count, so 0xE9 becomes
// C3 A9 again.
std::string ToUtf8(const std::u32string& s)
{
    std::string out;
    for (const char32_t cp : s)
    {
        if (cp < 0x80)
            out += char(cp);
        else if (cp < 0x800)
            out += char(0xC0 | (cp >> 6)), out += char(0x80 | (cp & 0x3F));
        else if (cp < 0x10000)
            out += char(0xE0 | (cp >> 12)), out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
        else
            out += char(0xF0 | (cp >> 18)), out += char(0x80 | ((cp >> 12) & 0x3F)),
                out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
    }
    return out;
}

size_t CodePoints(const std::string& s)
{
    return ToU32(s).size();
}

// Returns one cell more than there are tabs, so the result is never empty and cells.back() in
// AlignTable is valid even for an empty line.
std::vector<std::string> SplitAtTabs(const std::string& line)
{
    std::vector<std::string> cells;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        cells.push_back(line.substr(start, tab - start));
    cells.push_back(line.substr(start));
    return cells;
}

// Rewrites lines [first, last) as space-padded columns in two passes, since a column's width is
// known after its last row has been read. Rows may have different numbers of cells; widths grows
// to the longest row.
void AlignTable(std::vector<std::string>& lines, size_t first, size_t last)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<size_t> widths;
    for (size_t i = first; i < last; ++i)
    {
        std::vector<std::string> cells = SplitAtTabs(lines[i]);
        for (size_t c = 0; c < cells.size(); ++c)
        {
            cells[c] = platform::Trim(cells[c]);
            if (widths.size() <= c)
                widths.push_back(0);
            widths[c] = std::max(widths[c], CodePoints(cells[c]));
        }
        rows.push_back(std::move(cells));
    }
    for (size_t i = first; i < last; ++i)
    {
        const std::vector<std::string>& cells = rows[i - first];
        std::string out;
        // Each cell but the last is filled up to the column width plus a gap of two. In a column
        // whose widest cell is "Z11 spherical" (13), "Z4 defocus" (10) gets 13 - 10 + 2 = 5
        // spaces, so the next column starts at offset 15 in both rows.
        for (size_t c = 0; c + 1 < cells.size(); ++c)
            out += cells[c] + std::string(widths[c] - CodePoints(cells[c]) + 2, ' ');
        out += cells.back();
        lines[i] = platform::TrimRight(out);
    }
}

// Drops every trailing code point up to and including the space, so control characters such as
// tabs and line ends go too.
std::u32string TrimRight32(std::u32string s)
{
    while (!s.empty() && s.back() <= U' ')
        s.pop_back();
    return s;
}

} // namespace

// Treats each unbroken run of lines with a tab as a table of its own, so a wide column in one
// table does not stretch another. Lines without tabs pass unchanged. The result is joined with CR
// LF and has none after the last line.
std::string AlignTabbedText(const std::string& text)
{
    std::vector<std::string> lines = platform::SplitLines(text);
    for (size_t i = 0; i < lines.size();)
    {
        if (lines[i].find('\t') == std::string::npos)
        {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < lines.size() && lines[end].find('\t') != std::string::npos)
            ++end;
        AlignTable(lines, i, end);
        i = end;
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        out += (i ? "\r\n" : "") + lines[i];
    return out;
}

// Breaks a line into pieces of at most n characters, preferring spaces, and indents the
// continuations. The result holds at least one entry, so a blank line stays a blank line in the
// printout.
std::vector<std::string> WrapProtocolLine(const std::string& line, int32_t n)
{
    n = std::max(n, 1);
    std::u32string rest = TrimRight32(ToU32(line));
    size_t leading = 0;
    while (leading < rest.size() && rest[leading] == U' ')
        ++leading;
    // Continuations stand four deeper than the line itself, but at most a third of n. The cap
    // matters for termination: breaks at a space lie beyond n / 2, hence behind the indent, so
    // each round uses up more text than the indent adds.
    const std::u32string indent(std::min<size_t>(size_t(n / 3), leading + 4), U' ');
    std::vector<std::string> out;
    while (rest.size() > size_t(n))
    {
        // 1-based break position: the last space at or before n + 1 and after n div 2.
        size_t k = size_t(n) + 1;
        // With n = 10, "  alpha beta gamma" is searched from position 11 down to 6 and breaks at
        // the space at 8, giving "  alpha". The rest becomes "   beta gamma" with an indent of
        // min(3, 2 + 4) = 3. Position n + 1 is included because a space there lets exactly n
        // characters stand before it. With no space in range, k stays n + 1 and the word is cut
        // after n characters.
        for (size_t p = std::min(rest.size(), size_t(n) + 1); p > size_t(n / 2); --p)
            if (rest[p - 1] == U' ')
            {
                k = p;
                break;
            }
        out.push_back(ToUtf8(TrimRight32(rest.substr(0, k - 1))));
        std::u32string tail = rest.substr(k - 1);
        size_t skip = 0;
        while (skip < tail.size() && tail[skip] <= U' ')
            ++skip;
        rest = indent + tail.substr(skip);
    }
    out.push_back(ToUtf8(rest));
    return out;
}

// Takes what stands between the leading "Version " (8 characters) and the first semicolon:
// "Version 3.1; 64 bit" gives "3.1". Without that prefix the result is empty and the print footer
// shows the program name without a version.
std::string ProtocolVersionOf(const std::string& info)
{
    if (info.rfind("Version ", 0) != 0)
        return {};
    std::string v = info.substr(8);
    if (const size_t semicolon = v.find(';'); semicolon != std::string::npos)
        v.resize(semicolon);
    return v;
}

// ---- The form ----

namespace
{

QLabel* NewLabel(QWidget* parent, const char* name, QRect r)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    platform::SetBounds(label, r.x(), r.y(), r.width(), r.height());
    return label;
}

// The hint may be null, as for btClose; the button then gets no tooltip.
QPushButton* NewButton(QWidget* parent, const char* name, const char* caption, const char* hint, QRect r)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    if (hint)
        b->setToolTip(hint);
    platform::SetBounds(b, r.x(), r.y(), r.width(), r.height());
    return b;
}

QWidget* NewPanel(QWidget* parent, const char* name, platform::TAlign align, QRect r)
{
    auto* p = new QWidget(parent);
    p->setObjectName(name);
    platform::SetBounds(p, r.x(), r.y(), r.width(), r.height());
    platform::LayoutOf(p).Align = align;
    return p;
}

// Runs during static initialisation, so the form gets into the tour's registry without a call from
// elsewhere. It hands over just the function's address, because no widget may be created before
// the QApplication exists.
const bool gRegistered = []
{
    GuiTourRegisterMaker("Protocol", &MakeSampleProtocolForm);
    return true;
}();

} // namespace

// Creates the controls with fixed design bounds and leaves them without content; NewProtocolForm
// fills them in. Every control has a Qt parent, which deletes it, so the pointers kept in the
// members own nothing.
TProtocolForm::TProtocolForm(QWidget* owner) : QDialog(owner)
{
    setObjectName("ProtocolForm");
    setWindowTitle("Protocol");
    resize(1375, 900);
    platform::LayoutOf(this).Constraints = {1125, 700, 0, 0};
    setMinimumSize(1125, 700);

    PanelHeader = NewPanel(this, "PanelHeader", platform::TAlign::alTop, QRect(0, 0, 1375, 82));
    ImageLogo = new platform::TImage(PanelHeader, "ImageLogo");
    ImageLogo->SetCenter(true);
    platform::SetBounds(ImageLogo, 12, 10, 40, 40);
    lbTitle = NewLabel(PanelHeader, "lbTitle", QRect(62, 5, 863, 28));
    lbTitle->setText("Protocol");
    platform::LayoutOf(lbTitle).Anchors = platform::akLeft | platform::akTop | platform::akRight;
    QFont title = lbTitle->font();
    title.setBold(true);
    title.setPixelSize(20);
    lbTitle->setFont(title);
    lbInfo = NewLabel(PanelHeader, "lbInfo", QRect(62, 32, 863, 22));
    // The grey comes from the palette's own disabled text colour, so it follows the active theme.
    QPalette grey = lbInfo->palette();
    grey.setColor(QPalette::WindowText, grey.color(QPalette::Disabled, QPalette::WindowText));
    lbInfo->setPalette(grey);
    lbWarning = NewLabel(PanelHeader, "lbWarning", QRect(62, 58, 863, 22));
    QPalette red = lbWarning->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    lbWarning->setPalette(red);
    QFont bold = lbWarning->font();
    bold.setBold(true);
    lbWarning->setFont(bold);
    lbWarning->hide();
    pnResults = new QFrame(PanelHeader);
    pnResults->setObjectName("pnResults");
    pnResults->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Needed for the results colour: NewProtocolForm sets the palette's Window colour, which a
    // child widget does not paint by itself.
    pnResults->setAutoFillBackground(true);
    platform::SetBounds(pnResults, 938, 5, 425, 72);
    platform::LayoutOf(pnResults).Anchors = platform::akTop | platform::akRight;
    lbResults = new QLabel(pnResults);
    lbResults->setObjectName("lbResults");
    lbResults->setAlignment(Qt::AlignCenter);
    lbResults->setWordWrap(true);
    QFont results = lbResults->font();
    results.setBold(true);
    results.setPixelSize(18);
    lbResults->setFont(results);
    platform::LayoutOf(lbResults).Align = platform::TAlign::alClient;

    PanelButtons = NewPanel(this, "PanelButtons", platform::TAlign::alBottom, QRect(0, 845, 1375, 55));
    btSave = NewButton(PanelButtons, "btSave", "Save protocol + PNG...",
                       "Text protocol of the result and PNG images (map, PSF, MTF, fits, tabs)", QRect(10, 9, 250, 38));
    btCopy = NewButton(PanelButtons, "btCopy", "Copy text", "Copy the protocol text to the clipboard",
                       QRect(270, 9, 175, 38));
    btPrint = NewButton(PanelButtons, "btPrint", "Print...",
                        "Print the protocol (header with the icon, map, PSF, MTF, fit of every image and the text)",
                        QRect(455, 9, 150, 38));
    btClose = NewButton(PanelButtons, "btClose", "Close", nullptr, QRect(1240, 9, 125, 38));
    platform::LayoutOf(btClose).Anchors = platform::akTop | platform::akRight;

    PanelImages = NewPanel(this, "PanelImages", platform::TAlign::alLeft, QRect(0, 82, 562, 763));
    lbBig = NewLabel(PanelImages, "lbBig", QRect(10, 5, 542, 22));
    QFont bigFont = lbBig->font();
    bigFont.setBold(true);
    lbBig->setFont(bigFont);
    ImageBig = new platform::TImage(PanelImages, "ImageBig");
    ImageBig->SetStretch(true);
    ImageBig->SetProportional(true);
    ImageBig->SetCenter(true);
    platform::SetBounds(ImageBig, 10, 30, 542, 541);
    platform::LayoutOf(ImageBig).Anchors = platform::akLeft | platform::akTop | platform::akRight | platform::akBottom;
    // Created before the thumbnails so that it lies beneath them; it shows as a coloured border
    // around the chosen one.
    shThumbSel = new QFrame(PanelImages);
    shThumbSel->setObjectName("shThumbSel");
    shThumbSel->setAutoFillBackground(true);
    QPalette highlight = shThumbSel->palette();
    highlight.setColor(QPalette::Window, highlight.color(QPalette::Highlight));
    shThumbSel->setPalette(highlight);
    platform::SetBounds(shThumbSel, 10, 581, 90, 90);
    platform::LayoutOf(shThumbSel).Anchors = platform::akLeft | platform::akBottom;
    shThumbSel->hide();
    // Two rows of six, 80 pixels wide at a pitch of 90: i = 7 lands in column 1 of the second row,
    // at (105, 675). Tag keeps the index, which ThumbClick passes on as the position in the
    // picture lists. The loop count has to match the size of Thumbs.
    const int xs[6] = {15, 105, 195, 285, 375, 465};
    for (int i = 0; i < 12; ++i)
    {
        auto* thumb = new platform::TImage(PanelImages, QString("ImageThumb%1").arg(i + 1));
        thumb->Tag = i;
        thumb->setCursor(Qt::PointingHandCursor);
        thumb->SetStretch(true);
        thumb->SetProportional(true);
        thumb->SetCenter(true);
        platform::SetBounds(thumb, xs[i % 6], i < 6 ? 585 : 675, 80, 80);
        platform::LayoutOf(thumb).Anchors = platform::akLeft | platform::akBottom;
        thumb->OnClick = [this](platform::TImage* sender) { ThumbClick(sender); };
        thumb->hide();
        Thumbs[size_t(i)] = thumb;
    }

    MemoProtocol = new QPlainTextEdit(this);
    MemoProtocol->setObjectName("MemoProtocol");
    MemoProtocol->setReadOnly(true);
    // The columns are padded with spaces, so they line up just in a fixed-pitch font and with
    // wrapping off; a wrapped row would tear its table apart. The Monospace hint steers the choice
    // of a substitute where Consolas is absent.
    MemoProtocol->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoProtocol->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoProtocol->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono("Consolas");
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(16);
    MemoProtocol->setFont(mono);
    platform::TControlLayout& memo = platform::LayoutOf(MemoProtocol);
    memo.Align = platform::TAlign::alClient;
    memo.BorderSpacing = {0, 5, 5, 10, 5};

    connect(btSave, &QPushButton::clicked, this, [this] { btSaveClick(); });
    connect(btCopy, &QPushButton::clicked, this, [this] { btCopyClick(); });
    connect(btPrint, &QPushButton::clicked, this, [this] { btPrintClick(); });
    connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
    // Stays last, when all controls have their bounds, Align and Anchors.
    platform::AutoArrange(this);
}

void TProtocolForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

// A plain Escape ends the dialog through reject, the same way as btClose. Other keys go on to
// QDialog, which among other things handles Enter.
void TProtocolForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
    {
        event->accept();
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Runs on every show and not in the constructor, because the results text is set after
// construction.
void TProtocolForm::FormShow()
{
    LabelOverflow(lbResults);
}

void TProtocolForm::ThumbClick(platform::TImage* sender)
{
    ShowPicture(sender->Tag);
}

void TProtocolForm::btSaveClick()
{
    // A form made by NewProtocolForm alone has no handler while its button is enabled, so a click
    // has to cope with an empty OnSave.
    if (OnSave)
        OnSave(this);
}

void TProtocolForm::btCopyClick()
{
    // Copies the raw text and not the memo's aligned one, so the tabs survive and a spreadsheet
    // can split the cells.
    QApplication::clipboard()->setText(QString::fromStdString(ProtocolText));
}

void TProtocolForm::btPrintClick()
{
    // Asked first, so that without any printer the user gets a message in place of an empty print
    // dialog.
    if (QPrinterInfo::availablePrinterNames().isEmpty())
    {
        platform::ShowMessageBox(platform::TMessageKind::mtInformation, "Print", "No printer is installed.", this);
        return;
    }
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try
    {
        PrintProtocol(this, "");
    }
    catch (const std::exception& e)
    {
        // Override cursors stack up, so each way out needs its own restore. Here it comes before
        // the message box, which would otherwise appear under the wait cursor.
        QApplication::restoreOverrideCursor();
        platform::ShowMessageBox(platform::TMessageKind::mtError, "Print", std::string("Printing failed: ") + e.what(),
                                 this);
        return;
    }
    QApplication::restoreOverrideCursor();
}

// Asks for the icon in the size of ImageLogo and on the header's background colour. A null picture
// leaves ImageLogo empty, and PrintProtocol then prints no logo.
void TProtocolForm::ShowLogo()
{
    const QImage logo = AboutIconPicture(ImageLogo->width(), ImageLogo->height(),
                                         platform::QColorToColor(PanelHeader->palette().color(QPalette::Window)));
    if (!logo.isNull())
        ImageLogo->Picture().Assign(logo);
}

// Fills the thumbnails from the usable pictures in the given order and selects the first.
// ThumbPictures, ThumbKinds and ThumbCaptions run in parallel: one index serves all three and is
// also the Tag of the thumbnail, so they must grow together.
void TProtocolForm::SetPictures(const TProtocolPictures& pictures)
{
    ThumbPictures.clear();
    ThumbKinds.clear();
    ThumbCaptions.clear();
    for (const TProtocolPicture& p : pictures)
    {
        // The limit counts accepted pictures, not entries: of 14 entries with 3 empty ones, 11 are
        // shown. Pictures beyond the limit are not stored and so are missing from the printout as
        // well.
        if (ThumbPictures.size() >= Thumbs.size())
            break;
        if (!p.Picture || p.Picture->Empty())
            continue;
        const size_t n = ThumbPictures.size();
        ThumbPictures.emplace_back();
        ThumbPictures.back().Assign(*p.Picture);
        ThumbKinds.push_back(p.Kind);
        ThumbCaptions.push_back(p.Caption);
        Thumbs[n]->Picture().Assign(ThumbPictures.back());
        Thumbs[n]->setToolTip(QString::fromStdString(p.Caption));
        Thumbs[n]->show();
    }
    // Hides thumbnails left over from an earlier call with more pictures. ShowPicture(0) below
    // also handles an empty list, by clearing the large view.
    for (size_t n = ThumbPictures.size(); n < Thumbs.size(); ++n)
        Thumbs[n]->hide();
    ShowPicture(0);
}

// Selects picture n for the large view; an index outside the list, such as 0 when there are no
// pictures, clears the view and the selection.
void TProtocolForm::ShowPicture(int32_t n)
{
    if (n >= 0 && n < int32_t(ThumbPictures.size()))
    {
        ImageBig->Picture().Assign(ThumbPictures[size_t(n)]);
        lbBig->setText(QString::fromStdString(ThumbCaptions[size_t(n)]));
        // Reads the thumbnail's present position, since its bottom anchor moves it when the form
        // is resized. The frame sticks out by 4 pixels on each side, 88 for a thumbnail of 80, and
        // lower() keeps it from covering the picture.
        const QRect t = Thumbs[size_t(n)]->geometry();
        platform::SetBounds(shThumbSel, t.x() - 4, t.y() - 4, t.width() + 8, t.height() + 8);
        shThumbSel->show();
        shThumbSel->lower();
        return;
    }
    ImageBig->Picture().Clear();
    lbBig->clear();
    shThumbSel->hide();
}

// Finds the first stored picture of that kind, or nullptr. The pointer leads into ThumbPictures,
// so it must not be kept across a call of SetPictures.
const QImage* TProtocolForm::GraphicOfKind(TProtocolPictureKind kind) const
{
    for (size_t i = 0; i < ThumbKinds.size(); ++i)
        if (ThumbKinds[i] == kind)
            return &ThumbPictures[i].Graphic();
    return nullptr;
}

// Searches in the same order as GraphicOfKind, so for one kind both answer for the same picture.
std::string TProtocolForm::CaptionOfKind(TProtocolPictureKind kind) const
{
    for (size_t i = 0; i < ThumbKinds.size(); ++i)
        if (ThumbKinds[i] == kind)
            return ThumbCaptions[i];
    return {};
}

// Returns the filled form without showing it. A given owner deletes it as its Qt parent; with a
// null owner the caller has to. Callers here hold it in a unique_ptr, which works with an owner
// too, as a deleted child leaves its parent's list.
TProtocolForm* NewProtocolForm(QWidget* owner, const std::string& text, const TProtocolHeader& header,
                               const TProtocolPictures& pictures)
{
    auto* form = new TProtocolForm(owner);
    const std::string program = SuiteProgramName();
    form->setWindowTitle(QString::fromStdString(program + " protocol"));
    form->lbTitle->setText(QString::fromStdString(program + " - protocol"));
    form->ShowLogo();
    form->ProtocolText = text;
    form->MemoProtocol->setPlainText(QString::fromStdString(platform::ReplaceAll(AlignTabbedText(text), "\r\n", "\n")));
    form->MemoProtocol->moveCursor(QTextCursor::Start);
    form->lbInfo->setText(QString::fromStdString(header.Info));
    form->lbWarning->setText(QString::fromStdString(header.Warning));
    form->lbWarning->setToolTip(QString::fromStdString(header.Warning));
    form->lbWarning->setVisible(!header.Warning.empty());
    // The label gets bare line feeds, and PrintProtocol relies on that when it turns each into
    // spaces to set the results on one line.
    form->lbResults->setText(QString::fromStdString(platform::ReplaceAll(header.Results, "\r\n", "\n")));
    form->pnResults->setVisible(!header.Results.empty());
    QPalette palette = form->pnResults->palette();
    // clDefault means that the caller asks for no colour of its own; the panel then takes the
    // ordinary button face.
    const platform::TColor colour =
        header.ResultsColor == platform::clDefault ? platform::clBtnFace : header.ResultsColor;
    palette.setColor(QPalette::Window, platform::ColorToQColor(colour));
    form->pnResults->setPalette(palette);
    form->SetPictures(pictures);
    return form;
}

// Blocks until the dialog is closed and deletes it afterwards. Without a save handler the save
// button is disabled.
void ShowProtocol(QWidget* owner, const std::string& text, const TProtocolHeader& header,
                  const TProtocolPictures& pictures, TProtocolSaveEvent onSave)
{
    std::unique_ptr<TProtocolForm> form(NewProtocolForm(owner, text, header, pictures));
    form->OnSave = std::move(onSave);
    form->btSave->setEnabled(static_cast<bool>(form->OnSave));
    form->exec();
}

// Puts the graphic on white in a format without transparency, so clear areas print white. A null
// or empty graphic gives a single white pixel, since a painter cannot work on an image of size
// zero.
QImage GraphicToBitmap(const QImage& graphic)
{
    QImage bitmap(std::max(graphic.width(), 1), std::max(graphic.height(), 1), QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    if (!graphic.isNull())
    {
        // The inner block ends the painter before the image is returned.
        QPainter p(&bitmap);
        p.drawImage(0, 0, graphic);
    }
    return bitmap;
}

namespace
{

// The page painter of one print: millimetres to printer pixels, text placed by its top.
class TPrintPage
{
public:
    TPrintPage(QPrinter& printer, QPainter& painter) : printer_(printer), painter_(painter)
    {
        dpiX_ = printer.logicalDpiX();
        dpiY_ = printer.logicalDpiY();
    }
    // At 600 dpi, 12 mm is 12 * 600 / 25.4 = 283.46, so 283 pixels. X and Y differ because a
    // printer's two resolutions may.
    int X(double mm) const { return int(platform::Round(mm * dpiX_ / 25.4)); }
    int Y(double mm) const { return int(platform::Round(mm * dpiY_ / 25.4)); }
    // Sets font and pen together. Width, Height and Text use whatever was set last, so the order
    // of calls counts; code that draws lines sets its own pen afterwards.
    void Font(const char* family, double size, bool bold, QColor colour)
    {
        QFont f(family);
        f.setPointSizeF(size);
        f.setBold(bold);
        painter_.setFont(f);
        painter_.setPen(colour);
    }
    int Width(const std::string& text) const
    {
        // Measures for the printer as paint device; screen metrics would give widths in the wrong
        // pixels.
        return QFontMetrics(painter_.font(), &printer_).horizontalAdvance(QString::fromStdString(text));
    }
    int Height(const std::string& text) const
    {
        return QFontMetrics(painter_.font(), &printer_).boundingRect(QString::fromStdString(text)).height();
    }
    void Text(int x, int y, const std::string& text)
    {
        // drawText expects the baseline, so the ascent is added to have y mean the top of the
        // text.
        painter_.drawText(x, y + QFontMetrics(painter_.font(), &printer_).ascent(), QString::fromStdString(text));
    }
    QPainter& Painter() { return painter_; }

private:
    QPrinter& printer_;
    QPainter& painter_;
    int dpiX_ = 600, dpiY_ = 600;
};

// Draws a caption and below it the graphic, scaled to fit and placed at the cell's left edge. A
// missing graphic leaves the cell blank, caption included.
void PictureCell(TPrintPage& page, const QImage* graphic, const std::string& caption, int x, int y, int w, int h)
{
    if (!graphic || graphic->isNull() || graphic->width() <= 0 || graphic->height() <= 0)
        return;
    page.Font("Arial", 8, true, Qt::black);
    page.Text(x, y, caption);
    // The caption takes 4.5 mm of the height. At 600 dpi that is 106 pixels, so in a cell of 1000
    // x 700 a graphic of 400 x 200 gets min(594 / 200, 1000 / 400) = 2.5 and is drawn as 1000 x
    // 500.
    const double s = std::min(double(h - page.Y(4.5)) / graphic->height(), double(w) / graphic->width());
    if (!(s > 0))
        return;
    const QRect target(x, y + page.Y(4.5), int(platform::Round(graphic->width() * s)),
                       int(platform::Round(graphic->height() * s)));
    page.Painter().drawImage(target, GraphicToBitmap(*graphic));
}

} // namespace

// Lays out the whole protocol before drawing, because every footer states the total number of
// pages. A non-empty fileName writes a PDF there. Failures leave as exceptions, which btPrintClick
// shows and PrintProtocolOn returns as text.
void PrintProtocol(TProtocolForm* form, const std::string& fileName)
{
    const std::string version = ProtocolVersionOf(form->lbInfo->text().toStdString());
    const bool hasLogo = !form->ImageLogo->Picture().Empty();
    const QImage logo = hasLogo ? GraphicToBitmap(form->ImageLogo->Picture().Graphic()) : QImage();

    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(form->windowTitle());
    if (!fileName.empty())
    {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(fileName));
    }
    // Declared after the printer so that it is destroyed first; a painter must not outlive its
    // device.
    QPainter painter;
    if (!painter.begin(&printer))
        throw platform::EInOutError(fileName.empty() ? "cannot start the print job" : "cannot print into " + fileName);
    try
    {
        TPrintPage page(printer, painter);
        const int pageW = printer.width(), pageH = printer.height();
        const int L = page.X(12), R = pageW - page.X(12), T = page.Y(10), B = pageH - page.Y(8);
        page.Font("Consolas", 8, false, Qt::black);
        // Line height with 8 percent extra spacing. The lower bound of 1 protects the divisions by
        // h below.
        const int h = std::max(1, int(platform::Round(1.08 * page.Height("Mg"))));
        // Characters per line, measured in the body font set just before; a fixed-pitch font makes
        // one "M" enough.
        const int n = std::max(40, (R - L) / std::max(1, page.Width("M")));

        std::vector<std::string> lines;
        // Aligns before wrapping, so column widths come from whole rows.
        for (const std::string& memoLine : platform::SplitLines(AlignTabbedText(form->ProtocolText)))
            for (std::string& wrapped : WrapProtocolLine(platform::TrimRight(memoLine), n))
                lines.push_back(std::move(wrapped));

        const std::string warning = form->lbWarning->text().toStdString();
        // The header is 3 mm taller with a warning, which is printed at 10.5 mm below the top.
        const int I = page.Y(warning.empty() ? 11 : 14);
        const int Y0 = T + I + page.Y(5);
        const int P = page.Y(62);
        int F = 0, G = 0;
        const QImage* fits = form->GraphicOfKind(TProtocolPictureKind::ppkFits);
        int fitsHeight = 0;
        if (fits && !fits->isNull())
        {
            // Prints each pixel of the fits picture as 0.25 mm, so 400 pixels become 100 mm, up to
            // the full text width. The height is capped at 100 mm; PictureCell then shrinks the
            // width in proportion.
            const int w = std::min(R - L, page.X(fits->width() * 0.25));
            fitsHeight =
                std::min(int(platform::Round(double(fits->height()) * w / std::max(1, fits->width()))), page.Y(100));
            // Caption strip, picture and the gap below it. F and G exclude each other: the profile
            // and second graph get their row when there is no fits picture.
            F = page.Y(4.5) + fitsHeight + page.Y(4);
        }
        else if (form->GraphicOfKind(TProtocolPictureKind::ppkProfile) ||
                 form->GraphicOfKind(TProtocolPictureKind::ppkGraph2))
            G = page.Y(58) + page.Y(4);
        // Lines that fit under the pictures of page one, with 7 mm kept free for the footer. The
        // terms repeat the steps by which y advances in the page loop and the limit of its text
        // loop; change them together, or the page count no longer matches the text.
        const int firstLines = std::max(1, (B - page.Y(7) - (Y0 + P + page.Y(4) + F + G)) / h);
        const int laterLines = std::max(1, (B - page.Y(7) - Y0) / h);
        const int total = int(lines.size());
        // Rounds the remaining lines up to full pages: 130 lines with 30 on the first page and 60
        // on later ones give 1 + (100 + 59) / 60 = 3.
        const int pages = total <= firstLines ? 1 : 1 + (total - firstLines + laterLines - 1) / laterLines;

        const std::string title = form->lbTitle->text().toStdString();
        const std::string results =
            platform::Trim(platform::ReplaceAll(form->lbResults->text().toStdString(), "\n", "    "));
        const std::string info = form->lbInfo->text().toStdString();
        const std::string footer = SuiteProgramName() + (version.empty() ? "" : " " + version) + " - " +
                                   platform::FormatDateTime("yyyy-mm-dd hh:nn", platform::Now());
        // Runs on across the pages, so each page continues where the one before stopped.
        size_t next = 0;
        for (int p = 1; p <= pages; ++p)
        {
            // Starting the painter has already opened the first page.
            if (p > 1)
                printer.newPage();
            if (!logo.isNull())
                painter.drawImage(QRect(L, T, page.X(11), page.Y(11)), logo);
            page.Font("Arial", 14, true, Qt::black);
            page.Text(L + page.X(14), T, title);
            if (!results.empty())
            {
                page.Font("Arial", 10, true, Qt::black);
                const int titleAt10 = page.Width(title);
                double size = 10;
                // Shrinks the results point by point, down to 6 at the least, until they clear the
                // title. The title is printed at 14 points but measured at 10, hence the factor
                // 1.4; it is measured once beforehand, because the loop changes the current font.
                while (size > 6 && page.X(4) + 1.4 * titleAt10 + page.X(14) + L > R - page.Width(results))
                    page.Font("Arial", --size, true, Qt::black);
                page.Text(R - page.Width(results), T + page.Y(1), results);
            }
            page.Font("Arial", 8, false, QColor(0x80, 0x80, 0x80));
            page.Text(L + page.X(14), T + page.Y(6.5), info);
            if (!warning.empty())
            {
                page.Font("Arial", 8, true, Qt::red);
                page.Text(L + page.X(14), T + page.Y(10.5), warning);
            }
            painter.setPen(QPen(QColor(0x80, 0x80, 0x80), std::max(1, page.Y(0.2))));
            painter.drawLine(L, T + I + page.Y(2), R, T + I + page.Y(2));
            int y = Y0;
            if (p == 1)
            {
                const int w = R - L;
                // The row splits into 46 percent for the map and 25 each for PSF and MTF, with
                // gaps of 2 percent: they start at 0, 48 and 75 percent.
                PictureCell(page, form->GraphicOfKind(TProtocolPictureKind::ppkMap), "Wavefront", L, y,
                            int(platform::Round(0.46 * w)), P);
                PictureCell(page, form->GraphicOfKind(TProtocolPictureKind::ppkPSF), "PSF",
                            L + int(platform::Round(0.48 * w)), y, int(platform::Round(0.25 * w)), P);
                PictureCell(page, form->GraphicOfKind(TProtocolPictureKind::ppkMTF), "MTF",
                            L + int(platform::Round(0.75 * w)), y, int(platform::Round(0.25 * w)), P);
                y += P + page.Y(4);
                if (F > 0)
                {
                    // F without its closing gap is the caption strip plus fitsHeight, so the
                    // picture gets just the height worked out above.
                    PictureCell(page, fits, form->CaptionOfKind(TProtocolPictureKind::ppkFits), L, y, w, F - page.Y(4));
                    y += F;
                }
                else if (G > 0)
                {
                    PictureCell(page, form->GraphicOfKind(TProtocolPictureKind::ppkProfile),
                                form->CaptionOfKind(TProtocolPictureKind::ppkProfile), L, y,
                                int(platform::Round(0.49 * w)), G - page.Y(4));
                    PictureCell(page, form->GraphicOfKind(TProtocolPictureKind::ppkGraph2),
                                form->CaptionOfKind(TProtocolPictureKind::ppkGraph2),
                                L + int(platform::Round(0.51 * w)), y, int(platform::Round(0.49 * w)), G - page.Y(4));
                    y += G;
                }
            }
            page.Font("Consolas", 8, false, Qt::black);
            while (next < lines.size() && y + h <= B - page.Y(7))
            {
                page.Text(L, y, lines[next++]);
                y += h;
            }
            page.Font("Arial", 7, false, QColor(0x80, 0x80, 0x80));
            painter.setPen(QColor(0x80, 0x80, 0x80));
            painter.drawLine(L, B - page.Y(5), R, B - page.Y(5));
            page.Text(L, B - page.Y(4), footer);
            const std::string number = std::to_string(p) + " / " + std::to_string(pages);
            page.Text(R - page.Width(number), B - page.Y(4), number);
        }
        painter.end();
    }
    catch (...)
    {
        // Drops the unfinished job before the exception goes on to the caller.
        printer.abort();
        throw;
    }
}

// Prints without showing a dialog and returns the error text, empty on success. Errors while
// building the form are not turned into text, as that happens before the try.
std::string PrintProtocolOn(QWidget* owner, const std::string& text, const TProtocolHeader& header,
                            const TProtocolPictures& pictures, const std::string& printerName,
                            const std::string& fileName)
{
    std::unique_ptr<TProtocolForm> form(NewProtocolForm(owner, text, header, pictures));
    try
    {
        if (!printerName.empty() &&
            !QPrinterInfo::availablePrinterNames().contains(QString::fromStdString(printerName)))
            throw platform::Exception("Printer \"" + printerName + "\" not found.");
        PrintProtocol(form.get(), fileName);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}

// Sample for the layout tour, with a warning, three result lines and a tabbed table, so that the
// optional header parts are visible. There are no pictures, which leaves all thumbnails hidden. An
// owner that is no widget casts to nullptr, and the form then has no parent.
QWidget* MakeSampleProtocolForm(QObject* owner)
{
    TProtocolHeader header;
    header.Info = "Mirror 254 mm f/5.5, single pass, 532 nm (layout check)";
    header.Warning = "Reliability LIMITED: 2 image(s) not evaluated";
    header.Results = "RMS 0.045 waves\r\nPV 0.210 waves\r\nStrehl 0.923";
    header.ResultsColor = platform::clDefault;
    return NewProtocolForm(qobject_cast<QWidget*>(owner),
                           "Protocol\r\n\r\nZernike\tValue\tUnit\r\nZ4 defocus\t0.012\twaves\r\n"
                           "Z11 spherical\t-0.034\twaves\r\n",
                           header, {});
}

} // namespace framework
