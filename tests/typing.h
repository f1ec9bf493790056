#pragma once
// Typing into widgets the way a keyboard would, for the screen tests.
#include <QCoreApplication>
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

// Presses Enter in w and lets the Tab that a handler posts for it be handled: the control the
// Tab was addressed to, or null when no Tab came.
inline QWidget* enterPostsTabTo(QWidget* w, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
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
    qApp->installEventFilter(&watch);
    QTest::keyClick(w, Qt::Key_Return, modifiers);
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&watch);
    return watch.receiver;
}

} // namespace testsupport
