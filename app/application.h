#pragma once
// The application object: title, the six screens created once in order, the message loop,
// and the error box for every error a handler raises.
#include "controls/form.h"
#include "data/files/inuselock.h"
#include "data/transfer/backup.h"

#include <QApplication>

#include <functional>
#include <memory>
#include <vector>

namespace app {

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    // Every event goes through here: an error a handler raises is shown and dispatching goes on.
    bool notify(QObject* receiver, QEvent* e) override;

    // Creates the screens in order, each reference set as its screen is created. An error that
    // escapes a screen's creation is shown in the "Application Error" box, the screens made so
    // far are destroyed, and false is returned.
    bool createScreens();
    // Destroys the screens in reverse order of creation; their data sets close, dropping
    // pending rows.
    void destroyScreens();
    const std::vector<std::unique_ptr<controls::Form>>& screens() const { return m_screens; }

    // Start-up: marks the database as in use while the application runs, creates the screens,
    // backs the database up when the day's backup is due (a failure said once in a box, then on
    // as usual), says once when the database file opened read-only (with why, and a failed
    // backup in the same notice), and shows the main window; false as createScreens.
    bool start();
    // Start-up, the message loop and the end: the process's exit status.
    int run();

    // Called with each screen's form name right after it is created (tests make creation fail
    // with it).
    std::function<void(const QString& formName)> afterScreenCreated;

private:
    template <typename T> T* create(T*& reference);
    // Says once what the start found: the read-only database (with why), a failed backup.
    void tellAtStart(const data::StartBackup& backup);
    // Marks the database as in use for the whole run (restore is refused meanwhile).
    void markInUse();
    // Makes the day's backup when due.
    data::StartBackup backUpAtStart();

    std::vector<std::unique_ptr<controls::Form>> m_screens;
    std::unique_ptr<data::DatabaseInUse> m_inUse;
};

// Text of the "Application Error" box for the exception being handled (inside a catch block).
QString applicationErrorText();

} // namespace app
