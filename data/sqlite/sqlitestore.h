#pragma once
// The SQLite store: a StoreConnection on a pexlyacc.mdb file.
#include "data/store/store.h"

#include <QString>
#include <memory>

namespace data {

// Opens file as openStore does for a SQLite file (data/dataset/openstore.h), with the same
// refusals; file is never a link file here.
std::unique_ptr<StoreConnection> openSqliteStore(const QString& file);

} // namespace data
