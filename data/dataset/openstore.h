#pragma once
// Opening the store a data set's connection string names: the SQLite file, or the database
// server its link file names.
#include "data/store/store.h"

#include <QString>
#include <memory>

namespace data {

// Opens the file named by the connection string's Data Source, read-only when it cannot be
// written (its permission bits count for root too). Never creates a file. Throws StoreError,
// naming the file, for no Data Source, no such file, a folder, an unreadable file, a file
// that is not a SQLite database (a legacy Access file is named as one, with the command that
// converts it), a damaged file, or one locked for longer than about 1.5 s. An empty file
// opens as an empty database: its missing tables are reported when read.
// A link file (storelink.h) in place of the database file opens the database server it names,
// as openServerStore does; one holding a password is refused.
std::unique_ptr<StoreConnection> openStore(const QString& connectionString);

} // namespace data
