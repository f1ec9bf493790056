// The month's payslips and the pay registers read the same from the server as from the SQLite
// file holding the same rows: every page's texts, in the same order, and every amount bit for bit.
#include "data/dataset/openstore.h"
#include "data/store/store.h"
#include "data/store/storelink.h"
#include "data/values/errors.h"
#include "pgserver.h"
#include "report/paymonth.h"
#include "report/payreports.h"
#include "report/Repost1_p.h"
#include "tools/sample/dbmaker.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

namespace {

QString connectionTo(const QString& file) { return QStringLiteral("Data Source=") + file; }

// Copies every row of a table from one store to another, keys and order kept.
class Copier final : public data::ResultSink {
public:
    Copier(data::StoreConnection& to, const QString& table) : m_to(to), m_table(table) {}
    void columns(const std::vector<data::StoreColumn>& c) override { m_columns = c; }
    void row(qint64, const data::RawValue* v) override
    {
        std::vector<data::ColumnValue> values;
        for (size_t i = 0; i < m_columns.size(); ++i) {
            QVariant value;
            switch (v[i].type) {
            case data::RawValue::Integer: value = v[i].i; break;
            case data::RawValue::Real: value = v[i].d; break;
            case data::RawValue::Text: value = QString::fromUtf8(v[i].text, v[i].size); break;
            default: break;
            }
            values.push_back({m_columns[i].name, value});
        }
        m_to.insertRow(m_table, values);
    }

private:
    data::StoreConnection& m_to;
    QString m_table;
    std::vector<data::StoreColumn> m_columns;
};

quint64 bitsOf(double d)
{
    quint64 b;
    std::memcpy(&b, &d, 8);
    return b;
}

QStringList described(const std::vector<reports::PayRow>& rows)
{
    QStringList out;
    for (const auto& r : rows) {
        QStringList parts{r.number, r.name, r.serial, QString::number(r.month)};
        for (const auto& a : r.payable)
            parts << (a ? QString::number(bitsOf(*a), 16) : QStringLiteral("null"));
        for (const auto& a : r.deductions)
            parts << (a ? QString::number(bitsOf(*a), 16) : QStringLiteral("null"));
        parts << QString::number(bitsOf(r.payableTotal), 16) << QString::number(bitsOf(r.deductionTotal), 16)
              << QString::number(bitsOf(r.net), 16);
        out << parts.join(u'|');
    }
    return out;
}

} // namespace

