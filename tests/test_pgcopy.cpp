// Rows of a binary COPY from the server, however libpq's messages cut them: every value as
// sent, and data that is not such a stream refused rather than read wrongly.
#include "data/server/pgstore_p.h"
#include "data/values/errors.h"

#include <QDateTime>
#include <QTest>
#include <QtEndian>
#include <cstring>

namespace {

enum : Oid { kInt8 = 20, kText = 25, kFloat8 = 701, kTimestamp = 1114 };

// A result of no rows with the columns of "SELECT q_rowid, name, amount, paid FROM ...".
data::pg::Result shape()
{
    data::pg::Result r(PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK));
    char names[4][8] = {"q_rowid", "name", "amount", "paid"};
    PGresAttDesc cols[4] = {};
    const Oid types[4] = {kInt8, kText, kFloat8, kTimestamp};
    for (int i = 0; i < 4; ++i) {
        cols[i].name = names[i];
        cols[i].typid = types[i];
        cols[i].format = 1;
        cols[i].atttypmod = -1;
    }
    PQsetResultAttrs(r.get(), 4, cols);
    return r;
}

class Stream {
public:
    Stream& raw(const QByteArray& b) { m_bytes += b; return *this; }
    Stream& i16(qint16 v) { char b[2]; qToBigEndian(v, b); m_bytes.append(b, 2); return *this; }
    Stream& i32(qint32 v) { char b[4]; qToBigEndian(v, b); m_bytes.append(b, 4); return *this; }
    Stream& i64(qint64 v) { char b[8]; qToBigEndian(v, b); m_bytes.append(b, 8); return *this; }
    Stream& header(quint32 flags = 0, const QByteArray& extension = "ext!")
    {
        raw(QByteArray("PGCOPY\n\377\r\n\0", 11)).i32(qint32(flags)).i32(qint32(extension.size()));
        return raw(extension);
    }
    Stream& null() { return i32(-1); }
    Stream& key(qint64 k) { return i32(8).i64(k); }
    Stream& text(const QByteArray& t) { return i32(qint32(t.size())).raw(t); }
    Stream& real(double d)
    {
        quint64 bits;
        std::memcpy(&bits, &d, 8);
        return i32(8).i64(qint64(bits));
    }
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Microseconds from 2000-01-01, the server's count for a timestamp.
qint64 serverMicros(const QDateTime& t)
{
    return QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC).msecsTo(t) * 1000;
}

QString bitsOf(double d)
{
    quint64 bits;
    std::memcpy(&bits, &d, 8);
    return QStringLiteral("bits:%1").arg(bits, 16, 16, QLatin1Char('0'));
}

class Rows final : public data::ResultSink {
public:
    void columns(const std::vector<data::StoreColumn>& c) override { names = c.size(); }
    void row(qint64 rowid, const data::RawValue* v) override
    {
        QStringList cells{QString::number(rowid)};
        for (size_t i = 0; i < names; ++i) {
            switch (v[i].type) {
            case data::RawValue::Null: cells << QStringLiteral("null"); break;
            case data::RawValue::Text: cells << QString::fromUtf8(v[i].text, v[i].size); break;
            case data::RawValue::Real: cells << bitsOf(v[i].d); break;
            default: cells << QStringLiteral("?");
            }
        }
        rows << cells.join(u'|');
    }
    size_t names = 0;
    QStringList rows;
};

// Hands the stream on in pieces of the given size (0: one message).
QStringList deliver(const QByteArray& stream, int piece)
{
    Rows sink;
    const QSet<QPair<Oid, int>> identity;
    data::pg::RowDelivery d(QStringLiteral("資料庫伺服器「test」"), identity, 1, sink);
    const data::pg::Result s = shape();
    d.shape(s.get());
    const int step = piece > 0 ? piece : int(stream.size());
    for (qsizetype at = 0; at < stream.size(); at += step) {
        const QByteArray part = stream.mid(at, step); // a message of its own, as libpq hands them
        d.takeCopy(part.constData(), int(part.size()));
    }
    d.finish();
    return sink.rows;
}

} // namespace

class TestPgCopy : public QObject {
    Q_OBJECT

private slots:
    void rowsWhateverTheCuts_data()
    {
        QTest::addColumn<int>("piece");
        QTest::newRow("one message") << 0;
        QTest::newRow("byte by byte") << 1;
        QTest::newRow("three bytes") << 3;
        QTest::newRow("seven bytes") << 7;
        QTest::newRow("header and a bit") << 21;
    }
    void rowsWhateverTheCuts()
    {
        QFETCH(int, piece);
        const QDateTime paid(QDate(2026, 1, 31), QTime(8, 30, 0), Qt::UTC);
        const QDateTime first(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
        const QDateTime last(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
        Stream s;
        s.header();
        s.i16(4).key(7).text("王「小明」").real(1.0 / 3).i32(8).i64(serverMicros(paid));
        s.i16(4).key(8).null().real(-0.0).null();
        s.i16(4).key(300000).text("").real(1e-300).i32(8).i64(serverMicros(first));
        s.i16(4).key(9).text("x").real(1.7976931348623157e308).i32(8).i64(serverMicros(last));
        s.i16(-1);
        const QStringList expected{
            QStringLiteral("7|王「小明」|%1|2026-01-31 08:30:00").arg(bitsOf(1.0 / 3)),
            QStringLiteral("8|null|%1|null").arg(bitsOf(-0.0)),
            QStringLiteral("300000||%1|0001-01-01 00:00:00").arg(bitsOf(1e-300)),
            QStringLiteral("9|x|%1|9999-12-31 23:59:59").arg(bitsOf(1.7976931348623157e308)),
        };
        QCOMPARE(deliver(s.bytes(), piece), expected);
    }

    void notSuchAStream_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::newRow("an OID in every row") << Stream().header(1u << 16).i16(-1).bytes();
        QTest::newRow("not the signature") << Stream().raw(QByteArray("PGCOPX\n\377\r\n\0", 11)).i32(0).i32(0).i16(-1).bytes();
        QTest::newRow("a length below -1") << Stream().header().i16(4).key(1).i32(-2).null().null().i16(-1).bytes();
        QTest::newRow("other columns") << Stream().header().i16(3).key(1).null().null().i16(-1).bytes();
        QTest::newRow("no end mark") << Stream().header().i16(4).key(1).null().null().null().bytes();
        QTest::newRow("half a row") << Stream().header().i16(4).key(1).null().i32(8).bytes();
        QTest::newRow("a date of four bytes") << Stream().header().i16(4).key(1).null().null().i32(4).i32(0).i16(-1).bytes();
    }
    void notSuchAStream()
    {
        QFETCH(QByteArray, stream);
        for (const int piece : {0, 1}) {
            try {
                deliver(stream, piece);
                QFAIL("read as rows");
            } catch (const data::StoreError& e) {
                QVERIFY2(e.message().contains(QStringLiteral("資料庫伺服器「test」")), qPrintable(e.message()));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestPgCopy)
#include "test_pgcopy.moc"
