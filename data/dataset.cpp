/*
 * Loads the rows of one table or query from a store connection into an in-memory row store, then
 * presents them as an ordered view with a cursor for browsing, editing, inserting and deleting.
 * After open(), m_rows holds every row read; m_order lists them in index-field order; m_view is
 * the part of m_order that is presented, further limited by a master's link key; m_viewPos maps
 * each row back to its place in the view. The current row's values live in m_current, with
 * m_written marking which ones were typed. Every move first calls settle(), which posts or cancels
 * a pending edit, and details always settle before their master changes. Saves and deletes are
 * checked against the values read earlier, so a row changed or deleted elsewhere is refused, the
 * cache is refreshed, and a DataError is raised.
 */
#include "dataset.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace data {
namespace {

// Text keys compare as UTF-8 bytes (code point order); numbers before texts, nulls first.
int compareRaw(const RawValue& a, const RawValue& b)
{
    // Integers and reals share rank 1, so they compare by numeric value rather than by type; blobs
    // and any unlisted type share the last rank and compare equal to each other.
    auto rank = [](const RawValue& v) {
        switch (v.type) {
        case RawValue::Null: return 0;
        case RawValue::Integer:
        case RawValue::Real: return 1;
        case RawValue::Text: return 2;
        case RawValue::Blob: return 3;
        }
        return 3;
    };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == 1) {
        // Integers are widened to double, so Integer 3 and Real 3.0 compare equal and return 0.
        const double x = a.type == RawValue::Real ? a.d : double(a.i);
        const double y = b.type == RawValue::Real ? b.d : double(b.i);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (ra == 2) {
        // The byte comparison covers only the shared length, and length breaks a tie: "ab" against
        // "abc" matches on 2 bytes, so the shorter sorts first and the result is -1.
        const int n = std::min(a.size, b.size);
        // memcmp is skipped when either text is empty, so an empty text is never dereferenced.
        const int c = n ? std::memcmp(a.text, b.text, size_t(n)) : 0;
        if (c)
            return c < 0 ? -1 : 1;
        return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
    }
    // Two nulls, or two blobs, compare equal.
    return 0;
}

// Maps a declared column type to a field kind by case-sensitive substring tests, in a fixed order:
// "CHARACTER" is text, "DATETIME" is a date-time, and "BIGINT" is an integer. Lower-case or
// unmatched declarations fall through to 255-character text. The size is written only for text
// kinds and stays 0 for the others.
FieldKind kindOfDeclType(const QString& decl, bool autoIncrement, int* size)
{
    *size = 0;
    if (decl.contains(QLatin1String("CHAR")) || decl.contains(QLatin1String("TEXT"))
        || decl.contains(QLatin1String("CLOB")) || decl.contains(QLatin1String("STRING"))) {
        // The pattern is built once and takes the first parenthesized number, so "VARCHAR(40)"
        // gives 40; text declared without a number defaults to 255.
        static const QRegularExpression re(QStringLiteral("\\((\\d+)\\)"));
        const auto m = re.match(decl);
        *size = m.hasMatch() ? m.captured(1).toInt() : 255;
        return FieldKind::WideText;
    }
    // Checked before INT, so "DATETIME" and "TIMESTAMP" become date-times.
    if (decl.contains(QLatin1String("DATE")) || decl.contains(QLatin1String("TIME")))
        return FieldKind::DateTime;
    if (decl.contains(QLatin1String("INT")))
        return autoIncrement ? FieldKind::AutoInc : FieldKind::Integer;
    // Prefix tests catch FLOAT, DOUBLE, NUMERIC/NUMBER, DECIMAL and CURRENCY-like names.
    if (decl.contains(QLatin1String("REAL")) || decl.contains(QLatin1String("FLOA")) || decl.contains(QLatin1String("DOUB"))
        || decl.contains(QLatin1String("NUM")) || decl.contains(QLatin1String("DEC")) || decl.contains(QLatin1String("CURR")))
        return FieldKind::Double;
    *size = 255;
    // Anything left, including an empty declaration or BLOB, is treated as 255-character text.
    return FieldKind::WideText;
}

// Whether a stored value can be held by a field of the kind.
bool holds(FieldKind kind, const RawValue& v)
{
    // A null fits every kind.
    if (v.type == RawValue::Null)
        return true;
    switch (kind) {
    // Text fields accept numbers too, because fromRaw turns them into their decimal text.
    case FieldKind::WideText: return v.type != RawValue::Blob;
    // A real must be finite: NaN and infinities are refused, while any integer is accepted as a
    // double.
    case FieldKind::Double: return v.type == RawValue::Integer || (v.type == RawValue::Real && std::isfinite(v.d));
    case FieldKind::Integer:
        if (v.type == RawValue::Integer)
            return v.i >= INT32_MIN && v.i <= INT32_MAX;
        // A real counts as an integer only when it is whole and in range: 5.0 fits, 5.5 does not.
        return v.type == RawValue::Real && std::trunc(v.d) == v.d && v.d >= INT32_MIN && v.d <= INT32_MAX;
    // Auto-increment fields accept only genuine integers, not whole-valued reals.
    case FieldKind::AutoInc: return v.type == RawValue::Integer;
    case FieldKind::DateTime:
        // A date-time must be text that isStoredDateTime accepts; numbers are refused.
        return v.type == RawValue::Text && isStoredDateTime(QByteArrayView(v.text, v.size));
    }
    // Reached only for a kind value outside the listed enumerators.
    return false;
}

// Accepts only well-formed UTF-8, so text read from the store converts to QString and back without
// change; the save and delete checks depend on this.
bool isUtf8(const char* text, int size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + size;
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        char32_t cp;
        // The lead byte fixes how many continuation bytes follow (110xxxxx one, 1110xxxx two,
        // 11110xxx three). A stray continuation byte or a lead of 0xF8 and above is refused.
        if ((c & 0xE0) == 0xC0) { more = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { more = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { more = 3; cp = c & 0x07; }
        else return false;
        // end - p counts the lead byte too, so a 3-byte lead with only 2 bytes left gives 2 <= 2
        // and is refused.
        if (end - p <= more)
            return false;
        for (int k = 1; k <= more; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte must be 10xxxxxx and adds 6 bits to the code point.
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF do not round-trip.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below kMin[1] = 0x80, so it is refused as overlong; ED A0 80 decodes
        // to U+D800, a surrogate, and is refused.
        if (cp < kMin[more] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        p += more + 1;
    }
    return true;
}

// Renders a stored value as text for error messages and for storedRows. A null becomes an empty
// string, and a blob becomes a fixed placeholder instead of its bytes.
QString rawText(const RawValue& v)
{
    switch (v.type) {
    case RawValue::Integer: return QString::number(v.i);
    case RawValue::Real: return formatDouble(v.d);
    case RawValue::Text: return QString::fromUtf8(v.text, v.size);
    case RawValue::Blob: return QStringLiteral("<binary>");
    default: return {};
    }
}

// The value of a field as the store keeps it.
QVariant toStored(FieldKind kind, const QVariant& v)
{
    // An invalid variant stands for null and is stored as null whatever the kind.
    if (!v.isValid())
        return {};
    switch (kind) {
    // Date-times take the store's own form; integer and auto-increment values are widened to 64
    // bits.
    case FieldKind::DateTime: return toStoredDateTime(v.toDateTime());
    case FieldKind::Double: return v.toDouble();
    case FieldKind::Integer:
    case FieldKind::AutoInc: return v.toLongLong();
    case FieldKind::WideText: return v.toString();
    }
    return v;
}

// Adapts a ResultSink to two callbacks. Both must be set before a store call uses the collector,
// since calling an empty std::function throws std::bad_function_call.
class RowCollector : public ResultSink {
public:
    std::function<void(const std::vector<StoreColumn>&)> onColumns;
    std::function<void(qint64, const RawValue*)> onRow;
    void columns(const std::vector<StoreColumn>& c) override { onColumns(c); }
    void row(qint64 rowid, const RawValue* values) override { onRow(rowid, values); }
};

} // namespace

DataSet::DataSet(const QString& name, Kind kind) : m_name(name), m_kind(kind) {}

// Leaves the peer group and unlinks both ways in the master/detail graph: the master drops this
// data set from its details, and each detail loses its master pointer, so no dangling pointer is
// left behind.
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
    // Replaces the text of a parameter that already has this exact (case-sensitive) name, or else
    // appends it, so parameters keep the order in which they were first set.
    for (auto& p : m_params)
        if (p.first == name) {
            p.second = text;
            return;
        }
    m_params.emplace_back(name, text);
}

void DataSet::setIndexFieldNames(const QString& columns)
{
    // "A;;B" gives ["A","B"]; the names are matched to columns only when applyOrder runs at open.
    m_indexFields = columns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// Leaves the previous master's detail list first, so a data set is in at most one list; a null
// master only detaches. The filter itself changes only at the next open or reselect.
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
    // A field's index equals its place in m_fields; m_current, m_written and m_fieldColumn are all
    // indexed by it.
    m_fields.push_back(std::make_unique<Field>(this, name, kind, size, false));
    m_fields.back()->m_index = int(m_fields.size() - 1);
    return m_fields.back().get();
}

Field* DataSet::addCalculatedField(const QString& name)
{
    // Calculated fields are always doubles with no column; only onCalcFields gives them a value,
    // through writeField while m_inCalc is set.
    m_fields.push_back(std::make_unique<Field>(this, name, FieldKind::Double, 0, true));
    m_fields.back()->m_index = int(m_fields.size() - 1);
    return m_fields.back().get();
}

int DataSet::addObserver(Observer observer)
{
    // Handles only ever increase, so a handle that has been removed is not reused for a later
    // observer.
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
        // The observer is copied so it stays alive even if it removes itself while it runs.
        Observer copy = m_observers[i].second;
        copy(event, field);
        // If the entry at i changed, an earlier observer was removed, so i steps back to run the
        // one that moved into i. With [A,B,C], when A removes itself, B moves to 0; i wraps below
        // 0 as an unsigned value and the loop's ++i brings it back to 0.
        if (i < m_observers.size() && m_observers[i].first != handle)
            --i;
    }
}

bool DataSet::canModify() const { return isActive() && !m_readOnly; }

// Prefixes the data set's name and throws a DataError; it never returns.
void DataSet::fail(const QString& message) const { throw DataError(m_name + QStringLiteral(": ") + message); }

void DataSet::requireActive() const
{
    if (!isActive())
        fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

Field* DataSet::findField(const QString& name) const
{
    // Matches names case-insensitively and returns the first such field.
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
    // Opening an open data set does nothing.
    if (isActive())
        return;
    try {
        m_store = openStore(m_connectionString);
        readTable(*m_store);
    } catch (...) {
        // The flag is read before close(), because close() resets it.
        const bool dynamic = m_dynamicFields;
        close();
        if (dynamic)
            m_fields.clear();
        throw;
    }
    // A query is always read-only, whatever the store reports.
    m_readOnly = m_store->isReadOnly() || m_kind == Kind::Query;
    // applyOrder needs the rows and columns that readTable just filled.
    applyOrder();
    if (m_kind == Kind::Table)
        tablepeers::join(this, m_store->fileName(), m_table);
    m_state = DataSetState::Browse;
    m_modified = false;
    m_selection.reset();
    // m_selection being empty means no filter (every row is shown); holding an empty key means the
    // master has no usable row, so nothing is shown. A key is taken only when the master is active
    // and a link column is named.
    if (m_master && m_master->isActive() && !m_linkColumn.isEmpty())
        m_selection = linkKey();
    selectAll();
    notify(DataEvent::ActiveChanged);
    // Details of this data set follow its new current row.
    afterMasterChange();
}

void DataSet::readTable(StoreConnection& store)
{
    // Old rows are dropped before reading, so a failed read leaves none cached.
    m_rows.clear();
    RowCollector sink;
    int columnCount = 0;
    sink.onColumns = [&](const std::vector<StoreColumn>& columns) {
        m_columns = columns;
        columnCount = int(columns.size());
        // Fields are generated only when none were declared; close() removes them again, so each
        // open derives them anew.
        if (m_fields.empty()) {
            // No declared fields: one field per column, of the kind the store reports.
            m_dynamicFields = true;
            for (const auto& c : columns) {
                int size = 0;
                const FieldKind kind = kindOfDeclType(c.declType, c.autoIncrement, &size);
                addField(c.name, kind, size);
            }
        }
        // m_fieldColumn maps a field index to its column, or to -1; calculated fields keep -1.
        m_fieldColumn.assign(m_fields.size(), -1);
        for (const auto& f : m_fields) {
            if (f->isCalculated())
                continue;
            int col = -1;
            for (int c = 0; c < columnCount; ++c)
                if (columns[size_t(c)].name.compare(f->fieldName(), Qt::CaseInsensitive) == 0) {
                    col = c;
                    break;
                }
            if (col < 0)
                fail(QStringLiteral("Field '%1' not found").arg(f->fieldName()));
            int size = 0;
            const StoreColumn& sc = columns[size_t(col)];
            // A column with no declared type is trusted to match the field's kind.
            const FieldKind actual = sc.declType.isEmpty()
                ? f->kind()
                : kindOfDeclType(sc.declType, sc.autoIncrement, &size);
            // An auto-increment column also serves a plain integer field.
            const bool fits = actual == f->kind() || (actual == FieldKind::AutoInc && f->kind() == FieldKind::Integer);
            if (!fits)
                fail(QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
                         .arg(f->fieldName(), kindName(f->kind()), kindName(actual)));
            m_fieldColumn[size_t(f->index())] = col;
        }
        // m_columnField is the inverse map, from column to field; if two fields name the same
        // column, the field with the higher index wins.
        m_columnField.assign(size_t(columnCount), -1);
        for (size_t i = 0; i < m_fieldColumn.size(); ++i)
            if (m_fieldColumn[i] >= 0)
                m_columnField[size_t(m_fieldColumn[i])] = int(i);
    };
    // Aborts the read with a DataError that names the table (or the data set's name for a query),
    // the 1-based number of the row among those read so far, its rowid, the column and the value
    // as text; open's catch then closes the data set.
    auto refuse = [&](qint64 rowid, const QString& column, const RawValue& value) {
        const QString where = m_table.isEmpty() ? m_name : QStringLiteral("資料表 %1").arg(m_table);
        throw DataError(QStringLiteral("%1 第 %2 筆資料（rowid %3）的欄位 %4 存有無法讀取的值「%5」，無法開啟；請先用資料庫工具修正這筆資料")
                            .arg(where).arg(m_rows.size() + 1).arg(rowid).arg(column, rawText(value)));
    };
    sink.onRow = [&](qint64 rowid, const RawValue* values) {
        for (size_t i = 0; i < m_fieldColumn.size(); ++i) {
            const int col = m_fieldColumn[i];
            // Each bound field's value must fit its kind, for instance an integer field must not
            // hold 5.5.
            if (col >= 0 && values[col].type != RawValue::Null && !holds(m_fields[i]->kind(), values[col]))
                refuse(rowid, m_fields[i]->fieldName(), values[col]);
        }
        // Every column is compared when the row is saved or deleted, so each must read back
        // exactly: binary data and text that is not UTF-8 would make the row unchangeable.
        for (int c = 0; c < columnCount; ++c)
            if (values[c].type == RawValue::Blob
                || (values[c].type == RawValue::Text && !isUtf8(values[c].text, values[c].size)))
                refuse(rowid, m_columns[size_t(c)].name, values[c]);
        // A row enters the cache only after every check has passed.
        m_rows.add(rowid, values, columnCount);
    };
    if (m_kind == Kind::Table)
        store.readTable(m_table, sink);
    else
        store.runQuery(m_sql, m_params, sink);
    // If the store never bound the fields, binding runs now on whatever m_columns holds, so
    // declared fields that have no column still fail here.
    if (m_fieldColumn.size() != m_fields.size())
        sink.onColumns(m_columns); // a query without rows still binds its fields
}

void DataSet::close()
{
    // Captured before the reset, so ActiveChanged fires only when the data set was really open.
    const bool wasActive = isActive();
    tablepeers::leave(this);
    m_store.reset();
    m_state = DataSetState::Inactive;
    m_modified = false;
    m_bof = m_eof = false;
    m_rows.clear();
    m_order.clear();
    // Capacity is released as well, since memoryUsed counts capacity.
    m_order.shrink_to_fit();
    // setView clears the old view's entries in m_viewPos before that array itself is cleared.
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
    // Generated fields go, declared fields stay, and the next open re-derives them.
    if (m_dynamicFields) {
        m_fields.clear();
        m_dynamicFields = false;
    }
    if (wasActive)
        notify(DataEvent::ActiveChanged);
}

int DataSet::columnOf(const QString& name) const
{
    for (size_t c = 0; c < m_columns.size(); ++c)
        if (m_columns[c].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(c);
    return -1;
}

void DataSet::applyOrder()
{
    // Starts from read order, so the row order without index fields is the store's.
    m_order.clear();
    m_order.reserve(m_rows.size());
    for (uint32_t r = 0; r < m_rows.size(); ++r)
        m_order.push_back(r);
    m_orderColumns.clear();
    for (const QString& name : m_indexFields) {
        const int c = columnOf(name);
        // Index names that match no column are skipped without error.
        if (c >= 0)
            m_orderColumns.push_back(c);
    }
    // One key column takes the faster sortByColumn; several use a stable sort, so full ties keep
    // read order.
    if (m_orderColumns.size() == 1)
        sortByColumn(m_order, m_orderColumns.front());
    else if (!m_orderColumns.empty())
        std::stable_sort(m_order.begin(), m_order.end(), [&](uint32_t a, uint32_t b) { return compareRows(a, b) < 0; });
}

void DataSet::sortByColumn(std::vector<uint32_t>& rows, int column) const
{
    // Keys are read once; their texts point into the row store, which never moves. Texts and
    // nulls (the usual keys) sort on an 8-byte prefix first; ties keep the rows' order.
    struct TextKey {
        uint64_t prefix;
        const char* text;
        uint32_t size;
        uint32_t rank; // 0 null, 1 text
        uint32_t seq;
        uint32_t row;
    };
    std::vector<TextKey> keys;
    keys.reserve(rows.size());
    // Each key is read once. Any key that is neither text nor null abandons the fast path: keys is
    // cleared and its size no longer equals rows.size().
    for (uint32_t r : rows) {
        const RawValue v = RowStore::raw(m_rows.row(r), column);
        if (v.type != RawValue::Text && v.type != RawValue::Null) {
            keys.clear();
            break;
        }
        TextKey k{0, v.text, uint32_t(v.size), v.type == RawValue::Text ? 1u : 0u, uint32_t(keys.size()), r};
        // The first 8 bytes are packed big-endian and zero-padded ("ab" gives 0x6162000000000000),
        // so comparing prefixes as unsigned numbers matches memcmp over those bytes. Nulls get
        // prefix 0, and rank puts them first, as compareRaw does.
        for (int b = 0; b < 8; ++b)
            k.prefix = (k.prefix << 8) | (b < v.size ? uint8_t(v.text[b]) : 0);
        keys.push_back(k);
    }
    if (keys.size() == rows.size()) {
        std::sort(keys.begin(), keys.end(), [](const TextKey& a, const TextKey& b) {
            if (a.rank != b.rank)
                return a.rank < b.rank;
            if (a.prefix != b.prefix)
                return a.prefix < b.prefix;
            // When both texts are at most 8 bytes, the prefix already held every byte. Otherwise
            // the rest is compared over the shared length, and the length decides after that, as
            // in compareRaw.
            if (a.size > 8 || b.size > 8) {
                const int c = std::memcmp(a.text, b.text, std::min(a.size, b.size));
                if (c)
                    return c < 0;
            }
            if (a.size != b.size)
                return a.size < b.size;
            // seq makes the unstable std::sort keep the original order among equal keys.
            return a.seq < b.seq;
        });
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = keys[i].row;
        return;
    }
    // Mixed types go through compareRaw with a stable sort, so they follow the same rank rules.
    std::vector<std::pair<RawValue, uint32_t>> keyed;
    keyed.reserve(rows.size());
    for (uint32_t r : rows)
        keyed.emplace_back(RowStore::raw(m_rows.row(r), column), r);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return compareRaw(a.first, b.first) < 0; });
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = keyed[i].second;
}

int DataSet::compareRows(uint32_t a, uint32_t b) const
{
    // Compares lexicographically over the index columns, taking the first column that differs.
    for (int c : m_orderColumns) {
        const int r = compareRaw(RowStore::raw(m_rows.row(a), c), RowStore::raw(m_rows.row(b), c));
        if (r)
            return r;
    }
    return 0;
}

// ---- presented rows ----

void DataSet::setView(std::vector<uint32_t> view)
{
    // Only the old view's entries are reset, so the cost depends on the old view's size rather
    // than the row count.
    for (uint32_t r : m_view)
        if (r < m_viewPos.size())
            m_viewPos[r] = -1;
    m_view = std::move(view);
    // The map grows with the row store. The invariant is that m_viewPos[r] == i exactly when
    // m_view[i] == r, and -1 otherwise.
    if (m_viewPos.size() < m_rows.size())
        m_viewPos.resize(m_rows.size(), -1);
    for (size_t i = 0; i < m_view.size(); ++i)
        m_viewPos[m_view[i]] = int32_t(i);
}

// Called after a row is inserted into m_view at from; entries before from are unchanged.
void DataSet::renumberView(size_t from)
{
    if (m_viewPos.size() < m_rows.size())
        m_viewPos.resize(m_rows.size(), -1);
    for (size_t i = from; i < m_view.size(); ++i)
        m_viewPos[m_view[i]] = int32_t(i);
}

std::optional<QString> DataSet::linkKey() const
{
    const DataSet* m = m_master;
    // No key while the master is inserting or has no current row; the detail then presents
    // nothing.
    if (!m || m->m_state == DataSetState::Insert || m->currentIndex() < 0)
        return std::nullopt;
    const Field* f = m->findField(m_masterField);
    if (!f || f->isNull())
        return std::nullopt;
    // The key is the master field's value as text, compared against the link column as UTF-8 text.
    return f->value().toString();
}

// Presents the rows of the selection in force (every row when there is none).
void DataSet::selectAll()
{
    std::vector<uint32_t> view;
    // linkCol is looked up only when a selection is in force.
    const int linkCol = m_selection ? columnOf(m_linkColumn) : -1;
    if (!m_selection) {
        view = m_order;
    } else if (m_selection->has_value() && linkCol >= 0) {
        const QByteArray key = (**m_selection).toUtf8();
        RawValue k;
        k.type = RawValue::Text;
        k.text = key.constData();
        k.size = int(key.size());
        // When the order already sorts on the link column first, the matching rows are contiguous
        // and a binary search finds them; otherwise every row is scanned, keeping the order.
        if (!m_orderColumns.empty() && m_orderColumns.front() == linkCol) {
            // The comparator receives (element, value); the dummy 0 is ignored and the key k is
            // used in its place.
            const auto lo = std::lower_bound(m_order.begin(), m_order.end(), 0, [&](uint32_t r, int) {
                return compareRaw(RowStore::raw(m_rows.row(r), linkCol), k) < 0;
            });
            for (auto it = lo; it != m_order.end() && compareRaw(RowStore::raw(m_rows.row(*it), linkCol), k) == 0; ++it)
                view.push_back(*it);
        } else {
            for (uint32_t r : m_order)
                if (compareRaw(RowStore::raw(m_rows.row(r), linkCol), k) == 0)
                    view.push_back(r);
        }
    }
    setView(std::move(view));
    // Presenting starts at the first row, at bof; eof is set only when nothing is presented.
    m_pos = m_view.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_view.empty();
    loadCurrent();
}

bool DataSet::reselect()
{
    // Only an open detail reselects; returns whether its presented rows were rebuilt.
    if (!isActive() || !m_master)
        return false;
    // A pending edit is posted or cancelled before the filter changes, and a refused save throws
    // from here.
    settle();
    // An inactive master leaves the key empty, so every row is presented.
    std::optional<std::optional<QString>> key;
    if (m_master->isActive())
        key = linkKey();
    // An unchanged selection keeps the view and the cursor as they are.
    if (key == m_selection)
        return false;
    m_selection = key;
    selectAll();
    notify(DataEvent::LayoutChanged);
    afterMasterChange();
    return true;
}

void DataSet::afterMasterChange()
{
    for (DataSet* d : m_details)
        d->reselect();
}

void DataSet::editingEnded()
{
    // A master moved by another data set's store while this row was being edited (see
    // followMaster) is followed now.
    if (!reselect())
        afterMasterChange();
}

void DataSet::loadCurrent()
{
    // Every field starts null and unwritten; calculated fields are computed only when there is a
    // current row.
    m_current.assign(m_fields.size(), QVariant());
    m_written.assign(m_fields.size(), false);
    if (m_pos >= 0 && size_t(m_pos) < m_view.size()) {
        RowStore::forEachCell(m_rows.row(m_view[size_t(m_pos)]), int(m_columns.size()), [&](int col, const RawValue& v) {
            const int f = m_columnField[size_t(col)];
            if (f >= 0)
                m_current[size_t(f)] = fromRaw(m_fields[size_t(f)]->kind(), v);
        });
        runCalc();
    }
}

QVariant DataSet::fromRaw(FieldKind kind, const RawValue& v)
{
    switch (v.type) {
    case RawValue::Null:
    // Blobs read as null; readTable refuses them at open anyway.
    case RawValue::Blob: return {};
    case RawValue::Integer:
        if (kind == FieldKind::Double)
            return double(v.i);
        if (kind == FieldKind::WideText)
            return QString::number(v.i);
        return qint64(v.i);
    case RawValue::Real:
        if (kind == FieldKind::WideText)
            return formatDouble(v.d);
        if (kind == FieldKind::Integer || kind == FieldKind::AutoInc)
            return qint64(v.d);
        return v.d;
    case RawValue::Text:
        if (kind == FieldKind::DateTime) {
            const auto dt = fromStoredDateTime(QByteArrayView(v.text, v.size));
            // Text that does not parse as a stored date-time reads as null.
            return dt ? QVariant(*dt) : QVariant();
        }
        // Text in any other kind of field stays a string, with no conversion.
        return QString::fromUtf8(v.text, v.size);
    }
    return {};
}

void DataSet::runCalc()
{
    if (!onCalcFields)
        return;
    // Calculated fields are reset to null before each run, so a value the handler does not set
    // reads as null.
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i]->isCalculated())
            m_current[i] = QVariant();
    // m_inCalc is what allows writeField to set calculated fields, and it is cleared again even if
    // the handler throws.
    m_inCalc = true;
    try {
        onCalcFields(*this);
    } catch (...) {
        m_inCalc = false;
        throw;
    }
    m_inCalc = false;
}

