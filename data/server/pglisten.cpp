#include "data/server/pglisten.h"

#include "data/server/pgstore_p.h"
#include "data/store/tablepeers.h"
#include "data/store/tables.h"

#include <QCoreApplication>
#include <QObject>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <set>

namespace data::pg {
namespace {

// The tables whose changes are announced; any other (a change record of its own) is not.
const char* const kTables[] = {"t_user", "m_money"};

// A notification's payload holds at most 8000 bytes: 300 rowids of 20 characters fit.
constexpr int kKeysPerNotice = 300;
// Rows read again in one slice of the event loop, by rowid and in a table read again whole.
constexpr int kKeysPerRead = 500;
constexpr int kRowsPerSlice = 2000;
// A burst is gathered this long before its rows are read.
constexpr int kGatherMs = 20;
constexpr int kRetryMs = 2000;
// While a box asks the user something (a nested event loop), a data set may be half way
// through a save; the rows wait until it is answered.
constexpr int kWaitMs = 200;

const QByteArray& originToken()
{
    static const QByteArray token = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    return token;
}

bool knownTable(const QString& table)
{
    return std::any_of(std::begin(kTables), std::end(kTables), [&](const char* t) { return table == QLatin1String(t); });
}

} // namespace

class ServerWatch : public QObject {
public:
    ServerWatch(const QString& conninfo, const QString& file) : m_conninfo(conninfo), m_file(file)
    {
        m_retry.setSingleShot(true);
        m_work.setSingleShot(true);
        connect(&m_retry, &QTimer::timeout, this, [this] { startConnect(); });
        connect(&m_work, &QTimer::timeout, this, [this] { work(); });
    }
    ~ServerWatch() override { close(); }

    // The first connection, made at once so that it listens before the caller reads.
    void connectNow()
    {
        const ConnectParams k(m_conninfo, "quorvel listener");
        m_conn = PQconnectdbParams(k.keywords(), k.values(), 1);
        if (PQstatus(m_conn) != CONNECTION_OK || !listen())
            lost();
    }

    // Stops listening; the object goes later, as it may be inside its own work now.
    void close()
    {
        m_closed = true;
        m_retry.stop();
        m_work.stop();
        dropSocket();
        if (m_conn)
            PQfinish(m_conn);
        m_conn = nullptr;
    }

private:
    struct Pending {
        std::set<qint64> keys;
        bool whole = false;     // read the whole table again
        bool rereading = false; // a whole read is under way, after rowid `after`
        qint64 after = 0;
    };

    // The notifier may be the one whose signal runs now: it goes once that has returned.
    void dropSocket()
    {
        if (m_socket) {
            m_socket->setEnabled(false);
            m_socket.release()->deleteLater();
        }
    }

    void startConnect()
    {
        if (m_closed)
            return;
        const ConnectParams k(m_conninfo, "quorvel listener");
        m_conn = PQconnectStartParams(k.keywords(), k.values(), 1);
        if (!m_conn || PQstatus(m_conn) == CONNECTION_BAD) {
            lost();
            return;
        }
        waitFor(PGRES_POLLING_WRITING);
    }

    void waitFor(PostgresPollingStatusType status)
    {
        dropSocket();
        m_socket = std::make_unique<QSocketNotifier>(PQsocket(m_conn), status == PGRES_POLLING_READING ? QSocketNotifier::Read
                                                                                                     : QSocketNotifier::Write);
        connect(m_socket.get(), &QSocketNotifier::activated, this, [this] { pollConnect(); });
    }

    void pollConnect()
    {
        dropSocket();
        switch (PQconnectPoll(m_conn)) {
        case PGRES_POLLING_READING: waitFor(PGRES_POLLING_READING); return;
        case PGRES_POLLING_WRITING: waitFor(PGRES_POLLING_WRITING); return;
        case PGRES_POLLING_OK:
            if (listen()) {
                // Changes made while nobody listened were missed: every watched table is read again.
                for (const char* t : kTables)
                    m_pending[QString::fromLatin1(t)].whole = true;
                m_work.start(0);
                return;
            }
            lost();
            return;
        default: lost(); return;
        }
    }

    bool listen()
    {
        // Each answer waited for as the store's are: this runs on the window's thread.
        bool silent = false;
        if (!PQsendQuery(m_conn, "SET client_encoding = 'UTF8'; LISTEN " + QByteArray(kNotifyChannel)))
            return false;
        const Result r = awaitResult(m_conn, kAnswerMs, silent);
        if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK)
            return false;
        dropSocket();
        m_socket = std::make_unique<QSocketNotifier>(PQsocket(m_conn), QSocketNotifier::Read);
        connect(m_socket.get(), &QSocketNotifier::activated, this, [this] { readSocket(); });
        return true;
    }

    void lost()
    {
        dropSocket();
        if (m_conn)
            PQfinish(m_conn);
        m_conn = nullptr;
        if (!m_closed)
            m_retry.start(kRetryMs);
    }

    void readSocket()
    {
        if (!PQconsumeInput(m_conn) || PQstatus(m_conn) == CONNECTION_BAD) {
            lost();
            return;
        }
        takeNotices();
    }

