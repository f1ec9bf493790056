// The backups' names, the day a backup is due and the keeping rule: pure rules over names and
// a given moment, reading no clock and no folder.
#include "data/transfer/backup.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace data {

QString backupFolderOf(const QString& databaseFile)
{
    return QFileInfo(databaseFile).absolutePath() + QStringLiteral("/備份");
}

QString backupNameFor(const QString& databaseFile, const QDateTime& at)
{
    const QFileInfo info(databaseFile);
    const QString stamp = at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HHmmss"));
    return info.completeBaseName() + QLatin1Char('_') + stamp
        + (info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix());
}

QDateTime backupTimeOf(const QString& databaseFile, const QString& name)
{
    const QFileInfo info(databaseFile);
    const QRegularExpression pattern(QStringLiteral("^%1_(\\d{4})-(\\d{2})-(\\d{2})_(\\d{2})(\\d{2})(\\d{2})%2$")
                                         .arg(QRegularExpression::escape(info.completeBaseName()),
                                              info.suffix().isEmpty() ? QString()
                                                                      : QStringLiteral("\\.") + QRegularExpression::escape(info.suffix())));
    const auto m = pattern.match(name);
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

bool backupDue(const QString& databaseFile, const QStringList& names, const QDateTime& now)
{
    for (const QString& name : names) {
        const QDateTime at = backupTimeOf(databaseFile, name);
        if (at.isValid() && at <= now && at.date() == now.toLocalTime().date())
            return false;
    }
    return true;
}

QStringList backupsToRemove(const QString& databaseFile, const QStringList& names, const QDateTime& now)
{
    struct Backup {
        QDateTime at;
        qsizetype index;
    };
    std::vector<Backup> past;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QDateTime at = backupTimeOf(databaseFile, names[i]);
        if (at.isValid() && at <= now)
            past.push_back({at, i});
    }
    std::sort(past.begin(), past.end(), [](const Backup& a, const Backup& b) { return a.at > b.at; });

    std::vector<bool> keep(size_t(names.size()), false);
    // Newest first: the first seen of a day is its newest.
    QDate lastDay;
    int days = 0;
    for (const Backup& b : past) {
        if (b.at.date() == lastDay)
            continue;
        lastDay = b.at.date();
        if (++days > 30)
            break;
        keep[size_t(b.index)] = true;
    }
    // Oldest first: the first seen of a month is its first.
    std::map<int, qsizetype, std::greater<int>> firstOfMonth;
    for (auto it = past.rbegin(); it != past.rend(); ++it)
        firstOfMonth.emplace(it->at.date().year() * 12 + it->at.date().month(), it->index);
    int months = 0;
    for (const auto& [month, index] : firstOfMonth) {
        if (++months > 12)
            break;
        keep[size_t(index)] = true;
    }

    std::vector<bool> remove(size_t(names.size()), false);
    for (const Backup& b : past)
        remove[size_t(b.index)] = !keep[size_t(b.index)];
    QStringList removed;
    for (qsizetype i = 0; i < names.size(); ++i)
        if (remove[size_t(i)])
            removed << names[i];
    return removed;
}

} // namespace data
