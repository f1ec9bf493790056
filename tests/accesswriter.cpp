#include "accesswriter.h"

#include <QDate>
#include <QFile>

#include <mdbtools.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace testaccess {
namespace {

// What differs between Jet 3 and Jet 4 for what this writer writes.
struct Format {
    bool jet3 = false;
    int page = 4096;
    int rowCount = 12; // data page: row count, then the row offsets
    int tableRows = 16; // table definition: row count
};
const Format kJet4{false, 4096, 12, 16};
const Format kJet3{true, 2048, 8, 12};
constexpr quint32 kMagicTableNumber = 0x659; // what Access writes into every table definition
constexpr int kCatalogDefPage = 2;           // MSysObjects

[[noreturn]] void fail(const std::string& why)
{
    throw std::runtime_error("accesswriter: " + why);
}

void put16(QByteArray& b, int at, quint32 v)
{
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8 & 0xff);
}
void put32(QByteArray& b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i) & 0xff);
}
quint32 get16(const QByteArray& b, int at)
{
    return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8;
}
quint32 get32(const QByteArray& b, int at)
{
    return get16(b, at) | get16(b, at + 2) << 16;
}
template <class T> QByteArray raw(T v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), sizeof v);
}

int fixedSize(int type)
{
    switch (type) {
    case MDB_BOOL: return 0;
    case MDB_BYTE: return 1;
    case MDB_INT: return 2;
    case MDB_LONGINT:
    case MDB_FLOAT: return 4;
    case MDB_MONEY:
    case MDB_DOUBLE:
    case MDB_DATETIME: return 8;
    }
    return -1; // variable
}

// Where each column's value goes in a row.
struct Slot {
    int colNum = 0;
    bool fixed = false;
    int fixedOffset = 0;
    int varIndex = 0;
    int size = 0;
    bool boolean = false;
};

// The end of a Jet 3 row: end of data and the variable offsets as single bytes (first variable
// nearest the end), a jump table naming the offset where each further 256 bytes begins, an
// unused jump byte where the row's length would make a reader expect one more, and the count.
QByteArray jet3Tail(const std::vector<int>& offsets, int maskSize)
{
    const int varCount = int(offsets.size()) - 1;
    const int dataEnd = offsets.back();
    const int jumps = dataEnd / 256;
    std::vector<int> jumpAt;
    for (int k = 1; k <= jumps; ++k) {
        int i = 0;
        while (offsets[std::size_t(i)] < k * 256)
            ++i;
        jumpAt.push_back(i);
    }
    const int length = dataEnd + 1 + varCount + jumps + 1 + maskSize;
    const bool dummy = (length - 1) / 256 > jumps;
    QByteArray tail;
    for (int i = varCount; i >= 0; --i)
        tail += char(offsets[std::size_t(i)] & 0xff);
    if (dummy)
        tail += char(0xff);
    for (int j = jumps - 1; j >= 0; --j)
        tail += char(jumpAt[std::size_t(j)]);
    tail += char(varCount);
    return tail;
}

// One row in the Jet 4 layout: column count, fixed part, variable part, end of data, the
// variable offsets last to first, their count, and the not-null mask.
QByteArray packRow(const Format& fmt, const std::vector<Slot>& layout, const std::vector<Field>& values)
{
    const int countSize = fmt.jet3 ? 1 : 2;
    int numCols = 0, fixedLen = 0, varCount = 0;
    for (const Slot& s : layout) {
        numCols = std::max(numCols, s.colNum + 1);
        if (s.fixed)
            fixedLen = std::max(fixedLen, s.fixedOffset + s.size);
        else if (!s.boolean)
            varCount = std::max(varCount, s.varIndex + 1);
    }
    QByteArray row(countSize + fixedLen, '\0');
    if (fmt.jet3)
        row[0] = char(numCols);
    else
        put16(row, 0, quint32(numCols));
    QByteArray mask((numCols + 7) / 8, '\0');
    std::vector<int> offsets(std::size_t(varCount) + 1, 0);
    std::vector<const Slot*> vars(std::size_t(varCount), nullptr);
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const Slot& s = layout[i];
        const Field& v = values[i];
        bool set = v.has_value();
        if (s.boolean)
            set = v && !v->isEmpty() && v->at(0) != 0;
        if (set)
            mask[s.colNum / 8] = char(uchar(mask[s.colNum / 8]) | 1 << (s.colNum % 8));
        if (s.fixed && v) {
            if (v->size() != s.size)
                fail("fixed value of the wrong size");
            std::memcpy(row.data() + countSize + s.fixedOffset, v->constData(), std::size_t(s.size));
        } else if (!s.fixed && !s.boolean) {
            vars[std::size_t(s.varIndex)] = &s;
        }
    }
    for (int k = 0; k < varCount; ++k) {
        offsets[std::size_t(k)] = int(row.size());
        const Slot* s = vars[std::size_t(k)];
        if (!s)
            continue;
        const std::size_t i = std::size_t(s - layout.data());
        if (values[i])
            row += *values[i];
    }
    offsets[std::size_t(varCount)] = int(row.size());
    if (fmt.jet3)
        return row + jet3Tail(offsets, int(mask.size())) + mask;
    QByteArray tail(2 * (varCount + 1) + 2, '\0');
    put16(tail, 0, quint32(row.size()));
    for (int k = varCount - 1, at = 2; k >= 0; --k, at += 2)
        put16(tail, at, quint32(offsets[std::size_t(k)]));
    put16(tail, 2 * (varCount + 1), quint32(varCount));
    return row + tail + mask;
}

