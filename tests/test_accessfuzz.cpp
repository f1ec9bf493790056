// Damaged Access files by the hundred: mutated copies of the fixtures go through the whole import
// under the sanitizers. Each must end either proven or with one clear line, leave no output or
// temporary file when it fails, and never hang (libmdb runs in the reader process). A changed byte
// in the definition of t_user or m_money must never bring different values over.
//
// The mutations are the same on every machine (fixed seeds), every kind in every run; CI runs a
// few hundred. QUORVEL_FUZZ_SCALE=N runs N times as many, and QUORVEL_FUZZ_SEED=S other ones (the
// fuzz-access target runs a long one).
#include "tools/access/accessimport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <sqlite3.h>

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

// What a mutation does; mutation i is of kind i % kKinds, so every run has every kind.
enum Kind {
    CutAtPage,    // a copy cut off at a page boundary
    FlipBit,      // one to four edits of each kind below
    RandomByte,
    ExtremeWord,  // a count or an offset set to an extreme
    ZeroByte,
    Mixed,        // up to 24 edits of any kind
    DefinitionByte, // one byte of t_user's or m_money's definition inverted
    kKinds
};

void edit(QByteArray& b, Rng& rng, int pageSize, int op)
{
    const int pages = int(b.size() / pageSize);
    // Mostly past the first page, which only names the file and is checked before libmdb.
    const int page = rng.below(20) == 0 ? 0 : 1 + rng.below(pages - 1);
    const int at = page * pageSize + rng.below(pageSize - 4);
    switch (op) {
    case FlipBit: b[at] = char(b[at] ^ (1 << rng.below(8))); break;
    case RandomByte: b[at] = char(rng.below(256)); break;
    case ExtremeWord: {
        static const quint32 extremes[] = {0, 1, 0xff, 0x100, 0x1fff, 0x7fff, 0xffff, 0x7fffffff, 0xffffffff};
        const quint32 v = extremes[rng.below(9)];
        for (int k = 0; k < 4; ++k)
            b[at + k] = char(v >> (8 * k));
        break;
    }
    default: b[at] = 0; break;
    }
}

// definitions: the used bytes of the pages defining t_user and m_money (empty for a file without).
QByteArray mutate(QByteArray b, Rng& rng, int pageSize, Kind kind, const std::vector<int>& definitions)
{
    const int pages = int(b.size() / pageSize);
    switch (kind) {
    case CutAtPage: return b.left(qsizetype(1 + rng.below(pages - 1)) * pageSize);
    case Mixed:
        for (int e = 1 + rng.below(24); e > 0; --e)
            edit(b, rng, pageSize, FlipBit + rng.below(4));
        return b;
    case DefinitionByte:
        if (!definitions.empty()) {
            const int at = definitions[std::size_t(rng.below(int(definitions.size())))];
            b[at] = char(b[at] ^ 0xff);
            return b;
        }
        [[fallthrough]];
    default:
        for (int e = 1 + rng.below(4); e > 0; --e)
            edit(b, rng, pageSize, kind == DefinitionByte ? FlipBit : kind);
        return b;
    }
}

// The table definition pages of t_user and m_money in the committed Jet 4 fixture (the writer put
// them after the Access-made empty file's pages and a map page), up to the end of their names.
std::vector<int> definitionBytes(const QByteArray& b, int pageSize)
{
    std::vector<int> at;
    QFile empty(QStringLiteral(QUORVEL_FIXTURES "/V2000-empty.mdb"));
    if (pageSize != 4096 || !empty.exists())
        return at;
    const int first = int(empty.size() / pageSize) + 1;
    for (int page = first; page < first + 2; ++page) {
        const int start = page * pageSize;
        quint32 used = 0; // the definition's length, from byte 8
        std::memcpy(&used, b.constData() + start + 8, 4);
        for (int i = 0; i < int(used) + 8 && i < pageSize; ++i)
            at.push_back(start + i);
    }
    return at;
}

