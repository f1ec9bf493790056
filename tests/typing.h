#pragma once
// Typing into widgets the way a keyboard would, for the screen tests.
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

} // namespace testsupport