QByteArray newDataPage(const Format& fmt, quint32 owner)
{
    QByteArray p(fmt.page, '\0');
    p[0] = 0x01;
    p[1] = 0x01;
    put32(p, 4, owner);
    put16(p, 2, quint32(fmt.page - fmt.rowCount - 2));
    return p;
}

// Places a row on a data page, rows growing down from the end. Returns its row number, or -1
// when it does not fit.
int addRow(const Format& fmt, QByteArray& page, const QByteArray& row)
{
    const int first = fmt.rowCount + 2;
    const int n = int(get16(page, fmt.rowCount));
    const int lowest = n ? int(get16(page, first + 2 * (n - 1)) & 0x1fff) : fmt.page;
    const int start = lowest - int(row.size());
    if (n >= 255 || start < first + 2 * (n + 1))
        return -1;
    std::memcpy(page.data() + start, row.constData(), std::size_t(row.size()));
    put16(page, first + 2 * n, quint32(start));
    put16(page, fmt.rowCount, quint32(n + 1));
    put16(page, 2, quint32(start - (first + 2 * (n + 1))));
    return n;
}

// Type 0 usage map: a bit for every page from page 0 on.
QByteArray usageMap(const std::vector<int>& pages)
{
    const int last = pages.empty() ? 0 : *std::max_element(pages.begin(), pages.end());
    QByteArray m(5 + last / 8 + 1, '\0');
    for (int p : pages)
        m[5 + p / 8] = char(uchar(m[5 + p / 8]) | 1 << (p % 8));
    return m;
}

QString catalogName(const Format& fmt, const QByteArray& b)
{
    if (fmt.jet3)
        return QString::fromLatin1(b);
    if (b.size() >= 2 && uchar(b[0]) == 0xff && uchar(b[1]) == 0xfe)
        return QString::fromLatin1(b.mid(2)); // catalog names are plain ASCII
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
}

// The system catalog's layout and one of its table rows, to copy from.
struct Catalog {
    std::vector<QByteArray> names;
    std::vector<Slot> layout;
    std::vector<int> types;
    std::vector<Field> templateRow;
    Format format;
};

