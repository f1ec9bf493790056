#pragma once
// The PostgreSQL store: a StoreConnection on the office's database server.
#include "data/store/store.h"

#include <QString>
#include <memory>

namespace data {

// Opens the PostgreSQL database a libpq connection string names. Throws
// StoreBusyError when the server does not answer (down, unknown host, starting or stopping:
// the same step may succeed later), StoreError naming the server for a refused role or password,
// a database not in UTF-8 with the C collation, or a connection string libpq cannot read. A
// role that may not write the tables opens read-only. The tables are checked when read.
// Every action connects again when the connection was lost since the last one. A server that
// says nothing for 10 s during an action is taken as gone: a read runs again on a new session,
// a write is decided as after a lost connection and said so. A server that does not answer a
// new connection gives ServerNoAnswerError (a StoreBusyError), after one wait of 10 s.
std::unique_ptr<StoreConnection> openServerStore(const QString& conninfo);

} // namespace data