// An inserting row counts as one presented row in addition to the view.
int DataSet::presentedCount() const { return int(m_view.size()) + (m_state == DataSetState::Insert ? 1 : 0); }

int DataSet::currentIndex() const { return m_pos; }

qint64 DataSet::currentRowId() const
{
    if (m_state == DataSetState::Inactive || m_state == DataSetState::Insert || m_pos < 0 || size_t(m_pos) >= m_view.size())
        return 0;
    return m_rows.row(m_view[size_t(m_pos)]).rowid;
}

QVariant DataSet::presentedValue(int row, const Field* field) const
{
    // The current row shows m_current, so typed values are shown instead of stored ones.
    if (row == m_pos)
        return m_current.empty() ? QVariant() : m_current[size_t(field->index())];
    int v = row;
    // While inserting, the placeholder sits at m_pos and later rows shift by one: with 5 rows and
    // an insert at 2, presented row 3 is view row 2.
    if (m_state == DataSetState::Insert && row > m_pos)
        --v;
    if (v < 0 || size_t(v) >= m_view.size())
        return {};
    const int col = m_fieldColumn[size_t(field->index())];
    // Calculated fields have no column, so rows other than the current one show them as null.
    if (col < 0)
        return {};
    return fromRaw(field->kind(), RowStore::raw(m_rows.row(m_view[size_t(v)]), col));
}

