#include "data/sqlite/sqlitedb.h"
#include "data/values/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <sqlite3.h>

namespace data {
namespace {

// Another program's save locks the file only while it writes: tried again every millisecond,
// for as long as SQLite's own wait would last.
int pollBusy(void*, int count)
{
    if (count >= kSqliteBusyMs)
        return 0;
    QThread::usleep(1000);
    return 1;
}

// SQLite says "not a database" of a file it cannot read as one: with SQLite's header, the file
// is one, damaged; a file it cannot read is taken as one too.
bool looksLikeSqlite(const QString& file)
{
    QFile f(file);
    return !f.open(QIODevice::ReadOnly) || f.read(16) == QByteArrayLiteral("SQLite format 3\0");
}

// Each reason a write is refused as read-only has its own remedy.
QString readOnlySentence(int rc, const QString& shown)
{
    switch (rc) {
    case SQLITE_READONLY_DIRECTORY:
        return QStringLiteral("資料庫檔案「%1」所在的資料夾不能寫入，無法存檔（存檔時要在同一資料夾建立暫時的日誌檔案）；請給這個資料夾寫入權限").arg(shown);
    case SQLITE_READONLY_DBMOVED:
        return QStringLiteral("資料庫檔案「%1」在程式執行時被移走、刪除或換成另一個檔案，無法存檔；請重新啟動程式").arg(shown);
    case SQLITE_READONLY_ROLLBACK:
        // A hot journal: a write a crash cut short, to be played back into the file.
        return QStringLiteral("資料庫檔案「%1」有一次沒有完成的寫入，要寫入檔案才能復原，但檔案是唯讀的；請給檔案寫入權限後再試，不要刪除同一資料夾的「%2」")
            .arg(shown, QFileInfo(shown).fileName() + QStringLiteral("-journal"));
    case SQLITE_READONLY_RECOVERY:
    case SQLITE_READONLY_CANTLOCK:
    case SQLITE_READONLY_CANTINIT:
        return QStringLiteral("資料庫檔案「%1」使用 WAL 日誌，而它的日誌檔案（-wal、-shm）不能寫入；請給檔案與資料夾寫入權限").arg(shown);
    default:
        return QStringLiteral("資料庫檔案「%1」是唯讀的，無法寫入").arg(shown);
    }
}

} // namespace

QString notSqliteMessage(const QString& shown)
{
    return QStringLiteral("「%1」不是 Quorvel 的資料庫檔案（不是 SQLite 資料庫）").arg(shown);
}

SqliteDb::SqliteDb(const QString& file, int flags, const SqliteOptions& options)
    : m_file(file),
      m_shown(options.shownAs.isEmpty() ? QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()) : options.shownAs),
      m_doing(options.doing)
{
    const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &m_db, flags | SQLITE_OPEN_NOMUTEX, options.vfs);
    try {
        if (rc != SQLITE_OK)
            fail(rc);
    } catch (...) {
        sqlite3_close_v2(m_db); // after its words were read
        m_db = nullptr;
        throw;
    }
    sqlite3_extended_result_codes(m_db, 1);
    if (options.pollWhenBusy)
        sqlite3_busy_handler(m_db, &pollBusy, nullptr);
    else
        sqlite3_busy_timeout(m_db, kSqliteBusyMs);
}

SqliteDb::SqliteDb(const QString& file, Mode mode, const SqliteOptions& options)
    : SqliteDb(file, mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, options)
{
}

SqliteDb::~SqliteDb()
{
    sqlite3_close_v2(m_db);
}

void SqliteDb::exec(const QString& sql)
{
    check(sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr));
}

QList<QStringList> SqliteDb::rows(const QString& sql)
{
    SqliteStatement st(*this, sql);
    QList<QStringList> out;
    const int columns = sqlite3_column_count(st.handle());
    while (st.step()) {
        QStringList row;
        for (int c = 0; c < columns; ++c)
            row << QString::fromUtf8(st.text(c));
        out << row;
    }
    return out;
}

void SqliteDb::close()
{
    check(sqlite3_close(m_db));
    m_db = nullptr;
}

void SqliteDb::check(int rc, const QString& table) const
{
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail(rc, table);
}

void SqliteDb::fail(int rc, const QString& table) const
{
    const QString detail = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
    const QString doing = m_doing.isEmpty() ? QString() : m_doing + QStringLiteral("：");
    const QString damaged = QStringLiteral("資料庫檔案「%1」已損壞（%2），請改用備份檔案").arg(m_shown, detail);
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw StoreBusyError(doing + QStringLiteral("資料庫檔案「%1」正被其他程式鎖定，請稍後再試").arg(m_shown));
    case SQLITE_FULL:
        throw StoreError(doing + QStringLiteral("磁碟已滿，無法寫入資料庫檔案「%1」").arg(m_shown));
    case SQLITE_CORRUPT:
        throw StoreError(doing + damaged);
    case SQLITE_NOTADB:
        if (looksLikeSqlite(m_file))
            throw StoreError(doing + damaged);
        throw StoreError(doing + notSqliteMessage(m_shown));
    case SQLITE_READONLY:
        throw StoreError(doing + readOnlySentence(rc, m_shown));
    case SQLITE_CANTOPEN:
        throw StoreError(doing + QStringLiteral("無法開啟資料庫檔案「%1」（%2）").arg(m_shown, detail));
    default:
        break;
    }
    // A query names its tables only in SQLite's text.
    static const QLatin1String noTable("no such table: ");
    if (detail.startsWith(noTable))
        throw StoreError(doing + QStringLiteral("資料庫檔案「%1」中沒有資料表 %2").arg(m_shown, table.isEmpty() ? detail.mid(noTable.size()) : table));
    throw StoreError(doing + QStringLiteral("資料庫錯誤（%1）：%2").arg(m_shown, detail));
}

SqliteStatement::SqliteStatement(SqliteDb& db, const QString& sql, bool persistent, const QString& table)
    : m_db(db), m_table(table)
{
    const QByteArray utf8 = sql.toUtf8();
    check(sqlite3_prepare_v3(db.handle(), utf8.constData(), int(utf8.size()), persistent ? SQLITE_PREPARE_PERSISTENT : 0,
                             &m_st, nullptr));
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_st);
}

void SqliteStatement::bindText(int i, const QByteArray& utf8)
{
    check(sqlite3_bind_text(m_st, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
}

void SqliteStatement::bindReal(int i, std::optional<double> value)
{
    check(value ? sqlite3_bind_double(m_st, i, *value) : sqlite3_bind_null(m_st, i));
}

void SqliteStatement::bindInteger(int i, qint64 value)
{
    check(sqlite3_bind_int64(m_st, i, value));
}

void SqliteStatement::bindNull(int i)
{
    check(sqlite3_bind_null(m_st, i));
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_st);
    check(rc);
    return rc == SQLITE_ROW;
}

void SqliteStatement::run()
{
    const int rc = sqlite3_step(m_st);
    sqlite3_reset(m_st);
    check(rc);
}

void SqliteStatement::clear()
{
    sqlite3_reset(m_st);
    sqlite3_clear_bindings(m_st);
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_st, column) == SQLITE_NULL;
}

double SqliteStatement::real(int column) const
{
    return sqlite3_column_double(m_st, column);
}

qint64 SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(m_st, column);
}

QByteArray SqliteStatement::text(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_st, column));
    return text ? QByteArray(text, sqlite3_column_bytes(m_st, column)) : QByteArray();
}

} // namespace data
