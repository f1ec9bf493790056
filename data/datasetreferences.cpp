// Rows of another table that refer to a data set's rows by value: a save that changes the
// value moves them along when the user says so, in the same transaction.
#include "changes.h"
#include "dataset.h"
#include "storesql.h"
#include "dataset_p.h"

#include <algorithm>

namespace data {

void DataSet::setReferencedBy(const QString& column, const QString& table, const QString& refColumn)
{
    m_refColumn = column;
    m_refTable = table;
    m_refTableColumn = refColumn;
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
    if (count == 0 || !onRenumber)
        return std::nullopt;
    switch (onRenumber(r.from, r.to, count)) {
    case Renumber::Move: return r;
    case Renumber::Keep: return std::nullopt;
    case Renumber::Cancel: break;
    }
    throw Abort();
}

std::vector<qint64> DataSet::moveReferences(const Renumbering& r, bool record)
{
    record = record && recordsChanges(m_refTable);
    // The record names each moved pay record by its serial as well.
    const QString serial = record ? serialColumnOf(m_refTable) : QString();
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
            recordChange(*m_store, m_refTable, ChangeAction::Update, rowids[i], columns, {r.from, serials[i]}, {r.to, serials[i]});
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
