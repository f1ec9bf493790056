#pragma once
// Makes pexlyacc.mdb files: empty, with demo data, or large generated ones.
// The application itself never makes a new database: a new file is made here (quorvel-db create,
// demo, generate and the Access import) or copied from another (data/transfer: a backup, a pull
// from the server). The file is published whole (data/files/publishfile.h); its tables and rows
// are dbrows.h's, the demo and generated rows sampledata.h's.
#include <QByteArray>
#include <QString>

#include <functional>

namespace data {
class SqliteDb;
}

namespace dbtool {

// Each throws std::runtime_error with one clear line (in Traditional Chinese) on failure.
// An existing file is refused unless force is set, in which case it is replaced; never while the
// application has it open (its in-use lock, data/files/inuselock.h: ReplacingDatabase).
void createEmpty(const QString& file, bool force);
void createDemo(const QString& file, bool force);
void createGenerated(const QString& file, int employees, int months, bool force);

// Makes the empty tables, lets fill write rows through the open file (one transaction), adds
// the indexes, then lets verify read the finished temporary file before it is renamed into place.
// A throw from fill or verify leaves no file behind and is passed on unchanged.
void createFilled(const QString& file, bool force, const std::function<void(data::SqliteDb&)>& fill,
                  const std::function<void(const QByteArray& builtFile)>& verify);

} // namespace dbtool
