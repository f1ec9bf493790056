#include "tools/launcher/question.h"

#include <QApplication>
#include <QCommandLinkButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

namespace launcher {

namespace {

// The question's design: the texts, then one button per way to begin, top to bottom.
const char* const kTitle = "Quorvel";
const char* const kHeading = "歡迎使用薪資管理系統";
const char* const kPrompt = "資料夾 %1 裡還沒有資料庫（pexlyacc.mdb）。要怎麼開始？";
const char* const kCancel = "取消";
const int kWidth = 520;

struct StartDesign {
    Start start;
    const char* name;
    const char* caption;
    const char* detail;
};

const StartDesign kStarts[] = {
    {Start::Empty, "emptyButton", "建立空白資料庫", "從頭開始輸入員工資料與每月的薪資紀錄。"},
    {Start::Demo, "demoButton", "開啟示範資料",
     "12 位員工與 2026 年每個月的薪資紀錄，可以先熟悉操作。要正式使用時，把資料夾裡的 pexlyacc.mdb 移走，"
     "下次啟動會再詢問。"},
    {Start::Import, "importButton", "匯入舊版 Access 資料庫…",
     "選擇舊系統的 pexlyacc.mdb，把員工與薪資紀錄轉成新的資料庫；原來的檔案不會被更動。"},
    {Start::Server, "serverButton", "連接公司的資料庫伺服器",
     "幾位同事共用公司伺服器上的同一個資料庫（PostgreSQL）。需要伺服器名稱、資料庫名稱與您的使用者名稱，"
     "請向管理員索取；密碼寫在 ~/.pgpass。"},
};

// The server dialog's design: one line per box, top to bottom.
struct ServerField {
    const char* name;
    const char* caption;
    QString ServerDetails::*value;
};
const ServerField kServerFields[] = {
    {"hostEdit", "伺服器（名稱、位址或通訊端資料夾）：", &ServerDetails::host},
    {"portEdit", "埠號（空白是 5432）：", &ServerDetails::port},
    {"databaseEdit", "資料庫：", &ServerDetails::database},
    {"userEdit", "使用者：", &ServerDetails::user},
};
const char* const kServerTitle = "連接公司的資料庫伺服器";
const char* const kServerPrompt = "請輸入管理員給您的連線資料。按「連接」後會先試著連線。";
const char* const kConnect = "連接";

const char* const kPickTitle = "選擇舊版 Access 資料庫";
const char* const kPickFilter = "Access 資料庫 (*.mdb *.MDB);;所有檔案 (*)";
const char* const kImportedText = "匯入完成。核對結果請見詳細資料。";
const char* const kFailedTitle = "Quorvel";

// A way to begin. The style draws command links flat and without a focus frame, so which one a
// key press would choose is drawn here: a frame in the highlight colour.
class ChoiceButton : public QCommandLinkButton {
public:
    using QCommandLinkButton::QCommandLinkButton;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QCommandLinkButton::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
};

} // namespace

StartQuestion::StartQuestion(const QString& folder, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("StartQuestion"));
    setWindowTitle(QString::fromUtf8(kTitle));
    auto* layout = new QVBoxLayout(this);
    // As tall as the wrapped texts need at the designed width, no taller.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* heading = new QLabel(QString::fromUtf8(kHeading), this);
    heading->setObjectName(QStringLiteral("heading"));
    QFont big = heading->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    heading->setFont(big);
    layout->addWidget(heading);

    auto* prompt = new QLabel(QString::fromUtf8(kPrompt).arg(QDir::toNativeSeparators(folder)), this);
    prompt->setObjectName(QStringLiteral("prompt"));
    prompt->setWordWrap(true);
    prompt->setFixedWidth(kWidth);
    prompt->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(prompt);

