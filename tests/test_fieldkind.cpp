// Field kinds: the general number format, strict reading of typed text, dates and key filters;
// the stored bounds of a period of months.
#include "data/values/errors.h"
#include "data/values/fieldkind.h"
#include "data/values/storedperiod.h"

#include <QLocale>
#include <QTest>
#include <cmath>
#include <limits>

using namespace data;

class TestFieldKind : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void formatDouble_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("negative zero") << -0.0 << "0";
        QTest::newRow("whole") << 300.0 << "300";
        QTest::newRow("fraction") << 15.5 << "15.5";
        QTest::newRow("negative") << -70.25 << "-70.25";
        QTest::newRow("tiny exponent") << 0.00005 << "5E-5";
        QTest::newRow("smallest plain") << 0.0001 << "0.0001";
        QTest::newRow("1E15") << 1e15 << "1E15";
        QTest::newRow("fifteen nines") << 999999999999999.0 << "999999999999999";
        QTest::newRow("rounds to 15 digits") << 0.1 + 0.2 << "0.3";
        QTest::newRow("large exponent") << 1.5e20 << "1.5E20";
        QTest::newRow("negative tiny") << -1.25e-7 << "-1.25E-7";
        QTest::newRow("1000 from 1e3") << 1e3 << "1000";
    }
    void formatDouble()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(data::formatDouble(value), text);
    }

    void formatDoubleUsesLocaleSeparator()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(data::formatDouble(15.5), QStringLiteral("15,5"));
        QCOMPARE(data::parseDouble(QStringLiteral("15,5")), std::optional<double>(15.5));
        QVERIFY(!data::parseDouble(QStringLiteral("15.5")));
        QLocale::setDefault(QLocale::c());
    }

    void parseDouble_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("plain") << "300" << true << 300.0;
        QTest::newRow("exponent") << "1e3" << true << 1000.0;
        QTest::newRow("upper exponent signed") << "5E-5" << true << 0.00005;
        QTest::newRow("blanks around") << "  12.5 " << true << 12.5;
        QTest::newRow("plus sign") << "+7" << true << 7.0;
        QTest::newRow("leading point") << ".5" << true << 0.5;
        QTest::newRow("trailing point") << "5." << true << 5.0;
        QTest::newRow("partial") << "12a" << false << 0.0;
        QTest::newRow("two points") << "1.2.3" << false << 0.0;
        QTest::newRow("sign only") << "-" << false << 0.0;
        QTest::newRow("bare exponent") << "1e" << false << 0.0;
        QTest::newRow("inf") << "inf" << false << 0.0;
        QTest::newRow("nan") << "nan" << false << 0.0;
        QTest::newRow("overflow") << "1e999" << false << 0.0;
        QTest::newRow("overflow by its digits") << "100000e305" << false << 0.0;
        QTest::newRow("below the normal range, still held") << "1e-310" << true << 1e-310;
        QTest::newRow("too small for a double reads as 0") << "1e-400" << true << 0.0;
        QTest::newRow("negative too small reads as 0") << "-1e-400" << true << 0.0;
        QTest::newRow("too small by its leading zeros") << "0.00001e-320" << true << 0.0;
        QTest::newRow("huge exponent, tiny") << "5e-99999999999999999999" << true << 0.0;
        QTest::newRow("large digits, small exponent") << "1000e-310" << true << 1e-307;
        QTest::newRow("hex") << "0x10" << false << 0.0;
        QTest::newRow("inner blank") << "1 000" << false << 0.0;
        QTest::newRow("full-width digits") << QString::fromUtf8("１２") << false << 0.0;
    }
    void parseDouble()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        const auto v = data::parseDouble(text);
        QCOMPARE(v.has_value(), ok);
        if (ok)
            QCOMPARE(*v, value);
    }

    void parseInteger_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "22" << true << 22;
        QTest::newRow("negative") << "-3" << true << -3;
        QTest::newRow("max") << "2147483647" << true << 2147483647;
        QTest::newRow("above max") << "2147483648" << false << 0;
        QTest::newRow("fraction") << "1.5" << false << 0;
        QTest::newRow("letter") << "2a" << false << 0;
    }
    void parseInteger()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        const auto v = data::parseInteger(text);
        QCOMPARE(v.has_value(), ok);
        if (ok)
            QCOMPARE(*v, value);
    }

    void valueFromTextMessages_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("double") << int(FieldKind::Double) << "12a" << "'12a' is not a valid floating point value for field 'm_i1'";
        QTest::newRow("integer") << int(FieldKind::Integer) << "x" << "'x' is not a valid integer value for field 'm_i1'";
        QTest::newRow("date") << int(FieldKind::DateTime) << "2026/13/45" << "'2026/13/45' is not a valid date and time";
    }
    void valueFromTextMessages()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(QString, message);
        try {
            valueFromText(FieldKind(kind), 0, text, QStringLiteral("m_i1"));
            QFAIL("no error");
        } catch (const DataError& e) {
            QCOMPARE(e.message(), message);
        }
    }

    void emptyText()
    {
        QVERIFY(!valueFromText(FieldKind::Double, 0, QString(), QStringLiteral("m_i1")).isValid());
        QVERIFY(!valueFromText(FieldKind::Integer, 0, QString(), QStringLiteral("m_day")).isValid());
        const QVariant empty = valueFromText(FieldKind::WideText, 10, QString(), QStringLiteral("u_name"));
        QVERIFY(empty.isValid()); // an empty text is stored as empty text, not null
    }

    void textIsCutByCharacters_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept");
        QTest::newRow("longer") << 3 << "abcdef" << "abc";
        QTest::newRow("exactly the size") << 3 << "abc" << "abc";
        QTest::newRow("Chinese") << 2 << "陳美玲" << "陳美";
        // U+1F600 and U+20BB7 (𠮷) take two UTF-16 units each but are one character.
        QTest::newRow("pair at the cut is kept whole") << 3 << "ab😀c" << "ab😀";
        QTest::newRow("pair after the cut is left out whole") << 2 << "ab😀" << "ab";
        QTest::newRow("pairs count one each") << 2 << "😀𠮷😀" << "😀𠮷";
        QTest::newRow("pairs within the size") << 10 << "𠮷野家😀" << "𠮷野家😀";
    }
    void textIsCutByCharacters()
    {
        QFETCH(int, size);
        QFETCH(QString, text);
        QFETCH(QString, kept);
        const QString got = valueFromText(FieldKind::WideText, size, text, QStringLiteral("u_name")).toString();
        QCOMPARE(got, kept);
        QCOMPARE(got.toUtf8(), kept.toUtf8()); // no lone surrogate turned into a replacement character
    }

    void typedDateTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("value"); // invalid: refused
        auto at = [](int h, int m, int sec) { return QDateTime(QDate(2026, 2, 3), QTime(h, m, sec), Qt::UTC); };
        QTest::newRow("two-digit hour") << "2026/2/3 08:30:00" << at(8, 30, 0);
        QTest::newRow("one-digit hour") << "2026/2/3 8:30:00" << at(8, 30, 0);
        QTest::newRow("one-digit hour, no seconds") << "2026/2/3 8:30" << at(8, 30, 0);
        QTest::newRow("afternoon") << "2026/2/3 18:05:07" << at(18, 5, 7);
        QTest::newRow("midnight written out") << "2026/2/3 0:00:00" << at(0, 0, 0);
        QTest::newRow("date only") << "2026/2/3" << at(0, 0, 0);
        QTest::newRow("hour 24") << "2026/2/3 24:00:00" << QDateTime();
        QTest::newRow("three-digit hour") << "2026/2/3 108:30:00" << QDateTime();
        QTest::newRow("minutes past 59") << "2026/2/3 8:60:00" << QDateTime();
        QTest::newRow("time alone") << "8:30:00" << QDateTime();
    }
    void typedDateTimes()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, value);
        const auto got = parseDateTime(text);
        QCOMPARE(got.has_value(), value.isValid());
        if (got)
            QCOMPARE(*got, value);
    }

    void dates()
    {
        const QDateTime midnight(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC);
        QCOMPARE(formatDateTime(midnight), QStringLiteral("2026/3/1"));
        const QDateTime withTime(QDate(2026, 3, 1), QTime(9, 5, 7), Qt::UTC);
        QCOMPARE(formatDateTime(withTime), QStringLiteral("2026/3/1 09:05:07"));
        QCOMPARE(parseDateTime(QStringLiteral("2026/3/1 09:05:07")), std::optional<QDateTime>(withTime));
        QCOMPARE(parseDateTime(QStringLiteral("2026/3/1")), std::optional<QDateTime>(midnight));
        QVERIFY(!parseDateTime(QStringLiteral("2026/2/30")));
        QCOMPARE(fromStoredDateTime(QStringLiteral("2026-03-01 09:05:07")), std::optional<QDateTime>(withTime));
        QCOMPARE(fromStoredDateTime(QStringLiteral("2026-03-01")), std::optional<QDateTime>(midnight));
        QVERIFY(!fromStoredDateTime(QStringLiteral("2026-02-30 00:00:00")));
        QVERIFY(!fromStoredDateTime(QStringLiteral("yesterday")));
        QCOMPARE(toStoredDateTime(withTime), QStringLiteral("2026-03-01 09:05:07"));
    }

    void storedMonths_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("until");
        QTest::addColumn<QString>("lastIn"); // the period's last second
        const struct {
            int month;
            const char *from, *until, *lastIn;
        } months[] = {
            {1, "2026-01-01 00:00:00", "2026-02-01 00:00:00", "2026-01-31 23:59:59"},
            {2, "2026-02-01 00:00:00", "2026-03-01 00:00:00", "2026-02-28 23:59:59"},
            {3, "2026-03-01 00:00:00", "2026-04-01 00:00:00", "2026-03-31 23:59:59"},
            {4, "2026-04-01 00:00:00", "2026-05-01 00:00:00", "2026-04-30 23:59:59"},
            {5, "2026-05-01 00:00:00", "2026-06-01 00:00:00", "2026-05-31 23:59:59"},
            {6, "2026-06-01 00:00:00", "2026-07-01 00:00:00", "2026-06-30 23:59:59"},
            {7, "2026-07-01 00:00:00", "2026-08-01 00:00:00", "2026-07-31 23:59:59"},
            {8, "2026-08-01 00:00:00", "2026-09-01 00:00:00", "2026-08-31 23:59:59"},
            {9, "2026-09-01 00:00:00", "2026-10-01 00:00:00", "2026-09-30 23:59:59"},
            {10, "2026-10-01 00:00:00", "2026-11-01 00:00:00", "2026-10-31 23:59:59"},
            {11, "2026-11-01 00:00:00", "2026-12-01 00:00:00", "2026-11-30 23:59:59"},
            {12, "2026-12-01 00:00:00", "2027-01-01 00:00:00", "2026-12-31 23:59:59"},
        };
        for (const auto& m : months)
            QTest::addRow("2026 month %d", m.month) << 2026 << m.month << 1 << QString::fromLatin1(m.from)
                                                    << QString::fromLatin1(m.until) << QString::fromLatin1(m.lastIn);
        QTest::newRow("February of a leap year") << 2024 << 2 << 1 << "2024-02-01 00:00:00" << "2024-03-01 00:00:00"
                                                 << "2024-02-29 23:59:59";
        QTest::newRow("February of 2000, a leap year by 400") << 2000 << 2 << 1 << "2000-02-01 00:00:00"
                                                               << "2000-03-01 00:00:00" << "2000-02-29 23:59:59";
        QTest::newRow("February of 2100, not a leap year") << 2100 << 2 << 1 << "2100-02-01 00:00:00"
                                                            << "2100-03-01 00:00:00" << "2100-02-28 23:59:59";
        QTest::newRow("December into the next January") << 2025 << 12 << 1 << "2025-12-01 00:00:00"
                                                        << "2026-01-01 00:00:00" << "2025-12-31 23:59:59";
        QTest::newRow("a whole year") << 2026 << 1 << 12 << "2026-01-01 00:00:00" << "2027-01-01 00:00:00"
                                      << "2026-12-31 23:59:59";
        QTest::newRow("the first four-digit year") << 1000 << 1 << 1 << "1000-01-01 00:00:00"
                                                     << "1000-02-01 00:00:00" << "1000-01-31 23:59:59";
        // The next January cannot be written in four digits: the midnight ending the year.
        QTest::newRow("December 9999") << 9999 << 12 << 1 << "9999-12-01 00:00:00" << "9999-12-31T24:00:00"
                                       << "9999-12-31 23:59:59";
        QTest::newRow("the year 9999") << 9999 << 1 << 12 << "9999-01-01 00:00:00" << "9999-12-31T24:00:00"
                                       << "9999-12-31 23:59:59";
    }
    void storedMonths()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, count);
        QFETCH(QString, from);
        QFETCH(QString, until);
        QFETCH(QString, lastIn);
        const StoredPeriod period = data::storedMonths(year, month, count);
        QCOMPARE(period.from, from);
        QCOMPARE(period.until, until);
        // As SQLite compares the stored texts: the first and the last second in, the second
        // before and the bound after out; a date written with "T" or without a time alike.
        const auto in = [&](const QString& stored) { return stored >= period.from && stored < period.until; };
        QVERIFY(in(from));
        QVERIFY(in(lastIn));
        QVERIFY(in(QString(lastIn).replace(10, 1, QLatin1Char('T'))));
        QVERIFY(in(lastIn.left(10)));
        QVERIFY(!in(until));
        const QDateTime first = *fromStoredDateTime(from);
        QVERIFY(!in(toStoredDateTime(first.addSecs(-1))));
        QVERIFY(!in(toStoredDateTime(fromStoredDateTime(lastIn)->addSecs(1))));
    }

    void acceptedKeys()
    {
        for (QChar c : QStringLiteral("+-0123456789Ee."))
            QVERIFY2(acceptsChar(FieldKind::Double, c), qPrintable(QString(c)));
        for (QChar c : QStringLiteral("a,x 員"))
            QVERIFY(!acceptsChar(FieldKind::Double, c));
        QVERIFY(acceptsChar(FieldKind::Integer, QLatin1Char('-')));
        QVERIFY(!acceptsChar(FieldKind::Integer, QLatin1Char('.')));
        QVERIFY(!acceptsChar(FieldKind::Integer, QLatin1Char('e')));
        QVERIFY(acceptsChar(FieldKind::WideText, QChar(0x54e1)));
        QVERIFY(!acceptsChar(FieldKind::AutoInc, QLatin1Char('1')));
    }

    void big5Length()
    {
        QCOMPARE(data::big5Length(QStringLiteral("E001")), 4);
        QCOMPARE(data::big5Length(QStringLiteral("陳美玲")), 6);
        QCOMPARE(data::big5Length(QStringLiteral("王a")), 3);
        QCOMPARE(data::big5Length(QString::fromUtf8("😀")), 2); // not in Big5: counts as two
    }
};

QTEST_GUILESS_MAIN(TestFieldKind)
#include "test_fieldkind.moc"
