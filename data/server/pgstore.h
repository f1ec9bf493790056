#pragma once
// The PostgreSQL store: a StoreConnection on the office's database server.
#include "data/store/store.h"

#include <QString>
#include <memory>

namespace data {

// Opens the PostgreSQL database a libpq connection string names. A connection not made is said
// as every program says it (connectFailure, connectfailure.h) and thrown as StoreBusyError when
// the same step may succeed later (the server does not answer: down, unknown host, timed out,
// ServerNoAnswerError; or it is starting or stopping), else as StoreError (a string libpq cannot
// use, no such database or role, a password missing or refused, pg_hba.conf, the server's own
// words). StoreError too for a database not in UTF-8 with the C collation. A role that may not
// write the tables opens read-only. The tables are checked when read.
// Every action connects again when the connection was lost since the last one. A server that
// says nothing for 10 s during an action is taken as gone: a read runs again on a new session,
// a write is decided as after a lost connection and said so. A server that does not answer a
// new connection gives ServerNoAnswerError (a StoreBusyError), after one wait of 10 s.
std::unique_ptr<StoreConnection> openServerStore(const QString& conninfo);

} // namespace data
