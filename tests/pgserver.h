#pragma once
// A database server of the test's own: a PostgreSQL cluster made by initdb in a temporary
// folder, listening only on a Unix socket there (no TCP), stopped and removed at the end. Run as
// root, the server runs as the system's postgres user (through runuser), as it refuses root.
// Never touches the system's clusters or /etc/postgresql.
//
// The server outlives no test: a guardian process of its own waits for the object's end or the
// test process's, whichever comes first, an exception that ends the program, a crash or QtTest
// ending it on a failure or a timeout included (no destructor runs then), and stops the server
// and removes the folder.
//
// The cluster trusts every local connection except role kPasswordRole, which must give its
// password (kPassword): the tests of wrong and missing passwords use it.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

class PgServer {
public:
    static constexpr const char* kPasswordRole = "clerk_pw";
    static constexpr const char* kPassword = "secret-pw";

    // Makes and starts the cluster; error() says why when it did not come up. settings are
    // extra "name=value" server settings (the default makes writes cheap: no fsync).
    explicit PgServer(const QStringList& settings = {});
    // Stops the server (immediately) and removes the folder; returns when both are done.
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool isRunning() const { return m_running; }
    const QString& error() const { return m_error; }
    // The folder holding the socket, as libpq's host= takes it.
    QString socketDir() const { return m_dir.filePath(QStringLiteral("sock")); }
    int port() const { return m_port; }
    // A libpq connection string for the database as user (the superuser "postgres" by default).
    QString conninfo(const QString& database, const QString& user = QStringLiteral("postgres")) const;

    // Stops the server ("server down"): fast waits for sessions to end cleanly, immediate
    // kills them as a crash would. start() brings the same cluster back.
    bool stop(bool immediate = false);
    bool start();

    // A new database in UTF-8 with the C collation, as the office's server is set up.
    bool createDatabase(const QString& name);
    // A role that may log in; readOnly gives it only SELECT on the tables that exist in
    // database when called (and those made later by the superuser).
    bool createRole(const QString& name, bool readOnly = false, const QString& database = {});
    // Runs SQL through psql as the superuser on database; false (error() set) on failure.
    // output, when given, takes psql's unaligned, tuples-only output.
    bool psql(const QString& database, const QString& sql, QString* output = nullptr);
    // The server's log, for failure messages.
    QString log() const;

private:
    bool runAsServerUser(const QStringList& command, QString* output = nullptr);
    QString binary(const QString& name) const;
    void startGuardian();
    void endGuardian();

    QTemporaryDir m_dir;
    QString m_binDir;
    QStringList m_settings;
    int m_port = 5432;
    bool m_running = false;
    QString m_error;
    int m_guardianPipe = -1; // the write end: the guardian acts once no process holds it
    int m_guardianPid = -1;
};

} // namespace testsupport