class TestStoreReports : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::PgServer> m_server;
    QTemporaryDir m_dir;
    QString m_sqlite, m_link;
    std::unique_ptr<TRepost1> m_form;

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<testsupport::PgServer>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->error()));
        QVERIFY(m_server->createDatabase(QStringLiteral("office")));
        const QString conninfo = m_server->conninfo(QStringLiteral("office"));
        QCOMPARE(QProcess::execute(qEnvironmentVariable("QUORVEL_DB_TOOL"), {QStringLiteral("create"), QStringLiteral("--server"), conninfo}), 0);
        m_sqlite = m_dir.filePath(QStringLiteral("demo.mdb"));
        dbtool::createDemo(m_sqlite, false);
        // A pay record no employee holds, one with a null serial and a number two employees
        // share: the pages' order and notes must treat them alike on both stores.
        {
            const auto s = data::openStore(connectionTo(m_sqlite));
            s->insertRow(QStringLiteral("m_money"), {{QStringLiteral("m_number"), QStringLiteral("E999")}, {QStringLiteral("m_sn"), QStringLiteral("X1")},
                                                     {QStringLiteral("m_date"), QStringLiteral("2026-06-15 00:00:00")}, {QStringLiteral("m_u1"), 9.5}});
            StoredFirst first;
            s->runQuery(QStringLiteral("SELECT u_number, u_name FROM t_user ORDER BY u_sn LIMIT 1"), {}, first);
            s->insertRow(QStringLiteral("t_user"), {{QStringLiteral("u_number"), first.number}, {QStringLiteral("u_name"), QStringLiteral("同號者")}});
            s->insertRow(QStringLiteral("m_money"), {{QStringLiteral("m_number"), first.number}, {QStringLiteral("m_date"), QStringLiteral("2026-06-01 00:00:00")},
                                                     {QStringLiteral("m_u1"), 1.0 / 3}});
            // The last second a date can be stored at: its month ends where four digits cannot.
            s->insertRow(QStringLiteral("m_money"), {{QStringLiteral("m_number"), first.number}, {QStringLiteral("m_sn"), QStringLiteral("Z9")},
                                                     {QStringLiteral("m_date"), QStringLiteral("9999-12-31 23:59:59")}, {QStringLiteral("m_u1"), 2.5}});
        }
        m_link = m_dir.filePath(QStringLiteral("pexlyacc.mdb"));
        data::writeLinkFile(m_link, conninfo, false);
        const auto from = data::openStore(connectionTo(m_sqlite));
        const auto to = data::openStore(connectionTo(m_link));
        to->transaction([&] {
            for (const char* table : {"t_user", "m_money"}) {
                Copier copy(*to, QString::fromLatin1(table));
                from->readTable(QString::fromLatin1(table), copy);
            }
        });
        QVERIFY(m_server->psql(QStringLiteral("office"), QStringLiteral("SELECT setval(pg_get_serial_sequence('t_user', 'u_sn'), max(u_sn)) FROM t_user")));
        m_form = std::make_unique<TRepost1>();
    }

    void monthAlike_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::newRow("January") << 2026 << 1;
        QTest::newRow("June, with a record no employee holds and a shared number") << 2026 << 6;
        QTest::newRow("December") << 2026 << 12;
        QTest::newRow("December 9999, its last second") << 9999 << 12;
    }
    void monthAlike()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        payslip::MonthPayslips local(*m_form->QuickRep1, connectionTo(m_sqlite), {year, month});
        payslip::MonthPayslips server(*m_form->QuickRep1, connectionTo(m_link), {year, month});
        const auto localPages = local.all();
        const auto serverPages = server.all();
        QVERIFY(!localPages.empty());
        QCOMPARE(serverPages.size(), localPages.size());
        for (size_t i = 0; i < localPages.size(); ++i) {
            QCOMPARE(serverPages[i].caption, localPages[i].caption);
            QCOMPARE(serverPages[i].texts, localPages[i].texts);
        }
        QCOMPARE(server.expected(), local.expected());
        const auto& a = local.check();
        const auto& b = server.check();
        QCOMPARE(b.leftOut.size(), a.leftOut.size());
        for (size_t i = 0; i < a.leftOut.size(); ++i)
            QCOMPARE(b.leftOut[i].serial, a.leftOut[i].serial);
        QCOMPARE(b.shared.size(), a.shared.size());
        for (size_t i = 0; i < a.shared.size(); ++i)
            QCOMPARE(b.shared[i].names, a.shared[i].names);
        if (month == 6) {
            QCOMPARE(a.leftOut.size(), size_t(1));
            QCOMPARE(a.shared.size(), size_t(1));
        }
    }

    void registerAlike_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::newRow("the year") << 2026 << 0;
        QTest::newRow("June") << 2026 << 6;
        QTest::newRow("December") << 2026 << 12;
        QTest::newRow("the year 9999") << 9999 << 0;
        QTest::newRow("December 9999") << 9999 << 12;
    }
    void registerAlike()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        const QStringList local = described(reports::readPayRows(connectionTo(m_sqlite), year, month));
        QVERIFY(!local.isEmpty());
        QCOMPARE(described(reports::readPayRows(connectionTo(m_link), year, month)), local);
    }

private:
    struct StoredFirst final : data::ResultSink {
        void columns(const std::vector<data::StoreColumn>&) override {}
        void row(qint64, const data::RawValue* v) override { number = QString::fromUtf8(v[0].text, v[0].size); }
        QString number;
    };
};

QTEST_MAIN(TestStoreReports)
#include "test_store_reports.moc"
