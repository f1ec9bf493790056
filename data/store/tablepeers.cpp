#include "data/store/tablepeers.h"

#include <QFileInfo>
#include <algorithm>

namespace data::tablepeers {
namespace {

struct Member {
    TablePeer* peer;
    QString group; // canonical file path and table name
};

// A handful of members at most (one per open table data set), so a plain list will do. Never
// destroyed: a data set that outlives the statics still leaves it safely.
std::vector<Member>& members()
{
    static auto* list = new std::vector<Member>;
    return *list;
}

QString groupOf(const QString& file, const QString& table)
{
    const QFileInfo info(file);
    const QString path = info.canonicalFilePath();
    // SQLite table names ignore letter case.
    return (path.isEmpty() ? info.absoluteFilePath() : path) + QLatin1Char('\n') + table.toLower();
}

template <typename Tell> void tellGroup(const QString& group, const TablePeer* from, Tell tell)
{
    auto& list = members();
    std::vector<TablePeer*> others;
    for (const Member& m : list)
        if (m.peer != from && m.group == group)
            others.push_back(m.peer);
    for (TablePeer* peer : others)
        if (std::any_of(list.begin(), list.end(), [peer](const Member& m) { return m.peer == peer; }))
            tell(*peer);
}

template <typename Tell> void tellOthers(const TablePeer* from, Tell tell)
{
    const auto& list = members();
    const auto self = std::find_if(list.begin(), list.end(), [from](const Member& m) { return m.peer == from; });
    if (self != list.end())
        tellGroup(self->group, from, tell);
}

} // namespace

void join(TablePeer* peer, const QString& file, const QString& table)
{
    leave(peer);
    members().push_back({peer, groupOf(file, table)});
}

void leave(TablePeer* peer)
{
    std::erase_if(members(), [peer](const Member& m) { return m.peer == peer; });
}

void stored(const TablePeer* from, qint64 rowid, const std::vector<StoreColumn>& columns, const RawValue* values)
{
    tellOthers(from, [&](TablePeer& peer) { peer.peerStored(rowid, columns, values); });
}

void deleted(const TablePeer* from, qint64 rowid)
{
    tellOthers(from, [&](TablePeer& peer) { peer.peerDeleted(rowid); });
}

void storedIn(const QString& file, const QString& table, qint64 rowid, const std::vector<StoreColumn>& columns,
              const RawValue* values)
{
    tellGroup(groupOf(file, table), nullptr, [&](TablePeer& peer) { peer.peerStored(rowid, columns, values); });
}

void deletedIn(const QString& file, const QString& table, qint64 rowid)
{
    tellGroup(groupOf(file, table), nullptr, [&](TablePeer& peer) { peer.peerDeleted(rowid); });
}

void keptOnlyIn(const QString& file, const QString& table, qint64 after, qint64 last, const std::vector<qint64>& kept)
{
    tellGroup(groupOf(file, table), nullptr, [&](TablePeer& peer) { peer.peerKeptOnly(after, last, kept); });
}

bool watched(const QString& file, const QString& table)
{
    const QString group = groupOf(file, table);
    const auto& list = members();
    return std::any_of(list.begin(), list.end(), [&](const Member& m) { return m.group == group; });
}

} // namespace data::tablepeers
