#include "screens/monthrunwindow.h"

#include "controls/messagebox.h"
#include "data/dataset/openstore.h"
#include "data/payroll/changes.h"
#include "data/values/errors.h"

#include <QHeaderView>
#include <QShortcut>

namespace screens {

namespace {

QString amount(const QVariant& v) { return v.isValid() ? data::changeText(v).toString() : QString(); }

// Runs work on the store of the window's database; a refusal is said in the error box.
bool withStore(const QString& connection, const std::function<void(data::StoreConnection&)>& work)
{
    try {
        const auto store = data::openStore(connection);
        work(*store);
        return true;
    } catch (const data::DataError& e) {
        controls::showErrorBox(e.message());
        return false;
    }
}

} // namespace

MonthRunWindow::MonthRunWindow()
    : Form(QStringLiteral("開立新月份"), QRect(120, 80, 800, 560))
{
    const auto label = [this](const QString& text, int x, int y, int w) {
        auto* l = new controls::Label(text, this);
        place(l, x, y, w, 13);
        return l;
    };
    const auto edit = [this](const char* name, int x, int y, int w) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        place(e, x, y, w, 21);
        return e;
    };
    label(QStringLiteral("新月份"), 8, 12, 48);
    MonthEdit = edit("MonthEdit", 60, 8, 70);
    MonthEdit->setPlaceholderText(QStringLiteral("2026-02"));
    label(QStringLiteral("來源月份"), 140, 12, 56);
    FromEdit = edit("FromEdit", 200, 8, 70);
    label(QStringLiteral("第一個薪資編號"), 280, 12, 90);
    FirstSerialEdit = edit("FirstSerialEdit", 372, 8, 90);
    FirstSerialEdit->setPlaceholderText(QStringLiteral("依來源月份"));
    ListButton = new controls::Button(QStringLiteral("列出"), this);
    ListButton->setObjectName(QStringLiteral("ListButton"));
    place(ListButton, 470, 6, 60, 25);
    connect(ListButton, &QAbstractButton::clicked, this, &MonthRunWindow::relist);
    for (QLineEdit* e : {MonthEdit, FromEdit})
        connect(e, &QLineEdit::returnPressed, this, &MonthRunWindow::relist);
    connect(FirstSerialEdit, &QLineEdit::editingFinished, this, [this] {
        if (m_plan.month.isValid() && FirstSerialEdit->text().trimmed() != m_plan.firstSerial) {
            m_plan.firstSerial = FirstSerialEdit->text().trimmed();
            reserial();
            fill();
        }
    });

    label(QStringLiteral("固定項目（實支金額等於核定金額）："), 8, 40, 300);
    const auto items = data::payItems();
    for (int i = 0; i < data::kPayItemCount; ++i) {
        auto* box = new QCheckBox(QString::fromUtf8(items[size_t(i)].caption), this);
        box->setObjectName(QStringLiteral("Fixed%1").arg(QLatin1String(items[size_t(i)].approved)));
        place(box, 8 + (i % 8) * 96, 58 + (i / 8) * 22, 94, 20);
        connect(box, &QCheckBox::toggled, this, [this] { keepFixed(); });
        Fixed[size_t(i)] = box;
    }

    List = new QTableWidget(this);
    List->setObjectName(QStringLiteral("List"));
    QStringList heads = headers();
    for (const data::PayItem& item : items)
        heads << QString::fromUtf8(item.caption);
    List->setColumnCount(int(heads.size()));
    List->setHorizontalHeaderLabels(heads);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->verticalHeader()->hide();
    place(List, 8, 106, 776, 350);
    connect(List, &QTableWidget::itemChanged, this, &MonthRunWindow::ticked);

    Totals = new controls::Label(QString(), this);
    Totals->setObjectName(QStringLiteral("Totals"));
    place(Totals, 8, 462, 776, 13);
    Status = new controls::Label(QString(), this);
    Status->setObjectName(QStringLiteral("Status"));
    place(Status, 8, 480, 776, 13);

