#pragma once
// Which database file a data set opens: the connection string it carries and the file named
// in it. Text only: never opens, checks or creates a file (openStore in
// data/dataset/openstore.h opens it).
#include <QString>

namespace data {

// The one connection string every data set carries: pexlyacc.mdb, relative, so the file in
// the working directory.
inline const QString kConnectionString = QStringLiteral(
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=pexlyacc.mdb;Persist Security Info=False");

// The value of the first "Data Source" entry (its name in any letter case), blanks around it
// trimmed; empty when there is none.
QString dataSourceOf(const QString& connectionString);

} // namespace data
