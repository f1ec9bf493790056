// The database server against its own floor, on a server of the benchmark's own (a private
// cluster on a Unix socket, as the tests start it), 1,000 employees x 120 months:
//  - opening the pay records (a data set over m_money) / COPY m_money TO STDOUT, discarded;
//  - the post of an edited pay record / a bare one-row UPDATE by key;
//  - four clerk processes (quorvel-peer-clerk) each saving 500 pay records, half of them the
//    same rows: every save stored or refused and said, nothing lost; saves per second against
//    one clerk alone;
//  - start-up to the main menu (quorvel-hooked) on the server / on the same data in SQLite.
#include "data/dataset/dataset.h"
#include "data/dataset/openstore.h"
#include "data/payroll/changes.h"
#include "data/server/pgstore.h"
#include "data/server/serverschema.h"
#include "data/store/store.h"
#include "data/store/storelink.h"
#include "data/store/tables.h"
#include "data/values/errors.h"
#include "figures.h"
#include "pgserver.h"
#include "tools/sample/dbmaker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <libpq-fe.h>
#include <map>
#include <memory>
#include <algorithm>

namespace {

[[noreturn]] void die(const QString& what)
{
    std::fprintf(stderr, "bench-server: %s\n", qPrintable(what));
    std::exit(2);
}

PGresult* run(PGconn* c, const QByteArray& sql)
{
    PGresult* r = PQexec(c, sql.constData());
    const ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK && s != PGRES_COPY_IN && s != PGRES_COPY_OUT)
        die(QStringLiteral("%1: %2").arg(QString::fromUtf8(sql.left(80)), QString::fromUtf8(PQerrorMessage(c))));
    return r;
}

QString value(PGconn* c, const QByteArray& sql)
{
    PGresult* r = run(c, sql);
    const QString v = PQntuples(r) ? QString::fromUtf8(PQgetvalue(r, 0, 0)) : QString();
    PQclear(r);
    return v;
}

// A table of the SQLite file as COPY's text rows, every value as stored (doubles to 17 digits).
class CopySink final : public data::ResultSink {
public:
    CopySink(PGconn* c, bool rowidFirst) : m_conn(c), m_rowidFirst(rowidFirst) {}
    void columns(const std::vector<data::StoreColumn>& columns) override
    {
        m_count = int(columns.size());
    }
    void row(qint64 rowid, const data::RawValue* values) override
    {
        if (m_rowidFirst)
            m_line += QByteArray::number(rowid) + '\t';
        for (int c = 0; c < m_count; ++c) {
            const data::RawValue& v = values[c];
            switch (v.type) {
            case data::RawValue::Integer: m_line += QByteArray::number(v.i); break;
            case data::RawValue::Real: {
                char buf[40];
                std::snprintf(buf, sizeof buf, "%.17g", v.d);
                m_line += buf;
                break;
            }
            case data::RawValue::Text:
                for (const char ch : QByteArray::fromRawData(v.text, v.size)) {
                    if (ch == '\\' || ch == '\t' || ch == '\n' || ch == '\r')
                        m_line += '\\';
                    m_line += ch == '\t' ? 't' : ch == '\n' ? 'n' : ch == '\r' ? 'r' : ch;
                }
                break;
            default: m_line += "\\N"; break;
            }
            m_line += c + 1 < m_count ? '\t' : '\n';
        }
        if (m_line.size() > (1 << 20))
            flush();
    }
    void flush()
    {
        if (!m_line.isEmpty() && PQputCopyData(m_conn, m_line.constData(), int(m_line.size())) != 1)
            die(QStringLiteral("COPY: %1").arg(QString::fromUtf8(PQerrorMessage(m_conn))));
        m_line.clear();
    }
private:
    PGconn* m_conn;
    bool m_rowidFirst;
    int m_count = 0;
    QByteArray m_line;
};