// ---- moves ----

void DataSet::settle()
{
    requireActive();
    // Details settle first, recursively, so the deepest pending edits are finished before this
    // one.
    for (DataSet* d : m_details)
        if (d->isActive())
            d->settle();
    if (!isEditing())
        return;
    // UpdateRecord lets bound controls write pending input before the choice between post and
    // cancel is made.
    notify(DataEvent::UpdateRecord);
    // An edit with nothing written is cancelled rather than posted.
    if (m_modified)
        post();
    else
        cancel();
}

void DataSet::moved()
{
    loadCurrent();
    notify(DataEvent::RecordMoved);
    afterMasterChange();
}

void DataSet::first()
{
    requireActive();
    settle();
    // On an empty view the cursor is -1 and both bof and eof are set.
    m_pos = m_view.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_view.empty();
    moved();
}

void DataSet::last()
{
    requireActive();
    settle();
    m_pos = int(m_view.size()) - 1;
    m_eof = true;
    // bof is set only when the view is empty, where last and first coincide.
    m_bof = m_view.empty();
    moved();
}

void DataSet::next()
{
    requireActive();
    // settle runs first, so a refused save throws before the cursor moves.
    settle();
    if (m_eof)
        return;
    m_bof = false;
    if (m_pos + 1 < int(m_view.size())) {
        ++m_pos;
        moved();
    } else {
        // At the last row, next sets eof without moving; a further next then returns at once.
        m_eof = true;
    }
}

