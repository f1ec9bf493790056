// The Access import: a legacy file with both tables comes over value for value; every other kind
// of stored value is converted only when exact; every bad file gets one clear line and no output.
#include "accesswriter.h"
#include "data/dataset/openstore.h"
#include "data/store/connection.h"
#include "data/store/store.h"
#include "data/values/errors.h"
#include "testsupport.h"
#include "tools/access/accessimport.h"
#include "tools/access/accessreader.h"
#include "tools/sample/dbmaker.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <bit>
#include <iconv.h>
#include <cstring>
#include <mdbtools.h>

using testsupport::scalar;
using testaccess::Field;

namespace {

QString fixture(const char* name)
{
    return QStringLiteral(QUORVEL_FIXTURES "/") + QLatin1String(name);
}

QByteArray hashOf(const QString& file)
{
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A copy of the empty Access-made database with the given tables added.
QString makeAccess(const QTemporaryDir& dir, const std::vector<testaccess::TableSpec>& tables,
                   const char* name = "legacy.mdb")
{
    const QString file = dir.filePath(QLatin1String(name));
    QFile::remove(file);
    QFile::copy(fixture("V2000-empty.mdb"), file);
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    testaccess::addTables(file, tables);
    return file;
}

// t_user and m_money with one ordinary row each.
std::vector<testaccess::TableSpec> oneRowEach()
{
    testaccess::TableSpec user{QStringLiteral("t_user"), testaccess::userColumnSpecs(), {}};
    user.rows.push_back({testaccess::longValue(3), testaccess::textValue(QStringLiteral("林志明")),
                         testaccess::textValue(QStringLiteral("E002")), testaccess::textValue(QStringLiteral("會計")),
                         Field(), Field(), testaccess::dateValue(QDateTime(QDate(2012, 7, 16), QTime(8, 0), Qt::UTC)),
                         testaccess::doubleValue(6.5), Field(), Field()});
    testaccess::TableSpec money{QStringLiteral("m_money"), testaccess::moneyColumnSpecs(), {}};
    std::vector<Field> row(money.columns.size());
    row[0] = testaccess::dateValue(QDateTime(QDate(2026, 1, 31), QTime(0, 0), Qt::UTC));
    row[1] = testaccess::textValue(QStringLiteral("E002"));
    row[2] = testaccess::textValue(QStringLiteral("260100001"));
    row[3] = testaccess::doubleValue(42000);
    money.rows.push_back(row);
    return {user, money};
}

std::size_t columnIndex(const testaccess::TableSpec& t, const QString& name)
{
    for (std::size_t i = 0; i < t.columns.size(); ++i)
        if (t.columns[i].name == name)
            return i;
    return 0;
}

QString importError(const QString& from, const QString& to, dbtool::ImportOptions options = {})
{
    try {
        dbtool::importAccess(from, to, options);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Text in a code page, as Jet 3 stores it.
QByteArray encoded(const QString& text, const char* codePage)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out(utf8.size() * 2 + 4, '\0');
    iconv_t cd = iconv_open(codePage, "UTF-8");
    char* in = const_cast<char*>(utf8.constData());
    char* o = out.data();
    std::size_t inLeft = std::size_t(utf8.size()), outLeft = std::size_t(out.size());
    iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    out.truncate(o - out.data());
    return out;
}

// A Memo stored in its row: the length with the in-row flag, eight unused bytes, the text.
QByteArray memoInRow(const QByteArray& text)
{
    const quint32 head = quint32(text.size()) | 0x80000000u;
    return QByteArray(reinterpret_cast<const char*>(&head), 4) + QByteArray(8, '\0') + text;
}

// One value of oneRowEach() replaced by a stored field of the given kind; "!" in expected: the
// import must refuse with those words, naming the table; otherwise the SQL quote() written.
void importOneValue(const QString& table, const QString& column, int type, const QByteArray& stored,
                    const QString& expected);

quint64 bitsOf(const QVariant& v)
{
    return std::bit_cast<quint64>(v.toDouble());
}

} // namespace

class TestAccessImport : public QObject {
    Q_OBJECT

private slots:
    void bringsEveryValueOver();
    void commandLineReportsAndReplacesOnlyOurDatabases();
    void appMessageGivesTheCommandThatConverts();
    void inPlaceGivesTheNameBackOnFailure();
    void convertsOtherKindsOnlyWhenExact_data();
    void convertsOtherKindsOnlyWhenExact();
    void currencyIsTheDoubleNearestItsAmount_data();
    void currencyIsTheDoubleNearestItsAmount();
    void refusesValuesNoRealFileHolds_data();
    void refusesValuesNoRealFileHolds();
    void namesEveryUnusualValueAndKeepsThemWhenAsked();
    void readsEveryColumnAccessWrote_data();
    void readsEveryColumnAccessWrote();
    void refusesDamagedColumnDefinitions_data();
    void refusesDamagedColumnDefinitions();
    void listsTextsLongerThanTheColumns();
    void readsJet3TextInItsCodePage_data();
    void readsJet3TextInItsCodePage();
    void refusesBadFiles_data();
    void refusesBadFiles();
};

void TestAccessImport::bringsEveryValueOver()
{
    QTemporaryDir dir;
    const QString legacy = dir.filePath(QStringLiteral("legacy.mdb"));
    QFile::copy(fixture("legacy-jet4.mdb"), legacy);
    const QByteArray before = hashOf(legacy);
    const QString out = dir.filePath(QStringLiteral("pexlyacc.mdb"));

    const dbtool::ImportResult r = dbtool::importAccess(legacy, out, {});
    QVERIFY2(r.proven, qPrintable(r.report));
    QCOMPARE(hashOf(legacy), before); // the Access file is never written
    QVERIFY(r.report.contains(QStringLiteral("t_user：讀取 6 筆，寫入 6 筆")));
    QVERIFY(r.report.contains(QStringLiteral("m_money：讀取 8 筆，寫入 8 筆")));
    QVERIFY(r.report.contains(QStringLiteral("略過的資料表：t_log")));
    QVERIFY(r.report.contains(QStringLiteral("略過的欄位（t_user）：u_memo")));
    QVERIFY(!r.report.contains(QStringLiteral("不符")));
    // The proof compares what was read with what was written; it says so, and no more.
    QVERIFY(r.report.contains(QStringLiteral("核對（從 Access 檔讀到的／寫進新檔的）：")));
    QVERIFY(r.report.contains(QStringLiteral("不證明 Access 檔完好")));

    // The same schema as create makes.
    QCOMPARE(scalar(out, QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master WHERE name IN ('t_user','m_money')")).toString(),
             QStringLiteral("CREATE TABLE t_user (u_sn INTEGER PRIMARY KEY AUTOINCREMENT, u_name NVARCHAR(10), u_number NVARCHAR(10), "
                            "u_title NVARCHAR(14), u_lv NVARCHAR(20), u_class NVARCHAR(20), u_indate DATETIME, u_add1 DOUBLE, "
                            "u_add2 DOUBLE, u_add3 DOUBLE);")
                 + scalar(out, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'm_money'")).toString());

    // AutoNumbers kept with their gaps; the next employee continues after the largest.
    QCOMPARE(scalar(out, QStringLiteral("SELECT group_concat(u_sn) FROM t_user")).toString(), QStringLiteral("1,2,4,7,8,15"));
    QCOMPARE(scalar(out, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 't_user'")).toInt(), 15);
    // Text: Chinese, a character beyond the BMP, one with a zero low byte (一, stored uncompressed),
    // compressed ASCII mixed with Chinese.
    QCOMPARE(scalar(out, QStringLiteral("SELECT u_name FROM t_user WHERE u_sn = 8")).toString(), QStringLiteral("許𠀋"));
    QCOMPARE(scalar(out, QStringLiteral("SELECT u_name FROM t_user WHERE u_sn = 4")).toString(), QStringLiteral("王一心"));
    QCOMPARE(scalar(out, QStringLiteral("SELECT u_title FROM t_user WHERE u_sn = 7")).toString(), QStringLiteral("業務專員 Sales"));
    QCOMPARE(scalar(out, QStringLiteral("SELECT m_note FROM m_money WHERE m_sn = '260200004'")).toString(),
             QStringLiteral("Overtime 加班費依實際時數核發"));
    // Nulls stay null, an empty text stays empty.
    QCOMPARE(scalar(out, QStringLiteral("SELECT count(*) FROM t_user WHERE u_sn = 15 AND u_name IS NULL AND u_indate IS NULL "
                                        "AND u_add1 IS NULL")).toInt(), 1);
    QCOMPARE(scalar(out, QStringLiteral("SELECT quote(m_note) || quote(m_day) FROM m_money WHERE m_sn = '260100003'")).toString(),
             QStringLiteral("'借支 5000 元，分兩期扣還'NULL"));
    QCOMPARE(scalar(out, QStringLiteral("SELECT quote(m_note) FROM m_money WHERE m_sn = '260200001'")).toString(), QStringLiteral("''"));
    // Doubles bit for bit.
    QCOMPARE(bitsOf(scalar(out, QStringLiteral("SELECT u_add2 FROM t_user WHERE u_sn = 8"))), std::bit_cast<quint64>(0.1 + 0.2));
    QCOMPARE(bitsOf(scalar(out, QStringLiteral("SELECT u_add3 FROM t_user WHERE u_sn = 8"))), std::bit_cast<quint64>(1e-7));
    QCOMPARE(scalar(out, QStringLiteral("SELECT u_add1 FROM t_user WHERE u_sn = 8")).toDouble(), -1.5);
    QCOMPARE(bitsOf(scalar(out, QStringLiteral("SELECT m_di1 FROM m_money WHERE m_sn = '260200005'"))),
             std::bit_cast<quint64>(0.1 * 0.0155 * 1));
    QCOMPARE(scalar(out, QStringLiteral("SELECT m_di3 FROM m_money WHERE m_sn = '260100002'")).toDouble(), -500.0);
    // Dates with their seconds, one before 1899-12-30 with a time of day.
    QCOMPARE(scalar(out, QStringLiteral("SELECT group_concat(u_indate, '|') FROM t_user")).toString(),
             QStringLiteral("2008-03-03 08:30:00|2012-07-16 00:00:00|2014-01-06 23:59:59|2019-09-02 09:00:01|1899-12-29 06:00:00"));
    QCOMPARE(scalar(out, QStringLiteral("SELECT m_date FROM m_money WHERE m_sn = '260200005'")).toString(),
             QStringLiteral("2026-02-01 00:00:01"));
    QCOMPARE(scalar(out, QStringLiteral("SELECT sum(m_day) || '/' || sum(m_offday) FROM m_money")).toString(), QStringLiteral("102/2"));
}

void TestAccessImport::commandLineReportsAndReplacesOnlyOurDatabases()
{
    QTemporaryDir dir;
    const QString tool = qEnvironmentVariable("QUORVEL_DB_TOOL");
    QVERIFY(!tool.isEmpty());
    const QString out = dir.filePath(QStringLiteral("new.mdb"));
    QFile existing(out);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();

    // A file that is not a Quorvel database is kept, with or without --force.
    QProcess p;
    for (const QStringList& extra : {QStringList(), QStringList{QStringLiteral("--force")}}) {
        p.start(tool, QStringList{QStringLiteral("import"), fixture("legacy-jet4.mdb"), out} + extra);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()).count(u'\n'), 1);
        QCOMPARE(hashOf(out), QCryptographicHash::hash("keep me", QCryptographicHash::Sha256));
    }
    // Nor does create --force replace an Access file.
    const QString access = dir.filePath(QStringLiteral("access.mdb"));
    QVERIFY(QFile::copy(fixture("legacy-jet4.mdb"), access));
    p.start(tool, {QStringLiteral("create"), access, QStringLiteral("--force")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("不是 Quorvel 的資料庫檔案")));
    QCOMPARE(hashOf(access), hashOf(fixture("legacy-jet4.mdb")));

    // A Quorvel database is replaced with --force.
    QVERIFY(QFile::remove(out));
    dbtool::createDemo(out, false);
    p.start(tool, {QStringLiteral("import"), fixture("legacy-jet4.mdb"), out, QStringLiteral("--force")});
    QVERIFY(p.waitForFinished(60000));
    const QString report = QString::fromUtf8(p.readAllStandardOutput());
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(report.contains(QStringLiteral("m_money m_i1 合計：376001.35／376001.35 相符")), qPrintable(report));
    QVERIFY(report.contains(QStringLiteral("m_money m_date 最晚：2026-02-28 12:00:00／2026-02-28 12:00:00 相符")));
    QCOMPARE(scalar(out, QStringLiteral("SELECT count(*) FROM m_money")).toInt(), 8);
    QCOMPARE(scalar(out, QStringLiteral("SELECT count(*) FROM t_user")).toInt(), 6); // none of the demo's 12 left

    // The Access file itself as the new file: refused even with --force, nothing touched.
    const QString legacy = dir.filePath(QStringLiteral("legacy.mdb"));
    QFile::copy(fixture("legacy-jet4.mdb"), legacy);
    const QByteArray before = hashOf(legacy);
    p.start(tool, {QStringLiteral("import"), legacy, legacy, QStringLiteral("--force")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("就是要匯入的 Access 檔案")));
    QCOMPARE(hashOf(legacy), before);

    p.start(tool, {QStringLiteral("import"), legacy, out, QStringLiteral("--jet3-charset"), QStringLiteral("NO-SUCH")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 2);
}

void TestAccessImport::appMessageGivesTheCommandThatConverts()
{
    // A folder name a shell would split or expand.
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("薪資 O'Brien $HOME"));
    QVERIFY(QDir().mkpath(folder));
    const QString db = folder + QStringLiteral("/pexlyacc.mdb");
    QVERIFY(QFile::copy(fixture("legacy-jet4.mdb"), db));
    // An older Access copy already kept under the first name the command would choose.
    const QString older = folder + QStringLiteral("/pexlyacc-access.mdb");
    QVERIFY(QFile::copy(fixture("V2003-empty.mdb"), older));
    // The tool beside the running program, as installed; it is not on the PATH the shell gets.
    const QString tool = QFileInfo(qEnvironmentVariable("QUORVEL_DB_TOOL")).absoluteFilePath();
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quorvel-db"));
    QFile::remove(beside);
    QVERIFY(QFile::link(tool, beside));
    const auto removeBeside = qScopeGuard([&] { QFile::remove(beside); });
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder);
    const auto message = [] {
        try {
            data::openStore(data::kConnectionString);
        } catch (const data::StoreError& e) {
            return e.message();
        }
        return QString();
    };
    const QString first = message();
    QDir::setCurrent(previous);
    QVERIFY2(first.contains(QStringLiteral("Microsoft Access 資料庫檔案")), qPrintable(first));
    const QStringList lines = first.split(u'\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[1].endsWith(QStringLiteral("'%1' import 'pexlyacc.mdb'").arg(beside)), qPrintable(lines[1]));

    // Run exactly that line, from another folder; then once more, as someone who is not sure it
    // worked would.
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    shell.setProcessEnvironment(env);
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), lines[1]});
    QVERIFY(shell.waitForFinished(60000));
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
    QVERIFY(shell.readAllStandardOutput().contains("pexlyacc-access-2.mdb"));
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), lines[1]});
    QVERIFY(shell.waitForFinished(60000));
    QCOMPARE(shell.exitCode(), 1);
    QVERIFY(QString::fromUtf8(shell.readAllStandardError()).contains(QStringLiteral("已經是 Quorvel 的資料庫檔案")));

    // Nothing was lost: the new database, the Access file beside it, the older copy untouched.
    QDir::setCurrent(folder);
    const auto store = data::openStore(data::kConnectionString);
    QDir::setCurrent(previous);
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM m_money")).toInt(), 8);
    QCOMPARE(hashOf(folder + QStringLiteral("/pexlyacc-access-2.mdb")), hashOf(fixture("legacy-jet4.mdb")));
    QCOMPARE(hashOf(older), hashOf(fixture("V2003-empty.mdb")));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