// The SQLite file's two tables onto the server through COPY, keys as stored.
void push(const QString& sqliteFile, PGconn* c)
{
    const auto local = data::openStore(QStringLiteral("Data Source=") + sqliteFile);
    for (const char* table : {"t_user", "m_money"}) {
        const bool hiddenKey = data::serverRowKey(QString::fromLatin1(table)) == QLatin1String(data::kServerRowKey);
        // The column list comes with the first result: read once for it, then copy.
        CopySink probe(c, hiddenKey);
        struct Names final : data::ResultSink {
            QString names;
            void columns(const std::vector<data::StoreColumn>& cols) override
            {
                QStringList n;
                for (const auto& col : cols)
                    n << col.name;
                names = n.join(u',');
            }
            void row(qint64, const data::RawValue*) override {}
        } names;
        local->runQuery(QStringLiteral("SELECT * FROM %1 WHERE 0").arg(QLatin1String(table)), {}, names);
        const QString columns = (hiddenKey ? QString::fromLatin1(data::kServerRowKey) + u',' : QString()) + names.names;
        PQclear(run(c, QStringLiteral("COPY %1 (%2) FROM STDIN").arg(QLatin1String(table), columns).toUtf8()));
        local->readTable(QString::fromLatin1(table), probe);
        probe.flush();
        if (PQputCopyEnd(c, nullptr) != 1)
            die(QStringLiteral("COPY end"));
        PGresult* r = PQgetResult(c);
        if (PQresultStatus(r) != PGRES_COMMAND_OK)
            die(QStringLiteral("COPY %1: %2").arg(QLatin1String(table), QString::fromUtf8(PQerrorMessage(c))));
        PQclear(r);
        while ((r = PQgetResult(c)))
            PQclear(r);
        const QString key = data::serverRowKey(QString::fromLatin1(table));
        PQclear(run(c, QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', '%2'), (SELECT max(%2) FROM %1))")
                           .arg(QLatin1String(table), key).toUtf8()));
    }
    PQclear(run(c, "VACUUM ANALYZE"));
}

double copyToNowhere(PGconn* c)
{
    return seconds([&] {
        PQclear(run(c, "COPY m_money TO STDOUT"));
        char* buf = nullptr;
        while (PQgetCopyData(c, &buf, 0) > 0)
            PQfreemem(buf);
        while (PGresult* r = PQgetResult(c))
            PQclear(r);
    });
}

// Where opening spends its time: the same query fetched a result a row (single-row mode), through
// a cursor, and as binary COPY, each value only looked at.
double singleRows(PGconn* c)
{
    return seconds([&] {
        if (!PQsendQueryParams(c, "SELECT q_rowid, * FROM m_money ORDER BY q_rowid", 0, nullptr, nullptr, nullptr, nullptr, 1))
            die(QStringLiteral("send"));
        PQsetSingleRowMode(c);
        qint64 bytes = 0;
        while (PGresult* r = PQgetResult(c)) {
            for (int f = 0; f < PQnfields(r) && PQntuples(r) == 1; ++f)
                bytes += PQgetlength(r, 0, f);
            PQclear(r);
        }
        if (bytes == 0)
            die(QStringLiteral("no rows"));
    });
}

// The same query through a cursor, batch rows a fetch (the store reads its other queries so).
double cursorRows(PGconn* c, int batch)
{
    const QByteArray fetch = "FETCH FORWARD " + QByteArray::number(batch) + " FROM q";
    return seconds([&] {
        PQclear(run(c, "BEGIN"));
        PQclear(run(c, "DECLARE q NO SCROLL CURSOR FOR SELECT q_rowid, * FROM m_money ORDER BY q_rowid"));
        qint64 bytes = 0;
        for (;;) {
            PGresult* r = PQexecParams(c, fetch.constData(), 0, nullptr, nullptr, nullptr, nullptr, 1);
            const int rows = PQntuples(r);
            for (int row = 0; row < rows; ++row)
                for (int f = 0; f < PQnfields(r); ++f)
                    bytes += PQgetlength(r, row, f);
            PQclear(r);
            if (rows < batch)
                break;
        }
        PQclear(run(c, "COMMIT"));
        if (bytes == 0)
            die(QStringLiteral("no rows"));
    });
}

