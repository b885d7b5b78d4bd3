/*
 * Turns a text star list into a catalogue file, with a preview that lets the user check the column
 * settings before the import. Choosing or typing a file runs LoadPreview, which fills
 * PreviewLines_ and then tries the column detection. Detection and the controls meet in a
 * TSkyImportSpec: GetSpec reads it from the controls, SetSpec writes it back, and SpecChange tries
 * it on the first data line. Loading_ keeps SpecChange quiet while code, not the user, sets the
 * controls. The import reads the whole file again with the same specification and leaves the path
 * in CreatedFile_ for ShowImportWindow.
 */
#include "skysim/ui/SkySimImportForm.h"

#include "capture/toolkit/uLangForms.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/FormParts.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>
#include <cmath>
#include <fstream>

namespace skysim
{

namespace
{

constexpr int32_t MaxPreviewLines = 40;
// The separators of the list's items, in order.
constexpr char SeparatorValues[6] = {SeparatorDetect, '\t', ';', ',', '|', SeparatorBlanks};
const char* const Title = "Import of a star catalogue";

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Loading := true while it lives, also when a step raises.
struct TLoadingGuard
{
    bool& Flag;
    explicit TLoadingGuard(bool& flag) : Flag(flag) { Flag = true; }
    // Sets the flag to false instead of restoring its former value, so guards must not be nested:
    // the inner one would end the quiet period of the outer one.
    ~TLoadingGuard() { Flag = false; }
};

// With semicolonToo false a line that starts with ';' still counts as content; the search for the
// header uses this, the search for data lines does not.
bool IsCommentOrBlank(const std::string& line, bool semicolonToo)
{
    if (platform::Trim(line).empty())
        return true;
    // Trim found something in the line, so it has a first character. The test looks at the
    // untrimmed line: a '#' after leading blanks does not make a comment.
    return line[0] == '!' || line[0] == '#' || (semicolonToo && line[0] == ';');
}

} // namespace

TSkySimImportForm::TSkySimImportForm(QWidget* owner) : QDialog(owner)
{
    setObjectName("TSkySimImportForm");
    setWindowTitle(Title);
    setFixedSize(660, 560);
    const auto label = [this](const char* text, int x, int y, int w = 200)
    {
        auto* l = new QLabel(text, this);
        l->setGeometry(x, y, w, 20);
        return l;
    };
    const auto spin = [this](const char* name, int lo, int hi, int value, int x, int y)
    {
        auto* s = new QSpinBox(this);
        s->setObjectName(name);
        s->setRange(lo, hi);
        s->setValue(value);
        s->setGeometry(x, y, 80, 24);
        return s;
    };
    label("Text / CSV file", 12, 10);
    edFile = new QLineEdit(this);
    edFile->setObjectName("edFile");
    edFile->setGeometry(12, 30, 596, 24);
    btFile = new QPushButton("...", this);
    btFile->setObjectName("btFile");
    btFile->setGeometry(614, 30, 34, 24);
    mmPreview = new QPlainTextEdit(this);
    mmPreview->setObjectName("mmPreview");
    mmPreview->setReadOnly(true);
    mmPreview->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmPreview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmPreview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmPreview->setFont(QFont("Courier New"));
    mmPreview->setGeometry(12, 62, 636, 180);

    label("Separator", 12, 252);
    cbSep = new QComboBox(this);
    cbSep->setObjectName("cbSep");
    cbSep->setGeometry(12, 272, 150, 24);
    label("Lines before the data", 180, 252);
    seSkip = spin("seSkip", 0, 1000, 0, 180, 272);
    label("Column of RA", 12, 304);
    seColRa = spin("seColRa", 0, 500, 1, 12, 324);
    label("RA in", 110, 304);
    cbRaUnit = new QComboBox(this);
    cbRaUnit->setObjectName("cbRaUnit");
    cbRaUnit->setGeometry(110, 324, 110, 24);
    label("Column of Dec", 240, 304);
    seColDec = spin("seColDec", 0, 500, 2, 240, 324);
    label("Dec in", 338, 304);
    cbDecUnit = new QComboBox(this);
    cbDecUnit->setObjectName("cbDecUnit");
    cbDecUnit->setGeometry(338, 324, 110, 24);
    label("Column of the magnitude", 12, 356);
    seColMag = spin("seColMag", 0, 500, 3, 12, 376);
    label("Column of B-V (0 = none)", 240, 356);
    seColBV = spin("seColBV", 0, 500, 0, 240, 376);
    label("Faintest magnitude", 468, 356, 180);
    seMagLim = new QDoubleSpinBox(this);
    seMagLim->setObjectName("seMagLim");
    seMagLim->setRange(-2, 30);
    seMagLim->setSingleStep(0.5);
    seMagLim->setDecimals(1);
    seMagLim->setValue(30);
    seMagLim->setGeometry(468, 376, 80, 24);
    label("Name of the catalogue", 12, 408);
    edName = new QLineEdit(this);
    edName->setObjectName("edName");
    edName->setGeometry(12, 428, 300, 24);
    lbResult = new QLabel("-", this);
    lbResult->setObjectName("lbResult");
    lbResult->setWordWrap(true);
    lbResult->setGeometry(330, 404, 318, 60);
    lbInfo = new QLabel("Like catgen of Cartes du Ciel: any text catalogue (VizieR CSV / TSV, Tycho-2, Hipparcos, "
                        "Gaia, an export of a planetarium) with the columns RA, Dec, magnitude (J2000) becomes an "
                        "own catalogue of OrvoSkySim.",
                        this);
    lbInfo->setObjectName("lbInfo");
    lbInfo->setWordWrap(true);
    lbInfo->setGeometry(12, 468, 636, 44);
    btDetect = new QPushButton("Detect columns", this);
    btDetect->setObjectName("btDetect");
    btDetect->setGeometry(12, 522, 140, 28);
    btImport = new QPushButton("Import", this);
    btImport->setObjectName("btImport");
    btImport->setGeometry(402, 522, 120, 28);
    btCancel = new QPushButton("Close", this);
    btCancel->setObjectName("btCancel");
    btCancel->setGeometry(528, 522, 120, 28);

    // Fills the controls before any signal is connected, so the start values trigger no handler.
    FormCreate();

    connect(edFile, &QLineEdit::editingFinished, this, [this] { edFileEditingDone(); });
    connect(btFile, &QPushButton::clicked, this, [this] { btFileClick(); });
    connect(btDetect, &QPushButton::clicked, this, [this] { btDetectClick(true); });
    connect(btImport, &QPushButton::clicked, this, [this] { btImportClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    for (QComboBox* c : {cbSep, cbRaUnit, cbDecUnit})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { SpecChange(); });
    for (QSpinBox* s : {seSkip, seColRa, seColDec, seColMag, seColBV})
        connect(s, &QSpinBox::valueChanged, this, [this] { SpecChange(); });
    connect(seMagLim, &QDoubleSpinBox::valueChanged, this, [this] { SpecChange(); });
}

TSkySimImportForm::~TSkySimImportForm() = default;

void TSkySimImportForm::FormCreate()
{
    // Runs while the combo boxes are still empty; their items are added below.
    capture::TranslateForm(this);
    TLoadingGuard loading(Loading_);
    cbSep->addItems({"automatic", "tab", "semicolon ;", "comma ,", "bar |", "spaces"});
    cbSep->setCurrentIndex(0);
    cbRaUnit->addItems({"degrees", "hours", "h m s"});
    cbRaUnit->setCurrentIndex(0);
    cbDecUnit->addItems({"degrees", "d m s"});
    cbDecUnit->setCurrentIndex(0);
    seColRa->setValue(1);
    seColDec->setValue(2);
    seColMag->setValue(3);
    seColBV->setValue(0);
}

// Builds the specification from the controls alone and keeps nothing, so each caller gets the
// state of the moment.
TSkyImportSpec TSkySimImportForm::GetSpec() const
{
    TSkyImportSpec spec;
    const int32_t sep = cbSep->currentIndex();
    // The index of the box selects the separator, so its items and SeparatorValues must keep the
    // same order. A box without a selection gives -1 and falls back to entry 0, the automatic
    // detection.
    spec.Separator = SeparatorValues[sep >= 0 && sep < 6 ? sep : 0];
    spec.SkipLines = seSkip->value();
    spec.RaCol = seColRa->value();
    spec.DecCol = seColDec->value();
    spec.MagCol = seColMag->value();
    spec.ColourCol = seColBV->value();
    // The item order is the order of the enumeration's values; the clamp turns the -1 of an empty
    // selection into the first unit.
    spec.RaUnit = TSkyRaUnit(std::clamp(cbRaUnit->currentIndex(), 0, 2));
    spec.DecUnit = TSkyDecUnit(std::clamp(cbDecUnit->currentIndex(), 0, 1));
    spec.MagLimit = seMagLim->value();
    return spec;
}

// Writes the specification into the controls without a reading of the data line for every single
// control; the caller runs SpecChange once afterwards. The magnitude limit is not written, so the
// user's value stays.
void TSkySimImportForm::SetSpec(const TSkyImportSpec& spec)
{
    TLoadingGuard loading(Loading_);
    for (int32_t i = 0; i < 6; ++i)
        if (SeparatorValues[i] == spec.Separator)
            cbSep->setCurrentIndex(i);
    seSkip->setValue(spec.SkipLines);
    seColRa->setValue(spec.RaCol);
    seColDec->setValue(spec.DecCol);
    seColMag->setValue(spec.MagCol);
    seColBV->setValue(spec.ColourCol);
    cbRaUnit->setCurrentIndex(int32_t(spec.RaUnit));
    cbDecUnit->setCurrentIndex(int32_t(spec.DecUnit));
}

// Reads the start of the file, proposes a catalogue name and runs the detection silently. A file
// that does not exist leaves an empty preview, and the result label then says that there is no
// data line.
void TSkySimImportForm::LoadPreview()
{
    PreviewLines_.clear();
    const std::string file = edFile->text().toStdString();
    if (platform::FileExists(file))
    {
        std::ifstream in(file, std::ios::binary);
        std::string line;
        while (int32_t(PreviewLines_.size()) < MaxPreviewLines && std::getline(in, line))
        {
            // The file is opened in binary mode, so the '\r' of a Windows line end stays in the
            // line and would become part of the last field.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // A UTF-8 byte order mark can stand only at the start of the file; left in place it
            // would belong to the first column's name and disturb the header detection.
            if (PreviewLines_.empty() && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
                line.erase(0, 3);
            PreviewLines_.push_back(line);
        }
        if (in.bad())
            PreviewLines_.clear();
    }
    QStringList lines;
    for (const std::string& l : PreviewLines_)
        lines << Q(l);
    mmPreview->setPlainText(lines.join('\n'));
    // A name typed by the user is kept. For /data/stars.csv an empty field becomes "stars".
    if (platform::Trim(edName->text().toStdString()).empty())
        edName->setText(Q(platform::ChangeFileExt(platform::ExtractFileName(file), "")));
    btDetectClick(false);
}

// Shows what the present settings make of the first data line after the skipped ones, so a wrong
// column or unit is seen before the import.
void TSkySimImportForm::SpecChange()
{
    if (Loading_)
        return;
    const TSkyImportSpec spec = GetSpec();
    for (size_t i = size_t(std::max(0, spec.SkipLines)); i < PreviewLines_.size(); ++i)
    {
        const std::string& line = PreviewLines_[i];
        if (IsCommentOrBlank(line, true))
            continue;
        // With automatic separation the separator is found from the very line that is about to be
        // split.
        const char sep = spec.Separator == SeparatorDetect ? DetectSeparator(line) : spec.Separator;
        TOrvoDbStar star;
        const int32_t number = int32_t(i) + 1;
        if (ParseStarRow(SplitFields(line, sep), spec, star))
        {
            constexpr double RadToDeg = 57.29577951308232;
            const std::string colour = std::isnan(star.Colour) ? "-" : platform::FormatFloat("0.00", star.Colour);
            lbResult->setText(
                Q(platform::Format("First data line %d: RA %.5f\xC2\xB0  Dec %.5f\xC2\xB0  mag %.2f  B-V %s",
                                   {number, star.RaRad * RadToDeg, star.DecRad * RadToDeg, double(star.Mag), colour})));
        }
        else
            lbResult->setText(
                Q(platform::Format("The first data line (%d) cannot be read with these columns and units.", {number})));
        // The first data line decides: a line that cannot be read is reported, not passed over in
        // favour of a later one.
        return;
    }
    lbResult->setText("No data line.");
}

// Looks for a header, then for the first line of data below it, and takes columns and units from
// the pair. Without a usable header the controls stay as they are and the first data line is
// simply read again.
void TSkySimImportForm::btDetectClick(bool byButton)
{
    TSkyImportSpec spec = GetSpec();
    const int32_t count = int32_t(PreviewLines_.size());
    int32_t header = -1;
    // Stops at the last line but one, because a header needs a line after it to be judged by. With
    // no or one line the loop does not run and header stays -1.
    for (int32_t i = 0; i <= count - 2; ++i)
        if (!IsCommentOrBlank(PreviewLines_[size_t(i)], false))
        {
            header = i;
            break;
        }
    if (header >= 0 && DetectColumns(PreviewLines_[size_t(header)], PreviewLines_[size_t(header) + 1], spec))
    {
        // Steps over blank lines and the lines of units and dashes that follow a header. With the
        // header at index 0, units at 1 and dashes at 2, j ends at 3, and 3 is also the number of
        // lines to skip.
        int32_t j = header + 1;
        while (j < count)
        {
            const std::string& l = PreviewLines_[size_t(j)];
            if (!platform::Trim(l).empty() && l.find("---") == std::string::npos &&
                l.find("deg") == std::string::npos && l.find("h:m:s") == std::string::npos)
                break;
            ++j;
        }
        // The units come from the first data line whose position can be read: a damaged line
        // in front would make every good one read in a wrong unit.
        int32_t sample = j;
        while (sample < count && (IsCommentOrBlank(PreviewLines_[size_t(sample)], true) ||
                                  !PositionFieldsReadable(PreviewLines_[size_t(sample)], spec)))
            ++sample;
        // No line has a readable position: fall back to the first line after the header block. If
        // there is none either, the result of the first detection stands.
        if (sample == count)
            sample = j;
        if (sample < count)
            DetectColumns(PreviewLines_[size_t(header)], PreviewLines_[size_t(sample)], spec);
        spec.SkipLines = std::max(j, header + 1);
        // SetSpec keeps the handlers quiet, so SpecChange is called by hand. The message comes
        // after it because SpecChange overwrites the label, and its text is kept as the second
        // part.
        SetSpec(spec);
        SpecChange();
        lbResult->setText(Q(platform::Format("Columns detected from the header (line %d).", {header + 1})) + "\r\n" +
                          lbResult->text());
        return;
    }
    SpecChange();
    if (byButton)
        lbResult->setText("RA and Dec were not found in the header - set the columns by hand.\r\n" + lbResult->text());
}

// Setting the text from code emits no editingFinished, so the preview is loaded explicitly. The
// name is cleared first; otherwise LoadPreview would keep the name of the previous file.
void TSkySimImportForm::btFileClick()
{
    dlgOpen.Filter = "Text catalogues (*.csv;*.tsv;*.txt;*.dat)|*.csv;*.tsv;*.txt;*.dat|All files|*";
    dlgOpen.FileName = edFile->text().toStdString();
    if (!dlgOpen.Execute(this))
        return;
    edFile->setText(Q(dlgOpen.FileName));
    edName->clear();
    LoadPreview();
}

// editingFinished also comes when the field merely loses the focus. Without the modified flag each
// such visit would reload the file and let the detection overwrite columns set by hand.
void TSkySimImportForm::edFileEditingDone()
{
    if (!edFile->isModified())
        return;
    edFile->setModified(false);
    LoadPreview();
}

// Checks the name, asks before replacing a file, imports, and closes the window on success alone.
// After a refusal or an error the window stays open with its settings.
void TSkySimImportForm::btImportClick()
{
    const std::string name = platform::Trim(edName->text().toStdString());
    if (name.empty())
    {
        platform::ShowWarning(this, Title, "Enter a name of the catalogue.");
        return;
    }
    // The name becomes a file name inside the catalogue folder, never a path out of it.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos)
    {
        platform::ShowWarning(this, Title,
                              "The name of the catalogue must not contain path separators or \"..\": " + name);
        return;
    }
    const std::string target = SkySimCatalogFolder() + name + ".orvostars";
    if (platform::FileExists(target) &&
        platform::AskQuestion(this, Title, platform::Format("The catalogue %s exists. Replace it?", {target})) !=
            platform::TDialogAnswer::daYes)
        return;
    const TSkyImportSpec spec = GetSpec();
    int32_t imported = 0, skipped = 0;
    std::string error;
    // Stays false when the import raises, so an exception and a reported error end in the same
    // message.
    bool ok = false;
    {
        // The inner block ends the wait cursor before a message box opens.
        platform::formparts::TWaitCursor busy;
        try
        {
            ok = ImportTextCatalog(edFile->text().toStdString(), target, spec, imported, skipped, error);
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
    }
    if (!ok)
    {
        platform::ShowError(this, Title, platform::Format("The import failed: %s", {error}));
        return;
    }
    platform::ShowMessageBox(
        platform::TMessageKind::mtInformation, Title,
        platform::Format("Imported %d stars (%d lines not understood) into\r\n%s", {imported, skipped, target}), this);
    // Set before accept, because the caller reads the path as soon as exec returns.
    CreatedFile_ = target;
    accept();
}

bool ShowImportWindow(QWidget* owner, std::string& fileName)
{
    // Cleared first, so a cancelled window leaves no path from an earlier call.
    fileName.clear();
    TSkySimImportForm form(owner);
    if (form.exec() != QDialog::Accepted)
        return false;
    fileName = form.CreatedFile();
    return true;
}

} // namespace skysim
