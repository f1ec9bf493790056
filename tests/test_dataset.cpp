// The data set engine against real SQLite files: states, moves, editing, the store,
// master/detail re-selection, key search and the errors the screens rely on.
#include "data/dataset/dataset.h"
#include "data/store/connection.h"
#include "data/store/tables.h"
#include "testsupport.h"

#include <QFile>
#include <QTest>
#include <sqlite3.h>
#include <unistd.h>

using namespace data;
using testsupport::WithoutWriteOverride;
using testsupport::exec;
using testsupport::scalar;

namespace {

std::unique_ptr<DataSet> tableSet(const QString& name, const QString& table)
{
    auto set = std::make_unique<DataSet>(name, DataSet::Kind::Table);
    set->setConnectionString(kConnectionString);
    set->setTableName(table);
    for (const auto& c : table == QLatin1String("t_user") ? userColumns() : moneyColumns())
        set->addField(QLatin1String(c.name), c.kind, c.size);
    return set;
}

QString errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const DataError& e) {
        return e.message();
    }
    return {};
}

QString str(DataSet& s, const char* field) { return s.fieldByName(QLatin1String(field))->asString(); }

// Employees E1..E3 with pay records: E1 two, E2 one, E3 none; plus one record of an unknown employee.
void fillPayroll(const QString& db)
{
    exec(db, QStringLiteral(
        "INSERT INTO t_user (u_name, u_number) VALUES ('丙', 'E3'), ('甲', 'E1'), ('乙', 'E2');"
        "INSERT INTO m_money (m_number, m_sn, m_u1) VALUES ('E2', 'S21', 200), ('E1', 'S11', 100),"
        " ('X9', 'S91', 900), ('E1', 'S12', 110);"));
}


// A copy of db taken in the middle of a write: beside it lies a hot journal, which SQLite
// must play back (writing the file) before anyone may read the copy.
void copyWithHotJournal(const QString& db, const QString& copy)
{
    sqlite3* writer = nullptr;
    sqlite3_open_v2(db.toUtf8().constData(), &writer, SQLITE_OPEN_READWRITE, nullptr);
    // A cache of a few pages spills the write into the file before the commit; the journal
    // is made whole (synced, with its header) first.
    sqlite3_exec(writer,
                 "PRAGMA cache_size = 2; BEGIN; UPDATE t_user SET u_name = 'half-written';"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                 " INSERT INTO m_money (m_sn, m_note) SELECT i, 'a note long enough to fill pages' FROM n;",
                 nullptr, nullptr, nullptr);
    const QString journal = db + QStringLiteral("-journal");
    if (!QFile::exists(journal) || !QFile::copy(db, copy) || !QFile::copy(journal, copy + QStringLiteral("-journal")))
        qFatal("no journal to copy");
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}

struct Payroll {
    std::unique_ptr<DataSet> money = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("m_money"));
    std::unique_ptr<DataSet> users = tableSet(QStringLiteral("ADOTable2"), QStringLiteral("t_user"));
    int calcCalls = 0;
    Payroll()
    {
        users->setIndexFieldNames(QStringLiteral("u_number"));
        money->setIndexFieldNames(QStringLiteral("m_number"));
        money->setMaster(users.get(), QStringLiteral("u_number"), QStringLiteral("m_number"));
        money->addCalculatedField(QStringLiteral("m_in"));
        money->onCalcFields = [this](DataSet& s) {
            ++calcCalls;
            s.fieldByName(QStringLiteral("m_in"))->setAsFloat(s.fieldByName(QStringLiteral("m_u1"))->asFloat());
        };
        // Component order of the payroll screen: the detail opens first.
        money->open();
        users->open();
    }
    QStringList serials()
    {
        QStringList out;
        auto* f = money->fieldByName(QStringLiteral("m_sn"));
        for (int r = 0; r < money->presentedCount(); ++r)
            out << money->presentedValue(r, f).toString();
        return out;
    }
};

// The employee screen's data set beside the payroll screen's pair, all over one file.
struct TwoScreens : Payroll {
    std::unique_ptr<DataSet> staff = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
    TwoScreens() { staff->open(); }
};

QStringList numbers(DataSet& s)
{
    QStringList out;
    const Field* f = s.fieldByName(QStringLiteral("u_number"));
    for (int r = 0; r < s.presentedCount(); ++r)
        out << s.presentedValue(r, f).toString();
    return out;
}

void write(DataSet& s, const QString& field, const QString& text) { s.fieldByName(field)->setAsString(text); }
void write(DataSet& s, const char* field, const QString& text) { write(s, QLatin1String(field), text); }

const QString kChangedElsewhere = QStringLiteral(
    "這筆資料在讀取後已在別處被變更，這次沒有存檔。畫面已改為目前存放的內容，您輸入的值仍保留；再存檔一次就會寫入您輸入的值");
const QString kDeletedElsewhere = QStringLiteral(
    "這筆資料在讀取後已在別處被刪除，這次沒有存檔。您輸入的值仍保留；再存檔一次時，會問您要把它存成新的一筆，還是捨棄這些值");

// Whether f ends with the user's calling off (Abort); another error fails the test.
bool aborted(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Abort&) {
        return true;
    }
    return false;
}
const QString kChangedElsewhereNotDeleted = QStringLiteral(
    "這筆資料在讀取後已在別處被變更，這次沒有刪除。畫面已改為目前存放的內容；再刪除一次就會刪除這筆資料");

} // namespace

