// The store contract on both stores: a SQLite file and a PostgreSQL database reached through a
// link file, on a server of the test's own. Values must come back exactly as written, stale
// writes be refused alike, and every fault of the server be said, naming it.
#include "data/dataset/dataset.h"
#include "data/dataset/openstore.h"
#include "data/payroll/changes.h"
#include "data/server/pgstore.h"
#include "data/store/store.h"
#include "data/store/storelink.h"
#include "data/store/storesql.h"
#include "data/transfer/servercopy.h"
#include "data/values/errors.h"
#include "pgserver.h"
#include "testsupport.h"
#include "tools/launcher/servercheck.h"
#include "tools/sample/dbmaker.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <arpa/inet.h>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstring>
#include <libpq-fe.h>
#include <limits>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using data::DataSet;
using testsupport::PgServer;

namespace {

// Everything the store gives back for one row, held beyond the callback.
struct StoredRow {
    std::vector<data::StoreColumn> columns;
    std::vector<data::RawValue> values;
    std::vector<QByteArray> texts;
    bool found = false;

    const data::RawValue& operator[](const QString& column) const
    {
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i].name == column)
                return values[i];
        throw std::logic_error("no such column");
    }
};

// Every row of a query, each value as text ("null" for null).
class TextSink final : public data::ResultSink {
public:
    void columns(const std::vector<data::StoreColumn>& c) override { count = c.size(); }
    void row(qint64, const data::RawValue* v) override
    {
        QStringList row;
        for (size_t i = 0; i < count; ++i)
            row << (v[i].type == data::RawValue::Null ? QStringLiteral("null")
                    : v[i].type == data::RawValue::Text ? QString::fromUtf8(v[i].text, v[i].size)
                    : v[i].type == data::RawValue::Integer ? QString::number(v[i].i) : QString::number(v[i].d));
        rows << row.join(u'|');
    }
    size_t count = 0;
    QStringList rows;
};

class RowSink final : public data::ResultSink {
public:
    explicit RowSink(StoredRow& out) : m_out(out) {}
    void columns(const std::vector<data::StoreColumn>& c) override { m_out.columns = c; }
    void row(qint64, const data::RawValue* v) override
    {
        m_out.found = true;
        m_out.values.assign(v, v + m_out.columns.size());
        m_out.texts.resize(m_out.columns.size());
        for (size_t i = 0; i < m_out.columns.size(); ++i)
            if (v[i].type == data::RawValue::Text) {
                m_out.texts[i] = QByteArray(v[i].text, v[i].size);
                m_out.values[i].text = m_out.texts[i].constData();
            }
    }

private:
    StoredRow& m_out;
};

QString connectionTo(const QString& file) { return QStringLiteral("Data Source=") + file; }

std::unique_ptr<DataSet> openTable(const QString& file, const QString& table)
{
    auto ds = std::make_unique<DataSet>(table, DataSet::Kind::Table);
    ds->setConnectionString(connectionTo(file));
    ds->setTableName(table);
    ds->open();
    return ds;
}

StoredRow readStored(const QString& file, const QString& table, qint64 rowid)
{
    StoredRow row;
    RowSink sink(row);
    data::openStore(connectionTo(file))->readRow(table, rowid, sink);
    return row;
}

quint64 bitsOf(double d)
{
    quint64 b;
    std::memcpy(&b, &d, 8);
    return b;
}

// Ends, from holder's session, the first other session that waits for a lock in a statement
// starting with what, within about two seconds; true when one was ended.
bool cutWaitingSession(PGconn* holder, const char* what, const char* waitType = "Lock")
{
    // holder may be in a transaction, which would see one snapshot of the activity throughout.
    const QByteArray sql = QByteArray("SELECT pg_stat_clear_snapshot(); "
                                      "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE wait_event_type = '")
        + waitType + "' AND query LIKE '" + what + "%'";
    for (int i = 0; i < 100; ++i) {
        PGresult* r = PQexec(holder, sql.constData());
        const bool done = PQresultStatus(r) == PGRES_TUPLES_OK && QByteArray(PQgetvalue(r, 0, 0)) != "0";
        PQclear(r);
        if (done)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The server process behind a store connection (its session).
QString backendOf(data::StoreConnection& s)
{
    TextSink pid;
    s.runQuery(QStringLiteral("SELECT pg_backend_pid()"), {}, pid);
    return pid.rows.value(0);
}

// Joins a thread however the test ends, so a failed check cannot leave it running.
struct Joined {
    std::thread thread;
    ~Joined()
    {
        if (thread.joinable())
            thread.join();
    }
};

// Runs quorvel-db; its exit code, with what it wrote to stderr in err.
int runTool(const QStringList& args, QString* err = nullptr)
{
    const testsupport::ToolRun r = testsupport::runDbTool(args);
    if (err)
        *err = r.err;
    return r.exitCode;
}

// A link file written by hand, holding conninfo as it is (writeLinkFile refuses what these
// tests need to see refused).
bool writeLinkText(const QString& path, const QString& conninfo)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write("Quorvel PostgreSQL link 1\n" + conninfo.toUtf8() + "\n") > 0;
}

// A TCP port that takes connections and never says a word: the kernel completes them into the
// listening socket's queue, which no one reads.
struct SilentListener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    SilentListener()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), size) == 0 && ::listen(fd, 16) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port = ntohs(a.sin_port);
    }
    ~SilentListener() { ::close(fd); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
};

} // namespace

class TestStore : public QObject {
    Q_OBJECT

    std::unique_ptr<PgServer> m_server;
    QTemporaryDir m_dir;
    QString m_sqlite;
    QString m_link;

