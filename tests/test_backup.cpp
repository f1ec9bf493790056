// Backups of the database: when one is due, which are kept, that a copy is consistent while
// another process saves, that a damaged copy or a full disk keeps nothing, and putting a
// backup back.
#include "app/application.h"
#include "app/TMain_p.h"
#include "controls/messagebox.h"
#include "data/dataset/openstore.h"
#include "data/files/inuselock.h"
#include "data/payroll/premiumstore.h"
#include "data/sqlite/sqlitedb.h"
#include "data/sqlite/sqlitestore.h"
#include "data/transfer/backup.h"
#include "data/values/errors.h"
#include "screens/TUser_p.h"
#include "testsupport.h"
#include "tools/sample/dbmaker.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sqlite3.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using testsupport::WithoutWriteOverride;

namespace {

const QTime kMorning(8, 30, 0);

QString nameAt(const QDateTime& at)
{
    return at.toString(QStringLiteral("'pexlyacc_'yyyy-MM-dd_HHmmss'.mdb'"));
}

QString nameAt(int y, int m, int d, QTime t = kMorning)
{
    return nameAt(QDateTime(QDate(y, m, d), t));
}

// A backup name for every day from first to last, each at the same hour.
QStringList dailyNames(QDate first, QDate last, QTime t = kMorning)
{
    QStringList names;
    for (QDate d = first; d <= last; d = d.addDays(1))
        names << nameAt(QDateTime(d, t));
    return names;
}

// Every entry of a folder, hidden ones included, so a left-over temporary file shows.
QStringList entriesOf(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray sha(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Every file under dir, in its sub-folders too, with a hash of its bytes; the in-use lock files
// aside (a restore may make the database's).
QMap<QString, QByteArray> filesUnder(const QString& dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!file.endsWith(QLatin1String(".inuse")))
            files.insert(QDir(dir).relativeFilePath(file), sha(file));
    }
    return files;
}

// A link file to the office's server, as `quorvel-db link` writes one.
void writeLinkFile(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write("Quorvel PostgreSQL link 1\nhost=office-pc dbname=quorvel user=clerk1\n") <= 0)
        qFatal("cannot write the link file");
}

QString fixture(const char* name)
{
    return QStringLiteral(QUORVEL_FIXTURES "/") + QLatin1String(name);
}


// Every row of both tables, in rowid order, as text: equal for files with the same rows.
// The tables of ours the premiums keep: the insurance tables and the staff's insurance data.
QByteArray insuranceRowsOf(const QString& file)
{
    sqlite3* db = nullptr;
    QByteArray out;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        for (const char* sql : {"SELECT rowid, * FROM q_rates ORDER BY rowid", "SELECT rowid, * FROM q_insured ORDER BY rowid"}) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
                out += "no table;";
            while (st && sqlite3_step(st) == SQLITE_ROW) {
                for (int c = 0; c < sqlite3_column_count(st); ++c)
                    out += QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, c))) + '|';
                out += '\n';
            }
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
    return out;
}

QByteArray rowsOf(const QString& file)
{
    sqlite3* db = nullptr;
    QByteArray out;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open";
    }
    for (const char* sql : {"SELECT rowid, * FROM t_user ORDER BY rowid", "SELECT rowid, * FROM m_money ORDER BY rowid"}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
            out += "no table;";
            continue;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                out += QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, c))) + '|';
            out += '\n';
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Damages a database the way a bad disk block would, without touching the table rows: the two
// indexes of m_money swap their pages, so each holds the other's keys. Reads that scan the table
// still work; an integrity check finds it.
void swapIndexes(const QString& file)
{
    testsupport::exec(file, QStringLiteral(
        "PRAGMA writable_schema=ON;"
        "UPDATE sqlite_master SET rootpage = (SELECT sum(rootpage) FROM sqlite_master WHERE name IN ('m_money_number','m_money_sn')) - rootpage"
        " WHERE name IN ('m_money_number','m_money_sn');"));
}

// A copy that reads back intact but lost rows on its way to the disk (a faulty file system or
// device, say). While an object lives, the first connection any code of this process opens on a
// temporary copy (".NAME.PID-N.tmp") first has the last three rows of m_money deleted from it
// through a connection of its own: the file stays a sound database, it only holds fewer rows.
class CopiesLoseRows {
public:
    CopiesLoseRows() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&onOpen)); }
    ~CopiesLoseRows()
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&onOpen));
        s_damaged = 0;
    }
    CopiesLoseRows(const CopiesLoseRows&) = delete;
    CopiesLoseRows& operator=(const CopiesLoseRows&) = delete;
    static int damaged() { return s_damaged; }

private:
    static int onOpen(sqlite3* db, char**, const sqlite3_api_routines*)
    {
        static const QRegularExpression temporary(QStringLiteral("/\\.[^/]+\\.\\d+-\\d+\\.tmp$"));
        const char* file = sqlite3_db_filename(db, "main");
        if (s_inside || s_damaged > 0 || !file || !temporary.match(QString::fromUtf8(file)).hasMatch())
            return SQLITE_OK;
        s_inside = true;
        sqlite3* writer = nullptr;
        if (sqlite3_open_v2(file, &writer, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
            && sqlite3_exec(writer, "DELETE FROM m_money WHERE rowid IN (SELECT rowid FROM m_money ORDER BY rowid DESC LIMIT 3)",
                            nullptr, nullptr, nullptr) == SQLITE_OK
            && sqlite3_changes(writer) == 3)
            ++s_damaged;
        sqlite3_close(writer);
        s_inside = false;
        return SQLITE_OK;
    }
    static inline bool s_inside = false;
    static inline int s_damaged = 0;
};

QString failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const data::StoreError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// A small file system of its own mounted on dir while the object lives: a full disk that
// touches nothing else.
class SmallDisk {
public:
    SmallDisk(const QString& dir, const QString& size) : m_dir(dir)
    {
        QDir().mkpath(dir);
        m_mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                                QStringLiteral("size=") + size, QStringLiteral("tmpfs"), dir}) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_dir});
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }

private:
    QString m_dir;
    bool m_mounted = false;
};

// The other clerk of the consistency test: saves in a loop, each save one transaction that adds
// a pay record and writes the count of such records into an employee row. A copy taken halfway
// through a save would disagree with itself.
int saveLoop(const char* file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return 3;
    sqlite3_busy_timeout(db, 20000);
    const char* save =
        "BEGIN IMMEDIATE;"
        "INSERT INTO m_money (m_number, m_note, m_u1) VALUES ('LOOP', hex(randomblob(20)), 1);"
        "UPDATE t_user SET u_add1 = (SELECT count(*) FROM m_money WHERE m_number='LOOP') WHERE u_number='E000001';"
        "COMMIT;";
    for (long n = 0;; ++n) {
        char* err = nullptr;
        if (sqlite3_exec(db, save, nullptr, nullptr, &err) != SQLITE_OK) {
            std::fprintf(stderr, "save failed: %s\n", err);
            return 4;
        }
        if (n == 0) {
            std::puts("saving");
            std::fflush(stdout);
        }
    }
}

