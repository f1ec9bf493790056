#include "controls/dbgrid.h"

#include "controls/dbedit.h"
#include "controls/errorreport.h"
#include "controls/inputmethod.h"
#include "controls/messagebox.h"
#include "controls/sound.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace controls {

// ---- model ----

DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

void DataSetModel::bind(DataSource* source)
{
    beginResetModel();
    setDataSource(source);
    rebuildColumns();
    endResetModel();
}

void DataSetModel::rebuildColumns()
{
    m_columns.clear();
    if (data::DataSet* set = dataSet())
        for (const auto& f : set->fields())
            if (f->display().visible)
                m_columns.push_back(f.get());
    m_indicatorRow = dataSet() ? dataSet()->currentIndex() : -1;
}

data::Field* DataSetModel::fieldAt(int column) const
{
    return column >= 0 && size_t(column) < m_columns.size() ? m_columns[size_t(column)] : nullptr;
}

int DataSetModel::rowCount(const QModelIndex& parent) const
{
    const data::DataSet* set = dataSet();
    return parent.isValid() || !set || !set->isActive() ? 0 : set->presentedCount();
}

int DataSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const
{
    const data::Field* f = fieldAt(index.column());
    if (!f || !dataSet()->isActive())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return data::displayText(f->kind(), dataSet()->presentedValue(index.row(), f));
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment((f->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        const data::Field* f = fieldAt(section);
        if (role == Qt::DisplayRole && f)
            return f->displayName();
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return {};
    }
    if (role != Qt::DisplayRole || !dataSet() || section != dataSet()->currentIndex())
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    // The indicator: current row, being edited, being inserted.
    switch (dataSet()->state()) {
    case data::DataSetState::Edit: return QStringLiteral("I");
    case data::DataSetState::Insert: return QStringLiteral("*");
    default: return QStringLiteral("\u25B6");
    }
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (const data::Field* f = fieldAt(index.column()); f && !f->isReadOnly())
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    data::Field* f = fieldAt(index.column());
    if (role != Qt::EditRole || !f)
        return false;
    if (data::displayText(f->kind(), dataSet()->presentedValue(index.row(), f)) == value.toString())
        return true; // unchanged text writes nothing
    dataSet()->moveTo(index.row());
    dataSource()->edit();
    f->setAsString(value.toString());
    return true;
}

void DataSetModel::dataEvent(data::DataEvent event, const data::Field*)
{
    switch (event) {
    case data::DataEvent::ActiveChanged:
    case data::DataEvent::LayoutChanged:
        beginResetModel();
        rebuildColumns();
        endResetModel();
        break;
    case data::DataEvent::RowsChanged: {
        // Only other rows joined, changed or left. A reset would drop a cell editor open on the
        // current row, and its typed text with it: the current row's cells move to where that
        // row now stands instead, and the editor with them.
        emit layoutAboutToBeChanged();
        const int now = dataSet()->currentIndex();
        const int rows = rowCount();
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& i : before) {
            const int row = i.row() == m_indicatorRow ? now : i.row();
            after << (row >= 0 && row < rows ? index(row, i.column()) : QModelIndex());
        }
        changePersistentIndexList(before, after);
        m_indicatorRow = now;
        emit layoutChanged();
        break;
    }
    case data::DataEvent::RecordMoved:
    case data::DataEvent::StateChanged: {
        const int old = m_indicatorRow;
        m_indicatorRow = dataSet()->currentIndex();
        if (old >= 0 && old < rowCount())
            emit headerDataChanged(Qt::Vertical, old, old);
        if (m_indicatorRow >= 0)
            emit headerDataChanged(Qt::Vertical, m_indicatorRow, m_indicatorRow);
        break;
    }
    case data::DataEvent::RecordChanged:
        if (const int row = dataSet()->currentIndex(); row >= 0 && !m_columns.empty())
            emit dataChanged(index(row, 0), index(row, int(m_columns.size()) - 1));
        break;
    default:
        break;
    }
    if (afterEvent)
        afterEvent(event);
}

// ---- cell editor ----

