#include "capture/toolkit/uLangForms.h"

#include "capture/toolkit/core/uLang.h"

#include <QAction>
#include <QComboBox>
#include <QListWidget>
#include <QMetaProperty>
#include <QSignalBlocker>

namespace capture
{

namespace
{

// The Qt names of the class library's Caption, Hint, Title, TextHint and DialogTitle texts.
const char* const kTextProperties[] = {"windowTitle", "text", "toolTip", "title", "placeholderText"};

QString Translated(const QString& s)
{
    return QString::fromStdString(TranslateText(s.toStdString()));
}

void TranslateProperties(QObject* object)
{
    const QMetaObject* meta = object->metaObject();
    for (const char* name : kTextProperties)
    {
        const int index = meta->indexOfProperty(name);
        if (index < 0)
            continue;
        const QMetaProperty property = meta->property(index);
        if (!property.isWritable() || property.metaType().id() != QMetaType::QString)
            continue;
        const QString value = property.read(object).toString();
        if (value.isEmpty())
            continue;
        const QString translation = Translated(value);
        if (translation != value)
            property.write(object, translation);
    }
}

// Item texts line by line; the selection is read first and put back when the rewrite moved it.
void TranslateItems(QObject* object)
{
    if (auto* combo = qobject_cast<QComboBox*>(object))
    {
        const int index = combo->currentIndex();
        {
            const QSignalBlocker block(combo);
            for (int i = 0; i < combo->count(); ++i)
            {
                const QString translation = Translated(combo->itemText(i));
                if (translation != combo->itemText(i))
                    combo->setItemText(i, translation);
            }
        }
        if (combo->currentIndex() != index)
            combo->setCurrentIndex(index);
    }
    else if (auto* list = qobject_cast<QListWidget*>(object))
    {
        const int index = list->currentRow();
        for (int i = 0; i < list->count(); ++i)
        {
            QListWidgetItem* item = list->item(i);
            const QString translation = Translated(item->text());
            if (translation != item->text())
                item->setText(translation);
        }
        if (list->currentRow() != index)
            list->setCurrentRow(index);
    }
}

} // namespace

void TranslateForm(QWidget* form)
{
    if (!TranslationLoaded())
        return;
    TranslateProperties(form);
    for (QObject* object : form->findChildren<QObject*>())
    {
        if (!qobject_cast<QWidget*>(object) && !qobject_cast<QAction*>(object))
            continue;
        TranslateProperties(object);
        TranslateItems(object);
    }
}

} // namespace capture
