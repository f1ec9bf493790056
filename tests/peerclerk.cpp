// quorvel-peer-clerk: another clerk's desk for the tests and the server benchmark. A process of
// its own with one table data set on the database the connection string names, driven a line
// at a time on stdin (fields separated by tabs), answering a line each on stdout ("ok ...",
// "no", or "refused <message>"). Its event loop runs between commands, so rows other
// processes store arrive here as they do in the application.
//
//   open TABLE [ORDER]          the data set over TABLE, ordered by ORDER: "ok <rows>"
//   goto FIELD TEXT             the first presented row whose FIELD shows TEXT: "ok" or "no"
//   edit | append | post | cancel | delete
//   set FIELD TEXT              as typed into the field
//   get FIELD                   "ok <text>" of the current row
//   rows FIELD                  "ok <text>,<text>,..." of every presented row
//   save FIELD PREFIX SN,SN,... [blind]
//                               for each serial (m_sn), found by key search: edit, FIELD set to
//                               PREFIX and the serial, post; a refused post is cancelled.
//                               "ok <saved> <refused> <seconds>"; each refusal on stderr. Rows
//                               stored elsewhere are taken in before each save, unless blind
//                               (a desk too busy to take them in until the end)
//   quit
#include "data/dataset/dataset.h"
#include "data/payroll/changes.h"
#include "data/values/errors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

std::unique_ptr<data::DataSet> g_set;
QString g_connection;

QString answer(const QStringList& c)
{
    const QString& cmd = c.value(0);
    if (cmd == QLatin1String("open")) {
        g_set = std::make_unique<data::DataSet>(QStringLiteral("clerk"), data::DataSet::Kind::Table);
        g_set->setConnectionString(g_connection);
        g_set->setTableName(c.value(1));
        if (c.size() > 2)
            g_set->setIndexFieldNames(c.value(2));
        g_set->open();
        return QStringLiteral("ok %1").arg(g_set->presentedCount());
    }
    if (!g_set)
        return QStringLiteral("no data set");
    data::DataSet& ds = *g_set;
    if (cmd == QLatin1String("goto")) {
        const data::Field* f = ds.fieldByName(c.value(1));
        for (int row = 0; row < ds.presentedCount(); ++row)
            if (ds.presentedValue(row, f).toString() == c.value(2)) {
                ds.moveTo(row);
                return QStringLiteral("ok");
            }
        return QStringLiteral("no");
    }
    if (cmd == QLatin1String("edit"))
        ds.edit();
    else if (cmd == QLatin1String("append"))
        ds.append();
    else if (cmd == QLatin1String("post"))
        ds.post();
    else if (cmd == QLatin1String("cancel"))
        ds.cancel();
    else if (cmd == QLatin1String("delete"))
        ds.remove();
    else if (cmd == QLatin1String("set"))
        ds.fieldByName(c.value(1))->setAsString(c.value(2));
    else if (cmd == QLatin1String("get"))
        return QStringLiteral("ok ") + ds.fieldByName(c.value(1))->asString();
    else if (cmd == QLatin1String("rows")) {
        const data::Field* f = ds.fieldByName(c.value(1));
        QStringList texts;
        for (int row = 0; row < ds.presentedCount(); ++row)
            texts << ds.presentedValue(row, f).toString();
        return QStringLiteral("ok ") + texts.join(u',');
    } else if (cmd == QLatin1String("save")) {
        data::Field* f = ds.fieldByName(c.value(1));
        int saved = 0, refused = 0;
        const bool blind = c.value(4) == QLatin1String("blind");
        QElapsedTimer clock;
        clock.start();
        for (const QString& sn : c.value(3).split(u',', Qt::SkipEmptyParts)) {
            if (!blind)
                QCoreApplication::processEvents();
            if (!ds.keySearch(QStringLiteral("m_sn"), sn))
                return QStringLiteral("no %1").arg(sn);
            ds.edit();
            f->setAsString(c.value(2) + sn);
            try {
                ds.post();
                ++saved;
            } catch (const data::DataError& e) {
                ++refused;
                std::fprintf(stderr, "refused %s: %s\n", qPrintable(sn), qPrintable(e.message()));
                ds.cancel();
            }
        }
        return QStringLiteral("ok %1 %2 %3").arg(saved).arg(refused).arg(double(clock.nsecsElapsed()) / 1e9, 0, 'f', 3);
    } else
        return QStringLiteral("no such command");
    return QStringLiteral("ok");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    data::recordPayrollChanges();
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvel-peer-clerk CONNECTION-STRING\n");
        return 2;
    }
    g_connection = QString::fromLocal8Bit(argv[1]);
    QByteArray input;
    QSocketNotifier stdinReady(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinReady, &QSocketNotifier::activated, &app, [&] {
        char buf[65536];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            app.quit();
            return;
        }
        input.append(buf, n);
        for (qsizetype end; (end = input.indexOf('\n')) >= 0;) {
            const QStringList command = QString::fromUtf8(input.left(end)).split(u'\t');
            input.remove(0, end + 1);
            if (command.value(0) == QLatin1String("quit")) {
                g_set.reset();
                app.quit();
                return;
            }
            QString out;
            try {
                out = answer(command);
            } catch (const data::DataError& e) {
                out = QStringLiteral("refused ") + QString(e.message()).replace(u'\n', u' ');
            }
            std::printf("%s\n", out.toUtf8().constData());
            std::fflush(stdout);
        }
    });
    return app.exec();
}
