#pragma once
// Rows other programs store on a database server, taken into this process's open data sets.
// Triggers made with the tables (notifySql) announce every stored, changed or deleted row on
// the channel kNotifyChannel, with the table, the writer's origin (the setting originSetting
// makes on every connection of a process) and the rowids, or "*" when a statement touched more
// than a notification holds. One listening connection per server per process takes these on
// the event loop, gathers a burst, reads those rows again and hands them to tablepeers.h, as
// one data set hands its saves to another. This process's own writes are passed over: they
// reached its data sets through tablepeers already.
//
// A lost listening connection is made again in the background; since notifications were missed
// meanwhile, every watched table is then read again, a slice at a time, and only the rows that
// differ from what the data sets hold change there.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace data::pg {

inline constexpr char kNotifyChannel[] = "quorvel_rows";

// The statement every connection of this process runs on connecting, so that the triggers
// name this process as the writer.
QByteArray originSetting();

// The function and triggers that announce the changes of t_user and m_money, for the
// statements that make the tables.
QStringList notifySql();

class ServerWatch;

// Starts listening to the server of conninfo (known in messages and to tablepeers as file)
// when this process does not yet, before a table is read, so that no change after the read is
// missed. The watch lasts while a pointer returned for the server is held. Null outside the
// application's thread or without an application object (a tool with no event loop).
std::shared_ptr<ServerWatch> watchServer(const QString& conninfo, const QString& file);

} // namespace data::pg