void TestAccessImport::inPlaceGivesTheNameBackOnFailure()
{
    // Two employees with one AutoNumber: read fully, then refused.
    auto tables = oneRowEach();
    tables[0].rows.push_back(tables[0].rows[0]);
    QTemporaryDir dir;
    const QString legacy = makeAccess(dir, tables, "pexlyacc.mdb");
    const QByteArray before = hashOf(legacy);
    const QString error = [&] {
        try {
            dbtool::importInPlace(legacy, {});
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    }();
    QVERIFY2(error.contains(QStringLiteral("u_sn 同為 3")), qPrintable(error));
    // Named as it is now, back under its own name, not as it was while it was read.
    QVERIFY2(error.contains(QStringLiteral("Access 資料庫檔案「%1」").arg(legacy)), qPrintable(error));
    QVERIFY2(!error.contains(QStringLiteral("pexlyacc-access")), qPrintable(error));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("pexlyacc.mdb")});
    QCOMPARE(hashOf(legacy), before);
}

void TestAccessImport::convertsOtherKindsOnlyWhenExact_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("expected"); // SQL quote() of the value written, or "!" and the error's words

    using namespace testaccess;
    const QString u = QStringLiteral("t_user"), m = QStringLiteral("m_money");
    QTest::newRow("currency with four decimals") << m << "m_i1" << int(MDB_MONEY) << currencyValue(12345678) << "1234.5678";
    QTest::newRow("negative currency") << m << "m_du3" << int(MDB_MONEY) << currencyValue(-5000000) << "-500.0";
    QTest::newRow("currency beyond a double's exact range")
        << m << "m_i1" << int(MDB_MONEY) << currencyValue((qint64(1) << 53) + 1) << "!第 1 筆（m_sn 為 260100001）欄位 m_i1（貨幣）";
    QTest::newRow("whole currency into a day count") << m << "m_day" << int(MDB_MONEY) << currencyValue(210000) << "21";
    QTest::newRow("single as Access showed it") << m << "m_i2" << int(MDB_FLOAT) << singleValue(0.1f) << "0.1";
    QTest::newRow("amount written as text") << m << "m_i3" << int(MDB_TEXT) << textValue(QStringLiteral(" -1234.50 ")) << "-1234.5";
    QTest::newRow("empty text amount is null") << m << "m_i3" << int(MDB_TEXT) << textValue(QString()) << "NULL";
    QTest::newRow("text that is no number")
        << m << "m_i3" << int(MDB_TEXT) << textValue(QStringLiteral("12a")) << "!第 1 筆（m_sn 為 260100001）欄位 m_i3（文字）：文字「12a」不是數字";
    QTest::newRow("text with more digits than a double keeps")
        << m << "m_i3" << int(MDB_TEXT) << textValue(QStringLiteral("1234567890.1234567")) << "!最多 15 位有效數字";
    QTest::newRow("integer day count") << m << "m_day" << int(MDB_INT) << integerValue(-3) << "-3";
    QTest::newRow("byte day count") << m << "m_offday" << int(MDB_BYTE) << byteValue(200) << "200";
    QTest::newRow("whole double day count") << m << "m_freeday" << int(MDB_DOUBLE) << doubleValue(8) << "8";
    QTest::newRow("fractional day count")
        << m << "m_freeday" << int(MDB_DOUBLE) << doubleValue(7.5) << "!m_freeday（數字（雙精確度））：7.5 有小數";
    QTest::newRow("day count beyond 32 bits") << m << "m_day" << int(MDB_DOUBLE) << doubleValue(3e9) << "!超出 32 位元整數";
    QTest::newRow("long employee number as text") << u << "u_number" << int(MDB_LONGINT) << longValue(1024) << "'1024'";
    QTest::newRow("date written as text") << u << "u_indate" << int(MDB_TEXT) << textValue(QStringLiteral("2024-05-06")) << "'2024-05-06 00:00:00'";
    QTest::newRow("date with a fraction of a second")
        << u << "u_indate" << int(MDB_DATETIME) << doubleValue(45000.5 + 0.25 / 86400) << "!以整秒計";
    QTest::newRow("integer AutoNumber") << u << "u_sn" << int(MDB_INT) << integerValue(77) << "77";
    QTest::newRow("null AutoNumber") << u << "u_sn" << int(MDB_LONGINT) << QByteArray() << "!員工序號是空的";
    QTest::newRow("not a finite amount")
        << m << "m_i4" << int(MDB_DOUBLE) << doubleValue(std::numeric_limits<double>::infinity()) << "!不是有限的數字";
    QTest::newRow("yes/no in an amount") << m << "m_i5" << int(MDB_BOOL) << byteValue(1) << "!欄位 m_i5 是是/否，無法精確轉成倍精確度數字";
    QTest::newRow("memo in a text column")
        << m << "m_note" << int(MDB_MEMO) << memoInRow(textValue(QStringLiteral("年終獎金 Bonus"))) << "'年終獎金 Bonus'";
    QTest::newRow("memo with a line break")
        << u << "u_title" << int(MDB_MEMO) << memoInRow(textValue(QStringLiteral("會計\r\n主任"), false)) << "'會計\r\n主任'";
    QTest::newRow("memo in an amount") << m << "m_i5" << int(MDB_MEMO) << memoInRow(textValue(QStringLiteral("1")))
                                       << "!欄位 m_i5 是備忘，無法精確轉成倍精確度數字";
}

