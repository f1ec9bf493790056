#pragma once
// Brings a company's records over from the legacy Microsoft Access file into a new Quorvel
// database: both tables, every column, every value as stored.
//
// The Access file is only read, never written, and only through libmdb, in a child process with
// a time limit (accessreader.h), so that a damaged file that makes libmdb crash or loop gives a
// clear line here instead. The new database is made like `create` makes one (dbmaker.h): in a
// temporary file that is renamed into place only after the proof below has passed.
//
// The proof: after the rows are written, the temporary file is read back and, per table, its row
// count, the sum of every number column (in row order, compared bit for bit) and its first and
// last date are set beside the same figures taken from the Access rows. It proves that what was
// written is what was read; whether the Access file is sound no reader can know (the format keeps
// no checksums): what can be seen of damage is refused before (a column defined as Access never
// defines one, a value no payroll file holds unless ImportOptions::keepUnusual).
#include <QByteArray>
#include <QString>

#include <functional>
#include <stdexcept>

namespace dbtool {

struct ImportOptions {
    bool force = false;                // replace an existing NEW file, when it is a Quorvel database
    QByteArray jet3Charset = "CP950";  // code page of Jet 3 (Access 97) text; any name iconv knows
    int stallTimeoutMs = 20000;        // the reader is taken as hung after this long without a byte
    bool keepUnusual = false;          // bring values no payroll file holds over as stored (listed in
                                       // the report) instead of refusing the file
    std::function<void(const QString&)> progress; // one line now and then on a long import
};

struct ImportResult {
    QString report;       // what was read, written, left out, and the proof, for stdout
    bool proven = false;  // false: a figure differs; the new file was not written
};

// Every failure throws std::runtime_error with one line in Traditional Chinese naming the file,
// and for a value the table, row and column; nothing is written then. Failures of the command
// line itself (an unknown code page) throw std::invalid_argument.
ImportResult importAccess(const QString& accessFile, const QString& newFile, const ImportOptions& options);

// The same import in place: the Access file is renamed aside, never over another file
// (NAME-access.mdb, then NAME-access-2.mdb, ...), and the new database takes its name. When the
// import fails or its proof differs, the Access file gets its name back. The report says where
// the Access file is kept.
ImportResult importInPlace(const QString& file, const ImportOptions& options);

// A system error number in words ("磁碟已滿" for a full disk).
QString errnoWords(int err);

// True for a SQLite database holding t_user and m_money: the only kind of file --force replaces.
bool isQuorvelDatabase(const QString& file);
// Throws std::runtime_error when force would replace an existing file that is not one.
void refuseToReplaceOthers(const QString& file, bool force);

} // namespace dbtool
