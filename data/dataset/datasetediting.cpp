// Editing: a new row or an edit of the current one, the edit buffer the fields write into,
// and post, cancel and delete. A save checks only the columns it writes against the row as it
// was when editing began; a refusal because of another writer is told in datasetpeers.cpp.
#include "data/dataset/changehook.h"
#include "data/dataset/dataset.h"
#include "data/dataset/dataset_p.h"

#include <algorithm>

namespace data {

void DataSet::requireWritable() const
{
    if (m_readOnly)
        fail(QStringLiteral("Cannot modify a read-only dataset"));
}

void DataSet::append()
{
    requireActive();
    settle();
    requireWritable();
    startNewRow(int(m_view.size()));
}

void DataSet::insert()
{
    requireActive();
    settle();
    requireWritable();
    startNewRow(std::max(m_pos, 0));
}

void DataSet::startNewRow(int at)
{
    m_prevPos = m_pos;
    m_pos = at;
    m_state = DataSetState::Insert;
    m_askStoreAgain = false;
    m_current.assign(m_fields.size(), QVariant());
    m_written.assign(m_fields.size(), false);
    // Bound controls learn of the new row before anything is written into it.
    notify(DataEvent::LayoutChanged);
    notify(DataEvent::StateChanged);
    try {
        if (m_master && m_master->isActive() && !m_linkColumn.isEmpty()) {
            Field* link = findField(m_linkColumn);
            const Field* masterField = m_master->findField(m_masterField);
            if (link && masterField && m_master->currentIndex() >= 0)
                writeField(link, masterField->value());
        }
        if (onNewRecord)
            onNewRecord(*this);
    } catch (...) {
        m_state = DataSetState::Browse;
        m_pos = m_prevPos;
        m_modified = false;
        loadCurrent();
        notify(DataEvent::LayoutChanged);
        notify(DataEvent::StateChanged);
        throw;
    }
    m_modified = false;
    afterMasterChange();
}

void DataSet::edit()
{
    requireActive();
    if (isEditing())
        return;
    if (m_view.empty()) {
        insert();
        return;
    }
    requireWritable();
    // Details settle first: a refused save there leaves this data set as it was.
    for (DataSet* d : m_details)
        if (d->isActive())
            d->settle();
    m_state = DataSetState::Edit;
    m_written.assign(m_fields.size(), false);
    m_modified = false;
    m_editBase = RowStore::cells(m_rows.row(m_view[size_t(m_pos)]), int(m_columns.size()));
    m_editedRowGone = false;
    runCalc();
    notify(DataEvent::StateChanged);
    notify(DataEvent::RecordChanged);
    afterMasterChange();
}

void DataSet::writeField(Field* field, const QVariant& value)
{
    if (field->isCalculated()) {
        if (!m_inCalc)
            throw DataError(QStringLiteral("Field '%1' cannot be modified").arg(field->displayName()));
        m_current[size_t(field->index())] = value.isValid() ? QVariant(value.toDouble()) : QVariant();
        return;
    }
    if (field->kind() == FieldKind::AutoInc)
        throw DataError(QStringLiteral("Field '%1' cannot be modified").arg(field->displayName()));
    if (!isEditing())
        fail(QStringLiteral("Dataset not in edit or insert mode"));
    QVariant v;
    if (value.isValid()) {
        switch (field->kind()) {
        case FieldKind::Double: v = value.toDouble(); break;
        case FieldKind::Integer: v = value.toLongLong(); break;
        case FieldKind::DateTime: v = value.toDateTime(); break;
        case FieldKind::WideText: {
            const QString s = value.toString();
            v = field->size() > 0 ? firstCharacters(s, field->size()) : s;
            break;
        }
        case FieldKind::AutoInc: break;
        }
    }
    // A detail that follows this field settles before the value changes, so a refused save
    // there leaves this row as it was.
    for (DataSet* d : m_details)
        if (d->isActive() && d->m_masterField.compare(field->fieldName(), Qt::CaseInsensitive) == 0)
            d->settle();
    const size_t i = size_t(field->index());
    m_current[i] = v;
    m_written[i] = true;
    m_modified = true;
    runCalc();
    notify(DataEvent::RecordChanged, field);
    for (const auto& f : m_fields)
        if (f->isCalculated())
            notify(DataEvent::RecordChanged, f.get());
    for (DataSet* d : m_details)
        if (d->m_masterField.compare(field->fieldName(), Qt::CaseInsensitive) == 0)
            d->reselect();
}

QVariant DataSet::storedValue(const Field* field) const
{
    const int col = m_fieldColumn.empty() ? -1 : m_fieldColumn[size_t(field->index())];
    if (col < 0 || m_state == DataSetState::Insert || m_pos < 0 || size_t(m_pos) >= m_view.size())
        return {};
    return fromRaw(field->kind(), RowStore::raw(m_rows.row(m_view[size_t(m_pos)]), col));
}

std::vector<ColumnValue> DataSet::originalColumns(const RowStore::Row& row) const
{
    std::vector<ColumnValue> out;
    const auto cells = RowStore::cells(row, int(m_columns.size()));
    out.reserve(cells.size());
    for (size_t c = 0; c < cells.size(); ++c)
        out.push_back({m_columns[c].name, cells[c]});
    return out;
}

std::vector<ColumnValue> DataSet::writtenColumns() const
{
    std::vector<ColumnValue> out;
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_written[i] && m_fieldColumn[i] >= 0)
            out.push_back({m_columns[size_t(m_fieldColumn[i])].name, toStored(m_fields[i]->kind(), m_current[i])});
    return out;
}

