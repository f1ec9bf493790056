// A month's premiums of 1,000 employees beside reading their insurance data: the computation
// (the tables and the data read, each employee's premiums worked out) against the read alone.
#include "data/dataset/openstore.h"
#include "data/payroll/premiumstore.h"
#include "figures.h"
#include "tools/sample/dbmaker.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace {

const QString kRates = QStringLiteral(QUORVEL_RATES_DIR);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
    const int employees = 1000;
    dbtool::createGenerated(file, employees, 12, true);
    const auto store = data::openStore(QStringLiteral("Data Source=") + file);

    // Every employee insured from January, a third of them changed from July: 1,333 rows.
    const qint64 grades[] = {29500, 33300, 38200, 42000, 45800};
    QString csv = data::insuredCsvHeading() + u'\n';
    for (int i = 0; i < employees; ++i) {
        const QString number = QStringLiteral("E%1").arg(i + 1, 6, 10, QLatin1Char('0'));
        const qint64 amount = grades[i % 5];
        csv += QStringLiteral("%1,2026-01,是,是,是,%2,是,%2,%3,是,%2,%4\n").arg(number).arg(amount).arg(i % 4).arg(i % 7 == 0 ? 6 : 0);
        if (i % 3 == 0)
            csv += QStringLiteral("%1,2026-07,是,是,是,45800,是,45800,%2,是,45800,0\n").arg(number).arg(i % 4);
    }
    const QString in = dir.filePath(QStringLiteral("insured.csv"));
    {
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly) || f.write(csv.toUtf8()) < 0)
            qFatal("cannot write %s", qPrintable(in));
    }
    data::importInsured(*store, in, kRates);

    // Rounds in turn, each side's fastest: a busy machine only ever adds time to a round.
    std::vector<double> reads, computes;
    size_t computed = 0;
    for (int round = 0; round < 9; ++round) {
        reads.push_back(seconds([&] {
            if (data::readInsured(*store).size() < size_t(employees))
                qFatal("insurance data missing");
        }));
        computes.push_back(seconds([&] {
            const auto tables = data::loadRates(*store, kRates);
            const auto records = data::readInsured(*store);
            computed = data::premiumsForMonth(tables, records, QDate(2026, 8, 1), 2100).size();
        }));
    }
    if (computed != size_t(employees))
        qFatal("premiums of %zu employees, not %d", computed, employees);
    const auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    line("reading 1,000 employees' insurance data", best(reads) * 1e3, " ms", "reported");
    line("computing their premiums for a month (tables and data read)", best(computes) * 1e3, " ms", "reported");
    line("computing every employee's premiums / reading their insurance data", best(computes) / best(reads), "", "<= 2");
    return 0;
}