// Every value of both tables, in stored order: what two imports must agree on.
QByteArray contentOf(const QString& file)
{
    QByteArray out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        for (const char* sql : {"SELECT * FROM t_user ORDER BY rowid", "SELECT * FROM m_money ORDER BY rowid"}) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
            while (st && sqlite3_step(st) == SQLITE_ROW)
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    out += char('0' + sqlite3_column_type(st, c));
                    out += QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c));
                    out += '|';
                }
            sqlite3_finalize(st);
            out += '#';
        }
    }
    sqlite3_close(db);
    return out;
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
    QTest::newRow("Jet 4 with both tables") << QStringLiteral("legacy-jet4.mdb") << 4096 << 700;
    QTest::newRow("Jet 3") << QStringLiteral("V1997-test.mdb") << 2048 << 210;
}

namespace {

struct Outcome {
    int proven = 0, refused = 0;
    QStringList faults;
};

struct Run {
    QByteArray original;
    int pageSize = 0;
    std::vector<int> definitions;
    QByteArray content; // what the unmutated file imports as
};

// One worker's share: its own folder, its own mutations.
Outcome runMutations(const Run& run, std::uint64_t seed, int first, int count)
{
    Outcome o;
    // In memory where the system has it: a proven import syncs its file, hundreds of times here.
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
    for (int i = first; i < first + count && o.faults.size() < 10; ++i) {
        const Kind kind = Kind(i % kKinds);
        const QByteArray damaged = mutate(run.original, rng, run.pageSize, kind, run.definitions);
        QFile f(legacy);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(damaged) != damaged.size()) {
            o.faults << QStringLiteral("cannot write the mutated file");
            break;
        }
        f.close();
        QFile::remove(out);
        const QString where = QStringLiteral("seed %1 mutation %2").arg(seed).arg(i);
        try {
            const dbtool::ImportResult r = dbtool::importAccess(legacy, out, options);
            if (r.proven != QFile::exists(out))
                o.faults << where + QStringLiteral(": output file does not match the proof");
            if (kind == DefinitionByte && r.proven && !run.definitions.empty() && contentOf(out) != run.content)
                o.faults << where + QStringLiteral(": a changed definition byte brought other values over");
            ++o.proven;
        } catch (const std::exception& e) {
            const QString line = QString::fromUtf8(e.what());
            if (line.isEmpty() || line.contains(u'\n'))
                o.faults << where + QStringLiteral(": not one line: %1").arg(line);
            if (QFile::exists(out))
                o.faults << where + QStringLiteral(": left a file: %1").arg(line);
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
    bool given = false;
    const int scale = qEnvironmentVariableIntValue("QUORVEL_FUZZ_SCALE", &given);
    if (given && scale > 0)
        mutations *= scale;
    const std::uint64_t seed = 2 * fixture.size() + 7919 * std::uint64_t(qEnvironmentVariableIntValue("QUORVEL_FUZZ_SEED"));

    QFile source(QStringLiteral(QUORVEL_FIXTURES "/") + fixture);
    QVERIFY(source.open(QIODevice::ReadOnly));
    Run run;
    run.original = source.readAll();
    run.pageSize = pageSize;
    run.definitions = definitionBytes(run.original, pageSize);
    if (!run.definitions.empty()) {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("original.mdb"));
        QVERIFY(dbtool::importAccess(source.fileName(), out, {}).proven);
        run.content = contentOf(out);
        QVERIFY(!run.content.isEmpty());
    }

    // Two workers, as CI has two cores; each import forks its own reader.
    QElapsedTimer timer;
    timer.start();
    Outcome results[2];
    const int half = mutations / 2;
    std::thread second([&] { results[1] = runMutations(run, seed + 1, mutations - half, half); });
    results[0] = runMutations(run, seed, 0, mutations - half);
    second.join();

    const QStringList faults = results[0].faults + results[1].faults;
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    qInfo("%d mutations of %s: %d imported, %d refused, %.1f s", mutations, qPrintable(fixture),
          results[0].proven + results[1].proven, results[0].refused + results[1].refused, timer.elapsed() / 1000.0);
}

QTEST_GUILESS_MAIN(TestAccessFuzz)
#include "test_accessfuzz.moc"