void DataSet::prior()
{
    requireActive();
    settle();
    if (m_bof)
        return;
    m_eof = false;
    if (m_pos > 0) {
        --m_pos;
        moved();
    } else {
        m_bof = true;
    }
}

void DataSet::moveTo(int row)
{
    requireActive();
    // Moving to the row being edited does nothing, so the edit is not posted.
    if (row == m_pos && isEditing())
        return;
    int v = row;
    if (m_state == DataSetState::Insert && row > m_pos)
        --v;
    if (v < 0 || size_t(v) >= m_view.size())
        return;
    // The target is held as a row, not a position, because settling can shift the view: cancelling
    // an insert removes its placeholder, and posting it adds a row.
    const uint32_t target = m_view[size_t(v)];
    settle();
    // The row is looked up again after settle; a row that is gone, or that is already current,
    // leaves the cursor where it is.
    const int pos = target < m_viewPos.size() ? m_viewPos[target] : -1;
    if (pos < 0 || pos == m_pos)
        return;
    m_pos = pos;
    m_bof = m_eof = false;
    moved();
}

// ---- key search ----

void DataSet::buildSearchView(int column)
{
    m_searchColumn = column;
    m_searchView.clear();
    // Covers every cached row, not just the presented ones, so it stays valid when a master moves;
    // rows with no data (dropped) are left out.
    for (uint32_t r = 0; r < m_rows.size(); ++r)
        if (m_rows.row(r).data)
            m_searchView.push_back(r);
    sortByColumn(m_searchView, column);
}

