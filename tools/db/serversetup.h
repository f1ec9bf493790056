#pragma once
// quorvel-db's commands for an office's database server: the tables made on an empty database,
// and the link file that sends a desk's pexlyacc.mdb there.
#include <QString>

namespace dbtool {

// Makes t_user and m_money with their indexes on the database conninfo names, in one
// transaction; refused (data::StoreError) where either table exists already.
void createOnServer(const QString& conninfo);

// Checks that the server answers and holds both tables with every column, then writes a link
// file at file (published whole). A link file there is replaced only with force; a database or
// any other file never is. Returns the server as the store names it.
QString linkToServer(const QString& file, const QString& conninfo, bool force);

} // namespace dbtool
