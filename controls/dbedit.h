#pragma once
// Edit boxes: the plain one (search keys) and the one bound to a field of a data set.
#include "controls/datasource.h"

#include <QClipboard>
#include <QLineEdit>
#include <functional>

class QKeyEvent;
class QMouseEvent;

namespace controls {

// The text a key types into a line edit, by the line edit's own rule of what it inserts (a
// character outside the Basic Multilingual Plane arrives as a surrogate pair); empty for a key
// that types nothing.
QString typedText(const QKeyEvent* e);

// What of text may go into box at its cursor when the box holds field: with filterKeys only the
// characters the field's kind accepts, each character judged whole; for a text field no more
// than its size in Big5 bytes. Beeps when something is dropped.
QString admitText(const data::Field& field, const QLineEdit& box, const QString& text, bool filterKeys);

// What of the clipboard's text a paste (Ctrl+V, Shift+Insert; a middle click takes the
// selection's) puts into box when the box holds field: on one line and not filtered by the
// kind's keys (the field checks it when the box is left), but cut to the field's size in Big5
// bytes at once. Beeps when something is cut. The bound boxes and the grid's cell editor paste
// through here alike.
QString admitPaste(const data::Field& field, const QLineEdit& box, QClipboard::Mode mode = QClipboard::Clipboard);

// A middle-button release that would paste the selection into a line edit (the platform has
// one): the line edit's own paste would skip the size and the start of editing.
bool isSelectionPaste(const QMouseEvent* e);

// A single-line edit box that names its input method and offers its typed characters to
// a key handler first (the handler may change or clear the character).
class Edit : public QLineEdit {
    Q_OBJECT
public:
    explicit Edit(QWidget* parent);
    std::function<void(QChar& key, Qt::KeyboardModifiers modifiers)> onKeyPress;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    // Returns false when the key handler swallowed the key.
    bool offerKey(QKeyEvent* e);
};

// An edit box bound to one field: shows its display text, starts editing on the first
// change, filters keys by the field's kind and size, and writes its text when left.
class DBEdit : public Edit, private DataLink {
    Q_OBJECT
public:
    explicit DBEdit(QWidget* parent);
    void bind(DataSource* source, const QString& fieldName);
    data::Field* field() const;
    // The text was typed and not written yet.
    bool isTextModified() const { return m_modified; }
    // Typed text that is not written and differs from the field's text: leaving now loses it.
    bool holdsUnwrittenText() const;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void dataEvent(data::DataEvent event, const data::Field* field) override;
    void refresh();
    void updateLook();
    bool canChange() const;
    // What of typed (filterKeys) or pasted text may go in: the kind's keys and the field's
    // size in Big5 bytes; beeps when something is dropped.
    QString admit(const QString& text, bool filterKeys) const;
    void beginChange();
    // Puts in what a paste from the clipboard's mode may put in, starting editing.
    void paste(QClipboard::Mode mode);
    void writeText();
    void refuseLeaving();

    QString m_fieldName;
    bool m_modified = false;
    bool m_refreshing = false;
};

} // namespace controls
