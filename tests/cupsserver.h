#pragma once
// A print server of the test's own: cupsd in a temporary folder, listening on a Unix socket
// there, with queues that print through the print system's filters into PDF files the test
// reads back. This process's libcups (and Qt's) is pointed at it while it lives, by
// CUPS_SERVER and cupsSetServer. Never touches the system's print server or /etc/cups.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

class CupsServer {
public:
    // Starts cupsd; error() says why when it did not come up.
    CupsServer();
    // Stops cupsd and points libcups back where it pointed before.
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    bool isRunning() const;
    const QString& error() const { return m_error; }
    QString socketPath() const { return m_dir.filePath(QStringLiteral("cups.sock")); }
    QString folder() const { return m_dir.path(); }

    // Stops or starts cupsd again ("print service down"); the queues stay defined.
    void stop();
    bool start();

    // Adds an enabled, accepting queue that prints into outputFile(name) through the filters of
    // a PDF printer whose default paper is defaultPageSize ("A4" or "Letter"). False on failure.
    bool addQueue(const QString& name, const QString& defaultPageSize = QStringLiteral("A4"));
    QString outputFile(const QString& name) const;
    // The command-line tools on this server: cupsreject, cupsaccept, cupsdisable (paused),
    // cupsenable, lpadmin -x (removed), lpadmin -d (default). False when the tool failed.
    bool reject(const QString& name) { return run(QStringLiteral("cupsreject"), {QStringLiteral("-r"), QStringLiteral("closed for the test"), name}); }
    bool accept(const QString& name) { return run(QStringLiteral("cupsaccept"), {name}); }
    bool pause(const QString& name) { return run(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("paused for the test"), name}); }
    bool resume(const QString& name) { return run(QStringLiteral("cupsenable"), {name}); }
    bool remove(const QString& name) { return run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), name}); }
    bool setDefault(const QString& name) { return run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), name}); }
    // Leaves the queue accepting jobs but puts it under a policy that refuses each one submitted.
    bool denyJobs(const QString& name)
    {
        return run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-o"), QStringLiteral("printer-op-policy=no-jobs")});
    }

    // Waits until job id is completed (its output written); false when it failed or timed out.
    bool waitForJob(int id, int timeoutMs = 60000);
    // Jobs not yet completed on a queue.
    int pendingJobs(const QString& name);
    // The server's error log, for failure messages.
    QString log() const;

private:
    bool run(const QString& tool, QStringList args);

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_cupsd;
    QString m_error;
    QByteArray m_previousServer;
    bool m_hadServer = false;
};

} // namespace testsupport