bool DataSet::keySearch(const QString& keyColumn, const QString& text)
{
    // settle runs outside the try, so a refused save propagates, while DataErrors from the search
    // itself just report no match.
    settle();
    try {
        const int column = columnOf(keyColumn);
        if (column < 0)
            return false;
        // The sorted search list is rebuilt only when the searched column changes.
        if (m_searchColumn != column)
            buildSearchView(column);
        const QByteArray key = text.toUtf8();
        RawValue k;
        k.type = RawValue::Text;
        k.text = key.constData();
        k.size = int(key.size());
        // The matching keys follow one another from the first not below the text; the hit is
        // the first of them among the presented rows (a detail's own, not another master's).
        int pos = -1;
        for (auto it = std::lower_bound(m_searchView.begin(), m_searchView.end(), 0, [&](uint32_t r, int) {
                 return compareRaw(RowStore::raw(m_rows.row(r), column), k) < 0;
             });
             it != m_searchView.end() && pos < 0; ++it) {
            const RawValue key = RowStore::raw(m_rows.row(*it), column);
            // A match is a text key that starts with the typed bytes: "ab" finds "ab" and "abc".
            // The first key that is not a match ends the scan.
            if (key.type != RawValue::Text || key.size < k.size || std::memcmp(key.text, k.text, size_t(k.size)) != 0)
                break;
            // An empty search text matches only empty keys.
            if (text.isEmpty() && key.size != 0)
                break;
            // Rows that are not presented map to -1, and the scan goes on to the next matching
            // key.
            pos = *it < m_viewPos.size() ? m_viewPos[*it] : -1;
        }
        if (pos < 0)
            return false;
        m_pos = pos;
        m_bof = m_eof = false;
        moved();
        // CenterCurrent asks bound views to scroll the found row into the middle.
        notify(DataEvent::CenterCurrent);
        return true;
    } catch (const DataError&) {
        return false;
    }
}

