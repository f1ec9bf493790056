// Rows of another table that refer to a data set's rows by value: a save that changes the
// value moves them along when the user says so, in the same transaction; never onto a value
// another row holds, nor off one another row shares.
#include "data/dataset/changehook.h"
#include "data/dataset/dataset.h"
#include "data/dataset/dataset_p.h"
#include "data/store/storesql.h"

#include <algorithm>

namespace data {

void DataSet::setReferencedBy(const QString& column, const QString& table, const QString& refColumn,
                              const QString& nameColumn)
{
    m_refColumn = column;
    m_refTable = table;
    m_refTableColumn = refColumn;
    m_refNameColumn = nameColumn;
}

QStringList DataSet::otherHolders(const QString& value, qint64 self)
{
    const QString key = storesql::rowKey(m_store->dialect(), m_table);
    const QString name = m_refNameColumn.isEmpty() ? key : quoted(m_refNameColumn);
    QStringList names;
    RowCollector sink;
    sink.onRow = [&](qint64, const RawValue* values) {
        const QVariant v = RowStore::toVariant(values[0]);
        names << (v.isValid() ? v.toString() : QString());
    };
    m_store->runQuery(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = :value AND %4 <> CAST(:self AS INTEGER) ORDER BY %4")
                          .arg(name, quoted(m_table), quoted(m_refColumn), key),
                      {{QStringLiteral("value"), value}, {QStringLiteral("self"), QString::number(self)}}, sink);
    return names;
}

QString DataSet::readOnlyReason() const { return m_store ? m_store->readOnlyReason() : QString(); }

std::optional<DataSet::Renumbering> DataSet::askRenumber(const std::vector<ColumnValue>& changed)
{
    if (m_refTable.isEmpty() || m_state != DataSetState::Edit)
        return std::nullopt;
    const int column = columnOf(m_refColumn);
    const auto written = std::find_if(changed.begin(), changed.end(), [&](const ColumnValue& c) {
        return c.column.compare(m_refColumn, Qt::CaseInsensitive) == 0;
    });
    if (column < 0 || written == changed.end())
        return std::nullopt;
    const QVariant& old = m_editBase[size_t(column)];
    // Rows that refer by an empty value refer to no row, and moving rows to an empty value would
    // leave them without one.
    Renumbering r{old.isValid() ? old.toString() : QString(), written->value.isValid() ? written->value.toString() : QString()};
    if (r.from.isEmpty() || r.to.isEmpty() || r.from == r.to)
        return std::nullopt;
    int count = 0;
    RowCollector sink;
    sink.onRow = [&](qint64, const RawValue* values) { count = int(values[0].i); };
    m_store->runQuery(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = :from").arg(quoted(m_refTable), quoted(m_refTableColumn)),
                      {{QStringLiteral("from"), r.from}}, sink);
    // Another row holding either number: the referring rows stay, as moving them would give
    // them to that row, or take its rows along with this one's.
    const qint64 self = currentRowId();
    HeldValue held{r.from, r.to, count, otherHolders(r.to, self), count > 0 ? otherHolders(r.from, self) : QStringList()};
    if (!held.toHeldBy.isEmpty() || !held.fromSharedWith.isEmpty()) {
        if (onRenumberHeld && onRenumberHeld(held) == Renumber::Cancel)
            throw Abort();
        return std::nullopt;
    }
    if (count == 0 || !onRenumber)
        return std::nullopt;
    switch (onRenumber(r.from, r.to, count)) {
    case Renumber::Move: return r;
    case Renumber::Keep: return std::nullopt;
    case Renumber::Cancel: break;
    }
    throw Abort();
}

std::vector<qint64> DataSet::moveReferences(const Renumbering& r, const ChangeHook* record)
{
    // Asked again inside the save's transaction: a number taken meanwhile at another desk keeps
    // its rows apart, and the save waits for the question to be asked again.
    const qint64 self = currentRowId();
    if (!otherHolders(r.to, self).isEmpty() || !otherHolders(r.from, self).isEmpty())
        throw DataError(QStringLiteral("編號「%1」或「%2」剛在別處存給了另一筆資料，這次沒有存檔；請再%3，重新回答要不要一併改編號")
                            .arg(r.from, r.to, m_saveWording));
    if (record && !record->records(m_refTable))
        record = nullptr;
    // The record names each moved row by its serial as well (a pay record's).
    const QString serial = record ? record->serialColumn(m_refTable) : QString();
    std::vector<qint64> rowids;
    std::vector<QVariant> serials;
    RowCollector sink;
    sink.onRow = [&](qint64, const RawValue* values) {
        rowids.push_back(values[0].i);
        serials.push_back(serial.isEmpty() ? QVariant() : RowStore::toVariant(values[1]));
    };
    const QString key = storesql::rowKey(m_store->dialect(), m_refTable);
    m_store->runQuery(QStringLiteral("SELECT %3%4 FROM %1 WHERE %2 = :from ORDER BY %3")
                          .arg(quoted(m_refTable), quoted(m_refTableColumn), key, serial.isEmpty() ? QString() : QStringLiteral(", ") + quoted(serial)),
                      {{QStringLiteral("from"), r.from}}, sink);
    QStringList columns{m_refTableColumn};
    if (!serial.isEmpty())
        columns << serial;
    for (size_t i = 0; i < rowids.size(); ++i) {
        m_store->updateRow(m_refTable, rowids[i], {{m_refTableColumn, r.from}}, {{m_refTableColumn, r.to}});
        if (record)
            record->record(*m_store, m_refTable, ChangeAction::Update, rowids[i], columns, {r.from, serials[i]}, {r.to, serials[i]});
    }
    return rowids;
}

void DataSet::tellReferencesMoved(const std::vector<qint64>& rowids)
{
    const QString file = m_store->fileName();
    std::vector<StoreColumn> columns;
    RowCollector sink;
    sink.onColumns = [&](const std::vector<StoreColumn>& c) { columns = c; };
    sink.onRow = [&](qint64 rowid, const RawValue* values) { tablepeers::storedIn(file, m_refTable, rowid, columns, values); };
    for (qint64 rowid : rowids) {
        try {
            m_store->readRow(m_refTable, rowid, sink);
        } catch (const DataError&) {
            // Stored already; a data set that misses the change is checked at its own save.
        }
    }
}

} // namespace data
