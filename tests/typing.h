#pragma once
// Typing into widgets the way a keyboard would, for the screen tests.
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QString>
#include <QTest>
#include <QWidget>

namespace testsupport {

// Types text key by key; characters off the keyboard's ASCII map arrive as text-only keys, a
// character outside the Basic Multilingual Plane as one key with its surrogate pair.
inline void typeText(QWidget* w, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() < 128)
            QTest::keyClick(w, char(c.unicode()));
        else if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, text.mid(i++, 2), Qt::NoModifier);
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// What Enter in a box did: the control the Tab posted by its handler was addressed to (empty
// when no Tab came) and the control with the focus afterwards.
struct EnterOutcome {
    QString tabTo;
    QString focus;
};

// The rows of an Enter-order table, each named by its box: "box", the control the box's handler
// names ("named", empty for none) and the control with the focus afterwards ("focusAfter").
template <size_t N> void addEnterRows(const char* const (&rows)[N][3])
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("focusAfter");
    for (const auto& row : rows)
        QTest::newRow(row[0]) << QString::fromLatin1(row[0]) << QString::fromLatin1(row[1]) << QString::fromLatin1(row[2]);
}

// Focuses w, presses Enter there and lets the Tab that a handler posts be handled.
inline EnterOutcome pressEnterIn(QWidget* w, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    struct Watch : QObject {
        QPointer<QWidget> receiver;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            // Unhandled keys travel on to the parents; the first to see it was addressed.
            if (e->type() == QEvent::KeyPress && !receiver) {
                const int key = static_cast<QKeyEvent*>(e)->key();
                if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
                    receiver = qobject_cast<QWidget*>(o);
            }
            return false;
        }
    } watch;
    w->setFocus(Qt::OtherFocusReason);
    qApp->installEventFilter(&watch);
    QTest::keyClick(w, Qt::Key_Return, modifiers);
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&watch);
    const QWidget* focus = QApplication::focusWidget();
    return {watch.receiver ? watch.receiver->objectName() : QString(), focus ? focus->objectName() : QString()};
}

} // namespace testsupport