    MakeButton = new controls::Button(QStringLiteral("建立"), this);
    MakeButton->setObjectName(QStringLiteral("MakeButton"));
    place(MakeButton, 8, 500, 75, 25);
    connect(MakeButton, &QAbstractButton::clicked, this, &MonthRunWindow::make);
    UndoButton = new controls::Button(QStringLiteral("復原本次開立"), this);
    UndoButton->setObjectName(QStringLiteral("UndoButton"));
    place(UndoButton, 90, 500, 100, 25);
    UndoButton->setEnabled(false);
    connect(UndoButton, &QAbstractButton::clicked, this, &MonthRunWindow::undo);
    CloseButton = new controls::Button(QStringLiteral("關閉"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    place(CloseButton, 709, 500, 75, 25);
    connect(CloseButton, &QAbstractButton::clicked, this, &QWidget::close);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    auto* makeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(makeKey, &QShortcut::activated, this, &MonthRunWindow::make);
}

const QStringList& MonthRunWindow::headers()
{
    static const QStringList h{QStringLiteral("開立"), QStringLiteral("員工編號"), QStringLiteral("姓名"),
                               QStringLiteral("薪資編號"), QStringLiteral("註記")};
    return h;
}

void MonthRunWindow::showFor(const QString& connectionString)
{
    m_connection = connectionString;
    m_lastRun = 0;
    UndoButton->setEnabled(false);
    Status->setText(QString());
    data::FixedItems fixed{};
    QDate month;
    if (!withStore(m_connection, [&](data::StoreConnection& store) {
            month = data::nextRunMonth(store);
            fixed = data::readFixedItems(store);
        }))
        return;
    m_filling = true;
    for (int i = 0; i < data::kPayItemCount; ++i)
        Fixed[size_t(i)]->setChecked(fixed[size_t(i)]);
    m_filling = false;
    MonthEdit->setText(data::monthText(month));
    FromEdit->setText(data::monthText(month.addMonths(-1)));
    FirstSerialEdit->clear();
    showForm();
    relist();
    List->setFocus();
}

void MonthRunWindow::relist()
{
    data::MonthRunRequest request;
    request.month = data::parseMonth(MonthEdit->text());
    request.from = data::parseMonth(FromEdit->text());
    if (!request.month.isValid() || !request.from.isValid()) {
        controls::showErrorBox(QStringLiteral("「%1」不是月份；請寫成 2026-02 這樣的年-月")
                                   .arg(request.month.isValid() ? FromEdit->text() : MonthEdit->text()));
        return;
    }
    request.firstSerial = FirstSerialEdit->text();
    request.fixedFromStore = false;
    for (int i = 0; i < data::kPayItemCount; ++i)
        request.fixed[size_t(i)] = Fixed[size_t(i)]->isChecked();
    data::MonthRunPlan plan;
    if (!withStore(m_connection, [&](data::StoreConnection& store) { plan = data::planMonthRun(store, request); })) {
        m_plan = data::MonthRunPlan();
        fill();
        return;
    }
    m_plan = std::move(plan);
    fill();
}

void MonthRunWindow::fill()
{
    m_filling = true;
    List->setRowCount(int(m_plan.rows.size()));
    for (int r = 0; r < int(m_plan.rows.size()); ++r) {
        const data::RunRow& row = m_plan.rows[size_t(r)];
        auto* tick = new QTableWidgetItem();
        tick->setFlags(row.tickable() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable : Qt::ItemIsSelectable);
        tick->setCheckState(row.ticked ? Qt::Checked : Qt::Unchecked);
        List->setItem(r, 0, tick);
        const QStringList cells{row.number, row.name, row.ticked ? row.serial : QString(), data::markText(row)};
        for (int c = 0; c < cells.size(); ++c)
            List->setItem(r, c + 1, new QTableWidgetItem(cells[c]));
        for (int i = 0; i < data::kPayItemCount; ++i) {
            auto* item = new QTableWidgetItem(amount(row.approved[size_t(i)]));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            List->setItem(r, int(headers().size()) + i, item);
        }
    }
    List->resizeColumnsToContents();
    m_filling = false;
    showTotals();
}

void MonthRunWindow::showTotals()
{
    const data::RunTotals t = data::totalsOf(m_plan);
    Totals->setText(QStringLiteral("將開立 %1 筆（新進 %2）：應發 %3、應扣 %4、實發 %5（實支金額，只計固定項目）")
                        .arg(t.records)
                        .arg(t.newcomers)
                        .arg(amount(t.payable), amount(t.deductions), amount(t.net())));
    if (!m_plan.serialProblem.isEmpty())
        Status->setText(m_plan.serialProblem);
    else if (Status->text() == m_plan.serialProblem)
        Status->setText(QString());
    MakeButton->setEnabled(t.records > 0 && m_plan.serialProblem.isEmpty());
}

void MonthRunWindow::ticked(QTableWidgetItem* item)
{
    if (m_filling || item->column() != 0 || item->row() >= int(m_plan.rows.size()))
        return;
    data::RunRow& row = m_plan.rows[size_t(item->row())];
    row.ticked = row.tickable() && item->checkState() == Qt::Checked;
    reserial();
    m_filling = true;
    for (int r = 0; r < int(m_plan.rows.size()); ++r)
        List->item(r, 3)->setText(m_plan.rows[size_t(r)].ticked ? m_plan.rows[size_t(r)].serial : QString());
    m_filling = false;
    Status->setText(QString());
    showTotals();
}

// The serials given again after a tick or the first serial changed; the ones held are read anew.
void MonthRunWindow::reserial()
{
    if (!withStore(m_connection, [&](data::StoreConnection& store) { data::giveSerials(store, m_plan); }))
        data::assignSerials(m_plan, {});
}

void MonthRunWindow::keepFixed()
{
    if (m_filling)
        return;
    data::FixedItems fixed{};
    for (int i = 0; i < data::kPayItemCount; ++i)
        fixed[size_t(i)] = Fixed[size_t(i)]->isChecked();
    if (withStore(m_connection, [&](data::StoreConnection& store) { data::writeFixedItems(store, fixed); })) {
        m_plan.fixed = fixed;
        for (data::RunRow& row : m_plan.rows)
            for (size_t i = 0; i < size_t(data::kPayItemCount); ++i)
                row.actual[i] = fixed[i] ? row.approved[i] : QVariant();
        showTotals();
    }
}

void MonthRunWindow::make()
{
    if (!MakeButton->isEnabled())
        return;
    data::MadeRun made;
    if (!withStore(m_connection, [&](data::StoreConnection& store) { made = data::makeMonthRun(store, m_plan); }))
        return;
    QString text = made.made > 0 ? QStringLiteral("已開立 %1 的薪資紀錄 %2 筆（開立編號 %3）").arg(data::monthText(m_plan.month)).arg(made.made).arg(made.run)
                                 : QStringLiteral("沒有需要開立的員工");
    if (!made.madeMeanwhile.isEmpty())
        text += QStringLiteral("；另一個座位已開立，略過員工編號 %1").arg(made.madeMeanwhile.join(QStringLiteral("、")));
    const QString number = [&] {
        for (const data::RunRow& r : m_plan.rows)
            if (r.ticked && !made.madeMeanwhile.contains(r.number))
                return r.number;
        return QString();
    }();
    relist();
    Status->setText(text);
    if (made.made > 0) {
        m_lastRun = made.run;
        UndoButton->setEnabled(true);
        if (onMade)
            onMade(made.firstKey, number);
    }
}

void MonthRunWindow::undo()
{
    if (m_lastRun == 0)
        return;
    data::UndoneRun done;
    if (!withStore(m_connection, [&](data::StoreConnection& store) { done = data::undoMonthRun(store, m_lastRun); }))
        return;
    QString text = QStringLiteral("已復原第 %1 次開立：刪除 %2 筆薪資紀錄").arg(m_lastRun).arg(done.removed);
    if (!done.kept.isEmpty())
        text += QStringLiteral("；開立後已修改而保留 %1 筆：%2").arg(done.kept.size()).arg(done.kept.join(QStringLiteral("、")));
    m_lastRun = 0;
    UndoButton->setEnabled(false);
    relist();
    Status->setText(text);
    if (onUndone)
        onUndone();
}

} // namespace screens
