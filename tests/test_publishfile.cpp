// A file published whole: its permissions, the refusal or replacement of a file there, removal
// when not committed or when an ending signal comes, and the leftovers of runs that were killed.
// An old file kept aside under the first free name, never over another file.
#include "data/files/publishfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using data::PublishError;
using data::PublishFile;
using data::Replace;

namespace {

int modeOf(const QString& file)
{
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

bool write(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray contents(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Every entry of a folder, hidden ones (temporary files) included.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class UmaskAs {
public:
    explicit UmaskAs(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskAs() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

} // namespace

class TestPublishFile : public QObject {
    Q_OBJECT
private slots:
    void permissions_data()
    {
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("replacedMode"); // -1: no file there
        QTest::addColumn<int>("expected");
        QTest::newRow("new file, umask 022") << 0022 << -1 << 0644;
        QTest::newRow("new file, umask 077") << 0077 << -1 << 0600;
        QTest::newRow("new file, umask 027") << 0027 << -1 << 0640;
        QTest::newRow("new file, umask 002") << 0002 << -1 << 0664;
        QTest::newRow("replacing a private file under umask 022") << 0022 << 0600 << 0600;
        QTest::newRow("replacing a shared file under umask 077") << 0077 << 0664 << 0664;
        QTest::newRow("replacing a read-only file") << 0022 << 0444 << 0444;
    }
    void permissions()
    {
        QFETCH(int, umask);
        QFETCH(int, replacedMode);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("payslip.pdf"));
        if (replacedMode >= 0) {
            QVERIFY(write(target, "earlier"));
            QVERIFY(::chmod(QFile::encodeName(target).constData(), mode_t(replacedMode)) == 0);
        }
        UmaskAs mask{mode_t(umask)};
        PublishFile file(target, Replace::Allow);
        // Kept to its owner while it is written, whatever it becomes.
        QCOMPARE(modeOf(file.tempPath()), 0600);
        QVERIFY(write(file.tempPath(), "new"));
        file.commit();
        QCOMPARE(contents(target), QByteArray("new"));
        QCOMPARE(modeOf(target), expected);
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("payslip.pdf")});
    }

    // Refused or replaced as the caller chose, at the start and again at the rename; what is
    // not committed goes, and an earlier file stays as it was.
    void refuseOrReplace()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        QVERIFY(write(target, "precious"));
        try {
            PublishFile refused(target, Replace::Refuse);
            QFAIL("an existing file was not refused");
        } catch (const PublishError& e) {
            QCOMPARE(e.reason(), PublishError::TargetExists);
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("檔案「%1」已存在").arg(target));
        }
        {
            PublishFile dropped(target, Replace::Allow);
            QVERIFY(write(dropped.tempPath(), "never committed"));
        }
        QCOMPARE(contents(target), QByteArray("precious"));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("pexlyacc.mdb")});

        // A file that appears while the new one is written is not replaced either.
        const QString late = dir.filePath(QStringLiteral("late.pdf"));
        {
            PublishFile file(late, Replace::Refuse);
            QVERIFY(write(file.tempPath(), "mine"));
            QVERIFY(write(late, "theirs"));
            try {
                file.commit();
                QFAIL("a file that appeared meanwhile was replaced");
            } catch (const PublishError& e) {
                QCOMPARE(e.reason(), PublishError::TargetExists);
            }
        }
        QCOMPARE(contents(late), QByteArray("theirs"));

        PublishFile replacing(target, Replace::Allow);
        QVERIFY(write(replacing.tempPath(), "replaced"));
        replacing.commit();
        QCOMPARE(contents(target), QByteArray("replaced"));
        QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("late.pdf"), QStringLiteral("pexlyacc.mdb")}));
    }

    void badTarget_data()
    {
        QTest::addColumn<QString>("target"); // under the test's folder, which holds sub/ and plain.txt
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("says");   // %1: the test's folder
        QTest::newRow("folder missing") << QStringLiteral("gone/a.pdf") << int(PublishError::NoFolder)
                                        << QStringLiteral("資料夾「%1/gone」不存在");
        QTest::newRow("folder is a file") << QStringLiteral("plain.txt/a.pdf") << int(PublishError::NoFolder)
                                          << QStringLiteral("「%1/plain.txt」不是資料夾");
        QTest::newRow("target is a folder") << QStringLiteral("sub") << int(PublishError::TargetIsFolder)
                                            << QStringLiteral("「%1/sub」是資料夾，不是檔案");
    }
    void badTarget()
    {
        QFETCH(QString, target);
        QFETCH(int, reason);
        QFETCH(QString, says);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        QVERIFY(write(dir.filePath(QStringLiteral("plain.txt")), "text"));
        try {
            PublishFile file(dir.filePath(target), Replace::Allow);
            QFAIL("published into a place that cannot take it");
        } catch (const PublishError& e) {
            QCOMPARE(int(e.reason()), reason);
            QCOMPARE(QString::fromUtf8(e.what()), says.arg(dir.path()));
        }
        QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("plain.txt"), QStringLiteral("sub")}));
        QCOMPARE(entries(dir.filePath(QStringLiteral("sub"))), QStringList());
    }

    // What a killed run left for the same target goes; a run still at work (it holds its
    // file locked), another target's leftovers and look-alike names stay.
    void staleLeftoversAreCleared()
    {
        QTemporaryDir dir;
        const QStringList stale{QStringLiteral(".a.pdf.4000001-0.tmp"), QStringLiteral(".a.pdf.4000002-17.tmp")};
        const QString atWork = QStringLiteral(".a.pdf.4000003-0.tmp");
        const QStringList others{QStringLiteral(".a.pdf.old.4000001-0.tmp"), QStringLiteral(".b.a.pdf.4000001-0.tmp"),
                                 QStringLiteral(".a.pdf.x-0.tmp"), QStringLiteral(".a.pdf.4000001-0.tmp~"),
                                 QStringLiteral("a.pdf.4000001-0.tmp")};
        for (const QString& name : stale + others + QStringList{atWork})
            QVERIFY(write(dir.filePath(name), "left over"));
        const int lock = ::open(QFile::encodeName(dir.filePath(atWork)).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0);

        {
            PublishFile file(dir.filePath(QStringLiteral("a.pdf")), Replace::Allow);
            QVERIFY(write(file.tempPath(), "new"));
            file.commit();
        }
        ::close(lock);
        QStringList expected = others + QStringList{atWork, QStringLiteral("a.pdf")};
        expected.sort();
        QCOMPARE(entries(dir.path()), expected);
    }

    // Ended by a signal, a program removes every file it was writing and ends by that signal;
    // an ignored signal (nohup) stays ignored and the run goes on.
    void endingSignal_data()
    {
        QTest::addColumn<int>("sig");
        QTest::addColumn<bool>("ignored");
        QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT) << false;
        QTest::newRow("SIGTERM (kill)") << int(SIGTERM) << false;
        QTest::newRow("SIGHUP (terminal closed)") << int(SIGHUP) << false;
        QTest::newRow("SIGHUP under nohup") << int(SIGHUP) << true;
    }
    void endingSignal()
    {
        QFETCH(int, sig);
        QFETCH(bool, ignored);
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("a.pdf")), second = dir.filePath(QStringLiteral("b.pdf"));
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            std::signal(sig, ignored ? SIG_IGN : SIG_DFL);
            {
                PublishFile a(first, Replace::Refuse), b(second, Replace::Refuse);
                write(a.tempPath(), "a");
                ::raise(sig);
                a.commit();
            }
            // Nothing live: the signal's own action is back.
            struct sigaction now {};
            ::sigaction(sig, nullptr, &now);
            ::_exit(now.sa_handler == (ignored ? SIG_IGN : SIG_DFL) ? 0 : 3);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        if (ignored) {
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
            QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("a.pdf")});
        } else {
            QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == sig, qPrintable(QString::number(status)));
            QCOMPARE(entries(dir.path()), QStringList());
        }
    }

    void keptAsideUnderTheFirstFreeName()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        const QString taken = dir.filePath(QStringLiteral("pexlyacc-old.mdb"));
        QVERIFY(write(file, "current"));
        QVERIFY(write(taken, "kept before"));
        QVERIFY(write(dir.filePath(QStringLiteral("pexlyacc-old-2.mdb")), "kept before that"));

        // Never over another file.
        errno = 0;
        QVERIFY(!data::moveNoReplace(file, taken));
        QCOMPARE(errno, EEXIST);
        QCOMPARE(contents(file), QByteArray("current"));
        QCOMPARE(contents(taken), QByteArray("kept before"));

        const data::FreeName kept = data::moveToFreeName(file, QStringLiteral("-old"));
        QCOMPARE(kept.error, 0);
        QCOMPARE(kept.name, dir.filePath(QStringLiteral("pexlyacc-old-3.mdb")));
        QCOMPARE(contents(kept.name), QByteArray("current"));
        QVERIFY(!QFile::exists(file));
        QCOMPARE(contents(taken), QByteArray("kept before"));

        // A reason other than a taken name ends the search at that name; a file named without
        // a folder keeps its aside name without one; no extension, none added.
        int tries = 0;
        const data::FreeName refused = data::takeFreeName(QStringLiteral("payroll"), QStringLiteral("_x"), [&](const QString&) {
            errno = ++tries == 1 ? EEXIST : EACCES;
            return false;
        });
        QCOMPARE(refused.error, EACCES);
        QCOMPARE(refused.name, QStringLiteral("payroll_x-2"));

        // Every name taken: the last one tried, and EEXIST.
        const data::FreeName full = data::takeFreeName(file, QStringLiteral("-old"), [](const QString&) {
            errno = EEXIST;
            return false;
        });
        QCOMPARE(full.error, EEXIST);
        QCOMPARE(full.name, dir.filePath(QStringLiteral("pexlyacc-old-999.mdb")));
    }
};

QTEST_GUILESS_MAIN(TestPublishFile)
#include "test_publishfile.moc"