    void takeNotices()
    {
        while (PGnotify* n = PQnotifies(m_conn)) {
            take(QByteArray(n->extra));
            PQfreemem(n);
        }
        if (!m_pending.empty() && !m_work.isActive())
            m_work.start(kGatherMs);
    }

    // "table origin rowid,rowid,..." or "table origin *".
    void take(const QByteArray& payload)
    {
        const QList<QByteArray> parts = payload.split(' ');
        if (parts.size() != 3 || parts[1] == originToken())
            return;
        const QString table = QString::fromLatin1(parts[0]);
        if (!knownTable(table))
            return;
        Pending& p = m_pending[table];
        if (parts[2] == "*") {
            p.whole = true;
            return;
        }
        for (const QByteArray& key : parts[2].split(',')) {
            bool ok = false;
            const qint64 rowid = key.toLongLong(&ok);
            if (ok)
                p.keys.insert(rowid);
        }
    }

    // One slice: one table's rows read again and handed on; the next slice on the next turn.
    void work()
    {
        if (!m_conn || m_closed)
            return;
        if (QThread::currentThread()->loopLevel() > 1) {
            m_work.start(kWaitMs);
            return;
        }
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            Pending& p = it->second;
            const QString table = it->first;
            if (!tablepeers::watched(m_file, table) || (!p.whole && !p.rereading && p.keys.empty())) {
                it = m_pending.erase(it);
                continue;
            }
            if (p.whole) {
                // Started again from the first row: rows before the point reached may have changed.
                p.whole = false;
                p.rereading = true;
                p.after = std::numeric_limits<qint64>::min();
            }
            const bool ok = p.rereading ? rereadSlice(table, p) : readKeys(table, p);
            if (!ok)
                return;
            break;
        }
        if (m_conn)
            takeNotices(); // those that came during the read
        if (!m_pending.empty() && m_conn)
            m_work.start(0);
    }

    enum class Read { Done, Lost, Failed };

    bool readKeys(const QString& table, Pending& p)
    {
        std::vector<qint64> keys;
        QByteArray list = "{";
        while (!p.keys.empty() && keys.size() < size_t(kKeysPerRead)) {
            keys.push_back(*p.keys.begin());
            p.keys.erase(p.keys.begin());
            list += QByteArray::number(keys.back()) + ',';
        }
        list.back() = '}';
        const QByteArray sql = select(table) + " WHERE " + key(table) + " = ANY($1::int8[])";
        std::vector<qint64> found;
        if (const Read r = read(sql, list, table, found); r != Read::Done)
            return given(r, p);
        std::sort(found.begin(), found.end());
        for (const qint64 k : keys)
            if (!std::binary_search(found.begin(), found.end(), k))
                guarded([&] { tablepeers::deletedIn(m_file, table, k); });
        return true;
    }

    bool rereadSlice(const QString& table, Pending& p)
    {
        const QByteArray sql = select(table) + " WHERE " + key(table) + " > $1::int8 ORDER BY 1 LIMIT " + QByteArray::number(kRowsPerSlice);
        std::vector<qint64> found;
        if (const Read r = read(sql, QByteArray::number(p.after), table, found); r != Read::Done)
            return given(r, p);
        const bool last = found.size() < size_t(kRowsPerSlice);
        const qint64 through = last ? std::numeric_limits<qint64>::max() : found.back();
        guarded([&] { tablepeers::keptOnlyIn(m_file, table, p.after, through, found); });
        p.after = through;
        p.rereading = !last;
        return true;
    }

    // A read that failed for a reason other than the connection gives the table up; false
    // when the connection was lost.
    static bool given(Read r, Pending& p)
    {
        if (r == Read::Lost)
            return false;
        p = Pending{};
        return true;
    }

    static QByteArray key(const QString& table) { return '"' + serverRowKey(table).toUtf8() + '"'; }
    static QByteArray select(const QString& table) { return "SELECT " + key(table) + ", * FROM " + table.toUtf8(); }

    // Runs sql with one text parameter and hands each row (its rowid first, then the table's
    // columns without the hidden key) to the data sets; found gets the rowids in order.
    Read read(const QByteArray& sql, const QByteArray& param, const QString& table, std::vector<qint64>& found)
    {
        const char* params[1] = {param.constData()};
        bool silent = false;
        const Result r = PQsendQueryParams(m_conn, sql.constData(), 1, nullptr, params, nullptr, nullptr, 1)
            ? awaitResult(m_conn, kAnswerMs, silent)
            : nullptr;
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
            if (silent || !r || PQstatus(m_conn) == CONNECTION_BAD) {
                lost();
                return Read::Lost;
            }
            // Nothing a clerk could act on; a save is still checked against the row as read.
            qWarning("quorvel: the changes of %s could not be read again: %s", qPrintable(table), PQerrorMessage(m_conn));
            return Read::Failed;
        }
        const int n = PQnfields(r.get());
        std::vector<int> sources;
        std::vector<StoreColumn> columns;
        for (int c = 1; c < n; ++c) {
            if (qstrcmp(PQfname(r.get(), c), kServerRowKey) == 0)
                continue;
            sources.push_back(c);
            StoreColumn column;
            column.name = QString::fromUtf8(PQfname(r.get(), c));
            column.declType = pg::declTypeOf(PQftype(r.get(), c), PQfmod(r.get(), c));
            columns.push_back(std::move(column));
        }
        std::vector<RawValue> values(sources.size());
        std::vector<QByteArray> scratch(sources.size());
        for (int row = 0; row < PQntuples(r.get()); ++row) {
            bool readable = true;
            for (size_t i = 0; i < sources.size(); ++i) {
                const int c = sources[i];
                values[i] = RawValue{};
                if (!PQgetisnull(r.get(), row, c))
                    readable = readable && decodeValue(PQftype(r.get(), c), PQgetvalue(r.get(), row, c), PQgetlength(r.get(), row, c),
                                                       values[i], scratch[i]);
            }
            const qint64 rowid = decodeInteger(r.get(), row, 0);
            found.push_back(rowid);
            if (readable)
                guarded([&] { tablepeers::storedIn(m_file, table, rowid, columns, values.data()); });
        }
        return Read::Done;
    }

    // A data set's observers run inside; nothing they raise may cross the event loop.
    template <typename F> void guarded(F&& f)
    {
        try {
            f();
        } catch (const std::exception& e) {
            qWarning("quorvel: a row stored elsewhere could not be shown: %s", e.what());
        }
    }

    QString m_conninfo;
    QString m_file;
    PGconn* m_conn = nullptr;
    bool m_closed = false;
    std::unique_ptr<QSocketNotifier> m_socket;
    QTimer m_retry;
    QTimer m_work;
    std::map<QString, Pending> m_pending;
};

