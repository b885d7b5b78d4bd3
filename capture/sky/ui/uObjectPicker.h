#pragma once
// The small search panel with which the user picks a target by name: a search field with a
// drop-down of matches, a Find button, a status line with the chosen object's size and where it
// stands now, a horizon filter and a catalogue filter. It builds its controls inside a parent
// given by its owner; the search itself is PickObjects of the object catalogue.

#include "capture/sky/solve/uObjectCatalog.h"

#include <QObject>
#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QWidget;

namespace capture
{

class TFlatButton;
class TFlatCheck;

// The catalogue in use; found beside the solver program once per process when nobody set it.
TObjectCatalog* ObjectCatalogFile();

class TObjectPicker : public QObject
{
    Q_OBJECT
public:
    // Creates the controls in `parent` from the layout row `top` (design pixels) and moves `top`
    // below them.
    TObjectPicker(QObject* owner, QWidget* parent, int32_t& top);

    QComboBox* SearchBox = nullptr;
    TFlatButton* FindButton = nullptr;
    QLabel* InfoLabel = nullptr;
    TFlatCheck* HorizonCheck = nullptr;
    QComboBox* CatalogCombo = nullptr;
    bool Searching = false;
    std::vector<TSkyObject> Results;
    std::function<void(const TSkyObject&)> OnObjectPicked;
    // The site in degrees (longitude east); false when unknown.
    std::function<bool(double& lat, double& lon)> OnSiteQuery;

    void FocusSearch();
    // A search by name only (filters ignored); true when the first result was picked.
    bool SearchFor(const std::string& text);
    void DoSearch();
    void SelectObject(const TSkyObject& object);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowInfo(const std::string& text, bool error);
    bool QuerySite(double& lat, double& lon) const;
};

} // namespace capture
