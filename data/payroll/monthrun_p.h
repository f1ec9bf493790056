#pragma once
// What the run's list and its writes share: reading a query row by row, stored values and dates.
#include "data/store/store.h"

#include <QDate>
#include <QString>
#include <QVariant>
#include <functional>
#include <utility>
#include <vector>

namespace data::run {

using Params = std::vector<std::pair<QString, QString>>;
void query(StoreConnection& store, const QString& sql, const Params& params, const std::function<void(const RawValue*)>& take);
// A stored value: null, qint64, double or QString.
QVariant value(const RawValue& v);
QString text(const RawValue& v);
// The first moment of a day as stored ("2026-02-05 00:00:00").
QString stored(const QDate& date);
// :lo and :hi, the first moments of the month and of the next.
Params monthRange(const QDate& month);
// The record of changes and the run's tables, made when missing; refuses a read-only store.
void ensureTables(StoreConnection& store);
// Whether the table is there (a read error other than busy counts as not).
bool hasTable(StoreConnection& store, const QString& table);

} // namespace data::run