void TestAccessImport::refusesValuesNoRealFileHolds_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("expected");

    // What damage makes of a value: each must stop the import, naming the row.
    using namespace testaccess;
    const QString u = QStringLiteral("t_user"), m = QStringLiteral("m_money");
    QTest::newRow("employee number of NULs")
        << u << "u_number" << int(MDB_TEXT) << textValue(QString(8, QChar(0)), false) << "!t_user 第 1 筆欄位 u_number：文字含有沒人會輸入的字元 U+0000";
    QTest::newRow("control character in a note")
        << m << "m_note" << int(MDB_TEXT) << textValue(QStringLiteral("加班\x01費"), false) << "!m_money 第 1 筆（m_sn 為 260100001）欄位 m_note：文字含有沒人會輸入的字元 U+0001";
    QTest::newRow("private-use character in a name")
        << u << "u_name" << int(MDB_TEXT) << textValue(QStringLiteral("林\uE000明"), false) << "!t_user 第 1 筆（u_number 為 E002）欄位 u_name：文字含有沒人會輸入的字元 U+E000";
    QTest::newRow("unassigned character in a title")
        << u << "u_title" << int(MDB_TEXT) << textValue(QString(QChar(0x0378)), false) << "!欄位 u_title：文字含有沒人會輸入的字元 U+0378";
    QTest::newRow("AutoNumber 0") << u << "u_sn" << int(MDB_LONGINT) << longValue(0) << "!t_user 第 1 筆（u_number 為 E002）欄位 u_sn：員工序號 u_sn 是 0";
    QTest::newRow("negative AutoNumber") << u << "u_sn" << int(MDB_LONGINT) << longValue(-16777201) << "!欄位 u_sn：員工序號 u_sn 是 -16777201";
    QTest::newRow("amount of 1e12") << m << "m_i1" << int(MDB_DOUBLE) << doubleValue(1e12) << "!m_money 第 1 筆（m_sn 為 260100001）欄位 m_i1：金額 1e+12 的絕對值達 1e12 以上";
    QTest::newRow("amount of -5e305") << u << "u_add3" << int(MDB_DOUBLE) << doubleValue(-5e305) << "!欄位 u_add3：金額 -5e+305 的絕對值達 1e12 以上";
    QTest::newRow("infinite rate") << u << "u_add1" << int(MDB_DOUBLE) << doubleValue(-std::numeric_limits<double>::infinity()) << "!欄位 u_add1：金額 -inf 不是有限的數字";
    QTest::newRow("NaN amount, which no file of ours can hold")
        << m << "m_du1" << int(MDB_DOUBLE) << doubleValue(std::numeric_limits<double>::quiet_NaN()) << "!欄位 m_du1（數字（雙精確度））：不是數字（NaN），無法保存";
    QTest::newRow("date before Access's first day")
        << u << "u_indate" << int(MDB_DATETIME) << dateValue(QDateTime(QDate(99, 12, 31), QTime(0, 0), Qt::UTC)) << "!欄位 u_indate：日期 0099-12-31 00:00:00 早於 Access 能存放的 0100-01-01";
    QTest::newRow("date before year 1")
        << m << "m_date" << int(MDB_DATETIME) << doubleValue(-700000) << "!欄位 m_date（日期/時間）：不是 0001 到 9999 年之間";
    // Ordinary values at the edges of those.
    QTest::newRow("amount just under 1e12") << m << "m_i1" << int(MDB_DOUBLE) << doubleValue(999999999999.99) << "999999999999.99";
    QTest::newRow("Access's first day") << u << "u_indate" << int(MDB_DATETIME) << dateValue(QDateTime(QDate(100, 1, 1), QTime(0, 0), Qt::UTC)) << "'0100-01-01 00:00:00'";
    QTest::newRow("a time typed alone is on Access's zero day")
        << u << "u_indate" << int(MDB_DATETIME) << dateValue(QDateTime(QDate(1899, 12, 30), QTime(8, 30), Qt::UTC)) << "'1899-12-30 08:30:00'";
    QTest::newRow("AutoNumber 1") << u << "u_sn" << int(MDB_LONGINT) << longValue(1) << "1";
    QTest::newRow("tab and line breaks in a note")
        << m << "m_note" << int(MDB_TEXT) << textValue(QStringLiteral("加班\t費\r\n"), false) << "'加班\t費\r\n'";
    QTest::newRow("no employee number in any row") << u << "u_number" << int(MDB_TEXT) << QByteArray() << "!全部 1 筆的欄位 u_number 都是空的";
    QTest::newRow("no serial in any row") << m << "m_sn" << int(MDB_TEXT) << QByteArray() << "!全部 1 筆的欄位 m_sn 都是空的";
    QTest::newRow("no employee in any pay record") << m << "m_number" << int(MDB_TEXT) << QByteArray() << "!全部 1 筆的欄位 m_number 都是空的";
}

