#include "app/application.h"

#include "app/TMain_p.h"
#include "controls/errorreport.h"
#include "controls/fonts.h"
#include "controls/messagebox.h"
#include "data/dataset/dataset.h"
#include "data/payroll/changes.h"
#include "data/store/connection.h"
#include "data/values/errors.h"
#include "report/Repost1_p.h"
#include "screens/TAcc_p.h"
#include "screens/Taccuser.h"
#include "screens/TDate_p.h"
#include "screens/TUser_p.h"
#include "windowicon.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

namespace app {

namespace {
// The screens' references, cleared as the screens go.
void clearReference(controls::Form* form)
{
    if (form == tMain) tMain = nullptr;
    if (form == TUser) TUser = nullptr;
    if (form == TAcc) TAcc = nullptr;
    if (form == accuser1) accuser1 = nullptr;
    if (form == TDate) TDate = nullptr;
    if (form == Repost1) Repost1 = nullptr;
}

QString demangled(const std::type_info& type)
{
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString result = QString::fromLatin1(status == 0 && name ? name : type.name());
    std::free(name);
    return result;
}
} // namespace

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // Also the windows' class, which the desktop entry's StartupWMClass names.
    setApplicationName(QStringLiteral("quorvel"));
    setWindowIcon(quorvel::windowIcon());
    // The caption of the message boxes; each window's caption stays exactly its form name.
    controls::setApplicationTitle(QStringLiteral("Quorvel"));
    // The main window's close ends the application, whatever else is open.
    setQuitOnLastWindowClosed(false);
    controls::installFontSubstitutions();
    data::recordPayrollChanges();
    // Qt's own dialogs (the file dialog of print-to-PDF, say) speak the users' language too.
    auto* translator = new QTranslator(this);
    if (translator->load(QStringLiteral("qtbase_zh_TW"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
}

Application::~Application()
{
    destroyScreens();
}

bool Application::notify(QObject* receiver, QEvent* e)
{
    try {
        return QApplication::notify(receiver, e);
    } catch (...) {
        controls::handleException();
        return false;
    }
}

template <typename T> T* Application::create(T*& reference)
{
    auto screen = std::make_unique<T>();
    reference = screen.get();
    m_screens.push_back(std::move(screen));
    if (afterScreenCreated)
        afterScreenCreated(reference->formName());
    return reference;
}

bool Application::createScreens()
{
    controls::Form::startCreation();
    try {
        create(tMain);
        create(TUser);
        create(TAcc);
        create(accuser1);
        create(TDate);
        create(Repost1);
        return true;
    } catch (...) {
        controls::showApplicationError(applicationErrorText());
        destroyScreens();
        return false;
    }
}

void Application::destroyScreens()
{
    while (!m_screens.empty()) {
        clearReference(m_screens.back().get());
        m_screens.pop_back();
    }
}

bool Application::start()
{
    markInUse();
    if (!createScreens())
        return false;
    // After the screens opened: a file locked at start has had its retry by then.
    tellAtStart(backUpAtStart());
    tMain->show();
    return true;
}

void Application::markInUse()
{
    m_inUse.reset(); // one mark per process: a second start takes it anew
    m_inUse = std::make_unique<data::DatabaseInUse>(data::dataSourceOf(data::kConnectionString));
}

data::StartBackup Application::backUpAtStart()
{
    // Not tried when the clerk declined to wait for the data sets: it would wait as long again.
    if (controls::Form::openingDeclined()) {
        data::StartBackup skipped;
        skipped.outcome = data::StartBackup::Skipped;
        return skipped;
    }
    return data::backupAtStart(data::dataSourceOf(data::kConnectionString), QDateTime::currentDateTime());
}

void Application::tellAtStart(const data::StartBackup& backup)
{
    // Once for the file, however many data sets opened it: every data set has the same one.
    QStringList reasons;
    for (controls::Form* form : controls::Form::forms())
        for (const data::DataSet* ds : form->dataSets())
            if (const QString reason = ds->readOnlyReason(); !reason.isEmpty() && !reasons.contains(reason))
                reasons << reason;
    // A failed backup is said once and never stops the clerk. A file still locked by another
    // program was already said by the data sets; the next start tries again.
    const bool backupFailed = backup.outcome == data::StartBackup::Failed;
    if (reasons.isEmpty()) {
        if (backupFailed)
            controls::showErrorBox(backup.message);
        return;
    }
    // Read-only (a read-only folder fails the backup too): one notice, since the backup's own
    // words, that the data can be used as usual, would not be true.
    QString text = QStringLiteral("資料庫只能讀取：這次可以查看資料，但不能新增、修改或刪除。\n\n%1。")
                       .arg(reasons.join(QStringLiteral("。\n")));
    if (backupFailed)
        text += QStringLiteral("\n\n這次也沒有備份資料庫：%1。").arg(backup.reason);
    controls::showNotice(controls::applicationTitle(), text);
}

int Application::run()
{
    if (!start())
        return 1;
    const int status = exec();
    destroyScreens();
    return status;
}

QString applicationErrorText()
{
    QString kind = QStringLiteral("Exception");
    QString message;
    const void* address = nullptr;
    try {
        throw;
    } catch (const data::DataError& e) {
        kind = demangled(typeid(e));
        message = e.message();
        address = &e;
    } catch (const std::exception& e) {
        kind = demangled(typeid(e));
        message = QString::fromUtf8(e.what());
        address = &e;
    } catch (...) {
    }
    if (!message.endsWith(QLatin1Char('.')))
        message += QLatin1Char('.');
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString at = QStringLiteral("%1").arg(reinterpret_cast<quintptr>(address), 8, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4\n").arg(kind, module, at, message);
}

} // namespace app