    QString fileOf(const QString& store) const { return store == QLatin1String("server") ? m_link : m_sqlite; }
    QString linkFor(const QString& name, const QString& conninfo)
    {
        const QString path = m_dir.filePath(name);
        data::writeLinkFile(path, conninfo, true);
        return path;
    }
    void addStores()
    {
        QTest::addColumn<QString>("store");
    }

private slots:
    void initTestCase()
    {
        data::recordPayrollChanges();
        // The environment names someone else than the user the test runs as: a desk in the change
        // record taken from it would show. Before the first save, as the desk is read once.
        qputenv("USER", "envclaim");
        qputenv("LOGNAME", "envclaim");
        QVERIFY(m_dir.isValid());
        m_server = std::make_unique<PgServer>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->error()));
        QVERIFY2(m_server->createDatabase(QStringLiteral("office")), qPrintable(m_server->error()));
        QString err;
        QCOMPARE(runTool({QStringLiteral("create"), QStringLiteral("--server"), m_server->conninfo(QStringLiteral("office"))}, &err), 0);
        m_link = m_dir.filePath(QStringLiteral("pexlyacc.mdb"));
        QCOMPARE(runTool({QStringLiteral("link"), m_link, m_server->conninfo(QStringLiteral("office"))}, &err), 0);
        QFile link(m_link);
        QVERIFY(link.open(QIODevice::ReadOnly));
        QCOMPARE(link.readLine(), QByteArray("Quorvel PostgreSQL link 1\n"));
        m_sqlite = m_dir.filePath(QStringLiteral("local.mdb"));
        dbtool::createEmpty(m_sqlite, false);
    }

    // ---- the data set contract, one table for both stores ----

    void values_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("written");
        // What the store gives back: a double (compared bit for bit), qint64, QByteArray (UTF-8
        // text as stored) or null.
        QTest::addColumn<QVariant>("stored");
        struct Case {
            const char* name;
            const char* table;
            const char* column;
            QVariant written;
            QVariant stored;
        };
        const QDateTime first(QDate(1, 1, 1), QTime(0, 0, 0), Qt::UTC);
        const QDateTime last(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
        const QString quotes = QStringLiteral("O'Neil \"x\"");
        const Case cases[] = {
            {"third", "m_money", "m_i1", 1.0 / 3, 1.0 / 3},
            {"tiny", "m_money", "m_i2", 1e-300, 1e-300},
            {"negative zero", "m_money", "m_u1", -0.0, -0.0},
            {"largest", "m_money", "m_u2", DBL_MAX, DBL_MAX},
            {"smallest normal", "m_money", "m_di1", DBL_MIN, DBL_MIN},
            {"smallest denormal", "m_money", "m_du1", std::numeric_limits<double>::denorm_min(),
             std::numeric_limits<double>::denorm_min()},
            {"negative", "m_money", "m_du7", -123456.78, -123456.78},
            {"integer top", "m_money", "m_day", qint64(INT32_MAX), qint64(INT32_MAX)},
            {"integer bottom", "m_money", "m_offday", qint64(INT32_MIN), qint64(INT32_MIN)},
            {"null double", "t_user", "u_add1", QVariant(), QVariant()},
            {"null text", "t_user", "u_name", QVariant(), QVariant()},
            {"empty text", "t_user", "u_name", QStringLiteral(""), QByteArray("")},
            {"chinese", "t_user", "u_name", QStringLiteral("王小明（會計）"), QStringLiteral("王小明（會計）").toUtf8()},
            {"quotes", "t_user", "u_title", quotes, quotes.toUtf8()},
            {"long note", "m_money", "m_note", QString(50, QChar(0x85aa)), QString(50, QChar(0x85aa)).toUtf8()},
            {"year 1", "t_user", "u_indate", first, QByteArray("0001-01-01 00:00:00")},
            {"year 9999", "t_user", "u_indate", last, QByteArray("9999-12-31 23:59:59")},
            {"date", "m_money", "m_date", QDateTime(QDate(2026, 2, 28), QTime(0, 0), Qt::UTC), QByteArray("2026-02-28 00:00:00")},
            {"leap day", "m_money", "m_date", QDateTime(QDate(2024, 2, 29), QTime(12, 0, 1), Qt::UTC), QByteArray("2024-02-29 12:00:01")},
            {"before 2000", "t_user", "u_indate", QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::UTC),
             QByteArray("1999-12-31 23:59:59")},
            {"1900", "t_user", "u_indate", QDateTime(QDate(1900, 3, 1), QTime(0, 0, 0), Qt::UTC), QByteArray("1900-03-01 00:00:00")},
            {"2000", "t_user", "u_indate", QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0), Qt::UTC), QByteArray("2000-01-01 00:00:00")},
        };
        for (const char* store : {"sqlite", "server"})
            for (const Case& c : cases) {
                // SQLite keeps a REAL that is a whole number as an integer, so zero loses its
                // sign there; the server keeps the 64 bits.
                const bool unsigned0 = qstrcmp(store, "sqlite") == 0 && qstrcmp(c.name, "negative zero") == 0;
                QTest::addRow("%s %s", store, c.name) << QString::fromLatin1(store) << QString::fromLatin1(c.table)
                                                      << QString::fromLatin1(c.column) << c.written
                                                      << (unsigned0 ? QVariant(0.0) : c.stored);
            }
    }

    void values()
    {
        QFETCH(QString, store);
        QFETCH(QString, table);
        QFETCH(QString, column);
        QFETCH(QVariant, written);
        QFETCH(QVariant, stored);
        const QString file = fileOf(store);
        auto ds = openTable(file, table);
        ds->append();
        // Something in every new row, so the empty-text case writes a change.
        ds->fieldByName(table == QLatin1String("t_user") ? QStringLiteral("u_number") : QStringLiteral("m_sn"))
            ->setAsString(QStringLiteral("V1"));
        ds->fieldByName(column)->setValue(written);
        ds->post();
        const qint64 rowid = ds->currentRowId();
        QVERIFY(rowid > 0);

        // The value as stored, through a connection of its own.
        const StoredRow row = readStored(file, table, rowid);
        QVERIFY(row.found);
        const data::RawValue& v = row[column];
        switch (stored.typeId()) {
        case QMetaType::UnknownType: QCOMPARE(v.type, data::RawValue::Null); break;
        case QMetaType::Double:
            QCOMPARE(v.type, data::RawValue::Real);
            QCOMPARE(bitsOf(v.d), bitsOf(stored.toDouble()));
            break;
        case QMetaType::LongLong:
            QCOMPARE(v.type, data::RawValue::Integer);
            QCOMPARE(v.i, stored.toLongLong());
            break;
        default:
            QCOMPARE(v.type, data::RawValue::Text);
            QCOMPARE(QByteArray(v.text, v.size), stored.toByteArray());
        }

        // A data set opened afresh holds it, and saving the row again over it is no conflict.
        auto again = openTable(file, table);
        again->last();
        QCOMPARE(again->currentRowId(), rowid);
        const QVariant read = again->fieldByName(column)->value();
        if (stored.typeId() == QMetaType::Double)
            QCOMPARE(bitsOf(read.toDouble()), bitsOf(stored.toDouble()));
        else if (!stored.isValid())
            QVERIFY(!read.isValid());
        again->edit();
        again->fieldByName(column)->setValue(written);
        again->fieldByName(QString::fromLatin1(table == QLatin1String("t_user") ? "u_class" : "m_number"))->setAsString(QStringLiteral("再存"));
        again->post();
        QCOMPARE(readStored(file, table, rowid)[column].type, v.type);
    }

    void staleWrite_data() { addStores(); QTest::newRow("sqlite") << QStringLiteral("sqlite"); QTest::newRow("server") << QStringLiteral("server"); }
    // A save is refused only when a column it writes changed elsewhere since it was read; the
    // other clerk's value stays.
    void staleWrite()
    {
        QFETCH(QString, store);
        const QString file = fileOf(store);
        auto ds = openTable(file, QStringLiteral("t_user"));
        ds->append();
        ds->fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("S1"));
        ds->fieldByName(QStringLiteral("u_name"))->setAsString(QStringLiteral("甲"));
        ds->post();
        const qint64 rowid = ds->currentRowId();

        // Another clerk, through a connection of its own (not one of this process's data sets).
        const auto other = data::openStore(connectionTo(file));
        other->updateRow(QStringLiteral("t_user"), rowid, {{QStringLiteral("u_name"), QStringLiteral("甲")}},
                         {{QStringLiteral("u_name"), QStringLiteral("乙")}});
        // Written against what it read before: refused.
        QVERIFY_THROWS_EXCEPTION(data::RowConflictError,
                                 other->updateRow(QStringLiteral("t_user"), rowid, {{QStringLiteral("u_name"), QStringLiteral("甲")}},
                                                  {{QStringLiteral("u_name"), QStringLiteral("丙")}}));

        ds->edit();
        ds->fieldByName(QStringLiteral("u_name"))->setAsString(QStringLiteral("丁"));
        QVERIFY_THROWS_EXCEPTION(data::DataError, ds->post());
        auto stored = readStored(file, QStringLiteral("t_user"), rowid);
        QCOMPARE(QByteArray(stored[QStringLiteral("u_name")].text, stored[QStringLiteral("u_name")].size), QStringLiteral("乙").toUtf8());
        ds->cancel();

        // Another column is no conflict.
        ds->edit();
        ds->fieldByName(QStringLiteral("u_title"))->setAsString(QStringLiteral("組長"));
        ds->post();
        stored = readStored(file, QStringLiteral("t_user"), rowid);
        QCOMPARE(QByteArray(stored[QStringLiteral("u_title")].text, stored[QStringLiteral("u_title")].size), QStringLiteral("組長").toUtf8());
        QCOMPARE(QByteArray(stored[QStringLiteral("u_name")].text, stored[QStringLiteral("u_name")].size), QStringLiteral("乙").toUtf8());
    }

    void changeRecordWithTheSave_data() { staleWrite_data(); }
    // A save writes its change record with it, and a refused save writes none: the record never
    // tells of a value that was not stored.
    void changeRecordWithTheSave()
    {
        QFETCH(QString, store);
        const QString file = fileOf(store);
        auto ds = openTable(file, QStringLiteral("m_money"));
        ds->append();
        ds->fieldByName(QStringLiteral("m_number"))->setAsString(QStringLiteral("R1"));
        ds->fieldByName(QStringLiteral("m_sn"))->setAsString(QStringLiteral("R0001"));
        ds->post();
        const qint64 rowid = ds->currentRowId();
        const auto reader = data::openStore(connectionTo(file));
        data::ChangeFilter filter;
        filter.table = QStringLiteral("m_money");
        filter.key = rowid;
        const auto updates = [&] {
            QStringList out;
            for (const auto& e : data::readChanges(*reader, filter))
                if (e.action == QLatin1String("update"))
                    out << QStringLiteral("%1 %2 %3 %4").arg(e.number, e.column, e.oldValue.isValid() ? e.oldValue.toString() : QStringLiteral("null"),
                                                             e.newValue.toString());
            return out;
        };

        ds->edit();
        ds->fieldByName(QStringLiteral("m_i1"))->setAsFloat(1.0 / 3);
        ds->fieldByName(QStringLiteral("m_note"))->setAsString(QStringLiteral("「加班」"));
        ds->post();
        QCOMPARE(updates(), (QStringList{QStringLiteral("R1 m_note null 「加班」"), QStringLiteral("R1 m_i1 null 0.3333333333333333")}));

        // Another clerk stores the amount: this one's save of it is refused, and nothing recorded.
        reader->updateRow(QStringLiteral("m_money"), rowid, {{QStringLiteral("m_i1"), 1.0 / 3}}, {{QStringLiteral("m_i1"), 2.5}});
        ds->edit();
        ds->fieldByName(QStringLiteral("m_i1"))->setAsFloat(7.0);
        QVERIFY_THROWS_EXCEPTION(data::DataError, ds->post());
        QCOMPARE(updates().size(), 2);
        QCOMPARE(readStored(file, QStringLiteral("m_money"), rowid)[QStringLiteral("m_i1")].d, 2.5);
        ds->cancel();
    }

    void readStopsMidway_data() { staleWrite_data(); }
    // A whole table's read given up midway (the rows' taker fails) leaves the connection ready:
    // the next read and write on it work, and the next read has every row with its key.
    void readStopsMidway()
    {
        QFETCH(QString, store);
        const auto s = data::openStore(connectionTo(fileOf(store)));
        // Enough rows that the server is still sending when the read is given up.
        TextSink none;
        s->runQuery(QStringLiteral("INSERT INTO t_user (u_number, u_name) WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL "
                                   "SELECT x + 1 FROM n WHERE x < 59999) SELECT 'M' || x, '中途' || x FROM n"),
                    {}, none);
        struct Failing final : data::ResultSink {
            int rows = 0;
            void columns(const std::vector<data::StoreColumn>&) override {}
            void row(qint64, const data::RawValue*) override
            {
                if (++rows == 1000)
                    throw data::DataError(QStringLiteral("不要了"));
            }
        } failing;
        QVERIFY_THROWS_EXCEPTION(data::DataError, s->readTable(QStringLiteral("t_user"), failing));
        QCOMPARE(failing.rows, 1000);
        s->insertRow(QStringLiteral("t_user"), {{QStringLiteral("u_number"), QStringLiteral("M-after")}});
        struct Keys final : data::ResultSink {
            std::vector<data::StoreColumn> cols;
            QHash<qint64, QString> numbers;
            void columns(const std::vector<data::StoreColumn>& c) override { cols = c; }
            void row(qint64 rowid, const data::RawValue* v) override
            {
                for (size_t i = 0; i < cols.size(); ++i)
                    if (cols[i].name == QLatin1String("u_number"))
                        numbers.insert(rowid, QString::fromUtf8(v[i].text, v[i].size));
            }
        } keys;
        s->readTable(QStringLiteral("t_user"), keys);
        int mine = 0;
        for (auto it = keys.numbers.cbegin(); it != keys.numbers.cend(); ++it)
            mine += it.value().startsWith(u'M') ? 1 : 0;
        QCOMPARE(mine, 60001);
        // Each key is the row's own: read alone by it, the row has the same number.
        const qint64 some = keys.numbers.key(QStringLiteral("M1234"));
        QVERIFY(some > 0);
        const auto row = readStored(fileOf(store), QStringLiteral("t_user"), some);
        QCOMPARE(QByteArray(row[QStringLiteral("u_number")].text, row[QStringLiteral("u_number")].size), QByteArray("M1234"));
        s->runQuery(QStringLiteral("DELETE FROM t_user WHERE u_number LIKE 'M%'"), {}, none);
    }

    void sameStatementOtherTypes_data() { staleWrite_data(); }
    // One save's SQL with an integer, then with a double, then over two hundred other
    // statements, then with the server's prepared statements discarded: each value stored as given.
    void sameStatementOtherTypes()
    {
        QFETCH(QString, store);
        const auto s = data::openStore(connectionTo(fileOf(store)));
        const QString m = QStringLiteral("m_money");
        const qint64 rowid = s->insertRow(m, {{QStringLiteral("m_sn"), QStringLiteral("TYPES")}});
        s->updateRow(m, rowid, {}, {{QStringLiteral("m_i1"), qint64(5)}});
        QCOMPARE(readStored(fileOf(store), m, rowid)[QStringLiteral("m_i1")].d, 5.0);
        s->updateRow(m, rowid, {}, {{QStringLiteral("m_i1"), 2.5}});
        QCOMPARE(readStored(fileOf(store), m, rowid)[QStringLiteral("m_i1")].d, 2.5);
        QStringList amounts;
        for (int i = 1; i <= 9; ++i)
            amounts << QStringLiteral("m_i%1").arg(i) << QStringLiteral("m_u%1").arg(i);
        for (const QString& a : amounts)
            s->updateRow(m, rowid, {}, {{a, 0.0}});
        // 18 x 18 statements of their own (a written column, a checked one).
        for (const QString& written : amounts)
            for (const QString& checked : amounts)
                if (written != checked)
                    s->updateRow(m, rowid, {{checked, 0.0}}, {{written, 0.0}});
        s->updateRow(m, rowid, {{QStringLiteral("m_u9"), 0.0}}, {{QStringLiteral("m_i1"), 42.25}});
        QCOMPARE(readStored(fileOf(store), m, rowid)[QStringLiteral("m_i1")].d, 42.25);
        if (store == QLatin1String("server")) {
            // The session's prepared statements discarded behind the store's back (as a pooler may).
            TextSink none;
            s->runQuery(QStringLiteral("DISCARD ALL"), {}, none);
            s->updateRow(m, rowid, {{QStringLiteral("m_u9"), 0.0}}, {{QStringLiteral("m_i1"), 43.5}});
            QCOMPARE(readStored(fileOf(store), m, rowid)[QStringLiteral("m_i1")].d, 43.5);
        }
    }

    void deletes_data() { staleWrite_data(); }
    // A delete removes the row; a row changed elsewhere is refused once, then deleted.
    void deletes()
    {
        QFETCH(QString, store);
        const QString file = fileOf(store);
        auto ds = openTable(file, QStringLiteral("m_money"));
        for (const char* sn : {"D1", "D2"}) {
            ds->append();
            ds->fieldByName(QStringLiteral("m_sn"))->setAsString(QString::fromLatin1(sn));
            ds->fieldByName(QStringLiteral("m_i1"))->setValue(1.5);
            ds->post();
        }
        const qint64 second = ds->currentRowId();
        ds->prior();
        const qint64 first = ds->currentRowId();
        ds->remove();
        QVERIFY(!readStored(file, QStringLiteral("m_money"), first).found);

        const auto other = data::openStore(connectionTo(file));
        other->updateRow(QStringLiteral("m_money"), second, {{QStringLiteral("m_i1"), 1.5}}, {{QStringLiteral("m_i1"), 2.5}});
        QVERIFY_THROWS_EXCEPTION(data::RowConflictError,
                                 other->deleteRow(QStringLiteral("m_money"), second, {{QStringLiteral("m_i1"), 1.5}}));
        while (ds->currentRowId() != second)
            ds->next();
        QVERIFY_THROWS_EXCEPTION(data::DataError, ds->remove());
        QVERIFY(readStored(file, QStringLiteral("m_money"), second).found);
        QCOMPARE(ds->fieldByName(QStringLiteral("m_i1"))->asFloat(), 2.5); // the stored row shown
        ds->remove();
        QVERIFY(!readStored(file, QStringLiteral("m_money"), second).found);
    }

    void notFinite_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<double>("value");
        for (const char* store : {"sqlite", "server"}) {
            QTest::addRow("%s nan", store) << QString::fromLatin1(store) << std::numeric_limits<double>::quiet_NaN();
            QTest::addRow("%s inf", store) << QString::fromLatin1(store) << std::numeric_limits<double>::infinity();
            QTest::addRow("%s -inf", store) << QString::fromLatin1(store) << -std::numeric_limits<double>::infinity();
        }
    }
    // A double that is no finite number is refused by either store, never stored as something
    // else (SQLite would keep NaN as null).
    void notFinite()
    {
        QFETCH(QString, store);
        QFETCH(double, value);
        const QString file = fileOf(store);
        const auto s = data::openStore(connectionTo(file));
        const qint64 rowid = s->insertRow(QStringLiteral("m_money"), {{QStringLiteral("m_sn"), QStringLiteral("NF")}});
        QVERIFY_THROWS_EXCEPTION(data::StoreError, s->insertRow(QStringLiteral("m_money"), {{QStringLiteral("m_i1"), value}}));
        QVERIFY_THROWS_EXCEPTION(data::StoreError, s->updateRow(QStringLiteral("m_money"), rowid, {}, {{QStringLiteral("m_i1"), value}}));
        QCOMPARE(readStored(file, QStringLiteral("m_money"), rowid)[QStringLiteral("m_i1")].type, data::RawValue::Null);
    }

    void renumber_data() { staleWrite_data(); }
    // An employee's new number taken by their pay records in the same transaction as the save;
    // a data set of the pay records takes them in.
    void renumber()
    {
        QFETCH(QString, store);
        const QString file = fileOf(store);
        auto users = openTable(file, QStringLiteral("t_user"));
        users->setReferencedBy(QStringLiteral("u_number"), QStringLiteral("m_money"), QStringLiteral("m_number"));
        int asked = -1;
        users->onRenumber = [&](const QString&, const QString&, int rows) {
            asked = rows;
            return DataSet::Renumber::Move;
        };
        users->append();
        users->fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("R-OLD"));
        users->post();
        auto pay = openTable(file, QStringLiteral("m_money"));
        std::vector<qint64> rows;
        for (int i = 0; i < 3; ++i) {
            pay->append();
            pay->fieldByName(QStringLiteral("m_number"))->setAsString(QStringLiteral("R-OLD"));
            pay->post();
            rows.push_back(pay->currentRowId());
        }
        users->edit();
        users->fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("R-NEW"));
        users->post();
        QCOMPARE(asked, 3);
        for (qint64 rowid : rows) {
            const auto row = readStored(file, QStringLiteral("m_money"), rowid);
            QCOMPARE(QByteArray(row[QStringLiteral("m_number")].text, row[QStringLiteral("m_number")].size), QByteArray("R-NEW"));
        }
        pay->last();
        QCOMPARE(pay->fieldByName(QStringLiteral("m_number"))->asString(), QStringLiteral("R-NEW"));
    }

    void renumberOntoANumberTakenMeanwhile_data() { staleWrite_data(); }
    // A number another desk gives an employee while the clerk is being asked: the save is refused
    // with nothing written, and asked again it names the new holder and moves nothing.
    void renumberOntoANumberTakenMeanwhile()
    {
        QFETCH(QString, store);
        const QString file = fileOf(store);
        auto users = openTable(file, QStringLiteral("t_user"));
        users->setReferencedBy(QStringLiteral("u_number"), QStringLiteral("m_money"), QStringLiteral("m_number"), QStringLiteral("u_name"));
        users->append();
        users->fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("T-OLD"));
        users->post();
        const qint64 self = users->currentRowId();
        const auto other = data::openStore(connectionTo(file));
        const qint64 payRecord = other->insertRow(QStringLiteral("m_money"), {{QStringLiteral("m_number"), QStringLiteral("T-OLD")}});
        users->onRenumber = [&](const QString&, const QString&, int) {
            other->insertRow(QStringLiteral("t_user"), {{QStringLiteral("u_number"), QStringLiteral("T-NEW")}, {QStringLiteral("u_name"), QStringLiteral("後來者")}});
            return DataSet::Renumber::Move;
        };
        std::vector<DataSet::HeldValue> asked;
        users->onRenumberHeld = [&](const DataSet::HeldValue& held) {
            asked.push_back(held);
            return DataSet::Renumber::Move; // not offered: taken as Keep
        };
        const auto stored = [&](const QString& table, qint64 rowid, const QString& column) {
            const auto row = readStored(file, table, rowid);
            return QString::fromUtf8(row[column].text, row[column].size);
        };
        users->edit();
        users->fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("T-NEW"));
        QVERIFY_THROWS_EXCEPTION(data::DataError, users->post());
        QCOMPARE(users->state(), data::DataSetState::Edit);
        QCOMPARE(stored(QStringLiteral("t_user"), self, QStringLiteral("u_number")), QStringLiteral("T-OLD"));
        QCOMPARE(stored(QStringLiteral("m_money"), payRecord, QStringLiteral("m_number")), QStringLiteral("T-OLD"));
        QVERIFY(asked.empty());

        users->post();
        QCOMPARE(asked.size(), size_t(1));
        QCOMPARE(asked[0].from, QStringLiteral("T-OLD"));
        QCOMPARE(asked[0].to, QStringLiteral("T-NEW"));
        QCOMPARE(asked[0].rows, 1);
        QCOMPARE(asked[0].toHeldBy, QStringList{QStringLiteral("後來者")});
        QCOMPARE(asked[0].fromSharedWith, QStringList());
        QCOMPARE(stored(QStringLiteral("t_user"), self, QStringLiteral("u_number")), QStringLiteral("T-NEW"));
        QCOMPARE(stored(QStringLiteral("m_money"), payRecord, QStringLiteral("m_number")), QStringLiteral("T-OLD"));
    }

    void declaredTypes_data() { staleWrite_data(); }
    // The columns as the data sets see them, the same on both stores; the server's hidden key
    // is no column.
    void declaredTypes()
    {
        QFETCH(QString, store);
        StoredRow row;
        RowSink sink(row);
        const auto s = data::openStore(connectionTo(fileOf(store)));
        s->readRow(QStringLiteral("t_user"), 0, sink);
        QCOMPARE(row.columns.size(), size_t(10));
        QCOMPARE(row.columns[0].name, QStringLiteral("u_sn"));
        QCOMPARE(row.columns[0].declType, QStringLiteral("INTEGER"));
        QVERIFY(row.columns[0].autoIncrement);
        QCOMPARE(row.columns[1].declType, QStringLiteral("NVARCHAR(10)"));
        QCOMPARE(row.columns[6].declType, QStringLiteral("DATETIME"));
        QCOMPARE(row.columns[7].declType, QStringLiteral("DOUBLE"));
        s->readRow(QStringLiteral("m_money"), 0, sink);
        QCOMPARE(row.columns.size(), size_t(39));
        QCOMPARE(row.columns[0].name, QStringLiteral("m_date"));
        QCOMPARE(row.columns[38].name, QStringLiteral("m_freeday"));
        QCOMPARE(row.columns[38].declType, QStringLiteral("INTEGER"));
        QVERIFY(!row.columns[38].autoIncrement);
        QCOMPARE(s->dialect(), store == QLatin1String("server") ? data::StoreDialect::Server : data::StoreDialect::Sqlite);
    }

    void storeSql_data() { staleWrite_data(); }
    // The queries written once per store give the same rows in the same order on both: nulls
    // first, a null serial as an empty one, ties by rowid, a number two employees share joined
    // with the first of them, a whole year's period ending at the next year's first day.
    void storeSql()
    {
        QFETCH(QString, store);
        QString file = m_dir.filePath(QStringLiteral("sql-%1.mdb").arg(store));
        if (store == QLatin1String("server")) {
            QVERIFY(m_server->createDatabase(QStringLiteral("sqltest")));
            QCOMPARE(runTool({QStringLiteral("create"), QStringLiteral("--server"), m_server->conninfo(QStringLiteral("sqltest"))}), 0);
            QCOMPARE(runTool({QStringLiteral("link"), file, m_server->conninfo(QStringLiteral("sqltest"))}), 0);
        } else {
            dbtool::createEmpty(file, false);
        }
        const auto s = data::openStore(connectionTo(file));
        const auto user = [&](const char* number, const QString& name) {
            s->insertRow(QStringLiteral("t_user"), {{QStringLiteral("u_number"), QString::fromLatin1(number)}, {QStringLiteral("u_name"), name}});
        };
        user("A", QStringLiteral("甲"));
        user("A", QStringLiteral("乙"));
        user("B", QStringLiteral("丙"));
        const auto pay = [&](QVariant number, QVariant sn, const char* date) {
            return s->insertRow(QStringLiteral("m_money"), {{QStringLiteral("m_number"), number}, {QStringLiteral("m_sn"), sn},
                                                            {QStringLiteral("m_date"), QString::fromLatin1(date)}});
        };
        const QVariant none;
        pay(QStringLiteral("B"), QStringLiteral("2"), "2026-03-05 00:00:00");
        const qint64 aNull = pay(QStringLiteral("A"), none, "2026-03-10 00:00:00");
        const qint64 aOne = pay(QStringLiteral("A"), QStringLiteral("1"), "2026-03-31 23:59:59");
        pay(QStringLiteral("Z"), QStringLiteral("9"), "2026-03-02 00:00:00");
        pay(none, QStringLiteral("8"), "2026-03-03 00:00:00");
        pay(QStringLiteral("A"), QStringLiteral("1"), "2026-04-01 00:00:00");
        pay(QStringLiteral("A"), QStringLiteral("0"), "2026-02-28 23:59:59");

        const auto run = [&](const data::StoreSql& sql, std::vector<std::pair<QString, QString>> params, const QString& columns) {
            TextSink all;
            s->runQuery(QStringLiteral("SELECT %1 FROM (%2) AS q").arg(columns, sql.of(s->dialect())), params, all);
            return all.rows;
        };
        const std::vector<std::pair<QString, QString>> march{{QStringLiteral("monthstart"), QStringLiteral("2026-03-01 00:00:00")},
                                                             {QStringLiteral("monthend"), QStringLiteral("2026-04-01 00:00:00")}};
        QCOMPARE(run(data::storesql::monthRows(true), march, QStringLiteral("m_number, m_sn, u_name")),
                 QStringList{QStringLiteral("A|null|甲")});
        QCOMPARE(run(data::storesql::monthRows(false), march, QStringLiteral("m_number, m_sn, u_name, m_rowid, m_employee")),
                 (QStringList{QStringLiteral("null|8|null|5|null"), QStringLiteral("A|null|甲|%1|1").arg(aNull),
                              QStringLiteral("A|null|乙|%1|2").arg(aNull), QStringLiteral("A|1|甲|%1|1").arg(aOne),
                              QStringLiteral("A|1|乙|%1|2").arg(aOne), QStringLiteral("B|2|丙|1|3"), QStringLiteral("Z|9|null|4|null")}));
        const auto period = [](const char* from, const char* to) {
            return std::vector<std::pair<QString, QString>>{{QStringLiteral("periodstart"), QString::fromLatin1(from)},
                                                           {QStringLiteral("periodend"), QString::fromLatin1(to)}};
        };
        const data::StoreSql reg = data::storesql::payRegister(QStringLiteral("m_money.m_number, m_money.m_sn"));
        QCOMPARE(run(reg, period("2026-03-01 00:00:00", "2026-04-01 00:00:00"), QStringLiteral("m_number, m_sn, u_name")),
                 (QStringList{QStringLiteral("null|8|null"), QStringLiteral("A|null|甲"), QStringLiteral("A|1|甲"),
                              QStringLiteral("B|2|丙"), QStringLiteral("Z|9|null")}));
        QCOMPARE(run(data::storesql::payRegister(QStringLiteral("m_money.m_number, m_money.m_sn"), 2),
                     period("2026-03-01 00:00:00", "2026-04-01 00:00:00"), QStringLiteral("m_number, m_sn, u_name")),
                 (QStringList{QStringLiteral("null|8|null"), QStringLiteral("A|null|甲")}));
        // How many employees hold each record's number, 0 for none (a period's first rows on
        // SQLite leave it to their names and the shared numbers); the names of a shared one.
        QCOMPARE(run(reg, period("2026-03-01 00:00:00", "2026-04-01 00:00:00"), QStringLiteral("m_sn, u_holders")),
                 (QStringList{QStringLiteral("8|0"), QStringLiteral("null|2"), QStringLiteral("1|2"), QStringLiteral("2|1"),
                              QStringLiteral("9|0")}));
        QCOMPARE(run(data::storesql::sharedNumbers(), {}, QStringLiteral("u_number, u_name")),
                 (QStringList{QStringLiteral("A|甲"), QStringLiteral("A|乙")}));
        QCOMPARE(run(reg, period("2026-01-01 00:00:00", "2027-01-01 00:00:00"), QStringLiteral("m_number, m_sn")),
                 (QStringList{QStringLiteral("null|8"), QStringLiteral("A|null"), QStringLiteral("A|0"), QStringLiteral("A|1"),
                              QStringLiteral("A|1"), QStringLiteral("B|2"), QStringLiteral("Z|9")}));

        // The single payslip through a data set, which runs the query of its store.
        DataSet q(QStringLiteral("payslip"), DataSet::Kind::Query);
        q.setConnectionString(connectionTo(file));
        q.setSql(data::storesql::payslip());
        q.setParameter(QStringLiteral("usersn"), QStringLiteral("1"));
        q.setParameter(QStringLiteral("payrow"), QString::number(aOne));
        q.open();
        QCOMPARE(q.presentedCount(), 2);
        QCOMPARE(q.fieldByName(QStringLiteral("u_name"))->asString(), QStringLiteral("甲"));
        QCOMPARE(q.fieldByName(QStringLiteral("m_date"))->asString().isEmpty(), false);
        QVERIFY(!q.findField(QStringLiteral("q_rowid")));
        q.close();
        q.setParameter(QStringLiteral("payrow"), QString());
        q.open();
        QCOMPARE(q.presentedCount(), 0);

        // Key search's stored rows, in rowid order.
        auto ds = openTable(file, QStringLiteral("m_money"));
        const auto rows = ds->storedRows(QStringLiteral("m_number"), QStringLiteral("A"), {QStringLiteral("m_sn")});
        QCOMPARE(rows.size(), size_t(4));
        QCOMPARE(rows[0], QStringList{QString()});
        QCOMPARE(rows[3], QStringList{QStringLiteral("0")});
    }

    // ---- link files ----

    void linkWithPasswordRefused_data()
    {
        QTest::addColumn<QString>("conninfo");
        QTest::newRow("keyword") << QStringLiteral("host=/tmp dbname=office user=clerk password=secret");
        QTest::newRow("quoted keyword") << QStringLiteral("host=/tmp dbname=office user=clerk password='a b'");
        QTest::newRow("uri") << QStringLiteral("postgresql://clerk:secret@server/office");
        QTest::newRow("uri parameter") << QStringLiteral("postgresql://clerk@server/office?password=secret");
        QTest::newRow("key passphrase") << QStringLiteral("host=/tmp dbname=office user=clerk sslpassword=secret");
    }
    void linkWithPasswordRefused()
    {
        QFETCH(QString, conninfo);
        const QString path = m_dir.filePath(QStringLiteral("password.mdb"));
        QVERIFY(writeLinkText(path, conninfo));
        try {
            data::openStore(connectionTo(path));
            QFAIL("a link file with a password was opened");
        } catch (const data::StoreError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("~/.pgpass")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("不可以含有密碼")), qPrintable(e.message()));
        }
        QVERIFY_THROWS_EXCEPTION(data::StoreError, data::writeLinkFile(m_dir.filePath(QStringLiteral("w.mdb")), conninfo, true));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("w.mdb"))));
    }

    // A connection string libpq cannot read is refused with its passwords hidden, wherever it is
    // given: a link file (the app's box says what openStore says), link, create --server, push.
    void unreadableConnectionStringHidesPasswords_data()
    {
        QTest::addColumn<QString>("conninfo");
        QTest::addColumn<QStringList>("hidden");
        QTest::newRow("quote left open in the password")
            << QStringLiteral("host=/tmp dbname=office password='hunter2 xyzzy") << QStringList{"hunter2", "xyzzy"};
        QTest::newRow("quote left open after the password")
            << QStringLiteral("host=/tmp password=hunter2 dbname='office") << QStringList{"hunter2"};
        QTest::newRow("a blank in the password") << QStringLiteral("host=/tmp password=hunter2 xyzzy dbname=office")
                                                 << QStringList{"hunter2", "xyzzy"};
        QTest::newRow("a blank and an equals sign in the password")
            << QStringLiteral("host=/tmp password=hunter2 xyzzy=plugh dbname=office") << QStringList{"hunter2", "xyzzy", "plugh"};
        QTest::newRow("key passphrase, quote left open") << QStringLiteral("host=/tmp sslpassword=hunter2 dbname='office")
                                                         << QStringList{"hunter2"};
    }
    void unreadableConnectionStringHidesPasswords()
    {
        QFETCH(QString, conninfo);
        QFETCH(QStringList, hidden);
        const auto shows = [&](const QString& said) {
            return std::any_of(hidden.begin(), hidden.end(), [&](const QString& word) { return said.contains(word); });
        };
        const QString path = m_dir.filePath(QStringLiteral("unreadable.mdb"));
        QVERIFY(writeLinkText(path, conninfo));
        try {
            data::openStore(connectionTo(path));
            QFAIL("an unreadable link file was opened");
        } catch (const data::StoreError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("無法辨識")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("host=/tmp")), qPrintable(e.message())); // what can be shown is
            QVERIFY2(!shows(e.message()), qPrintable(e.message()));
        }
        const QString local = m_dir.filePath(QStringLiteral("unreadable-local.mdb"));
        dbtool::createEmpty(local, false);
        const QList<QStringList> commands{{QStringLiteral("link"), m_dir.filePath(QStringLiteral("new-link.mdb")), conninfo},
                                          {QStringLiteral("create"), QStringLiteral("--server"), conninfo},
                                          {QStringLiteral("push"), local, conninfo}};
        for (const QStringList& command : commands) {
            QString err;
            QCOMPARE(runTool(command, &err), 1);
            QVERIFY2(err.contains(QStringLiteral("無法辨識")), qPrintable(command.front() + u':' + err));
            QVERIFY2(!shows(err), qPrintable(command.front() + u':' + err));
        }
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("new-link.mdb"))));
        QVERIFY(QFile::remove(local));
    }

    void linkOpensServer()
    {
        auto ds = openTable(m_link, QStringLiteral("t_user"));
        QVERIFY(!ds->readOnlyReason().size());
        const auto s = data::openStore(connectionTo(m_link));
        QVERIFY2(s->fileName().startsWith(QStringLiteral("資料庫伺服器 ")), qPrintable(s->fileName()));
        QVERIFY2(s->fileName().endsWith(QStringLiteral("/office")), qPrintable(s->fileName()));
        // A first line that is not exactly the link's is no link file: opened as SQLite, refused as such.
        const QString near = m_dir.filePath(QStringLiteral("near.mdb"));
        QFile f(near);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Quorvel PostgreSQL link 2\n" + m_server->conninfo(QStringLiteral("office")).toUtf8() + "\n");
        f.close();
        QVERIFY_THROWS_EXCEPTION(data::StoreError, data::openStore(connectionTo(near)));
    }

    // ---- quorvel-db create --server and link ----

    void toolRefusals()
    {
        QString err;
        // The tables exist already.
        QCOMPARE(runTool({QStringLiteral("create"), QStringLiteral("--server"), m_server->conninfo(QStringLiteral("office"))}, &err), 1);
        QVERIFY2(err.contains(QStringLiteral("已經有資料表")), qPrintable(err));
        // An empty database: link refused, it holds no tables; nothing written.
        QVERIFY(m_server->createDatabase(QStringLiteral("empty")));
        const QString link = m_dir.filePath(QStringLiteral("empty.mdb"));
        QCOMPARE(runTool({QStringLiteral("link"), link, m_server->conninfo(QStringLiteral("empty"))}, &err), 1);
        QVERIFY2(err.contains(QStringLiteral("沒有資料表")), qPrintable(err));
        QVERIFY(!QFile::exists(link));
        // A database file is never replaced by a link, not even with --force.
        QCOMPARE(runTool({QStringLiteral("link"), m_sqlite, m_server->conninfo(QStringLiteral("office")), QStringLiteral("--force")}, &err), 1);
        QVERIFY2(err.contains(QStringLiteral("不是連結檔")), qPrintable(err));
        QCOMPARE(data::openStore(connectionTo(m_sqlite))->dialect(), data::StoreDialect::Sqlite);
        // A link file is replaced only with --force.
        QCOMPARE(runTool({QStringLiteral("link"), m_link, m_server->conninfo(QStringLiteral("office"))}, &err), 1);
        QCOMPARE(runTool({QStringLiteral("link"), m_link, m_server->conninfo(QStringLiteral("office")), QStringLiteral("--force")}, &err), 0);
        // One refused for its password is replaced too.
        const QString refused = m_dir.filePath(QStringLiteral("refused.mdb"));
        QVERIFY(writeLinkText(refused, QStringLiteral("host=x password=secret")));
        QCOMPARE(runTool({QStringLiteral("link"), refused, m_server->conninfo(QStringLiteral("office")), QStringLiteral("--force")}, &err), 0);
        QCOMPARE(data::openStore(connectionTo(refused))->dialect(), data::StoreDialect::Server);
        // A server that does not answer: nothing written.
        const QString nowhere = m_dir.filePath(QStringLiteral("nowhere.mdb"));
        QCOMPARE(runTool({QStringLiteral("link"), nowhere, QStringLiteral("host=%1 port=1 dbname=office").arg(m_server->socketDir())}, &err), 1);
        QVERIFY2(err.contains(QStringLiteral("沒有回應")), qPrintable(err));
        QVERIFY(!QFile::exists(nowhere));
    }

    // ---- the server's faults ----

    // One way of naming a server in every message: its port always, the database after it.
    void serverShown_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("shown");
        QTest::newRow("address, other port") << "127.0.0.1" << "5434" << "quorvel" << "127.0.0.1:5434/quorvel";
        QTest::newRow("name, default port") << "office-pc" << "5432" << "payroll" << "office-pc:5432/payroll";
        QTest::newRow("IPv6 in brackets") << "::1" << "5433" << "quorvel" << "[::1]:5433/quorvel";
        QTest::newRow("socket folder") << "/run/postgresql" << "5432" << "quorvel" << "/run/postgresql（埠號 5432）/quorvel";
        QTest::newRow("abstract socket") << "@pg" << "6000" << "quorvel" << "@pg（埠號 6000）/quorvel";
        QTest::newRow("server alone") << "office-pc" << "5433" << "" << "office-pc:5433";
    }

    void serverShown()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, database);
        QFETCH(QString, shown);
        QCOMPARE(data::serverShown(host, port, database), shown);
    }

    // The server answers but has no database of that name: said so, naming the server with its
    // port, through the store and through the link command; no link file is written.
    void missingDatabase()
    {
        const QString server = QStringLiteral("資料庫伺服器「%1（埠號 %2）」有回應").arg(m_server->socketDir()).arg(m_server->port());
        const QString missing = QStringLiteral("沒有名為「nosuchdb」的資料庫");
        const QString conninfo = m_server->conninfo(QStringLiteral("nosuchdb"));
        const auto check = [&](const QString& message) {
            QVERIFY2(message.contains(server) && message.contains(missing), qPrintable(message));
            QVERIFY2(!message.contains(QStringLiteral("沒有回應")) && !message.contains(QStringLiteral("拒絕")), qPrintable(message));
        };
        try {
            data::openServerStore(conninfo);
            QFAIL("a missing database was opened");
        } catch (const data::StoreError& e) {
            check(e.message());
        }
        const QString link = m_dir.filePath(QStringLiteral("nosuchdb.mdb"));
        QString err;
        QCOMPARE(runTool({QStringLiteral("link"), link, conninfo}, &err), 1);
        check(err);
        QVERIFY(!QFile::exists(link));
    }

    // Every way a new connection fails is told in one sentence, the same through the store, a
    // copy's session (push, pull, a server's backup) and the launcher's test of the server, the
    // server named one way; the store's class says whether trying again may help. A sentence
    // written with "…" at its end goes on in the server's or libpq's own words.
    void connectFailureSaidAlike_data()
    {
        QTest::addColumn<QString>("fault");    // what is set up first
        QTest::addColumn<QString>("conninfo"); // {SOCK}, {PORT}, {DIR} and {SILENT} replaced
        QTest::addColumn<QString>("storeSays"); // the store's class: "no answer", "busy" or "error"
        QTest::addColumn<QString>("said");
        const QString at = QStringLiteral("host={SOCK} port={PORT} ");
        const QString office = QStringLiteral("資料庫伺服器「{SOCK}（埠號 {PORT}）/office」");
        QTest::newRow("nothing listens there")
            << QString() << QStringLiteral("host={SOCK} port=1 dbname=office") << "no answer"
            << QStringLiteral("資料庫伺服器「{SOCK}（埠號 1）/office」沒有回應：請確認伺服器已開機、PostgreSQL 正在執行、"
                              "伺服器名稱與埠號正確，網路也通（…");
        QTest::newRow("no answer within the connect timeout")
            << QStringLiteral("silent") << QStringLiteral("host=127.0.0.1 port={SILENT} dbname=office connect_timeout=2") << "no answer"
            << QStringLiteral("資料庫伺服器「127.0.0.1:{SILENT}/office」在 2 秒內沒有回應：請確認伺服器已開機、PostgreSQL 正在執行、"
                              "伺服器名稱與埠號正確，網路也通");
        QTest::newRow("shutting down") << QStringLiteral("stopping") << at + QStringLiteral("dbname=office application_name=faults")
                                       << "busy" << office + QStringLiteral("正在啟動或關閉，暫時不接受連線，請稍後再試");
        QTest::newRow("a connection string libpq cannot use")
            << QString() << at + QStringLiteral("dbname=office sslmode=bogus") << "error"
            << QStringLiteral("資料庫伺服器的連線設定「host={SOCK} port={PORT} dbname=office sslmode=bogus」無法使用：invalid sslmode value: \"bogus\"");
        QTest::newRow("no such database")
            << QString() << at + QStringLiteral("dbname=nosuchdb user=postgres") << "error"
            << QStringLiteral("資料庫伺服器「{SOCK}（埠號 {PORT}）」有回應，但上面沒有名為「nosuchdb」的資料庫：請確認資料庫名稱，或請管理員建立這個資料庫");
        QTest::newRow("no such role")
            << QString() << at + QStringLiteral("dbname=office user=nobody_here") << "error"
            << office + QStringLiteral("上沒有使用者「nobody_here」：請確認使用者名稱，或請管理員建立這位使用者");
        QTest::newRow("password needed, no password file")
            << QString() << at + QStringLiteral("dbname=office user=clerk_pw passfile={DIR}/none") << "error"
            << office + QStringLiteral("要求使用者「clerk_pw」的密碼，但這台電腦沒有密碼檔 {DIR}/none：請建立它，寫入一行 "
                                       "{SOCK}:{PORT}:office:clerk_pw:密碼，再設定只有自己能讀（chmod 600 {DIR}/none）");
        QTest::newRow("password refused")
            << QStringLiteral("wrong password") << at + QStringLiteral("dbname=office user=clerk_pw passfile={DIR}/wrong") << "error"
            << office + QStringLiteral("不接受使用者「clerk_pw」的密碼（或沒有這位使用者）：請更正密碼檔 {DIR}/wrong 裡這台伺服器的那一行，"
                                       "或向管理員確認使用者名稱");
        QTest::newRow("this computer not let in (pg_hba.conf)")
            << QStringLiteral("hba") << at + QStringLiteral("dbname=hba_refused user=postgres") << "error"
            << QStringLiteral("資料庫伺服器「{SOCK}（埠號 {PORT}）/hba_refused」不允許使用者「postgres」從這台電腦連線：請管理員在伺服器的 "
                              "pg_hba.conf 加上這台電腦（pg_hba.conf rejects connection for host \"[local]\", user \"postgres\", "
                              "database \"hba_refused\"…");
        QTest::newRow("anything else: the server's own words")
            << QStringLiteral("limited role") << at + QStringLiteral("dbname=office user=limited") << "error"
            << QStringLiteral("無法連線到資料庫伺服器「{SOCK}（埠號 {PORT}）/office」：too many connections for role \"limited\"");
    }
    void connectFailureSaidAlike()
    {
        QFETCH(QString, fault);
        QFETCH(QString, conninfo);
        QFETCH(QString, storeSays);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const SilentListener silent;
        QVERIFY(silent.port > 0);
        const auto fill = [&](QString s) {
            return s.replace(QLatin1String("{SOCK}"), m_server->socketDir())
                .replace(QLatin1String("{SILENT}"), QString::number(silent.port))
                .replace(QLatin1String("{PORT}"), QString::number(m_server->port()))
                .replace(QLatin1String("{DIR}"), dir.path());
        };
        conninfo = fill(conninfo);
        said = fill(said);
        const bool whole = !said.endsWith(QStringLiteral("…"));
        if (!whole)
            said.chop(1);

        PGconn* held = nullptr; // a session that keeps a server shutting down from ending
        struct Restart {
            PgServer& server;
            PGconn*& held;
            bool stopping = false;
            ~Restart()
            {
                PQfinish(held);
                if (stopping) {
                    server.stop(); // it may have ended already
                    server.start();
                }
            }
        } restart{*m_server, held};
        if (fault == QLatin1String("wrong password")) {
            QFile f(dir.filePath(QStringLiteral("wrong")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("*:*:*:clerk_pw:wrong\n");
            f.close();
            QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        } else if (fault == QLatin1String("limited role")) {
            QVERIFY2(m_server->psql(QStringLiteral("postgres"),
                                    QStringLiteral("DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'limited') THEN "
                                                   "CREATE ROLE limited LOGIN CONNECTION LIMIT 0; END IF; END$$")),
                     qPrintable(m_server->error()));
        } else if (fault == QLatin1String("hba")) {
            QString file;
            QVERIFY(m_server->psql(QStringLiteral("postgres"), QStringLiteral("SHOW hba_file"), &file));
            QFile hba(file);
            QVERIFY(hba.open(QIODevice::ReadWrite));
            const QByteArray rules = hba.readAll();
            const QByteArray refuse = "local hba_refused all reject\n";
            if (!rules.startsWith(refuse)) {
                QVERIFY(hba.resize(0));
                hba.write(refuse + rules);
            }
            hba.close();
            QVERIFY(m_server->psql(QStringLiteral("postgres"), QStringLiteral("SELECT pg_reload_conf()")));
            bool refused = false;
            for (int i = 0; i < 100 && !refused; ++i) {
                PGconn* c = PQconnectdb(conninfo.toUtf8().constData());
                refused = QByteArray(PQerrorMessage(c)).contains("pg_hba.conf");
                PQfinish(c);
                if (!refused)
                    QThread::msleep(50);
            }
            QVERIFY(refused);
        } else if (fault == QLatin1String("stopping")) {
            // A smart shutdown waits for the sessions open; meanwhile new ones are turned away.
            held = PQconnectdb(m_server->conninfo(QStringLiteral("office")).toUtf8().constData());
            QCOMPARE(PQstatus(held), CONNECTION_OK);
            QString folder;
            QVERIFY(m_server->psql(QStringLiteral("postgres"), QStringLiteral("SHOW data_directory"), &folder));
            QFile pidFile(folder + QStringLiteral("/postmaster.pid"));
            QVERIFY(pidFile.open(QIODevice::ReadOnly));
            const int postmaster = pidFile.readLine().trimmed().toInt();
            QVERIFY(postmaster > 0);
            restart.stopping = true;
            QCOMPARE(::kill(postmaster, SIGTERM), 0);
            PGPing ping = PQPING_OK;
            for (int i = 0; i < 100 && ping != PQPING_REJECT; ++i) {
                ping = PQping(conninfo.toUtf8().constData());
                if (ping != PQPING_REJECT)
                    QThread::msleep(50);
            }
            QCOMPARE(ping, PQPING_REJECT);
        }

        QString store;
        try {
            data::openServerStore(conninfo);
            QFAIL("the store connected");
        } catch (const data::ServerNoAnswerError& e) {
            QCOMPARE(storeSays, QStringLiteral("no answer"));
            store = e.message();
        } catch (const data::StoreBusyError& e) {
            QCOMPARE(storeSays, QStringLiteral("busy"));
            store = e.message();
        } catch (const data::StoreError& e) {
            QCOMPARE(storeSays, QStringLiteral("error"));
            store = e.message();
        }
        QVERIFY2(whole ? store == said : store.startsWith(said), qPrintable(store));

        QString session;
        try {
            data::ServerSession copy(conninfo);
            QFAIL("the session connected");
        } catch (const data::ServerUnreachable& e) {
            session = e.message();
        }
        QCOMPARE(session, store);

        launcher::ServerCheck check(conninfo, std::chrono::seconds(2));
        QVERIFY(check.run() == launcher::ServerCheck::Outcome::Refused);
        QCOMPARE(check.message(), store);
    }

    void databaseWithoutTables()
    {
        QVERIFY(m_server->createDatabase(QStringLiteral("bare")));
        const QString link = linkFor(QStringLiteral("bare.mdb"), m_server->conninfo(QStringLiteral("bare")));
        try {
            openTable(link, QStringLiteral("m_money"));
            QFAIL("opened a missing table");
        } catch (const data::StoreError& e) {
            const QString expected = QStringLiteral("資料庫伺服器「%1（埠號 %2）/bare」中沒有資料表 m_money")
                                         .arg(m_server->socketDir()).arg(m_server->port());
            QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
        }
    }

    void wrongCollationRefused()
    {
        QVERIFY2(m_server->psql(QStringLiteral("postgres"),
                                QStringLiteral("CREATE DATABASE latin TEMPLATE template0 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C'")),
                 qPrintable(m_server->error()));
        try {
            data::openServerStore(m_server->conninfo(QStringLiteral("latin")));
            QFAIL("a LATIN1 database was opened");
        } catch (const data::StoreError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("UTF-8")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("/latin")), qPrintable(e.message()));
        }
    }

    void roles_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("passfile"); // contents of a password file; none when empty
        QTest::addColumn<QString>("said");
        QTest::newRow("no such role") << QStringLiteral("nobody") << QString() << QStringLiteral("上沒有使用者「nobody」");
        QTest::newRow("no password") << QString::fromLatin1(PgServer::kPasswordRole) << QString()
                                     << QStringLiteral("沒有密碼檔 /nonexistent");
        QTest::newRow("wrong password") << QString::fromLatin1(PgServer::kPasswordRole) << QStringLiteral("*:*:*:*:wrong")
                                        << QStringLiteral("不接受使用者「clerk_pw」的密碼");
        QTest::newRow("right password") << QString::fromLatin1(PgServer::kPasswordRole)
                                        << QStringLiteral("*:*:*:*:") + QLatin1String(PgServer::kPassword) << QString();
    }
    void roles()
    {
        QFETCH(QString, user);
        QFETCH(QString, passfile);
        QFETCH(QString, said);
        QVERIFY(m_server->psql(QStringLiteral("office"), QStringLiteral("GRANT SELECT ON t_user, m_money TO %1").arg(QLatin1String(PgServer::kPasswordRole))));
        QString conninfo = m_server->conninfo(QStringLiteral("office"), user);
        if (!passfile.isEmpty()) {
            const QString path = m_dir.filePath(QStringLiteral("pgpass"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(passfile.toUtf8() + "\n");
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            conninfo += QStringLiteral(" passfile=") + path;
        } else {
            conninfo += QStringLiteral(" passfile=/nonexistent");
        }
        const QString link = linkFor(QStringLiteral("role.mdb"), conninfo);
        try {
            auto ds = openTable(link, QStringLiteral("t_user"));
            QVERIFY2(said.isEmpty(), "opened without its password");
        } catch (const data::StoreError& e) {
            QVERIFY2(!said.isEmpty() && e.message().contains(said), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("/office")), qPrintable(e.message()));
        }
    }

    void readOnlyRole()
    {
        QVERIFY(m_server->createRole(QStringLiteral("reader"), true, QStringLiteral("office")));
        const QString link = linkFor(QStringLiteral("reader.mdb"), m_server->conninfo(QStringLiteral("office"), QStringLiteral("reader")));
        auto ds = openTable(link, QStringLiteral("t_user"));
        QVERIFY(!ds->canModify());
        QVERIFY2(ds->readOnlyReason().contains(QStringLiteral("只能讀取")), qPrintable(ds->readOnlyReason()));
        QVERIFY2(ds->readOnlyReason().contains(QStringLiteral("reader")), qPrintable(ds->readOnlyReason()));
        QVERIFY_THROWS_EXCEPTION(data::DataError, ds->append());
        // The store itself refuses a write, naming the server.
        const auto s = data::openStore(connectionTo(link));
        QVERIFY(s->isReadOnly());
        try {
            s->insertRow(QStringLiteral("t_user"), {{QStringLiteral("u_name"), QStringLiteral("x")}});
            QFAIL("a read-only role wrote");
        } catch (const data::StoreError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("資料庫伺服器")), qPrintable(e.message()));
        }
    }

    void recordUnderTheReadmeGrants_data()
    {
        QTest::addColumn<QString>("role");
        QTest::newRow("the owner, who made the tables") << QStringLiteral("booksowner");
        QTest::newRow("another clerk") << QStringLiteral("booksclerk");
    }
    // Set up as the README says (a database owned by the clerk who makes the tables, the others
    // given their grants, the owner's rights on the record taken back), every clerk saves and
    // deletes with the record written under the role it connected as, and none can change or
    // remove a row of the record.
    void recordUnderTheReadmeGrants()
    {
        QFETCH(QString, role);
        const QString owner = QStringLiteral("booksowner"), clerk = QStringLiteral("booksclerk"), db = QStringLiteral("books");
        QString made;
        QVERIFY(m_server->psql(QStringLiteral("postgres"), QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = '%1'").arg(db), &made));
        if (made.trimmed() == QLatin1String("0")) {
            QVERIFY2(m_server->createRole(owner) && m_server->createRole(clerk), qPrintable(m_server->error()));
            QVERIFY2(m_server->psql(QStringLiteral("postgres"),
                                    QStringLiteral("CREATE DATABASE %1 OWNER %2 TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'").arg(db, owner)),
                     qPrintable(m_server->error()));
            QString err;
            QCOMPARE(runTool({QStringLiteral("create"), QStringLiteral("--server"), m_server->conninfo(db, owner)}, &err), 0);
            QVERIFY2(m_server->psql(db, QStringLiteral(
                         "GRANT SELECT, INSERT, UPDATE, DELETE ON t_user, m_money TO %1;"
                         "GRANT SELECT, INSERT ON q_changes TO %1;"
                         "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO %1;"
                         "REVOKE UPDATE, DELETE, TRUNCATE ON q_changes FROM %2;").arg(clerk, owner)),
                     qPrintable(m_server->error()));
        }
        const QString link = linkFor(role + QStringLiteral(".mdb"), m_server->conninfo(db, role));
        auto pay = openTable(link, QStringLiteral("m_money"));
        QVERIFY(pay->canModify());
        pay->append();
        pay->fieldByName(QStringLiteral("m_number"))->setAsString(QStringLiteral("G1"));
        pay->fieldByName(QStringLiteral("m_sn"))->setAsString(role);
        pay->post();
        const qint64 key = pay->currentRowId();
        pay->edit();
        pay->fieldByName(QStringLiteral("m_i1"))->setAsFloat(100);
        pay->post();
        pay->remove();
        auto users = openTable(link, QStringLiteral("t_user"));
        users->append();
        users->fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("G1"));
        users->post();

        QString out;
        QVERIFY(m_server->psql(db, QStringLiteral("SELECT q_action || ' ' || q_column || ' ' || q_desk FROM q_changes "
                                                  "WHERE q_table = 'm_money' AND q_key = %1 ORDER BY q_sn").arg(key), &out));
        // The desk: the login the application runs as, the host, and the role on the server.
        const passwd* pw = getpwuid(geteuid());
        const QString desk = QString::fromLocal8Bit(pw->pw_name) + QLatin1Char('@') + QSysInfo::machineHostName()
            + QStringLiteral("（角色 %1）").arg(role);
        QCOMPARE(out.trimmed().split(u'\n'), (QStringList{QStringLiteral("insert m_number ") + desk, QStringLiteral("insert m_sn ") + desk,
                                                          QStringLiteral("update m_i1 ") + desk, QStringLiteral("delete m_number ") + desk,
                                                          QStringLiteral("delete m_sn ") + desk, QStringLiteral("delete m_i1 ") + desk}));

        // Through psql, as the role: the record may be added to and read, never changed.
        PGconn* conn = PQconnectdb(m_server->conninfo(db, role).toUtf8().constData());
        const std::unique_ptr<PGconn, void (*)(PGconn*)> closer(conn, PQfinish);
        QCOMPARE(PQstatus(conn), CONNECTION_OK);
        for (const char* sql : {"UPDATE q_changes SET q_old = 'x'", "DELETE FROM q_changes", "TRUNCATE q_changes"}) {
            PGresult* r = PQexec(conn, sql);
            const QByteArray state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            PQclear(r);
            QVERIFY2(state == "42501", sql); // insufficient privilege
        }
        PGresult* r = PQexec(conn, "SELECT count(*) FROM q_changes");
        QCOMPARE(PQresultStatus(r), PGRES_TUPLES_OK);
        QVERIFY(QByteArray(PQgetvalue(r, 0, 0)).toInt() >= 7);
        PQclear(r);
    }

    // A store connection leaves its server session to the next one for the same server: the
    // statements it prepared go with it, the role's rights are asked again, a session ended
    // while idle is replaced, and a child process never takes its parent's.
    void idleSessionServesTheNext()
    {
        QVERIFY(m_server->createRole(QStringLiteral("shifting"), false, QStringLiteral("office")));
        const QString link = linkFor(QStringLiteral("shifting.mdb"), m_server->conninfo(QStringLiteral("office"), QStringLiteral("shifting")));
        QString session;
        {
            const auto s = data::openStore(connectionTo(link));
            session = backendOf(*s);
            s->insertRow(QStringLiteral("t_user"), {{QStringLiteral("u_number"), QStringLiteral("S1")}});
        }
        {
            // Other SQL, prepared under a name of its own in the same session.
            const auto s = data::openStore(connectionTo(link));
            QCOMPARE(backendOf(*s), session);
            QVERIFY(!s->isReadOnly());
            s->insertRow(QStringLiteral("t_user"), {{QStringLiteral("u_name"), QStringLiteral("S2")}});
        }
        QVERIFY(m_server->psql(QStringLiteral("office"), QStringLiteral("REVOKE INSERT, UPDATE, DELETE ON t_user, m_money FROM shifting")));
        {
            const auto s = data::openStore(connectionTo(link));
            QCOMPARE(backendOf(*s), session);
            QVERIFY(s->isReadOnly());
        }
        QVERIFY(m_server->psql(QStringLiteral("office"), QStringLiteral("GRANT INSERT, UPDATE, DELETE ON t_user, m_money TO shifting")));

        // A child made by fork() shares the parent's socket: it connects on its own.
        const pid_t child = ::fork();
        if (child == 0) {
            int code = 1;
            try {
                const auto s = data::openStore(connectionTo(link));
                code = backendOf(*s) != session && !backendOf(*s).isEmpty() ? 0 : 1;
            } catch (...) {
                code = 2;
            }
            ::_exit(code);
        }
        int status = -1;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);

        QVERIFY(m_server->psql(QStringLiteral("office"), QStringLiteral("SELECT pg_terminate_backend(%1)").arg(session)));
        const auto s = data::openStore(connectionTo(link));
        QVERIFY(!s->isReadOnly());
        const QString next = backendOf(*s);
        QVERIFY(!next.isEmpty() && next != session);
        QVERIFY(s->insertRow(QStringLiteral("t_user"), {{QStringLiteral("u_number"), QStringLiteral("S3")}}) > 0);
    }

    // A kept session whose server process stopped answering (as a link that died without a word
    // does) is given up within seconds for a new one, not waited on for as long as TCP would.
    void keptSessionThatStopsAnswering()
    {
        QString stopped;
        {
            const auto s = data::openStore(connectionTo(m_link));
            stopped = backendOf(*s);
        }
        QCOMPARE(::kill(stopped.toInt(), SIGSTOP), 0);
        const struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{stopped.toInt()};
        QElapsedTimer waited;
        waited.start();
        const auto s = data::openStore(connectionTo(m_link));
        const QString next = backendOf(*s);
        QVERIFY(!next.isEmpty() && next != stopped);
        QVERIFY2(waited.elapsed() < 10000, qPrintable(QString::number(waited.elapsed())));
        QVERIFY(!s->isReadOnly());
    }

    void sessionThatStopsAnswering_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("read: run again on a new session") << QStringLiteral("read");
        QTest::newRow("save: said, not claimed either way") << QStringLiteral("save");
        QTest::newRow("insert: nothing sent yet, run on a new session") << QStringLiteral("insert");
    }
    // The desk's own session paused (a server process that hangs, a network gone without a word):
    // each action gives it up after its bounded wait rather than holding the window until the
    // session comes back. A read and a write not yet sent run again on a new session; a save sent
    // to the paused session is said as the server not answering, with its outcome unknown, and
    // is not stored behind the clerk's back once the session resumes.
    void sessionThatStopsAnswering()
    {
        QFETCH(QString, action);
        const auto s = data::openStore(connectionTo(m_link));
        const QString number = QStringLiteral("P-") + action;
        const qint64 rowid = s->insertRow(QStringLiteral("t_user"), {{QStringLiteral("u_number"), number}, {QStringLiteral("u_name"), QStringLiteral("前")}});
        // Saved once, so the save's statement is prepared there and only run.
        s->updateRow(QStringLiteral("t_user"), rowid, {{QStringLiteral("u_name"), QStringLiteral("前")}}, {{QStringLiteral("u_name"), QStringLiteral("中")}});
        const QString stopped = backendOf(*s);
        QVERIFY(!stopped.isEmpty());
        QCOMPARE(::kill(stopped.toInt(), SIGSTOP), 0);
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{stopped.toInt()};

        QElapsedTimer waited;
        waited.start();
        QString refusal;
        StoredRow read;
        try {
            if (action == QLatin1String("read")) {
                RowSink sink(read);
                s->readRow(QStringLiteral("t_user"), rowid, sink);
            } else if (action == QLatin1String("save")) {
                s->updateRow(QStringLiteral("t_user"), rowid, {{QStringLiteral("u_name"), QStringLiteral("中")}},
                             {{QStringLiteral("u_name"), QStringLiteral("後")}});
            } else {
                s->insertRow(QStringLiteral("t_user"), {{QStringLiteral("u_number"), number + QStringLiteral("-2")}});
            }
        } catch (const data::StoreError& e) {
            refusal = e.message();
        }
        // About the wait and what follows it, far from the minute or more of TCP's own retries.
        QVERIFY2(waited.elapsed() >= 9000 && waited.elapsed() < 30000, qPrintable(QString::number(waited.elapsed())));
        if (action == QLatin1String("save")) {
            QVERIFY2(refusal.contains(QStringLiteral("沒有回應")), qPrintable(refusal));
            QVERIFY2(refusal.contains(QStringLiteral("無法確定是否已存檔")), qPrintable(refusal));
            QVERIFY2(refusal.contains(QStringLiteral("/office")), qPrintable(refusal));
        } else {
            QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
        }
        if (action == QLatin1String("read"))
            QCOMPARE(QByteArray(read[QStringLiteral("u_name")].text, read[QStringLiteral("u_name")].size), QStringLiteral("中").toUtf8());

        // Resumed, the paused session goes without running what reached it.
        ::kill(stopped.toInt(), SIGCONT);
        QString left;
        for (int i = 0; i < 200; ++i) {
            QVERIFY(m_server->psql(QStringLiteral("office"), QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1").arg(stopped), &left));
            if (left.trimmed() == QLatin1String("0"))
                break;
            QThread::msleep(50);
        }
        QCOMPARE(left.trimmed(), QStringLiteral("0"));
        QString stored;
        QVERIFY(m_server->psql(QStringLiteral("office"),
                               QStringLiteral("SELECT u_name || (SELECT count(*) FROM t_user WHERE u_number = '%1-2') FROM t_user WHERE u_sn = %2")
                                   .arg(number).arg(rowid),
                               &stored));
        QCOMPARE(stored.trimmed(), action == QLatin1String("insert") ? QStringLiteral("中1") : QStringLiteral("中0"));
        // The same store goes on, on its new session.
        s->updateRow(QStringLiteral("t_user"), rowid, {{QStringLiteral("u_name"), QStringLiteral("中")}}, {{QStringLiteral("u_name"), QStringLiteral("後")}});
        QCOMPARE(QByteArray(readStored(m_link, QStringLiteral("t_user"), rowid)[QStringLiteral("u_name")].text), QStringLiteral("後").toUtf8());
    }

    // A row another connection holds: the save waits about 1.5 s, then says the row is locked.
    void lockedRow()
    {
        auto ds = openTable(m_link, QStringLiteral("t_user"));
        ds->append();
        ds->fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("L1"));
        ds->post();
        const qint64 rowid = ds->currentRowId();
        PGconn* holder = PQconnectdb(m_server->conninfo(QStringLiteral("office")).toUtf8().constData());
        QCOMPARE(PQstatus(holder), CONNECTION_OK);
        PQclear(PQexec(holder, QStringLiteral("BEGIN; SELECT 1 FROM t_user WHERE u_sn = %1 FOR UPDATE").arg(rowid).toUtf8().constData()));
        ds->edit();
        ds->fieldByName(QStringLiteral("u_name"))->setAsString(QStringLiteral("鎖"));
        QElapsedTimer waited;
        waited.start();
        try {
            ds->post();
            QFAIL("saved a locked row");
        } catch (const data::StoreBusyError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("鎖定")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("資料庫伺服器")), qPrintable(e.message()));
        }
        QVERIFY(waited.elapsed() >= 1400);
        PQclear(PQexec(holder, "ROLLBACK"));
        PQfinish(holder);
        ds->post(); // released: the typed value is stored
        const auto row = readStored(m_link, QStringLiteral("t_user"), rowid);
        QCOMPARE(QByteArray(row[QStringLiteral("u_name")].text, row[QStringLiteral("u_name")].size), QStringLiteral("鎖").toUtf8());
    }

    void connectionLostDuringSave_data()
    {
        QTest::addColumn<int>("cuts");
        QTest::newRow("once") << 1;
        QTest::newRow("twice") << 2;
    }
    // The connection is cut while a save waits for a row lock. Once: the row is read again on a
    // new connection, found as it was, and the save (one statement with its change record) runs
    // once more, storing the value and its change once. Twice: the outcome cannot be known, the
    // clerk is told so with what was typed still on screen, and nothing of it is stored.
    void connectionLostDuringSave()
    {
        QFETCH(int, cuts);
        auto ds = openTable(m_link, QStringLiteral("m_money"));
        ds->append();
        ds->fieldByName(QStringLiteral("m_sn"))->setAsString(QStringLiteral("CUT%1").arg(cuts));
        ds->fieldByName(QStringLiteral("m_i1"))->setValue(1.0);
        ds->post();
        const qint64 rowid = ds->currentRowId();
        PGconn* holder = PQconnectdb(m_server->conninfo(QStringLiteral("office")).toUtf8().constData());
        QCOMPARE(PQstatus(holder), CONNECTION_OK);
        PQclear(PQexec(holder, QStringLiteral("BEGIN; SELECT 1 FROM m_money WHERE q_rowid = %1 FOR UPDATE").arg(rowid).toUtf8().constData()));
        bool cut = true;
        Joined cutter{std::thread([&] {
            // Ends the waiting save's session, then lets the row go.
            for (int i = 0; i < cuts; ++i)
                cut = cut && cutWaitingSession(holder, "WITH w AS (UPDATE");
            PQclear(PQexec(holder, "ROLLBACK"));
        })};
        ds->edit();
        ds->fieldByName(QStringLiteral("m_i1"))->setValue(2.0);
        QString refusal;
        try {
            ds->post();
        } catch (const data::StoreError& e) {
            refusal = e.message();
        }
        cutter.thread.join();
        PQfinish(holder);
        QVERIFY(cut);
        const auto recorded = [&] {
            QString changes;
            m_server->psql(QStringLiteral("office"),
                           QStringLiteral("SELECT count(*) FROM q_changes WHERE q_key = %1 AND q_column = 'm_i1' AND q_new = '2'").arg(rowid),
                           &changes);
            return changes.trimmed();
        };
        if (cuts == 1) {
            QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
            QVERIFY(!ds->isEditing());
            QCOMPARE(readStored(m_link, QStringLiteral("m_money"), rowid)[QStringLiteral("m_i1")].d, 2.0);
            QCOMPARE(recorded(), QStringLiteral("1"));
            return;
        }
        QVERIFY2(refusal.contains(QStringLiteral("無法確定")), qPrintable(refusal));
        QVERIFY(ds->isEditing());
        QCOMPARE(ds->fieldByName(QStringLiteral("m_i1"))->asFloat(), 2.0);
        QCOMPARE(readStored(m_link, QStringLiteral("m_money"), rowid)[QStringLiteral("m_i1")].d, 1.0);
        QCOMPARE(recorded(), QStringLiteral("0"));
        ds->post(); // the next action connects again
        QCOMPARE(readStored(m_link, QStringLiteral("m_money"), rowid)[QStringLiteral("m_i1")].d, 2.0);
        QCOMPARE(recorded(), QStringLiteral("1"));
    }

    // The connection is cut while an insert waits (another session is adding the same key): the
    // insert's transaction is looked up on a new connection, found not stored, and run again;
    // the row is there once.
    void connectionLostDuringInsert()
    {
        const auto s = data::openStore(connectionTo(m_link));
        const qint64 key = 900001;
        PGconn* holder = PQconnectdb(m_server->conninfo(QStringLiteral("office")).toUtf8().constData());
        QCOMPARE(PQstatus(holder), CONNECTION_OK);
        PQclear(PQexec(holder, QStringLiteral("BEGIN; INSERT INTO t_user (u_sn, u_number) VALUES (%1, 'other')").arg(key).toUtf8().constData()));
        bool cut = false;
        Joined cutter{std::thread([&] {
            cut = cutWaitingSession(holder, "INSERT");
            PQclear(PQexec(holder, "ROLLBACK"));
        })};
        const qint64 rowid = s->insertRow(QStringLiteral("t_user"), {{QStringLiteral("u_sn"), key}, {QStringLiteral("u_number"), QStringLiteral("mine")}});
        cutter.thread.join();
        PQfinish(holder);
        QVERIFY(cut);
        QCOMPARE(rowid, key);
        const auto row = readStored(m_link, QStringLiteral("t_user"), key);
        QCOMPARE(QByteArray(row[QStringLiteral("u_number")].text, row[QStringLiteral("u_number")].size), QByteArray("mine"));
        QString count;
        QVERIFY(m_server->psql(QStringLiteral("office"), QStringLiteral("SELECT count(*) FROM t_user WHERE u_number = 'mine'"), &count));
        QCOMPARE(count.trimmed(), QStringLiteral("1"));
    }

    // The connection is cut during COMMIT (a deferred check makes it slow): the insert's
    // transaction is looked up, found not stored, and run again; the row is there once.
    void connectionLostDuringCommit()
    {
        QVERIFY(m_server->psql(QStringLiteral("office"), QStringLiteral(
            "CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN PERFORM pg_sleep(0.5); RETURN NULL; END'; "
            "CREATE CONSTRAINT TRIGGER slow AFTER INSERT ON t_user DEFERRABLE INITIALLY DEFERRED "
            "FOR EACH ROW WHEN (NEW.u_number = 'SLOW') EXECUTE FUNCTION slow_commit()")));
        const auto s = data::openStore(connectionTo(m_link));
        PGconn* watcher = PQconnectdb(m_server->conninfo(QStringLiteral("office")).toUtf8().constData());
        QCOMPARE(PQstatus(watcher), CONNECTION_OK);
        bool cut = false;
        Joined cutter{std::thread([&] { cut = cutWaitingSession(watcher, "COMMIT", "Timeout"); })};
        const qint64 rowid = s->insertRow(QStringLiteral("t_user"), {{QStringLiteral("u_number"), QStringLiteral("SLOW")}});
        cutter.thread.join();
        PQfinish(watcher);
        QVERIFY(m_server->psql(QStringLiteral("office"), QStringLiteral("DROP TRIGGER slow ON t_user; DROP FUNCTION slow_commit()")));
        QVERIFY(cut);
        QVERIFY(readStored(m_link, QStringLiteral("t_user"), rowid).found);
        QString count;
        QVERIFY(m_server->psql(QStringLiteral("office"), QStringLiteral("SELECT count(*) FROM t_user WHERE u_number = 'SLOW'"), &count));
        QCOMPARE(count.trimmed(), QStringLiteral("1"));
    }

    // Server down at start: the data set stays closed with a retryable error naming the server;
    // once it is back the same data set opens. Restarted between two actions: the next action
    // connects again. Down during a save: said, nothing claimed; the row keeps its value.
    void serverDownAndBack()
    {
        QVERIFY(m_server->stop());
        DataSet ds(QStringLiteral("t_user"), DataSet::Kind::Table);
        ds.setConnectionString(connectionTo(m_link));
        ds.setTableName(QStringLiteral("t_user"));
        try {
            ds.open();
            QFAIL("opened with the server down");
        } catch (const data::StoreBusyError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("沒有回應")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("/office")), qPrintable(e.message()));
        }
        QVERIFY(!ds.isActive());
        QVERIFY(m_server->start());
        ds.open();
        ds.append();
        ds.fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("R1"));
        ds.post();
        const qint64 rowid = ds.currentRowId();

        QVERIFY(m_server->stop(true));
        QVERIFY(m_server->start());
        ds.edit();
        ds.fieldByName(QStringLiteral("u_name"))->setAsString(QStringLiteral("重連"));
        ds.post();
        auto row = readStored(m_link, QStringLiteral("t_user"), rowid);
        QCOMPARE(QByteArray(row[QStringLiteral("u_name")].text, row[QStringLiteral("u_name")].size), QStringLiteral("重連").toUtf8());

        // Down while the desk was idle: nothing of the save was sent, and the clerk is told so.
        QVERIFY(m_server->stop(true));
        ds.edit();
        ds.fieldByName(QStringLiteral("u_name"))->setAsString(QStringLiteral("斷線"));
        try {
            ds.post();
            QFAIL("a save with the server down was taken as done");
        } catch (const data::StoreError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("資料庫伺服器")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("沒有存檔")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("沒有回應")), qPrintable(e.message()));
            QVERIFY2(!e.message().contains(QStringLiteral("無法確定")), qPrintable(e.message()));
        }
        QVERIFY(ds.isEditing()); // what was typed is kept
        QVERIFY(m_server->start());
        row = readStored(m_link, QStringLiteral("t_user"), rowid);
        QCOMPARE(QByteArray(row[QStringLiteral("u_name")].text, row[QStringLiteral("u_name")].size), QStringLiteral("重連").toUtf8());
        ds.post();
        row = readStored(m_link, QStringLiteral("t_user"), rowid);
        QCOMPARE(QByteArray(row[QStringLiteral("u_name")].text, row[QStringLiteral("u_name")].size), QStringLiteral("斷線").toUtf8());
    }

    // transaction(work) is one server transaction: all of it or nothing.
    void transactionAllOrNothing()
    {
        const auto s = data::openStore(connectionTo(m_link));
        qint64 rowid = 0;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, s->transaction([&] {
            rowid = s->insertRow(QStringLiteral("t_user"), {{QStringLiteral("u_number"), QStringLiteral("T1")}});
            throw std::runtime_error("called off");
        }));
        QVERIFY(rowid > 0);
        QVERIFY(!readStored(m_link, QStringLiteral("t_user"), rowid).found);
        s->transaction([&] { rowid = s->insertRow(QStringLiteral("t_user"), {{QStringLiteral("u_number"), QStringLiteral("T2")}}); });
        QVERIFY(readStored(m_link, QStringLiteral("t_user"), rowid).found);
        // The server restarted since the last action: the next transaction connects again.
        QVERIFY(m_server->stop(true));
        QVERIFY(m_server->start());
        s->transaction([&] { rowid = s->insertRow(QStringLiteral("t_user"), {{QStringLiteral("u_number"), QStringLiteral("T3")}}); });
        QVERIFY(readStored(m_link, QStringLiteral("t_user"), rowid).found);
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "test_store.moc"
