#pragma once
// Moves a desk's SQLite database up to the office's database server (quorvel-db push): both
// tables, and the tables of ours the file has (q_changes, the insurance data, the runs, …), in
// ONE transaction on the server, with the import's proof read back from the server before COMMIT. Then the file is kept aside under a
// name not used yet (NAME-local.mdb, NAME-local-2.mdb, ...) and a link file to the server takes
// its name, so the application on this desk opens the server from now on.
//
// The server's tables must be empty (made when the database has none); employees keep their
// u_sn, pay records their rowid as the server's key, and each key's next number continues after
// the largest one the file used. Refused while the application has the file open. Ended by a
// signal, a lost connection or any failure before COMMIT, the server keeps nothing and the file
// stays as it was.
#include <QString>

namespace dbtool {

struct PushResult {
    QString report;       // what was copied and the proof, for stdout
    bool proven = false;  // false: a figure differs; the server kept nothing
    QString keptAs;       // where the SQLite file was kept, once pushed
};

// Throws std::runtime_error (data::StoreError) with one line naming the file or the server.
PushResult pushToServer(const QString& file, const QString& conninfo);

} // namespace dbtool