Catalog readCatalog(const QString& file)
{
    const QByteArray path = QFile::encodeName(file);
    MdbHandle* mdb = mdb_open(path.constData(), MDB_NOFLAGS);
    if (!mdb)
        fail("libmdb cannot open the file");
    const Format& fmt = mdb->f->jet_version == MDB_VER_JET3 ? kJet3 : kJet4;
    MdbCatalogEntry entry{};
    entry.mdb = mdb;
    entry.object_type = MDB_TABLE;
    entry.table_pg = kCatalogDefPage;
    std::snprintf(entry.object_name, sizeof entry.object_name, "MSysObjects");
    MdbTableDef* table = mdb_read_table(&entry);
    Catalog c;
    c.format = fmt;
    if (!table || !mdb_read_columns(table)) {
        mdb_close(mdb);
        fail("MSysObjects cannot be read");
    }
    int nameCol = -1, typeCol = -1;
    for (guint i = 0; i < table->columns->len; ++i) {
        const auto* col = static_cast<const MdbColumn*>(g_ptr_array_index(table->columns, i));
        c.names.emplace_back(col->name);
        c.types.push_back(col->col_type);
        Slot s;
        s.colNum = col->col_num;
        s.boolean = col->col_type == MDB_BOOL;
        s.fixed = col->is_fixed && !s.boolean;
        s.fixedOffset = col->fixed_offset;
        s.varIndex = int(col->var_col_num);
        s.size = col->col_size;
        c.layout.push_back(s);
        if (c.names.back() == "Name")
            nameCol = int(i);
        if (c.names.back() == "Type")
            typeCol = int(i);
    }
    std::vector<MdbField> fields(table->num_cols);
    mdb_rewind_table(table);
    while (c.templateRow.empty() && mdb_fetch_row(table)) {
        int start = 0;
        size_t len = 0;
        mdb_find_row(mdb, int(table->cur_row) - 1, &start, &len);
        mdb_crack_row(table, start & 0x1fff, len, fields.data());
        const MdbField& n = fields[std::size_t(nameCol)];
        const MdbField& t = fields[std::size_t(typeCol)];
        if (n.is_null || t.is_null)
            continue;
        const QString name = catalogName(fmt, QByteArray(static_cast<const char*>(n.value), n.siz));
        qint16 type = 0;
        std::memcpy(&type, t.value, 2);
        if (type != 1 || !name.startsWith(QLatin1String("MSys")))
            continue;
        for (const MdbField& f : fields)
            c.templateRow.push_back(f.is_null ? Field() : Field(QByteArray(static_cast<const char*>(f.value), f.siz)));
    }
    mdb_free_tabledef(table);
    mdb_close(mdb);
    if (c.templateRow.empty())
        fail("no system table row to copy");
    return c;
}

int nextAutoNumber(const TableSpec& t)
{
    int nextAuto = 1;
    for (std::size_t i = 0; i < t.columns.size(); ++i)
        if (t.columns[i].autoNumber)
            for (const auto& r : t.rows)
                if (r[i])
                    nextAuto = std::max(nextAuto, qint32(get32(*r[i], 0)) + 1);
    return nextAuto;
}

// Jet 3: a shorter header, 18-byte column entries, names in the code page with a length byte.
QByteArray jet3TableDefinition(const TableSpec& t, const std::vector<Slot>& layout, quint32 usageRow, quint32 freeRow)
{
    QByteArray p(kJet3.page, '\0');
    p[0] = 0x02;
    p[1] = 0x01;
    p[2] = 'V';
    p[3] = 'C';
    put32(p, 12, quint32(t.rows.size()));
    put32(p, 16, quint32(nextAutoNumber(t)));
    p[20] = 0x4e;
    int varCount = 0;
    for (const Slot& s : layout)
        if (!s.fixed && !s.boolean)
            ++varCount;
    put16(p, 21, quint32(t.columns.size()));
    put16(p, 23, quint32(varCount));
    put16(p, 25, quint32(t.columns.size()));
    put32(p, 27, 0);
    put32(p, 31, 0);
    put32(p, 35, usageRow);
    put32(p, 39, freeRow);
    int at = 43;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const ColumnSpec& c = t.columns[i];
        const Slot& s = layout[i];
        p[at] = char(c.type);
        p[at + 1] = char(s.colNum);
        put16(p, at + 3, quint32(s.fixed || s.boolean ? varCount : s.varIndex));
        put16(p, at + 5, quint32(s.colNum));
        put16(p, at + 7, 1);
        put16(p, at + 9, 0x0409);  // sort order: general
        put16(p, at + 11, 950);    // code page of the text
        quint8 flags = s.fixed || s.boolean ? 0x01 : 0x00;
        flags |= c.autoNumber ? 0x04 : 0x02;
        p[at + 13] = char(flags);
        put16(p, at + 14, quint32(s.fixed ? s.fixedOffset : 0));
        put16(p, at + 16, quint32(c.type == MDB_TEXT ? c.chars : s.size));
        at += 18;
    }
    for (const ColumnSpec& c : t.columns) {
        const QByteArray name = c.name.toLatin1();
        p[at] = char(name.size());
        std::memcpy(p.data() + at + 1, name.constData(), std::size_t(name.size()));
        at += 1 + int(name.size());
    }
    put32(p, 8, quint32(at - 8));
    return p;
}