double binaryCopy(PGconn* c)
{
    return seconds([&] {
        PQclear(run(c, "COPY (SELECT q_rowid, * FROM m_money ORDER BY q_rowid) TO STDOUT (FORMAT binary)"));
        char* buf = nullptr;
        qint64 bytes = 0;
        for (int n; (n = PQgetCopyData(c, &buf, 0)) > 0;) {
            // A row: field count, then each field's length and bytes.
            if (n >= 2) {
                const int fields = qFromBigEndian<qint16>(buf);
                int at = 2;
                for (int f = 0; f < fields && at + 4 <= n; ++f) {
                    const int len = qFromBigEndian<qint32>(buf + at);
                    at += 4 + std::max(len, 0);
                    bytes += std::max(len, 0);
                }
            }
            PQfreemem(buf);
        }
        while (PGresult* r = PQgetResult(c))
            PQclear(r);
        if (bytes == 0)
            die(QStringLiteral("no rows"));
    });
}

std::unique_ptr<data::DataSet> payRecords(const QString& connection)
{
    auto ds = std::make_unique<data::DataSet>(QStringLiteral("pay"), data::DataSet::Kind::Table);
    ds->setConnectionString(connection);
    ds->setTableName(QStringLiteral("m_money"));
    return ds;
}

// One clerk's desk: quorvel-peer-clerk, a line in and a line out; refusals on stderr.
class Clerk {
public:
    explicit Clerk(const QString& connection)
    {
        m_p.start(QStringLiteral(QUORVEL_PEER_CLERK), {connection});
        if (!m_p.waitForStarted())
            die(QStringLiteral("quorvel-peer-clerk did not start"));
    }
    ~Clerk()
    {
        m_p.write("quit\n");
        m_p.waitForFinished(30000);
    }
    // Written at once: the clerks must all have their commands before any answer is awaited.
    void send(const QString& line)
    {
        m_p.write(line.toUtf8() + '\n');
        while (m_p.bytesToWrite() > 0)
            if (!m_p.waitForBytesWritten(60000))
                die(QStringLiteral("a clerk takes no command"));
    }
    QString answer()
    {
        while (!m_p.canReadLine())
            if (!m_p.waitForReadyRead(600000))
                die(QStringLiteral("a clerk gave no answer: ") + QString::fromUtf8(m_p.readAllStandardError()));
        return QString::fromUtf8(m_p.readLine()).trimmed();
    }
    QString errors() { return QString::fromUtf8(m_p.readAllStandardError()); }

private:
    QProcess m_p;
};

struct ClerkRun {
    int saved = 0, refused = 0;
    QStringList refusedSerials;
};

// Clerks open the pay records, then all save their serials at once; wall seconds of the saves.
double clerksSave(const QString& connection, const std::vector<QStringList>& serials, std::vector<ClerkRun>& out,
                  bool blind = false)
{
    std::vector<std::unique_ptr<Clerk>> clerks;
    for (size_t k = 0; k < serials.size(); ++k) {
        clerks.push_back(std::make_unique<Clerk>(connection));
        clerks.back()->send(QStringLiteral("open\tm_money"));
    }
    for (auto& c : clerks)
        if (!c->answer().startsWith(QLatin1String("ok ")))
            die(QStringLiteral("a clerk could not open the pay records"));
    QElapsedTimer t;
    t.start();
    for (size_t k = 0; k < clerks.size(); ++k)
        clerks[k]->send(QStringLiteral("save\tm_note\tc%1-\t%2%3").arg(k + 1).arg(serials[k].join(u','), blind ? QStringLiteral("\tblind") : QString()));
    out.assign(clerks.size(), {});
    for (size_t k = 0; k < clerks.size(); ++k) {
        const QStringList a = clerks[k]->answer().split(u' ');
        if (a.value(0) != QLatin1String("ok"))
            die(QStringLiteral("clerk %1: %2").arg(k + 1).arg(a.join(u' ')));
        out[k].saved = a.value(1).toInt();
        out[k].refused = a.value(2).toInt();
    }
    const double s = double(t.nsecsElapsed()) / 1e9;
    for (size_t k = 0; k < clerks.size(); ++k)
        for (const QString& line : clerks[k]->errors().split(u'\n', Qt::SkipEmptyParts))
            if (line.startsWith(QLatin1String("refused ")))
                out[k].refusedSerials << line.section(u' ', 1, 1).chopped(1);
    return s;
}