void TestAccessImport::refusesValuesNoRealFileHolds()
{
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(int, type);
    QFETCH(QByteArray, stored);
    QFETCH(QString, expected);
    importOneValue(table, column, type, stored, expected);
}

void TestAccessImport::namesEveryUnusualValueAndKeepsThemWhenAsked()
{
    // What one damaged byte makes of a serial, and of an amount in a pay record.
    auto tables = oneRowEach();
    tables[0].rows[0][columnIndex(tables[0], QStringLiteral("u_sn"))] = testaccess::longValue(-16777201);
    tables[1].rows[0][columnIndex(tables[1], QStringLiteral("m_u9"))] = testaccess::doubleValue(5.266679106041991e305);
    tables[1].rows.push_back(tables[1].rows[0]);
    tables[1].rows[1][columnIndex(tables[1], QStringLiteral("m_sn"))] = testaccess::textValue(QStringLiteral("260100002"));
    tables[1].rows[1][columnIndex(tables[1], QStringLiteral("m_u9"))] = testaccess::doubleValue(0);
    tables[1].rows[1][columnIndex(tables[1], QStringLiteral("m_i1"))] = testaccess::doubleValue(-2e12);
    QTemporaryDir dir;
    const QString legacy = makeAccess(dir, tables);
    const QString out = dir.filePath(QStringLiteral("new.mdb"));
    const QStringList named{QStringLiteral("t_user 第 1 筆（u_number 為 E002）欄位 u_sn：員工序號 u_sn 是 -16777201"),
                            QStringLiteral("m_money 第 1 筆（m_sn 為 260100001）欄位 m_u9：金額 5.266679106041991e+305 的絕對值達 1e12 以上"),
                            QStringLiteral("m_money 第 2 筆（m_sn 為 260100002）欄位 m_i1：金額 -2e+12 的絕對值達 1e12 以上")};

    // Refused, all three named in one line, nothing written.
    const QString error = importError(legacy, out);
    QVERIFY2(error.contains(QStringLiteral("有 3 個薪資資料不會有的值，檔案可能已損壞")), qPrintable(error));
    for (const QString& line : named)
        QVERIFY2(error.contains(line), qPrintable(error));
    QVERIFY(error.contains(QStringLiteral("--keep-unusual-values")));
    QVERIFY(!error.contains(u'\n'));
    QVERIFY(!QFile::exists(out));

    // Kept as stored when the clerk asks, and listed in the report.
    const QString tool = qEnvironmentVariable("QUORVEL_DB_TOOL");
    QProcess p;
    p.start(tool, {QStringLiteral("import"), legacy, out, QStringLiteral("--keep-unusual-values")});
    QVERIFY(p.waitForFinished(60000));
    const QString report = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    for (const QString& line : named)
        QVERIFY2(report.contains(QStringLiteral("\n  ") + line), qPrintable(report));
    QCOMPARE(scalar(out, QStringLiteral("SELECT u_sn FROM t_user")).toLongLong(), -16777201);
    QCOMPARE(bitsOf(scalar(out, QStringLiteral("SELECT m_u9 FROM m_money WHERE m_sn = '260100001'"))),
             std::bit_cast<quint64>(5.266679106041991e305));
    QCOMPARE(scalar(out, QStringLiteral("SELECT m_i1 FROM m_money WHERE m_sn = '260100002'")).toDouble(), -2e12);

    // The option is the import's alone.
    p.start(tool, {QStringLiteral("create"), dir.filePath(QStringLiteral("other.mdb")), QStringLiteral("--keep-unusual-values")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 2);
}

void TestAccessImport::readsEveryColumnAccessWrote_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("jet");
    QTest::addColumn<int>("tables");
    // Files Access made: their system tables hold variable-size numbers and GUIDs, AutoNumbers and
    // Access's own fixed-size binary; their user tables every kind a form offers.
    QTest::newRow("Access 97") << "V1997-test.mdb" << 3 << 10;
    QTest::newRow("Access 2000") << "V2000-test.mdb" << 4 << 9;
    QTest::newRow("Access 2000, Memo and Decimal") << "V2000-numeric.mdb" << 4 << 7;
    QTest::newRow("Access 2003, navigation tables") << "V2003-empty.mdb" << 4 << 9;
}