class TestDataSet : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    // ---- opening ----

    void openFailures_data()
    {
        QTest::addColumn<QString>("setup"); // how the file is spoiled
        QTest::addColumn<QString>("expected"); // part of the message
        QTest::newRow("missing file") << "missing" << "找不到資料庫檔案";
        QTest::newRow("text file") << "text" << "不是 Quorvel 的資料庫檔案";
        QTest::newRow("access file") << "access" << "import 'pexlyacc.mdb'";
        QTest::newRow("missing table") << "notable" << "沒有資料表 t_user";
        QTest::newRow("missing column") << "nocolumn" << "ADOTable1: Field 'u_title' not found";
        QTest::newRow("wrong kind") << "wrongkind" << "ADOTable1: Type mismatch for field 'u_add1', expecting: Float actual: WideString";
        QTest::newRow("bad stored number") << "badvalue" << "欄位 u_add1 存有無法讀取的值「many」";
        QTest::newRow("bad stored date") << "baddate" << "欄位 u_indate 存有無法讀取的值「soon」";
        QTest::newRow("damaged") << "damaged" << "pexlyacc.mdb";
        QTest::newRow("text not in UTF-8") << "big5" << "欄位 u_name 存有無法讀取的值";
        QTest::newRow("binary data in a column of its own") << "blob" << "欄位 photo 存有無法讀取的值「<binary>」";
    }
    void openFailures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        testsupport::WorkDir dir;
        const QString db = dir.dbPath();
        QFile f(db);
        if (setup == QLatin1String("text")) {
            f.open(QIODevice::WriteOnly);
            f.write("name,number\n陳,E1\n");
        } else if (setup == QLatin1String("access")) {
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray("\0\1\0\0Standard Jet DB\0", 20) + QByteArray(2000, '\0'));
        } else if (setup == QLatin1String("notable")) {
            exec(db, QStringLiteral("CREATE TABLE other (x)"));
        } else if (setup == QLatin1String("nocolumn")) {
            exec(db, QStringLiteral("CREATE TABLE t_user (u_sn INTEGER PRIMARY KEY AUTOINCREMENT, u_name NVARCHAR(10), u_number NVARCHAR(10))"));
        } else if (setup == QLatin1String("wrongkind")) {
            exec(db, createTableSql(QStringLiteral("t_user"), userColumns()).replace(QStringLiteral("u_add1 DOUBLE"), QStringLiteral("u_add1 NVARCHAR(5)")));
        } else if (setup == QLatin1String("badvalue")) {
            dir.makeEmptyDb();
            exec(db, QStringLiteral("INSERT INTO t_user (u_number, u_add1) VALUES ('E1', 'many')"));
        } else if (setup == QLatin1String("baddate")) {
            dir.makeEmptyDb();
            exec(db, QStringLiteral("INSERT INTO t_user (u_number, u_indate) VALUES ('E1', 'soon')"));
        } else if (setup == QLatin1String("big5")) {
            dir.makeEmptyDb();
            exec(db, QStringLiteral("INSERT INTO t_user (u_name, u_number) VALUES (CAST(x'B3AFACFC' AS TEXT), 'E1')"));
        } else if (setup == QLatin1String("blob")) {
            dir.makeEmptyDb();
            exec(db, QStringLiteral("ALTER TABLE t_user ADD photo BLOB; INSERT INTO t_user (u_number, photo) VALUES ('E1', x'FFD8')"));
        } else if (setup == QLatin1String("damaged")) {
            dir.makeEmptyDb();
            exec(db, QStringLiteral("INSERT INTO t_user (u_number) VALUES ('E1')"));
            f.open(QIODevice::ReadWrite);
            f.seek(100);
            f.write(QByteArray(3000, '\x5a'));
        }
        f.close();
        const QByteArray before = QFile::exists(db) ? [&] { QFile r(db); r.open(QIODevice::ReadOnly); return r.readAll(); }() : QByteArray();
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        const QString message = errorOf([&] { set->open(); });
        QVERIFY2(message.contains(expected), qPrintable(message));
        QVERIFY(!set->isActive());
        // The app never creates or changes the file when opening fails.
        QCOMPARE(QFile::exists(db), setup != QLatin1String("missing"));
        if (!before.isEmpty()) {
            QFile r(db);
            r.open(QIODevice::ReadOnly);
            QCOMPARE(r.readAll(), before);
        }
        // Every later operation reports the closed data set.
        QCOMPARE(errorOf([&] { set->next(); }), QStringLiteral("ADOTable1: Cannot perform this operation on a closed dataset"));
        QCOMPARE(errorOf([&] { set->post(); }), QStringLiteral("ADOTable1: Dataset not in edit or insert mode"));
        QCOMPARE(errorOf([&] { set->keySearch(QStringLiteral("u_number"), QStringLiteral("E")); }),
                 QStringLiteral("ADOTable1: Cannot perform this operation on a closed dataset"));
    }

    void lockedFileReportsAfterWaiting()
    {
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        sqlite3* other = nullptr;
        sqlite3_open(db.toUtf8().constData(), &other);
        sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO t_user (u_number) VALUES ('E9');", nullptr, nullptr, nullptr);
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        QString message;
        try {
            set->open();
        } catch (const StoreBusyError& e) { // told apart, so that the screens can offer to retry
            message = e.message();
        }
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QVERIFY2(message.contains(QStringLiteral("鎖定")), qPrintable(message));
        set->open(); // the lock gone, the same data set opens
        QVERIFY(set->isActive());
    }

    void readOnlyFileRefusesChanges()
    {
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        exec(db, QStringLiteral("INSERT INTO t_user (u_number) VALUES ('E1')"));
        QFile::setPermissions(db, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        set->open();
        QVERIFY(!set->canModify());
        QVERIFY(set->fieldByName(QStringLiteral("u_name"))->isReadOnly());
        for (auto op : {&DataSet::append, &DataSet::insert, &DataSet::edit})
            QCOMPARE(errorOf([&] { (set.get()->*op)(); }), QStringLiteral("ADOTable1: Cannot modify a read-only dataset"));
        QCOMPARE(set->state(), DataSetState::Browse);
        QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
    }

    // Opened read-only, the data set says why, naming the file; a writable file gives no reason.
    void readOnlyAtOpenNamesItsCause_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("expected"); // part of the reason; "" when writable
        QTest::newRow("writable") << "none" << "";
        QTest::newRow("file without write permission") << "file" << "沒有寫入權限";
        QTest::newRow("folder not writable") << "folder" << "所在的資料夾不能寫入";
    }
    void readOnlyAtOpenNamesItsCause()
    {
        QFETCH(QString, cause);
        QFETCH(QString, expected);
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        exec(db, QStringLiteral("INSERT INTO t_user (u_number) VALUES ('E1')"));
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        if (cause == QLatin1String("file")) {
            QFile::setPermissions(db, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
            set->open();
        } else if (cause == QLatin1String("folder")) {
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
            WithoutWriteOverride asAnyUser;
            set->open();
        } else {
            set->open();
        }
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
        const QString reason = set->readOnlyReason();
        if (expected.isEmpty()) {
            QCOMPARE(reason, QString());
            QVERIFY(set->canModify());
            return;
        }
        QVERIFY2(reason.contains(expected) && reason.contains(QDir::toNativeSeparators(db)), qPrintable(reason));
        // Typing is refused from the start, not at the save.
        QVERIFY(!set->canModify());
        QCOMPARE(errorOf([&] { set->edit(); }), QStringLiteral("ADOTable1: Cannot modify a read-only dataset"));
        set->close();
        QCOMPARE(set->readOnlyReason(), QString());
    }

    // Each reason SQLite refuses a write as read-only is named, not all as a read-only file.
    void readOnlyReasonsHaveTheirOwnMessages_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("expected"); // part of the message
        QTest::newRow("folder not writable") << "folder" << "所在的資料夾不能寫入";
        QTest::newRow("file removed while open") << "removed" << "被移走、刪除或換成另一個檔案";
        QTest::newRow("file replaced while open") << "replaced" << "被移走、刪除或換成另一個檔案";
        QTest::newRow("file renamed while open") << "renamed" << "被移走、刪除或換成另一個檔案";
        QTest::newRow("hot journal, read-only file") << "journal" << "有一次沒有完成的寫入";
    }
    void readOnlyReasonsHaveTheirOwnMessages()
    {
        QFETCH(QString, cause);
        QFETCH(QString, expected);
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        exec(db, QStringLiteral("INSERT INTO t_user (u_name, u_number) VALUES ('甲', 'E1')"));
        const QString shown = QDir::toNativeSeparators(db);
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        if (cause == QLatin1String("journal")) {
            const QString source = dir.path() + QStringLiteral("/source.mdb");
            QFile::rename(db, source);
            copyWithHotJournal(source, db);
            QFile::setPermissions(db, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
            const QString message = errorOf([&] { set->open(); });
            QVERIFY2(message.contains(expected) && message.contains(shown), qPrintable(message));
            QVERIFY(!set->isActive());
            // The journal stays, so once the file may be written the half-done write is undone.
            QVERIFY(QFile::exists(db + QStringLiteral("-journal")));
            QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
            set->open();
            QCOMPARE(str(*set, "u_name"), QStringLiteral("甲"));
            QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM m_money")).toInt(), 0);
            return;
        }
        set->open();
        set->edit();
        set->fieldByName(QStringLiteral("u_name"))->setAsString(QStringLiteral("乙"));
        QString message;
        if (cause == QLatin1String("folder")) {
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
            WithoutWriteOverride asAnyUser;
            message = errorOf([&] { set->post(); });
        } else {
            const QString aside = dir.path() + QStringLiteral("/aside.mdb");
            if (cause == QLatin1String("removed")) {
                QFile::remove(db);
            } else if (cause == QLatin1String("renamed")) {
                QFile::rename(db, aside);
            } else {
                QFile::copy(db, aside);
                ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(db).constData());
            }
            message = errorOf([&] { set->post(); });
        }
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(message.contains(expected) && message.contains(shown), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("是唯讀的")), qPrintable(message));
        // Refused, not lost: the row is still being edited with what was typed.
        QCOMPARE(set->state(), DataSetState::Edit);
        QCOMPARE(str(*set, "u_name"), QStringLiteral("乙"));
        if (cause == QLatin1String("folder")) {
            set->post(); // the folder writable again: the same save goes through
            QCOMPARE(scalar(db, QStringLiteral("SELECT u_name FROM t_user")).toString(), QStringLiteral("乙"));
        } else if (QFile::exists(db)) {
            QCOMPARE(scalar(db, QStringLiteral("SELECT u_name FROM t_user")).toString(), QStringLiteral("甲"));
        }
    }

    // The user list's query reports a missing table as the table data sets do.
    void queryNamesAMissingTable()
    {
        testsupport::WorkDir dir;
        exec(dir.dbPath(), QStringLiteral("CREATE TABLE m_money (m_sn TEXT)"));
        auto table = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        const QString tableMessage = errorOf([&] { table->open(); });
        DataSet query(QStringLiteral("ADOQuery1"), DataSet::Kind::Query);
        query.setConnectionString(kConnectionString);
        query.setSql(QStringLiteral("SELECT * FROM t_user"));
        const QString queryMessage = errorOf([&] { query.open(); });
        QVERIFY2(tableMessage.contains(QStringLiteral("沒有資料表 t_user")), qPrintable(tableMessage));
        QCOMPARE(queryMessage, tableMessage);
    }

    void storedValuesReadByKind()
    {
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        exec(db, QStringLiteral("INSERT INTO t_user (u_name, u_number, u_indate, u_add1) VALUES "
                                "('陳美玲', 'E1', '2026-03-01 00:00:00', 1e3), ('林', 'E2', '2026-03-01 08:30:00', NULL)"));
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        set->open();
        QCOMPARE(str(*set, "u_name"), QStringLiteral("陳美玲"));
        QCOMPARE(str(*set, "u_indate"), QStringLiteral("2026/3/1"));
        QCOMPARE(str(*set, "u_add1"), QStringLiteral("1000"));
        QCOMPARE(str(*set, "u_sn"), QStringLiteral("1"));
        set->next();
        QCOMPARE(str(*set, "u_indate"), QStringLiteral("2026/3/1 08:30:00"));
        QCOMPARE(str(*set, "u_add1"), QString());
        QCOMPARE(set->fieldByName(QStringLiteral("u_add1"))->asFloat(), 0.0);
        QCOMPARE(errorOf([&] { set->fieldByName(QStringLiteral("nope")); }), QStringLiteral("ADOTable1: Field 'nope' not found"));
    }

    // ---- moves ----

    void moves()
    {
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        exec(db, QStringLiteral("INSERT INTO t_user (u_number) VALUES ('A'), ('B'), ('C')"));
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        set->open();
        QVERIFY(set->bof() && !set->eof());
        set->prior();
        QCOMPARE(str(*set, "u_number"), QStringLiteral("A"));
        set->next();
        QVERIFY(!set->bof() && !set->eof());
        set->next();
        QCOMPARE(str(*set, "u_number"), QStringLiteral("C"));
        QVERIFY(!set->eof());
        set->next(); // on the last row: stays, EOF set
        QCOMPARE(str(*set, "u_number"), QStringLiteral("C"));
        QVERIFY(set->eof());
        set->next();
        QCOMPARE(str(*set, "u_number"), QStringLiteral("C"));
        set->first();
        QVERIFY(set->bof() && !set->eof());
        set->last();
        QVERIFY(set->eof() && !set->bof());
        QCOMPARE(str(*set, "u_number"), QStringLiteral("C"));
    }

    void movesOnEmptyTableDoNothing()
    {
        testsupport::WorkDir dir;
        dir.makeEmptyDb();
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        set->open();
        QVERIFY(set->bof() && set->eof() && set->isEmpty());
        set->first();
        set->next();
        set->prior();
        set->last();
        QCOMPARE(set->currentIndex(), -1);
        QCOMPARE(str(*set, "u_number"), QString());
        QCOMPARE(errorOf([&] { set->remove(); }), QStringLiteral("ADOTable1: Cannot perform this operation on an empty dataset"));
    }

    // ---- editing and the store ----

    void postInBrowseState()
    {
        testsupport::WorkDir dir;
        dir.makeEmptyDb();
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        set->open();
        QCOMPARE(errorOf([&] { set->post(); }), QStringLiteral("ADOTable1: Dataset not in edit or insert mode"));
        QCOMPARE(errorOf([&] { set->fieldByName(QStringLiteral("u_name"))->setAsString(QStringLiteral("x")); }),
                 QStringLiteral("ADOTable1: Dataset not in edit or insert mode"));
        QCOMPARE(set->state(), DataSetState::Browse);
    }

    void appendTypeAndPost()
    {
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        exec(db, QStringLiteral("INSERT INTO t_user (u_number) VALUES ('A')"));
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        set->open();
        set->append();
        QCOMPARE(set->state(), DataSetState::Insert);
        QCOMPARE(set->presentedCount(), 2);
        QCOMPARE(set->currentIndex(), 1);
        set->fieldByName(QStringLiteral("u_name"))->setAsString(QStringLiteral("王小明王小明王小明王小明")); // 12 > 10
        set->fieldByName(QStringLiteral("u_indate"))->setAsString(QStringLiteral("2026/1/5"));
        set->fieldByName(QStringLiteral("u_add1"))->setAsString(QStringLiteral("1e3"));
        QCOMPARE(errorOf([&] { set->fieldByName(QStringLiteral("u_sn"))->setAsString(QStringLiteral("5")); }),
                 QStringLiteral("Field 'u_sn' cannot be modified"));
        set->post();
        QCOMPARE(set->state(), DataSetState::Browse);
        QCOMPARE(scalar(db, QStringLiteral("SELECT u_name FROM t_user WHERE u_sn=2")).toString(), QStringLiteral("王小明王小明王小明王"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT u_indate FROM t_user WHERE u_sn=2")).toString(), QStringLiteral("2026-01-05 00:00:00"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT u_add1 FROM t_user WHERE u_sn=2")).toDouble(), 1000.0);
        QCOMPARE(str(*set, "u_sn"), QStringLiteral("2")); // assigned by the store, read back
        // The posted row stays current and presented after the rows read.
        QCOMPARE(set->currentIndex(), 1);
        set->first();
        set->last();
        QCOMPARE(str(*set, "u_sn"), QStringLiteral("2"));
    }

    void blankNewRowIsDroppedBySettle_data()
    {
        QTest::addColumn<QString>("move");
        QTest::newRow("next") << "next";
        QTest::newRow("first") << "first";
        QTest::newRow("append again") << "append";
        QTest::newRow("search") << "search";
    }
    void blankNewRowIsDroppedBySettle()
    {
        QFETCH(QString, move);
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        exec(db, QStringLiteral("INSERT INTO t_user (u_number) VALUES ('A'), ('B')"));
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        set->open();
        set->insert();
        if (move == QLatin1String("next"))
            set->next();
        else if (move == QLatin1String("first"))
            set->first();
        else if (move == QLatin1String("append"))
            set->append();
        else
            set->keySearch(QStringLiteral("u_number"), QStringLiteral("B"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM t_user")).toInt(), 2);
        QCOMPARE(set->presentedCount(), move == QLatin1String("append") ? 3 : 2);
    }

    void typedNewRowIsStoredBySettle()
    {
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        exec(db, QStringLiteral("INSERT INTO t_user (u_number) VALUES ('A')"));
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        set->open();
        set->append();
        set->fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("Z"));
        set->prior();
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM t_user WHERE u_number='Z'")).toInt(), 1);
        QCOMPARE(str(*set, "u_number"), QStringLiteral("A"));
    }

    void editPostsOnlyWrittenFields()
    {
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        exec(db, QStringLiteral("INSERT INTO t_user (u_name, u_number) VALUES ('甲', 'A')"));
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        set->open();
        // Edit then post with nothing written stores nothing and raises nothing.
        set->edit();
        set->post();
        QCOMPARE(set->state(), DataSetState::Browse);
        set->edit();
        set->fieldByName(QStringLiteral("u_title"))->setAsString(QStringLiteral("會計"));
        set->post();
        QCOMPARE(scalar(db, QStringLiteral("SELECT u_title || u_name FROM t_user")).toString(), QStringLiteral("會計甲"));
    }

    // A text longer than its field is cut by characters: a character outside the Basic
    // Multilingual Plane is kept or left out whole, never stored as half a pair.
    void longTextIsCutByCharacters_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // u_name holds 10 characters
        QTest::newRow("ten with a pair last") << "一二三四五六七八九😀" << "一二三四五六七八九😀";
        QTest::newRow("pair at the eleventh place") << "一二三四五六七八九十😀" << "一二三四五六七八九十";
        QTest::newRow("pair across the tenth unit") << "一二三四五六七八九😀十" << "一二三四五六七八九😀";
    }
    void longTextIsCutByCharacters()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        exec(db, QStringLiteral("INSERT INTO t_user (u_number) VALUES ('E1')"));
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        set->open();
        set->edit();
        set->fieldByName(QStringLiteral("u_name"))->setValue(typed);
        set->post();
        QCOMPARE(str(*set, "u_name"), stored);
        QCOMPARE(scalar(db, QStringLiteral("SELECT hex(u_name) FROM t_user")).toString(),
                 QString::fromLatin1(stored.toUtf8().toHex().toUpper()));
    }

    void cancelRestores()
    {
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        exec(db, QStringLiteral("INSERT INTO t_user (u_number) VALUES ('A'), ('B')"));
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        set->open();
        set->next();
        set->edit();
        set->fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("Q"));
        set->cancel();
        QCOMPARE(str(*set, "u_number"), QStringLiteral("B"));
        set->first();
        set->insert();
        set->fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("N"));
        set->cancel();
        QCOMPARE(set->presentedCount(), 2);
        QCOMPARE(str(*set, "u_number"), QStringLiteral("A"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT group_concat(u_number) FROM t_user")).toString(), QStringLiteral("A,B"));
    }

    void deletes()
    {
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        exec(db, QStringLiteral("INSERT INTO t_user (u_number) VALUES ('A'), ('B'), ('C')"));
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        set->open();
        // Delete while inserting drops the new row only.
        set->next();
        set->insert();
        set->fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("N"));
        set->remove();
        QCOMPARE(str(*set, "u_number"), QStringLiteral("B"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM t_user")).toInt(), 3);
        // Delete while editing deletes the row with its pending change.
        set->edit();
        set->fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("BB"));
        set->remove();
        QCOMPARE(set->state(), DataSetState::Browse);
        QCOMPARE(str(*set, "u_number"), QStringLiteral("C")); // the following row
        set->remove(); // the last row: the preceding one becomes current
        QCOMPARE(str(*set, "u_number"), QStringLiteral("A"));
        set->remove(); // the only row
        QVERIFY(set->isEmpty());
        QCOMPARE(set->currentIndex(), -1);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM t_user")).toInt(), 0);
    }

    void ownPostsCanBeChangedAgain()
    {
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        set->open();
        set->append();
        set->fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("A"));
        set->post();
        for (const char* title : {"一", "二"}) {
            set->edit();
            set->fieldByName(QStringLiteral("u_title"))->setAsString(QString::fromUtf8(title));
            set->post();
        }
        QCOMPARE(scalar(db, QStringLiteral("SELECT u_title FROM t_user")).toString(), QStringLiteral("二"));
        set->remove();
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM t_user")).toInt(), 0);
    }

    // ---- master/detail ----

    void detailFollowsMaster()
    {
        testsupport::WorkDir dir;
        fillPayroll(dir.makeEmptyDb());
        Payroll p;
        QCOMPARE(str(*p.users, "u_number"), QStringLiteral("E1"));
        QCOMPARE(p.serials(), (QStringList{QStringLiteral("S11"), QStringLiteral("S12")}));
        QCOMPARE(p.money->fieldByName(QStringLiteral("m_in"))->asFloat(), 100.0);
        p.users->next();
        QCOMPARE(p.serials(), QStringList{QStringLiteral("S21")});
        p.users->next();
        QCOMPARE(p.serials(), QStringList());
        QVERIFY(p.money->isEmpty());
        p.users->first();
        p.money->next();
        QCOMPARE(str(*p.money, "m_sn"), QStringLiteral("S12"));
        // Starting to edit the master keeps the selection and the current pay record.
        p.users->edit();
        QCOMPARE(str(*p.money, "m_sn"), QStringLiteral("S12"));
        // Writing the employee number re-selects, by whole value.
        p.users->fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("E2"));
        QCOMPARE(p.serials(), QStringList{QStringLiteral("S21")});
        p.users->fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("E"));
        QCOMPARE(p.serials(), QStringList());
        p.users->cancel();
        QCOMPARE(p.serials(), (QStringList{QStringLiteral("S11"), QStringLiteral("S12")}));
        // A master in insert state presents no pay records.
        p.users->append();
        QVERIFY(p.money->isEmpty());
        p.users->cancel();
        QCOMPARE(p.serials().size(), 2);
    }

    void refusedDetailSaveLeavesTheMasterAsItWas()
    {
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        fillPayroll(db);
        Payroll p;
        p.money->edit();
        p.money->fieldByName(QStringLiteral("m_u1"))->setAsString(QStringLiteral("1"));
        exec(db, QStringLiteral("DELETE FROM m_money WHERE m_sn='S11'")); // gone behind our back
        // Starting to edit the employee, or changing its number, must save the pay record first.
        QVERIFY(!errorOf([&] { p.users->edit(); }).isEmpty());
        QCOMPARE(p.users->state(), DataSetState::Browse);
        QCOMPARE(p.money->state(), DataSetState::Insert); // kept as a new pay record
        QCOMPARE(str(*p.money, "m_u1"), QStringLiteral("1"));
        QCOMPARE(str(*p.users, "u_number"), QStringLiteral("E1"));
    }

    void detailBeforeMasterOpensPresentsAll()
    {
        testsupport::WorkDir dir;
        fillPayroll(dir.makeEmptyDb());
        auto money = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("m_money"));
        auto users = tableSet(QStringLiteral("ADOTable2"), QStringLiteral("t_user"));
        money->setIndexFieldNames(QStringLiteral("m_number"));
        money->setMaster(users.get(), QStringLiteral("u_number"), QStringLiteral("m_number"));
        money->open();
        QCOMPARE(money->presentedCount(), 4);
        QCOMPARE(str(*money, "m_number"), QStringLiteral("E1")); // ordered by m_number
    }

    void newPayRecordTakesEmployeeNumber()
    {
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        fillPayroll(db);
        Payroll p;
        p.users->last(); // E3, no pay records
        // Edit on an employee without pay records starts a new one; post stores only the number.
        p.money->edit();
        QCOMPARE(p.money->state(), DataSetState::Insert);
        QCOMPARE(str(*p.money, "m_number"), QStringLiteral("E3"));
        QVERIFY(!p.money->isModified());
        p.money->post();
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM m_money WHERE m_number='E3' AND m_sn IS NULL AND m_u1 IS NULL")).toInt(), 1);
        // A new record with typing is stored for its own employee when the master moves.
        p.money->insert();
        p.money->fieldByName(QStringLiteral("m_sn"))->setAsString(QStringLiteral("S31"));
        p.users->first();
        QCOMPARE(scalar(db, QStringLiteral("SELECT m_number FROM m_money WHERE m_sn='S31'")).toString(), QStringLiteral("E3"));
        QCOMPARE(p.serials(), (QStringList{QStringLiteral("S11"), QStringLiteral("S12")}));
        p.users->last();
        QCOMPARE(p.serials().size(), 2);
        // A blank new record is dropped by the master's move.
        p.money->insert();
        p.users->first();
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM m_money WHERE m_number='E3'")).toInt(), 2);
    }

    void newRowHookFailureRestoresBrowse()
    {
        testsupport::WorkDir dir;
        fillPayroll(dir.makeEmptyDb());
        Payroll p;
        p.money->next();
        p.money->onNewRecord = [](DataSet&) { throw DataError(QStringLiteral("hook")); };
        QCOMPARE(errorOf([&] { p.money->insert(); }), QStringLiteral("hook"));
        QCOMPARE(p.money->state(), DataSetState::Browse);
        QCOMPARE(str(*p.money, "m_sn"), QStringLiteral("S12"));
        QCOMPARE(p.money->presentedCount(), 2);
    }

    void calcHookRunsOnReadsAndWrites()
    {
        testsupport::WorkDir dir;
        fillPayroll(dir.makeEmptyDb());
        Payroll p;
        const int before = p.calcCalls;
        p.money->next();
        QVERIFY(p.calcCalls > before);
        p.money->edit();
        const int editing = p.calcCalls;
        p.money->fieldByName(QStringLiteral("m_u1"))->setAsString(QStringLiteral("5"));
        QCOMPARE(p.calcCalls, editing + 1);
        QCOMPARE(p.money->fieldByName(QStringLiteral("m_in"))->asFloat(), 5.0);
        QCOMPARE(errorOf([&] { p.money->fieldByName(QStringLiteral("m_in"))->setAsFloat(1); }),
                 QStringLiteral("Field 'm_in' cannot be modified"));
    }

    // ---- two data sets over one table, and rows changed by other programs ----

    void newRowJoinsTheOtherSet_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("order"); // the payroll screen's employees afterwards
        QTest::addColumn<int>("currentAt");  // where its current employee, E1, then stands
        QTest::newRow("first in order") << "A1" << "A1,E1,E2,E3" << 1;
        QTest::newRow("between two") << "E15" << "E1,E15,E2,E3" << 0;
        QTest::newRow("last in order") << "F1" << "E1,E2,E3,F1" << 0;
        QTest::newRow("after an equal number") << "E2" << "E1,E2,E2,E3" << 0;
    }
    void newRowJoinsTheOtherSet()
    {
        QFETCH(QString, number);
        QFETCH(QString, order);
        QFETCH(int, currentAt);
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        fillPayroll(db);
        TwoScreens t;
        QVERIFY(t.users->keySearch(QStringLiteral("u_number"), QStringLiteral("E3"))); // the search view exists
        t.users->first();
        t.staff->append();
        write(*t.staff, "u_name", QStringLiteral("丁"));
        write(*t.staff, "u_number", number);
        t.staff->post();
        QCOMPARE(numbers(*t.users).join(QLatin1Char(',')), order);
        QCOMPARE(t.users->currentIndex(), currentAt);
        QCOMPARE(str(*t.users, "u_number"), QStringLiteral("E1"));
        QCOMPARE(t.serials(), (QStringList{QStringLiteral("S11"), QStringLiteral("S12")}));
        // Found by the key search, and paid.
        t.users->last();
        QVERIFY(t.users->keySearch(QStringLiteral("u_number"), number));
        QCOMPARE(str(*t.users, "u_number"), number);
        if (number != QLatin1String("E2")) {
            QCOMPARE(str(*t.users, "u_name"), QStringLiteral("丁"));
            QCOMPARE(str(*t.users, "u_sn"), QStringLiteral("4"));
            QCOMPARE(t.serials(), QStringList());
            t.money->insert();
            write(*t.money, "m_sn", QStringLiteral("S41"));
            t.money->post();
            QCOMPARE(scalar(db, QStringLiteral("SELECT m_number FROM m_money WHERE m_sn='S41'")).toString(), number);
        }
    }

    void rowsJoinAnUnorderedSetLastAndAnEmptyOneAsCurrent()
    {
        testsupport::WorkDir dir;
        dir.makeEmptyDb();
        TwoScreens t;
        QVERIFY(t.users->isEmpty() && t.staff->isEmpty());
        for (const char* n : {"E2", "E1"}) {
            t.users->append();
            write(*t.users, "u_number", QString::fromLatin1(n));
            t.users->post();
        }
        // The first row to join a set that presented none becomes its current row, as on open.
        QCOMPARE(numbers(*t.staff), (QStringList{QStringLiteral("E2"), QStringLiteral("E1")}));
        QCOMPARE(t.staff->currentIndex(), 0);
        QVERIFY(t.staff->bof() && !t.staff->eof());
        QCOMPARE(str(*t.staff, "u_number"), QStringLiteral("E2"));
        QVERIFY(t.staff->keySearch(QStringLiteral("u_number"), QStringLiteral("E1")));
        t.staff->edit();
        write(*t.staff, "u_name", QStringLiteral("甲"));
        t.staff->post();
        QCOMPARE(str(*t.users, "u_name"), QStringLiteral("甲"));
    }

    void changedRowShows_data()
    {
        QTest::addColumn<QString>("changed"); // the employee changed on the employee screen's set
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("order");   // the payroll screen's employees afterwards
        QTest::addColumn<QString>("current"); // its current employee
        QTest::addColumn<QString>("serials"); // and that employee's pay records shown
        QTest::newRow("name of the current employee") << "E1" << "u_name" << "丁" << "E1,E2,E3" << "E1" << "S11,S12";
        QTest::newRow("number of the current employee") << "E1" << "u_number" << "E9" << "E2,E3,E9" << "E9" << "";
        QTest::newRow("number of another employee") << "E3" << "u_number" << "A3" << "A3,E1,E2" << "E1" << "S11,S12";
        QTest::newRow("name of another employee") << "E2" << "u_name" << "丁" << "E1,E2,E3" << "E1" << "S11,S12";
    }
    void changedRowShows()
    {
        QFETCH(QString, changed);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, order);
        QFETCH(QString, current);
        QFETCH(QString, serials);
        testsupport::WorkDir dir;
        fillPayroll(dir.makeEmptyDb());
        TwoScreens t;
        QVERIFY(t.staff->keySearch(QStringLiteral("u_number"), changed));
        t.staff->edit();
        write(*t.staff, field, value);
        t.staff->post();
        QCOMPARE(numbers(*t.users).join(QLatin1Char(',')), order);
        QCOMPARE(str(*t.users, "u_number"), current);
        QCOMPARE(t.serials().join(QLatin1Char(',')), serials);
        t.users->first();
        QVERIFY(t.users->keySearch(QStringLiteral("u_number"), field == QLatin1String("u_number") ? value : changed));
        QCOMPARE(t.users->fieldByName(field)->asString(), value);
        // Moving on shows the stored values too: the set holds them, not only its current row.
        QCOMPARE(t.users->state(), DataSetState::Browse);
    }

    void deletedRowLeaves_data()
    {
        QTest::addColumn<QString>("at");      // the payroll screen's current employee before
        QTest::addColumn<QString>("deleted"); // deleted on the employee screen's set
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("serials");
        QTest::newRow("the current one: the following comes") << "E1" << "E1" << "E2,E3" << "E2" << "S21";
        QTest::newRow("the current last one: the preceding comes") << "E3" << "E3" << "E1,E2" << "E2" << "S21";
        QTest::newRow("another one") << "E1" << "E2" << "E1,E3" << "E1" << "S11,S12";
        QTest::newRow("one before the current one") << "E3" << "E1" << "E2,E3" << "E3" << "";
    }
    void deletedRowLeaves()
    {
        QFETCH(QString, at);
        QFETCH(QString, deleted);
        QFETCH(QString, order);
        QFETCH(QString, current);
        QFETCH(QString, serials);
        testsupport::WorkDir dir;
        fillPayroll(dir.makeEmptyDb());
        TwoScreens t;
        QVERIFY(t.users->keySearch(QStringLiteral("u_number"), at));
        QVERIFY(t.staff->keySearch(QStringLiteral("u_number"), deleted));
        t.staff->remove();
        QCOMPARE(numbers(*t.users).join(QLatin1Char(',')), order);
        QCOMPARE(str(*t.users, "u_number"), current);
        QCOMPARE(t.users->fieldByName(QStringLiteral("u_number"))->asString(),
                 numbers(*t.users).at(t.users->currentIndex()));
        QCOMPARE(t.serials().join(QLatin1Char(',')), serials);
        QVERIFY(!t.users->keySearch(QStringLiteral("u_number"), deleted));
    }

    // The payroll screen's employee changes elsewhere while one of its pay records is being
    // edited: the record keeps its row and what is typed, and follows the employee shown once
    // its editing ends.
    void editedDetailFollowsTheMasterWhenEditingEnds_data()
    {
        QTest::addColumn<QString>("change"); // E1 on the employee screen's set
        QTest::addColumn<QString>("end");    // how the pay record's editing ends
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("serials");
        QTest::newRow("number changed, saved") << "number" << "post" << "E9" << "";
        QTest::newRow("number changed, cancelled") << "number" << "cancel" << "E9" << "";
        QTest::newRow("deleted, saved") << "delete" << "post" << "E2" << "S21";
        QTest::newRow("deleted, cancelled") << "delete" << "cancel" << "E2" << "S21";
        QTest::newRow("deleted, pay record deleted") << "delete" << "remove" << "E2" << "S21";
    }
    void editedDetailFollowsTheMasterWhenEditingEnds()
    {
        QFETCH(QString, change);
        QFETCH(QString, end);
        QFETCH(QString, current);
        QFETCH(QString, serials);
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        fillPayroll(db);
        TwoScreens t;
        t.money->edit();
        write(*t.money, "m_u1", QStringLiteral("7"));
        QVERIFY(t.staff->keySearch(QStringLiteral("u_number"), QStringLiteral("E1")));
        if (change == QLatin1String("delete")) {
            t.staff->remove();
        } else {
            t.staff->edit();
            write(*t.staff, "u_number", QStringLiteral("E9"));
            t.staff->post();
        }
        QCOMPARE(str(*t.users, "u_number"), current);
        QCOMPARE(t.money->state(), DataSetState::Edit);
        QCOMPARE(str(*t.money, "m_sn"), QStringLiteral("S11"));
        QCOMPARE(str(*t.money, "m_u1"), QStringLiteral("7"));

        if (end == QLatin1String("post"))
            t.money->post();
        else if (end == QLatin1String("cancel"))
            t.money->cancel();
        else
            t.money->remove();
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM m_money WHERE m_sn='S11' AND m_u1=7")).toInt(),
                 end == QLatin1String("post") ? 1 : 0);
        QCOMPARE(t.serials().join(QLatin1Char(',')), serials);
        QCOMPARE(t.money->currentIndex(), serials.isEmpty() ? -1 : 0);
        if (!serials.isEmpty())
            QCOMPARE(str(*t.money, "m_sn"), serials.section(QLatin1Char(','), 0, 0));
    }

    void lastRowDeletedElsewhereLeavesNoCurrentRow()
    {
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        exec(db, QStringLiteral("INSERT INTO t_user (u_number) VALUES ('E1')"));
        TwoScreens t;
        t.staff->remove();
        QVERIFY(t.users->isEmpty());
        QCOMPARE(t.users->currentIndex(), -1);
        QVERIFY(t.users->bof() && t.users->eof());
        QVERIFY(t.money->isEmpty());
    }

    void saveOfOtherColumnsKeepsTheOtherChange_data()
    {
        QTest::addColumn<bool>("byProgram"); // the other change: another program, or the employee screen's set
        QTest::newRow("changed by the other data set") << false;
        QTest::newRow("changed by another program") << true;
    }
    void saveOfOtherColumnsKeepsTheOtherChange()
    {
        QFETCH(bool, byProgram);
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        fillPayroll(db);
        TwoScreens t;
        t.users->edit();
        write(*t.users, "u_title", QStringLiteral("經理"));
        if (byProgram) {
            exec(db, QStringLiteral("UPDATE t_user SET u_name='丁' WHERE u_number='E1'"));
        } else {
            QVERIFY(t.staff->keySearch(QStringLiteral("u_number"), QStringLiteral("E1")));
            t.staff->edit();
            write(*t.staff, "u_name", QStringLiteral("丁"));
            t.staff->post();
            // The set being edited keeps what was typed and what it showed.
            QCOMPARE(t.users->state(), DataSetState::Edit);
            QCOMPARE(str(*t.users, "u_title"), QStringLiteral("經理"));
            QCOMPARE(str(*t.users, "u_name"), QStringLiteral("甲"));
        }
        t.users->post();
        QCOMPARE(scalar(db, QStringLiteral("SELECT u_name || u_title FROM t_user WHERE u_number='E1'")).toString(),
                 QStringLiteral("丁經理"));
        if (!byProgram) {
            QCOMPARE(str(*t.users, "u_name"), QStringLiteral("丁"));
            QCOMPARE(str(*t.staff, "u_title"), QStringLiteral("經理"));
        }
    }

    void staleSaveIsRefusedThenWrites_data()
    {
        QTest::addColumn<bool>("byProgram");
        QTest::addColumn<bool>("againByMove"); // saved again by a move (each move saves) or by save
        QTest::newRow("changed by the other data set, saved again") << false << false;
        QTest::newRow("changed by the other data set, moved on") << false << true;
        QTest::newRow("changed by another program, saved again") << true << false;
        QTest::newRow("changed by another program, moved on") << true << true;
    }
    void staleSaveIsRefusedThenWrites()
    {
        QFETCH(bool, byProgram);
        QFETCH(bool, againByMove);
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        fillPayroll(db);
        TwoScreens t;
        t.users->edit();
        write(*t.users, "u_name", QStringLiteral("戊"));
        if (byProgram) {
            exec(db, QStringLiteral("UPDATE t_user SET u_name='丁', u_title='主任' WHERE u_number='E1'"));
        } else {
            QVERIFY(t.staff->keySearch(QStringLiteral("u_number"), QStringLiteral("E1")));
            t.staff->edit();
            write(*t.staff, "u_name", QStringLiteral("丁"));
            write(*t.staff, "u_title", QStringLiteral("主任"));
            t.staff->post();
        }
        const auto refusedSave = [&] { againByMove ? t.users->next() : t.users->post(); };
        // The other value of the field typed here is said: on screen it shows what was typed.
        QCOMPARE(errorOf(refusedSave), QString(kChangedElsewhere).replace(QStringLiteral("沒有存檔。"),
                                                                          QStringLiteral("沒有存檔：「u_name」別處已存為「丁」。")));
        // Nothing written; the stored values read again beside the typed one.
        QCOMPARE(scalar(db, QStringLiteral("SELECT u_name FROM t_user WHERE u_number='E1'")).toString(), QStringLiteral("丁"));
        QCOMPARE(t.users->state(), DataSetState::Edit);
        QCOMPARE(str(*t.users, "u_number"), QStringLiteral("E1"));
        QCOMPARE(str(*t.users, "u_name"), QStringLiteral("戊"));
        QCOMPARE(str(*t.users, "u_title"), QStringLiteral("主任"));
        QVERIFY(t.users->isModified());
        // Saving again writes the typed value, over the other change of that column only.
        refusedSave();
        QCOMPARE(scalar(db, QStringLiteral("SELECT u_name || u_title FROM t_user WHERE u_number='E1'")).toString(),
                 QStringLiteral("戊主任"));
        QCOMPARE(t.users->state(), DataSetState::Browse);
        QCOMPARE(str(*t.users, "u_number"), againByMove ? QStringLiteral("E2") : QStringLiteral("E1"));
        QVERIFY(t.staff->keySearch(QStringLiteral("u_number"), QStringLiteral("E1")));
        QCOMPARE(str(*t.staff, "u_name") + str(*t.staff, "u_title"), QStringLiteral("戊主任"));
    }

    // The typed values of a row deleted elsewhere are kept as a new row; its next save asks
    // first whether to store it again, and only "store" brings the row back.
    void saveOfRowDeletedElsewhereKeepsTheTypedRow_data()
    {
        QTest::addColumn<bool>("byProgram");
        QTest::addColumn<QString>("answer"); // to the question at the next save; "" for no hook
        QTest::addColumn<bool>("byMove");    // that save made by a move, not by post
        QTest::newRow("deleted by the other data set, stored again") << false << "store" << false;
        QTest::newRow("deleted by another program, stored again by a move") << true << "store" << true;
        QTest::newRow("dropped") << false << "drop" << false;
        QTest::newRow("dropped by a move") << true << "drop" << true;
        QTest::newRow("cancelled") << false << "cancel" << false;
        QTest::newRow("cancelled move") << true << "cancel" << true;
        QTest::newRow("nobody to ask: stored") << false << "" << false;
    }
    void saveOfRowDeletedElsewhereKeepsTheTypedRow()
    {
        QFETCH(bool, byProgram);
        QFETCH(QString, answer);
        QFETCH(bool, byMove);
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        fillPayroll(db);
        TwoScreens t;
        int asked = 0;
        if (!answer.isEmpty())
            t.users->onStoreAgain = [&](DataSet& ds) {
                ++asked;
                // Asked with the typed row current.
                if (str(ds, "u_title") != QStringLiteral("經理"))
                    qFatal("asked about another row");
                return answer == QLatin1String("store") ? DataSet::StoreAgain::Store
                    : answer == QLatin1String("drop")   ? DataSet::StoreAgain::Drop
                                                        : DataSet::StoreAgain::Cancel;
            };
        t.users->edit();
        write(*t.users, "u_title", QStringLiteral("經理"));
        if (byProgram) {
            exec(db, QStringLiteral("DELETE FROM t_user WHERE u_number='E1'"));
        } else {
            QVERIFY(t.staff->keySearch(QStringLiteral("u_number"), QStringLiteral("E1")));
            t.staff->remove();
            QCOMPARE(t.users->state(), DataSetState::Edit);
            QCOMPARE(numbers(*t.users), (QStringList{QStringLiteral("E1"), QStringLiteral("E2"), QStringLiteral("E3")}));
        }
        const auto save = [&] { byMove ? t.users->next() : t.users->post(); };
        QCOMPARE(errorOf(save), kDeletedElsewhere);
        QCOMPARE(asked, 0); // the refusal itself asks nothing
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM t_user")).toInt(), 2);
        // What the row showed, the typed title included, is now a new row in its place.
        QCOMPARE(t.users->state(), DataSetState::Insert);
        QCOMPARE(t.users->currentIndex(), 0);
        QCOMPARE(t.users->presentedCount(), 3);
        QCOMPARE(str(*t.users, "u_number") + str(*t.users, "u_name") + str(*t.users, "u_title"), QStringLiteral("E1甲經理"));
        QCOMPARE(str(*t.users, "u_sn"), QString());

        if (answer == QLatin1String("cancel")) {
            QVERIFY(aborted(save));
            QCOMPARE(asked, 1);
            // Nothing stored, nothing dropped, nothing moved: asked again at the next save.
            QCOMPARE(t.users->state(), DataSetState::Insert);
            QCOMPARE(str(*t.users, "u_title"), QStringLiteral("經理"));
            QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM t_user")).toInt(), 2);
            t.users->onStoreAgain = [&](DataSet&) { ++asked; return DataSet::StoreAgain::Drop; };
            save();
            QCOMPARE(asked, 2);
            QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM t_user")).toInt(), 2);
            return;
        }
        save();
        QCOMPARE(asked, answer.isEmpty() ? 0 : 1);
        QCOMPARE(t.users->state(), DataSetState::Browse);
        if (answer == QLatin1String("drop")) {
            QCOMPARE(scalar(db, QStringLiteral("SELECT group_concat(u_number) FROM t_user")).toString(), QStringLiteral("E3,E2"));
            QCOMPARE(numbers(*t.users), (QStringList{QStringLiteral("E2"), QStringLiteral("E3")}));
            QCOMPARE(numbers(*t.staff), (QStringList{QStringLiteral("E3"), QStringLiteral("E2")}));
            QCOMPARE(str(*t.users, "u_number"), byMove ? QStringLiteral("E3") : QStringLiteral("E2"));
            return;
        }
        QCOMPARE(scalar(db, QStringLiteral("SELECT u_sn || u_number || u_name || u_title FROM t_user WHERE u_number='E1'")).toString(),
                 QStringLiteral("4E1甲經理"));
        QCOMPARE(numbers(*t.users), (QStringList{QStringLiteral("E1"), QStringLiteral("E2"), QStringLiteral("E3")}));
        QCOMPARE(numbers(*t.staff), (QStringList{QStringLiteral("E3"), QStringLiteral("E2"), QStringLiteral("E1")}));
        // A row stored again asks nothing at its later saves.
        t.users->first();
        t.users->edit();
        write(*t.users, "u_lv", QStringLiteral("三等"));
        t.users->post();
        QCOMPARE(asked, answer.isEmpty() ? 0 : 1);
        QCOMPARE(scalar(db, QStringLiteral("SELECT u_lv FROM t_user WHERE u_number='E1'")).toString(), QStringLiteral("三等"));
    }

    // The payroll screen's own employee renumbered: its pay records, left while the number was
    // typed, come back moved with the save.
    void masterRenumberedTakesItsDetailRows()
    {
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        fillPayroll(db);
        Payroll p;
        p.users->setReferencedBy(QStringLiteral("u_number"), QStringLiteral("m_money"), QStringLiteral("m_number"));
        p.users->onRenumber = [](const QString&, const QString&, int) { return DataSet::Renumber::Move; };
        p.users->edit();
        write(*p.users, "u_number", QStringLiteral("E9"));
        QCOMPARE(p.serials(), QStringList());
        p.users->post();
        QCOMPARE(p.serials(), (QStringList{QStringLiteral("S11"), QStringLiteral("S12")}));
        QCOMPARE(str(*p.money, "m_sn"), QStringLiteral("S11"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM m_money WHERE m_number='E9'")).toInt(), 2);
        // Stored under the new number, they are found and saved as any other.
        QVERIFY(p.money->keySearch(QStringLiteral("m_sn"), QStringLiteral("S12")));
        p.money->edit();
        write(*p.money, "m_u1", QStringLiteral("120"));
        p.money->post();
        QCOMPARE(scalar(db, QStringLiteral("SELECT m_number || m_u1 FROM m_money WHERE m_sn='S12'")).toString(), QStringLiteral("E9120.0"));
    }

    // The refusals name how the row is saved on its screen.
    void refusalsSayHowToSaveAgain()
    {
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        fillPayroll(db);
        TwoScreens t;
        t.users->setSaveWording(QStringLiteral("換到別位員工"));
        t.users->edit();
        write(*t.users, "u_title", QStringLiteral("經理"));
        exec(db, QStringLiteral("UPDATE t_user SET u_title='主任' WHERE u_number='E1'"));
        const QString changed = errorOf([&] { t.users->next(); });
        QVERIFY2(changed.endsWith(QStringLiteral("再換到別位員工就會寫入您輸入的值")), qPrintable(changed));
        exec(db, QStringLiteral("DELETE FROM t_user WHERE u_number='E1'"));
        const QString deleted = errorOf([&] { t.users->next(); });
        QVERIFY2(deleted.contains(QStringLiteral("再換到別位員工時，會問您")), qPrintable(deleted));
        QVERIFY2(!changed.contains(QStringLiteral("存檔一次")) && !deleted.contains(QStringLiteral("存檔一次")), qPrintable(deleted));
    }

    // Renumbering an employee whose number pay records carry: moved along in the same
    // transaction, kept, or the save called off, as answered.
    void renumberingAsksAboutReferringRows_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("answer");     // "move", "keep", "cancel"
        QTest::addColumn<QString>("asked");      // "from to count", or "" when not asked
        QTest::addColumn<QString>("elsewhere");  // SQL run by another program before the save
        QTest::addColumn<QString>("stored");     // m_money afterwards: m_number of S11,S12,S21,S91
        QTest::addColumn<QString>("shown");      // the payroll screen's serials afterwards
        QTest::newRow("moved") << "E1" << "E9" << "move" << "E1 E9 2" << "" << "E9,E9,E2,X9" << "S11,S12";
        QTest::newRow("kept") << "E1" << "E9" << "keep" << "E1 E9 2" << "" << "E1,E1,E2,X9" << "";
        QTest::newRow("cancelled") << "E1" << "E9" << "cancel" << "E1 E9 2" << "" << "E1,E1,E2,X9" << "S11,S12";
        QTest::newRow("a record added by another program moves too")
            << "E1" << "E9" << "move" << "E1 E9 3" << "INSERT INTO m_money (m_number, m_sn) VALUES ('E1', 'S13')"
            << "E9,E9,E2,X9" << "S11,S12,S13";
        QTest::newRow("no pay records: not asked") << "E3" << "E7" << "move" << "" << "" << "E1,E1,E2,X9" << "S11,S12";
        QTest::newRow("emptied number: not asked") << "E1" << "" << "move" << "" << "" << "E1,E1,E2,X9" << "";
        // The employee's save refused: the pay records stay, as the transaction had none of it.
        QTest::newRow("employee changed elsewhere: nothing moved")
            << "E1" << "E9" << "move" << "E1 E9 2" << "UPDATE t_user SET u_number='E5' WHERE u_number='E1'"
            << "E1,E1,E2,X9" << "";
    }
    void renumberingAsksAboutReferringRows()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, answer);
        QFETCH(QString, asked);
        QFETCH(QString, elsewhere);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        fillPayroll(db);
        TwoScreens t; // staff renumbers; the payroll pair (users, money) shows E1 and its records
        QStringList questions;
        t.staff->setReferencedBy(QStringLiteral("u_number"), QStringLiteral("m_money"), QStringLiteral("m_number"));
        t.staff->onRenumber = [&](const QString& f, const QString& n, int rows) {
            questions << QStringLiteral("%1 %2 %3").arg(f, n).arg(rows);
            return answer == QLatin1String("move") ? DataSet::Renumber::Move
                : answer == QLatin1String("keep")  ? DataSet::Renumber::Keep
                                                   : DataSet::Renumber::Cancel;
        };
        QVERIFY(t.staff->keySearch(QStringLiteral("u_number"), from));
        t.staff->edit();
        write(*t.staff, "u_number", to);
        if (!elsewhere.isEmpty())
            exec(db, elsewhere);
        bool refused = false;
        if (answer == QLatin1String("cancel")) {
            QVERIFY(aborted([&] { t.staff->post(); }));
            QCOMPARE(t.staff->state(), DataSetState::Edit);
            QCOMPARE(str(*t.staff, "u_number"), to);
        } else {
            refused = !errorOf([&] { t.staff->post(); }).isEmpty();
            QCOMPARE(refused, elsewhere.startsWith(QLatin1String("UPDATE")));
        }
        QCOMPARE(questions, asked.isEmpty() ? QStringList() : QStringList{asked});
        QCOMPARE(scalar(db, QStringLiteral("SELECT group_concat(m_number) FROM (SELECT m_number FROM m_money"
                                           " WHERE m_sn IN ('S11','S12','S21','S91') ORDER BY m_sn)")).toString(),
                 stored);
        const bool employeeSaved = answer != QLatin1String("cancel") && !refused;
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM t_user WHERE u_number='%1'").arg(to)).toInt(),
                 employeeSaved ? 1 : 0);
        if (from == QLatin1String("E1") && !refused) {
            // The payroll screen's employee is the renumbered one (or still E1 when called off),
            // and its pay records are the ones its number now carries.
            QCOMPARE(str(*t.users, "u_number"), employeeSaved ? to : from);
            QCOMPARE(t.serials().join(QLatin1Char(',')), shown);
        }
    }
    void rowDeletedElsewhereWhileEditedLeavesWhenEditingEnds_data()
    {
        QTest::addColumn<bool>("byDelete"); // ended by delete here, or by a cancel
        QTest::newRow("cancel") << false;
        QTest::newRow("delete") << true;
    }
    void rowDeletedElsewhereWhileEditedLeavesWhenEditingEnds()
    {
        QFETCH(bool, byDelete);
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        fillPayroll(db);
        TwoScreens t;
        t.users->next(); // E2
        t.users->edit();
        write(*t.users, "u_title", QStringLiteral("經理"));
        QVERIFY(t.staff->keySearch(QStringLiteral("u_number"), QStringLiteral("E2")));
        t.staff->remove();
        QCOMPARE(str(*t.users, "u_title"), QStringLiteral("經理"));
        byDelete ? t.users->remove() : t.users->cancel();
        QCOMPARE(t.users->state(), DataSetState::Browse);
        QCOMPARE(numbers(*t.users), (QStringList{QStringLiteral("E1"), QStringLiteral("E3")}));
        QCOMPARE(str(*t.users, "u_number"), QStringLiteral("E3"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT group_concat(u_number) FROM t_user")).toString(), QStringLiteral("E3,E1"));
    }

    void deleteOfRowChangedByAnotherProgram_data()
    {
        QTest::addColumn<QString>("otherChange");
        QTest::addColumn<bool>("refused");
        QTest::newRow("changed: refused, shown, deleted by a second delete") << "UPDATE t_user SET u_add1=5 WHERE u_number='E1'" << true;
        QTest::newRow("deleted already: it leaves") << "DELETE FROM t_user WHERE u_number='E1'" << false;
    }
    void deleteOfRowChangedByAnotherProgram()
    {
        QFETCH(QString, otherChange);
        QFETCH(bool, refused);
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        fillPayroll(db);
        TwoScreens t;
        exec(db, otherChange);
        if (refused) {
            QCOMPARE(errorOf([&] { t.users->remove(); }), kChangedElsewhereNotDeleted);
            QCOMPARE(str(*t.users, "u_add1"), QStringLiteral("5"));
            QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM t_user")).toInt(), 3);
            QVERIFY(t.staff->keySearch(QStringLiteral("u_number"), QStringLiteral("E1")));
            QCOMPARE(str(*t.staff, "u_add1"), QStringLiteral("5"));
        }
        t.users->remove();
        QCOMPARE(numbers(*t.users), (QStringList{QStringLiteral("E2"), QStringLiteral("E3")}));
        QCOMPARE(numbers(*t.staff), (QStringList{QStringLiteral("E3"), QStringLiteral("E2")}));
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM t_user")).toInt(), 2);
    }

    // ---- key search ----

    void keySearch_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hit"); // empty: not found
        QTest::newRow("first in ascending order") << "E01,E001,F0" << "E0" << "E001";
        QTest::newRow("prefix among A10 A2 B1") << "A2,B1,A10" << "A" << "A10";
        QTest::newRow("whole key") << "A2,B1,A10" << "B1" << "B1";
        QTest::newRow("miss") << "A2,B1" << "C" << "";
        QTest::newRow("case matters") << "a1" << "A" << "";
        QTest::newRow("empty text misses") << "A2,B1" << "" << "";
        QTest::newRow("empty text finds empty key") << "A2,,B1" << "" << "";
        QTest::newRow("null never matches") << "A2,NULL" << "" << "";
        QTest::newRow("blank kept") << "A 1,A1" << "A " << "A 1";
        QTest::newRow("apostrophe") << "O'Neil,Ox" << "O'" << "O'Neil";
        QTest::newRow("wildcards are literal") << "A%1,A11" << "A%" << "A%1";
    }
    void keySearch()
    {
        QFETCH(QString, keys);
        QFETCH(QString, text);
        QFETCH(QString, hit);
        testsupport::WorkDir dir;
        const QString db = dir.makeEmptyDb();
        int n = 0;
        for (const QString& k : keys.split(QLatin1Char(','))) {
            const QString value = k == QLatin1String("NULL") ? k : QLatin1Char('\'') + QString(k).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
            exec(db, QStringLiteral("INSERT INTO t_user (u_name, u_number) VALUES ('%1', %2)").arg(++n).arg(value));
        }
        auto set = tableSet(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
        set->open();
        set->last();
        const int before = set->currentIndex();
        const bool found = set->keySearch(QStringLiteral("u_number"), text);
        const bool emptyKeyCase = QTest::currentDataTag() == QLatin1String("empty text finds empty key");
        QCOMPARE(found, !hit.isEmpty() || emptyKeyCase);
        if (found)
            QCOMPARE(str(*set, "u_number"), hit);
        else
            QCOMPARE(set->currentIndex(), before);
        if (emptyKeyCase)
            QCOMPARE(str(*set, "u_name"), QStringLiteral("2"));
    }

    // On a detail the hit is the first matching key among the shown master's rows, even when
    // another master's rows hold lower matching keys.
    void keySearchOnDetail_data()
    {
        QTest::addColumn<QString>("employee");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hit"); // empty: not found
        QTest::newRow("first overall is the shown one's") << "E1" << "S" << "S11";
        QTest::newRow("lower keys of another employee") << "E2" << "S" << "S21";
        QTest::newRow("only another employee's match") << "E2" << "S1" << "";
        QTest::newRow("whole key of another employee") << "E1" << "S21" << "";
        QTest::newRow("employee without rows") << "E3" << "S" << "";
        QTest::newRow("second of the shown one's") << "E1" << "S12" << "S12";
    }
    void keySearchOnDetail()
    {
        QFETCH(QString, employee);
        QFETCH(QString, text);
        QFETCH(QString, hit);
        testsupport::WorkDir dir;
        fillPayroll(dir.makeEmptyDb());
        Payroll p;
        QVERIFY(p.users->keySearch(QStringLiteral("u_number"), employee));
        p.money->last();
        const QString before = str(*p.money, "m_sn");
        QCOMPARE(p.money->keySearch(QStringLiteral("m_sn"), text), !hit.isEmpty());
        QCOMPARE(str(*p.money, "m_sn"), hit.isEmpty() ? before : hit);
        QCOMPARE(str(*p.users, "u_number"), employee); // the master never moves for it
    }

    void keySearchOnDetailSeesOwnPosts()
    {
        testsupport::WorkDir dir;
        fillPayroll(dir.makeEmptyDb());
        Payroll p;
        QVERIFY(p.money->keySearch(QStringLiteral("m_sn"), QStringLiteral("S12")));
        // Rows the data set posts show in the search.
        p.money->insert();
        p.money->fieldByName(QStringLiteral("m_sn"))->setAsString(QStringLiteral("S10"));
        p.money->post();
        p.money->last();
        QVERIFY(p.money->keySearch(QStringLiteral("m_sn"), QStringLiteral("S1")));
        QCOMPARE(str(*p.money, "m_sn"), QStringLiteral("S10"));
        p.money->remove();
        QVERIFY(p.money->keySearch(QStringLiteral("m_sn"), QStringLiteral("S1")));
        QCOMPARE(str(*p.money, "m_sn"), QStringLiteral("S11"));
        // Master search moves the detail along.
        QVERIFY(p.users->keySearch(QStringLiteral("u_number"), QStringLiteral("E2")));
        QCOMPARE(p.serials(), QStringList{QStringLiteral("S21")});
    }

    void queryWithTextParameter()
    {
        testsupport::WorkDir dir;
        fillPayroll(dir.makeEmptyDb());
        DataSet q(QStringLiteral("ADOQuery1"), DataSet::Kind::Query);
        q.setConnectionString(kConnectionString);
        q.setSql(QStringLiteral("SELECT * FROM t_user INNER JOIN m_money ON t_user.u_number = m_money.m_number  WHERE m_money.m_sn=:usersn"));
        q.setParameter(QStringLiteral("usersn"), QStringLiteral("S21"));
        q.open();
        QCOMPARE(q.presentedCount(), 1);
        QCOMPARE(str(q, "u_name"), QStringLiteral("乙"));
        QCOMPARE(q.fieldByName(QStringLiteral("m_u1"))->kind(), FieldKind::Double);
        q.close();
        q.setParameter(QStringLiteral("usersn"), QStringLiteral("x' OR '1'='1"));
        q.open();
        QCOMPARE(q.presentedCount(), 0);
        QCOMPARE(errorOf([&] { q.edit(); }), QStringLiteral("ADOQuery1: Cannot modify a read-only dataset"));
    }
};

QTEST_GUILESS_MAIN(TestDataSet)
#include "test_dataset.moc"
