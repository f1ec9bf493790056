// The data set's life: design-time settings, fields and observers, open (reading every row and
// binding the fields, refusing values its fields cannot hold) and close, and reading rows
// straight from the store. Order and views: datasetorder.cpp; moves: datasetmoves.cpp; editing:
// datasetediting.cpp; stored values: datasetvalues.cpp; rows changed elsewhere: datasetpeers.cpp.
#include "data/dataset/columncheck.h"
#include "data/dataset/dataset.h"
#include "data/dataset/dataset_p.h"
#include "data/dataset/openstore.h"
#include "data/store/storesql.h"

#include <algorithm>

namespace data {

DataSet::DataSet(const QString& name, Kind kind) : m_name(name), m_kind(kind) {}

DataSet::~DataSet()
{
    tablepeers::leave(this);
    if (m_master)
        std::erase(m_master->m_details, this);
    for (DataSet* d : m_details)
        d->m_master = nullptr;
}

void DataSet::setParameter(const QString& name, const QString& text)
{
    for (auto& p : m_params)
        if (p.first == name) {
            p.second = text;
            return;
        }
    m_params.emplace_back(name, text);
}

void DataSet::setIndexFieldNames(const QString& columns)
{
    m_indexFields = columns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

void DataSet::setMaster(DataSet* master, const QString& masterField, const QString& linkColumn)
{
    if (m_master)
        std::erase(m_master->m_details, this);
    m_master = master;
    m_masterField = masterField;
    m_linkColumn = linkColumn;
    if (master)
        master->m_details.push_back(this);
}

Field* DataSet::addField(const QString& name, FieldKind kind, int size)
{
    m_fields.push_back(std::make_unique<Field>(this, name, kind, size, false));
    m_fields.back()->m_index = int(m_fields.size() - 1);
    return m_fields.back().get();
}

Field* DataSet::addCalculatedField(const QString& name)
{
    m_fields.push_back(std::make_unique<Field>(this, name, FieldKind::Double, 0, true));
    m_fields.back()->m_index = int(m_fields.size() - 1);
    return m_fields.back().get();
}

int DataSet::addObserver(Observer observer)
{
    m_observers.emplace_back(m_nextObserver, std::move(observer));
    return m_nextObserver++;
}

void DataSet::removeObserver(int handle)
{
    std::erase_if(m_observers, [handle](const auto& o) { return o.first == handle; });
}

void DataSet::notify(DataEvent event, const Field* field)
{
    // By index: an observer may add or remove observers while it runs.
    for (size_t i = 0; i < m_observers.size(); ++i) {
        const int handle = m_observers[i].first;
        Observer copy = m_observers[i].second;
        copy(event, field);
        if (i < m_observers.size() && m_observers[i].first != handle)
            --i;
    }
}

bool DataSet::canModify() const { return isActive() && !m_readOnly; }

void DataSet::fail(const QString& message) const { throw DataError(m_name + QStringLiteral(": ") + message); }

void DataSet::requireActive() const
{
    if (!isActive())
        fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

Field* DataSet::findField(const QString& name) const
{
    for (const auto& f : m_fields)
        if (f->fieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

Field* DataSet::fieldByName(const QString& name) const
{
    Field* f = findField(name);
    if (!f)
        fail(QStringLiteral("Field '%1' not found").arg(name));
    return f;
}

// ---- open and close ----

void DataSet::setActive(bool active)
{
    if (active)
        open();
    else
        close();
}

void DataSet::open()
{
    if (isActive())
        return;
    try {
        m_store = openStore(m_connectionString);
        readTable(*m_store);
    } catch (...) {
        const bool dynamic = m_dynamicFields;
        close();
        if (dynamic)
            m_fields.clear();
        throw;
    }
    m_readOnly = m_store->isReadOnly() || m_kind == Kind::Query;
    applyOrder();
    if (m_kind == Kind::Table)
        tablepeers::join(this, m_store->fileName(), m_table);
    m_state = DataSetState::Browse;
    m_modified = false;
    m_selection.reset();
    if (m_master && m_master->isActive() && !m_linkColumn.isEmpty())
        m_selection = linkKey();
    selectAll();
    notify(DataEvent::ActiveChanged);
    afterMasterChange();
}

void DataSet::readTable(StoreConnection& store)
{
    m_rows.clear();
    RowCollector sink;
    int columnCount = 0;
    std::vector<std::optional<FieldKind>> columnKind; // none: no field shows the column
    sink.onColumns = [&](const std::vector<StoreColumn>& columns) {
        m_columns = columns;
        columnCount = int(columns.size());
        if (m_fields.empty()) {
            // No declared fields: one field per column, of the kind the store reports.
            m_dynamicFields = true;
            for (const auto& c : columns) {
                int size = 0;
                const FieldKind kind = kindOfDeclType(c.declType, c.autoIncrement, &size);
                addField(c.name, kind, size);
            }
        }
        m_fieldColumn.assign(m_fields.size(), -1);
        for (const auto& f : m_fields) {
            if (f->isCalculated())
                continue;
            QString refusal;
            const int col = fieldColumn(f->fieldName(), f->kind(), columns, &refusal);
            if (col < 0)
                fail(refusal);
            m_fieldColumn[size_t(f->index())] = col;
        }
        m_columnField.assign(size_t(columnCount), -1);
        for (size_t i = 0; i < m_fieldColumn.size(); ++i)
            if (m_fieldColumn[i] >= 0)
                m_columnField[size_t(m_fieldColumn[i])] = int(i);
        // Each column's field kind, worked out once rather than for every row.
        columnKind.assign(size_t(columnCount), std::nullopt);
        for (size_t c = 0; c < size_t(columnCount); ++c)
            if (m_columnField[c] >= 0)
                columnKind[c] = m_fields[size_t(m_columnField[c])]->kind();
    };
    auto refuse = [&](qint64 rowid, int c, const RawValue* values) {
        const StoreColumn& column = m_columns[size_t(c)];
        const int f = m_columnField[size_t(c)];
        const QString field = f >= 0 ? m_fields[size_t(f)]->fieldName() : column.name;
        const QString tail = QStringLiteral("存有無法讀取的值「%1」，無法開啟；請先用資料庫工具修正這筆資料").arg(rawText(values[c]));
        if (m_kind == Kind::Table)
            throw DataError(QStringLiteral("資料表 %1 第 %2 筆資料（rowid %3）的欄位 %4 ").arg(m_table).arg(m_rows.size() + 1).arg(rowid).arg(field)
                            + tail);
        // A query's row is no stored row: its value is named by the table it is read from, that
        // table's rowid where the query reads it too, and the column there.
        if (column.table.isEmpty())
            throw DataError(QStringLiteral("%1 第 %2 筆資料的欄位 %3 ").arg(m_name).arg(m_rows.size() + 1).arg(field) + tail);
        for (int k = 0; k < columnCount; ++k) {
            const StoreColumn& key = m_columns[size_t(k)];
            if (key.rowid && key.table == column.table && values[k].type == RawValue::Integer)
                throw DataError(QStringLiteral("資料表 %1 中 rowid %2 的欄位 %3 ").arg(column.table).arg(values[k].i).arg(column.origin)
                                + tail);
        }
        throw DataError(QStringLiteral("資料表 %1 的欄位 %2（%3 第 %4 筆資料）")
                            .arg(column.table, column.origin, m_name).arg(m_rows.size() + 1)
                        + tail);
    };
    sink.onRow = [&](qint64 rowid, const RawValue* values) {
        // Each value must fit its field and read back exactly: every column is compared when the
        // row is saved or deleted, so binary data or text that is not UTF-8 would make it unchangeable.
        for (int c = 0; c < columnCount; ++c)
            if (!readable(values[c], columnKind[size_t(c)]))
                refuse(rowid, c, values);
        m_rows.add(rowid, values, columnCount);
    };
    if (m_kind == Kind::Table)
        store.readTable(m_table, sink);
    else
        store.runQuery(store.dialect() == StoreDialect::Server ? m_serverSql : m_sql, m_params, sink);
    if (m_fieldColumn.size() != m_fields.size())
        sink.onColumns(m_columns); // a query without rows still binds its fields
}

void DataSet::close()
{
    const bool wasActive = isActive();
    tablepeers::leave(this);
    m_store.reset();
    m_changeTableReady = false;
    m_state = DataSetState::Inactive;
    m_modified = false;
    m_bof = m_eof = false;
    m_rows.clear();
    m_order.clear();
    m_order.shrink_to_fit();
    setView({});
    m_viewPos.clear();
    m_viewPos.shrink_to_fit();
    m_searchView.clear();
    m_searchColumn = -1;
    m_selection.reset();
    m_pos = -1;
    m_current.clear();
    m_written.clear();
    m_editBase.clear();
    m_editedRowGone = false;
    m_askStoreAgain = false;
    m_columns.clear();
    m_fieldColumn.clear();
    m_columnField.clear();
    if (m_dynamicFields) {
        m_fields.clear();
        m_dynamicFields = false;
    }
    if (wasActive)
        notify(DataEvent::ActiveChanged);
}

std::vector<QStringList> DataSet::storedRows(const QString& column, const QString& text, const QStringList& columns) const
{
    requireActive();
    QStringList selected;
    for (const QString& c : columns)
        selected << quoted(c);
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = :text ORDER BY %4")
                            .arg(selected.join(QLatin1Char(',')), quoted(m_table), quoted(column),
                                 storesql::rowKey(m_store->dialect(), m_table));
    std::vector<QStringList> out;
    RowCollector sink;
    sink.onRow = [&](qint64, const RawValue* values) {
        QStringList row;
        for (qsizetype c = 0; c < columns.size(); ++c)
            row << rawText(values[c]);
        out.push_back(row);
    };
    m_store->runQuery(sql, {{QStringLiteral("text"), text}}, sink);
    return out;
}

size_t DataSet::memoryUsed() const
{
    return m_rows.memoryUsed() + (m_order.capacity() + m_view.capacity() + m_searchView.capacity()) * sizeof(uint32_t)
        + m_viewPos.capacity() * sizeof(int32_t);
}

} // namespace data
