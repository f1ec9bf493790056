#pragma once
// The tables of a server database copied down into a new SQLite file (quorvel-db pull, and the
// backup of a database that is a link file), and what push shares with it: which columns of
// each table travel, in which order the rows are taken, and the read-back of a SQLite file.
//
// The server is read in one read-only repeatable-read transaction, so the copy is one state of
// the database however many clerks save meanwhile. The new file gets the tables and indexes of
// `quorvel-db create`, the employees their u_sn, the pay records their server key as rowid, and
// our tables (tables.h: ownTables) as the server declares them. It is published whole
// (publishfile.h) only after the proof passed: the file read back from the disk, intact
// (PRAGMA integrity_check), with the figures of what the server sent.
#include "data/files/publishfile.h"
#include "data/transfer/servercopy.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace data {

class SqliteDb;

// One table as the copy moves it: the columns on each side, matched by position, the order the
// rows are taken in on the server (its key) and the column holding the proof's date (-1: none).
// "rowid" among the SQLite columns is SQLite's own key.
struct TablePlan {
    QString table;
    QStringList sqliteColumns;
    std::vector<ServerColumn> serverColumns;
    QString serverOrder;
    int dateColumn = -1;
    Tally tally() const;
};

// The plans of t_user and m_money against the server's tables; a missing table or column is an
// error naming the server.
std::vector<TablePlan> knownTablePlans(ServerSession& server);

// The figures of each planned table as the SQLite file holds them, its rows taken in rowid order.
std::vector<Tally> sqliteTallies(SqliteDb& db, const std::vector<TablePlan>& plans, const QString& shownFile);

struct CopyResult {
    QString report;      // what was copied and the proof, for stdout
    bool proven = false; // false: a figure differs, nothing was written
};

// Copies the server's tables into a new SQLite file target, published whole: over a file
// there only with Replace::Allow. Throws StoreError (ServerUnreachable when the server cannot
// be reached) or PublishError; a proof that fails leaves no file and proven false.
CopyResult pullToFile(const QString& conninfo, const QString& target, Replace replace);

// The backup of a server database (backup.h): pullToFile into target, never over a file, with
// a proof that fails thrown as a StoreError; nothing is kept then.
void pullBackup(const QString& conninfo, const QString& target);

// Whether path is a well-formed link file (storelink.h); never throws.
bool isLinkFile(const QString& path);

} // namespace data
