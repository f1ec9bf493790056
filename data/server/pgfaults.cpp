// The server's refusals said as the store's errors, in the clerk's words: a failed connection
// as every program tells it (connectfailure.h), a failed statement by its SQLSTATE.
#include "data/server/connectfailure.h"
#include "data/server/pgstore_p.h"
#include "data/values/errors.h"

namespace data::pg {

void throwConnectFailure(PGconn* conn, const QString& conninfo, qint64 waitedMs)
{
    // The data sets rely on the class: a busy store is one to try again.
    const ConnectFailure failure = connectFailure({conn, conninfo, waitedMs});
    switch (failure.kind) {
    case ConnectFailureKind::NoAnswer:
        throw ServerNoAnswerError(failure.message);
    case ConnectFailureKind::StartingOrStopping:
        throw StoreBusyError(failure.message);
    default:
        throw StoreError(failure.message);
    }
}

void throwStatementError(const PGresult* r, PGconn* conn, const QString& server, const QString& table)
{
    const QByteArray state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const QString detail = QString::fromUtf8(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)
                                                 ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)
                                                 : PQerrorMessage(conn)).trimmed();
    if (state == "55P03" || state == "40P01" || state == "40001")
        throw StoreBusyError(QStringLiteral("%1中的資料正被其他使用者鎖定，請稍後再試").arg(server));
    if (state == "42P01") {
        QString name = table;
        if (name.isEmpty()) {
            const qsizetype a = detail.indexOf(u'"'), b = detail.lastIndexOf(u'"');
            name = a >= 0 && b > a ? detail.mid(a + 1, b - a - 1) : detail;
        }
        throw StoreError(QStringLiteral("%1中沒有資料表 %2").arg(server, name));
    }
    if (state == "25006")
        throw StoreError(QStringLiteral("%1只允許讀取，無法寫入（%2）").arg(server, detail));
    if (state == "42501")
        throw StoreError(QStringLiteral("%1上的使用者沒有這個動作的權限（%2）；請資料庫管理者給這個使用者權限").arg(server, detail));
    if (state == "22001")
        throw StoreError(QStringLiteral("文字超過欄位的長度，%1無法存入（%2）").arg(server, detail));
    if (state.startsWith("22"))
        throw StoreError(QStringLiteral("有值不符合欄位的型別或範圍，%1無法存入（%2）").arg(server, detail));
    if (state == "53100")
        throw StoreError(QStringLiteral("%1的磁碟已滿，無法寫入").arg(server));
    throw StoreError(QStringLiteral("資料庫錯誤（%1）：%2").arg(server, detail));
}

} // namespace data::pg