void TestAccessImport::readsEveryColumnAccessWrote()
{
    QFETCH(QString, file);
    QFETCH(int, jet);
    QFETCH(int, tables);
    const accessfile::Database db(fixture(file.toLatin1().constData()));
    QCOMPARE(db.jetVersion(), jet);
    QCOMPARE(int(db.allTables().size()), tables);
    for (const QByteArray& name : db.allTables()) {
        try {
            const auto table = db.openTable(name);
            while (table->next()) {
            }
        } catch (const accessfile::ReadError& e) {
            QFAIL(qPrintable(QStringLiteral("%1: %2").arg(QString::fromUtf8(name), QString::fromUtf8(e.what()))));
        }
    }
}

void TestAccessImport::refusesDamagedColumnDefinitions_data()
{
    QTest::addColumn<int>("table");  // 0: t_user, 1: m_money, in the committed fixture's order
    QTest::addColumn<int>("column"); // its place in that table's definition
    QTest::addColumn<int>("at");     // the byte of its 25-byte entry
    QTest::addColumn<int>("flip");   // XORed into that byte
    QTest::addColumn<QString>("words");

    // A Jet 4 column entry: kind at 0, column number at 5, variable index at 7, flags at 15
    // (0x01 fixed size, 0x04 AutoNumber), fixed offset at 21, size at 23.
    // t_user: u_sn, u_number, u_name, u_indate, u_title, u_lv, u_class, u_add1, u_add2, u_add3, u_memo;
    // m_money: m_sn, m_number, m_date, m_i1 … m_i9, m_u1 … m_u9, …, m_note, m_day, m_offday, m_freeday.
    QTest::newRow("fixed place moved onto others'") << 1 << 20 << 21 << 0xff << "欄位 m_u9 在資料列中的位置與欄位";
    QTest::newRow("fixed place moved past the fixed part") << 1 << 38 << 21 << 0xff << "欄位 m_freeday 在資料列中的位置超出固定長度資料所在的部分";
    QTest::newRow("fixed place moved just past the fixed part") << 1 << 38 << 21 << 0x08 << "欄位 m_freeday 在資料列中的位置超出固定長度資料所在的部分";
    QTest::newRow("fixed place beyond any page") << 1 << 38 << 22 << 0xff << "欄位 m_freeday 在資料列中的位置超出固定長度資料所在的部分";
    QTest::newRow("variable index beyond the table") << 0 << 2 << 7 << 0xff << "欄位 u_name 在資料列中的位置超出資料表的範圍或與其他欄位相同";
    QTest::newRow("variable index of another column") << 0 << 2 << 7 << 0x01 << "欄位 u_name 在資料列中的位置超出資料表的範圍或與其他欄位相同";
    QTest::newRow("amount moved among the variable values") << 0 << 7 << 15 << 0x01 << "欄位 u_add1 在資料列中的位置超出資料表的範圍或與其他欄位相同";
    QTest::newRow("column number beyond the table") << 0 << 4 << 5 << 0xff << "欄位 u_title 的欄位編號超出資料表的範圍或與其他欄位相同";
    QTest::newRow("kind Access does not have") << 0 << 9 << 0 << 0xff << "欄位 u_add3 的類型不是 Access 有的欄位類型";
    QTest::newRow("kind of another size") << 1 << 3 << 0 << 0x03 << "欄位 m_i1 的長度不是這種類型會有的"; // Double as Long Integer
    QTest::newRow("size its kind never has") << 1 << 3 << 23 << 0xff << "欄位 m_i1 的長度不是這種類型會有的";
    QTest::newRow("odd text size") << 0 << 2 << 23 << 0xff << "欄位 u_name 的長度不是這種類型會有的";
    QTest::newRow("text flagged fixed-size") << 0 << 1 << 15 << 0x01 << "欄位 u_number 的固定長度或自動編號標記不是這種類型會有的";
    QTest::newRow("amount flagged AutoNumber") << 1 << 3 << 15 << 0x04 << "欄位 m_i1 的固定長度或自動編號標記不是這種類型會有的";
}