    for (const StartDesign& design : kStarts) {
        auto* button = new ChoiceButton(QString::fromUtf8(design.caption), QString::fromUtf8(design.detail), this);
        button->setObjectName(QLatin1String(design.name));
        button->setAutoDefault(false);
        const Start start = design.start;
        connect(button, &QCommandLinkButton::clicked, this, [this, start] {
            m_answer = start;
            accept();
        });
        layout->addWidget(button);
    }

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(QString::fromUtf8(kCancel), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

ServerDialog::ServerDialog(const ServerDetails& details, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ServerDialog"));
    setWindowTitle(QString::fromUtf8(kServerTitle));
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* prompt = new QLabel(QString::fromUtf8(kServerPrompt), this);
    prompt->setWordWrap(true);
    prompt->setFixedWidth(kWidth);
    layout->addWidget(prompt);
    auto* form = new QFormLayout;
    for (const ServerField& field : kServerFields) {
        auto* edit = new QLineEdit(details.*field.value, this);
        edit->setObjectName(QLatin1String(field.name));
        form->addRow(QString::fromUtf8(field.caption), edit);
        m_edits.push_back(edit);
    }
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* connectButton = buttons->addButton(QString::fromUtf8(kConnect), QDialogButtonBox::AcceptRole);
    connectButton->setObjectName(QStringLiteral("connectButton"));
    connectButton->setDefault(true);
    buttons->addButton(QString::fromUtf8(kCancel), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

ServerDetails ServerDialog::details() const
{
    ServerDetails d;
    for (std::size_t i = 0; i < m_edits.size(); ++i)
        d.*kServerFields[i].value = m_edits[i]->text().trimmed();
    return d;
}

Start StartQuestion::ask()
{
    m_answer = Start::Cancel;
    return exec() == QDialog::Accepted ? m_answer : Start::Cancel;
}

DialogUi::DialogUi() = default;
DialogUi::~DialogUi() = default;

Start DialogUi::choose(const QString& folder)
{
    StartQuestion question(folder);
    return question.ask();
}

QString DialogUi::legacyFile()
{
    return QFileDialog::getOpenFileName(nullptr, QString::fromUtf8(kPickTitle), QDir::homePath(),
                                        QString::fromUtf8(kPickFilter));
}

bool DialogUi::serverDetails(ServerDetails& details)
{
    ServerDialog dialog(details);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    details = dialog.details();
    return true;
}

void DialogUi::working(const QString& what)
{
    m_what = what;
    // No cancel button: a tool stopped halfway is what the temporary file guards against, not
    // something to offer.
    showProgress(what, QString());
}

void DialogUi::waiting(const QString& what, const std::function<void()>& cancel)
{
    showProgress(what, QString::fromUtf8(kCancel));
    QObject::connect(m_progress.get(), &QProgressDialog::canceled, m_progress.get(), cancel);
}

void DialogUi::showProgress(const QString& what, const QString& cancelText)
{
    m_what = what;
    m_progress = std::make_unique<QProgressDialog>(what, cancelText, 0, 0);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setWindowTitle(QString::fromUtf8(kTitle));
    m_progress->setWindowModality(Qt::ApplicationModal);
    m_progress->setMinimumDuration(0);
    m_progress->setMinimumWidth(kWidth);
    // Closing the window is giving up, as 取消 is; without a 取消 there is nothing to close.
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    m_progress->show();
    // Drawn before the wait begins, whatever the wait does to the event loop.
    QApplication::processEvents();
}

void DialogUi::toolOutput(const QString& line)
{
    if (m_progress)
        m_progress->setLabelText(m_what + QLatin1Char('\n') + line);
}

void DialogUi::doneWorking()
{
    m_progress.reset();
}

void DialogUi::failed(const QString& message)
{
    QMessageBox::critical(nullptr, QString::fromUtf8(kFailedTitle), message);
}

void DialogUi::imported(const QString& report)
{
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(kTitle), QString::fromUtf8(kImportedText),
                    QMessageBox::Ok);
    box.setDetailedText(report);
    box.exec();
}

} // namespace launcher
