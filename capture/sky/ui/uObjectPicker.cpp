/*
 * Builds a row of search controls for sky objects and turns typed text into one picked object.
 * Enter, the button and SearchFor all lead to DoSearch, which hands the text and filters to
 * PickObjects and stores the answer in Results. A single hit goes straight to SelectObject;
 * several fill the drop-down, and the user's choice there reaches SelectObject too. SelectObject
 * shows the details and calls OnObjectPicked. The drop-down rows are filled from Results in the
 * same order, so a row number is also an index into Results.
 */
#include "capture/sky/ui/uObjectPicker.h"

#include "capture/sky/solve/uPlateSolve.h"
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/FormParts.h"
#include "platform/gui/Graphics.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

namespace capture
{

namespace
{

// A caption or hint in the user's language.
QString Tr(const char* text)
{
    return QString::fromStdString(TranslateText(text));
}

// Takes unscaled design units; passing values that already went through ScalePx would scale them
// twice.
QRect Design(int32_t left, int32_t top, int32_t width, int32_t height)
{
    return QRect(ScalePx(left), ScalePx(top), ScalePx(width), ScalePx(height));
}

} // namespace

TObjectCatalog* ObjectCatalogFile()
{
    // The ASTAP lookup runs at most once per program run, even if it yields no path. A path that
    // is already set is left alone.
    static bool derived = false;
    if (ObjectCatalogPath.empty() && !derived)
    {
        derived = true;
        ObjectCatalogPath = CatalogFileFromAstap(FindAstapProgram());
    }
    return ObjectCatalog();
}

// The picker belongs to owner, but the controls are children of parent. On entry top is the
// design-unit position of the first row, and on return it is the position below the last one: 100
// becomes 129, 163 and finally 192.
TObjectPicker::TObjectPicker(QObject* owner, QWidget* parent, int32_t& top) : QObject(owner)
{
    auto* caption = new QLabel(Tr("Object"), parent);
    caption->move(ScalePx(10), ScalePx(top + 4));

    SearchBox = new QComboBox(parent);
    SearchBox->setObjectName(QStringLiteral("SearchBox"));
    SearchBox->setEditable(true);
    SearchBox->setInsertPolicy(QComboBox::NoInsert);
    SearchBox->setGeometry(Design(112, top, 132, 23));
    SearchBox->lineEdit()->setPlaceholderText(Tr("M57, NGC 7000, Vega\u2026"));
    SearchBox->setMaxVisibleItems(16);
    SearchBox->setToolTip(Tr("Object name (Messier, NGC, IC, Sh2, star names\u2026) \u2013 Enter = search. ") +
                          Tr("Catalog deep_sky.csv from the ASTAP folder."));
    SearchBox->lineEdit()->installEventFilter(this);
    connect(SearchBox, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index)
            {
                // Results may be shorter than the visible rows, because a failed search replaces
                // Results but leaves the old rows in place.
                if (index >= 0 && size_t(index) < Results.size())
                    SelectObject(Results[size_t(index)]);
            });

    FindButton = new TFlatButton(parent);
    FindButton->setObjectName(QStringLiteral("FindButton"));
    FindButton->SetText(Tr("Find"));
    FindButton->setGeometry(Design(248, top - 1, 46, 26));
    FindButton->OnClick = [this](TFlatButton*) { DoSearch(); };
    top += 29;

    InfoLabel = new QLabel(parent);
    InfoLabel->setObjectName(QStringLiteral("InfoLabel"));
    InfoLabel->setGeometry(Design(10, top, 285, 32));
    InfoLabel->setWordWrap(true);
    ShowInfo("", false);
    top += 34;

    HorizonCheck = new TFlatCheck(parent);
    HorizonCheck->setObjectName(QStringLiteral("HorizonCheck"));
    HorizonCheck->SetText(Tr("only above the horizon"));
    HorizonCheck->setGeometry(Design(10, top + 2, 140, 20));
    HorizonCheck->setToolTip(Tr("The search shows only objects that are above the horizon now (needs the "
                                "site location from the mount)"));

    CatalogCombo = new QComboBox(parent);
    CatalogCombo->setObjectName(QStringLiteral("CatalogCombo"));
    CatalogCombo->addItems({Tr("all catalogs"), Tr("Messier"), Tr("NGC"), Tr("IC"), Tr("Sharpless")});
    CatalogCombo->setCurrentIndex(0);
    CatalogCombo->setGeometry(Design(156, top, 138, 23));
    CatalogCombo->setToolTip(Tr("Limit the search to a catalog; with an empty Object field it lists the "
                                "first objects of the catalog"));
    // A caption that needs more room widens the check box and moves the list to its right.
    const int32_t textWidth = ControlTextWidth(HorizonCheck, HorizonCheck->Text().toStdString());
    // The caption needs 22 units besides its text, so at a scale of 1 a text wider than 118 no
    // longer fits the default 140.
    if (textWidth + ScalePx(22) > ScalePx(140))
    {
        const int32_t checkWidth = textWidth + ScalePx(22);
        HorizonCheck->resize(checkWidth, HorizonCheck->height());
        // QRect::right() is left + width - 1, hence the + 1 before the gap.
        const int32_t left = HorizonCheck->geometry().right() + 1 + ScalePx(16);
        CatalogCombo->setGeometry(left, CatalogCombo->y(),
                                  std::max(ScalePx(80), ScalePx(294) - (checkWidth + ScalePx(16))),
                                  CatalogCombo->height());
    }
    top += 29;
}

