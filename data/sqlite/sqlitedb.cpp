#include "data/sqlite/sqlitedb.h"

#include <sqlite3.h>
#include <stdexcept>

namespace data {

SqliteDb::SqliteDb(const QByteArray& path, Mode mode, const QString& errorPrefix, const QString& diskFullMessage)
    : m_errorPrefix(errorPrefix), m_diskFullMessage(diskFullMessage)
{
    const int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    const int rc = sqlite3_open_v2(path.constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString detail = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw std::runtime_error((m_errorPrefix + detail).toStdString());
    }
    sqlite3_extended_result_codes(m_db, 1);
}

SqliteDb::~SqliteDb()
{
    sqlite3_close_v2(m_db);
}

void SqliteDb::exec(const QString& sql)
{
    check(sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr));
}

void SqliteDb::close()
{
    check(sqlite3_close(m_db));
    m_db = nullptr;
}

void SqliteDb::check(int rc) const
{
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE)
        return;
    if ((rc & 0xff) == SQLITE_FULL && !m_diskFullMessage.isEmpty())
        throw std::runtime_error(m_diskFullMessage.toStdString());
    const QString detail = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw std::runtime_error((m_errorPrefix + detail).toStdString());
}

SqliteStatement::SqliteStatement(SqliteDb& db, const QString& sql, bool persistent) : m_db(db)
{
    db.check(sqlite3_prepare_v3(db.handle(), sql.toUtf8().constData(), -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0,
                                &m_st, nullptr));
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_st);
}

void SqliteStatement::bindText(int i, const QByteArray& utf8)
{
    m_db.check(sqlite3_bind_text(m_st, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
}

void SqliteStatement::bindReal(int i, std::optional<double> value)
{
    m_db.check(value ? sqlite3_bind_double(m_st, i, *value) : sqlite3_bind_null(m_st, i));
}

void SqliteStatement::bindInteger(int i, qint64 value)
{
    m_db.check(sqlite3_bind_int64(m_st, i, value));
}

void SqliteStatement::bindNull(int i)
{
    m_db.check(sqlite3_bind_null(m_st, i));
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_st);
    m_db.check(rc);
    return rc == SQLITE_ROW;
}

void SqliteStatement::run()
{
    step();
    m_db.check(sqlite3_reset(m_st));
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
