// Data layer figures on a generated payroll database, each beside a baseline from the same run.
#include "data/dataset/dataset.h"
#include "data/dataset/openstore.h"
#include "data/dataset/rowstore.h"
#include "data/payroll/changes.h"
#include "data/payroll/paytotals.h"
#include "data/store/connection.h"
#include "data/store/store.h"
#include "data/store/tables.h"
#include "figures.h"
#include "tools/sample/dbmaker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <sqlite3.h>

using namespace data;

namespace {

// The fastest of rounds taken in turn with the baseline's: a busy machine only ever adds time
// to a round, so the fastest is the one it disturbed least, on either side alike.
double fastest(const std::vector<double>& rounds)
{
    return *std::min_element(rounds.begin(), rounds.end());
}

// Every column of every row of m_money through the C API: what any reader must at least do.
void rawScan(const QString& file)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid, * FROM m_money", -1, &st, nullptr);
    const int n = sqlite3_column_count(st);
    volatile double sink = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER: sink = sink + double(sqlite3_column_int64(st, c)); break;
            case SQLITE_FLOAT: sink = sink + sqlite3_column_double(st, c); break;
            case SQLITE_TEXT: sink = sink + sqlite3_column_bytes(st, c) + double(*sqlite3_column_text(st, c)); break;
            default: break;
            }
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// m_money as the data set holds it: every row in a row store, read through the same store.
// The baselines of the moves and the searches read it.
struct HeldPayRecords : ResultSink {
    RowStore rows;
    int columnCount = 0;
    int number = -1; // m_number's column
    int serial = -1; // m_sn's column
    void columns(const std::vector<StoreColumn>& columns) override
    {
        columnCount = int(columns.size());
        for (int c = 0; c < columnCount; ++c) {
            if (columns[size_t(c)].name == QLatin1String("m_number"))
                number = c;
            if (columns[size_t(c)].name == QLatin1String("m_sn"))
                serial = c;
        }
    }
    void row(qint64 rowid, const RawValue* values) override { rows.add(rowid, values, columnCount); }
    std::string text(uint32_t row, int column) const
    {
        const RawValue v = RowStore::raw(rows.row(row), column);
        return v.type == RawValue::Text ? std::string(v.text, size_t(v.size)) : std::string();
    }
};

