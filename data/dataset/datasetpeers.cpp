// Rows changed elsewhere. The data set's side of tablepeers.h: rows that another data set of
// the same file and table stored or deleted join, change or leave here as that data set's own
// would. And a save or delete refused because its row changed or left meanwhile: the row is
// read again and shown beside what was typed, so that the next save or delete decides.
#include "data/dataset/dataset.h"
#include "data/dataset/dataset_p.h"

#include <algorithm>
#include <cstring>

namespace data {

namespace {

bool sameValue(const RawValue& a, const RawValue& b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case RawValue::Integer: return a.i == b.i;
    case RawValue::Real: return a.d == b.d;
    case RawValue::Text: return a.size == b.size && std::memcmp(a.text, b.text, size_t(a.size)) == 0;
    default: return true;
    }
}

// The same stored bits: a row read again unchanged is no change (-0.0 against 0.0 is one).
bool sameBits(const RawValue& a, const RawValue& b)
{
    if (a.type == RawValue::Real && b.type == RawValue::Real)
        return std::memcmp(&a.d, &b.d, sizeof a.d) == 0;
    return sameValue(a, b);
}

} // namespace

void DataSet::tellStored(uint32_t rowIndex)
{
    // Views into this data set's own row store, whose blocks never move.
    const RowStore::Row& row = m_rows.row(rowIndex);
    std::vector<RawValue> values(m_columns.size());
    RowStore::forEachCell(row, int(values.size()), [&](int c, const RawValue& v) { values[size_t(c)] = v; });
    tablepeers::stored(this, row.rowid, m_columns, values.data());
}

bool DataSet::takeStored(uint32_t rowIndex, const RawValue* cells)
{
    const RowStore::Row& row = m_rows.row(rowIndex);
    auto changes = [&](int column) { return column >= 0 && !sameValue(RowStore::raw(row, column), cells[column]); };
    const bool orderMoves = std::any_of(m_orderColumns.begin(), m_orderColumns.end(), changes);
    const bool searchMoves = changes(m_searchColumn);
    m_rows.replace(rowIndex, cells, int(m_columns.size()));
    if (orderMoves)
        placeInOrder(rowIndex);
    if (searchMoves)
        placeInSearchView(rowIndex);
    return orderMoves;
}

bool DataSet::takeStored(uint32_t rowIndex, const std::vector<QVariant>& cells)
{
    std::vector<QByteArray> keep;
    return takeStored(rowIndex, RowStore::toRaw(cells, keep).data());
}

bool DataSet::inSelection(uint32_t rowIndex) const
{
    if (!m_selection)
        return true;
    const int linkCol = columnOf(m_linkColumn);
    if (!m_selection->has_value() || linkCol < 0)
        return false;
    const QByteArray key = (**m_selection).toUtf8();
    const RawValue v = RowStore::raw(m_rows.row(rowIndex), linkCol);
    return v.type == RawValue::Text && v.size == key.size() && std::memcmp(v.text, key.constData(), size_t(v.size)) == 0;
}

void DataSet::present(uint32_t rowIndex)
{
    auto at = m_view.end();
    if (!m_orderColumns.empty())
        at = std::upper_bound(m_view.begin(), m_view.end(), rowIndex,
                              [&](uint32_t a, uint32_t b) { return compareRows(a, b) < 0; });
    const int p = int(at - m_view.begin());
    m_view.insert(at, rowIndex);
    renumberView(size_t(p));
    // In insert state m_pos is the new row's place, before the row presented there.
    if (m_state == DataSetState::Insert ? p < m_pos : p <= m_pos)
        ++m_pos;
    if (p <= m_prevPos)
        ++m_prevPos;
}

void DataSet::unpresent(uint32_t rowIndex)
{
    const int q = m_viewPos[rowIndex];
    m_view.erase(m_view.begin() + q);
    m_viewPos[rowIndex] = -1;
    renumberView(size_t(q));
    // The current row taken out: the following one, or the preceding one at the end, as after a delete.
    if (q < m_pos || (m_state != DataSetState::Insert && m_pos >= int(m_view.size())))
        --m_pos;
    if (q < m_prevPos)
        --m_prevPos;
}

void DataSet::dropRow(uint32_t rowIndex)
{
    if (rowIndex < m_viewPos.size() && m_viewPos[rowIndex] >= 0)
        unpresent(rowIndex);
    std::erase(m_order, rowIndex);
    if (m_searchColumn >= 0)
        std::erase(m_searchView, rowIndex);
    m_rows.erase(rowIndex);
}

