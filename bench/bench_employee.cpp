// Employee screen figures on 20,000 employees: a navigation click and a search click, each
// until the screen is repainted, against the same data set operation alone in the same run;
// a save with the payroll screen's data sets open, which take it in, against the save alone.
#include "app/application.h"
#include "app/TMain_p.h"
#include "controls/messagebox.h"
#include "data/payroll/payrecord.h"
#include "data/store/connection.h"
#include "figures.h"
#include "screens/TAcc_p.h"
#include "screens/TUser_p.h"
#include "tools/sample/dbmaker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

struct Figures {
    double bareMove, screenMove, bareSearch, screenSearch;
    // Medians of single saves, [screen click or data set][changed or new employee][payroll screen open].
    double save[2][2][2];
};

// Saves of a changed and of a new employee, by the screen's save button (until repainted) and
// by the data set alone, each kind in rounds of its own that alternate between the payroll
// screen's data sets open (each save is taken into them) and closed.
void measureSaves(int employees, Figures& f)
{
    data::DataSet& staff = *TUser->ADOTable1;
    auto payrollOpen = [](bool open) {
        if (open) {
            TAcc->ADOTable1->open();
            TAcc->ADOTable2->open();
        } else {
            TAcc->ADOTable2->close();
            TAcc->ADOTable1->close();
        }
    };
    // Spread over the table; the new numbers sort among the others, not last.
    int n = 0;
    auto nextKey = [&] { return QStringLiteral("E%1").arg((n++ * 7919) % employees + 1, 6, 10, QLatin1Char('0')); };
    const std::function<void(QElapsedTimer&)> saves[2][2] = {
        {[&](QElapsedTimer& t) {
             staff.keySearch(QStringLiteral("u_number"), nextKey());
             TUser->DBEdit3->setFocus(Qt::OtherFocusReason);
             QTest::keyClick(TUser->DBEdit3, Qt::Key_X);
             t.start();
             QTest::mouseClick(TUser->Button11, Qt::LeftButton);
             TUser->repaint();
         },
         [&](QElapsedTimer& t) {
             QTest::mouseClick(TUser->Button5, Qt::LeftButton);
             TUser->DBEdit2->setFocus(Qt::OtherFocusReason);
             QTest::keyClicks(TUser->DBEdit2, nextKey() + QLatin1Char('N'));
             t.start();
             QTest::mouseClick(TUser->Button11, Qt::LeftButton);
             TUser->repaint();
         }},
        {[&](QElapsedTimer& t) {
             staff.keySearch(QStringLiteral("u_number"), nextKey());
             t.start();
             staff.edit();
             staff.fieldByName(QStringLiteral("u_title"))->setAsString(QString::number(n));
             staff.post();
         },
         [&](QElapsedTimer& t) {
             const QString key = nextKey() + QLatin1Char('M');
             t.start();
             staff.append();
             staff.fieldByName(QStringLiteral("u_number"))->setAsString(key);
             staff.post();
         }}};
    for (int bySet : {0, 1})
        for (int isNew : {0, 1}) {
            std::vector<double> samples[2];
            for (int round = 0; round < 20; ++round) {
                const bool open = round % 2 == 1;
                payrollOpen(open);
                // The first saves after opening or closing run on caches that still hold the
                // open or close itself; they are not counted.
                for (int i = 0; i < 12; ++i) {
                    QElapsedTimer t;
                    saves[bySet][isNew](t);
                    if (i >= 4)
                        samples[open].push_back(double(t.nsecsElapsed()) / 1e3);
                }
            }
            for (int open : {0, 1})
                f.save[bySet][isNew][open] = median(samples[open]);
        }
    payrollOpen(true);
}