void DataSet::placeInSearchView(uint32_t rowIndex, bool added)
{
    if (m_searchColumn < 0)
        return;
    // An existing row is taken out and put back at its new key; a dropped row is only taken out.
    if (!added)
        std::erase(m_searchView, rowIndex);
    if (!m_rows.row(rowIndex).data)
        return;
    const RawValue k = RowStore::raw(m_rows.row(rowIndex), m_searchColumn);
    // upper_bound places the row after the equal keys already in the list.
    const auto it = std::upper_bound(m_searchView.begin(), m_searchView.end(), 0, [&](int, uint32_t r) {
        return compareRaw(k, RowStore::raw(m_rows.row(r), m_searchColumn)) < 0;
    });
    m_searchView.insert(it, rowIndex);
}

void DataSet::placeInOrder(uint32_t rowIndex, bool added)
{
    if (m_orderColumns.empty()) {
        // Without an order a row keeps its place; a new one goes last.
        if (added || std::find(m_order.rbegin(), m_order.rend(), rowIndex) == m_order.rend())
            m_order.push_back(rowIndex);
        return;
    }
    if (!added)
        std::erase(m_order, rowIndex);
    if (!m_rows.row(rowIndex).data)
        return;
    // The row is placed after the rows equal to it, keeping them in order.
    const auto it = std::upper_bound(m_order.begin(), m_order.end(), rowIndex,
                                     [&](uint32_t a, uint32_t b) { return compareRows(a, b) < 0; });
    m_order.insert(it, rowIndex);
}

// ---- editing ----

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
    // settle runs before the writable check, so a pending edit is finished even when the insert is
    // then refused.
    startNewRow(int(m_view.size()));
}

void DataSet::insert()
{
    requireActive();
    settle();
    requireWritable();
    // Inserting happens at the current row, or at 0 when there is none.
    startNewRow(std::max(m_pos, 0));
}

void DataSet::startNewRow(int at)
{
    // m_prevPos is where cancel returns the cursor.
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
        // A new detail row takes the master's current value in its link field, through writeField,
        // so the value is marked written and gets stored.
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
    // Reset so the link value and onNewRecord defaults alone do not count as a change; settle then
    // cancels such an untouched row.
    m_modified = false;
    // linkKey gives no key while this data set is inserting, so its details present nothing.
    afterMasterChange();
}

void DataSet::edit()
{
    requireActive();
    if (isEditing())
        return;
    // Editing an empty view starts an insert instead.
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
    // A snapshot of the stored cells; post checks the written columns against it to detect changes
    // made elsewhere.
    m_editBase = RowStore::cells(m_rows.row(m_view[size_t(m_pos)]), int(m_columns.size()));
    m_editedRowGone = false;
    runCalc();
    notify(DataEvent::StateChanged);
    notify(DataEvent::RecordChanged);
    afterMasterChange();
}