void DataSet::peerStored(qint64 rowid, const std::vector<StoreColumn>& columns, const RawValue* values)
{
    if (!isActive())
        return;
    // The same table gives the same columns in the same order; by name should they differ.
    const RawValue* cells = values;
    std::vector<RawValue> byName;
    const bool same = columns.size() == m_columns.size()
        && std::equal(columns.begin(), columns.end(), m_columns.begin(),
                      [](const StoreColumn& a, const StoreColumn& b) { return a.name == b.name; });
    if (!same) {
        byName.resize(m_columns.size());
        for (size_t c = 0; c < m_columns.size(); ++c)
            for (size_t k = 0; k < columns.size(); ++k)
                if (columns[k].name.compare(m_columns[c].name, Qt::CaseInsensitive) == 0) {
                    byName[c] = values[k];
                    break;
                }
        cells = byName.data();
    }
    if (m_viewPos.size() < m_rows.size())
        m_viewPos.resize(m_rows.size(), -1);
    const uint32_t current = m_state != DataSetState::Insert && m_pos >= 0 ? m_view[size_t(m_pos)] : RowStore::kNone;
    uint32_t rowIndex = m_rows.find(rowid);
    bool moves = false;
    if (rowIndex == RowStore::kNone) {
        rowIndex = m_rows.add(rowid, cells, int(m_columns.size()));
        m_viewPos.resize(m_rows.size(), -1);
        placeInOrder(rowIndex, true);
        placeInSearchView(rowIndex, true);
    } else {
        bool same = true;
        RowStore::forEachCell(m_rows.row(rowIndex), int(m_columns.size()),
                              [&](int c, const RawValue& v) { same = same && sameBits(v, cells[c]); });
        if (same)
            return;
        moves = takeStored(rowIndex, cells);
        // The row being edited here keeps its typed values; its stored copy is what a cancel
        // brings back, and its save is checked against the row as it was when editing began.
        if (m_state == DataSetState::Edit && rowIndex == current)
            return;
    }
    const bool shown = m_viewPos[rowIndex] >= 0;
    const bool show = inSelection(rowIndex);
    const bool placed = shown != show || (shown && moves);
    if (shown && (!show || moves))
        unpresent(rowIndex);
    if (show && (!shown || moves))
        present(rowIndex);
    afterRowsChanged(current, rowIndex == current, shown || show, placed);
}

void DataSet::peerDeleted(qint64 rowid)
{
    if (!isActive())
        return;
    const uint32_t rowIndex = m_rows.find(rowid);
    if (rowIndex == RowStore::kNone)
        return;
    const uint32_t current = m_state != DataSetState::Insert && m_pos >= 0 ? m_view[size_t(m_pos)] : RowStore::kNone;
    if (m_state == DataSetState::Edit && rowIndex == current) {
        // Its typed values stay; the row leaves when editing ends without a save, and a save
        // is refused with the row gone.
        m_editedRowGone = true;
        return;
    }
    const bool shown = rowIndex < m_viewPos.size() && m_viewPos[rowIndex] >= 0;
    dropRow(rowIndex);
    afterRowsChanged(current, false, shown, shown);
}

void DataSet::peerKeptOnly(qint64 after, qint64 last, const std::vector<qint64>& kept)
{
    if (!isActive())
        return;
    std::vector<qint64> gone;
    for (uint32_t i = 0; i < m_rows.size(); ++i) {
        const RowStore::Row& row = m_rows.row(i);
        if (row.data && row.rowid > after && row.rowid <= last && !std::binary_search(kept.begin(), kept.end(), row.rowid))
            gone.push_back(row.rowid);
    }
    for (const qint64 rowid : gone)
        peerDeleted(rowid);
}

void DataSet::afterRowsChanged(uint32_t current, bool currentChanged, bool shownChanged, bool placed)
{
    if (m_state == DataSetState::Insert) {
        if (shownChanged)
            notify(DataEvent::RowsChanged);
        return;
    }
    bool moved = false;
    if (current != RowStore::kNone && m_viewPos[current] >= 0) {
        m_pos = m_viewPos[current]; // the current row stays current wherever it now stands
    } else if (current != RowStore::kNone) {
        moved = true; // it left; unpresent made the next one current
        m_bof = m_eof = m_view.empty();
    } else if (!m_view.empty()) {
        // The first row joined a data set that presented none: it becomes current, as on open.
        m_pos = 0;
        m_bof = true;
        m_eof = false;
        moved = true;
    }
    if (m_state == DataSetState::Edit || !(moved || currentChanged)) {
        if (shownChanged)
            notify(DataEvent::RowsChanged);
        return;
    }
    loadCurrent();
    notify(moved || placed ? DataEvent::LayoutChanged : DataEvent::RecordChanged);
    followMaster();
}

void DataSet::followMaster()
{
    // As after a move here; a detail that is editing keeps its row and follows when its
    // editing ends, so a store on another screen never saves or drops what is typed on this one.
    for (DataSet* d : m_details)
        if (d->isActive() && !d->isEditing())
            d->reselect();
}

