#include "data/payroll/payrecord.h"
#include "data/store/storesql.h"

#include "data/store/tables.h"

#include <stdexcept>

namespace data {

namespace {
const ColumnDef* findColumn(const char* name)
{
    for (auto columns : {userColumns(), moneyColumns()})
        for (const ColumnDef& c : columns)
            if (qstrcmp(c.name, name) == 0)
                return &c;
    return nullptr;
}

Field* must(const DataSet& dataSet, const QString& name)
{
    Field* f = dataSet.findField(name);
    if (!f)
        throw std::logic_error(QStringLiteral("%1 declares no field %2").arg(dataSet.name(), name).toStdString());
    return f;
}

// computePayTotals writes these; a field bound to a column would refuse the write.
Field* mustCalculate(const DataSet& dataSet, const QString& name)
{
    Field* f = must(dataSet, name);
    if (!f->isCalculated())
        throw std::logic_error(QStringLiteral("%1 declares %2 as no calculated field").arg(dataSet.name(), name).toStdString());
    return f;
}
} // namespace

const QString kPayslipSql = storesql::payslip().sqlite;

Field* declareColumn(DataSet& dataSet, const char* column)
{
    const ColumnDef* def = findColumn(column);
    if (!def)
        throw std::logic_error(std::string("no column ") + column);
    return dataSet.addField(QString::fromLatin1(def->name), def->kind, def->size);
}

void declareColumns(DataSet& dataSet, std::initializer_list<const char*> columns)
{
    for (const char* c : columns)
        declareColumn(dataSet, c);
}

void declareUserColumns(DataSet& dataSet)
{
    for (const ColumnDef& c : userColumns())
        dataSet.addField(QString::fromLatin1(c.name), c.kind, c.size);
}

void declareAmountColumns(DataSet& dataSet)
{
    for (int n = 1; n <= 9; ++n) {
        declareColumn(dataSet, QStringLiteral("m_i%1").arg(n).toLatin1().constData());
        declareColumn(dataSet, QStringLiteral("m_u%1").arg(n).toLatin1().constData());
    }
    for (int n = 1; n <= 7; ++n) {
        declareColumn(dataSet, QStringLiteral("m_di%1").arg(n).toLatin1().constData());
        declareColumn(dataSet, QStringLiteral("m_du%1").arg(n).toLatin1().constData());
    }
}

PayFields payFieldsOf(const DataSet& dataSet)
{
    PayFields f;
    for (int n = 1; n <= 9; ++n) {
        f.i[n - 1] = must(dataSet, QStringLiteral("m_i%1").arg(n));
        f.u[n - 1] = must(dataSet, QStringLiteral("m_u%1").arg(n));
    }
    for (int n = 1; n <= 7; ++n) {
        f.di[n - 1] = must(dataSet, QStringLiteral("m_di%1").arg(n));
        f.du[n - 1] = must(dataSet, QStringLiteral("m_du%1").arg(n));
    }
    f.i10 = mustCalculate(dataSet, QStringLiteral("m_i10"));
    f.u10 = mustCalculate(dataSet, QStringLiteral("m_u10"));
    f.di8 = mustCalculate(dataSet, QStringLiteral("m_di8"));
    f.du8 = mustCalculate(dataSet, QStringLiteral("m_du8"));
    f.in = mustCalculate(dataSet, QStringLiteral("m_in"));
    f.um = mustCalculate(dataSet, QStringLiteral("m_um"));
    f.km = mustCalculate(dataSet, QStringLiteral("m_km"));
    return f;
}

void installPayTotals(DataSet& dataSet)
{
    // The data set owns its fields for its whole life, so the pointers stay good.
    dataSet.onCalcFields = [fields = payFieldsOf(dataSet)](DataSet&) { computePayTotals(fields); };
}

void declarePayslipFields(DataSet& dataSet)
{
    for (const char* total : {"m_du8", "m_di8", "m_u10", "m_i10", "m_km", "m_um", "m_in"})
        dataSet.addCalculatedField(QString::fromLatin1(total));
    declareUserColumns(dataSet);
    declareColumns(dataSet, {"m_sn", "m_date", "m_number"});
    declareAmountColumns(dataSet);
    declareColumns(dataSet, {"m_note", "m_day", "m_offday", "m_freeday"});
    installPayTotals(dataSet);
}

} // namespace data
