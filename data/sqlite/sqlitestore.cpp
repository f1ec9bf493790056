// SQLite behind the store interface: one handle (sqlitedb.h) per data set, autocommit only.
#include "data/sqlite/sqlitedb.h"
#include "data/sqlite/sqlitestore.h"
#include "data/store/connection.h"
#include "data/store/store.h"
#include "data/store/storelink.h"
#include "data/values/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <sqlite3.h>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace data {
namespace {

QString quoted(const QString& name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

class SqliteConnection final : public StoreConnection {
public:
    explicit SqliteConnection(const QString& file) : m_file(file) { open(); }

    bool isReadOnly() const override { return !m_readOnlyReason.isEmpty(); }
    QString readOnlyReason() const override { return m_readOnlyReason; }
    const QString& fileName() const override { return m_file; }
    StoreDialect dialect() const override { return StoreDialect::Sqlite; }

    void readTable(const QString& table, ResultSink& sink) override
    {
        SqliteStatement st(*m_db, QStringLiteral("SELECT rowid, * FROM %1").arg(quoted(table)), false, table);
        scan(st, 1, sink);
    }

    void readRow(const QString& table, qint64 rowid, ResultSink& sink) override
    {
        SqliteStatement st(*m_db, QStringLiteral("SELECT rowid, * FROM %1 WHERE rowid=?").arg(quoted(table)), false, table);
        sqlite3_bind_int64(st.handle(), 1, rowid);
        scan(st, 1, sink);
    }

    void runQuery(const QString& sql, const std::vector<std::pair<QString, QString>>& params,
                  ResultSink& sink) override
    {
        SqliteStatement st(*m_db, sql);
        for (const auto& [name, value] : params) {
            const QByteArray key = (QLatin1Char(':') + name).toUtf8();
            const int index = sqlite3_bind_parameter_index(st.handle(), key.constData());
            if (index > 0)
                bindText(st.handle(), index, value);
        }
        scan(st, 0, sink);
    }

    qint64 insertRow(const QString& table, const std::vector<ColumnValue>& values) override
    {
        QString sql;
        if (values.empty()) {
            sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoted(table));
        } else {
            QStringList cols, marks;
            for (const auto& v : values) {
                cols << quoted(v.column);
                marks << QStringLiteral("?");
            }
            sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(quoted(table), cols.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
        }
        SqliteStatement& st = cached(sql, table);
        int i = 1;
        for (const auto& v : values)
            bind(st.handle(), i++, v.value);
        st.run();
        return sqlite3_last_insert_rowid(m_db->handle());
    }

    void updateRow(const QString& table, qint64 rowid, const std::vector<ColumnValue>& original,
                   const std::vector<ColumnValue>& changed) override
    {
        if (changed.empty())
            return;
        QStringList sets;
        for (const auto& v : changed)
            sets << quoted(v.column) + QStringLiteral("=?");
        const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE rowid=?%3")
                                .arg(quoted(table), sets.join(QLatin1Char(',')), matchClause(original));
        SqliteStatement& st = cached(sql, table);
        int i = 1;
        for (const auto& v : changed)
            bind(st.handle(), i++, v.value);
        changeStoredRow(st, i, rowid, original, QStringLiteral("存檔"));
    }

    void updateRowAdding(const QString& table, qint64 rowid, const std::vector<ColumnValue>& original,
                         const std::vector<ColumnValue>& changed, const AddedRows& added) override
    {
        if (changed.empty())
            return;
        transaction([&] {
            updateRow(table, rowid, original, changed);
            for (const auto& row : added.rows)
                insertRow(added.table, row);
        });
    }

    void transaction(const std::function<void()>& work) override
    {
        // Inside another: part of it, as on the server.
        if (!sqlite3_get_autocommit(m_db->handle())) {
            work();
            return;
        }
        m_db->exec(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            work();
            m_db->exec(QStringLiteral("COMMIT"));
        } catch (...) {
            // A failed COMMIT leaves the transaction open too; nothing of it may stay.
            if (!sqlite3_get_autocommit(m_db->handle()))
                sqlite3_exec(m_db->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    void ensureTable(const QString& table, std::span<const ColumnDef> columns) override
    {
        m_db->exec(createTableSql(table, columns, true));
    }

    void deleteRow(const QString& table, qint64 rowid, const std::vector<ColumnValue>& original) override
    {
        const QString sql = QStringLiteral("DELETE FROM %1 WHERE rowid=?%2").arg(quoted(table), matchClause(original));
        changeStoredRow(cached(sql, table), 1, rowid, original, QStringLiteral("刪除"));
    }

private:
    void open()
    {
        const QFileInfo info(m_file);
        const QString shown = QDir::toNativeSeparators(info.absoluteFilePath());
        if (!info.exists())
            throw StoreError(QStringLiteral("找不到資料庫檔案「%1」。請把 pexlyacc.mdb 放在程式的工作資料夾，或用 quorvel-db create 建立新的資料庫檔案")
                                 .arg(shown));
        if (info.isDir())
            throw StoreError(QStringLiteral("「%1」是資料夾，不是資料庫檔案").arg(shown));
        checkHeader(shown);
        // Root may write anything, so honour the file's own permission bits as well.
        if (::access(QFile::encodeName(m_file).constData(), W_OK) != 0 || !(info.permissions() & QFileDevice::WriteOwner))
            m_readOnlyReason = QStringLiteral("資料庫檔案「%1」沒有寫入權限；請給檔案寫入權限後重新啟動程式").arg(shown);
        // Every save makes its journal beside the file: a folder that cannot take it makes
        // every save fail, so the file is read-only from the start.
        // With the effective rights, as SQLite will make the journal.
        else if (::faccessat(AT_FDCWD, QFile::encodeName(info.absolutePath()).constData(), W_OK, AT_EACCESS) != 0)
            m_readOnlyReason = QStringLiteral("資料庫檔案「%1」所在的資料夾不能寫入（存檔時要在同一資料夾建立暫時的日誌檔案）；請給這個資料夾寫入權限後重新啟動程式").arg(shown);
        m_db.emplace(m_file, isReadOnly() ? SqliteDb::Mode::ReadOnly : SqliteDb::Mode::ReadWrite);
        // Reading the schema is the first real access: a damaged or locked file shows here.
        SqliteStatement(*m_db, QStringLiteral("SELECT count(*) FROM sqlite_master")).step();
    }

    void checkHeader(const QString& shown)
    {
        QFile f(m_file);
        if (!f.open(QIODevice::ReadOnly))
            throw StoreError(QStringLiteral("無法讀取資料庫檔案「%1」：%2").arg(shown, f.errorString()));
        const QByteArray head = f.read(100);
        if (head.isEmpty())
            return; // an empty file is an empty database to SQLite; the missing tables report it
        if (head.startsWith(QByteArrayLiteral("SQLite format 3\0")))
            return;
        if (head.mid(4, 15) == "Standard Jet DB" || head.mid(4, 15) == "Standard ACE DB") {
            // The legacy program's file: the message gives the one command that brings it over.
            // The in-place import renames the Access file aside under a name not yet taken and
            // gives it back its name on failure, so the line cannot lose a file however often it
            // is run. The tool beside the running application is named by its path, so the
            // command works where that folder is not searched and runs the matching version.
            const QFileInfo info(m_file);
            const auto shell = [](QString s) { return u'\'' + s.replace(u'\'', QLatin1String("'\\''")) + u'\''; };
            QString tool = QStringLiteral("quorvel-db");
            if (QCoreApplication::instance()) {
                const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()).filePath(tool));
                if (beside.isFile() && beside.isExecutable())
                    tool = shell(beside.absoluteFilePath());
            }
            const QString kept = info.completeBaseName() + QStringLiteral("-access.") + info.suffix();
            throw StoreError(QStringLiteral("「%1」是舊版程式的 Microsoft Access 資料庫檔案，Quorvel 無法直接開啟。"
                                            "請關閉本程式，在終端機執行下列命令把資料轉過來（原檔改名為 %2 保留；"
                                            "該名稱已被使用時改用 -access-2 等尚未使用的名稱）：\n"
                                            "cd %3 && %4 import %5\n"
                                            "完成後再開啟本程式")
                                 .arg(shown, kept, shell(info.absolutePath()), tool, shell(info.fileName())));
        }
        throw StoreError(notSqliteMessage(shown));
    }

    // The statement of sql prepared once for the connection's life, ready for a new run.
    SqliteStatement& cached(const QString& sql, const QString& table)
    {
        auto it = m_cache.find(sql);
        if (it == m_cache.end())
            it = m_cache.insert(sql, std::make_shared<SqliteStatement>(*m_db, sql, true, table));
        SqliteStatement& st = **it;
        st.clear();
        return st;
    }

    // Runs st, whose last placeholders from i on are "rowid=?" and matchClause(original): it
    // must change that one row, else the row changed or left since it was read and the action
    // (what) is refused.
    void changeStoredRow(SqliteStatement& st, int i, qint64 rowid, const std::vector<ColumnValue>& original, const QString& what)
    {
        sqlite3_bind_int64(st.handle(), i++, rowid);
        for (const auto& v : original)
            bind(st.handle(), i++, v.value);
        st.run();
        if (sqlite3_changes(m_db->handle()) != 1)
            throw RowConflictError(QStringLiteral("這筆資料在讀取後已被其他連線變更或刪除，無法%1；請重新啟動程式以讀取最新資料").arg(what));
    }

    static QString matchClause(const std::vector<ColumnValue>& original)
    {
        QString s;
        for (const auto& v : original)
            s += QStringLiteral(" AND %1 IS ?").arg(quoted(v.column));
        return s;
    }

    static void bindText(sqlite3_stmt* st, int i, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(st, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }

    static void bind(sqlite3_stmt* st, int i, const QVariant& v)
    {
        switch (v.typeId()) {
        case QMetaType::UnknownType: sqlite3_bind_null(st, i); break;
        case QMetaType::Double:
            // SQLite would store NaN as null and infinity as a value no data set reads.
            if (!std::isfinite(v.toDouble()))
                throw StoreError(QStringLiteral("數值「%1」不是有限的數，無法存入").arg(v.toDouble()));
            sqlite3_bind_double(st, i, v.toDouble());
            break;
        case QMetaType::Int:
        case QMetaType::LongLong: sqlite3_bind_int64(st, i, v.toLongLong()); break;
        default: bindText(st, i, v.toString()); break;
        }
    }

    void scan(SqliteStatement& statement, int first, ResultSink& sink)
    {
        sqlite3_stmt* st = statement.handle();
        const int n = sqlite3_column_count(st);
        std::vector<StoreColumn> cols;
        cols.reserve(size_t(n - first));
        for (int c = first; c < n; ++c) {
            StoreColumn col;
            col.name = QString::fromUtf8(sqlite3_column_name(st, c));
            col.declType = QString::fromUtf8(sqlite3_column_decltype(st, c)).toUpper();
            const char* table = sqlite3_column_table_name(st, c);
            const char* origin = sqlite3_column_origin_name(st, c);
            int autoinc = 0, primaryKey = 0;
            const char* type = nullptr;
            if (table && origin) {
                sqlite3_table_column_metadata(m_db->handle(), nullptr, table, origin, &type, nullptr, nullptr, &primaryKey, &autoinc);
                col.table = QString::fromUtf8(table);
                col.origin = QString::fromUtf8(origin);
                // The rowid by its own names, or the INTEGER PRIMARY KEY that stands for it.
                col.rowid = (type && primaryKey && sqlite3_stricmp(type, "INTEGER") == 0)
                    || col.origin.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0
                    || col.origin.compare(QLatin1String("oid"), Qt::CaseInsensitive) == 0
                    || col.origin.compare(QLatin1String("_rowid_"), Qt::CaseInsensitive) == 0;
            }
            col.autoIncrement = autoinc != 0;
            cols.push_back(std::move(col));
        }
        sink.columns(cols);
        std::vector<RawValue> values(size_t(n - first));
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int c = first; c < n; ++c) {
                RawValue& v = values[size_t(c - first)];
                switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER: v.type = RawValue::Integer; v.i = sqlite3_column_int64(st, c); break;
                case SQLITE_FLOAT: v.type = RawValue::Real; v.d = sqlite3_column_double(st, c); break;
                case SQLITE_TEXT:
                    v.type = RawValue::Text;
                    v.text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                    v.size = sqlite3_column_bytes(st, c);
                    break;
                case SQLITE_BLOB: v.type = RawValue::Blob; break;
                default: v.type = RawValue::Null; break;
                }
            }
            sink.row(first ? sqlite3_column_int64(st, 0) : 0, values.data());
        }
        statement.check(rc);
        // The rows now live in the data set; the pages read for them need not stay cached too.
        sqlite3_db_release_memory(m_db->handle());
    }

    QString m_file;
    std::optional<SqliteDb> m_db;
    QString m_readOnlyReason;
    QHash<QString, std::shared_ptr<SqliteStatement>> m_cache; // finalized before the handle closes
};

} // namespace

std::unique_ptr<StoreConnection> openSqliteStore(const QString& file)
{
    return std::make_unique<SqliteConnection>(file);
}

} // namespace data
