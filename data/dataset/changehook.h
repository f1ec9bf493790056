#pragma once
// The one door through which a record of changes sees the saves of the data sets: the engine
// asks the installed hook whether a table's saves are recorded and hands it each recorded
// change inside the save's transaction. The engine itself knows no table; with no hook
// installed, nothing is recorded.
#include "data/store/store.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

namespace data {

enum class ChangeAction { Insert, Update, Delete };

class ChangeHook {
public:
    virtual ~ChangeHook() = default;
    // Whether saves of table are recorded.
    virtual bool records(const QString& table) const = 0;
    // The column that names a recorded row of table besides its key (a pay record's serial), so
    // that a move of referring rows records it too; empty for none.
    virtual QString serialColumn(const QString& table) const = 0;
    // Makes the table the record is written into when the store has none; once per open store,
    // outside any transaction.
    virtual void prepare(StoreConnection& store) const = 0;
    // Where the record is written, for a store that adds its rows along with the row's own write.
    virtual QString table() const = 0;
    // The rows of one change of one row: columns names the cells of before and after, key is the
    // row's key. For the store to add along with the row's write (updateRowAdding).
    virtual std::vector<std::vector<ColumnValue>> rows(const StoreConnection& store, const QString& table, ChangeAction action,
                                                       qint64 key, const QStringList& columns, const std::vector<QVariant>& before,
                                                       const std::vector<QVariant>& after) const = 0;
    // Writes those rows; inside the transaction that writes the row.
    virtual void record(StoreConnection& store, const QString& table, ChangeAction action, qint64 key, const QStringList& columns,
                        const std::vector<QVariant>& before, const std::vector<QVariant>& after) const = 0;
};

// The hook every data set uses from its next save on; null for none. Not owned: it must outlive
// every save.
void setChangeHook(const ChangeHook* hook);
const ChangeHook* changeHook();

} // namespace data