// A save that never ended: the process dies (kill -9) in the middle of a transaction whose pages
// already went into the file (a cache of a few pages spills them), its journal beside the file.
int crashMidSave(const char* file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return 3;
    const char* save =
        "PRAGMA cache_size = 2; BEGIN; UPDATE t_user SET u_name = '寫到一半';"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
        " INSERT INTO m_money (m_number, m_note) SELECT 'HALF', 'a note long enough to fill pages' FROM n;";
    if (sqlite3_exec(db, save, nullptr, nullptr, nullptr) != SQLITE_OK)
        return 4;
    ::kill(::getpid(), SIGKILL);
    return 5;
}

// Runs crashMidSave on file in a process of its own; false when it did not leave a journal.
bool crashInTheMiddleOfASave(const QString& file)
{
    QProcess crashing;
    crashing.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash-mid-save"), file});
    return crashing.waitForFinished(60000) && crashing.exitStatus() == QProcess::CrashExit
        && QFileInfo(file + QStringLiteral("-journal")).size() > 0;
}

app::Application* theApp() { return static_cast<app::Application*>(qApp); }

using Run = testsupport::ToolRun;
Run runTool(const QStringList& args) { return testsupport::runDbTool(args); }

#define VERIFY_RUN(run, code) \
    QVERIFY2((run).exitCode == (code), qPrintable(QStringLiteral("exit %1, stderr: %2").arg((run).exitCode).arg((run).err)))

// Whether some process holds the application's in-use mark on the database.
bool markedInUse(const QString& databaseFile)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(databaseFile).absolutePath() + QStringLiteral("/.pexlyacc.mdb.inuse")).constData(),
                          O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

} // namespace

class TestBackup : public QObject {
    Q_OBJECT
private slots:
    void backupNames_data();
    void backupNames();
    void due_data();
    void due();
    void keepingRule_data();
    void keepingRule();
    void keepingRuleOverAYearOfStarts();

    void madeAtStartWhenDueAndNotOtherwise();
    void consistentWhileAnotherProcessSaves();
    void copiesWhateverTheFileIsLike_data();
    void copiesWhateverTheFileIsLike();
    void leftoversOfAKilledBackupAreCleared();
    void damagedCopyIsNotKept();
    void copyMissingRowsIsNotKept_data();
    void copyMissingRowsIsNotKept();
    void lockedDatabaseIsLeftForTheNextStart();
    void sqliteFailuresReadTheSameEverywhere_data();
    void sqliteFailuresReadTheSameEverywhere();
    void fullDiskKeepsNothingAndTheClerkWorksOn();
    void backupAfterACrashInTheMiddleOfASave();
    void secondStartInTheSameSecondSaysNothing();
    void readOnlyFolderIsSaidOnceAndTruly();

    void restoreRoundTrip();
    void restoreRefused_data();
    void restoreRefused();

    void madeByTheApplicationsStart();
    void commandLine();
    void commandLineMistakes_data();
    void commandLineMistakes();
    void replacingRefusedWhileTheApplicationRuns();
};

void TestBackup::backupNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QDateTime>("at");
    QTest::newRow("a backup") << "pexlyacc_2026-01-31_083000.mdb" << QDateTime(QDate(2026, 1, 31), QTime(8, 30, 0));
    QTest::newRow("one second before midnight") << "pexlyacc_2026-12-31_235959.mdb" << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59));
    QTest::newRow("another database") << "pexlyacc2_2026-01-31_083000.mdb" << QDateTime();
    QTest::newRow("no such day") << "pexlyacc_2026-02-30_083000.mdb" << QDateTime();
    QTest::newRow("no such hour") << "pexlyacc_2026-01-31_250000.mdb" << QDateTime();
    QTest::newRow("another suffix") << "pexlyacc_2026-01-31_083000.bak" << QDateTime();
    QTest::newRow("something added") << "pexlyacc_2026-01-31_083000 (copy).mdb" << QDateTime();
    QTest::newRow("a temporary file") << ".pexlyacc_2026-01-31_083000.mdb.12-0.tmp" << QDateTime();
    QTest::newRow("the database") << "pexlyacc.mdb" << QDateTime();
}

void TestBackup::backupNames()
{
    QFETCH(QString, name);
    QFETCH(QDateTime, at);
    QCOMPARE(data::backupTimeOf(QStringLiteral("/srv/pay/pexlyacc.mdb"), name), at);
    if (at.isValid())
        QCOMPARE(data::backupNameFor(QStringLiteral("/srv/pay/pexlyacc.mdb"), at), name);
}

void TestBackup::due_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("due");
    const QDateTime now(QDate(2026, 3, 10), QTime(7, 50, 0));
    QTest::newRow("no backup yet") << QStringList() << now << true;
    QTest::newRow("one earlier today") << QStringList{nameAt(2026, 3, 9), nameAt(2026, 3, 10, QTime(0, 5))} << now << false;
    QTest::newRow("last one yesterday, under 24 hours ago") << QStringList{nameAt(2026, 3, 9, QTime(17, 0))} << now << true;
    QTest::newRow("last one a week ago") << QStringList{nameAt(2026, 3, 3)} << now << true;
    QTest::newRow("only one dated after now") << QStringList{nameAt(2026, 3, 10, QTime(9, 0)), nameAt(2027, 1, 1)} << now << true;
    QTest::newRow("other files only") << QStringList{"pexlyacc2_2026-03-10_070000.mdb", "notes.txt", ".pexlyacc_2026-03-10_070000.mdb.5-0.tmp"}
                                      << now << true;
}

void TestBackup::due()
{
    QFETCH(QStringList, names);
    QFETCH(QDateTime, now);
    QFETCH(bool, due);
    QCOMPARE(data::backupDue(QStringLiteral("pexlyacc.mdb"), names, now), due);
}