void DataSet::writeField(Field* field, const QVariant& value)
{
    // Calculated fields are writable only from onCalcFields, and only as doubles.
    if (field->isCalculated()) {
        if (!m_inCalc)
            throw DataError(QStringLiteral("Field '%1' cannot be modified").arg(field->displayName()));
        m_current[size_t(field->index())] = value.isValid() ? QVariant(value.toDouble()) : QVariant();
        return;
    }
    // Auto-increment values come from the store and are never written.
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
            // Text longer than the field's size is cut to its first size characters.
            v = field->size() > 0 ? firstCharacters(s, field->size()) : s;
            break;
        }
        // Unreachable, since auto-increment fields were refused above.
        case FieldKind::AutoInc: break;
        }
    }
    // A detail that follows this field settles before the value changes, so a refused save
    // there leaves this row as it was.
    for (DataSet* d : m_details)
        if (d->isActive() && d->m_masterField.compare(field->fieldName(), Qt::CaseInsensitive) == 0)
            d->settle();
    const size_t i = size_t(field->index());
    // A null or invalid value clears the field, and it is still marked written, so null gets
    // stored.
    m_current[i] = v;
    m_written[i] = true;
    m_modified = true;
    runCalc();
    notify(DataEvent::RecordChanged, field);
    for (const auto& f : m_fields)
        if (f->isCalculated())
            notify(DataEvent::RecordChanged, f.get());
    // Details linked by this field reselect with the new value; inactive ones return at once.
    for (DataSet* d : m_details)
        if (d->m_masterField.compare(field->fieldName(), Qt::CaseInsensitive) == 0)
            d->reselect();
}

QVariant DataSet::storedValue(const Field* field) const
{
    // The value as cached from the store, ignoring typed changes; null while inserting or when no
    // field column is bound.
    const int col = m_fieldColumn.empty() ? -1 : m_fieldColumn[size_t(field->index())];
    if (col < 0 || m_state == DataSetState::Insert || m_pos < 0 || size_t(m_pos) >= m_view.size())
        return {};
    return fromRaw(field->kind(), RowStore::raw(m_rows.row(m_view[size_t(m_pos)]), col));
}

std::vector<QStringList> DataSet::storedRows(const QString& column, const QString& text, const QStringList& columns) const
{
    requireActive();
    // Identifiers are double-quoted with inner quotes doubled, so a"b becomes "a""b"; the search
    // text is bound as :text, never spliced into the SQL.
    auto quoted = [](QString name) { return QLatin1Char('"') + name.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"'); };
    QStringList selected;
    for (const QString& c : columns)
        selected << quoted(c);
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = :text ORDER BY rowid")
                            .arg(selected.join(QLatin1Char(',')), quoted(m_table), quoted(column));
    std::vector<QStringList> out;
    RowCollector sink;
    sink.onColumns = [](const std::vector<StoreColumn>&) {};
    sink.onRow = [&](qint64, const RawValue* values) {
        QStringList row;
        for (qsizetype c = 0; c < columns.size(); ++c)
            row << rawText(values[c]);
        out.push_back(row);
    };
    // Reads the store itself, not the cache, so rows of other data sets and changes made elsewhere
    // are seen; the result is ordered by rowid.
    m_store->runQuery(sql, {{QStringLiteral("text"), text}}, sink);
    return out;
}

// Every column's cached value; remove passes these so the store can detect a row changed since it
// was read.
std::vector<ColumnValue> DataSet::originalColumns(const RowStore::Row& row) const
{
    std::vector<ColumnValue> out;
    const auto cells = RowStore::cells(row, int(m_columns.size()));
    out.reserve(cells.size());
    for (size_t c = 0; c < cells.size(); ++c)
        out.push_back({m_columns[c].name, cells[c]});
    return out;
}

// Only written, bound fields, in field order, converted to their stored form.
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
    // UpdateRecord lets controls push pending input. Editing is checked afterwards because an
    // observer may have ended it.
    if (isEditing())
        notify(DataEvent::UpdateRecord);
    if (!isEditing())
        fail(QStringLiteral("Dataset not in edit or insert mode"));
    for (DataSet* d : m_details)
        if (d->isActive())
            d->settle();
    // Set after the row being edited was deleted elsewhere: Store goes on, Drop discards the
    // values, and Cancel throws Abort, leaving the insert pending.
    if (m_state == DataSetState::Insert && m_askStoreAgain && onStoreAgain) {
        switch (onStoreAgain(*this)) {
        case StoreAgain::Store: break;
        case StoreAgain::Drop: cancel(); return;
        case StoreAgain::Cancel: throw Abort();
        }
    }
    // beforePost may throw to refuse the save, which leaves the edit pending.
    if (beforePost)
        beforePost(*this);
    const auto changed = writtenColumns();
    uint32_t stored = RowStore::kNone;
    if (m_state == DataSetState::Insert) {
        const qint64 rowid = m_store->insertRow(m_table, changed);
        // Read the row back: the store fills the columns nobody wrote (u_sn among them).
        RowCollector sink;
        // UINT32_MAX marks a row that was not read back, either because readRow found none or
        // because it threw.
        uint32_t added = UINT32_MAX;
        sink.onColumns = [](const std::vector<StoreColumn>&) {};
        sink.onRow = [&](qint64 id, const RawValue* values) { added = m_rows.add(id, values, int(m_columns.size())); };
        try {
            m_store->readRow(m_table, rowid, sink);
        } catch (const DataError&) {
            // The row is stored; keep what was written rather than leave it pending to be added twice.
        }
        if (added == UINT32_MAX) {
            // Falls back to the written values; columns nobody wrote stay null in the cache.
            std::vector<QVariant> cells(m_columns.size());
            for (const auto& c : changed)
                cells[size_t(columnOf(c.column))] = c.value;
            added = m_rows.add(rowid, cells);
        }
        // A detail whose master presents no row presents none, not even the row it just stored.
        const bool presentsNone = m_selection && !m_selection->has_value();
        if (presentsNone) {
            m_pos = -1;
        } else {
            // The new row takes the placeholder's place; the clamp covers a cursor of -1 or one
            // past the end.
            m_view.insert(m_view.begin() + std::clamp(m_pos, 0, int(m_view.size())), added);
            renumberView(size_t(std::max(m_pos, 0)));
        }
        placeInOrder(added, true);
        placeInSearchView(added, true);
        m_state = DataSetState::Browse;
        m_modified = false;
        m_askStoreAgain = false;
        // bof and eof are set only when nothing is presented.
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
            // When askRenumber returns a renumbering, the update and moveReferences run in one
            // store transaction.
            const auto renumbering = askRenumber(changed);
            // Checked against the written columns only, as they were when editing began: what
            // was stored meanwhile in the other columns is kept, not overwritten.
            std::vector<ColumnValue> original;
            original.reserve(changed.size());
            for (const auto& c : changed)
                original.push_back({c.column, m_editBase[size_t(columnOf(c.column))]});
            std::vector<qint64> moved;
            try {
                const auto write = [&] {
                    m_store->updateRow(m_table, m_rows.row(rowIndex).rowid, original, changed);
                    if (renumbering)
                        moved = moveReferences(*renumbering);
                };
                if (renumbering)
                    m_store->transaction(write);
                else
                    write();
            } catch (const RowConflictError&) {
                refuseStale(rowIndex);
            }
            // The referring rows first: a data set that follows this row then finds them moved.
            tellReferencesMoved(moved);
            // The cache takes the written values over the cells it had.
            auto cells = RowStore::cells(m_rows.row(rowIndex), int(m_columns.size()));
            for (const auto& c : changed)
                cells[size_t(columnOf(c.column))] = c.value;
            takeStored(rowIndex, cells);
            stored = rowIndex;
        }
        // An edit with nothing written still ends the edit, without writing to the store.
        m_state = DataSetState::Browse;
        m_modified = false;
        loadCurrent();
        notify(DataEvent::StateChanged);
        notify(DataEvent::RecordChanged);
    }
    // Peers are told only when something was stored.
    if (stored != RowStore::kNone)
        tellStored(stored);
    editingEnded();
}