std::optional<std::vector<QVariant>> DataSet::readStored(qint64 rowid)
{
    std::optional<std::vector<QVariant>> out;
    RowCollector sink;
    const size_t count = m_columns.size();
    sink.onColumns = [&](const std::vector<StoreColumn>& columns) {
        if (columns.size() != count)
            throw DataError(QStringLiteral("資料表 %1 的欄位在程式執行中被改變，無法再讀取；請重新啟動程式").arg(m_table));
    };
    sink.onRow = [&](qint64, const RawValue* values) {
        for (size_t c = 0; c < count; ++c) {
            const int f = m_columnField[c];
            const RawValue& v = values[c];
            if (!readable(v, f < 0 ? std::nullopt : std::optional(m_fields[size_t(f)]->kind())))
                throw DataError(QStringLiteral("資料表 %1 中 rowid %2 的欄位 %3 在別處被存入無法讀取的值「%4」；請先用資料庫工具修正這筆資料")
                                    .arg(m_table).arg(rowid).arg(m_columns[c].name, rawText(v)));
        }
        std::vector<QVariant> cells;
        cells.reserve(count);
        for (size_t c = 0; c < count; ++c)
            cells.push_back(RowStore::toVariant(values[c]));
        out = std::move(cells);
    };
    m_store->readRow(m_table, rowid, sink);
    return out;
}

void DataSet::showStoredBesideTyped(uint32_t rowIndex)
{
    std::vector<const Field*> shown;
    RowStore::forEachCell(m_rows.row(rowIndex), int(m_columns.size()), [&](int col, const RawValue& v) {
        const int f = m_columnField[size_t(col)];
        if (f < 0 || m_written[size_t(f)])
            return;
        QVariant value = fromRaw(m_fields[size_t(f)]->kind(), v);
        if (value != m_current[size_t(f)]) {
            m_current[size_t(f)] = std::move(value);
            shown.push_back(m_fields[size_t(f)].get());
        }
    });
    runCalc();
    for (const Field* f : shown)
        notify(DataEvent::RecordChanged, f);
    for (const auto& f : m_fields)
        if (f->isCalculated())
            notify(DataEvent::RecordChanged, f.get());
}

void DataSet::refuseStale(uint32_t rowIndex)
{
    const qint64 rowid = m_rows.row(rowIndex).rowid;
    if (const auto cells = readStored(rowid)) {
        // A field typed here that was changed there keeps the typed value on screen: the value
        // stored there is said, so the clerk can choose between the two.
        QStringList theirs;
        for (size_t f = 0; f < m_fields.size(); ++f) {
            const int column = m_fieldColumn[f];
            if (column < 0 || !m_written[f] || size_t(column) >= m_editBase.size())
                continue;
            const QVariant& stored = (*cells)[size_t(column)];
            if (stored == m_editBase[size_t(column)])
                continue;
            const QString text = displayText(m_fields[f]->kind(), stored);
            theirs << QStringLiteral("「%1」別處已存為%2").arg(m_fields[f]->displayName(),
                                                         text.isEmpty() ? QStringLiteral("空白") : QStringLiteral("「%1」").arg(text));
        }
        // Read again, so that saving again writes what was typed over what is stored now.
        takeStored(rowIndex, *cells);
        m_editBase = *cells;
        m_editedRowGone = false;
        showStoredBesideTyped(rowIndex);
        tellStored(rowIndex);
        followMaster();
        throw DataError(QStringLiteral("這筆資料在讀取後已在別處被變更，這次沒有存檔%1。畫面已改為目前存放的內容，您輸入的值仍保留；再%2就會寫入您輸入的值")
                            .arg(theirs.isEmpty() ? QString() : QStringLiteral("：") + theirs.join(QStringLiteral("，")), m_saveWording));
    }
    // Deleted elsewhere: what the row showed, typed values included, becomes a new row in its
    // place, which the next save stores if the user says so (onStoreAgain).
    tablepeers::deleted(this, rowid);
    const int at = m_pos;
    dropRow(rowIndex);
    m_state = DataSetState::Insert;
    m_pos = at;
    m_prevPos = at;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i]->kind() == FieldKind::AutoInc)
            m_current[i] = QVariant();
        else if (m_fieldColumn[i] >= 0 && m_current[i].isValid())
            m_written[i] = true;
    }
    m_modified = true;
    m_editedRowGone = false;
    // Stored again only when the user says so, at the next save.
    m_askStoreAgain = true;
    notify(DataEvent::StateChanged);
    notify(DataEvent::LayoutChanged);
    followMaster();
    throw DataError(QStringLiteral("這筆資料在讀取後已在別處被刪除，這次沒有存檔。您輸入的值仍保留；再%1時，會問您要把它存成新的一筆，還是捨棄這些值").arg(m_saveWording));
}

} // namespace data
