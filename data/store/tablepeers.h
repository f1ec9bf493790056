#pragma once
// The open table data sets of this process that hold the same table of the same database file,
// so that a row one of them stores or deletes is taken into the others at once: two screens
// over one table then never disagree about what is stored. Changes by other programs reach the
// groups of a database server through its notifications (pglisten.h); on SQLite they are not
// watched for, and the check of a save against the row as read covers those.
// Everything runs on the user-interface thread; nothing here locks.
#include "data/store/store.h"

#include <QString>
#include <vector>

namespace data {

// What a member hears about rows that another member of its group stored or deleted.
class TablePeer {
public:
    // The row as it is now stored, new or changed: one value per column of the table, borrowed
    // for the call.
    virtual void peerStored(qint64 rowid, const std::vector<StoreColumn>& columns, const RawValue* values) = 0;
    virtual void peerDeleted(qint64 rowid) = 0;
    // The table was read again from after through last (rowids, inclusive of last): kept holds,
    // in rising order, every rowid stored there; a row held in that range and not in kept is gone.
    virtual void peerKeptOnly(qint64 after, qint64 last, const std::vector<qint64>& kept) = 0;

protected:
    ~TablePeer() = default;
};

namespace tablepeers {

// Makes peer a member of the group of table in file (the file as opened; a relative name is
// taken from the current folder; links are followed; table names in any letter case). A peer
// is in one group at most; joining again moves it.
void join(TablePeer* peer, const QString& file, const QString& table);
// Leaves its group; a peer not in one is ignored.
void leave(TablePeer* peer);
// Tell every other member of from's group (nobody when from is in none). A member that joins
// or leaves meanwhile is respected: each member hears each change once at most.
void stored(const TablePeer* from, qint64 rowid, const std::vector<StoreColumn>& columns, const RawValue* values);
void deleted(const TablePeer* from, qint64 rowid);
// Tell every member of the group of table in file (rows stored through a connection that is no
// member of it).
void storedIn(const QString& file, const QString& table, qint64 rowid, const std::vector<StoreColumn>& columns,
              const RawValue* values);
void deletedIn(const QString& file, const QString& table, qint64 rowid);
void keptOnlyIn(const QString& file, const QString& table, qint64 after, qint64 last, const std::vector<qint64>& kept);
// Whether any member holds table of file, so that changes there need be read at all.
bool watched(const QString& file, const QString& table);

} // namespace tablepeers
} // namespace data