// Cell editor: the field's key filter and size, and typing starts editing the row. Leaving
// the cell is the grid's to rule (DBGrid::leaveCell), not Qt's, which commits and moves on
// whatever the field made of the text.
class CellDelegate : public QStyledItemDelegate {
public:
    explicit CellDelegate(DBGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* editor = new Edit(parent);
        setInputMethodName(editor, kCangjie);
        editor->setAcceptDrops(false); // a drop would put text in past the key filter and the size
        return editor;
    }

    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        // Qt commits here only when the current cell changes under an open editor; every way
        // out the user takes has written the text before. Only the row still current is
        // written, and the error is shown here: Qt's commit must finish.
        const data::DataSet* set = m_grid->dataSet();
        if (!set || !set->isActive() || index.row() != set->currentIndex())
            return;
        try {
            m_grid->writeCell(static_cast<Edit*>(editor), index);
        } catch (...) {
            handleException();
        }
    }

    bool eventFilter(QObject* object, QEvent* e) override
    {
        auto* editor = qobject_cast<Edit*>(object);
        if (!editor || editor != m_grid->openEditor())
            return QStyledItemDelegate::eventFilter(object, e);
        switch (e->type()) {
        case QEvent::KeyPress: {
            auto* k = static_cast<QKeyEvent*>(e);
            switch (k->key()) {
            case Qt::Key_Tab: case Qt::Key_Backtab: case Qt::Key_Return: case Qt::Key_Enter:
            case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_PageUp: case Qt::Key_PageDown:
                // With whatever modifiers: the key acts on the grid as it does without an
                // editor, and the grid leaves the cell first. Qt's own handling would commit
                // and move on even when the field refuses the text.
                m_grid->keyPressEvent(k);
                return true;
            default:
                break;
            }
            const data::Field* f = m_grid->gridModel()->fieldAt(m_grid->currentIndex().column());
            if (f && k->matches(QKeySequence::Paste)) {
                // Cut to the field's size as it goes in, as in the bound boxes: the cell never
                // shows more than leaving it writes.
                if (const QString pasted = admitPaste(*f, *editor); !pasted.isEmpty())
                    editor->insert(pasted);
                return true;
            }
            const QString typed = typedText(k);
            if (typed.isEmpty() || !f)
                return QStyledItemDelegate::eventFilter(object, e); // Esc undoes the cell
            const QString admitted = admitText(*f, *editor, typed, true);
            if (admitted == typed)
                return false;
            if (!admitted.isEmpty())
                editor->insert(admitted);
            return true;
        }
        case QEvent::InputMethod: {
            auto* im = static_cast<QInputMethodEvent*>(e);
            const data::Field* f = m_grid->gridModel()->fieldAt(m_grid->currentIndex().column());
            if (im->commitString().isEmpty() || !f)
                return false;
            const QString admitted = admitText(*f, *editor, im->commitString(), true);
            if (admitted == im->commitString())
                return false;
            // Sent again with what fits, which then passes here unchanged.
            QInputMethodEvent filtered(im->preeditString(), im->attributes());
            filtered.setCommitString(admitted, im->replacementStart(), im->replacementLength());
            QCoreApplication::sendEvent(editor, &filtered);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            const data::Field* f = m_grid->gridModel()->fieldAt(m_grid->currentIndex().column());
            if (!f || !isSelectionPaste(static_cast<QMouseEvent*>(e)))
                return QStyledItemDelegate::eventFilter(object, e);
            // The selection's paste, by the same door as the keys': at the cursor the press
            // put, over no selection, as the line edit would.
            editor->deselect();
            if (const QString pasted = admitPaste(*f, *editor, QClipboard::Selection); !pasted.isEmpty())
                editor->insert(pasted);
            return true;
        }
        case QEvent::ContextMenu:
            // Its Paste would put the whole text in; pasting is by the keys above, as in the
            // bound boxes, which have no menu either.
            e->accept();
            return true;
        case QEvent::FocusOut: {
            const auto reason = static_cast<QFocusEvent*>(e)->reason();
            // Only another window took the focus (a message box, say): the cell is not left.
            if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
                return false;
            QWidget* now = QApplication::focusWidget();
            if (now && (now == editor || editor->isAncestorOf(now)))
                return false;
            // A click elsewhere. The editor ends its own focus-out first, which drops its
            // selection; on refusal it then takes the focus back with its text selected.
            static_cast<QObject*>(editor)->event(e);
            m_grid->leaveCell(editor);
            return true;
        }
        default:
            return QStyledItemDelegate::eventFilter(object, e);
        }
    }