// The table definition page: header, one 25-byte entry per column, then the names.
QByteArray tableDefinition(const Format& fmt, const TableSpec& t, const std::vector<Slot>& layout, quint32 usageRow,
                           quint32 freeRow)
{
    if (fmt.jet3)
        return jet3TableDefinition(t, layout, usageRow, freeRow);
    QByteArray p(fmt.page, '\0');
    p[0] = 0x02;
    p[1] = 0x01;
    put32(p, 12, kMagicTableNumber);
    put32(p, 16, quint32(t.rows.size()));
    put32(p, 20, quint32(nextAutoNumber(t)));
    p[24] = 0x01;
    p[40] = 0x4e; // user table
    int varCount = 0;
    for (const Slot& s : layout)
        if (!s.fixed && !s.boolean)
            ++varCount;
    put16(p, 41, quint32(t.columns.size()));
    put16(p, 43, quint32(varCount));
    put16(p, 45, quint32(t.columns.size()));
    put32(p, 47, 0);
    put32(p, 51, 0);
    put32(p, 55, usageRow);
    put32(p, 59, freeRow);
    int at = 63;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const ColumnSpec& c = t.columns[i];
        const Slot& s = layout[i];
        p[at] = char(c.type);
        put32(p, at + 1, kMagicTableNumber);
        put16(p, at + 5, quint32(s.colNum));
        put16(p, at + 7, quint32(s.fixed || s.boolean ? 0 : s.varIndex));
        put16(p, at + 9, quint32(s.colNum + 1));
        put16(p, at + 11, 0x0409); // sort order: general
        quint8 flags = s.fixed || s.boolean ? 0x01 : 0x00;
        flags |= c.autoNumber ? 0x04 : 0x02;
        p[at + 15] = char(flags);
        p[at + 16] = char(c.type == MDB_TEXT ? 0x01 : 0x00); // unicode compression allowed
        put16(p, at + 21, quint32(s.fixed ? s.fixedOffset : 0));
        put16(p, at + 23, quint32(c.type == MDB_TEXT ? 2 * c.chars : s.size));
        at += 25;
    }
    for (const ColumnSpec& c : t.columns) {
        const QByteArray name(reinterpret_cast<const char*>(c.name.utf16()), c.name.size() * 2);
        put16(p, at, quint32(name.size()));
        std::memcpy(p.data() + at + 2, name.constData(), std::size_t(name.size()));
        at += 2 + int(name.size());
    }
    if (at > fmt.page)
        fail("table definition longer than a page");
    put32(p, 8, quint32(at - 8));
    put16(p, 2, quint32(fmt.page - at));
    return p;
}

std::vector<Slot> slotsFor(const Format& fmt, const TableSpec& t)
{
    std::vector<Slot> layout;
    int fixedOffset = 0, varIndex = 0;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const ColumnSpec& c = t.columns[i];
        Slot s;
        s.colNum = int(i);
        s.boolean = c.type == MDB_BOOL;
        const int size = fixedSize(c.type);
        s.fixed = size > 0;
        if (s.fixed) {
            s.fixedOffset = fixedOffset;
            s.size = size;
            fixedOffset += size;
        } else if (!s.boolean) {
            s.varIndex = varIndex++;
            s.size = c.type == MDB_TEXT ? (fmt.jet3 ? 1 : 2) * c.chars : 0;
        }
        layout.push_back(s);
    }
    return layout;
}

} // namespace

QByteArray byteValue(int v) { return raw(quint8(v)); }
QByteArray integerValue(int v) { return raw(qint16(v)); }
QByteArray longValue(qint32 v) { return raw(v); }
QByteArray singleValue(float v) { return raw(v); }
QByteArray doubleValue(double v) { return raw(v); }
QByteArray currencyValue(qint64 tenThousandths) { return raw(tenThousandths); }

QByteArray dateValue(const QDateTime& wallClock)
{
    const qint64 days = QDate(1899, 12, 30).daysTo(wallClock.date());
    const double fraction = wallClock.time().msecsSinceStartOfDay() / 86400000.0;
    return raw(days >= 0 ? double(days) + fraction : double(days) - fraction);
}

