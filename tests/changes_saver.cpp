// Saves the first pay record of the database in the working directory over and over until
// killed: each save writes m_i1 = the stored m_i1 + 1 and m_note = the same number as text.
// Prints "saving" once the first save is stored. For the kill test of the record of changes.
#include "data/dataset/dataset.h"
#include "data/dataset/field.h"
#include "data/payroll/changes.h"
#include "data/payroll/payrecord.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    data::recordPayrollChanges();
    data::DataSet pay(QStringLiteral("pay"), data::DataSet::Kind::Table);
    pay.setConnectionString(QStringLiteral("Data Source=pexlyacc.mdb"));
    pay.setTableName(QStringLiteral("m_money"));
    data::declareColumns(pay, {"m_number", "m_sn", "m_i1", "m_note"});
    pay.open();
    data::Field* amount = pay.fieldByName(QStringLiteral("m_i1"));
    data::Field* note = pay.fieldByName(QStringLiteral("m_note"));
    for (long n = 0;; ++n) {
        pay.edit();
        const double next = amount->asFloat() + 1;
        amount->setValue(next);
        note->setValue(QString::number(qint64(next)));
        pay.post();
        if (n == 0) {
            std::puts("saving");
            std::fflush(stdout);
        }
    }
}
