#pragma once
// Answering the modal windows of the connection dialog's tests: a timer acts on the next modal
// window once it is open (message boxes run their own loop).

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace capture::test
{

inline void OnNextModal(std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout,
                     [timer, act]
                     {
                         QWidget* modal = QApplication::activeModalWidget();
                         if (!modal)
                             return;
                         timer->stop();
                         timer->deleteLater();
                         act(modal);
                     });
    timer->start();
}

// Answers the next message box with OK, keeping its title and texts.
inline void AnswerBox(QString& title, QString& text)
{
    OnNextModal(
        [&](QWidget* modal)
        {
            title = modal->windowTitle();
            for (QLabel* l : modal->findChildren<QLabel*>())
                text += l->text() + "\n";
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->accept();
        });
}

} // namespace capture::test
