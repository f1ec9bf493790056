#include "data/dataset/columncheck.h"
#include "data/dataset/dataset_p.h"

namespace data {

int fieldColumn(const QString& field, FieldKind kind, const std::vector<StoreColumn>& columns, QString* refusal)
{
    for (size_t c = 0; c < columns.size(); ++c) {
        const StoreColumn& column = columns[c];
        if (column.name.compare(field, Qt::CaseInsensitive) != 0)
            continue;
        int size = 0;
        const FieldKind actual = column.declType.isEmpty() ? kind : kindOfDeclType(column.declType, column.autoIncrement, &size);
        if (actual == kind || (actual == FieldKind::AutoInc && kind == FieldKind::Integer))
            return int(c);
        *refusal = QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3").arg(field, kindName(kind), kindName(actual));
        return -1;
    }
    *refusal = QStringLiteral("Field '%1' not found").arg(field);
    return -1;
}

} // namespace data