void DataSet::post()
{
    if (isEditing())
        notify(DataEvent::UpdateRecord);
    if (!isEditing())
        fail(QStringLiteral("Dataset not in edit or insert mode"));
    for (DataSet* d : m_details)
        if (d->isActive())
            d->settle();
    if (m_state == DataSetState::Insert && m_askStoreAgain && onStoreAgain) {
        switch (onStoreAgain(*this)) {
        case StoreAgain::Store: break;
        case StoreAgain::Drop: cancel(); return;
        case StoreAgain::Cancel: throw Abort();
        }
    }
    if (beforePost)
        beforePost(*this);
    const auto changed = writtenColumns();
    uint32_t stored = RowStore::kNone;
    if (m_state == DataSetState::Insert) {
        const ChangeHook* const record = startChangeRecord();
        qint64 rowid = 0;
        std::optional<std::vector<QVariant>> readBack;
        const auto write = [&] {
            rowid = m_store->insertRow(m_table, changed);
            // Read the row back: the store fills the columns nobody wrote (u_sn among them).
            RowCollector sink;
            sink.onRow = [&](qint64, const RawValue* values) {
                std::vector<QVariant> cells;
                cells.reserve(m_columns.size());
                for (size_t c = 0; c < m_columns.size(); ++c)
                    cells.push_back(RowStore::toVariant(values[c]));
                readBack = std::move(cells);
            };
            try {
                m_store->readRow(m_table, rowid, sink);
            } catch (const DataError&) {
                // The row is stored; keep what was written rather than leave it pending to be added twice.
                readBack.reset();
            }
            if (!readBack) {
                std::vector<QVariant> cells(m_columns.size());
                for (const auto& c : changed)
                    cells[size_t(columnOf(c.column))] = c.value;
                readBack = std::move(cells);
            }
            if (record)
                record->record(*m_store, m_table, ChangeAction::Insert, rowid, columnNames(), {}, *readBack);
        };
        if (record)
            m_store->transaction(write);
        else
            write();
        const uint32_t added = m_rows.add(rowid, *readBack);
        // A detail whose master presents no row presents none, not even the row it just stored.
        const bool presentsNone = m_selection && !m_selection->has_value();
        if (presentsNone) {
            m_pos = -1;
        } else {
            m_view.insert(m_view.begin() + std::clamp(m_pos, 0, int(m_view.size())), added);
            renumberView(size_t(std::max(m_pos, 0)));
        }
        placeInOrder(added, true);
        placeInSearchView(added, true);
        m_state = DataSetState::Browse;
        m_modified = false;
        m_askStoreAgain = false;
        m_bof = m_eof = presentsNone;
        loadCurrent();
        notify(DataEvent::StateChanged);
        notify(DataEvent::LayoutChanged);
        stored = added;
    } else {
        if (changed.empty() && m_editedRowGone) {
            cancel(); // nothing to store, and the row was deleted elsewhere: it leaves
            return;
        }
        const uint32_t rowIndex = m_view[size_t(m_pos)];
        if (!changed.empty()) {
            const auto renumbering = askRenumber(changed);
            // Checked against the written columns only, as they were when editing began: what
            // was stored meanwhile in the other columns is kept, not overwritten.
            std::vector<ColumnValue> original;
            original.reserve(changed.size());
            for (const auto& c : changed)
                original.push_back({c.column, m_editBase[size_t(columnOf(c.column))]});
            std::vector<qint64> moved;
            const ChangeHook* const record = startChangeRecord();
            // The row as stored before and after: the written columns held what editing began with.
            const qint64 rowid = m_rows.row(rowIndex).rowid;
            auto before = RowStore::cells(m_rows.row(rowIndex), int(m_columns.size()));
            auto cells = before;
            for (size_t i = 0; i < changed.size(); ++i) {
                const auto column = size_t(columnOf(changed[i].column));
                before[column] = original[i].value;
                cells[column] = changed[i].value;
            }
            try {
                const auto write = [&] {
                    m_store->updateRow(m_table, rowid, original, changed);
                    if (record)
                        record->record(*m_store, m_table, ChangeAction::Update, rowid, columnNames(), before, cells);
                    if (renumbering)
                        moved = moveReferences(*renumbering, record);
                };
                if (record && !renumbering)
                    m_store->updateRowAdding(m_table, rowid, original, changed,
                                             {record->table(),
                                              record->rows(*m_store, m_table, ChangeAction::Update, rowid, columnNames(), before, cells)});
                else if (renumbering)
                    m_store->transaction(write);
                else
                    write();
            } catch (const RowConflictError&) {
                refuseStale(rowIndex);
            }
            // The referring rows first: a data set that follows this row then finds them moved.
            tellReferencesMoved(moved);
            takeStored(rowIndex, cells);
            stored = rowIndex;
        }
        m_state = DataSetState::Browse;
        m_modified = false;
        loadCurrent();
        notify(DataEvent::StateChanged);
        notify(DataEvent::RecordChanged);
    }
    if (stored != RowStore::kNone)
        tellStored(stored);
    editingEnded();
}

