// The employee screen driven with keys and clicks, checked on screen and in the database file.
#include "app/application.h"
#include "app/TMain_p.h"
#include "controls/messagebox.h"
#include "controls/sound.h"
#include "screens/TAcc_p.h"
#include "screens/TUser_p.h"
#include "testsupport.h"
#include "tools/sample/dbmaker.h"
#include "typing.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>

using controls::BoxKind;
using controls::BoxRecorder;
using testsupport::exec;
using testsupport::scalar;
using testsupport::typeText;

namespace {

app::Application* theApp() { return static_cast<app::Application*>(qApp); }

const QString kThreeEmployees = QStringLiteral(
    "INSERT INTO t_user (u_name, u_number, u_title, u_indate, u_add1) VALUES"
    " ('陳美玲', 'A2', '會計', '2020-03-01 00:00:00', 12.5),"
    " ('林志明', 'B1', '業務', '2021-07-15 00:00:00', NULL),"
    " ('王小華', 'A10', '經理', '2019-01-02 00:00:00', 3)");

// Starts the application on a new database in dir holding rows (a file that may only be read
// when readOnly) and shows the employee screen; the database's path.
QString startOnEmployeeScreen(const testsupport::WorkDir& dir, const QString& rows, bool readOnly = false)
{
    const QString db = dir.makeEmptyDb();
    if (!rows.isEmpty())
        exec(db, rows);
    if (readOnly)
        QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    theApp()->start();
    QTest::mouseClick(tMain->Button1, Qt::LeftButton);
    TUser->activateWindow();
    if (!QTest::qWaitForWindowActive(TUser))
        qWarning("the employee screen did not become active");
    return db;
}

// The application started on a small database, showing the employee screen.
struct Screen {
    testsupport::WorkDir dir;
    BoxRecorder boxes;
    QString db;
    explicit Screen(const QString& rows = kThreeEmployees, bool readOnly = false) : db(startOnEmployeeScreen(dir, rows, readOnly)) {}
    ~Screen() { theApp()->destroyScreens(); }
    QString number() const { return TUser->DBEdit2->text(); }
    int rows() const { return scalar(db, QStringLiteral("SELECT count(*) FROM t_user")).toInt(); }
    QStringList errors() const { return boxes.texts(BoxKind::Error); }
};

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

void typeInto(QWidget* w, const QString& text)
{
    w->setFocus(Qt::OtherFocusReason);
    typeText(w, text);
}

void enter(QWidget* w, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QTest::keyClick(w, Qt::Key_Return, m);
    QCoreApplication::processEvents(); // the posted Tab
}

// The stored rows as "name number date" lines, in u_sn order.
QString storedEmployees(const QString& db)
{
    return scalar(db, QStringLiteral("SELECT group_concat(u_name || ' ' || u_number || ' ' || u_indate, '; ')"
                                     " FROM (SELECT * FROM t_user ORDER BY u_sn)")).toString();
}
const QString kStoredEmployees = QStringLiteral(
    "陳美玲 A2 2020-03-01 00:00:00; 林志明 B1 2021-07-15 00:00:00; 王小華 A10 2019-01-02 00:00:00");

// Makes cell current in the grid (the employee screen's unless given), opens its editor with F2
// and types text over its content; the editor.
QWidget* openCell(const QModelIndex& cell, const QString& text, controls::DBGrid* grid = nullptr)
{
    if (!grid)
        grid = TUser->DBGrid1;
    grid->setFocus(Qt::OtherFocusReason);
    grid->setCurrentIndex(cell);
    QTest::keyClick(grid, Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    if (!editor || editor == grid || grid->indexWidget(cell) != editor)
        qFatal("no cell editor opened");
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    typeText(editor, text);
    return editor;
}

// The grid column that shows a field.
int gridColumn(const controls::DBGrid* grid, const QString& fieldName)
{
    for (int c = 0; c < grid->gridModel()->columnCount(); ++c)
        if (grid->gridModel()->fieldAt(c)->fieldName() == fieldName)
            return c;
    qFatal("no grid column for %s", qPrintable(fieldName));
}

// A character outside the Basic Multilingual Plane, in Big5 terms one Chinese character.
const QString kOutsideBmp = QString::fromUcs4(U"\U0002000B");

// One way of leaving the focused grid cell (the rows of the grid tests).
void leaveCellBy(const QString& way)
{
    auto* grid = TUser->DBGrid1;
    QWidget* focus = QApplication::focusWidget();
    if (way == QLatin1String("Tab"))
        QTest::keyClick(focus, Qt::Key_Tab);
    else if (way == QLatin1String("Shift+Tab"))
        QTest::keyClick(focus, Qt::Key_Backtab, Qt::ShiftModifier);
    else if (way == QLatin1String("Up"))
        QTest::keyClick(focus, Qt::Key_Up);
    else if (way == QLatin1String("Down"))
        QTest::keyClick(focus, Qt::Key_Down);
    else if (way == QLatin1String("Enter"))
        QTest::keyClick(focus, Qt::Key_Return);
    else if (way == QLatin1String("click on another row"))
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->gridModel()->index(0, 5)).center());
    else if (way == QStringLiteral("click on 下一頁"))
        click(TUser->Button3);
    else if (way == QStringLiteral("click into 員工姓名"))
        click(TUser->DBEdit1);
    else
        qFatal("unknown way out: %s", qPrintable(way));
    QCoreApplication::processEvents();
}

// While it lives, the real message boxes run, and each is answered with Enter as a clerk
// would; their captions and texts are kept.
struct BoxAnswerer {
    QStringList captions;
    QStringList texts;
    QTimer timer;
    BoxAnswerer()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isActiveWindow())
                return;
            captions << box->windowTitle();
            texts << box->text();
            QTest::keyClick(box, Qt::Key_Return);
        });
        timer.start();
    }
};

// The 員工姓名 cell of the grid's first row opened ("grid") or the box named where, focused;
// typeOver: before typed over its content first.
QLineEdit* pasteTarget(const QString& where, const QString& before, bool typeOver)
{
    if (where == QLatin1String("grid"))
        return static_cast<QLineEdit*>(openCell(TUser->DBGrid1->gridModel()->index(0, 0), before));
    QLineEdit* box = TUser->findChild<controls::DBEdit*>(where);
    box->setFocus(Qt::OtherFocusReason);
    if (typeOver) {
        box->selectAll();
        typeText(box, before);
    }
    return box;
}

// What a paste left: the text shown at once, whether it beeped, and the same text stored by 存檔.
void expectPastedAndStored(Screen& s, QLineEdit* box, const QString& where, const QString& taken, bool beeped, bool beeps)
{
    QCOMPARE(box->text(), taken);
    QCOMPARE(beeped, beeps);
    if (where == QLatin1String("grid"))
        QTest::keyClick(box, Qt::Key_Return);
    click(TUser->Button11);
    QVERIFY(s.errors().isEmpty());
    QCOMPARE(scalar(s.db, QStringLiteral("SELECT u_name FROM t_user WHERE u_sn=1")).toString(), taken);
}

} // namespace

