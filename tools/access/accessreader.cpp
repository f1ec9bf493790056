#include "tools/access/accessreader.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include <mdbtools.h>

namespace accessfile {
namespace {

// The size Access gives each kind of fixed size; -1 for the others. A Boolean has none: its value
// is its bit in the row's null mask.
int kindSize(int type)
{
    switch (type) {
    case Boolean: return 0;
    case Byte: return 1;
    case Integer: return 2;
    case LongInteger:
    case Single: return 4;
    case Currency:
    case Double:
    case DateTime: return 8;
    case ReplicationId: return 16;
    case Decimal: return 17;
    }
    return -1;
}

constexpr int kFixedBinary = 0x11; // a fixed-size binary, as in Access's own MSysAccessObjects

// Where a table definition's header keeps the count of column numbers given so far.
constexpr int kColumnIdsJet3 = 21;
constexpr int kColumnIdsJet4 = 41;

} // namespace

void checkDefinition(const QByteArray& table, const std::vector<Column>& columns, int jetVersion, int columnIds)
{
    const int pageSize = jetVersion == 3 ? 2048 : 4096;
    const int longestVariable = jetVersion == 3 ? 255 : 510; // 255 characters or bytes
    std::vector<const Column*> byNumber(std::size_t(std::max(columnIds, 0)), nullptr);
    std::vector<const Column*> byVarIndex(byNumber.size(), nullptr);
    std::vector<const Column*> fixedPlaces;
    for (const Column& c : columns) {
        const auto damaged = [&](ColumnFault fault, const QByteArray& other = {}) {
            throw DamagedColumn(table, c.name, fault, other);
        };
        const bool variableKind = c.type == Text || c.type == Binary || c.type == Memo || c.type == OleObject;
        bool sizeOk = false;
        switch (c.type) {
        case Text: sizeOk = c.size >= 1 && c.size <= longestVariable && (jetVersion == 3 || c.size % 2 == 0); break;
        case Binary: sizeOk = c.size >= 1 && c.size <= longestVariable; break;
        case Memo:
        case OleObject: sizeOk = c.size == 0; break; // their text lies on pages of its own
        case kFixedBinary: sizeOk = c.size >= 1 && c.size < pageSize; break;
        default:
            if (kindSize(c.type) < 0)
                damaged(ColumnFault::UnknownKind);
            sizeOk = c.size == kindSize(c.type);
        }
        if (!sizeOk)
            damaged(ColumnFault::WrongSize);
        // Access keeps some numbers of its own tables among the variable values, never a text
        // among the fixed ones; a Boolean is always fixed, its value being a bit.
        if ((variableKind && c.fixed) || ((c.type == Boolean || c.type == kFixedBinary) && !c.fixed)
            || (c.autoNumber && c.type != LongInteger) || (c.guidAuto && c.type != ReplicationId))
            damaged(ColumnFault::WrongFlags);
        if (c.number < 0 || c.number >= columnIds || byNumber[std::size_t(c.number)])
            damaged(ColumnFault::Number);
        byNumber[std::size_t(c.number)] = &c;
        if (c.type == Boolean)
            continue;
        if (!c.fixed) {
            if (c.varIndex < 0 || c.varIndex >= columnIds || byVarIndex[std::size_t(c.varIndex)])
                damaged(ColumnFault::VariableIndex);
            byVarIndex[std::size_t(c.varIndex)] = &c;
        } else {
            if (c.fixedOffset < 0 || c.fixedOffset + c.size > pageSize)
                damaged(ColumnFault::OutsideRow);
            fixedPlaces.push_back(&c);
        }
    }
    // Fixed-size values each have a place of their own, one after the other; a deleted column may
    // leave a gap of its size (at most a Decimal's) until the file is compacted.
    std::sort(fixedPlaces.begin(), fixedPlaces.end(),
              [](const Column* a, const Column* b) { return a->fixedOffset < b->fixedOffset; });
    if (!fixedPlaces.empty()) {
        int packed = 0;
        for (const Column* c : fixedPlaces)
            packed += c->size;
        const int deleted = std::max(0, columnIds - int(columns.size()));
        const Column* last = fixedPlaces.back();
        if (last->fixedOffset + last->size > packed + deleted * kindSize(Decimal))
            throw DamagedColumn(table, last->name, ColumnFault::OutsideRow);
    }
    for (std::size_t i = 1; i < fixedPlaces.size(); ++i) {
        const Column* before = fixedPlaces[i - 1];
        const Column* c = fixedPlaces[i];
        if (before->fixedOffset + before->size > c->fixedOffset) {
            // Name the one that moved: of two overlapping places, the one that is not where the
            // columns before it end.
            const bool firstMoved = i >= 2 && fixedPlaces[i - 2]->fixedOffset + fixedPlaces[i - 2]->size != before->fixedOffset;
            const Column* moved = firstMoved ? before : c;
            throw DamagedColumn(table, moved->name, ColumnFault::FixedOverlap, (moved == c ? before : c)->name);
        }
    }
}

struct Database::Handle {
    MdbHandle* mdb = nullptr;
    ~Handle()
    {
        // mdb_close frees the catalog with the handle.
        if (mdb)
            mdb_close(mdb);
    }
};

struct Table::Def {
    MdbTableDef* table = nullptr;
    std::vector<MdbField> fields;
    std::vector<QByteArray> memos; // a Memo's text, gathered from its pages; per column
    ~Def()
    {
        if (table)
            mdb_free_tabledef(table); // frees its columns too
    }
};

Database::Database(const QString& file) : m_handle(std::make_unique<Handle>())
{
    const QByteArray path = QFile::encodeName(file);
    m_handle->mdb = mdb_open(path.constData(), MDB_NOFLAGS);
    if (!m_handle->mdb)
        throw ReadError("libmdb cannot open the file");
    if (!mdb_read_catalog(m_handle->mdb, MDB_TABLE))
        throw ReadError("the catalog cannot be read");
    GPtrArray* catalog = m_handle->mdb->catalog;
    m_catalogEntries = catalog ? catalog->len : 0;
    for (guint i = 0; catalog && i < catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
        if (mdb_is_user_table(entry))
            m_tables.emplace_back(entry->object_name);
        if (entry->object_type == MDB_TABLE)
            m_allTables.emplace_back(entry->object_name);
    }
}

Database::~Database() = default;

int Database::jetVersion() const
{
    return m_handle->mdb->f->jet_version == MDB_VER_JET3 ? 3 : 4;
}

std::unique_ptr<Table> Database::openTable(const QByteArray& name) const
{
    GPtrArray* catalog = m_handle->mdb->catalog;
    MdbCatalogEntry* found = nullptr;
    for (guint i = 0; catalog && i < catalog->len && !found; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
        if (entry->object_type == MDB_TABLE && name == entry->object_name)
            found = entry;
    }
    if (!found)
        throw ReadError("table " + name.toStdString() + " is not in the catalog");

    auto def = std::make_unique<Table::Def>();
    def->table = mdb_read_table(found);
    if (!def->table)
        throw ReadError("the definition of table " + name.toStdString() + " cannot be read");
    if (!mdb_read_columns(def->table) || def->table->columns->len != def->table->num_cols)
        throw ReadError("the columns of table " + name.toStdString() + " cannot be read");
    // The column numbers given so far, deleted columns included, from the definition's header.
    MdbHandle* mdb = m_handle->mdb;
    const bool jet3 = mdb->f->jet_version == MDB_VER_JET3;
    if (mdb_read_pg(mdb, found->table_pg) != ssize_t(mdb->fmt->pg_size))
        throw ReadError("the definition of table " + name.toStdString() + " cannot be read");
    const int columnIds = mdb_get_int16(mdb->pg_buf, jet3 ? kColumnIdsJet3 : kColumnIdsJet4);
    mdb_rewind_table(def->table);
    std::unique_ptr<Table> table(new Table(std::move(def)));
    table->m_name = name;
    checkDefinition(name, table->m_columns, jet3 ? 3 : 4, columnIds);
    return table;
}

Table::Table(std::unique_ptr<Def> def) : m_def(std::move(def)), m_boolBytes("01", 2)
{
    const GPtrArray* cols = m_def->table->columns;
    for (guint i = 0; i < cols->len; ++i) {
        const auto* c = static_cast<const MdbColumn*>(g_ptr_array_index(cols, i));
        Column column{QByteArray(c->name), c->col_type, c->col_size, c->is_long_auto != 0};
        column.fixed = c->is_fixed != 0;
        column.fixedOffset = c->fixed_offset;
        column.varIndex = int(c->var_col_num);
        column.number = c->col_num;
        column.guidAuto = c->is_uuid_auto != 0;
        m_columns.push_back(column);
    }
    m_def->fields.resize(m_columns.size());
    m_def->memos.resize(m_columns.size());
    m_fields.resize(m_columns.size());
}

Table::~Table() = default;

quint32 Table::storedRowCount() const
{
    return m_def->table->num_rows;
}

bool Table::next()
{
    MdbTableDef* table = m_def->table;
    if (m_columns.empty() || !mdb_fetch_row(table))
        return false;
    // mdb_fetch_row leaves the row's page in pg_buf and counts past the row it read. Cracking it
    // again gives each field's place on the page, which the bound-column interface formats away,
    // and tells an empty text from a null one.
    MdbHandle* mdb = table->entry->mdb;
    const int pageSize = int(mdb->fmt->pg_size);
    int start = 0;
    size_t length = 0;
    if (table->cur_row == 0 || mdb_find_row(mdb, int(table->cur_row) - 1, &start, &length) != 0)
        throw ReadError("a row cannot be found again on its page");
    start &= 0x1fff;
    if (start < 0 || length == 0 || start + int(length) > pageSize)
        throw ReadError("a row lies outside its page");
    if (mdb_crack_row(table, start, length, m_def->fields.data()) < 0)
        throw ReadError("a row cannot be split into its fields");

    const auto* page = reinterpret_cast<const char*>(mdb->pg_buf);
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const MdbField& f = m_def->fields[i];
        Field& out = m_fields[i];
        if (m_columns[i].type == Boolean) {
            // A Boolean lives in the null mask: a set bit is true.
            out.null = false;
            out.bytes = QByteArrayView(m_boolBytes.constData() + (f.is_null ? 0 : 1), 1);
            continue;
        }
        out.null = f.is_null != 0;
        out.bytes = {};
        if (out.null)
            continue;
        const auto* value = static_cast<const char*>(f.value);
        if (!value || f.siz < 0 || value < page || value + f.siz > page + pageSize)
            throw ReadError("a field lies outside its page");
        out.bytes = QByteArrayView(value, f.siz);
        if (m_columns[i].type == Memo)
            out.bytes = memoText(i, out.bytes);
    }
    return true;
}

