#pragma once
// Drives the OrvoFoucault main window as a user would: typing into edits and grid cells, clicking
// buttons, answering the window's questions. Each test gets its own configuration folder.

#include "foucault/app/FoucaultMainFormUnit.h"
#include "platform/gui/Dialogs.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace foucault_test
{

// Types the text key by key; letters beyond ASCII (which QTest has no keys for) are entered as
// an input method commits them.
inline void TypeKeys(QLineEdit* edit, const std::string& text)
{
    const QString q = QString::fromStdString(text);
    for (const QChar c : q)
        if (c.unicode() < 128)
            QTest::keyClicks(edit, QString(c));
        else
            edit->insert(QString(c));
}

// Selects the edit's text, types `text` over it and presses Return.
inline void TypeInto(QLineEdit* edit, const std::string& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    TypeKeys(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
    QApplication::processEvents();
}

// Opens the cell's editor as a double click does, types `text` and presses Return.
inline void TypeIntoCell(QTableWidget* grid, int row, int column, const std::string& text)
{
    grid->setCurrentCell(row, column);
    QTableWidgetItem* item = grid->item(row, column);
    ASSERT_NE(item, nullptr) << row << ", " << column;
    ASSERT_TRUE(item->flags() & Qt::ItemIsEditable) << row << ", " << column;
    grid->editItem(item);
    QApplication::processEvents();
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!editor)
        for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                editor = e;
    ASSERT_NE(editor, nullptr) << "no cell editor at " << row << ", " << column;
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Backspace);
    TypeKeys(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
}

inline void Click(QPushButton* button)
{
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
}

inline std::string Text(const QTableWidget* grid, int row, int column)
{
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text().toStdString() : std::string();
}

// The questions and boxes the window asked, in order, and the answer given to every question.
struct TAnswerLog
{
    std::vector<std::string> Asked;
    platform::TDialogAnswer Answer = platform::TDialogAnswer::daYes;
};

inline platform::TDialogAnswers Answering(TAnswerLog& log)
{
    platform::TDialogAnswers a;
    a.Ask = [&log](QWidget*, const std::string& title, const std::string& text, bool, bool)
    {
        log.Asked.push_back(title + ": " + text);
        return log.Answer;
    };
    auto box = [&log](QWidget*, const std::string& title, const std::string& text)
    { log.Asked.push_back(title + ": " + text); };
    a.Warn = box;
    a.Error = box;
    a.Inform = box;
    return a;
}

class FoucaultFormTest : public ::testing::Test
{
protected:
    orvo::testing::TTempDir dir;
    orvo::testing::TScopedEnv config{"ORVO_CONFIG_DIR", dir.Path().c_str()};
    std::unique_ptr<foucault::TFoucaultMainForm> form;
    TAnswerLog log;
    std::unique_ptr<platform::TScopedDialogAnswers> answers;

    void SetUp() override
    {
        answers = std::make_unique<platform::TScopedDialogAnswers>(Answering(log));
        form = std::make_unique<foucault::TFoucaultMainForm>();
        form->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        form->Modified = false;
        form.reset();
        answers.reset();
    }
};

} // namespace foucault_test