Figures measure(app::Application& application, int employees, bool saves)
{
    // In memory where the system has it: a save then costs what the program does, not what
    // the disk does, so the saves' ratio shows the program's own share, not the disk's noise.
    const QString shm = QStringLiteral("/dev/shm");
    QTemporaryDir dir((QDir(shm).exists() ? shm : QDir::tempPath()) + QStringLiteral("/quorvel-bench-XXXXXX"));
    QDir::setCurrent(dir.path());
    dbtool::createGenerated(dir.filePath(QStringLiteral("pexlyacc.mdb")), employees, 1, true);
    controls::BoxRecorder boxes; // a miss would otherwise wait for a click
    application.start();
    QTest::mouseClick(tMain->Button1, Qt::LeftButton);
    TUser->repaint();

    // The bare data layer: the same table in a data set of its own.
    data::DataSet bare(QStringLiteral("bare"), data::DataSet::Kind::Table);
    bare.setConnectionString(data::kConnectionString);
    bare.setTableName(QStringLiteral("t_user"));
    data::declareUserColumns(bare);
    bare.open();

    Figures f{};
    const int moves = 1000;
    f.bareMove = meanMicros(moves, [&](int i) { i % 2 ? bare.prior() : bare.next(); });
    f.screenMove = meanMicros(moves, [&](int i) {
        QTest::mouseClick(i % 2 ? TUser->Button2 : TUser->Button3, Qt::LeftButton);
        TUser->repaint();
    });

    // Searches for keys spread over the table; the first builds the sorted view on both sides.
    QStringList keys;
    for (int i = 0; i < 200; ++i)
        keys << QStringLiteral("E%1").arg((i * 97) % employees + 1, 6, 10, QLatin1Char('0'));
    bare.keySearch(QStringLiteral("u_number"), keys.front());
    TUser->Edit1->setText(keys.front());
    QTest::mouseClick(TUser->Button7, Qt::LeftButton);
    f.bareSearch = meanMicros(int(keys.size()), [&](int i) { bare.keySearch(QStringLiteral("u_number"), keys[i]); });
    f.screenSearch = meanMicros(int(keys.size()), [&](int i) {
        TUser->Edit1->setText(keys[i]);
        QTest::mouseClick(TUser->Button7, Qt::LeftButton);
        TUser->repaint();
    });
    if (!boxes.boxes.empty())
        std::printf("warning: %zu searches missed\n", boxes.boxes.size());
    bare.close(); // alone means alone: no other data set of the table takes the saves in
    if (saves)
        measureSaves(employees, f);
    application.destroyScreens();
    QDir::setCurrent(QDir::tempPath());
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app::Application application(argc, argv);
    const Figures large = measure(application, 20000, true);
    const Figures small = measure(application, 200, false);
    std::printf("20,000 employees: data set move %.2f us, click and repaint %.1f us; "
                "data set search %.2f us, search click and repaint %.1f us\n",
                large.bareMove, large.screenMove, large.bareSearch, large.screenSearch);
    std::printf("200 employees: click and repaint %.1f us, search click and repaint %.1f us\n",
                small.screenMove, small.screenSearch);
    std::printf("20,000 employees, median save alone / with the payroll screen open: save click and repaint "
                "%.1f / %.1f us (changed employee), %.1f / %.1f us (new employee); data set save %.1f / %.1f us, %.1f / %.1f us\n",
                large.save[0][0][0], large.save[0][0][1], large.save[0][1][0], large.save[0][1][1],
                large.save[1][0][0], large.save[1][0][1], large.save[1][1][0], large.save[1][1][1]);
    line("navigation click with repaint / data set move", large.screenMove / large.bareMove, "reported");
    line("search click with hit shown / data set search", large.screenSearch / large.bareSearch, "reported");
    line("navigation click, 20,000 / 200 employees", large.screenMove / small.screenMove, "about 1: no work per row");
    line("search click, 20,000 / 200 employees", large.screenSearch / small.screenSearch, "about 1: no work per row");
    auto ratio = [&](int bySet, int isNew) { return large.save[bySet][isNew][1] / large.save[bySet][isNew][0]; };
    line("save click, changed employee, payroll screen open / alone", ratio(0, 0), "<= 1.1");
    line("save click, new employee, payroll screen open / alone", ratio(0, 1), "<= 1.1");
    line("data set save, changed employee, payroll screen open / alone", ratio(1, 0), "reported");
    line("data set save, new employee, payroll screen open / alone", ratio(1, 1), "reported");
    return 0;
}
