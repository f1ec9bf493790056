#pragma once
// What an empty database on the server is given by whoever makes it (quorvel-db create --server,
// push): the two legacy tables and ours (tables.h), their indexes and the triggers that announce
// changes to t_user and m_money (pglisten.h).
#include <QStringList>

namespace data {

// Every statement, in order; run by the database's owner (a clerk's role may not make tables).
QStringList serverSchemaSql();

} // namespace data