struct Payroll {
    DataSet money{QStringLiteral("ADOTable1"), DataSet::Kind::Table};
    DataSet users{QStringLiteral("ADOTable2"), DataSet::Kind::Table};
    PayFields f;
    explicit Payroll(bool linked)
    {
        for (DataSet* s : {&money, &users})
            s->setConnectionString(kConnectionString);
        money.setTableName(QStringLiteral("m_money"));
        users.setTableName(QStringLiteral("t_user"));
        for (const auto& c : moneyColumns())
            money.addField(QLatin1String(c.name), c.kind, c.size);
        for (const auto& c : userColumns())
            users.addField(QLatin1String(c.name), c.kind, c.size);
        for (int k = 0; k < 9; ++k) {
            f.i[size_t(k)] = money.fieldByName(QStringLiteral("m_i%1").arg(k + 1));
            f.u[size_t(k)] = money.fieldByName(QStringLiteral("m_u%1").arg(k + 1));
        }
        for (int k = 0; k < 7; ++k) {
            f.di[size_t(k)] = money.fieldByName(QStringLiteral("m_di%1").arg(k + 1));
            f.du[size_t(k)] = money.fieldByName(QStringLiteral("m_du%1").arg(k + 1));
        }
        for (Field** t : {&f.in, &f.um, &f.km, &f.i10, &f.u10, &f.di8, &f.du8})
            *t = money.addCalculatedField(QStringLiteral("t%1").arg(quintptr(t)));
        money.onCalcFields = [this](DataSet&) { computePayTotals(f); };
        money.setIndexFieldNames(QStringLiteral("m_number"));
        users.setIndexFieldNames(QStringLiteral("u_number"));
        if (linked)
            money.setMaster(&users, QStringLiteral("u_number"), QStringLiteral("m_number"));
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    data::recordPayrollChanges();
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
    dbtool::createGenerated(file, 1000, 120, true);
    const double fileSize = double(QFileInfo(file).size());
    std::printf("database: 1000 employees x 120 months, %.1f MB\n", fileSize / 1e6);

    // Open of the pay record data set against a raw scan of the same table.
    rawScan(file); // warm the page cache for both
    std::vector<double> scans, opens;
    for (int run = 0; run < 5; ++run) {
        scans.push_back(seconds([&] { rawScan(file); }));
        opens.push_back(seconds([&] {
            Payroll p(false);
            p.money.open();
        }));
    }
    const double scan = fastest(scans);
    const double open = fastest(opens);
    std::printf("raw scan of m_money: %.1f ms; data set open: %.1f ms\n", scan * 1e3, open * 1e3);
    line("open pay records / raw scan", open / scan, "", "<= 1.5");

    // Memory the open data sets hold against the file size.
    {
        // Resident memory, so the row blocks the data sets map themselves count as well as the heap.
        const auto heap = [] {
            QFile statm(QStringLiteral("/proc/self/statm"));
            statm.open(QIODevice::ReadOnly);
            const QList<QByteArray> fields = statm.readAll().split(' ');
            return size_t(fields.value(1).toULongLong()) * size_t(sysconf(_SC_PAGESIZE));
        };
        const size_t before = heap();
        Payroll p(true);
        p.money.open();
        p.users.open();
        const size_t after = heap();
        line("memory of open data sets / file size", double(after - before) / fileSize, "", "<= 1.5");

        // The baselines' copy of m_money, read after the memory figure so it does not count
        // there, with its row indices in employee-number order, as the data set orders them.
        HeldPayRecords held;
        openStore(kConnectionString)->readTable(QStringLiteral("m_money"), held);
        std::vector<std::pair<std::string, uint32_t>> byNumber;
        for (uint32_t r = 0; r < held.rows.size(); ++r)
            byNumber.emplace_back(held.text(r, held.number), r);
        std::stable_sort(byNumber.begin(), byNumber.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });

        // Master moves, each re-selecting the employee's pay records, against reading that
        // employee's pay records (every cell) from the row store. The walk is made once
        // untimed first, to learn whose records each move presents and to warm both sides.
        // Every move presents another employee: at the last one, next sets eof and first
        // starts again.
        const int moves = 5000;
        const auto move = [&] {
            p.users.next();
            if (p.users.eof())
                p.users.first();
        };
        Field* userNumber = p.users.fieldByName(QStringLiteral("u_number"));
        std::vector<std::string> shownAfter(moves);
        p.users.first();
        for (int i = 0; i < moves; ++i) {
            move();
            shownAfter[size_t(i)] = userNumber->asString().toStdString();
        }
        volatile double readSink = 0;
        const auto readRecordsOf = [&](const std::string& number) {
            const auto [from, to] = std::equal_range(
                byNumber.begin(), byNumber.end(), std::pair<std::string, uint32_t>(number, 0),
                [](const auto& a, const auto& b) { return a.first < b.first; });
            double sum = 0;
            for (auto it = from; it != to; ++it) {
                RowStore::forEachCell(held.rows.row(it->second), held.columnCount, [&](int, const RawValue& v) {
                    switch (v.type) {
                    case RawValue::Integer: sum += double(v.i); break;
                    case RawValue::Real: sum += v.d; break;
                    case RawValue::Text: sum += v.size; break;
                    default: break;
                    }
                });
            }
            readSink = readSink + sum;
        };
        const int movesPerRound = 10;
        std::vector<double> moving, reading;
        p.users.first();
        for (int from = 0; from < moves; from += movesPerRound) {
            moving.push_back(seconds([&] {
                for (int i = 0; i < movesPerRound; ++i)
                    move();
            }) / movesPerRound);
            reading.push_back(seconds([&] {
                for (int i = from; i < from + movesPerRound; ++i)
                    readRecordsOf(shownAfter[size_t(i)]);
            }) / movesPerRound);
        }
        std::printf("reading an employee's pay records: %.2f us; master move: %.2f us (best rounds)\n",
                    fastest(reading) * 1e6, fastest(moving) * 1e6);
        line("master move with re-selection / reading that employee's pay records",
             fastest(moving) / fastest(reading), "", "<= 1");

        // Key search among the pay records of the employee shown, against a binary search
        // (std::lower_bound) of the same text, as UTF-8, among the same keys sorted: every
        // m_sn held, as the data set's sorted view holds them.
        p.users.first();
        QStringList serials;
        for (p.money.first(); !p.money.eof(); p.money.next())
            serials << p.money.fieldByName(QStringLiteral("m_sn"))->asString();
        const double firstSearch = seconds([&] { p.money.keySearch(QStringLiteral("m_sn"), serials.front()); });
        line("first key search (builds the sorted view)", firstSearch * 1e3, " ms", "reported");
        std::vector<std::string> sortedKeys;
        sortedKeys.reserve(held.rows.size());
        for (uint32_t r = 0; r < held.rows.size(); ++r)
            sortedKeys.push_back(held.text(r, held.serial));
        std::sort(sortedKeys.begin(), sortedKeys.end()); // byte order of UTF-8: code point order
        const int searches = 20000;
        const int searchesPerRound = 100;
        int hits = 0, binaryHits = 0;
        std::vector<double> searching, binary;
        for (int from = 0; from < searches; from += searchesPerRound) {
            searching.push_back(seconds([&] {
                for (int i = from; i < from + searchesPerRound; ++i)
                    hits += p.money.keySearch(QStringLiteral("m_sn"), serials[i % serials.size()]);
            }) / searchesPerRound);
            binary.push_back(seconds([&] {
                for (int i = from; i < from + searchesPerRound; ++i) {
                    const QByteArray key = serials[i % serials.size()].toUtf8();
                    const auto it = std::lower_bound(sortedKeys.begin(), sortedKeys.end(), key,
                                                     [](const std::string& k, const QByteArray& t) {
                                                         return k.compare(0, k.size(), t.constData(), size_t(t.size())) < 0;
                                                     });
                    binaryHits += it != sortedKeys.end() && it->size() >= size_t(key.size())
                        && std::memcmp(it->data(), key.constData(), size_t(key.size())) == 0;
                }
            }) / searchesPerRound);
        }
        if (hits != searches || binaryHits != searches)
            std::printf("warning: %d and %d of %d searches hit\n", hits, binaryHits, searches);
        std::printf("binary search: %.3f us; key search: %.3f us (best rounds)\n", fastest(binary) * 1e6,
                    fastest(searching) * 1e6);
        line("key search after the first / binary search of the same keys", fastest(searching) / fastest(binary), "",
             "<= 50");

        // Post of an edited pay record against a bare one-row UPDATE in autocommit mode, the
        // post without the record of changes (switched off, as it was before there was one);
        // and the same post with the record (its transaction and its row in q_changes) against it.
        const int posts = 200;
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "UPDATE m_money SET m_u1=? WHERE rowid=?", -1, &st, nullptr);
        const qint64 otherRow = 120000; // not among the rows the data set edits
        Field* u1 = p.money.fieldByName(QStringLiteral("m_u1"));
        const auto post = [&](double value) {
            p.money.edit();
            u1->setAsFloat(value);
            p.money.post();
        };
        post(1); // the first recorded save makes q_changes; not timed
        // Interleaved, so a disk that slows down for a while weighs on all sides alike.
        double bare = 0, ours = 0, recorded = 0;
        for (int i = 0; i < posts; ++i) {
            bare += seconds([&] {
                sqlite3_bind_double(st, 1, 1000 + i);
                sqlite3_bind_int64(st, 2, otherRow);
                sqlite3_step(st);
                sqlite3_reset(st);
            });
            data::testing::setRecordChanges(false);
            ours += seconds([&] { post(2000 + i); });
            data::testing::setRecordChanges(true);
            recorded += seconds([&] { post(3000 + i); });
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        std::printf("bare UPDATE: %.3f ms; post: %.3f ms; post with the change record: %.3f ms\n", bare / posts * 1e3,
                    ours / posts * 1e3, recorded / posts * 1e3);
        line("post of an edited pay record / bare UPDATE", ours / bare, "", "<= 1.2");
        line("post of an edited pay record with the change record / the same post without it", recorded / ours, "",
             "<= 1.3");
    }
    return 0;
}
