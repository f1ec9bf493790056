// Damaged Access files by the thousand: mutated copies of the fixtures go through the whole
// import under the sanitizers. Each must end either proven or with one clear line, leave no
// output or temporary file when it fails, and never hang (libmdb runs in the reader process).
#include "accessimport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <thread>

namespace {

// splitmix64: the same mutations on every machine, so a failure can be replayed by its number.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return int(next() % std::uint64_t(n)); }

private:
    std::uint64_t m_state;
};

QByteArray mutate(QByteArray b, Rng& rng, int pageSize)
{
    const int pages = int(b.size() / pageSize);
    const int kind = rng.below(100);
    if (kind < 5) // a copy cut off at a page boundary
        return b.left(qsizetype(1 + rng.below(pages - 1)) * pageSize);
    const int edits = 1 + rng.below(kind < 60 ? 4 : 24);
    for (int e = 0; e < edits; ++e) {
        // Mostly past the first page, which only names the file and is checked before libmdb.
        const int page = rng.below(20) == 0 ? 0 : 1 + rng.below(pages - 1);
        const int at = page * pageSize + rng.below(pageSize - 4);
        switch (rng.below(4)) {
        case 0: b[at] = char(b[at] ^ (1 << rng.below(8))); break;
        case 1: b[at] = char(rng.below(256)); break;
        case 2: { // a count or an offset set to an extreme
            static const quint32 extremes[] = {0, 1, 0xff, 0x100, 0x1fff, 0x7fff, 0xffff, 0x7fffffff, 0xffffffff};
            const quint32 v = extremes[rng.below(9)];
            for (int k = 0; k < 4; ++k)
                b[at + k] = char(v >> (8 * k));
            break;
        }
        default: b[at] = 0; break;
        }
    }
    return b;
}

} // namespace

class TestAccessFuzz : public QObject {
    Q_OBJECT

private slots:
    void mutatedFilesEndCleanly_data();
    void mutatedFilesEndCleanly();
};

void TestAccessFuzz::mutatedFilesEndCleanly_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<int>("mutations");
    QTest::newRow("Jet 4 with both tables") << QStringLiteral("legacy-jet4.mdb") << 4096 << 8000;
    QTest::newRow("Jet 3") << QStringLiteral("V1997-test.mdb") << 2048 << 2000;
}

namespace {

struct Outcome {
    int proven = 0, refused = 0;
    QStringList faults;
};

// One worker's share: its own folder, its own mutations.
Outcome runMutations(const QByteArray& original, int pageSize, std::uint64_t seed, int count)
{
    Outcome o;
    // In memory where the system has it: a proven import syncs its file, thousands of times here.
    QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/quorvel-fuzz-XXXXXX")
                                                                : QDir::tempPath() + QStringLiteral("/quorvel-fuzz-XXXXXX"));
    if (!dir.isValid()) {
        o.faults << QStringLiteral("no temporary folder");
        return o;
    }
    const QString legacy = dir.filePath(QStringLiteral("legacy.mdb"));
    const QString out = dir.filePath(QStringLiteral("new.mdb"));
    dbtool::ImportOptions options;
    options.force = true;
    options.stallTimeoutMs = 200; // libmdb loops forever on some of these; no need to wait long to know
    Rng rng(seed);
    for (int i = 0; i < count && o.faults.size() < 10; ++i) {
        const QByteArray damaged = mutate(original, rng, pageSize);
        QFile f(legacy);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(damaged) != damaged.size()) {
            o.faults << QStringLiteral("cannot write the mutated file");
            break;
        }
        f.close();
        QFile::remove(out);
        try {
            const dbtool::ImportResult r = dbtool::importAccess(legacy, out, options);
            if (r.proven != QFile::exists(out))
                o.faults << QStringLiteral("seed %1 mutation %2: output file does not match the proof").arg(seed).arg(i);
            ++o.proven;
        } catch (const std::exception& e) {
            const QString line = QString::fromUtf8(e.what());
            if (line.isEmpty() || line.contains(u'\n'))
                o.faults << QStringLiteral("seed %1 mutation %2: not one line: %3").arg(seed).arg(i).arg(line);
            if (QFile::exists(out))
                o.faults << QStringLiteral("seed %1 mutation %2: left a file: %3").arg(seed).arg(i).arg(line);
            ++o.refused;
        }
    }
    if (!QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".tmp")).isEmpty())
        o.faults << QStringLiteral("seed %1: temporary files left behind").arg(seed);
    return o;
}

} // namespace

void TestAccessFuzz::mutatedFilesEndCleanly()
{
    QFETCH(QString, fixture);
    QFETCH(int, pageSize);
    QFETCH(int, mutations);

    QFile source(QStringLiteral(QUORVEL_FIXTURES "/") + fixture);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray original = source.readAll();

    // Two workers, as CI has two cores; each import forks its own reader.
    QElapsedTimer timer;
    timer.start();
    Outcome results[2];
    std::thread second([&] { results[1] = runMutations(original, pageSize, 2 * fixture.size() + 1, mutations / 2); });
    results[0] = runMutations(original, pageSize, 2 * fixture.size(), mutations - mutations / 2);
    second.join();

    const QStringList faults = results[0].faults + results[1].faults;
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    qInfo("%d mutations of %s: %d imported, %d refused, %.1f s", mutations, qPrintable(fixture),
          results[0].proven + results[1].proven, results[0].refused + results[1].refused, timer.elapsed() / 1000.0);
}

QTEST_GUILESS_MAIN(TestAccessFuzz)
#include "test_accessfuzz.moc"