QByteArray originSetting() { return "SET quorvel.origin = '" + originToken() + '\''; }

QStringList notifySql()
{
    // At most kKeysPerNotice rowids, else "*"; the origin is null for a writer that set none.
    QString function = QStringLiteral(
        "CREATE OR REPLACE FUNCTION quorvel_rows_changed() RETURNS trigger LANGUAGE plpgsql AS $f$\n"
        "DECLARE n bigint; changed text; src text;\n"
        "BEGIN\n"
        "  IF TG_OP = 'TRUNCATE' THEN\n"
        "    n := 1; changed := '*';\n"
        "  ELSE\n"
        "    src := CASE TG_OP WHEN 'INSERT' THEN 'SELECT %1$I AS k FROM new_rows'\n"
        "                      WHEN 'DELETE' THEN 'SELECT %1$I AS k FROM old_rows'\n"
        "                      ELSE 'SELECT %1$I AS k FROM new_rows UNION SELECT %1$I FROM old_rows' END;\n"
        "    EXECUTE format('SELECT count(*), string_agg(k::text, '','') FROM (' || src || ' LIMIT @LIMIT@) c', TG_ARGV[0])\n"
        "      INTO n, changed;\n"
        "    IF n > @KEYS@ THEN changed := '*'; END IF;\n"
        "  END IF;\n"
        "  IF n > 0 THEN\n"
        "    PERFORM pg_notify('@CHANNEL@', TG_TABLE_NAME || ' ' || coalesce(current_setting('quorvel.origin', true), '') || ' ' || changed);\n"
        "  END IF;\n"
        "  RETURN NULL;\n"
        "END\n"
        "$f$");
    function.replace(QLatin1String("@LIMIT@"), QString::number(kKeysPerNotice + 1))
        .replace(QLatin1String("@KEYS@"), QString::number(kKeysPerNotice))
        .replace(QLatin1String("@CHANNEL@"), QLatin1String(kNotifyChannel));
    QStringList sql{function};
    for (const char* t : kTables) {
        const QString table = QString::fromLatin1(t);
        const QString call = QStringLiteral("FOR EACH STATEMENT EXECUTE FUNCTION quorvel_rows_changed('") + serverRowKey(table)
            + QStringLiteral("')");
        sql << QStringLiteral("CREATE TRIGGER %1_inserted AFTER INSERT ON %1 REFERENCING NEW TABLE AS new_rows ").arg(table) + call
            << QStringLiteral("CREATE TRIGGER %1_updated AFTER UPDATE ON %1 REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows ").arg(table) + call
            << QStringLiteral("CREATE TRIGGER %1_deleted AFTER DELETE ON %1 REFERENCING OLD TABLE AS old_rows ").arg(table) + call
            << QStringLiteral("CREATE TRIGGER %1_emptied AFTER TRUNCATE ON %1 ").arg(table) + call;
    }
    return sql;
}

std::shared_ptr<ServerWatch> watchServer(const QString& conninfo, const QString& file)
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return nullptr;
    // Never destroyed: a connection that outlives the statics still finds it.
    static auto* watches = new std::map<QString, std::weak_ptr<ServerWatch>>;
    if (auto w = (*watches)[file].lock())
        return w;
    std::shared_ptr<ServerWatch> w(new ServerWatch(conninfo, file), [](ServerWatch* s) {
        s->close();
        s->deleteLater();
    });
    (*watches)[file] = w;
    w->connectNow();
    return w;
}

} // namespace data::pg
