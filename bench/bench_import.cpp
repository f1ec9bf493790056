// bench-import: `quorvel-db import` of a 1,000 × 120 legacy Access file, as a ratio to mdb-export
// of the same two tables to CSV (libmdb's reading alone) in the same run; and the import's peak
// memory as a ratio to the Access file's size.
#include "figures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Run {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

// Runs a program with stdout to a file (or /dev/null), stderr to /dev/null; wall time and the
// peak resident size of it and every process it waited for.
Run run(const std::vector<QByteArray>& argv, const QByteArray& stdoutTo = "/dev/null")
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.constData()));
    args.push_back(nullptr);
    QElapsedTimer t;
    t.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(stdoutTo.constData(), "w", stdout) || !std::freopen("/dev/null", "w", stderr))
            ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    Run r;
    rusage usage{};
    ::wait4(pid, &r.status, 0, &usage);
    r.seconds = double(t.nsecsElapsed()) / 1e9;
    r.peakKb = usage.ru_maxrss;
    return r;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const QString access = dir.filePath(QStringLiteral("legacy.mdb"));
    const QByteArray file = QFile::encodeName(access);
    // Made by a process of its own: the rows it builds in memory would otherwise count in the
    // peak memory of every process this one starts.
    if (run({QUORVEL_MAKE_ACCESS_FIXTURE, QUORVEL_FIXTURES "/V2000-empty.mdb", file, "--employees", "1000", "--months", "120"}).status != 0) {
        std::fputs("bench-import: cannot make the Access file\n", stderr);
        return 1;
    }
    const double size = double(QFileInfo(access).size());

    constexpr int kRounds = 3;
    std::vector<double> exportTimes, importTimes;
    long peakKb = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Run a = run({"mdb-export", file, "t_user"});
        const Run b = run({"mdb-export", file, "m_money"});
        if (a.status != 0 || b.status != 0) {
            std::fputs("bench-import: mdb-export failed\n", stderr);
            return 1;
        }
        exportTimes.push_back(a.seconds + b.seconds);
        const QByteArray out = QFile::encodeName(dir.filePath(QStringLiteral("new%1.mdb").arg(round)));
        const Run i = run({QUORVEL_DB_TOOL, "import", file, out});
        if (i.status != 0) {
            std::fputs("bench-import: the import failed\n", stderr);
            return 1;
        }
        importTimes.push_back(i.seconds);
        peakKb = std::max(peakKb, i.peakKb);
    }
    std::printf("Access file: %.1f MB, 1,000 employees × 120 months; mdb-export of both tables %.2f s, import %.2f s\n",
                size / 1e6, median(exportTimes), median(importTimes));
    line("import / mdb-export of both tables", median(importTimes) / median(exportTimes), "<= 1.5");
    line("import peak memory / Access file size", double(peakKb) * 1024.0 / size, "report");
    return 0;
}
