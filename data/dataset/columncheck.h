#pragma once
// The application's check of a table's columns, made by every data set that opens a table and
// by a restore before a backup takes the database's place, so that neither lets through a file
// the other refuses. A field is read from the column of its name (case aside), whose declared
// type must give the field's kind: an auto-increment column also serves an integer field, a
// column declared without a type serves any field. Pure: reads no file.
#include "data/store/store.h"
#include "data/values/fieldkind.h"

#include <QString>
#include <vector>

namespace data {

// The index in columns of the column a field named field of the given kind is read from; -1
// when there is none or it is of another kind, with *refusal set to what a data set says then
// ("Field 'u_sn' not found", "Type mismatch for field 'm_i1', expecting: Float actual: WideString").
int fieldColumn(const QString& field, FieldKind kind, const std::vector<StoreColumn>& columns, QString* refusal);

} // namespace data
