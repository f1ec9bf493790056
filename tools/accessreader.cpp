#include "accessreader.h"

#include <QFile>

#include <mdbtools.h>

namespace accessfile {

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
    for (guint i = 0; catalog && i < catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
        if (mdb_is_user_table(entry))
            m_tables.emplace_back(entry->object_name);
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
        if (mdb_is_user_table(entry) && name == entry->object_name)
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
    mdb_rewind_table(def->table);
    return std::unique_ptr<Table>(new Table(std::move(def)));
}

Table::Table(std::unique_ptr<Def> def) : m_def(std::move(def)), m_boolBytes("01", 2)
{
    const GPtrArray* cols = m_def->table->columns;
    for (guint i = 0; i < cols->len; ++i) {
        const auto* c = static_cast<const MdbColumn*>(g_ptr_array_index(cols, i));
        m_columns.push_back(Column{QByteArray(c->name), c->col_type, c->col_size, c->is_long_auto != 0});
    }
    m_def->fields.resize(m_columns.size());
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
    }
    return true;
}

} // namespace accessfile
