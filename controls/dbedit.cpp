#include "controls/dbedit.h"

#include "controls/errorreport.h"
#include "controls/inputmethod.h"
#include "controls/sound.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

namespace controls {

// ---- Edit ----

Edit::Edit(QWidget* parent) : QLineEdit(parent) {}

bool Edit::offerKey(QKeyEvent* e)
{
    if (!onKeyPress || e->text().isEmpty())
        return true;
    QChar key = e->text().front();
    onKeyPress(key, e->modifiers());
    return !key.isNull();
}

void Edit::keyPressEvent(QKeyEvent* e)
{
    if (offerKey(e))
        QLineEdit::keyPressEvent(e);
}

void Edit::focusInEvent(QFocusEvent* e)
{
    selectInputMethod(inputMethodName(this));
    QLineEdit::focusInEvent(e);
}

void Edit::focusOutEvent(QFocusEvent* e)
{
    restoreDefaultInputMethod();
    QLineEdit::focusOutEvent(e);
}

// ---- DBEdit ----

QString typedText(const QKeyEvent* e)
{
    const QString text = e->text();
    if (text.isEmpty())
        return {};
    const char32_t first = text.size() > 1 && QChar::isHighSurrogate(text[0].unicode()) && QChar::isLowSurrogate(text[1].unicode())
        ? QChar::surrogateToUcs4(text[0], text[1])
        : char32_t(text[0].unicode());
    // Format characters (joiners, direction marks) go in even with Ctrl, which some keyboards
    // need to type them; otherwise Ctrl and Ctrl+Shift are commands, Ctrl+Alt is AltGr.
    if (QChar::category(first) == QChar::Other_Format)
        return text;
    const Qt::KeyboardModifiers m = e->modifiers();
    if (m == Qt::ControlModifier || m == (Qt::ControlModifier | Qt::ShiftModifier))
        return {};
    if (QChar::isPrint(first) || QChar::category(first) == QChar::Other_PrivateUse || first > 0xFFFF)
        return text;
    return {};
}

QString admitText(const data::Field& field, const QLineEdit& box, const QString& text, bool filterKeys)
{
    QString out;
    if (filterKeys) {
        for (qsizetype i = 0; i < text.size();) {
            const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : char32_t(text[i].unicode());
            if (data::acceptsChar(field.kind(), c))
                out += text.sliced(i, pair ? 2 : 1);
            i += pair ? 2 : 1;
        }
    } else {
        out = text;
    }
    if (field.kind() == data::FieldKind::WideText && field.size() > 0) {
        QString rest = box.text();
        if (box.hasSelectedText())
            rest.remove(box.selectionStart(), box.selectedText().size());
        out = data::big5Prefix(out, field.size() - data::big5Length(rest));
    }
    if (out.size() != text.size())
        beep();
    return out;
}

QString admitPaste(const data::Field& field, const QLineEdit& box, QClipboard::Mode mode)
{
    return admitText(field, box, QGuiApplication::clipboard()->text(mode).remove(QLatin1Char('\n')), false);
}

bool isSelectionPaste(const QMouseEvent* e)
{
    return e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection();
}

namespace {

bool changesText(QKeyEvent* e)
{
    if (e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut) || e->matches(QKeySequence::Undo)
        || e->matches(QKeySequence::Redo) || e->matches(QKeySequence::DeleteEndOfWord)
        || e->matches(QKeySequence::DeleteStartOfWord))
        return true;
    if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete)
        return true;
    return !typedText(e).isEmpty();
}

} // namespace

DBEdit::DBEdit(QWidget* parent) : Edit(parent)
{
    setReadOnly(true);
    setAcceptDrops(false);
}

void DBEdit::bind(DataSource* source, const QString& fieldName)
{
    m_fieldName = fieldName;
    setDataSource(source);
    refresh();
}

data::Field* DBEdit::field() const
{
    data::DataSet* set = dataSet();
    return set ? set->findField(m_fieldName) : nullptr;
}

bool DBEdit::canChange() const
{
    const data::Field* f = field();
    return f && f->dataSet()->isActive() && !f->isReadOnly();
}

void DBEdit::updateLook()
{
    const data::Field* f = field();
    // The window's focus control, even while a message box has the active window.
    const bool editing = window()->focusWidget() == this;
    const Qt::Alignment horizontal = editing || !f ? Qt::AlignLeft : (f->alignment() & Qt::AlignHorizontal_Mask);
    setAlignment(horizontal | Qt::AlignVCenter);
    setReadOnly(!canChange());
}