QByteArray textValue(const QString& text, bool compressed)
{
    const auto units = QStringView(text);
    bool canCompress = compressed;
    for (QChar c : units)
        if (c.unicode() >= 256 && (c.unicode() & 0xff) == 0)
            canCompress = false; // its first byte would read as a switch
    if (!canCompress || text.isEmpty())
        return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QByteArray out("\xff\xfe", 2);
    bool single = true;
    for (QChar c : units) {
        const char16_t u = c.unicode();
        const bool fits = u > 0 && u < 256;
        if (fits != single) {
            out += '\0';
            single = fits;
        }
        if (single) {
            out += char(u);
        } else {
            out += char(u & 0xff);
            out += char(u >> 8);
        }
    }
    return out;
}

void addTables(const QString& file, const std::vector<TableSpec>& tables)
{
    const Catalog catalog = readCatalog(file);
    const Format& fmt = catalog.format;
    const int kPage = fmt.page;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        fail("cannot read the file");
    QByteArray db = f.readAll();
    f.close();
    if (db.size() % kPage != 0)
        fail("not a whole number of pages");
    std::vector<QByteArray> pages;
    int next = int(db.size() / kPage);
    const auto allocate = [&](QByteArray page) {
        pages.push_back(std::move(page));
        return next++;
    };

    const int mapPage = allocate(newDataPage(fmt, 0));
    std::vector<int> defPages;
    for (std::size_t i = 0; i < tables.size(); ++i)
        defPages.push_back(allocate(QByteArray()));
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const TableSpec& t = tables[i];
        const std::vector<Slot> layout = slotsFor(fmt, t);
        std::vector<int> dataPages;
        QByteArray page = newDataPage(fmt, quint32(defPages[i]));
        for (const auto& r : t.rows) {
            const QByteArray row = packRow(fmt, layout, r);
            if (addRow(fmt, page, row) < 0) {
                dataPages.push_back(allocate(page));
                page = newDataPage(fmt, quint32(defPages[i]));
                if (addRow(fmt, page, row) < 0)
                    fail("row longer than a page");
            }
        }
        if (get16(page, fmt.rowCount) > 0)
            dataPages.push_back(allocate(page));
        QByteArray& maps = pages[std::size_t(mapPage - db.size() / kPage)];
        const int usageRow = addRow(fmt, maps, usageMap(dataPages));
        const int freeRow = addRow(fmt, maps, usageMap({}));
        if (usageRow < 0 || freeRow < 0)
            fail("usage maps do not fit on their page");
        pages[std::size_t(defPages[i] - db.size() / kPage)] =
            tableDefinition(fmt, t, layout, quint32(mapPage) << 8 | quint32(usageRow), quint32(mapPage) << 8 | quint32(freeRow));

        // The catalog row: a system table's row with this table's page, name and no flags.
        std::vector<Field> row = catalog.templateRow;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const QByteArray& name = catalog.names[c];
            if (name == "Id")
                row[c] = longValue(defPages[i]);
            else if (name == "Name")
                row[c] = fmt.jet3 ? t.name.toLatin1() : textValue(t.name, false);
            else if (name == "Flags")
                row[c] = longValue(0);
            else if (name != "ParentId" && name != "Type" && name != "DateCreate" && name != "DateUpdate" && name != "Owner")
                row[c] = std::nullopt;
        }
        const QByteArray packed = packRow(fmt, catalog.layout, row);
        bool placed = false;
        for (int pg = 0; pg < db.size() / kPage && !placed; ++pg) {
            QByteArray p = db.mid(pg * kPage, kPage);
            if (p[0] != 0x01 || get32(p, 4) != quint32(kCatalogDefPage))
                continue;
            if (addRow(fmt, p, packed) >= 0) {
                db.replace(pg * kPage, kPage, p);
                placed = true;
            }
        }
        if (!placed)
            fail("no room for the catalog row");
        const int rowsAt = kCatalogDefPage * kPage + fmt.tableRows;
        put32(db, rowsAt, get32(db, rowsAt) + 1);
    }
    for (const QByteArray& p : pages)
        db += p;
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(db) != db.size())
        fail("cannot write the file");
}

// ---------------------------------------------------------------- the legacy program's tables

namespace {
ColumnSpec text(const char* name, int chars) { return {QString::fromLatin1(name), MDB_TEXT, chars, false}; }
ColumnSpec number(const char* name, int type) { return {QString::fromLatin1(name), type, 0, false}; }
QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}
Field txt(const QString& s) { return textValue(s); }
Field dbl(double v) { return doubleValue(v); }
Field lng(qint32 v) { return longValue(v); }
Field date(const QDateTime& v) { return dateValue(v); }
} // namespace