class TestEmployee : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void showsFieldsRightAlignedUntilFocused()
    {
        Screen s;
        QCOMPARE(TUser->DBEdit1->text(), QStringLiteral("陳美玲"));
        QCOMPARE(TUser->DBEdit9->text(), QStringLiteral("2020/3/1"));
        QCOMPARE(TUser->DBEdit7->text(), QStringLiteral("12.5"));
        QVERIFY(TUser->DBEdit1->alignment() & Qt::AlignRight);
        TUser->DBEdit1->setFocus(Qt::TabFocusReason);
        QVERIFY(TUser->DBEdit1->alignment() & Qt::AlignLeft);
        QCOMPARE(TUser->windowTitle(), QStringLiteral("TUser"));
    }

    void navigation()
    {
        Screen s;
        click(TUser->Button2); // 上一頁 on the first row
        click(TUser->Button2);
        QCOMPARE(s.number(), QStringLiteral("A2"));
        click(TUser->Button3);
        QCOMPARE(s.number(), QStringLiteral("B1"));
        click(TUser->Button4);
        QCOMPARE(s.number(), QStringLiteral("A10"));
        click(TUser->Button3); // 下一頁 on the last row
        click(TUser->Button3);
        QCOMPARE(s.number(), QStringLiteral("A10"));
        click(TUser->Button1);
        QCOMPARE(s.number(), QStringLiteral("A2"));
        QCOMPARE(TUser->DBGrid1->currentIndex().row(), 0);
        QVERIFY(s.boxes.boxes.empty());
    }

    void navigationOnEmptyTable()
    {
        Screen s{QString()};
        for (QWidget* b : {TUser->Button1, TUser->Button2, TUser->Button3, TUser->Button4})
            click(b);
        QVERIFY(s.boxes.boxes.empty());
        QCOMPARE(TUser->DBEdit1->text(), QString());
        click(TUser->Button6);
        QCOMPARE(s.errors(), QStringList{QStringLiteral("ADOTable1: Cannot perform this operation on an empty dataset.")});
    }

    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hit"); // empty: the not-found box
        QTest::newRow("prefix finds A10 before A2") << "A" << "A10";
        QTest::newRow("whole number") << "B1" << "B1";
        QTest::newRow("miss") << "C" << "";
        QTest::newRow("empty text") << "" << "";
        QTest::newRow("lower case differs") << "a" << "";
    }
    void search()
    {
        QFETCH(QString, text);
        QFETCH(QString, hit);
        Screen s;
        click(TUser->Button3); // on B1
        typeInto(TUser->Edit1, text);
        // Enter moves to the search button, a second Enter presses it.
        enter(TUser->Edit1);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(TUser->Button7));
        QTest::keyClick(TUser->Button7, Qt::Key_Return);
        if (hit.isEmpty()) {
            QCOMPARE(s.boxes.boxes.size(), size_t(1));
            QCOMPARE(s.boxes.boxes[0].kind, BoxKind::NotFound);
            QCOMPARE(s.boxes.boxes[0].text, QStringLiteral("找不到編號"));
            QCOMPARE(s.boxes.boxes[0].caption, QStringLiteral("Quorvel"));
            QCOMPARE(s.number(), QStringLiteral("B1"));
        } else {
            QVERIFY(s.boxes.boxes.empty());
            QCOMPARE(s.number(), hit);
            QCOMPARE(TUser->DBGrid1->currentIndex().row(), hit == QLatin1String("A10") ? 2 : 1);
        }
        QCOMPARE(TUser->Edit1->text(), text);
    }

    void addTypeSaveAndSaveAgain()
    {
        Screen s;
        click(TUser->Button5);
        QCOMPARE(TUser->DBEdit1->text(), QString());
        QCOMPARE(TUser->DBGrid1->gridModel()->rowCount(), 4);
        typeInto(TUser->DBEdit1, QStringLiteral("張三"));
        enter(TUser->DBEdit1);
        typeText(TUser->DBEdit2, QStringLiteral("C7"));
        enter(TUser->DBEdit2);
        typeText(TUser->DBEdit3, QStringLiteral("司機"));
        typeInto(TUser->DBEdit9, QStringLiteral("2026/2/3"));
        click(TUser->Button11);
        QVERIFY(s.errors().isEmpty());
        QCOMPARE(s.rows(), 4);
        QCOMPARE(scalar(s.db, QStringLiteral("SELECT u_name || u_number || u_title || u_indate FROM t_user WHERE u_sn=4")).toString(),
                 QStringLiteral("張三C7司機2026-02-03 00:00:00"));
        QCOMPARE(TUser->DBGrid1->currentIndex().row(), 3);
        click(TUser->Button11);
        QCOMPARE(s.errors(), QStringList{QStringLiteral("ADOTable1: Dataset not in edit or insert mode.")});
        QCOMPARE(s.rows(), 4);
    }

    void addThenMoveWithoutTyping()
    {
        Screen s;
        click(TUser->Button5);
        click(TUser->Button1);
        QCOMPARE(s.rows(), 3);
        QCOMPARE(TUser->DBGrid1->gridModel()->rowCount(), 3);
        QCOMPARE(s.number(), QStringLiteral("A2"));
    }

    void typedChangeIsStoredByAMove()
    {
        Screen s;
        typeInto(TUser->DBEdit3, QStringLiteral("X"));
        click(TUser->Button3); // the click leaves the box, writing it, then the move saves
        QCOMPARE(scalar(s.db, QStringLiteral("SELECT u_title FROM t_user WHERE u_number='A2'")).toString(), QStringLiteral("會計X"));
        QCOMPARE(s.number(), QStringLiteral("B1"));
    }

    void deletes()
    {
        Screen s;
        click(TUser->Button3);
        click(TUser->Button5);
        typeInto(TUser->DBEdit2, QStringLiteral("N1"));
        click(TUser->Button6); // drops the new row only
        QCOMPARE(s.rows(), 3);
        QCOMPARE(s.number(), QStringLiteral("B1"));
        click(TUser->Button4);
        click(TUser->Button6); // the last row: the one before becomes current
        QCOMPARE(s.number(), QStringLiteral("B1"));
        click(TUser->Button6);
        click(TUser->Button6); // the only row
        QCOMPARE(s.rows(), 0);
        QCOMPARE(TUser->DBEdit2->text(), QString());
        QVERIFY(s.errors().isEmpty());
    }

    void employeeSavedHereShowsOnThePayrollScreenAndBack()
    {
        Screen s;
        auto show = [](QWidget* screen) {
            screen->activateWindow();
            return QTest::qWaitForWindowActive(screen);
        };
        click(TUser->Button5);
        typeInto(TUser->DBEdit1, QStringLiteral("張三"));
        enter(TUser->DBEdit1);
        typeText(TUser->DBEdit2, QStringLiteral("C7"));
        click(TUser->Button11);
        // Found and paid on the payroll screen without a restart.
        click(TUser->Button10); // 回薪資表
        QVERIFY(show(TAcc));
        TAcc->Edit1->setText(QStringLiteral("C7"));
        click(TAcc->Button8);
        QVERIFY(s.boxes.boxes.empty());
        QCOMPARE(TAcc->DBEdit37->text(), QStringLiteral("張三"));
        click(TAcc->Button6);
        typeInto(TAcc->DBEdit52, QStringLiteral("S0701"));
        click(TAcc->Button13);
        QCOMPARE(scalar(s.db, QStringLiteral("SELECT m_number FROM m_money WHERE m_sn='S0701'")).toString(), QStringLiteral("C7"));
        // Changed there, it shows here and takes a change here too; so does another employee
        // changed there, in the grid.
        typeInto(TAcc->DBEdit38, QStringLiteral("司機"));
        click(TAcc->Button7); // << saves C7, then moves to A10
        QCOMPARE(TAcc->DBEdit2->text(), QStringLiteral("A10"));
        typeInto(TAcc->DBEdit38, QStringLiteral("主任"));
        click(TAcc->Button10); // > saves A10
        click(TAcc->Button1);
        click(tMain->Button1);
        QVERIFY(show(TUser));
        QCOMPARE(s.number(), QStringLiteral("C7"));
        QCOMPARE(TUser->DBEdit3->text(), QStringLiteral("司機"));
        auto* model = TUser->DBGrid1->gridModel();
        QCOMPARE(model->data(model->index(3, 2), Qt::DisplayRole).toString(), QStringLiteral("司機"));
        QCOMPARE(model->data(model->index(2, 2), Qt::DisplayRole).toString(), QStringLiteral("經理主任"));
        QCOMPARE(TUser->DBGrid1->currentIndex().row(), 3);
        typeInto(TUser->DBEdit4, QStringLiteral("一等"));
        click(TUser->Button11);
        QVERIFY(s.errors().isEmpty());
        QCOMPARE(scalar(s.db, QStringLiteral("SELECT u_name || u_title || u_lv FROM t_user WHERE u_number='C7'")).toString(),
                 QStringLiteral("張三司機一等"));
    }

    void enterWalksTheRecordBox()
    {
        Screen s;
        const QList<QWidget*> walk{TUser->DBEdit1, TUser->DBEdit2, TUser->DBEdit3, TUser->DBEdit4, TUser->DBEdit5,
                                   TUser->DBEdit7, TUser->DBEdit8, TUser->DBEdit6, TUser->DBEdit9};
        walk.front()->setFocus(Qt::OtherFocusReason);
        for (qsizetype i = 1; i < walk.size(); ++i) {
            enter(QApplication::focusWidget());
            QCOMPARE(QApplication::focusWidget(), walk[i]);
        }
        enter(TUser->DBEdit9); // no handler in 到職日期
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(TUser->DBEdit9));
        enter(TUser->DBEdit7, Qt::ShiftModifier);
        TUser->DBEdit7->setFocus(Qt::OtherFocusReason);
        enter(TUser->DBEdit7, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(TUser->DBEdit5));
        TUser->DBEdit7->setFocus(Qt::OtherFocusReason);
        enter(TUser->DBEdit7, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(TUser->DBEdit7));
        QVERIFY(s.errors().isEmpty());
    }

    // Each box with an Enter handler: the control it posts the Tab to, which is where the focus
    // goes; the date box has no handler and keeps the focus.
    void enterFollowsTheDesign_data()
    {
        const char* const design[][3] = {
            {"DBEdit1", "DBEdit2", "DBEdit2"}, {"DBEdit2", "DBEdit3", "DBEdit3"}, {"DBEdit3", "DBEdit4", "DBEdit4"},
            {"DBEdit4", "DBEdit5", "DBEdit5"}, {"DBEdit5", "DBEdit7", "DBEdit7"}, {"DBEdit7", "DBEdit8", "DBEdit8"},
            {"DBEdit8", "DBEdit6", "DBEdit6"}, {"DBEdit6", "DBEdit9", "DBEdit9"}, {"DBEdit9", "", "DBEdit9"},
            {"Edit1", "Button7", "Button7"},
        };
        testsupport::addEnterRows(design);
    }
    void enterFollowsTheDesign()
    {
        QFETCH(QString, box);
        QFETCH(QString, named);
        QFETCH(QString, focusAfter);
        Screen s;
        TUser->Edit1->setText(QStringLiteral("B1"));
        QWidget* w = TUser->findChild<QWidget*>(box);
        QVERIFY(w);
        const testsupport::EnterOutcome outcome = testsupport::pressEnterIn(w);
        QCOMPARE(outcome.tabTo, named);
        QCOMPARE(outcome.focus, focusAfter);
        // Enter only moves: the search box's Enter does not search.
        QCOMPARE(s.number(), QStringLiteral("A2"));
        QVERIFY(s.boxes.boxes.empty());
    }

    void tabSequence()
    {
        Screen s;
        const QList<QWidget*> expected{TUser->Button1, TUser->Button2, TUser->Button3, TUser->Button4, TUser->Button5,
                                       TUser->Button6, TUser->DBEdit1, TUser->DBEdit2, TUser->DBEdit3, TUser->DBEdit4,
                                       TUser->DBEdit5, TUser->DBEdit7, TUser->DBEdit8, TUser->DBEdit6, TUser->DBEdit9,
                                       TUser->Edit1, TUser->Button7, TUser->DBGrid1, TUser->Button9, TUser->Button10,
                                       TUser->Button11};
        const auto chain = TUser->tabChain();
        QCOMPARE(QList<QWidget*>(chain.begin(), chain.end()), expected);
    }

    void keyFilters()
    {
        Screen s;
        const int beeps = controls::beepCount();
        typeInto(TUser->DBEdit7, QStringLiteral("x"));
        QCOMPARE(controls::beepCount(), beeps + 1);
        QCOMPARE(TUser->DBEdit7->text(), QStringLiteral("12.5"));
        QCOMPARE(TUser->ADOTable1->state(), data::DataSetState::Browse); // a refused key starts nothing
        // A character typed with AltGr (arriving as Ctrl+Alt) is typing all the same.
        QTest::sendKeyEvent(QTest::Click, TUser->DBEdit7, Qt::Key_X, QStringLiteral("x"), Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(controls::beepCount(), beeps + 2);
        QCOMPARE(TUser->DBEdit7->text(), QStringLiteral("12.5"));
        TUser->DBEdit1->selectAll();
        typeText(TUser->DBEdit1, QStringLiteral("一二三四五六"));
        QCOMPARE(TUser->DBEdit1->text(), QStringLiteral("一二三四五"));
        TUser->DBEdit2->selectAll();
        typeText(TUser->DBEdit2, QStringLiteral("0123456789AB"));
        QCOMPARE(TUser->DBEdit2->text(), QStringLiteral("0123456789"));
        // Esc puts the stored value back; the row stays in editing.
        QTest::keyClick(TUser->DBEdit2, Qt::Key_Escape);
        QCOMPARE(TUser->DBEdit2->text(), QStringLiteral("A2"));
        QCOMPARE(TUser->DBEdit2->selectedText(), QStringLiteral("A2"));
        QCOMPARE(TUser->ADOTable1->state(), data::DataSetState::Edit);
    }

    // A character outside the Basic Multilingual Plane is checked whole, as one Chinese character
    // of two Big5 bytes, in the bound boxes and in the grid's cell editor alike.
    void charactersOutsideTheBmpAreChecked_data()
    {
        QTest::addColumn<QString>("where"); // a box, or "grid" for the grid's 員工姓名 cell
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("taken");
        QTest::addColumn<bool>("beeps");
        const QString nine = QStringLiteral("abcdefghi");
        const QString eight = QStringLiteral("abcdefgh");
        QTest::newRow("員工姓名: one byte over its size") << "DBEdit1" << "u_name" << nine + kOutsideBmp << nine << true;
        QTest::newRow("員工姓名: just its size") << "DBEdit1" << "u_name" << eight + kOutsideBmp << eight + kOutsideBmp << false;
        QTest::newRow("員工姓名: Chinese to its size") << "DBEdit1" << "u_name" << QStringLiteral("一二三四") + kOutsideBmp + "x"
                                                   << QStringLiteral("一二三四") + kOutsideBmp << true;
        QTest::newRow("加班一級: a double") << "DBEdit7" << "u_add1" << "12" + kOutsideBmp + "5" << "125" << true;
        QTest::newRow("grid cell: one byte over its size") << "grid" << "u_name" << nine + kOutsideBmp << nine << true;
        QTest::newRow("grid cell: just its size") << "grid" << "u_name" << eight + kOutsideBmp << eight + kOutsideBmp << false;
        // An input method commits what it composed in one piece.
        QTest::newRow("加班一級: an input method") << "DBEdit7 by input method" << "u_add1" << "12" + kOutsideBmp + "5" << "125" << true;
        QTest::newRow("grid cell: an input method") << "grid by input method" << "u_name" << nine + kOutsideBmp << nine << true;
    }
    void charactersOutsideTheBmpAreChecked()
    {
        QFETCH(QString, where);
        QFETCH(QString, column);
        QFETCH(QString, typed);
        QFETCH(QString, taken);
        QFETCH(bool, beeps);
        Screen s;
        const bool inputMethod = where.endsWith(QLatin1String(" by input method"));
        where.remove(QLatin1String(" by input method"));
        QLineEdit* box = nullptr;
        if (where == QLatin1String("grid")) {
            box = static_cast<QLineEdit*>(openCell(TUser->DBGrid1->gridModel()->index(0, 0), QString()));
        } else {
            box = TUser->findChild<controls::DBEdit*>(where);
            box->setFocus(Qt::OtherFocusReason);
            box->selectAll();
        }
        const int before = controls::beepCount();
        if (inputMethod) {
            QInputMethodEvent composed;
            composed.setCommitString(typed);
            QApplication::sendEvent(box, &composed);
        } else {
            typeText(box, typed);
        }
        QCOMPARE(box->text(), taken);
        QCOMPARE(controls::beepCount() > before, beeps);
        if (where == QLatin1String("grid"))
            QTest::keyClick(box, Qt::Key_Return);
        click(TUser->Button11);
        QVERIFY(s.errors().isEmpty());
        QCOMPARE(scalar(s.db, QStringLiteral("SELECT %1 FROM t_user WHERE u_sn=1").arg(column)).toString(), taken);
    }

    // A paste is cut to the field's size as it goes in, in the bound boxes and in the grid's cell
    // editor alike: the clerk sees at once what leaving writes. 員工姓名 holds 10 Big5 bytes.
    void pasteIsCutToTheSizeAtOnce_data()
    {
        QTest::addColumn<QString>("where");    // a box, or "grid" for the grid's 員工姓名 cell
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("before");   // typed over the content first
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("taken");
        QTest::addColumn<bool>("beeps");
        const QKeySequence ctrlV(Qt::CTRL | Qt::Key_V);
        const QKeySequence shiftInsert(Qt::SHIFT | Qt::Key_Insert);
        QTest::newRow("grid cell: over its size") << "grid" << ctrlV << "" << "abcdefghijkl" << "abcdefghij" << true;
        QTest::newRow("grid cell: Shift+Insert") << "grid" << shiftInsert << "" << "一二三四五六" << "一二三四五" << true;
        QTest::newRow("grid cell: what is left after typed text") << "grid" << ctrlV << "一二三" << "abcdef" << "一二三abcd" << true;
        QTest::newRow("grid cell: two bytes where one is left") << "grid" << ctrlV << "abcdefghi" << "王" << "abcdefghi" << true;
        QTest::newRow("grid cell: just its size") << "grid" << ctrlV << "" << "一二三四五" << "一二三四五" << false;
        QTest::newRow("grid cell: on one line") << "grid" << ctrlV << "" << "林\n志明\n" << "林志明" << false;
        QTest::newRow("員工姓名: over its size") << "DBEdit1" << ctrlV << "" << "abcdefghijkl" << "abcdefghij" << true;
        QTest::newRow("員工姓名: what is left after typed text") << "DBEdit1" << ctrlV << "一二三" << "abcdef" << "一二三abcd" << true;
    }
    void pasteIsCutToTheSizeAtOnce()
    {
        QFETCH(QString, where);
        QFETCH(QKeySequence, keys);
        QFETCH(QString, before);
        QFETCH(QString, clipboard);
        QFETCH(QString, taken);
        QFETCH(bool, beeps);
        Screen s;
        QLineEdit* box = pasteTarget(where, before, true);
        QApplication::clipboard()->setText(clipboard);
        const int beepsBefore = controls::beepCount();
        QTest::keySequence(box, keys);
        expectPastedAndStored(s, box, where, taken, controls::beepCount() > beepsBefore, beeps);
    }

    // A middle click pastes the X11 selection at the point clicked, by the same door as the keys:
    // cut to the size at once, and in a box not yet changed it starts editing, else leaving the
    // box would lose it.
    void selectionPasteIsCutToTheSizeAtOnce_data()
    {
        QTest::addColumn<QString>("where");     // a box, or "grid" for the grid's 員工姓名 cell
        QTest::addColumn<QString>("before");    // typed over the content first; none: 陳美玲 stays
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("taken");
        QTest::addColumn<bool>("beeps");
        QTest::newRow("grid cell: after typed text") << "grid" << "一二三" << "abcdef" << "一二三abcd" << true;
        QTest::newRow("grid cell: after the content") << "grid" << "" << "abcdef" << "陳美玲abcd" << true;
        QTest::newRow("grid cell: just its size") << "grid" << "abc" << "defghij" << "abcdefghij" << false;
        QTest::newRow("grid cell: on one line") << "grid" << "王" << "林\n志明\n" << "王林志明" << false;
        QTest::newRow("員工姓名: unchanged box") << "DBEdit1" << "" << "abcdef" << "陳美玲abcd" << true;
        QTest::newRow("員工姓名: unchanged box, all fits") << "DBEdit1" << "" << "ab" << "陳美玲ab" << false;
        QTest::newRow("員工姓名: after typed text") << "DBEdit1" << "一二三" << "abcdefghij" << "一二三abcd" << true;
    }
    void selectionPasteIsCutToTheSizeAtOnce()
    {
        QFETCH(QString, where);
        QFETCH(QString, before);
        QFETCH(QString, selection);
        QFETCH(QString, taken);
        QFETCH(bool, beeps);
        if (!QApplication::clipboard()->supportsSelection()) {
            // Offscreen has no X selection: this row runs in a copy of this program on a real X
            // server of its own (xvfb-run), and its outcome is this row's.
            QVERIFY2(!qEnvironmentVariableIsSet("QUORVEL_TEST_ON_X"), "the X server offers no selection");
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("QUORVEL_TEST_ON_X"), QStringLiteral("1"));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QCoreApplication::applicationFilePath(),
                                                     QStringLiteral("selectionPasteIsCutToTheSizeAtOnce:%1").arg(QString::fromUtf8(QTest::currentDataTag()))});
            QVERIFY2(child.waitForFinished(120000), "the run under Xvfb did not end");
            const QByteArray said = child.readAll();
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, said.constData());
            // The row itself, between initTestCase and cleanupTestCase, passed: none skipped.
            QVERIFY2(said.contains("Totals: 3 passed, 0 failed, 0 skipped"), said.constData());
            return;
        }
        Screen s;
        QLineEdit* box = pasteTarget(where, before, !before.isEmpty());
        QApplication::clipboard()->setText(selection, QClipboard::Selection);
        const int beepsBefore = controls::beepCount();
        const QPoint end(box->width() - 3, box->height() / 2); // past the text: the cursor goes to its end
        QTest::mousePress(box, Qt::MiddleButton, {}, end);
        QTest::mouseRelease(box, Qt::MiddleButton, {}, end);
        expectPastedAndStored(s, box, where, taken, controls::beepCount() > beepsBefore, beeps);
    }

    void badTextKeepsTheFocus_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("date") << "DBEdit9" << "2026/13/40" << "'2026/13/40' is not a valid date and time.";
        QTest::newRow("number") << "DBEdit8" << "1e" << "'1e' is not a valid floating point value for field 'u_add2'"; // ends below "."; no full stop
    }
    void badTextKeepsTheFocus()
    {
        QFETCH(QString, box);
        QFETCH(QString, text);
        QFETCH(QString, message);
        Screen s;
        auto* edit = TUser->findChild<controls::DBEdit*>(box);
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
        typeText(edit, text);
        click(TUser->Button3); // tries to leave the box and move on
        QCOMPARE(s.errors(), QStringList{message});
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(edit));
        QCOMPARE(edit->text(), text);
        QCOMPARE(edit->selectedText(), text);
        QCOMPARE(s.number(), QStringLiteral("A2")); // the click did not move
        QCOMPARE(scalar(s.db, QStringLiteral("SELECT u_add2 IS NULL AND u_indate='2020-03-01 00:00:00' FROM t_user WHERE u_number='A2'")).toInt(), 1);
    }

    // The real error box runs its own event loop while the click that tried to leave waits.
    void badTextUnderTheRealErrorBox()
    {
        testsupport::WorkDir dir;
        const QString db = startOnEmployeeScreen(dir, kThreeEmployees);
        TUser->DBEdit8->setFocus(Qt::OtherFocusReason);
        typeText(TUser->DBEdit8, QStringLiteral("1e"));
        {
            BoxAnswerer answerer;
            click(TUser->Button3);
            QCOMPARE(answerer.texts, QStringList{QStringLiteral("'1e' is not a valid floating point value for field 'u_add2'")});
        }
        QCOMPARE(TUser->DBEdit2->text(), QStringLiteral("A2")); // the click did not move
        TUser->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(TUser));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(TUser->DBEdit8));
        QCOMPARE(TUser->DBEdit8->selectedText(), QStringLiteral("1e"));
        theApp()->destroyScreens();
    }

    void grid()
    {
        Screen s;
        auto* model = TUser->DBGrid1->gridModel();
        QStringList titles;
        for (int c = 0; c < model->columnCount(); ++c)
            titles << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        QCOMPARE(titles, (QStringList{"員工姓名", "員工編號", "職位名稱", "職等", "職級", "到職日期"}));
        QCOMPARE(model->data(model->index(2, 1), Qt::DisplayRole).toString(), QStringLiteral("A10"));
        // Title wider than its display width: the title decides.
        const QFontMetrics fm(TUser->DBGrid1->font());
        QVERIFY(TUser->DBGrid1->columnWidth(2) >= 17 * fm.horizontalAdvance(QLatin1Char('0')) + 4);
        // Moving in the grid moves the record; the boxes follow.
        TUser->DBGrid1->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(TUser->DBGrid1, Qt::Key_Down);
        QCOMPARE(s.number(), QStringLiteral("B1"));
        QCOMPARE(model->headerData(1, Qt::Vertical, Qt::DisplayRole).toString(), QStringLiteral("\u25B6"));
        // Ctrl+Delete asks first: Cancel keeps, OK deletes.
        s.boxes.answers = {controls::Answer::Cancel, controls::Answer::Ok};
        QTest::keyClick(TUser->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(s.rows(), 3);
        QTest::keyClick(TUser->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(s.rows(), 2);
        QCOMPARE(s.boxes.boxes.back().kind, BoxKind::ConfirmDelete);
        QCOMPARE(s.boxes.boxes.back().text, QStringLiteral("Delete record?"));
        // Down past the last row appends; leaving the grid drops the blank row.
        QTest::keyClick(TUser->DBGrid1, Qt::Key_Down);
        QTest::keyClick(TUser->DBGrid1, Qt::Key_Down);
        QCOMPARE(TUser->ADOTable1->state(), data::DataSetState::Insert);
        QCOMPARE(model->headerData(2, Qt::Vertical, Qt::DisplayRole).toString(), QStringLiteral("*"));
        TUser->Button1->setFocus(Qt::TabFocusReason);
        QCOMPARE(TUser->ADOTable1->state(), data::DataSetState::Browse);
        QCOMPARE(model->rowCount(), 2);
    }

    // A file that may only be read: no cell of the grid opens for typing, however it is asked
    // to, nothing is said beyond the start's notice, and the grid tells Qt the cell is not
    // editable.
    void readOnlyFileOpensNoCell_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("F2") << "F2";
        QTest::newRow("typing a letter") << "typing";
        QTest::newRow("double click") << "double click";
    }
    void readOnlyFileOpensNoCell()
    {
        QFETCH(QString, way);
        Screen s(kThreeEmployees, true);
        QVERIFY(!TUser->ADOTable1->canModify());
        const size_t told = s.boxes.boxes.size();
        auto* grid = TUser->DBGrid1;
        const QModelIndex cell = grid->gridModel()->index(1, 2); // B1's 職位名稱
        grid->setFocus(Qt::OtherFocusReason);
        grid->setCurrentIndex(cell);
        QCOMPARE(s.number(), QStringLiteral("B1"));
        if (way == QLatin1String("F2"))
            QTest::keyClick(grid, Qt::Key_F2);
        else if (way == QLatin1String("typing"))
            QTest::keyClick(grid, Qt::Key_X);
        else
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
        QCoreApplication::processEvents();
        QVERIFY2(s.boxes.boxes.size() == told, qPrintable(s.boxes.boxes.back().text));
        QVERIFY(!grid->indexWidget(cell));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(grid));
        QCOMPARE(TUser->ADOTable1->state(), data::DataSetState::Browse);
        QCOMPARE(grid->gridModel()->headerData(1, Qt::Vertical, Qt::DisplayRole).toString(), QStringLiteral("\u25B6"));
        QCOMPARE(cell.data().toString(), QStringLiteral("業務"));
        QVERIFY(!(cell.flags() & Qt::ItemIsEditable));
    }

    void gridKeys()
    {
        Screen s;
        auto* grid = TUser->DBGrid1;
        grid->setFocus(Qt::OtherFocusReason);
        // Tab runs along the row and wraps into the next one; Shift+Tab goes back.
        grid->setCurrentIndex(grid->gridModel()->index(0, 5));
        QTest::keyClick(grid, Qt::Key_Tab);
        QCOMPARE(grid->currentIndex(), grid->gridModel()->index(1, 0));
        QCOMPARE(s.number(), QStringLiteral("B1"));
        QTest::keyClick(grid, Qt::Key_Backtab);
        QCOMPARE(grid->currentIndex(), grid->gridModel()->index(0, 5));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(grid)); // Tab never leaves the grid
        // Tab on the last cell of the last row appends a row.
        grid->setCurrentIndex(grid->gridModel()->index(2, 5));
        QTest::keyClick(grid, Qt::Key_Tab);
        QCOMPARE(TUser->ADOTable1->state(), data::DataSetState::Insert);
        QCOMPARE(grid->currentIndex(), grid->gridModel()->index(3, 0));
        // Esc drops it; the keypad's Down past the last row appends too.
        QTest::keyClick(grid, Qt::Key_Escape);
        QCOMPARE(grid->gridModel()->rowCount(), 3);
        QTest::keyClick(grid, Qt::Key_Down, Qt::KeypadModifier);
        QCOMPARE(TUser->ADOTable1->state(), data::DataSetState::Insert);
        QCOMPARE(grid->gridModel()->rowCount(), 4);
        QTest::keyClick(grid, Qt::Key_Escape);
        QCOMPARE(grid->gridModel()->rowCount(), 3);
        // Insert puts a new row before the current one.
        grid->setCurrentIndex(grid->gridModel()->index(1, 0));
        QTest::keyClick(grid, Qt::Key_Insert);
        QCOMPARE(TUser->ADOTable1->state(), data::DataSetState::Insert);
        QCOMPARE(TUser->ADOTable1->currentIndex(), 1);
        QCOMPARE(grid->gridModel()->data(grid->gridModel()->index(2, 1), Qt::DisplayRole).toString(), QStringLiteral("B1"));
        QVERIFY(s.errors().isEmpty());
        QCOMPARE(s.rows(), 3);
    }

    // Each way out of a grid cell, and where it leads once the cell may be left: from B1's
    // 到職日期 (row 1, last column).
    void refusedCellKeepsItsText_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::newRow("Tab") << "Tab" << 2 << 0;
        QTest::newRow("Shift+Tab") << "Shift+Tab" << 1 << 4;
        QTest::newRow("Up") << "Up" << 0 << 5;
        QTest::newRow("Down") << "Down" << 2 << 5;
        QTest::newRow("Enter") << "Enter" << 1 << 5;
        QTest::newRow("click on another row") << "click on another row" << 0 << 5;
        QTest::newRow("click on a button") << "click on 下一頁" << 2 << 5;
        QTest::newRow("click into a bound box") << "click into 員工姓名" << 1 << 5;
    }
    void refusedCellKeepsItsText()
    {
        QFETCH(QString, way);
        QFETCH(int, row);
        QFETCH(int, column);
        Screen s;
        auto* grid = TUser->DBGrid1;
        const QModelIndex cell = grid->gridModel()->index(1, 5);
        QWidget* editor = openCell(cell, QStringLiteral("2026/13/40"));

        leaveCellBy(way);
        QCOMPARE(s.errors(), QStringList{QStringLiteral("'2026/13/40' is not a valid date and time.")});
        QCOMPARE(QApplication::focusWidget(), editor);
        QCOMPARE(grid->indexWidget(cell), editor);
        QCOMPARE(static_cast<QLineEdit*>(editor)->text(), QStringLiteral("2026/13/40"));
        QCOMPARE(static_cast<QLineEdit*>(editor)->selectedText(), QStringLiteral("2026/13/40"));
        QCOMPARE(grid->currentIndex(), cell);
        QCOMPARE(s.number(), QStringLiteral("B1"));
        QCOMPARE(TUser->DBEdit9->text(), QStringLiteral("2021/7/15"));
        QVERIFY(!TUser->ADOTable1->isModified());
        QVERIFY(TUser->DBEdit1->text() == QStringLiteral("林志明") && !TUser->DBEdit1->isTextModified());

        // Esc undoes the cell; then the same way leaves it, and nothing was written anywhere.
        QTest::keyClick(editor, Qt::Key_Escape);
        QCOMPARE(grid->gridModel()->data(cell, Qt::DisplayRole).toString(), QStringLiteral("2021/7/15"));
        leaveCellBy(way);
        QCOMPARE(grid->currentIndex(), grid->gridModel()->index(row, column));
        QCOMPARE(grid->indexWidget(cell), nullptr);
        QCOMPARE(s.errors().size(), 1);
        click(TUser->Button1); // settles whatever is pending
        QCOMPARE(storedEmployees(s.db), kStoredEmployees);
    }

    // The same ways out with a text the field takes: it is written into the cell it was typed in.
    void acceptedCellIsWrittenWhereTyped_data() { refusedCellKeepsItsText_data(); }
    void acceptedCellIsWrittenWhereTyped()
    {
        QFETCH(QString, way);
        QFETCH(int, row);
        QFETCH(int, column);
        Screen s;
        auto* grid = TUser->DBGrid1;
        openCell(grid->gridModel()->index(1, 5), QStringLiteral("2026/1/31"));
        leaveCellBy(way);
        QVERIFY(s.errors().isEmpty());
        QCOMPARE(grid->currentIndex(), grid->gridModel()->index(row, column));
        QCOMPARE(grid->indexWidget(grid->gridModel()->index(1, 5)), nullptr); // the editor is closed
        click(TUser->Button1);
        QVERIFY(s.errors().isEmpty());
        QString expected = kStoredEmployees;
        expected.replace(QStringLiteral("2021-07-15"), QStringLiteral("2026-01-31"));
        QCOMPARE(storedEmployees(s.db), expected);
    }

    // Every key that leaves a grid cell, with each modifier: a text the field refuses stays in
    // its cell, selected, on the same row and column, and nothing is written; a good text typed
    // over it is then written into that cell, and only there, when the same key leaves it.
    // From B1's 到職日期.
    void leavingKeysWithModifiersKeepTheCellRule_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        const std::pair<Qt::Key, const char*> keys[] = {
            {Qt::Key_Tab, "Tab"}, {Qt::Key_Backtab, "Backtab"}, {Qt::Key_Return, "Return"},
            {Qt::Key_Enter, "keypad Enter"}, {Qt::Key_Up, "Up"}, {Qt::Key_Down, "Down"},
            {Qt::Key_PageUp, "PageUp"}, {Qt::Key_PageDown, "PageDown"}};
        const std::pair<Qt::KeyboardModifiers, const char*> held[] = {
            {Qt::NoModifier, ""}, {Qt::ControlModifier, "Ctrl+"}, {Qt::ShiftModifier, "Shift+"},
            {Qt::AltModifier, "Alt+"}, {Qt::MetaModifier, "Meta+"}, {Qt::KeypadModifier, "keypad "}};
        for (const auto& [key, keyName] : keys) {
            // Backtab is Tab with Shift held; Enter is the keypad's key.
            const Qt::KeyboardModifiers own = key == Qt::Key_Backtab ? Qt::ShiftModifier
                : key == Qt::Key_Enter                               ? Qt::KeypadModifier
                                                                     : Qt::NoModifier;
            for (const auto& [modifier, modifierName] : held) {
                if (modifier != Qt::NoModifier && (own & modifier))
                    continue;
                QTest::addRow("%s%s", modifierName, keyName) << int(key) << int(own | modifier);
            }
        }
    }
    void leavingKeysWithModifiersKeepTheCellRule()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Screen s;
        auto* grid = TUser->DBGrid1;
        const QModelIndex cell = grid->gridModel()->index(1, 5);
        auto* editor = static_cast<QLineEdit*>(openCell(cell, QStringLiteral("2026/13/40")));

        QTest::keyClick(editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCoreApplication::processEvents();
        QCOMPARE(s.errors(), QStringList{QStringLiteral("'2026/13/40' is not a valid date and time.")});
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(editor));
        QCOMPARE(grid->indexWidget(cell), static_cast<QWidget*>(editor));
        QCOMPARE(grid->currentIndex(), cell);
        QCOMPARE(editor->selectedText(), QStringLiteral("2026/13/40"));
        QCOMPARE(s.number(), QStringLiteral("B1"));
        QVERIFY(!TUser->ADOTable1->isModified());

        typeText(editor, QStringLiteral("2026/1/31"));
        QTest::keyClick(editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCoreApplication::processEvents();
        QCOMPARE(s.errors().size(), 1);
        QCOMPARE(grid->indexWidget(cell), nullptr);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(grid)); // no editor opened elsewhere
        click(TUser->Button1); // settles whatever is pending
        QCOMPARE(s.errors().size(), 1);
        QString expected = kStoredEmployees;
        expected.replace(QStringLiteral("2021-07-15"), QStringLiteral("2026-01-31"));
        QCOMPARE(storedEmployees(s.db), expected);
    }

    // With the real error box, which takes the focus from the cell while it is up.
    void refusedCellUnderTheRealErrorBox_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("Tab") << "Tab";
        QTest::newRow("Enter") << "Enter";
        QTest::newRow("click on a button") << "click on 下一頁";
    }
    void refusedCellUnderTheRealErrorBox()
    {
        QFETCH(QString, way);
        testsupport::WorkDir dir;
        const QString db = startOnEmployeeScreen(dir, kThreeEmployees);
        auto* grid = TUser->DBGrid1;
        const QModelIndex cell = grid->gridModel()->index(1, 5);
        QWidget* editor = openCell(cell, QStringLiteral("2026/13/40"));
        {
            BoxAnswerer answerer;
            leaveCellBy(way);
            QCOMPARE(answerer.texts, QStringList{QStringLiteral("'2026/13/40' is not a valid date and time.")});
            QCOMPARE(answerer.captions, QStringList{QStringLiteral("Quorvel")});
        }
        // The window comes back to the front as the box closes (the window manager's part).
        TUser->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(TUser));
        QCOMPARE(QApplication::focusWidget(), editor);
        QCOMPARE(static_cast<QLineEdit*>(editor)->selectedText(), QStringLiteral("2026/13/40"));
        QCOMPARE(grid->currentIndex(), cell);
        QCOMPARE(TUser->DBEdit2->text(), QStringLiteral("B1"));
        // Retyping a good date goes into the same cell.
        typeText(editor, QStringLiteral("2026/1/31"));
        QTest::keyClick(editor, Qt::Key_Return);
        click(TUser->Button1);
        QString expected = kStoredEmployees;
        expected.replace(QStringLiteral("2021-07-15"), QStringLiteral("2026-01-31"));
        QCOMPARE(storedEmployees(db), expected);
        theApp()->destroyScreens();
    }

    // Ending the application (the main window's close) from the employee screen: the question
    // comes only when something typed would be lost.
    void leavingAsksOnlyWhenSomethingWouldBeLost_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("storedAfterYes"); // empty: no question
        QTest::newRow("double-click into a grid cell") << "double-click" << "";
        QTest::newRow("新增, nothing typed") << "append" << "";
        QTest::newRow("typed into a box, then Esc") << "box, Esc" << "";
        QTest::newRow("typed into a grid cell, then Esc") << "cell, Esc" << "";
        QTest::newRow("typed into a box, not left") << "box" << "u_title='會計X'";
        QTest::newRow("typed into a grid cell, not left") << "cell" << "u_title='會計X'";
        QTest::newRow("a field written") << "box, Enter" << "u_title='會計X'";
    }
    void leavingAsksOnlyWhenSomethingWouldBeLost()
    {
        QFETCH(QString, action);
        QFETCH(QString, storedAfterYes);
        Screen s;
        auto* grid = TUser->DBGrid1;
        const QModelIndex title = grid->gridModel()->index(0, 2);
        if (action == QLatin1String("double-click")) {
            grid->setFocus(Qt::OtherFocusReason);
            // A double-click arrives as a click, then the second press as a double-click.
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(title).center());
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(title).center());
            QVERIFY(grid->indexWidget(title));
        } else if (action == QLatin1String("append")) {
            click(TUser->Button5);
        } else if (action.startsWith(QLatin1String("box"))) {
            typeInto(TUser->DBEdit3, QStringLiteral("X"));
        } else {
            QWidget* editor = openCell(title, QStringLiteral("會計"));
            typeText(editor, QStringLiteral("X"));
        }
        if (action.endsWith(QLatin1String("Esc")))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        if (action.endsWith(QLatin1String("Enter")))
            enter(TUser->DBEdit3);
        QVERIFY(TUser->ADOTable1->isEditing()); // a row is being edited or added all the same
        s.boxes.answers = {controls::Answer::Yes};

        QVERIFY(tMain->close());
        if (storedAfterYes.isEmpty()) {
            QVERIFY(s.boxes.boxes.empty());
            QCOMPARE(storedEmployees(s.db), kStoredEmployees);
        } else {
            QCOMPARE(s.boxes.texts(BoxKind::AskSaveBeforeExit), QStringList{QStringLiteral("資料尚未存檔，是否存檔後離開？")});
            QCOMPARE(s.boxes.boxes.size(), size_t(1));
            QCOMPARE(scalar(s.db, QStringLiteral("SELECT count(*) FROM t_user WHERE u_number='A2' AND ") + storedAfterYes).toInt(), 1);
        }
    }

    // Rows stored on the payroll screen join, change or leave the grid while a cell of another
    // row is open here: the cell stays open on its row with what was typed.
    void openCellKeepsItsTextWhileOtherRowsChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("row"); // where 王小華's row then stands
        QTest::newRow("another row changed") << "edit B1" << 2;
        QTest::newRow("a row joins") << "append C7" << 2;
        QTest::newRow("a row above leaves") << "delete A2" << 1;
    }
    void openCellKeepsItsTextWhileOtherRowsChange()
    {
        QFETCH(QString, change);
        QFETCH(int, row);
        Screen s;
        auto* grid = TUser->DBGrid1;
        QWidget* editor = openCell(grid->gridModel()->index(2, 2), QStringLiteral("總經理"));

        data::DataSet& other = *TAcc->ADOTable2;
        if (change == QLatin1String("append C7")) {
            other.append();
            other.fieldByName(QStringLiteral("u_name"))->setAsString(QStringLiteral("張三"));
            other.fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("C7"));
            other.post();
        } else {
            QVERIFY(other.keySearch(QStringLiteral("u_number"), change.mid(change.indexOf(QLatin1Char(' ')) + 1)));
            if (change.startsWith(QLatin1String("delete"))) {
                other.remove();
            } else {
                other.edit();
                other.fieldByName(QStringLiteral("u_title"))->setAsString(QStringLiteral("主任"));
                other.post();
            }
        }
        QCoreApplication::processEvents(); // an editor released by the grid is deleted here

        const QModelIndex cell = grid->gridModel()->index(row, 2);
        QCOMPARE(grid->indexWidget(cell), editor);
        QCOMPARE(grid->currentIndex(), cell);
        QCOMPARE(static_cast<QLineEdit*>(editor)->text(), QStringLiteral("總經理"));
        QCOMPARE(s.number(), QStringLiteral("A10"));
        QTest::keyClick(editor, Qt::Key_Return);
        click(TUser->Button11);
        QVERIFY(s.errors().isEmpty());
        QCOMPARE(scalar(s.db, QStringLiteral("SELECT u_title FROM t_user WHERE u_number='A10'")).toString(), QStringLiteral("總經理"));
    }

    void gridEditsInPlace()
    {
        Screen s;
        TUser->DBGrid1->setFocus(Qt::OtherFocusReason);
        TUser->DBGrid1->setCurrentIndex(TUser->DBGrid1->gridModel()->index(0, 2));
        QTest::keyClick(TUser->DBGrid1, Qt::Key_F2);
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(editor && editor != TUser->DBGrid1);
        QCOMPARE(TUser->ADOTable1->state(), data::DataSetState::Edit);
        QTest::keyClick(editor, Qt::Key_End);
        typeText(editor, QStringLiteral("長"));
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents(); // the delegate commits on a queued call
        QCOMPARE(TUser->DBEdit3->text(), QStringLiteral("會計長"));
        click(TUser->Button11);
        QCOMPARE(scalar(s.db, QStringLiteral("SELECT u_title FROM t_user WHERE u_number='A2'")).toString(), QStringLiteral("會計長"));
    }

    // A grid cell that was opened and left as it was writes nothing, when another column of
    // the row is typed and the row saved: what is stored stays bit for bit. A double of 17
    // significant digits shows rounded to 15 (in a grid over the payroll screen's employees,
    // which shows every column); a text another program stored meanwhile shows stale.
    void unchangedCellWritesNothing_data()
    {
        QTest::addColumn<QString>("value"); // what the cell left unchanged holds
        QTest::addColumn<bool>("openWhenSaved"); // the cell's editor is still open at the save
        for (bool open : {false, true}) {
            const char* when = open ? "still open at the save" : "left before the typing";
            QTest::addRow("0.1+0.2, %s", when) << "double" << open;
            QTest::addRow("changed by another program, %s", when) << "changed elsewhere" << open;
        }
    }
    void unchangedCellWritesNothing()
    {
        QFETCH(QString, value);
        QFETCH(bool, openWhenSaved);
        const bool isDouble = value == QLatin1String("double");
        Screen s(kThreeEmployees + QStringLiteral("; UPDATE t_user SET u_add1 = 0.1 + 0.2 WHERE u_number='A2'"));
        controls::DBGrid* grid = TUser->DBGrid1;
        controls::DBGrid payrollEmployees(nullptr);
        if (isDouble) {
            payrollEmployees.setDataSource(TAcc->DataSource2.get());
            payrollEmployees.resize(900, 200);
            payrollEmployees.show();
            payrollEmployees.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&payrollEmployees));
            grid = &payrollEmployees;
        } else {
            // Another program changes 陳美玲's title through a connection of its own.
            exec(s.db, QStringLiteral("UPDATE t_user SET u_title='外部' WHERE u_number='A2'"));
        }
        // 陳美玲 (A2): the first row in the order of the file, the second in the order of numbers.
        const int row = isDouble ? 1 : 0;
        const QModelIndex unchanged = grid->gridModel()->index(row, gridColumn(grid, isDouble ? "u_add1" : "u_title"));
        const QModelIndex typed = grid->gridModel()->index(row, gridColumn(grid, "u_lv"));
        QCOMPARE(grid->gridModel()->data(grid->gridModel()->index(row, gridColumn(grid, "u_number")), Qt::DisplayRole).toString(),
                 QStringLiteral("A2"));
        QCOMPARE(grid->gridModel()->data(unchanged, Qt::DisplayRole).toString(), QString(isDouble ? "0.3" : "會計"));

        if (!openWhenSaved) {
            openCell(unchanged, QString(), grid);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QTest::keyClick(openCell(typed, QStringLiteral("一等"), grid), Qt::Key_Return);
        if (openWhenSaved)
            openCell(unchanged, QString(), grid);
        try {
            grid->dataSet()->post();
        } catch (const data::DataError& e) {
            QFAIL(qPrintable(e.message()));
        }
        QVERIFY(s.errors().isEmpty());
        QCOMPARE(scalar(s.db, QStringLiteral("SELECT u_lv FROM t_user WHERE u_number='A2'")).toString(), QStringLiteral("一等"));
        const QString kept = isDouble ? QStringLiteral("u_add1 = 0.1 + 0.2") : QStringLiteral("u_title = '外部'");
        QCOMPARE(scalar(s.db, QStringLiteral("SELECT count(*) FROM t_user WHERE u_number='A2' AND ") + kept).toInt(), 1);
    }

    void numberHeldByAnotherEmployee_data()
    {
        QTest::addColumn<QString>("shared");   // 吳家豪's number at the start (E001 is 陳美玲's too)
        QTest::addColumn<QString>("employee"); // whose number is changed, to what, and the answer
        QTest::addColumn<QString>("to");
        QTest::addColumn<controls::Answer>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("numbers"); // every employee's number afterwards
        QTest::newRow("onto 陳美玲's, saved")
            << "E003" << "林志明" << "E001" << controls::Answer::Yes
            << "員工編號 E001 已是陳美玲的編號。林志明在 E002 的 2 筆薪資紀錄仍留在 E002，不會併入陳美玲的 E001。\n\n"
               "仍要把林志明的員工編號存為 E001 嗎？"
            << "陳美玲 E001, 林志明 E001, 吳家豪 E003";
        QTest::newRow("onto 陳美玲's, cancelled")
            << "E003" << "林志明" << "E001" << controls::Answer::Cancel
            << "員工編號 E001 已是陳美玲的編號。林志明在 E002 的 2 筆薪資紀錄仍留在 E002，不會併入陳美玲的 E001。\n\n"
               "仍要把林志明的員工編號存為 E001 嗎？"
            << "陳美玲 E001, 林志明 E002, 吳家豪 E003";
        QTest::newRow("onto 陳美玲's, no pay records of his own")
            << "E003" << "吳家豪" << "E001" << controls::Answer::Yes
            << "員工編號 E001 已是陳美玲的編號。\n\n仍要把吳家豪的員工編號存為 E001 嗎？"
            << "陳美玲 E001, 林志明 E002, 吳家豪 E001";
        QTest::newRow("off a number shared with 陳美玲")
            << "E001" << "吳家豪" << "E003" << controls::Answer::Yes
            << "員工編號 E001 也是陳美玲的編號。E001 的 2 筆薪資紀錄分不出是哪一位員工的，仍留在 E001，不會改為 E003。\n\n"
               "仍要把吳家豪的員工編號存為 E003 嗎？"
            << "陳美玲 E001, 林志明 E002, 吳家豪 E003";
        QTest::newRow("off a shared number onto 林志明's")
            << "E001" << "吳家豪" << "E002" << controls::Answer::Yes
            << "員工編號 E002 已是林志明的編號。員工編號 E001 也是陳美玲的編號。E001 的 2 筆薪資紀錄分不出是哪一位員工的，"
               "仍留在 E001，不會改為 E002。\n\n仍要把吳家豪的員工編號存為 E002 嗎？"
            << "陳美玲 E001, 林志明 E002, 吳家豪 E002";
    }
    // A number another employee holds: the question says whose it is, and the pay records never
    // move, neither onto that number nor off a number two employees share; the number itself is
    // saved when the clerk says so, and 取消 goes back to editing with nothing written.
    void numberHeldByAnotherEmployee()
    {
        QFETCH(QString, shared);
        QFETCH(QString, employee);
        QFETCH(QString, to);
        QFETCH(controls::Answer, answer);
        QFETCH(QString, question);
        QFETCH(QString, numbers);
        Screen s(QStringLiteral(
                     "INSERT INTO t_user (u_name, u_number) VALUES ('陳美玲', 'E001'), ('林志明', 'E002'), ('吳家豪', '%1');"
                     "INSERT INTO m_money (m_number, m_sn) VALUES ('E001', 'S1'), ('E001', 'S2'), ('E002', 'S3'), ('E002', 'S4')")
                     .arg(shared));
        const auto everyNumber = [&](const QString& sql) { return scalar(s.db, sql).toString(); };
        const QString payRecords = QStringLiteral("SELECT group_concat(m_sn || ' ' || m_number, ', ') FROM (SELECT * FROM m_money ORDER BY rowid)");
        TUser->ADOTable1->first();
        while (TUser->DBEdit1->text() != employee && !TUser->ADOTable1->eof())
            TUser->ADOTable1->next();
        QCOMPARE(TUser->DBEdit1->text(), employee);
        s.boxes.answers.push_back(answer);
        typeInto(TUser->DBEdit2, QString());
        TUser->DBEdit2->selectAll();
        typeText(TUser->DBEdit2, to);
        click(TUser->Button11); // 存  檔
        QCOMPARE(s.boxes.texts(BoxKind::Question), QStringList{question});
        QVERIFY(s.errors().isEmpty());
        QCOMPARE(everyNumber(QStringLiteral("SELECT group_concat(u_name || ' ' || u_number, ', ') FROM (SELECT * FROM t_user ORDER BY u_sn)")), numbers);
        QCOMPARE(everyNumber(payRecords), QStringLiteral("S1 E001, S2 E001, S3 E002, S4 E002"));
        QCOMPARE(TUser->ADOTable1->state(), answer == controls::Answer::Cancel ? data::DataSetState::Edit : data::DataSetState::Browse);
        QCOMPARE(TUser->DBEdit2->text(), to);
    }

    // The key search finds a row by its number as it is now: after B1 became A0, by this screen's
    // save or by the payroll screen's over the same table, A0 is found, and first among the A
    // numbers, and B1 no more, on both screens. Each searches once before the change.
    void keySearchFollowsAChangedNumber_data()
    {
        QTest::addColumn<bool>("onPayrollScreen");
        QTest::newRow("saved on this screen") << false;
        QTest::newRow("saved on the payroll screen") << true;
    }
    void keySearchFollowsAChangedNumber()
    {
        QFETCH(bool, onPayrollScreen);
        Screen s;
        data::DataSet& payrollEmployees = *TAcc->ADOTable2;
        auto searchHere = [&](const QString& text) {
            TUser->Edit1->setText(text);
            const size_t boxes = s.boxes.boxes.size();
            click(TUser->Button7);
            return s.boxes.boxes.size() == boxes;
        };
        QVERIFY(searchHere(QStringLiteral("B1")));
        QVERIFY(payrollEmployees.keySearch(QStringLiteral("u_number"), QStringLiteral("B1")));

        if (onPayrollScreen) {
            payrollEmployees.edit();
            payrollEmployees.fieldByName(QStringLiteral("u_number"))->setAsString(QStringLiteral("A0"));
            payrollEmployees.post();
        } else {
            typeInto(TUser->DBEdit2, QString());
            TUser->DBEdit2->selectAll();
            typeText(TUser->DBEdit2, QStringLiteral("A0"));
            click(TUser->Button11);
        }
        QCOMPARE(scalar(s.db, QStringLiteral("SELECT u_name FROM t_user WHERE u_number='A0'")).toString(), QStringLiteral("林志明"));

        click(TUser->Button1);
        QVERIFY(searchHere(QStringLiteral("A")));
        QCOMPARE(s.number(), QStringLiteral("A0"));
        QCOMPARE(TUser->DBEdit1->text(), QStringLiteral("林志明"));
        click(TUser->Button1);
        for (const QString& old : {QStringLiteral("B1"), QStringLiteral("B")}) {
            QVERIFY2(!searchHere(old), qPrintable(old));
            QCOMPARE(s.boxes.boxes.back().kind, BoxKind::NotFound);
            QCOMPARE(s.number(), QStringLiteral("A2"));
        }
        QVERIFY(payrollEmployees.keySearch(QStringLiteral("u_number"), QStringLiteral("A")));
        QCOMPARE(payrollEmployees.fieldByName(QStringLiteral("u_name"))->asString(), QStringLiteral("林志明"));
        QVERIFY(!payrollEmployees.keySearch(QStringLiteral("u_number"), QStringLiteral("B1")));
        QVERIFY(!payrollEmployees.keySearch(QStringLiteral("u_number"), QStringLiteral("B")));
        QVERIFY(s.errors().isEmpty());
    }
};

int main(int argc, char** argv)
{
    app::Application application(argc, argv);
    TestEmployee test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_employee.moc"