bool TObjectPicker::eventFilter(QObject* watched, QEvent* event)
{
    // The event type first: while the search box is being destroyed its line edit still sends
    // events here, and asking the half-destroyed box for its line edit is not allowed.
    if (event->type() == QEvent::KeyPress && watched == SearchBox->lineEdit())
    {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
        {
            DoSearch();
            return true; // swallowed
        }
    }
    return QObject::eventFilter(watched, event);
}

void TObjectPicker::FocusSearch()
{
    if (!SearchBox->isEnabled() || !SearchBox->isVisible())
        return;
    SearchBox->setFocus();
    // With everything selected, the next typed character replaces the old name.
    SearchBox->lineEdit()->selectAll();
}

// Without a handler this returns false and leaves lat and lon as the caller set them.
bool TObjectPicker::QuerySite(double& lat, double& lon) const
{
    return OnSiteQuery && OnSiteQuery(lat, lon);
}

void TObjectPicker::ShowInfo(const std::string& text, bool error)
{
    InfoLabel->setText(QString::fromStdString(text));
    QPalette palette = InfoLabel->palette();
    palette.setColor(QPalette::WindowText, platform::ColorToQColor(ThemeColor(error ? tcErr : tcHint)));
    InfoLabel->setPalette(palette);
}

void TObjectPicker::DoSearch()
{
    TPickRequest request;
    request.Text = SearchBox->currentText().toStdString();
    request.IgnoreFilters = Searching;
    request.AboveHorizon = HorizonCheck->Checked();
    request.CatalogIndex = CatalogCombo->currentIndex();
    request.HasSite = QuerySite(request.Lat, request.Lon);
    TPickOutcome outcome;
    {
        const TObjectCatalog* catalog = ObjectCatalogFile();
        // The wait cursor lives only in this block, so it is gone before the popup opens or
        // OnObjectPicked runs.
        std::unique_ptr<platform::formparts::TWaitCursor> busy;
        if (catalog)
            busy = std::make_unique<platform::formparts::TWaitCursor>();
        outcome = PickObjects(catalog, request);
    }
    // Here the previous Results, rows and info text all stay as they were.
    if (outcome.Kind == TPickKind::pkNothing)
        return;
    Results = outcome.Results;
    if (outcome.Kind == TPickKind::pkError || outcome.Kind == TPickKind::pkNotFound)
    {
        ShowInfo(outcome.Text, true);
        return;
    }
    // clear() also empties the edit field, so the typed text is kept and put back below.
    const QString typed = SearchBox->currentText();
    {
        const QSignalBlocker block(SearchBox);
        SearchBox->clear();
        for (const TSkyObject& o : Results)
            SearchBox->addItem(QString::fromStdString(o.Name));
        // Adding the first row to an empty combo box makes it current; -1 undoes that, so a list
        // of hits starts with no choice made.
        SearchBox->setCurrentIndex(-1);
        SearchBox->setEditText(typed);
    }
    if (outcome.Kind == TPickKind::pkList)
    {
        ShowInfo(outcome.Text, false);
        SearchBox->showPopup();
        return;
    }
    SearchBox->hidePopup();
    {
        const QSignalBlocker block(SearchBox);
        // Setting the index in code does not emit activated, so SelectObject is called directly
        // below.
        SearchBox->setCurrentIndex(0);
    }
    SelectObject(Results.front());
}

bool TObjectPicker::SearchFor(const std::string& text)
{
    SearchBox->setEditText(QString::fromStdString(text));
    // The filters are off for this search only, also when it fails.
    Searching = true;
    try
    {
        // DoSearch can return without touching Results; clearing first keeps an older hit from
        // counting as success.
        Results.clear();
        DoSearch();
    }
    catch (...)
    {
        // Left set, the flag would make later searches by the user ignore the filters.
        Searching = false;
        throw;
    }
    Searching = false;
    // Only a direct pick sets row 0. Several hits leave the index at -1, so the result is false
    // although Results is filled.
    return !Results.empty() && SearchBox->currentIndex() == 0;
}

void TObjectPicker::SelectObject(const TSkyObject& object)
{
    double lat = 0, lon = 0;
    // The site is asked for again because a row may be chosen long after the search ran.
    const bool site = QuerySite(lat, lon);
    const std::string text = PickedObjectText(object, site, lat, lon);
    ShowInfo(text, false);
    // The label has a fixed height, so the tooltip keeps a long text readable in full.
    InfoLabel->setToolTip(QString::fromStdString(text));
    if (OnObjectPicked)
        OnObjectPicked(object);
}

} // namespace capture
