// The server's refusals said as the store's errors, in the clerk's words: libpq's own texts
// are not meant to be read by programs, so a failed connection asks the server whether it
// answers at all, and a failed statement is told by its SQLSTATE.
#include "data/server/pgstore_p.h"
#include "data/store/storelink.h"
#include "data/values/errors.h"

#include <algorithm>

namespace data::pg {

bool connectTimedOut(PGconn* conn, qint64 waitedMs)
{
    // The timeout in effect: the string's own where it sets one.
    int seconds = 0;
    if (PQconninfoOption* options = PQconninfo(conn)) {
        for (const PQconninfoOption* o = options; o->keyword; ++o)
            if (qstrcmp(o->keyword, "connect_timeout") == 0 && o->val)
                seconds = QByteArray(o->val).toInt();
        PQconninfoFree(options);
    }
    // libpq takes a timeout under 2 s as 2 s, and rounds its clock down by up to a second.
    return seconds > 0 && waitedMs >= qint64(std::max(seconds, 2) - 1) * 1000;
}

QString serverOf(PGconn* conn)
{
    const auto text = [](const char* v) { return v ? QString::fromUtf8(v) : QString(); };
    return serverShown(text(PQhost(conn)), text(PQport(conn)), text(PQdb(conn)));
}

QString noSuchDatabase(PGconn* conn)
{
    // The server's startup refusal carries no SQLSTATE for the client; its text is all there is.
    const QString words = QString::fromUtf8(PQerrorMessage(conn));
    const QString db = QString::fromUtf8(PQdb(conn));
    if (!words.contains(QStringLiteral("database \"%1\" does not exist").arg(db)))
        return {};
    return QStringLiteral("資料庫伺服器「%1」有回應，但上面沒有名為「%2」的資料庫：請確認資料庫名稱，"
                          "或請管理員建立這個資料庫")
        .arg(serverShown(QString::fromUtf8(PQhost(conn)), QString::fromUtf8(PQport(conn))), db);
}

void throwConnectFailure(PGconn* conn, const QString& conninfo, qint64 waitedMs, const QString& server)
{
    const QString detail = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    const QString noAnswer = QStringLiteral("%1沒有回應（伺服器沒有啟動、名稱不對或網路不通）；請確認伺服器開著再試一次。（%2）");
    // Asking again would only wait as long once more.
    if (connectTimedOut(conn, waitedMs))
        throw ServerNoAnswerError(noAnswer.arg(server, detail));
    const QByteArray utf8 = conninfo.toUtf8();
    const char* const keywords[] = {"connect_timeout", "dbname", nullptr};
    const char* const values[] = {kConnectTimeout, utf8.constData(), nullptr};
    switch (PQpingParams(keywords, values, 1)) {
    case PQPING_NO_RESPONSE:
        throw ServerNoAnswerError(noAnswer.arg(server, detail));
    case PQPING_REJECT:
        throw StoreBusyError(QStringLiteral("%1正在啟動或關閉，暫時不接受連線，請稍後再試").arg(server));
    case PQPING_NO_ATTEMPT: {
        QString problem;
        const QString shown = shownConninfo(conninfo, &problem);
        throw StoreError(QStringLiteral("資料庫伺服器的連線設定「%1」無法使用：%2").arg(shown, problem.isEmpty() ? detail : problem));
    }
    default: break;
    }
    if (const QString missing = noSuchDatabase(conn); !missing.isEmpty())
        throw StoreError(missing);
    if (PQconnectionNeedsPassword(conn))
        throw StoreError(QStringLiteral("%1要求密碼，但這台電腦沒有設定；請把密碼寫在使用者的 ~/.pgpass 檔案（權限 0600）或 PostgreSQL 的服務設定檔").arg(server));
    if (PQconnectionUsedPassword(conn))
        throw StoreError(QStringLiteral("%1拒絕連線：密碼不對或沒有這個使用者；請檢查 ~/.pgpass 中的密碼（%2）").arg(server, detail));
    throw StoreError(QStringLiteral("%1拒絕連線（使用者不存在，或伺服器不允許這台電腦連線）：%2").arg(server, detail));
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