// Returns no value when the row no longer exists, because onRow is then never called.
std::optional<std::vector<QVariant>> DataSet::readStored(qint64 rowid)
{
    std::optional<std::vector<QVariant>> out;
    RowCollector sink;
    const size_t count = m_columns.size();
    // A column count that differs from the one read at open means the table changed, and reading
    // stops with a DataError.
    sink.onColumns = [&](const std::vector<StoreColumn>& columns) {
        if (columns.size() != count)
            throw DataError(QStringLiteral("資料表 %1 的欄位在程式執行中被改變，無法再讀取；請重新啟動程式").arg(m_table));
    };
    sink.onRow = [&](qint64, const RawValue* values) {
        for (size_t c = 0; c < count; ++c) {
            const int f = m_columnField[c];
            const RawValue& v = values[c];
            // The same readability rules as at open: no blobs, text must be UTF-8, and each bound
            // value must fit its field's kind.
            const bool readable = v.type != RawValue::Blob && (v.type != RawValue::Text || isUtf8(v.text, v.size))
                && (f < 0 || holds(m_fields[size_t(f)]->kind(), v));
            if (!readable)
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

// Refreshes only the fields the user did not write, keeping typed values, and notifies only the
// fields whose value changed, plus every calculated field.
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
    // The row still exists: the cache and the edit base take the stored values, typed values stay,
    // and the save is refused.
    if (const auto cells = readStored(rowid)) {
        // Read again, so that saving again writes what was typed over what is stored now.
        takeStored(rowIndex, *cells);
        // A new base, so the next save is checked against what is stored now.
        m_editBase = *cells;
        m_editedRowGone = false;
        showStoredBesideTyped(rowIndex);
        tellStored(rowIndex);
        followMaster();
        throw DataError(QStringLiteral("這筆資料在讀取後已在別處被變更，這次沒有存檔。畫面已改為目前存放的內容，您輸入的值仍保留；再%1就會寫入您輸入的值").arg(m_saveWording));
    }
    // Deleted elsewhere: what the row showed, typed values included, becomes a new row in its
    // place, which the next save stores if the user says so (onStoreAgain).
    tablepeers::deleted(this, rowid);
    const int at = m_pos;
    // After dropRow the cursor is put back, so the insert placeholder takes the old row's place.
    dropRow(rowIndex);
    m_state = DataSetState::Insert;
    m_pos = at;
    m_prevPos = at;
    // Auto-increment values are cleared, since the store assigns new ones; every other bound value
    // that is not null is marked written, so the insert stores them all.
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
        // Returns to the row current before the insert, clamped to the view; an empty view leaves
        // no current row.
        m_pos = m_view.empty() ? -1 : std::clamp(m_prevPos, 0, int(m_view.size()) - 1);
        if (m_view.empty())
            m_bof = m_eof = true;
    }
    // gone is computed before m_editedRowGone is reset; only an edit, not an insert, can have lost
    // its row.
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
    // Removing a row that is being inserted just cancels it.
    if (m_state == DataSetState::Insert) {
        cancel();
        return;
    }
    if (m_view.empty())
        fail(QStringLiteral("Cannot perform this operation on an empty dataset"));
    const uint32_t rowIndex = m_view[size_t(m_pos)];
    const qint64 rowid = m_rows.row(rowIndex).rowid;
    try {
        // All cached columns are sent, so the store refuses the delete if any of them changed
        // elsewhere.
        m_store->deleteRow(m_table, rowid, originalColumns(m_rows.row(rowIndex)));
    } catch (const RowConflictError&) {
        // If readStored finds no row, it was already deleted elsewhere, and the catch falls
        // through to drop it from the cache.
        if (const auto cells = readStored(rowid)) {
            // Changed elsewhere since it was read: show what is stored and let a second delete decide.
            takeStored(rowIndex, *cells);
            // A row being edited keeps its typed values beside the refreshed stored ones.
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
    // Deleting a row that is being edited also ends the edit, so StateChanged is sent as well.
    const bool wasEdit = m_state == DataSetState::Edit;
    m_state = DataSetState::Browse;
    m_modified = false;
    m_editedRowGone = false;
    m_bof = m_eof = m_view.empty();
    loadCurrent();
    if (wasEdit)
        notify(DataEvent::StateChanged);
    notify(DataEvent::LayoutChanged);
    // Peers are told after the row has left this data set's own cache.
    tablepeers::deleted(this, rowid);
    editingEnded();
}

size_t DataSet::memoryUsed() const
{
    // Capacities are counted rather than sizes, which is why close() releases them.
    return m_rows.memoryUsed() + (m_order.capacity() + m_view.capacity() + m_searchView.capacity()) * sizeof(uint32_t)
        + m_viewPos.capacity() * sizeof(int32_t);
}

} // namespace data
