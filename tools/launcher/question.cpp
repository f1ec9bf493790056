#include "question.h"

#include <QApplication>
#include <QCommandLinkButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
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
};

const char* const kPickTitle = "選擇舊版 Access 資料庫";
const char* const kPickFilter = "Access 資料庫 (*.mdb *.MDB);;所有檔案 (*)";
const char* const kImportedText = "匯入完成。核對結果請見詳細資料。";
const char* const kFailedTitle = "Quorvel";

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
        auto* button = new QCommandLinkButton(QString::fromUtf8(design.caption), QString::fromUtf8(design.detail), this);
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

void DialogUi::working(const QString& what)
{
    m_what = what;
    // No cancel button: a tool stopped halfway is what the temporary file guards against, not
    // something to offer.
    m_progress = std::make_unique<QProgressDialog>(what, QString(), 0, 0);
    m_progress->setWindowTitle(QString::fromUtf8(kTitle));
    m_progress->setWindowModality(Qt::ApplicationModal);
    m_progress->setMinimumDuration(0);
    m_progress->setMinimumWidth(kWidth);
    m_progress->show();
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