double startUp(const QString& folder)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUORVEL_AUTOQUIT_MS"), QStringLiteral("0"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    return seconds([&] {
        p.start(QStringLiteral(QUORVEL_HOOKED_BIN), {});
        if (!p.waitForFinished(300000) || p.exitCode() != 0)
            die(QStringLiteral("quorvel-hooked failed in %1").arg(folder));
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    data::recordPayrollChanges();
    testsupport::PgServer server;
    if (!server.isRunning() || !server.createDatabase(QStringLiteral("office"))
        || !server.psql(QStringLiteral("office"), data::serverSchemaSql().join(QStringLiteral(";\n"))))
        die(server.error());
    const QString conninfo = server.conninfo(QStringLiteral("office"));
    PGconn* c = PQconnectdb(conninfo.toUtf8().constData());
    if (PQstatus(c) != CONNECTION_OK)
        die(QString::fromUtf8(PQerrorMessage(c)));

    QTemporaryDir sqliteDir, serverDir;
    const QString sqliteFile = sqliteDir.filePath(QStringLiteral("pexlyacc.mdb"));
    dbtool::createGenerated(sqliteFile, 1000, 120, true);
    const double pushed = seconds([&] { push(sqliteFile, c); });
    const QString link = serverDir.filePath(QStringLiteral("pexlyacc.mdb"));
    data::writeLinkFile(link, conninfo, false);
    const QString onServer = QStringLiteral("Data Source=") + link;
    const QString onSqlite = QStringLiteral("Data Source=") + sqliteFile;
    std::printf("database: 1000 employees x 120 months (%s pay records), copied to the server in %.1f s\n",
                qPrintable(value(c, "SELECT count(*) FROM m_money")), pushed);

    // --post: the post figures only, for working on the save; --open: the open figures only.
    const bool postOnly = argc > 1 && qstrcmp(argv[1], "--post") == 0;
    if (!postOnly) {
        // Opening the pay records against COPY of the same rows. The store keeps a closed
        // connection's server session for the next (data/pgpool.cpp), so after the run's first open
        // each is made on a session that has read the table before, as the COPY's has. The first,
        // on a new session, is reported against COPY on a new session.
        const double firstOpen = seconds([&] { payRecords(onServer)->open(); });
        double firstCopy = 0;
        {
            PGconn* fresh = PQconnectdb(conninfo.toUtf8().constData());
            if (PQstatus(fresh) != CONNECTION_OK)
                die(QString::fromUtf8(PQerrorMessage(fresh)));
            firstCopy = copyToNowhere(fresh);
            PQfinish(fresh);
        }
        std::vector<double> opens, copies, sqliteOpens;
        for (int i = 0; i < 5; ++i) {
            copies.push_back(copyToNowhere(c));
            opens.push_back(seconds([&] { payRecords(onServer)->open(); }));
            sqliteOpens.push_back(seconds([&] { payRecords(onSqlite)->open(); }));
        }
        std::printf("pay records opened: %.3f s on the server, %.3f s on SQLite; COPY m_money TO STDOUT: %.3f s (medians of 5)\n",
                    median(opens), median(sqliteOpens), median(copies));
        line("opening the pay records / COPY m_money to nowhere", median(opens) / median(copies), "<= 1.5");
        std::printf("the run's first open, on a new server session (connecting, listening, reading): %.3f s; "
                    "COPY m_money TO STDOUT as a new session's first statement: %.3f s\n", firstOpen, firstCopy);
        line("the first open, on a new session / COPY on a new session", firstOpen / firstCopy, "reported");
        std::vector<double> single, binary, cursor, smallCursor;
        for (int i = 0; i < 3; ++i) {
            single.push_back(singleRows(c));
            binary.push_back(binaryCopy(c));
            cursor.push_back(cursorRows(c, 10000));
            smallCursor.push_back(cursorRows(c, 1000));
        }
        // The store's read alone, each row only counted, on both stores.
        struct Count final : data::ResultSink {
            qint64 rows = 0;
            void columns(const std::vector<data::StoreColumn>&) override {}
            void row(qint64, const data::RawValue*) override { ++rows; }
        };
        std::vector<double> storeReads, sqliteReads;
        for (int i = 0; i < 3; ++i) {
            Count n;
            storeReads.push_back(seconds([&] { data::openStore(onServer)->readTable(QStringLiteral("m_money"), n); }));
            sqliteReads.push_back(seconds([&] { data::openStore(onSqlite)->readTable(QStringLiteral("m_money"), n); }));
        }
        std::printf("where it goes: the store's read of m_money alone %.3f s on the server, %.3f s on SQLite; the same query "
                    "(binary, each value's length only looked at) a result a row %.3f s, through a cursor 10,000 rows a fetch %.3f s, "
                    "1,000 a fetch %.3f s, as binary COPY (the store's way for a whole table) %.3f s; the rest is the data set taking the rows in\n",
                    median(storeReads), median(sqliteReads), median(single), median(cursor), median(smallCursor), median(binary));
    }

    if (argc > 1 && qstrcmp(argv[1], "--open") == 0)
        return 0;

    // The post of an edited pay record against a bare UPDATE of one row by key.
    {
        const auto ds = payRecords(onServer);
        ds->open();
        data::Field* f = ds->fieldByName(QStringLiteral("m_i1"));
        constexpr int kPosts = 400;
        std::vector<double> posts, updates, preparedUpdates, sameWrites;
        // The store prepares the statements it repeats; the same UPDATE prepared once, for comparison.
        PQclear(PQprepare(c, "bare", "UPDATE m_money SET m_i1 = $1 WHERE q_rowid = $2", 0, nullptr));
        // What a post has the server do, sent bare: the UPDATE checked against the value as read
        // and its change record's row, one statement prepared once, as the store sends a save.
        // A bare UPDATE alone writes one row where a save writes two in one transaction: on a
        // machine short of CPU the second row's work grows with the load, not the post's own.
        PQclear(run(c, "UPDATE m_money SET m_i1 = 0 WHERE q_rowid >= 20000 AND q_rowid < 20000 + 37 * 400"));
        {
            PGresult* r = PQprepare(c, "same",
                                    "WITH w AS (UPDATE m_money SET m_i1 = $1 WHERE q_rowid = $2 AND m_i1 IS NOT DISTINCT FROM $3 RETURNING 1), "
                                    "a0 AS (INSERT INTO q_changes (q_when, q_desk, q_table, q_action, q_number, q_serial, q_key, "
                                    "q_column, q_old, q_new) SELECT $4, $5, 'm_money', 'update', $6, $7, $2, 'm_i1', $3::text, $1::text "
                                    "FROM w RETURNING 1) SELECT count(*) FROM w",
                                    0, nullptr);
            if (PQresultStatus(r) != PGRES_COMMAND_OK)
                die(QString::fromUtf8(PQerrorMessage(c)));
            PQclear(r);
        }
        int round = 0;
        const QByteArray sql = "UPDATE m_money SET m_i1 = $1 WHERE q_rowid = $2";
        const auto post = [&](int i) {
            ds->moveTo(1000 + 37 * i);
            ds->edit();
            f->setAsFloat(1000.25 + round * kPosts + i);
            ds->post();
        };
        const auto preparedUpdate = [&](int i) {
            const QByteArray v = QByteArray::number(6000.5 + round * kPosts + i), k = QByteArray::number(60000 + 37 * i);
            const char* params[2] = {v.constData(), k.constData()};
            PGresult* r = PQexecPrepared(c, "bare", 2, params, nullptr, nullptr, 0);
            if (PQresultStatus(r) != PGRES_COMMAND_OK)
                die(QString::fromUtf8(PQerrorMessage(c)));
            PQclear(r);
        };
        const auto sameWrite = [&](int i) {
            const QByteArray v = QByteArray::number(9000.5 + round * kPosts + i), k = QByteArray::number(20000 + 37 * i),
                             was = round == 0 ? QByteArray("0") : QByteArray::number(9000.5 + (round - 1) * kPosts + i),
                             when = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
            const char* params[7] = {v.constData(), k.constData(), was.constData(), when.constData(), "bench@desk", "E0001", "1"};
            PGresult* r = PQexecPrepared(c, "same", 7, params, nullptr, nullptr, 0);
            if (PQresultStatus(r) != PGRES_TUPLES_OK || qstrcmp(PQgetvalue(r, 0, 0), "1") != 0)
                die(QStringLiteral("the bare save was not stored: ") + QString::fromUtf8(PQerrorMessage(c)));
            PQclear(r);
        };
        const auto update = [&](int i) {
            const QByteArray v = QByteArray::number(2000.5 + round * kPosts + i), k = QByteArray::number(50000 + 37 * i);
            const char* params[2] = {v.constData(), k.constData()};
            PGresult* r = PQexecParams(c, sql.constData(), 2, nullptr, params, nullptr, nullptr, 0);
            if (PQresultStatus(r) != PGRES_COMMAND_OK)
                die(QString::fromUtf8(PQerrorMessage(c)));
            PQclear(r);
        };
        // Each round in slices of 100 taken by turns, so that a change of the machine's load
        // falls on the post and its floors alike rather than on whichever ran then.
        constexpr int kSlices = 4, kSlice = kPosts / kSlices;
        const std::function<void(int)> ops[] = {post, preparedUpdate, sameWrite, update};
        std::vector<double>* figures[] = {&posts, &preparedUpdates, &sameWrites, &updates};
        // The client's own CPU (this thread's: libpq runs in it), a post against the same write sent bare.
        const auto cpuMicros = [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
        };
        double cpu[4] = {};
        for (round = 0; round < 7; ++round) {
            double sums[4] = {};
            for (int slice = 0; slice < kSlices; ++slice)
                for (int k = 0; k < 4; ++k) {
                    const double before = cpuMicros();
                    sums[k] += meanMicros(kSlice, [&](int j) { ops[k](slice * kSlice + j); });
                    cpu[k] += cpuMicros() - before;
                }
            for (int k = 0; k < 4; ++k)
                figures[k]->push_back(sums[k] / kSlices);
        }
        // The data set's own share: the same steps with cancel in place of the store's UPDATE.
        const double own = meanMicros(kPosts, [&](int i) {
            ds->moveTo(1000 + 37 * i);
            ds->edit();
            f->setAsFloat(7.5 + i);
            ds->cancel();
        });
        // The store's share: its UPDATE by key alone, then with the check of the value as read.
        const auto store = data::openServerStore(conninfo);
        const QString m_i1 = QStringLiteral("m_i1"), table = QStringLiteral("m_money");
        const double plain = meanMicros(kPosts, [&](int i) { store->updateRow(table, 80000 + 37 * i, {}, {{m_i1, 3000.5 + i}}); });
        const double checked = meanMicros(kPosts, [&](int i) {
            store->updateRow(table, 80000 + 37 * i, {{m_i1, 3000.5 + i}}, {{m_i1, 4000.5 + i}});
        });
        std::printf("post of an edited pay record (with its change record, in one statement): %.0f us; the same write sent bare "
                    "(the checked UPDATE and its change record's row, one statement prepared once): %.0f us; bare one-row UPDATE by key: %.0f us, "
                    "prepared once: %.0f us (medians of 7 x %d); "
                    "the data set's own steps without the store: %.0f us; the store's UPDATE alone %.0f us, with the "
                    "check of the value as read %.0f us\n",
                    median(posts), median(sameWrites), median(updates), median(preparedUpdates), kPosts, own, plain, checked);
        std::printf("the client's CPU a post: %.0f us, a bare save: %.0f us, a bare UPDATE prepared: %.0f us (means of 7 x %d)\n",
                    cpu[0] / (7 * kPosts), cpu[2] / (7 * kPosts), cpu[1] / (7 * kPosts), kPosts);
        line("post of an edited pay record / the same write sent bare", median(posts) / median(sameWrites), "<= 1.2");
        line("post of an edited pay record / bare one-row UPDATE", median(posts) / median(updates), "reported");
        line("post of an edited pay record / the same bare UPDATE prepared once", median(posts) / median(preparedUpdates), "reported");
    }
    if (postOnly)
        return 0;

    // A month of another program's pay records arriving in the open pay records: in one statement
    // (the whole table read again, a slice at a time) and one row a transaction (1,000
    // notifications). How long until all are in, and the longest the event loop was held.
    {
        const auto open = payRecords(onServer);
        open->setIndexFieldNames(QStringLiteral("m_number")); // as the payroll screen orders them
        open->open();
        const auto arrive = [&](const QString& sql) {
            const int expected = open->presentedCount() + 1000;
            QProcess writer;
            writer.setStandardOutputFile(QProcess::nullDevice());
            QElapsedTimer gap, all;
            qint64 longest = 0;
            QTimer tick;
            QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
            tick.start(1);
            gap.start();
            all.start();
            writer.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-c"), sql, conninfo});
            while (open->presentedCount() < expected && all.elapsed() < 120000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const double s = double(all.nsecsElapsed()) / 1e9;
            writer.waitForFinished();
            if (open->presentedCount() != expected)
                die(QStringLiteral("rows stored elsewhere did not arrive: %1 of %2").arg(open->presentedCount()).arg(expected));
            return std::make_pair(s, longest);
        };
        const QString month = QStringLiteral("SELECT '2036-%1-28', 'E' || lpad(i::text, 4, '0'), '36%1' || lpad(i::text, 4, '0'), 100 "
                                             "FROM generate_series(1, 1000) i");
        const auto [oneSeconds, oneHeld] = arrive(QStringLiteral("INSERT INTO m_money (m_date, m_number, m_sn, m_i1) ") + month.arg(QStringLiteral("01")));
        const auto [manySeconds, manyHeld] = arrive(QStringLiteral("DO $$ BEGIN FOR i IN 1..1000 LOOP INSERT INTO m_money (m_date, m_number, m_sn, m_i1) "
                                                                   "VALUES ('2036-02-28', 'E' || lpad(i::text, 4, '0'), '3602' || lpad(i::text, 4, '0'), 100); "
                                                                   "COMMIT; END LOOP; END $$"));
        std::printf("a month of 1,000 pay records stored elsewhere, in the open pay records: in one statement after %.2f s, "
                    "the event loop held at most %lld ms; one a transaction after %.2f s, held at most %lld ms\n",
                    oneSeconds, static_cast<long long>(oneHeld), manySeconds, static_cast<long long>(manyHeld));
        line("longest hold of the event loop while a month arrives", double(std::max(oneHeld, manyHeld)), " ms", "reported");
    }

    // Clerks: 250 rows every clerk saves, 250 of each clerk's own; one clerk alone beforehand.
    {
        QStringList all;
        PGresult* r = run(c, "SELECT m_sn FROM m_money WHERE m_sn IN (SELECT m_sn FROM m_money GROUP BY m_sn HAVING count(*) = 1) "
                             "ORDER BY q_rowid LIMIT 4000");
        for (int i = 0; i < PQntuples(r); ++i)
            all << QString::fromUtf8(PQgetvalue(r, i, 0));
        PQclear(r);
        if (all.size() < 4000)
            die(QStringLiteral("too few distinct serials"));
        std::vector<ClerkRun> alone;
        const double aloneSeconds = clerksSave(onServer, {all.mid(3500, 500)}, alone);
        const auto clerks = [&](int round, bool blind) {
            // Each round its own rows: 250 every clerk saves, 250 of each clerk's own.
            const QStringList pool = all.mid(1750 * round, 1750);
            std::vector<QStringList> serials;
            for (int k = 0; k < 4; ++k)
                serials.push_back(pool.mid(0, 250) + pool.mid(250 + 250 * k, 250));
            std::vector<ClerkRun> runs;
            const double together = clerksSave(onServer, serials, runs, blind);
            int saved = 0, refused = 0;
            bool sound = true;
            std::map<QString, QString> stored;
            PGresult* notes = run(c, "SELECT m_sn, coalesce(m_note, '') FROM m_money");
            for (int i = 0; i < PQntuples(notes); ++i)
                stored[QString::fromUtf8(PQgetvalue(notes, i, 0))] = QString::fromUtf8(PQgetvalue(notes, i, 1));
            PQclear(notes);
            for (size_t k = 0; k < runs.size(); ++k) {
                saved += runs[k].saved;
                refused += runs[k].refused;
                const QString prefix = QStringLiteral("c%1-").arg(k + 1);
                // Every save either stored or refused, and each refusal said.
                sound = sound && runs[k].saved + runs[k].refused == 500 && runs[k].refusedSerials.size() == runs[k].refused;
                // A clerk's own rows hold what it saved.
                for (const QString& sn : serials[k].mid(250))
                    sound = sound && stored[sn] == prefix + sn;
            }
            // A shared row holds the value of a clerk whose save of it was not refused; a blind
            // clerk saves over a value it has not seen only when it is the first, so exactly one
            // save of each such row goes through.
            for (const QString& sn : pool.mid(0, 250)) {
                const QString& note = stored[sn];
                const int k = note.section(u'-', 0, 0).mid(1).toInt() - 1;
                sound = sound && k >= 0 && k < 4 && note == QStringLiteral("c%1-").arg(k + 1) + sn
                    && !runs[size_t(k)].refusedSerials.contains(sn);
                if (blind)
                    sound = sound && std::count_if(runs.begin(), runs.end(), [&](const ClerkRun& r) { return !r.refusedSerials.contains(sn); }) == 1;
            }
            std::printf("four clerks%s, 500 saves each, 250 of them on the same rows: %d stored, %d refused (each said), "
                        "nothing lost: %s; %.0f saves/s together against %.0f saves/s for one clerk alone\n",
                        blind ? " not taking in each other's saves meanwhile" : "", saved, refused, sound ? "yes" : "NO",
                        saved / together, alone[0].saved / aloneSeconds);
            line(blind ? "four blind clerks' saves per second / one clerk's" : "four clerks' saves per second / one clerk's",
                 (saved / together) / (alone[0].saved / aloneSeconds), "reported");
            return sound;
        };
        if (!clerks(0, false) || !clerks(1, true))
            return 1;
    }

    // Start-up to the main menu, each twice to warm the caches, then medians of 5.
    {
        startUp(serverDir.path());
        startUp(sqliteDir.path());
        std::vector<double> serverStarts, sqliteStarts;
        for (int i = 0; i < 5; ++i) {
            serverStarts.push_back(startUp(serverDir.path()));
            sqliteStarts.push_back(startUp(sqliteDir.path()));
        }
        std::printf("start-up to the main menu and out: %.3f s on the server, %.3f s on SQLite (medians of 5)\n",
                    median(serverStarts), median(sqliteStarts));
        line("start-up on the server / on SQLite", median(serverStarts) / median(sqliteStarts), "reported");
    }
    PQfinish(c);
    return 0;
}
