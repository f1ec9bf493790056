// bench-payrun: a month's run of 1,000 employees on a file of 1,000 x 120 months, on SQLite and on
// a private PostgreSQL server. Making the 1,000 records with their change records and the run's
// rows, against the same 1,000 pay records inserted by one prepared INSERT in one transaction;
// the window's list (planMonthRun) against reading the two months' records.
#include "data/dataset/openstore.h"
#include "data/payroll/changes.h"
#include "data/payroll/monthrun.h"
#include "data/store/store.h"
#include "data/store/storelink.h"
#include "data/store/tables.h"
#include "figures.h"
#include "pgserver.h"
#include "tools/db/serverpush.h"
#include "tools/sample/dbmaker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <libpq-fe.h>
#include <sqlite3.h>

namespace {

[[noreturn]] void die(const QString& why)
{
    std::fprintf(stderr, "bench-payrun: %s\n", qPrintable(why));
    std::exit(1);
}

constexpr int kRounds = 3;

struct Counter final : data::ResultSink {
    qint64 rows = 0;
    void columns(const std::vector<data::StoreColumn>&) override {}
    void row(qint64, const data::RawValue*) override { ++rows; }
};

// The new records as the run stores them: column names and, a row each, the values (null skipped
// by the run, bound as null here).
struct Rows {
    QStringList columns;
    std::vector<std::vector<QVariant>> values;
};
Rows rowsOf(const data::MonthRunPlan& plan)
{
    Rows out;
    out.columns << QStringLiteral("m_date") << QStringLiteral("m_number") << QStringLiteral("m_sn");
    for (const data::PayItem& item : data::payItems())
        out.columns << QLatin1String(item.approved) << QLatin1String(item.actual);
    for (const data::RunRow& r : plan.rows) {
        if (!r.ticked)
            continue;
        std::vector<QVariant> v{r.date.toString(QStringLiteral("yyyy-MM-dd 00:00:00")), r.number, r.serial};
        for (size_t i = 0; i < size_t(data::kPayItemCount); ++i) {
            v.push_back(r.approved[i]);
            v.push_back(r.actual[i]);
        }
        out.values.push_back(std::move(v));
    }
    return out;
}

QString insertSql(const Rows& rows, bool server)
{
    QStringList marks;
    for (int i = 0; i < rows.columns.size(); ++i)
        marks << (server ? QStringLiteral("$%1").arg(i + 1) : QStringLiteral("?"));
    return QStringLiteral("INSERT INTO m_money (%1) VALUES (%2)").arg(rows.columns.join(u','), marks.join(u','));
}

void sqliteInsert(const QString& file, const Rows& rows)
{
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(file).constData(), &db);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, insertSql(rows, false).toUtf8().constData(), -1, &st, nullptr);
    for (const auto& v : rows.values) {
        for (int i = 0; i < int(v.size()); ++i) {
            const QVariant& x = v[size_t(i)];
            if (!x.isValid())
                sqlite3_bind_null(st, i + 1);
            else if (x.typeId() == QMetaType::Double)
                sqlite3_bind_double(st, i + 1, x.toDouble());
            else
                sqlite3_bind_text(st, i + 1, x.toString().toUtf8().constData(), -1, SQLITE_TRANSIENT);
        }
        if (sqlite3_step(st) != SQLITE_DONE)
            die(QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void exec(PGconn* c, const char* sql)
{
    PGresult* r = PQexec(c, sql);
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
        die(QString::fromUtf8(PQerrorMessage(c)));
    PQclear(r);
}

void serverInsert(PGconn* c, const Rows& rows)
{
    exec(c, "BEGIN");
    PQclear(PQprepare(c, "", insertSql(rows, true).toUtf8().constData(), 0, nullptr));
    for (const auto& v : rows.values) {
        std::vector<QByteArray> texts;
        std::vector<const char*> params;
        for (const QVariant& x : v)
            texts.push_back(x.isValid() ? data::changeText(x).toString().toUtf8() : QByteArray());
        for (size_t i = 0; i < v.size(); ++i)
            params.push_back(v[i].isValid() ? texts[i].constData() : nullptr);
        PGresult* r = PQexecPrepared(c, "", int(params.size()), params.data(), nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_COMMAND_OK)
            die(QString::fromUtf8(PQerrorMessage(c)));
        PQclear(r);
    }
    exec(c, "COMMIT");
}

// The month after the file's last and its run's plan.
data::MonthRunPlan planOf(data::StoreConnection& store)
{
    data::MonthRunRequest request;
    request.month = data::nextRunMonth(store);
    request.firstSerial = QStringLiteral("R000001");
    return data::planMonthRun(store, request);
}

void figures(const char* where, const QString& connection, const std::function<void()>& reset,
             const std::function<void(const Rows&)>& insert)
{
    std::vector<double> made, inserted, listed, read;
    for (int round = 0; round < kRounds; ++round) {
        reset();
        data::MonthRunPlan plan;
        // Each on a connection of its own, as the window opens one: neither reads into the
        // other's cache.
        listed.push_back(seconds([&] { plan = planOf(*data::openStore(connection)); }));
        read.push_back(seconds([&] {
            Counter n;
            data::openStore(connection)->runQuery(QStringLiteral("SELECT * FROM m_money WHERE m_date >= :lo AND m_date < :hi"),
                            {{QStringLiteral("lo"), plan.from.toString(QStringLiteral("yyyy-MM-dd 00:00:00"))},
                             {QStringLiteral("hi"), plan.month.addMonths(1).toString(QStringLiteral("yyyy-MM-dd 00:00:00"))}},
                            n);
        }));
        const Rows rows = rowsOf(plan);
        const auto store = data::openStore(connection);
        made.push_back(seconds([&] { data::makeMonthRun(*store, plan); }));
        reset();
        inserted.push_back(seconds([&] { insert(rows); }));
    }
    std::printf("%s: run %.3f s, prepared INSERT %.3f s; list %.3f s, two months read %.3f s\n", where, median(made),
                median(inserted), median(listed), median(read));
    line(qPrintable(QStringLiteral("%1 making 1000 records with their change records / one prepared INSERT").arg(QLatin1String(where))),
         median(made) / median(inserted), "x", "<= 2");
    line(qPrintable(QStringLiteral("%1 the list shown / reading the two months' records").arg(QLatin1String(where))),
         median(listed) / median(read), "x", "<= 2");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    data::recordPayrollChanges();
    QTemporaryDir dir;
    const QString made = dir.filePath(QStringLiteral("made.mdb"));
    dbtool::createGenerated(made, 1000, 120, true);
    const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
    const auto fresh = [&] {
        QFile::remove(file);
        QFile::remove(file + QStringLiteral("-journal"));
        if (!QFile::copy(made, file))
            die(QStringLiteral("cannot copy the generated file"));
    };
    figures("SQLite", QStringLiteral("Data Source=") + file, fresh, [&](const Rows& rows) { sqliteInsert(file, rows); });

    testsupport::PgServer server;
    if (!server.isRunning() || !server.createDatabase(QStringLiteral("office")))
        die(server.error());
    const QString conninfo = server.conninfo(QStringLiteral("office"));
    const QString pushed = dir.filePath(QStringLiteral("server/pexlyacc.mdb"));
    QDir().mkpath(dir.filePath(QStringLiteral("server")));
    if (!QFile::copy(made, pushed))
        die(QStringLiteral("cannot copy the generated file"));
    if (!dbtool::pushToServer(pushed, conninfo).proven)
        die(QStringLiteral("push failed"));
    PGconn* c = PQconnectdb(conninfo.toUtf8().constData());
    if (PQstatus(c) != CONNECTION_OK)
        die(QString::fromUtf8(PQerrorMessage(c)));
    const QByteArray last = [&] {
        PGresult* r = PQexec(c, "SELECT max(m_date) FROM m_money");
        const QByteArray v = PQgetvalue(r, 0, 0);
        PQclear(r);
        return v;
    }();
    const QByteArray reset = "DELETE FROM m_money WHERE m_date > '" + last + "'; DELETE FROM q_runrecords; DELETE FROM q_runs";
    figures("server", QStringLiteral("Data Source=") + pushed, [&] { exec(c, reset.constData()); },
            [&](const Rows& rows) { serverInsert(c, rows); });
    PQfinish(c);
    return 0;
}