void TestBackup::keepingRule_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QStringList>("removed");

    QTest::newRow("ten days: all kept") << dailyNames(QDate(2026, 1, 1), QDate(2026, 1, 10))
                                        << QDateTime(QDate(2026, 1, 10), QTime(9, 0)) << QStringList();
    QTest::newRow("two on a day: the older goes")
        << QStringList{nameAt(2026, 1, 2), nameAt(2026, 1, 30), nameAt(2026, 1, 30, QTime(15, 0)), nameAt(2026, 1, 31)}
        << QDateTime(QDate(2026, 1, 31), QTime(9, 0)) << QStringList{nameAt(2026, 1, 30)};
    QTest::newRow("days beyond thirty go, the month's first stays")
        << dailyNames(QDate(2026, 3, 1), QDate(2026, 4, 1)) << QDateTime(QDate(2026, 4, 1), QTime(9, 0))
        << QStringList{nameAt(2026, 3, 2)};
    QTest::newRow("the 13th month's first goes")
        << QStringList{nameAt(2024, 12, 1), nameAt(2025, 1, 1), nameAt(2025, 2, 1), nameAt(2025, 3, 1), nameAt(2025, 4, 1),
                       nameAt(2025, 5, 1), nameAt(2025, 6, 1), nameAt(2025, 7, 1), nameAt(2025, 8, 1), nameAt(2025, 9, 1),
                       nameAt(2025, 10, 1), nameAt(2025, 11, 1), nameAt(2025, 12, 1)}
               + dailyNames(QDate(2026, 1, 1), QDate(2026, 1, 30))
        << QDateTime(QDate(2026, 1, 30), QTime(9, 0)) << QStringList{nameAt(2024, 12, 1), nameAt(2025, 1, 1)};
    QTest::newRow("the month's first is its earliest copy")
        << QStringList{nameAt(2026, 1, 1, QTime(8, 0)), nameAt(2026, 1, 1, QTime(17, 0))} + dailyNames(QDate(2026, 1, 2), QDate(2026, 2, 1))
        << QDateTime(QDate(2026, 2, 1), QTime(9, 0)) << QStringList{nameAt(2026, 1, 1, QTime(17, 0)), nameAt(2026, 1, 2)};
    QTest::newRow("a pause in use keeps the days before it")
        << dailyNames(QDate(2026, 5, 10), QDate(2026, 6, 9)) + QStringList{nameAt(2026, 8, 20)}
        << QDateTime(QDate(2026, 8, 20), QTime(9, 0)) << QStringList{nameAt(2026, 5, 11)};
    QTest::newRow("one dated after now stays and takes no place")
        << dailyNames(QDate(2025, 12, 14), QDate(2026, 1, 13)) + QStringList{nameAt(2030, 1, 1)}
        << QDateTime(QDate(2026, 1, 13), QTime(9, 0)) << QStringList();
    QTest::newRow("other files are left alone")
        << QStringList{"notes.txt", "pexlyacc_2026-02-30_083000.mdb", "other_2025-01-01_083000.mdb", "pexlyacc_2025-01-01_083000.mdb.bak",
                       "pexlyacc.mdb", nameAt(2026, 1, 2), nameAt(2026, 1, 31), nameAt(2026, 1, 31, QTime(12, 0))}
        << QDateTime(QDate(2026, 1, 31), QTime(13, 0)) << QStringList{nameAt(2026, 1, 31)};
}

void TestBackup::keepingRule()
{
    QFETCH(QStringList, names);
    QFETCH(QDateTime, now);
    QFETCH(QStringList, removed);
    QCOMPARE(data::backupsToRemove(QStringLiteral("pexlyacc.mdb"), names, now), removed);
}

// The application started every morning, some days twice, for fourteen months, each start doing
// what the start does: a backup when due, then the keeping rule.
void TestBackup::keepingRuleOverAYearOfStarts()
{
    const QString db = QStringLiteral("pexlyacc.mdb");
    QStringList folder;
    for (QDate day(2026, 1, 1); day <= QDate(2027, 2, 28); day = day.addDays(1)) {
        for (const QTime& start : {kMorning, QTime(13, 15, 0)}) {
            const QDateTime now(day, start);
            if (start != kMorning && day.day() % 3 != 0)
                continue;
            if (!data::backupDue(db, folder, now))
                continue;
            folder << nameAt(now);
            for (const QString& gone : data::backupsToRemove(db, folder, now))
                folder.removeOne(gone);
        }
    }
    // The first of each of the last twelve months and the last thirty days, each the morning's.
    QStringList expected;
    for (QDate month(2026, 3, 1); month <= QDate(2027, 1, 1); month = month.addMonths(1))
        expected << nameAt(QDateTime(month, kMorning));
    expected += dailyNames(QDate(2027, 1, 30), QDate(2027, 2, 28));
    folder.sort();
    QCOMPARE(folder, expected);
}