private:
    DBGrid* m_grid;
};

// ---- view ----

DBGrid::DBGrid(QWidget* parent) : QTableView(parent), m_model(new DataSetModel(this))
{
    setModel(m_model);
    setItemDelegate(new CellDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::DoubleClicked);
    setTabKeyNavigation(false); // Tab is handled below, wrapping rows and appending
    setWordWrap(false);
    setInputMethodName(this, kCangjie);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("\u25B6")) + 8);
    verticalHeader()->setHighlightSections(false);
    m_model->afterEvent = [this](data::DataEvent event) {
        switch (event) {
        case data::DataEvent::ActiveChanged:
            fitColumns();
            syncCurrent(false);
            break;
        case data::DataEvent::LayoutChanged:
        case data::DataEvent::RowsChanged:
        case data::DataEvent::RecordMoved:
            syncCurrent(false);
            break;
        case data::DataEvent::CenterCurrent:
            syncCurrent(true);
            break;
        case data::DataEvent::UpdateRecord:
            // A cell being edited is written before the row is saved; a text its field
            // refuses stops the save, as a bound box's does.
            if (Edit* editor = openEditor()) {
                writeCell(editor, currentIndex());
                closeEditor(editor, QAbstractItemDelegate::NoHint);
            }
            break;
        default:
            break;
        }
    };
}

Edit* DBGrid::openEditor() const
{
    if (state() != EditingState)
        return nullptr;
    return qobject_cast<Edit*>(indexWidget(currentIndex()));
}

bool DBGrid::holdsUnwrittenText() const
{
    const Edit* editor = openEditor();
    const data::DataSet* set = dataSet();
    if (!editor || !set || !set->isActive())
        return false;
    return cellText(editor, currentIndex()) != m_model->data(currentIndex(), Qt::EditRole).toString();
}

QString DBGrid::cellText(const Edit* editor, const QModelIndex& index) const
{
    // Typed and pasted text is cut to the field's size as it goes in; this holds whatever got in
    // another way to the same size.
    const data::Field* f = m_model->fieldAt(index.column());
    if (f && f->kind() == data::FieldKind::WideText && f->size() > 0)
        return data::big5Prefix(editor->text(), f->size());
    return editor->text();
}

void DBGrid::writeCell(Edit* editor, const QModelIndex& index)
{
    const QString text = cellText(editor, index);
    if (text != editor->text())
        beep();
    m_model->setData(index, text, Qt::EditRole);
}

bool DBGrid::leaveCell(Edit* editor)
{
    try {
        writeCell(editor, currentIndex());
    } catch (...) {
        refuseLeaving(editor);
        return false;
    }
    closeEditor(editor, QAbstractItemDelegate::NoHint);
    return true;
}

void DBGrid::setDataSource(DataSource* source)
{
    m_source = source;
    m_model->bind(source);
    fitColumns();
    syncCurrent(false);
}

void DBGrid::fitColumns()
{
    // Display width in digits of the grid's font, plus 4, and never narrower than the title.
    const QFontMetrics digits(font());
    const QFontMetrics titles(horizontalHeader()->font());
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const data::Field* f = m_model->fieldAt(c);
        const int width = std::max(f->displayWidth() * digits.horizontalAdvance(QLatin1Char('0')) + 4,
                                   titles.horizontalAdvance(f->displayName()) + 4);
        setColumnWidth(c, width);
    }
}

void DBGrid::syncCurrent(bool centre)
{
    const data::DataSet* set = dataSet();
    if (!set)
        return;
    const int row = set->isActive() ? set->currentIndex() : -1;
    if (row < 0 || m_model->columnCount() == 0)
        return;
    const int column = std::max(currentIndex().column(), 0);
    m_syncing = true;
    setCurrentIndex(m_model->index(row, column));
    m_syncing = false;
    scrollTo(m_model->index(row, column), centre ? PositionAtCenter : EnsureVisible);
}

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    data::DataSet* set = dataSet();
    if (m_syncing || !set || !current.isValid() || current.row() == set->currentIndex())
        return;
    try {
        set->moveTo(current.row());
    } catch (...) {
        syncCurrent(false); // the row could not be left: stay on it
        throw;
    }
    syncCurrent(false);
}