const ChangeHook* DataSet::startChangeRecord()
{
    const ChangeHook* hook = changeHook();
    if (m_kind != Kind::Table || !hook || !hook->records(m_table))
        return nullptr;
    // Made once per open, outside the save's transaction: a save refused later keeps an empty table.
    if (!m_changeTableReady) {
        hook->prepare(*m_store);
        m_changeTableReady = true;
    }
    return hook;
}

QStringList DataSet::columnNames() const
{
    QStringList names;
    names.reserve(qsizetype(m_columns.size()));
    for (const auto& c : m_columns)
        names << c.name;
    return names;
}

void DataSet::cancel()
{
    if (!isEditing())
        return;
    for (DataSet* d : m_details)
        if (d->isActive())
            d->settle();
    const bool wasInsert = m_state == DataSetState::Insert;
    const bool gone = !wasInsert && m_editedRowGone;
    m_state = DataSetState::Browse;
    m_modified = false;
    m_editedRowGone = false;
    m_askStoreAgain = false;
    if (wasInsert) {
        m_pos = m_view.empty() ? -1 : std::clamp(m_prevPos, 0, int(m_view.size()) - 1);
        if (m_view.empty())
            m_bof = m_eof = true;
    }
    if (gone) {
        // Deleted elsewhere while it was being edited: it leaves now, as after a delete.
        dropRow(m_view[size_t(m_pos)]);
        m_bof = m_eof = m_view.empty();
    }
    loadCurrent();
    notify(DataEvent::StateChanged);
    notify(wasInsert || gone ? DataEvent::LayoutChanged : DataEvent::RecordChanged);
    editingEnded();
}

void DataSet::remove()
{
    requireActive();
    for (DataSet* d : m_details)
        if (d->isActive())
            d->settle();
    if (m_state == DataSetState::Insert) {
        cancel();
        return;
    }
    if (m_view.empty())
        fail(QStringLiteral("Cannot perform this operation on an empty dataset"));
    const uint32_t rowIndex = m_view[size_t(m_pos)];
    const qint64 rowid = m_rows.row(rowIndex).rowid;
    try {
        const ChangeHook* const record = startChangeRecord();
        const auto write = [&] {
            m_store->deleteRow(m_table, rowid, originalColumns(m_rows.row(rowIndex)));
            if (record)
                record->record(*m_store, m_table, ChangeAction::Delete, rowid, columnNames(),
                             RowStore::cells(m_rows.row(rowIndex), int(m_columns.size())), {});
        };
        if (record)
            m_store->transaction(write);
        else
            write();
    } catch (const RowConflictError&) {
        if (const auto cells = readStored(rowid)) {
            // Changed elsewhere since it was read: show what is stored and let a second delete decide.
            takeStored(rowIndex, *cells);
            if (m_state == DataSetState::Edit) {
                m_editBase = *cells;
                m_editedRowGone = false;
                showStoredBesideTyped(rowIndex);
            } else {
                loadCurrent();
                notify(DataEvent::RecordChanged);
            }
            tellStored(rowIndex);
            followMaster();
            throw DataError(QStringLiteral("這筆資料在讀取後已在別處被變更，這次沒有刪除。畫面已改為目前存放的內容；再刪除一次就會刪除這筆資料"));
        }
        // Deleted elsewhere already: what was asked is done.
    }
    dropRow(rowIndex); // the following row becomes current, or the preceding one at the end
    const bool wasEdit = m_state == DataSetState::Edit;
    m_state = DataSetState::Browse;
    m_modified = false;
    m_editedRowGone = false;
    m_bof = m_eof = m_view.empty();
    loadCurrent();
    if (wasEdit)
        notify(DataEvent::StateChanged);
    notify(DataEvent::LayoutChanged);
    tablepeers::deleted(this, rowid);
    editingEnded();
}

} // namespace data