void TestAccessImport::refusesDamagedColumnDefinitions()
{
    QFETCH(int, table);
    QFETCH(int, column);
    QFETCH(int, at);
    QFETCH(int, flip);
    QFETCH(QString, words);

    QTemporaryDir dir;
    const QString legacy = dir.filePath(QStringLiteral("legacy.mdb"));
    QFile f(fixture("legacy-jet4.mdb"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    // The writer put the definitions after the empty file's pages and its map page.
    const int page = int(QFileInfo(fixture("V2000-empty.mdb")).size() / 4096) + 1 + table;
    const int entry = page * 4096 + 63 + 25 * column;
    QCOMPARE(quint8(bytes[entry + 5]), quint8(column)); // the column number: the entry is the one meant
    bytes[entry + at] = char(bytes[entry + at] ^ flip);
    QFile copy(legacy);
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(bytes);
    copy.close();

    const QString out = dir.filePath(QStringLiteral("new.mdb"));
    const QString error = importError(legacy, out);
    QVERIFY2(error.contains(QStringLiteral("已損壞")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("資料表 %1 %2").arg(table == 0 ? QStringLiteral("t_user") : QStringLiteral("m_money"), words)),
             qPrintable(error));
    QVERIFY(!error.contains(u'\n'));
    QVERIFY(!QFile::exists(out));
}

void TestAccessImport::listsTextsLongerThanTheColumns()
{
    auto tables = oneRowEach();
    const QString longName(200, QChar(u'陳'));
    tables[0].columns[columnIndex(tables[0], QStringLiteral("u_name"))].chars = 255;
    tables[0].rows[0][columnIndex(tables[0], QStringLiteral("u_name"))] = testaccess::textValue(longName);
    tables[1].rows[0][columnIndex(tables[1], QStringLiteral("m_note"))] = memoInRow(testaccess::textValue(QString(300, u'x')));
    tables[1].columns[columnIndex(tables[1], QStringLiteral("m_note"))].type = MDB_MEMO;
    QTemporaryDir dir;
    const QString legacy = makeAccess(dir, tables);
    const QString out = dir.filePath(QStringLiteral("new.mdb"));
    const auto r = dbtool::importAccess(legacy, out, {});
    QVERIFY2(r.proven, qPrintable(r.report));
    const QStringList lines = r.report.split(u'\n');
    QVERIFY2(lines.contains(QStringLiteral("  t_user 第 1 筆 u_name：200 字（欄寬 10）")), qPrintable(r.report));
    QVERIFY2(lines.contains(QStringLiteral("  m_money 第 1 筆 m_note：300 字（欄寬 50）")), qPrintable(r.report));
    QVERIFY(!r.report.contains(QStringLiteral("u_number：")));
    // Kept as stored.
    QCOMPARE(scalar(out, QStringLiteral("SELECT u_name FROM t_user")).toString(), longName);
    QCOMPARE(scalar(out, QStringLiteral("SELECT length(m_note) FROM m_money")).toInt(), 300);
}

void TestAccessImport::convertsOtherKindsOnlyWhenExact()
{
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(int, type);
    QFETCH(QByteArray, stored);
    QFETCH(QString, expected);
    importOneValue(table, column, type, stored, expected);
}

// Access stores a Currency as a count of ten-thousandths; the import keeps the double nearest the
// amount Access shows, the one the decimal figure itself reads as, to the last bit. Multiplying by
// 0.0001 instead lands one bit off for about a third of all amounts.
void TestAccessImport::currencyIsTheDoubleNearestItsAmount_data()
{
    QTest::addColumn<qint64>("tenThousandths");
    QTest::addColumn<double>("expected");
    QTest::newRow("1.2345") << qint64(12345) << 1.2345;
    QTest::newRow("0.0003") << qint64(3) << 0.0003;
    QTest::newRow("-0.0003") << qint64(-3) << -0.0003;
    QTest::newRow("0.0029") << qint64(29) << 0.0029;
    QTest::newRow("-1.2345") << qint64(-12345) << -1.2345;
    QTest::newRow("42000.1234") << qint64(420001234) << 42000.1234;
    QTest::newRow("0.0001") << qint64(1) << 0.0001;
    QTest::newRow("9999.9999") << qint64(99999999) << 9999.9999;
}

void TestAccessImport::currencyIsTheDoubleNearestItsAmount()
{
    QFETCH(qint64, tenThousandths);
    QFETCH(double, expected);
    auto tables = oneRowEach();
    auto& money = tables[1];
    const std::size_t at = columnIndex(money, QStringLiteral("m_i1"));
    money.columns[at].type = MDB_MONEY;
    money.rows[0][at] = Field(testaccess::currencyValue(tenThousandths));
    QTemporaryDir dir;
    const QString legacy = makeAccess(dir, tables);
    const QString out = dir.filePath(QStringLiteral("new.mdb"));

    const auto r = dbtool::importAccess(legacy, out, {});
    QVERIFY2(r.proven, qPrintable(r.report));
    const QVariant stored = scalar(out, QStringLiteral("SELECT m_i1 FROM m_money"));
    QCOMPARE(stored.typeId(), QMetaType::Double);
    QCOMPARE(bitsOf(stored), std::bit_cast<quint64>(expected));
}

namespace {
void importOneValue(const QString& table, const QString& column, int type, const QByteArray& stored,
                    const QString& expected)
{
    auto tables = oneRowEach();
    auto& t = tables[table == QLatin1String("t_user") ? 0 : 1];
    const std::size_t at = columnIndex(t, column);
    t.columns[at].type = type;
    t.columns[at].autoNumber = false;
    if (type == MDB_TEXT && t.columns[at].chars == 0)
        t.columns[at].chars = 255; // a number column made text, as wide as Access makes one
    t.rows[0][at] = stored.isNull() ? Field() : Field(stored);
    QTemporaryDir dir;
    const QString legacy = makeAccess(dir, tables);
    const QString out = dir.filePath(QStringLiteral("new.mdb"));

    if (expected.startsWith(u'!')) {
        const QString error = importError(legacy, out);
        QVERIFY2(error.contains(expected.mid(1)), qPrintable(error));
        QVERIFY2(error.contains(table), qPrintable(error));
        QVERIFY(!QFile::exists(out));
        return;
    }
    const auto r = dbtool::importAccess(legacy, out, {});
    QVERIFY2(r.proven, qPrintable(r.report));
    QCOMPARE(scalar(out, QStringLiteral("SELECT quote(%1) FROM %2").arg(column, table)).toString(), expected);
}
} // namespace

void TestAccessImport::readsJet3TextInItsCodePage_data()
{
    QTest::addColumn<QByteArray>("charset"); // empty: the default
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("expected");   // the name as written, or "!" and the error's words

    QTest::newRow("Big5 by default") << QByteArray() << encoded(QStringLiteral("林志明"), "CP950") << QStringLiteral("林志明");
    QTest::newRow("code page 950's own characters") << QByteArray() << encoded(QStringLiteral("碁銹裏"), "CP950") << QStringLiteral("碁銹裏");
    QTest::newRow("another code page when asked") << QByteArray("CP1252") << QByteArray("Ren\xe9") << QStringLiteral("René");
    QTest::newRow("bytes Big5 does not hold")
        << QByteArray() << QByteArray("Ren\xe9") << QStringLiteral("!欄位 u_name（文字）：含有字元集 CP950 沒有的字碼");
}

void TestAccessImport::readsJet3TextInItsCodePage()
{
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, stored);
    QFETCH(QString, expected);

    // The two tables added to a copy of an Access 97 file; its own tables are left out.
    auto tables = oneRowEach();
    for (auto& t : tables)
        for (std::size_t i = 0; i < t.columns.size(); ++i)
            if (t.columns[i].type == MDB_TEXT && t.rows[0][i])
                t.rows[0][i] = encoded(t.columns[i].name == QLatin1String("u_title") ? QStringLiteral("會計") : QStringLiteral("E002"), "CP950");
    tables[0].rows[0][columnIndex(tables[0], QStringLiteral("u_name"))] = stored;
    tables[1].rows[0][columnIndex(tables[1], QStringLiteral("m_note"))] = encoded(QStringLiteral("含端午節禮金"), "CP950");
    tables[1].rows[0][columnIndex(tables[1], QStringLiteral("m_du7"))] = testaccess::doubleValue(-0.25);
    QTemporaryDir dir;
    const QString legacy = dir.filePath(QStringLiteral("jet3.mdb"));
    QFile::copy(fixture("V1997-test.mdb"), legacy);
    QFile::setPermissions(legacy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    testaccess::addTables(legacy, tables);
    const QString out = dir.filePath(QStringLiteral("new.mdb"));
    dbtool::ImportOptions options;
    if (!charset.isEmpty())
        options.jet3Charset = charset;

    if (expected.startsWith(u'!')) {
        const QString error = importError(legacy, out, options);
        QVERIFY2(error.contains(expected.mid(1)), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("t_user 第 1 筆")), qPrintable(error));
        QVERIFY(!QFile::exists(out));
        return;
    }
    const auto r = dbtool::importAccess(legacy, out, options);
    QVERIFY2(r.proven, qPrintable(r.report));
    QVERIFY(r.report.contains(QStringLiteral("（Jet 3）")));
    QVERIFY(r.report.contains(QStringLiteral("略過的資料表：Table1、Table2、Table3、Table4")));
    QCOMPARE(scalar(out, QStringLiteral("SELECT u_name FROM t_user")).toString(), expected);
    // A pay record longer than 256 bytes, read through its row's jump table.
    QCOMPARE(scalar(out, QStringLiteral("SELECT m_i1 || '|' || m_du7 || '|' || m_date FROM m_money")).toString(),
             QStringLiteral("42000.0|-0.25|2026-01-31 00:00:00"));
    if (charset.isEmpty()) {
        QCOMPARE(scalar(out, QStringLiteral("SELECT u_title || u_number FROM t_user")).toString(), QStringLiteral("會計E002"));
        QCOMPARE(scalar(out, QStringLiteral("SELECT m_note FROM m_money")).toString(), QStringLiteral("含端午節禮金"));
    }
}

void TestAccessImport::refusesBadFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("words");

    QTest::newRow("not an Access file") << "text" << "不是 Microsoft Access 資料庫檔案";
    QTest::newRow("already a Quorvel database") << "sqlite" << "已經是 Quorvel 的資料庫檔案";
    QTest::newRow("empty file") << "zero bytes" << "是空檔案";
    QTest::newRow("cut inside a page") << "cut" << "不完整";
    QTest::newRow("cut at a page boundary") << "cut at page" << "已損壞或被截斷，無法讀取（資料表 m_money 的定義記載 8 筆，讀到 0 筆）";
    QTest::newRow("cut to two whole pages") << "two pages" << "被截斷（只有 2 頁";
    QTest::newRow("cut before the catalog's end") << "early cut" << "已損壞或被截斷";
    QTest::newRow("table's row count differs") << "row count" << "資料表 t_user 的定義記載 7 筆，讀到 6 筆";
    QTest::newRow("password-protected") << "password" << "設有密碼";
    QTest::newRow("damaged table definition") << "damaged" << "已損壞";
    QTest::newRow("empty database") << "empty database" << "是空的資料庫";
    QTest::newRow("Jet 3 file without our tables") << "jet3" << "缺少資料表 t_user、m_money";
    QTest::newRow("missing column") << "missing column" << "資料表 t_user 缺少欄位 u_lv、u_class";
    QTest::newRow("garbled column name") << "garbled name" << "資料表 t_user 缺少欄位 u_name（表中另有欄位 u_n`me、u_memo；名稱若是亂碼，是檔案已損壞）";
    QTest::newRow("column name garbled into a line break") << "line break in a name" << "缺少欄位 u_name（表中另有欄位 u_n\uFFFDme、u_memo；";
    QTest::newRow("two employees with one AutoNumber") << "duplicate" << "第 1 筆與第 2 筆的員工序號 u_sn 同為 3";
    QTest::newRow("missing file") << "missing" << "找不到 Access 資料庫檔案";
}