void TestBackup::madeAtStartWhenDueAndNotOtherwise()
{
    testsupport::WorkDir dir;
    dbtool::createDemo(dir.dbPath(), true);
    const QString folder = dir.path() + QStringLiteral("/備份");
    QCOMPARE(data::backupFolderOf(dir.dbPath()), folder);

    const QDateTime monday(QDate(2026, 2, 2), QTime(8, 30, 0));
    data::StartBackup made = data::backupAtStart(dir.dbPath(), monday);
    QCOMPARE(made.outcome, data::StartBackup::Made);
    QCOMPARE(made.file, folder + QStringLiteral("/pexlyacc_2026-02-02_083000.mdb"));
    QCOMPARE(rowsOf(made.file), rowsOf(dir.dbPath()));
    QCOMPARE(entriesOf(folder), QStringList{"pexlyacc_2026-02-02_083000.mdb"});

    // Started again that afternoon: nothing to do.
    QCOMPARE(data::backupAtStart(dir.dbPath(), monday.addSecs(8 * 3600)).outcome, data::StartBackup::NotDue);
    QCOMPARE(entriesOf(folder), QStringList{"pexlyacc_2026-02-02_083000.mdb"});

    // The next morning, earlier than Monday's: due, and the keeping rule sweeps the folder.
    for (const char* old : {"pexlyacc_2026-01-02_080000.mdb", "pexlyacc_2026-01-20_080000.mdb", "pexlyacc_2026-01-20_090000.mdb", "notes.txt"}) {
        QFile f(folder + QLatin1Char('/') + QString::fromUtf8(old));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    made = data::backupAtStart(dir.dbPath(), QDateTime(QDate(2026, 2, 3), QTime(7, 45, 0)));
    QCOMPARE(made.outcome, data::StartBackup::Made);
    QCOMPARE(made.removed, QStringList{"pexlyacc_2026-01-20_080000.mdb"});
    QCOMPARE(entriesOf(folder), QStringList({"notes.txt", "pexlyacc_2026-01-02_080000.mdb", "pexlyacc_2026-01-20_090000.mdb",
                                             "pexlyacc_2026-02-02_083000.mdb", "pexlyacc_2026-02-03_074500.mdb"}));

    // No database, or not one of ours: nothing to back up and no folder made for it.
    testsupport::WorkDir empty;
    QCOMPARE(data::backupAtStart(empty.dbPath(), monday).outcome, data::StartBackup::Skipped);
    QFile text(empty.dbPath());
    QVERIFY(text.open(QIODevice::WriteOnly) && text.write("Standard Jet DB") > 0);
    text.close();
    QCOMPARE(data::backupAtStart(empty.dbPath(), monday).outcome, data::StartBackup::Skipped);
    QCOMPARE(entriesOf(empty.path()), QStringList{"pexlyacc.mdb"});
}

void TestBackup::consistentWhileAnotherProcessSaves()
{
    testsupport::WorkDir dir;
    dbtool::createGenerated(dir.dbPath(), 200, 24, true);
    QProcess saver;
    saver.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--save-loop"), dir.dbPath()});
    QVERIFY(saver.waitForReadyRead(30000));
    const auto stop = qScopeGuard([&] {
        saver.kill();
        saver.waitForFinished();
    });

    const QString folder = data::backupFolderOf(dir.dbPath());
    const QDateTime first(QDate(2026, 2, 2), QTime(8, 30, 0));
    QList<qint64> saves;
    for (int i = 0; i < 8; ++i) {
        const QString copy = data::makeBackup(dir.dbPath(), folder, first.addSecs(i));
        const qint64 rows = testsupport::scalar(copy, QStringLiteral("SELECT count(*) FROM m_money WHERE m_number='LOOP'")).toLongLong();
        const qint64 counted = testsupport::scalar(copy, QStringLiteral("SELECT u_add1 FROM t_user WHERE u_number='E000001'")).toLongLong();
        QCOMPARE(counted, rows);
        QCOMPARE(testsupport::scalar(copy, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        saves << rows;
        QTest::qWait(20);
    }
    // The other process went on saving while the copies were taken, and never failed.
    QVERIFY2(saves.last() > saves.first(), qPrintable(QStringLiteral("saves seen: %1").arg(saves.last())));
    QCOMPARE(saver.state(), QProcess::Running);
    QCOMPARE(entriesOf(folder).size(), 8);
}

// The copy is built in memory and the source read ahead in large reads: neither may depend on
// the page size, nor miss what a WAL file holds, nor the pages past the first read's end.
void TestBackup::copiesWhateverTheFileIsLike_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("pageSize");
    QTest::newRow("pages of 1 KB") << QStringLiteral("PRAGMA page_size=1024; VACUUM") << 1024;
    QTest::newRow("pages of 64 KB") << QStringLiteral("PRAGMA page_size=65536; VACUUM") << 65536;
    QTest::newRow("saves still in the WAL file") << QStringLiteral("PRAGMA journal_mode=WAL") << 4096;
}

void TestBackup::copiesWhateverTheFileIsLike()
{
    QFETCH(QString, setup);
    QFETCH(int, pageSize);
    testsupport::WorkDir dir;
    dbtool::createGenerated(dir.dbPath(), 300, 24, true);
    testsupport::exec(dir.dbPath(), setup);
    QVERIFY(QFileInfo(dir.dbPath()).size() > 1024 * 1024); // more than one read ahead
    // A writer that stays open keeps its saves in the WAL file, never checkpointed.
    sqlite3* writer = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(dir.dbPath()).constData(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const auto close = qScopeGuard([&] { sqlite3_close(writer); });
    QCOMPARE(sqlite3_exec(writer, "PRAGMA wal_autocheckpoint=0; UPDATE m_money SET m_number = m_number || 'X' WHERE rowid % 7 = 0",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    const QByteArray rows = rowsOf(dir.dbPath());

    const QString folder = data::backupFolderOf(dir.dbPath());
    const QString copy = data::makeBackup(dir.dbPath(), folder, QDateTime(QDate(2026, 2, 2), QTime(8, 30)));
    QCOMPARE(testsupport::scalar(copy, QStringLiteral("PRAGMA page_size")).toInt(), pageSize);
    QCOMPARE(entriesOf(folder), QStringList{QFileInfo(copy).fileName()});
    QCOMPARE(rowsOf(copy), rows);
}

// A backup killed with -9 leaves its temporary file; the next one clears it, but neither one a
// running backup holds nor anything that is not a backup of this database.
void TestBackup::leftoversOfAKilledBackupAreCleared()
{
    testsupport::WorkDir dir;
    dbtool::createDemo(dir.dbPath(), true);
    const QString folder = data::backupFolderOf(dir.dbPath());
    QDir().mkpath(folder);
    const QStringList left{".pexlyacc_2026-01-01_083000.mdb.4242-0.tmp", ".pexlyacc_2026-01-02_083000.mdb.4243-1.tmp"};
    const QStringList others{".other_2026-01-01_083000.mdb.4242-0.tmp", ".notes.txt.4242-0.tmp"};
    for (const QString& name : left + others) {
        QFile f(folder + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("half") == 4);
    }
    const QString running = folder + QStringLiteral("/.pexlyacc_2026-02-01_083000.mdb.4244-0.tmp");
    QFile held(running);
    QVERIFY(held.open(QIODevice::WriteOnly));
    QCOMPARE(::flock(held.handle(), LOCK_EX | LOCK_NB), 0);

    const QString made = data::makeBackup(dir.dbPath(), folder, QDateTime(QDate(2026, 2, 2), QTime(8, 30)));
    QStringList expected = others + QStringList{QFileInfo(running).fileName(), QFileInfo(made).fileName()};
    expected.sort();
    QCOMPARE(entriesOf(folder), expected);
}

void TestBackup::damagedCopyIsNotKept()
{
    testsupport::WorkDir dir;
    dbtool::createDemo(dir.dbPath(), true);
    swapIndexes(dir.dbPath());
    const QString folder = data::backupFolderOf(dir.dbPath());

    const QString message = failureOf([&] { data::makeBackup(dir.dbPath(), folder, QDateTime(QDate(2026, 2, 2), QTime(8, 30))); });
    QVERIFY2(message.contains(QStringLiteral("pexlyacc_2026-02-02_083000.mdb」寫完後檢查不通過")), qPrintable(message));
    QCOMPARE(entriesOf(folder), QStringList());

    const data::StartBackup start = data::backupAtStart(dir.dbPath(), QDateTime(QDate(2026, 2, 3), QTime(8, 30)));
    QCOMPARE(start.outcome, data::StartBackup::Failed);
    QVERIFY2(start.message.contains(QStringLiteral("檢查不通過")), qPrintable(start.message));
    QCOMPARE(entriesOf(folder), QStringList());
}

void TestBackup::copyMissingRowsIsNotKept_data()
{
    QTest::addColumn<bool>("restore");
    QTest::newRow("backup") << false;
    QTest::newRow("restore") << true;
}

// The copy passes the integrity check but holds fewer pay records than the file it was taken
// from: neither a backup nor a restore keeps it, and the files stay as they were.
void TestBackup::copyMissingRowsIsNotKept()
{
    QFETCH(bool, restore);
    testsupport::WorkDir dir;
    dbtool::createDemo(dir.dbPath(), true);
    QVERIFY(testsupport::scalar(dir.dbPath(), QStringLiteral("SELECT count(*) FROM m_money")).toInt() > 3);
    const QString folder = data::backupFolderOf(dir.dbPath());
    const QString backup = restore ? data::makeBackup(dir.dbPath(), folder, QDateTime(QDate(2026, 2, 2), QTime(8, 30))) : QString();
    if (restore)
        testsupport::exec(dir.dbPath(), QStringLiteral("UPDATE t_user SET u_name='還原前'"));
    const QMap<QString, QByteArray> files = filesUnder(dir.path());

    CopiesLoseRows losing;
    const QString message = failureOf([&] {
        if (restore)
            data::restoreBackup(backup, dir.dbPath(), QDateTime(QDate(2026, 2, 2), QTime(9, 30)));
        else
            data::makeBackup(dir.dbPath(), folder, QDateTime(QDate(2026, 2, 2), QTime(8, 30)));
    });
    QCOMPARE(CopiesLoseRows::damaged(), 1);
    QVERIFY2(message.contains(QStringLiteral("寫完後檢查不通過（資料表 m_money 的筆數與原檔不同），沒有保留")), qPrintable(message));
    QCOMPARE(filesUnder(dir.path()), files);
}

// Another program in the middle of a long write: the start says nothing of its own (the data
// sets say the file is locked) and the next start makes the backup.
void TestBackup::lockedDatabaseIsLeftForTheNextStart()
{
    testsupport::WorkDir dir;
    dbtool::createDemo(dir.dbPath(), true);
    sqlite3* writer = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(dir.dbPath()).constData(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const auto close = qScopeGuard([&] { sqlite3_close(writer); });
    QCOMPARE(sqlite3_exec(writer, "BEGIN EXCLUSIVE; UPDATE t_user SET u_name = u_name", nullptr, nullptr, nullptr), SQLITE_OK);

    const QDateTime monday(QDate(2026, 2, 2), QTime(8, 30));
    QCOMPARE(data::backupAtStart(dir.dbPath(), monday).outcome, data::StartBackup::Busy);
    const QString folder = data::backupFolderOf(dir.dbPath());
    QCOMPARE(entriesOf(folder), QStringList());

    QCOMPARE(sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    QCOMPARE(data::backupAtStart(dir.dbPath(), monday.addSecs(60)).outcome, data::StartBackup::Made);
    QCOMPARE(entriesOf(folder), QStringList{"pexlyacc_2026-02-02_083100.mdb"});
}

// A failure of SQLite reads the same to the clerk whoever met it: a data set opening the file, a
// backup copying it, or a tool's handle (which says first what it was doing).
void TestBackup::sqliteFailuresReadTheSameEverywhere_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("sentence"); // %1: the file
    QTest::newRow("locked by another program's write") << "locked" << "資料庫檔案「%1」正被其他程式鎖定，請稍後再試";
    QTest::newRow("damaged") << "damaged" << "資料庫檔案「%1」已損壞（database disk image is malformed），請改用備份檔案";
    QTest::newRow("not a SQLite database") << "text" << "「%1」不是 Quorvel 的資料庫檔案（不是 SQLite 資料庫）";
    QTest::newRow("hot journal in a read-only file")
        << "journal" << "資料庫檔案「%1」有一次沒有完成的寫入，要寫入檔案才能復原，但檔案是唯讀的；請給檔案寫入權限後再試，不要刪除同一資料夾的「pexlyacc.mdb-journal」";
}

void TestBackup::sqliteFailuresReadTheSameEverywhere()
{
    QFETCH(QString, kind);
    QFETCH(QString, sentence);
    testsupport::WorkDir dir;
    const QString file = dir.dbPath();
    dbtool::createDemo(file, true);
    sqlite3* writer = nullptr;
    const auto close = qScopeGuard([&] { sqlite3_close(writer); });
    if (kind == QLatin1String("locked")) {
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(file).constData(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_exec(writer, "BEGIN EXCLUSIVE; UPDATE t_user SET u_name = u_name", nullptr, nullptr, nullptr), SQLITE_OK);
    } else if (kind == QLatin1String("damaged")) {
        // The schema's page overwritten past the file's header.
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite) && f.seek(100) && f.write(QByteArray(3000, '\x5a')) == 3000);
    } else if (kind == QLatin1String("text")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write("number,name\nE1,陳\n") > 0);
    } else {
        QVERIFY(crashInTheMiddleOfASave(file));
        QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    const auto writable = qScopeGuard([&] { QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner); });
    const QByteArray before = sha(file);
    const QString expected = sentence.arg(QDir::toNativeSeparators(file));

    std::optional<WithoutWriteOverride> asAnyClerk;
    if (kind == QLatin1String("journal"))
        asAnyClerk.emplace();
    // Each path's message, and whether it was told apart as one to try again later.
    const auto said = [&](const std::function<void()>& f) -> std::pair<QString, bool> {
        try {
            f();
        } catch (const data::StoreBusyError& e) {
            return {e.message(), true};
        } catch (const data::StoreError& e) {
            return {e.message(), false};
        }
        return {QStringLiteral("<no error>"), false};
    };
    const auto store = said([&] { data::openSqliteStore(file); });
    const auto backup = said([&] { data::makeBackup(file, data::backupFolderOf(file), QDateTime(QDate(2026, 2, 2), QTime(8, 30))); });
    const auto handle = said([&] { data::SqliteDb(file, data::SqliteDb::Mode::ReadOnly).rows(QStringLiteral("SELECT count(*) FROM t_user")); });
    const auto tool = said([&] {
        data::SqliteDb(file, data::SqliteDb::Mode::ReadOnly, {{}, QStringLiteral("讀取要上傳的資料庫檔案")})
            .rows(QStringLiteral("SELECT count(*) FROM t_user"));
    });
    asAnyClerk.reset();

    const bool busy = kind == QLatin1String("locked");
    QCOMPARE(store, std::make_pair(expected, busy));
    QCOMPARE(backup, std::make_pair(expected, busy));
    QCOMPARE(handle, std::make_pair(expected, busy));
    QCOMPARE(tool, std::make_pair(QStringLiteral("讀取要上傳的資料庫檔案：") + expected, busy));
    // Refused, nothing changed: no backup kept, the file as it was, a hot journal kept for later.
    QCOMPARE(entriesOf(data::backupFolderOf(file)), QStringList());
    QCOMPARE(sha(file), before);
    if (kind == QLatin1String("journal"))
        QVERIFY(QFileInfo(file + QStringLiteral("-journal")).size() > 0);
}

void TestBackup::fullDiskKeepsNothingAndTheClerkWorksOn()
{
    testsupport::WorkDir dir;
    dbtool::createGenerated(dir.dbPath(), 100, 12, true);
    const QString folder = data::backupFolderOf(dir.dbPath());
    SmallDisk disk(folder, QStringLiteral("64k"));
    QVERIFY2(disk.mounted(), "mounting a small tmpfs needs root");
    QVERIFY(QFileInfo(dir.dbPath()).size() > 256 * 1024);

    const QString message = failureOf([&] { data::makeBackup(dir.dbPath(), folder, QDateTime(QDate(2026, 2, 2), QTime(8, 30))); });
    QVERIFY2(message.startsWith(QStringLiteral("磁碟已滿")), qPrintable(message));
    QCOMPARE(entriesOf(folder), QStringList());

    // The application's start: one box says so, and the clerk works on.
    controls::BoxRecorder boxes;
    const auto destroy = qScopeGuard([] { theApp()->destroyScreens(); });
    QVERIFY(theApp()->start());
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(boxes.boxes[0].kind, controls::BoxKind::Error);
    QVERIFY2(boxes.boxes[0].text.contains(QStringLiteral("磁碟已滿")), qPrintable(boxes.boxes[0].text));
    QVERIFY(tMain->isVisible());
    QCOMPARE(entriesOf(folder), QStringList());
    data::DataSet* users = TUser->ADOTable1.get();
    users->edit();
    users->fieldByName(QStringLiteral("u_title"))->setAsString(QStringLiteral("備份失敗後仍可存檔"));
    users->post();
    QCOMPARE(testsupport::scalar(dir.dbPath(), QStringLiteral("SELECT count(*) FROM t_user WHERE u_title='備份失敗後仍可存檔'")).toInt(), 1);
    QCOMPARE(boxes.boxes.size(), size_t(1));
}

// Right after a crash the file holds half a save and its journal beside it: the backup (the
// command, as the application's start) plays the journal back as any opening does and copies the
// last save. A file that may not be written cannot be brought back: refused, journal kept.
void TestBackup::backupAfterACrashInTheMiddleOfASave()
{
    testsupport::WorkDir dir;
    dbtool::createDemo(dir.dbPath(), true);
    const QByteArray saved = rowsOf(dir.dbPath());
    QVERIFY(crashInTheMiddleOfASave(dir.dbPath()));

    const Run r = runTool({QStringLiteral("backup"), dir.dbPath()});
    VERIFY_RUN(r, 0);
    const QString folder = data::backupFolderOf(dir.dbPath());
    const QStringList made = entriesOf(folder);
    QCOMPARE(made.size(), 1);
    QCOMPARE(rowsOf(folder + QLatin1Char('/') + made[0]), saved);
    QCOMPARE(rowsOf(dir.dbPath()), saved);
    QVERIFY(!QFileInfo::exists(dir.dbPath() + QStringLiteral("-journal")));

    QVERIFY(crashInTheMiddleOfASave(dir.dbPath()));
    const QByteArray halfWritten = sha(dir.dbPath());
    QFile::setPermissions(dir.dbPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const auto writable = qScopeGuard([&] { QFile::setPermissions(dir.dbPath(), QFile::ReadOwner | QFile::WriteOwner); });
    QString message;
    {
        WithoutWriteOverride asAnyClerk;
        message = failureOf([&] { data::makeBackup(dir.dbPath(), folder, QDateTime(QDate(2026, 2, 2), QTime(8, 30))); });
    }
    QVERIFY2(message.contains(QStringLiteral("有一次沒有完成的寫入")) && message.contains(QDir::toNativeSeparators(dir.dbPath())),
             qPrintable(message));
    QCOMPARE(sha(dir.dbPath()), halfWritten);
    QVERIFY(QFileInfo(dir.dbPath() + QStringLiteral("-journal")).size() > 0);
    QCOMPARE(entriesOf(folder), made);
}

// Two starts at once, both finding no backup of the day: the one whose copy finds the name taken
// by the other's says nothing, for the day's backup is there.
void TestBackup::secondStartInTheSameSecondSaysNothing()
{
    testsupport::WorkDir dir;
    dbtool::createDemo(dir.dbPath(), true);
    const QDateTime now(QDate(2026, 2, 2), QTime(8, 30));
    const QString folder = data::backupFolderOf(dir.dbPath());
    QVERIFY(QDir().mkpath(folder));
    // The first start's backup, taken a moment ago and published below while the second copies.
    const QString firstsFolder = dir.path() + QStringLiteral("/first");
    const QString firsts = data::makeBackup(dir.dbPath(), firstsFolder, now);
    const QByteArray firstsBytes = sha(firsts);

    // Another program's long write holds the second start's copy until the first's is in place.
    sqlite3* writer = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(dir.dbPath()).constData(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const auto close = qScopeGuard([&] { sqlite3_close(writer); });
    QCOMPARE(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    data::StartBackup second;
    std::thread start([&] { second = data::backupAtStart(dir.dbPath(), now); });
    // Its temporary copy shows that it found no backup of the day and is at work.
    QElapsedTimer waited;
    waited.start();
    while (entriesOf(folder).isEmpty() && waited.elapsed() < 30000)
        QThread::usleep(200);
    const bool copying = !entriesOf(folder).isEmpty();
    const bool published = QFile::rename(firsts, folder + QLatin1Char('/') + QFileInfo(firsts).fileName());
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    start.join();
    QVERIFY(copying);
    QVERIFY(published);

    QCOMPARE(second.outcome, data::StartBackup::NotDue);
    QCOMPARE(second.message, QString());
    QCOMPARE(entriesOf(folder), QStringList{QFileInfo(firsts).fileName()});
    QCOMPARE(sha(folder + QLatin1Char('/') + QFileInfo(firsts).fileName()), firstsBytes);
}

// A folder the clerk may not write: the data opens read-only and the backup cannot be made. One
// notice says both, and nothing claims the data can be used as usual.
void TestBackup::readOnlyFolderIsSaidOnceAndTruly()
{
    testsupport::WorkDir dir;
    dbtool::createDemo(dir.dbPath(), true);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    const auto writable = qScopeGuard(
        [&] { QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    controls::BoxRecorder boxes;
    {
        WithoutWriteOverride asAnyClerk;
        const auto destroy = qScopeGuard([] { theApp()->destroyScreens(); });
        QVERIFY(theApp()->start());
    }
    QCOMPARE(boxes.boxes.size(), size_t(1));
    const QString text = boxes.boxes[0].text;
    QCOMPARE(boxes.boxes[0].kind, controls::BoxKind::Notice);
    QVERIFY2(text.contains(QStringLiteral("只能讀取")) && text.contains(QStringLiteral("所在的資料夾不能寫入")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("沒有備份")) && text.contains(QDir::toNativeSeparators(data::backupFolderOf(dir.dbPath()))),
             qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("照常可用")), qPrintable(text));
    QCOMPARE(entriesOf(dir.path()), QStringList{"pexlyacc.mdb"});
}

void TestBackup::restoreRoundTrip()
{
    testsupport::WorkDir dir;
    dbtool::createDemo(dir.dbPath(), true);
    {
        // The insurance tables and data come back with the rest.
        const QString csv = dir.path() + QStringLiteral("/insured.csv");
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write((data::insuredCsvHeading() + QStringLiteral("\nE001,2026-01,是,是,是,42000,是,42000,1,是,42000,6\n")).toUtf8());
        f.close();
        const auto store = data::openStore(QStringLiteral("Data Source=") + dir.dbPath());
        data::importInsured(*store, csv);
        QVERIFY(QFile::remove(csv));
    }
    const QByteArray insurance = insuranceRowsOf(dir.dbPath());
    QVERIFY(insurance.contains("E001|2026-01-01 00:00:00|1|1|1|42000|"));
    const QString backup = data::makeBackup(dir.dbPath(), data::backupFolderOf(dir.dbPath()), QDateTime(QDate(2026, 2, 2), QTime(8, 30)));
    const QByteArray backupBytes = sha(backup);
    const QByteArray original = rowsOf(dir.dbPath());
    QCOMPARE(insuranceRowsOf(backup), insurance);
    testsupport::exec(dir.dbPath(), QStringLiteral("DELETE FROM m_money; UPDATE t_user SET u_name='改過'; DELETE FROM q_insured"));
    const QByteArray changed = rowsOf(dir.dbPath());
    QVERIFY(changed != original);
    // A journal an unfinished write left: it belongs to the file being replaced.
    QFile journal(dir.dbPath() + QStringLiteral("-journal"));
    QVERIFY(journal.open(QIODevice::WriteOnly) && journal.write(QByteArray(512, '\0')) == 512);
    journal.close();

    const QDateTime when(QDate(2026, 2, 2), QTime(9, 30));
    const QString aside = data::restoreBackup(backup, dir.dbPath(), when);
    QCOMPARE(aside, dir.path() + QStringLiteral("/pexlyacc_還原前_2026-02-02_093000.mdb"));
    QCOMPARE(rowsOf(dir.dbPath()), original);
    QCOMPARE(insuranceRowsOf(dir.dbPath()), insurance);
    QCOMPARE(rowsOf(aside), changed);
    QCOMPARE(sha(backup), backupBytes);
    QVERIFY(!QFileInfo::exists(dir.dbPath() + QStringLiteral("-journal")));
    QVERIFY(QFileInfo::exists(aside + QStringLiteral("-journal")));

    // Again at the same second: the file kept aside before is not overwritten.
    const QByteArray keptBytes = sha(aside);
    const QString second = data::restoreBackup(backup, dir.dbPath(), when);
    QCOMPARE(second, dir.path() + QStringLiteral("/pexlyacc_還原前_2026-02-02_093000-2.mdb"));
    QCOMPARE(sha(aside), keptBytes);
    QCOMPARE(rowsOf(second), original);
    QCOMPARE(rowsOf(dir.dbPath()), original);
    QCOMPARE(entriesOf(dir.path()), QStringList({".pexlyacc.mdb.inuse", "pexlyacc.mdb", "pexlyacc_還原前_2026-02-02_093000-2.mdb",
                                                 "pexlyacc_還原前_2026-02-02_093000.mdb", "pexlyacc_還原前_2026-02-02_093000.mdb-journal",
                                                 "備份"}));

    // With no database left at all, the backup still comes back.
    QVERIFY(QFile::remove(dir.dbPath()));
    QCOMPARE(data::restoreBackup(backup, dir.dbPath(), when.addSecs(60)), QString());
    QCOMPARE(rowsOf(dir.dbPath()), original);
}

void TestBackup::restoreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("damaged backup") << "damaged" << "已損壞";
    QTest::newRow("not a database") << "text" << "不是 SQLite 資料庫";
    QTest::newRow("no such backup") << "missing" << "找不到備份檔案";
    QTest::newRow("not the application's tables") << "foreign" << "沒有資料表 t_user";
    // What the application would stop at on opening the restored file.
    QTest::newRow("a column the screens read is missing") << "no u_sn" << "Field 'u_sn' not found";
    QTest::newRow("a column of another kind") << "text m_i1" << "Type mismatch for field 'm_i1'";
    QTest::newRow("the database itself") << "itself" << "是同一個檔案";
    // The desk would leave the office's server for an old copy: how the server's data comes back.
    QTest::newRow("a link file in place of the database") << "link" << "quorvel-db push";
    // The two names swapped: the live data would go under a backup's name.
    QTest::newRow("swapped: target in the backup folder") << "into backups" << "在備份資料夾裡";
    QTest::newRow("swapped: source open in the application") << "open source" << "薪資程式正開著的資料庫";
}

void TestBackup::restoreRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    testsupport::WorkDir dir;
    dbtool::createDemo(dir.dbPath(), true);
    QString backup = dir.path() + QStringLiteral("/備份/pexlyacc_2026-02-02_083000.mdb");
    QString target = dir.dbPath();
    QDir().mkpath(QFileInfo(backup).path());
    if (kind == QLatin1String("text")) {
        QFile f(backup);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("u_name,u_number\n") > 0);
    } else if (kind == QLatin1String("foreign")) {
        testsupport::exec(backup, QStringLiteral("CREATE TABLE notes (x)"));
    } else if (kind != QLatin1String("missing")) {
        QVERIFY(QFile::copy(dir.dbPath(), backup));
    }
    std::optional<data::DatabaseInUse> application;
    if (kind == QLatin1String("damaged")) {
        swapIndexes(backup);
    } else if (kind == QLatin1String("no u_sn")) {
        testsupport::exec(backup, QStringLiteral("ALTER TABLE t_user RENAME COLUMN u_sn TO u_id"));
    } else if (kind == QLatin1String("text m_i1")) {
        testsupport::exec(backup, QStringLiteral("ALTER TABLE m_money RENAME COLUMN m_i1 TO m_old; ALTER TABLE m_money ADD COLUMN m_i1 NVARCHAR(10)"));
    } else if (kind == QLatin1String("itself")) {
        backup = dir.dbPath();
    } else if (kind == QLatin1String("link")) {
        writeLinkFile(dir.dbPath());
    } else if (kind == QLatin1String("into backups")) {
        std::swap(backup, target);
    } else if (kind == QLatin1String("open source")) {
        // The backup on a stick, the names swapped, the database open in the application.
        const QString stick = dir.path() + QStringLiteral("/隨身碟/pexlyacc_2026-02-02_083000.mdb");
        QVERIFY(QDir().mkpath(QFileInfo(stick).path()) && QFile::rename(backup, stick));
        application.emplace(dir.dbPath());
        QVERIFY(application->held());
        backup = dir.dbPath();
        target = stick;
    }
    const QMap<QString, QByteArray> files = filesUnder(dir.path());

    const QString got = failureOf([&] { data::restoreBackup(backup, target, QDateTime(QDate(2026, 2, 2), QTime(9, 30))); });
    QVERIFY2(got.contains(message), qPrintable(got));
    QCOMPARE(got.count(QLatin1Char('\n')), 0);
    QCOMPARE(filesUnder(dir.path()), files);
}

void TestBackup::madeByTheApplicationsStart()
{
    testsupport::WorkDir dir;
    dbtool::createDemo(dir.dbPath(), true);
    controls::BoxRecorder boxes;
    const QString folder = data::backupFolderOf(dir.dbPath());
    {
        const auto destroy = qScopeGuard([] { theApp()->destroyScreens(); });
        QVERIFY(theApp()->start());
    }
    const QStringList made = entriesOf(folder);
    QCOMPARE(made.size(), 1);
    QCOMPARE(data::backupTimeOf(dir.dbPath(), made[0]).date(), QDate::currentDate());
    QCOMPARE(rowsOf(folder + QLatin1Char('/') + made[0]), rowsOf(dir.dbPath()));
    {
        const auto destroy = qScopeGuard([] { theApp()->destroyScreens(); });
        QVERIFY(theApp()->start());
    }
    QCOMPARE(entriesOf(folder), made);
    QCOMPARE(boxes.boxes.size(), size_t(0));
}

void TestBackup::commandLine()
{
    testsupport::WorkDir dir;
    dbtool::createDemo(dir.dbPath(), true);
    const QByteArray original = rowsOf(dir.dbPath());

    // Into the folder beside the database, named for the moment it was taken.
    Run r = runTool({QStringLiteral("backup"), dir.dbPath()});
    VERIFY_RUN(r, 0);
    const QString folder = data::backupFolderOf(dir.dbPath());
    const QStringList made = entriesOf(folder);
    QCOMPARE(made.size(), 1);
    QVERIFY2(data::backupTimeOf(dir.dbPath(), made[0]).isValid(), qPrintable(made[0]));
    QVERIFY2(r.out.contains(folder + QLatin1Char('/') + made[0]), qPrintable(r.out));
    QCOMPARE(rowsOf(folder + QLatin1Char('/') + made[0]), original);

    // Into a folder of one's choosing, made when missing.
    const QString elsewhere = dir.path() + QStringLiteral("/隨身碟");
    r = runTool({QStringLiteral("backup"), QStringLiteral("pexlyacc.mdb"), elsewhere});
    VERIFY_RUN(r, 0);
    QCOMPARE(entriesOf(elsewhere).size(), 1);

    // And back.
    testsupport::exec(dir.dbPath(), QStringLiteral("DELETE FROM m_money"));
    r = runTool({QStringLiteral("restore"), folder + QLatin1Char('/') + made[0], QStringLiteral("pexlyacc.mdb")});
    VERIFY_RUN(r, 0);
    QCOMPARE(rowsOf(dir.dbPath()), original);
    const QStringList kept = entriesOf(dir.path()).filter(QStringLiteral("_還原前_"));
    QCOMPARE(kept.size(), 1);
    QVERIFY2(r.out.contains(kept[0]), qPrintable(r.out));
    QCOMPARE(testsupport::scalar(dir.path() + QLatin1Char('/') + kept[0], QStringLiteral("SELECT count(*) FROM m_money")).toInt(), 0);
}

void TestBackup::commandLineMistakes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("backup without a file") << QStringList{"backup"} << 2 << "需要";
    QTest::newRow("backup with too much") << QStringList{"backup", "pexlyacc.mdb", "a", "b"} << 2 << "多餘的參數「b」";
    QTest::newRow("restore with one file") << QStringList{"restore", "備份/x.mdb"} << 2 << "需要";
    QTest::newRow("backup with --force") << QStringList{"backup", "pexlyacc.mdb", "--force"} << 2 << "--force";
    QTest::newRow("backup of no file") << QStringList{"backup", "nothing.mdb"} << 1 << "找不到資料庫檔案";
    QTest::newRow("backup into a file") << QStringList{"backup", "pexlyacc.mdb", "pexlyacc.mdb"} << 1 << "不是資料夾";
    QTest::newRow("restore of no backup") << QStringList{"restore", "none.mdb", "pexlyacc.mdb"} << 1 << "找不到備份檔案";
}

void TestBackup::commandLineMistakes()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    testsupport::WorkDir dir;
    dbtool::createDemo(dir.dbPath(), true);
    const QByteArray before = sha(dir.dbPath());
    const Run r = runTool(args);
    VERIFY_RUN(r, status);
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(r.err.startsWith(QStringLiteral("quorvel-db: ")) && r.err.contains(message), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QCOMPARE(sha(dir.dbPath()), before);
    QCOMPARE(entriesOf(dir.path()), QStringList{"pexlyacc.mdb"});
}

// Every command that replaces the database waits for the application to end: the clerk's open
// file, its record of changes in it, is never replaced under it.
void TestBackup::replacingRefusedWhileTheApplicationRuns()
{
    testsupport::WorkDir dir;
    dbtool::createDemo(dir.dbPath(), true);
    const QString backup = data::makeBackup(dir.dbPath(), data::backupFolderOf(dir.dbPath()), QDateTime(QDate(2026, 2, 2), QTime(8, 30)));
    testsupport::exec(dir.dbPath(), QStringLiteral("DELETE FROM m_money"));
    const QByteArray before = sha(dir.dbPath());
    const QString link = dir.path() + QStringLiteral("/office.mdb");
    writeLinkFile(link);

    QProcess quorvel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVEL_AUTOQUIT_MS"), QStringLiteral("120000"));
    quorvel.setProcessEnvironment(env);
    quorvel.setWorkingDirectory(dir.path());
    quorvel.start(QStringLiteral(QUORVEL_HOOKED_BIN), {});
    const auto stop = qScopeGuard([&] {
        quorvel.kill();
        quorvel.waitForFinished();
    });
    QVERIFY(quorvel.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(markedInUse(dir.dbPath()), 60000);

    const QString db = dir.dbPath();
    const QList<QStringList> replacing{
        {"restore", backup, db},
        {"create", db, "--force"},
        {"demo", "--force", db},
        {"generate", db, "--employees", "2", "--months", "1", "--force"},
        {"import", fixture("legacy-jet4.mdb"), db, "--force"},
        {"pull", link, db, "--force"},
    };
    for (const QStringList& args : replacing) {
        const Run refused = runTool(args);
        const QString context = args.first() + QStringLiteral(": ") + refused.err;
        QVERIFY2(refused.exitCode == 1, qPrintable(context));
        QVERIFY2(refused.err.contains(QStringLiteral("請先關閉程式")) && refused.err.contains(QDir::toNativeSeparators(db)),
                 qPrintable(context));
        QCOMPARE(refused.err.count(QLatin1Char('\n')), 1);
        QCOMPARE(sha(db), before);
        QVERIFY2(entriesOf(dir.path()).filter(QStringLiteral("_還原前_")).isEmpty(), qPrintable(context));
        QVERIFY2(entriesOf(dir.path()).filter(QStringLiteral(".tmp")).isEmpty(), qPrintable(context));
    }

    // Once the application has ended, however it ended, they go ahead.
    quorvel.terminate();
    QVERIFY(quorvel.waitForFinished(30000));
    Run done = runTool({QStringLiteral("restore"), backup, db});
    VERIFY_RUN(done, 0);
    QCOMPARE(rowsOf(db), rowsOf(backup));
    testsupport::exec(db, QStringLiteral("DELETE FROM t_user"));
    done = runTool({QStringLiteral("demo"), db, QStringLiteral("--force")});
    VERIFY_RUN(done, 0);
    QCOMPARE(testsupport::scalar(db, QStringLiteral("SELECT count(*) FROM t_user")).toInt(), 12);
}

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--save-loop") == 0)
        return saveLoop(argv[2]);
    if (argc == 3 && qstrcmp(argv[1], "--crash-mid-save") == 0)
        return crashMidSave(argv[2]);
    app::Application application(argc, argv);
    TestBackup test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_backup.moc"
