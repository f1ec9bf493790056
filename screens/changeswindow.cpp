#include "screens/changeswindow.h"

#include "controls/messagebox.h"
#include "data/dataset/openstore.h"
#include "data/payroll/changes.h"
#include "data/values/errors.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QShortcut>

namespace screens {

namespace {

QString shown(const QVariant& v) { return v.isValid() ? v.toString() : QStringLiteral("（空）"); }

} // namespace

ChangesWindow::ChangesWindow()
    : Form(QStringLiteral("異動紀錄"), QRect(160, 120, 640, 380))
{
    Title = new controls::Label(QString(), this);
    Title->setObjectName(QStringLiteral("Title"));
    place(Title, 8, 8, 610, 13);
    List = new QTableWidget(this);
    List->setObjectName(QStringLiteral("List"));
    List->setColumnCount(int(headers().size()));
    List->setHorizontalHeaderLabels(headers());
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->verticalHeader()->hide();
    List->horizontalHeader()->setStretchLastSection(true);
    place(List, 8, 26, 610, 280);
    CloseButton = new controls::Button(QStringLiteral("關閉"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    place(CloseButton, 543, 312, 75, 25);
    connect(CloseButton, &QAbstractButton::clicked, this, &QWidget::close);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

const QStringList& ChangesWindow::headers()
{
    static const QStringList h{QStringLiteral("時間"), QStringLiteral("座位"), QStringLiteral("動作"),
                               QStringLiteral("欄位"), QStringLiteral("舊值"), QStringLiteral("新值")};
    return h;
}

void ChangesWindow::showFor(const data::DataSet& dataSet)
{
    const QString table = dataSet.tableName().toLower();
    const qint64 key = dataSet.currentRowId();
    const bool employee = table == QLatin1String("t_user");
    const auto text = [&](const char* column) {
        const data::Field* f = dataSet.findField(QString::fromLatin1(column));
        return f ? dataSet.presentedValue(dataSet.currentIndex(), f).toString() : QString();
    };
    std::vector<data::ChangeEntry> entries;
    if (key != 0 && dataSet.isActive()) {
        try {
            const auto store = data::openStore(dataSet.connectionString());
            data::ChangeFilter filter;
            filter.table = table;
            filter.key = key;
            entries = data::readChanges(*store, filter);
        } catch (const data::DataError& e) {
            controls::showErrorBox(e.message());
            return;
        }
        Title->setText(employee ? QStringLiteral("員工 %1 %2 的異動紀錄，共 %3 筆").arg(text("u_number"), text("u_name")).arg(entries.size())
                                : QStringLiteral("薪資紀錄 %1（員工 %2）的異動紀錄，共 %3 筆").arg(text("m_sn"), text("m_number")).arg(entries.size()));
    } else {
        Title->setText(QStringLiteral("這筆資料還沒有存檔，沒有異動紀錄"));
    }
    List->setRowCount(int(entries.size()));
    for (int r = 0; r < int(entries.size()); ++r) {
        const data::ChangeEntry& e = entries[size_t(r)];
        const QStringList cells{e.when, e.desk, data::actionName(e.action), data::shortCaption(e.table, e.column),
                                shown(e.oldValue), shown(e.newValue)};
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c == 3)
                item->setToolTip(e.column);
            List->setItem(r, c, item);
        }
    }
    List->resizeColumnsToContents();
    showForm();
}

void addChangesShortcut(controls::Form& screen, const std::function<void()>& open)
{
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), &screen);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, &screen, open);
}

} // namespace screens