void TestAccessImport::refusesBadFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, words);

    QTemporaryDir dir;
    QString legacy = dir.filePath(QStringLiteral("legacy.mdb"));
    QFile::copy(fixture("legacy-jet4.mdb"), legacy);
    QFile::setPermissions(legacy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile f(legacy);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    const auto rewrite = [&](const QByteArray& b) {
        f.resize(0);
        f.seek(0);
        f.write(b);
        f.flush();
    };
    if (kind == QLatin1String("text")) {
        rewrite("員工,編號\n");
    } else if (kind == QLatin1String("sqlite")) {
        f.close();
        QFile::remove(legacy);
        dbtool::createEmpty(legacy, false);
    } else if (kind == QLatin1String("zero bytes")) {
        rewrite({});
    } else if (kind == QLatin1String("cut")) {
        rewrite(bytes.left(bytes.size() - 1000));
    } else if (kind == QLatin1String("cut at page")) {
        rewrite(bytes.left(bytes.size() - 2 * 4096)); // m_money's data page is gone (t_log's came last)
    } else if (kind == QLatin1String("two pages")) {
        rewrite(bytes.left(2 * 4096));
    } else if (kind == QLatin1String("early cut")) {
        rewrite(bytes.left(4 * 4096)); // the catalog's own pages are gone: no table at all, not an empty database
    } else if (kind == QLatin1String("row count")) {
        // The row count in t_user's definition (the first page the writer added, after the map page).
        const int page = int(QFileInfo(fixture("V2000-empty.mdb")).size() / 4096) + 1;
        QCOMPARE(quint8(bytes[page * 4096 + 16]), quint8(6));
        bytes[page * 4096 + 16] = 7;
        rewrite(bytes);
    } else if (kind == QLatin1String("password")) {
        // What Access writes for the database password "abc": each character under its mask.
        const quint16 mask[3] = {0x6aba, 0x37ec, 0xd561};
        for (int i = 0; i < 3; ++i) {
            const quint16 v = quint16("abc"[i]) ^ mask[i];
            bytes[0x42 + 2 * i] = char(v & 0xff);
            bytes[0x43 + 2 * i] = char(v >> 8);
        }
        rewrite(bytes);
    } else if (kind == QLatin1String("damaged")) {
        // Scribble over the first table definition page the writer added (after the map page).
        const int page = int(QFileInfo(fixture("V2000-empty.mdb")).size() / 4096) + 1;
        std::memset(bytes.data() + page * 4096, 0xa5, 4096);
        rewrite(bytes);
    } else if (kind == QLatin1String("garbled name") || kind == QLatin1String("line break in a name")) {
        // t_user's names follow its eleven 25-byte column entries, each a length and UTF-16:
        // u_sn, u_number, then u_name, whose "a" loses a bit.
        const int page = int(QFileInfo(fixture("V2000-empty.mdb")).size() / 4096) + 1;
        const int a = page * 4096 + 63 + 25 * 11 + (2 + 8) + (2 + 16) + 2 + 2 * 3;
        QCOMPARE(bytes[a], 'a');
        bytes[a] = kind == QLatin1String("garbled name") ? '`' : '\n';
        rewrite(bytes);
    } else if (kind == QLatin1String("empty database")) {
        legacy = fixture("V2003-empty.mdb");
    } else if (kind == QLatin1String("jet3")) {
        legacy = fixture("V1997-test.mdb");
    } else if (kind == QLatin1String("missing column")) {
        auto tables = oneRowEach();
        tables[0].columns.erase(tables[0].columns.begin() + 4, tables[0].columns.begin() + 6);
        tables[0].rows[0].erase(tables[0].rows[0].begin() + 4, tables[0].rows[0].begin() + 6);
        f.close();
        legacy = makeAccess(dir, tables, "missing.mdb");
    } else if (kind == QLatin1String("duplicate")) {
        auto tables = oneRowEach();
        tables[0].rows.push_back(tables[0].rows[0]);
        f.close();
        legacy = makeAccess(dir, tables, "duplicate.mdb");
    } else if (kind == QLatin1String("missing")) {
        legacy = dir.filePath(QStringLiteral("nothing.mdb"));
    }
    f.close();

    const QByteArray before = QFile::exists(legacy) ? hashOf(legacy) : QByteArray();
    const QString out = dir.filePath(QStringLiteral("new.mdb"));
    const QString error = importError(legacy, out);
    QVERIFY2(error.contains(words), qPrintable(error));
    QVERIFY(!error.contains(u'\n'));
    QVERIFY(!QFile::exists(out));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".tmp")), QStringList());
    if (!before.isEmpty())
        QCOMPARE(hashOf(legacy), before);
}

QTEST_GUILESS_MAIN(TestAccessImport)
#include "test_accessimport.moc"