bool DBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    const bool opening = state() != EditingState && index.isValid() && (m_model->flags(index) & Qt::ItemIsEditable)
        && (editTriggers() & trigger);
    if (opening && m_source && trigger != SelectedClicked && trigger != CurrentChanged)
        m_source->edit();
    return QTableView::edit(index, trigger, event);
}

bool DBGrid::event(QEvent* e)
{
    // The grid keeps Tab for itself.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(k);
            return true;
        }
    }
    return QTableView::event(e);
}

void DBGrid::moveCell(bool forward)
{
    data::DataSet* set = dataSet();
    const int columns = m_model->columnCount();
    if (!set || columns == 0)
        return;
    QModelIndex cur = currentIndex();
    int row = std::max(cur.row(), 0);
    int column = cur.isValid() ? cur.column() : 0;
    if (forward) {
        if (++column >= columns) {
            column = 0;
            if (row + 1 >= m_model->rowCount()) {
                if (set->state() == data::DataSetState::Insert && !set->isModified())
                    return;
                set->append();
                row = set->currentIndex();
            } else {
                ++row;
            }
        }
    } else if (--column < 0) {
        if (row == 0)
            return;
        column = columns - 1;
        --row;
    }
    setCurrentIndex(m_model->index(row, column));
}

namespace {
// Keys that act on the grid rather than on the text of a cell.
bool leavesCell(const QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Tab: case Qt::Key_Backtab: case Qt::Key_Return: case Qt::Key_Enter:
    case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_PageUp: case Qt::Key_PageDown:
    case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Home: case Qt::Key_End: case Qt::Key_Insert:
        return true;
    default:
        return false;
    }
}
} // namespace

void DBGrid::keyPressEvent(QKeyEvent* e)
{
    // Keys reach here from an open cell editor when the editor has no use for them: such a
    // key leaves the cell, once its text is written.
    if (Edit* editor = openEditor(); editor && leavesCell(e)) {
        const bool left = leaveCell(editor);
        if (!left || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            e->accept(); // Enter ends the editing and stays on the cell
            return;
        }
    }
    data::DataSet* set = dataSet();
    if (!set || !set->isActive()) {
        QTableView::keyPressEvent(e);
        return;
    }
    const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    // A key of the keypad does what the same key does elsewhere.
    const Qt::KeyboardModifiers modifiers = e->modifiers() & ~Qt::KeypadModifier;
    if (e->key() == Qt::Key_Tab && plain) {
        moveCell(!(e->modifiers() & Qt::ShiftModifier));
    } else if (e->key() == Qt::Key_Backtab && plain) {
        moveCell(false);
    } else if (e->key() == Qt::Key_Insert && modifiers == Qt::NoModifier) {
        set->insert();
    } else if (e->key() == Qt::Key_Delete && (e->modifiers() & Qt::ControlModifier)) {
        if (!set->isEmpty() && confirmDeleteRecord())
            set->remove();
    } else if (e->key() == Qt::Key_Escape) {
        set->cancel();
    } else if (e->key() == Qt::Key_Down && modifiers == Qt::NoModifier
               && currentIndex().row() + 1 >= m_model->rowCount()) {
        // Moving down past the last row appends, unless that row is a blank new one.
        if (!(set->state() == data::DataSetState::Insert && !set->isModified()) && set->canModify())
            set->append();
    } else {
        QTableView::keyPressEvent(e);
    }
}

void DBGrid::focusOutEvent(QFocusEvent* e)
{
    QTableView::focusOutEvent(e);
    data::DataSet* set = dataSet();
    const bool left = e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason;
    QWidget* now = QApplication::focusWidget();
    const bool intoOwnEditor = now && isAncestorOf(now);
    if (left && !intoOwnEditor && set && set->state() == data::DataSetState::Insert && !set->isModified())
        set->cancel();
}

} // namespace controls