void DBEdit::refresh()
{
    const data::Field* f = field();
    const QString shown = f && f->dataSet()->isActive() ? f->asString() : QString();
    m_refreshing = true;
    if (text() != shown) {
        const bool select = hasFocus() && selectedText() == text();
        setText(shown);
        if (select)
            selectAll();
    }
    m_refreshing = false;
    m_modified = false;
    updateLook();
}

void DBEdit::dataEvent(data::DataEvent event, const data::Field* f)
{
    switch (event) {
    case data::DataEvent::UpdateRecord:
        if (m_modified)
            writeText();
        break;
    case data::DataEvent::RecordChanged:
        if (!f || f == field())
            refresh();
        break;
    case data::DataEvent::CenterCurrent:
    case data::DataEvent::RowsChanged: // not this row: what is typed here stays
        break;
    default:
        refresh();
        break;
    }
}

QString DBEdit::admit(const QString& typed, bool filterKeys) const
{
    const data::Field* f = field();
    return f ? admitText(*f, *this, typed, filterKeys) : QString();
}

void DBEdit::beginChange()
{
    if (dataSource())
        dataSource()->edit();
}

void DBEdit::keyPressEvent(QKeyEvent* e)
{
    if (!offerKey(e))
        return;
    if (e->key() == Qt::Key_Escape) {
        refresh();
        selectAll();
        return;
    }
    if (!changesText(e)) {
        QLineEdit::keyPressEvent(e);
        return;
    }
    if (!canChange()) {
        beep();
        return;
    }
    if (e->matches(QKeySequence::Paste)) {
        paste(QClipboard::Clipboard);
        return;
    }
    const QString before = text();
    if (const QString typed = typedText(e); !typed.isEmpty()) {
        const QString admitted = admit(typed, true);
        if (admitted.isEmpty())
            return;
        beginChange();
        insert(admitted);
    } else {
        beginChange();
        QLineEdit::keyPressEvent(e);
    }
    if (text() != before)
        m_modified = true;
}

void DBEdit::paste(QClipboard::Mode mode)
{
    const data::Field* f = field();
    const QString pasted = f ? admitPaste(*f, *this, mode) : QString();
    if (pasted.isEmpty())
        return;
    const QString before = text();
    beginChange();
    insert(pasted);
    if (text() != before)
        m_modified = true;
}

void DBEdit::mouseReleaseEvent(QMouseEvent* e)
{
    if (!isSelectionPaste(e)) {
        Edit::mouseReleaseEvent(e);
        return;
    }
    // As the line edit pastes it: at the cursor the press put, over no selection.
    e->accept();
    if (!canChange()) {
        beep();
        return;
    }
    deselect();
    paste(QClipboard::Selection);
}

void DBEdit::inputMethodEvent(QInputMethodEvent* e)
{
    if (e->commitString().isEmpty()) {
        if (canChange())
            QLineEdit::inputMethodEvent(e);
        return;
    }
    if (!canChange()) {
        beep();
        return;
    }
    const QString committed = admit(e->commitString(), true);
    if (committed.isEmpty())
        return;
    beginChange();
    QInputMethodEvent filtered(e->preeditString(), e->attributes());
    filtered.setCommitString(committed, e->replacementStart(), e->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
    m_modified = true;
}

void DBEdit::contextMenuEvent(QContextMenuEvent* e)
{
    // Changes go through the keyboard only, so each one starts editing and is filtered.
    e->accept();
}

void DBEdit::dropEvent(QDropEvent* e)
{
    // A drop would put text in unfiltered and without starting editing, to be lost on the
    // next move; like the context menu, it is not a way in.
    e->ignore();
}

void DBEdit::focusInEvent(QFocusEvent* e)
{
    Edit::focusInEvent(e);
    updateLook();
}

void DBEdit::focusOutEvent(QFocusEvent* e)
{
    Edit::focusOutEvent(e);
    // A box that only lost the focus to another window (a message box, say) is not left.
    const bool left = e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason;
    if (left && m_modified) {
        try {
            writeText();
        } catch (...) {
            refuseLeaving();
            return;
        }
    }
    updateLook();
}

bool DBEdit::holdsUnwrittenText() const
{
    const data::Field* f = field();
    return m_modified && f && f->dataSet()->isActive() && text() != f->asString();
}

void DBEdit::writeText()
{
    data::Field* f = field();
    if (!f)
        return;
    const QString typed = text();
    f->setAsString(typed);
    m_modified = false;
}

void DBEdit::refuseLeaving()
{
    QPointer<DBEdit> self(this);
    controls::refuseLeaving(this);
    if (self)
        updateLook();
}

} // namespace controls