// A Memo field holds a 12-byte header: the length with two flag bits (0x80: the text follows
// inline; 0x40: it is one row of a long-value page; neither: a chain of such rows, each starting
// with the page and row of the next), then the page and row of the first part.
QByteArrayView Table::memoText(std::size_t column, QByteArrayView header)
{
    constexpr int kHeader = 12;
    if (header.size() < kHeader)
        throw ReadError("a memo field is shorter than its header");
    const auto word = [](const char* p) {
        quint32 v;
        std::memcpy(&v, p, 4);
        return v;
    };
    const quint32 lengthAndFlags = word(header.data());
    const quint32 length = lengthAndFlags & 0x3fffffffu;
    if (lengthAndFlags & 0x80000000u) {
        if (qsizetype(length) != header.size() - kHeader)
            throw ReadError("a memo field's length disagrees with its row");
        return header.sliced(kHeader);
    }
    MdbHandle* mdb = m_def->table->entry->mdb;
    const int pageSize = int(mdb->fmt->pg_size);
    QByteArray& text = m_def->memos[column];
    text.clear();
    const bool chained = (lengthAndFlags & 0x40000000u) == 0;
    // The text lies in the file's pages: a length beyond the file is damage, not text.
    struct stat st{};
    if (::fstat(::fileno(mdb->f->stream), &st) != 0 || qint64(length) > qint64(st.st_size))
        throw ReadError("a memo is longer than the file");
    int pgRow = int(word(header.data() + 4));
    // Each part takes a row of its own page: more parts than pages is a loop.
    while (qsizetype(text.size()) < qsizetype(length)) {
        void* buf = nullptr;
        int start = 0;
        size_t size = 0;
        if (pgRow == 0 || mdb_find_pg_row(mdb, pgRow, &buf, &start, &size) != 0)
            throw ReadError("a memo's pages cannot be found");
        start &= 0x1fff;
        const int skip = chained ? 4 : 0;
        // Every part adds to the text, so a chain that goes round ends at the length.
        if (start < 0 || int(size) <= skip || start + int(size) > pageSize)
            throw ReadError("a memo's part lies outside its page");
        const char* part = static_cast<const char*>(buf) + start;
        text.append(part + skip, qsizetype(size) - skip);
        if (!chained)
            break;
        pgRow = int(word(part));
    }
    if (qsizetype(text.size()) != qsizetype(length))
        throw ReadError("a memo's length disagrees with its pages");
    return text;
}

} // namespace accessfile
