// The backup of a generated payroll database (1,000 employees × 120 months) beside a plain copy
// of the same file, and the start's look at the backup folder when none is due.
#include "data/transfer/backup.h"
#include "figures.h"
#include "tools/sample/dbmaker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// What cp does, and the one sync of the file a backup also makes before it counts as written.
void plainCopy(const QString& from, const QString& to)
{
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot copy %s", qPrintable(from));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (qint64 n; (n = in.read(buffer.data(), buffer.size())) > 0;)
        out.write(buffer.constData(), n);
    out.flush();
    ::fsync(out.handle());
}

void integrityCheck(const QString& file)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(db, "PRAGMA mmap_size=1073741824; PRAGMA integrity_check(1)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
    dbtool::createGenerated(file, 1000, 120, true);
    line("database size", double(QFileInfo(file).size()) / 1e6, " MB", "reported");
    const QString folder = data::backupFolderOf(file);
    QDir().mkpath(folder);

    // Rounds in turn, each side's fastest: a busy machine only ever adds time to a round.
    std::vector<double> backups, copies, onlines, checks;
    QDateTime at(QDate(2026, 1, 1), QTime(8, 30));
    const QString copy = dir.filePath(QStringLiteral("copy.mdb"));
    std::vector<double> ratios;
    for (int round = 0; round < 7; ++round) {
        copies.push_back(seconds([&] { plainCopy(file, copy); }));
        QFile::remove(copy);
        onlines.push_back(seconds([&] { data::copyDatabase(file, copy); }));
        ratios.push_back(onlines.back() / copies.back());
        checks.push_back(seconds([&] { integrityCheck(copy); }));
        QFile::remove(copy);
        at = at.addDays(1);
        QString made;
        backups.push_back(seconds([&] { made = data::makeBackup(file, folder, at); }));
        QFile::remove(made);
    }
    const auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    line("plain file copy, synced", best(copies) * 1e3, " ms", "reported");
    line("online copy, synced / plain file copy", best(onlines) / best(copies), "", "<= 2");
    line("the same, median of the rounds' own ratios", median(ratios), "", "reported");
    line("integrity check of the copy", best(checks) * 1e3, " ms", "reported");
    line("backup as made at start (copy, check, row counts, sync, rename)", best(backups) * 1e3, " ms", "reported");
    line("backup as made at start / plain file copy", best(backups) / best(copies), "", "reported");

    // The start when a backup was made today: a listing of the folder and nothing else.
    for (int day = 0; day < 60; ++day) {
        QFile f(folder + QLatin1Char('/') + data::backupNameFor(file, at.addDays(-day)));
        f.open(QIODevice::WriteOnly);
    }
    const double idle = meanMicros(200, [&](int) {
        if (data::backupAtStart(file, at.addSecs(3600)).outcome != data::StartBackup::NotDue)
            qFatal("a backup was due");
    });
    line("start with no backup due (60 in the folder)", idle / 1e3, " ms", "reported");
    return 0;
}