std::vector<ColumnSpec> userColumnSpecs()
{
    return {{QStringLiteral("u_sn"), MDB_LONGINT, 0, true},
            text("u_name", 10), text("u_number", 10), text("u_title", 14), text("u_lv", 20), text("u_class", 20),
            number("u_indate", MDB_DATETIME), number("u_add1", MDB_DOUBLE), number("u_add2", MDB_DOUBLE),
            number("u_add3", MDB_DOUBLE)};
}

std::vector<ColumnSpec> moneyColumnSpecs()
{
    std::vector<ColumnSpec> c{number("m_date", MDB_DATETIME), text("m_number", 10), text("m_sn", 9)};
    for (const char* prefix : {"m_i", "m_u"})
        for (int n = 1; n <= 9; ++n)
            c.push_back({QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(n), MDB_DOUBLE, 0, false});
    for (const char* prefix : {"m_di", "m_du"})
        for (int n = 1; n <= 7; ++n)
            c.push_back({QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(n), MDB_DOUBLE, 0, false});
    c.push_back(text("m_note", 50));
    c.push_back(number("m_day", MDB_LONGINT));
    c.push_back(number("m_offday", MDB_LONGINT));
    c.push_back(number("m_freeday", MDB_LONGINT));
    return c;
}

std::vector<TableSpec> legacyTables()
{
    // t_user in another column order, with a column of its own that we leave out.
    TableSpec user{QStringLiteral("t_user"),
                   {{QStringLiteral("u_sn"), MDB_LONGINT, 0, true}, text("u_number", 10), text("u_name", 10),
                    number("u_indate", MDB_DATETIME), text("u_title", 14), text("u_lv", 20), text("u_class", 20),
                    number("u_add1", MDB_DOUBLE), number("u_add2", MDB_DOUBLE), number("u_add3", MDB_DOUBLE),
                    text("u_memo", 50)},
                   {}};
    using R = std::vector<Field>;
    // u_sn with gaps (3, 5, 6 and 9 to 14 deleted long ago), as an AutoNumber keeps them.
    user.rows = {
        R{lng(1), txt("E001"), txt("陳美玲"), date(at(2008, 3, 3, 8, 30, 0)), txt("總經理"), txt("九等"), txt("三級"),
          dbl(0), dbl(0), dbl(0), txt("創辦人")},
        R{lng(2), txt("E002"), txt("林志明"), date(at(2012, 7, 16)), txt("會計"), txt("五等"), txt("二級"), dbl(6.5),
          dbl(2.25), std::nullopt, std::nullopt},
        R{lng(4), txt("E003"), txt("王一心"), date(at(2014, 1, 6, 23, 59, 59)), std::nullopt, txt("七等"), txt("一級"),
          dbl(10), dbl(4), dbl(0.1), std::nullopt},
        R{lng(7), txt("E004"), txt("Ann Lee"), date(at(2019, 9, 2, 9, 0, 1)), txt("業務專員 Sales"), txt("三等"),
          txt("二級"), dbl(12.75), dbl(6), dbl(2), txt("")},
        R{lng(8), txt("E005"), txt("許𠀋"), date(at(1899, 12, 29, 6, 0, 0)), txt("工程師"), txt("五等"), txt("三級"),
          dbl(-1.5), dbl(0.1 + 0.2), dbl(1e-7), std::nullopt},
        R{lng(15), txt("E006"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
          std::nullopt, std::nullopt, std::nullopt},
    };

    // m_money with the serial first and the date after the employee number.
    std::vector<ColumnSpec> money = moneyColumnSpecs();
    std::rotate(money.begin(), money.begin() + 2, money.begin() + 3); // m_sn, m_date, m_number
    std::swap(money[1], money[2]);                                    // m_sn, m_number, m_date
    TableSpec pay{QStringLiteral("m_money"), money, {}};
    const auto record = [&](const char* sn, const char* number, const QDateTime& when, double base, const char* note,
                            std::optional<qint32> day, int variant) {
        R r{txt(QString::fromUtf8(sn)), txt(QString::fromLatin1(number)), date(when)};
        for (int n = 1; n <= 9; ++n)
            r.push_back(dbl(n == 1 ? base : n * 100.5 + variant));
        for (int n = 1; n <= 9; ++n)
            r.push_back(n == 7 && variant == 2 ? Field() : dbl(n == 1 ? base : n * 100.5 + variant - (n == 2 ? 0.01 : 0)));
        for (int n = 1; n <= 7; ++n)
            r.push_back(dbl(n == 3 && variant == 1 ? -500.0 : base * 0.0155 * n));
        for (int n = 1; n <= 7; ++n)
            r.push_back(n == 5 && variant == 3 ? Field() : dbl(n == 3 && variant == 1 ? -500.0 : base * 0.0155 * n));
        r.push_back(note ? txt(QString::fromUtf8(note)) : Field());
        r.push_back(day ? lng(*day) : Field());
        r.push_back(lng(variant == 1 ? 1 : 0));
        r.push_back(lng(8));
        return r;
    };
    pay.rows = {
        record("260100001", "E001", at(2026, 1, 31, 17, 45, 30), 98000, "含春節禮金", 22, 0),
        record("260100002", "E002", at(2026, 1, 31), 42000.5, nullptr, 21, 1),
        record("260100003", "E003", at(2026, 1, 31), 62000, "借支 5000 元，分兩期扣還", std::nullopt, 2),
        record("260200001", "E001", at(2026, 2, 28, 12, 0, 0), 98000, "", 20, 3),
        record("260200002", "E002", at(2026, 2, 28), 42000.5, "病假二天，依規定扣薪", 18, 1),
        record("260200004", "E004", at(2026, 2, 28), 34000.25, "Overtime 加班費依實際時數核發", 20, 0),
        record("260200005", "E005", at(2026, 2, 1, 0, 0, 1), 0.1, "許𠀋的補發", 1, 2),
    };
    pay.rows.push_back(R(money.size(), Field())); // a record left blank but for nulls
    pay.rows.back()[0] = txt(QStringLiteral("260299999"));

    TableSpec log{QStringLiteral("t_log"), {text("l_what", 40), number("l_when", MDB_DATETIME)}, {}};
    log.rows = {R{txt("備份"), date(at(2026, 3, 1, 18, 0, 0))}, R{txt("結帳"), date(at(2026, 3, 2, 9, 15, 0))}};
    return {user, pay, log};
}

std::vector<TableSpec> generatedTables(int employees, int months)
{
    using R = std::vector<Field>;
    static const char* const kSurnames[] = {"陳", "林", "黃", "張", "李", "王", "吳", "劉", "蔡", "楊", "許", "鄭"};
    static const char* const kGiven[] = {"美玲", "志明", "俊傑", "雅婷", "建宏", "淑芬", "家豪", "怡君"};
    TableSpec user{QStringLiteral("t_user"), userColumnSpecs(), {}};
    for (int e = 0; e < employees; ++e) {
        const QString number = QStringLiteral("E%1").arg(e + 1, 6, 10, QLatin1Char('0'));
        user.rows.push_back(R{lng(e * 2 + 1), txt(QString::fromUtf8(kSurnames[e % 12]) + QString::fromUtf8(kGiven[e % 8])),
                              txt(number), txt(QStringLiteral("工程師")), txt(QStringLiteral("五等")),
                              txt(QStringLiteral("二級")), date(at(2000 + e % 25, e % 12 + 1, e % 28 + 1)),
                              dbl(e % 40 / 2.0), dbl(e % 20 / 4.0), dbl(e % 8 * 0.1)});
    }
    TableSpec pay{QStringLiteral("m_money"), moneyColumnSpecs(), {}};
    qint64 serial = 0;
    for (int m = 0; m < months; ++m) {
        const QDate month = QDate(2017, 1, 1).addMonths(m);
        for (int e = 0; e < employees; ++e) {
            R r{date(QDateTime(month, QTime(0, 0), Qt::UTC)),
                txt(QStringLiteral("E%1").arg(e + 1, 6, 10, QLatin1Char('0'))),
                txt(QStringLiteral("%1").arg(++serial, 9, 10, QLatin1Char('0')))};
            const double base = 30000 + e % 50 * 700 + m * 10;
            for (int n = 0; n < 32; ++n)
                r.push_back(dbl(n % 9 == 0 ? base : std::round(base * (n + 1) * 0.0173) / 4));
            r.push_back(e % 7 == 0 ? txt(QStringLiteral("加班費依實際時數核發")) : Field());
            r.push_back(lng(22 - e % 3));
            r.push_back(lng(e % 3));
            r.push_back(lng(8));
            pay.rows.push_back(std::move(r));
        }
    }
    return {user, pay};
}

} // namespace testaccess
