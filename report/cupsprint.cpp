#include "report/cupsprint.h"

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>

#include <cups/cups.h>

#include <algorithm>
#include <iterator>
#include <memory>

namespace report::cups {

namespace {

// Owners of the CUPS resources: each one is released on every way out.
struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

class DestList {
public:
    explicit DestList(http_t* http) : m_count(cupsGetDests2(http, &m_dests)) {}
    ~DestList() { cupsFreeDests(m_count, m_dests); }
    DestList(const DestList&) = delete;
    DestList& operator=(const DestList&) = delete;
    int count() const { return m_count; }
    const cups_dest_t& operator[](int i) const { return m_dests[i]; }

private:
    cups_dest_t* m_dests = nullptr;
    int m_count = 0;
};

class Options {
public:
    Options() = default;
    ~Options() { cupsFreeOptions(m_count, m_options); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    void add(const char* name, const QByteArray& value)
    {
        m_count = cupsAddOption(name, value.constData(), m_count, &m_options);
    }
    int count() const { return m_count; }
    cups_option_t* get() const { return m_options; }

private:
    cups_option_t* m_options = nullptr;
    int m_count = 0;
};

QString lastError()
{
    return QString::fromUtf8(cupsLastErrorString());
}

QString serverName()
{
    return QString::fromUtf8(cupsServer());
}

// A connection to the print server libcups is set up for; null when it cannot be reached.
Connection connect()
{
    return Connection(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr));
}

struct QueueState {
    ipp_status_t status = IPP_STATUS_OK; // of the question itself
    bool found = false;
    bool accepting = true;
    bool stopped = false;
    QString message;  // printer-state-message, or the state reasons when there is none
};

QueueState queueState(http_t* http, const QByteArray& name)
{
    QueueState state;
    Ipp request(ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     name.constData());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char* const wanted[] = {"printer-state", "printer-is-accepting-jobs", "printer-state-message",
                                         "printer-state-reasons"};
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(wanted)), nullptr, wanted);
    // cupsDoRequest takes the request over, whatever it answers.
    Ipp response(cupsDoRequest(http, request.release(), "/"));
    state.status = cupsLastError();
    if (!response || state.status > IPP_STATUS_OK_CONFLICTING)
        return state;
    state.found = true;
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        state.accepting = ippGetBoolean(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM))
        state.stopped = ippGetInteger(a, 0) == IPP_PSTATE_STOPPED;
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state-message", IPP_TAG_TEXT))
        state.message = QString::fromUtf8(ippGetString(a, 0, nullptr)).trimmed();
    if (state.message.isEmpty()) {
        if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD)) {
            QStringList reasons;
            for (int i = 0; i < ippGetCount(a); ++i) {
                const QString reason = QString::fromUtf8(ippGetString(a, i, nullptr));
                if (reason != QLatin1String("none"))
                    reasons << reason;
            }
            state.message = reasons.join(QStringLiteral(", "));
        }
    }
    return state;
}

QString withReason(const QString& text, const QString& reason)
{
    return reason.isEmpty() ? text : QStringLiteral("%1（%2）").arg(text, reason);
}

// Why the print server cannot be reached, in terms a clerk can act on: libcups says "Host is
// down" for every failure to connect, a local server that is not running included.
QString unreachable()
{
    const QString server = serverName();
    if (server.startsWith(QLatin1Char('/'))) {
        if (!QFileInfo::exists(server))
            return QStringLiteral("列印服務沒有在執行：找不到它的連線端點「%1」。沒有列印").arg(server);
        return QStringLiteral("列印服務沒有在執行：「%1」沒有回應。沒有列印").arg(server);
    }
    const QByteArray host = cupsServer();
    http_addrlist_t* addresses = httpAddrGetList(host.constData(), AF_UNSPEC, QByteArray::number(ippPort()).constData());
    const bool known = addresses != nullptr;
    httpAddrFreeList(addresses);
    if (!known)
        return QStringLiteral("無法連線到列印服務「%1」：找不到這台主機。沒有列印").arg(server);
    return QStringLiteral("無法連線到列印服務「%1」：列印服務沒有在執行，或連不到這台主機。沒有列印").arg(server);
}

QString notFound(const QString& name)
{
    return QStringLiteral("找不到印表機「%1」，它可能已被移除。沒有列印").arg(name);
}

QString rejecting(const QString& name, const QString& reason)
{
    return withReason(QStringLiteral("印表機「%1」目前拒絕接受列印工作").arg(name), reason) + QStringLiteral("。沒有列印");
}

// Before anything is sent: a missing queue or one rejecting jobs, as the server describes it;
// empty when the job may be tried (a queue the server will not describe gets its job tried).
QString refusalOf(const QString& name, const QueueState& state)
{
    if (state.status == IPP_STATUS_ERROR_NOT_FOUND)
        return notFound(name);
    if (state.found && !state.accepting)
        return rejecting(name, state.message);
    return {};
}

Result refused(const QString& printer, const QString& message)
{
    Result r;
    r.outcome = Outcome::Refused;
    r.printer = printer;
    r.message = message;
    return r;
}

} // namespace

bool serverAnswers()
{
    return connect() != nullptr;
}

std::vector<Queue> queues()
{
    std::vector<Queue> found;
    const Connection http = connect();
    if (!http)
        return found;
    const DestList dests(http.get());
    for (int i = 0; i < dests.count(); ++i) {
        const cups_dest_t& d = dests[i];
        if (d.instance)
            continue; // lpoptions instances are the same queue
        Queue q;
        q.name = QString::fromUtf8(d.name);
        q.description = QString::fromUtf8(cupsGetOption("printer-info", d.num_options, d.options));
        q.isDefault = d.is_default != 0;
        found.push_back(q);
    }
    return found;
}

QString defaultQueue()
{
    for (const Queue& q : queues())
        if (q.isDefault)
            return q.name;
    return {};
}

QString offeredQueue(const std::vector<Queue>& queues, const QString& wanted)
{
    const auto named = [&](const QString& name) {
        return std::find_if(queues.begin(), queues.end(), [&](const Queue& q) { return q.name == name; });
    };
    if (!wanted.isEmpty() && named(wanted) != queues.end())
        return wanted;
    const auto preset = std::find_if(queues.begin(), queues.end(), [](const Queue& q) { return q.isDefault; });
    if (preset != queues.end())
        return preset->name;
    return queues.empty() ? QString() : queues.front().name;
}

Check checkPrinter(const QString& printer)
{
    Check check;
    const Connection http = connect();
    if (!http) {
        check.refusal = unreachable();
        return check;
    }
    check.printer = printer;
    if (check.printer.isEmpty()) {
        std::vector<Queue> offered;
        const DestList dests(http.get());
        for (int i = 0; i < dests.count(); ++i)
            if (!dests[i].instance)
                offered.push_back({QString::fromUtf8(dests[i].name), {}, dests[i].is_default != 0});
        check.printer = offeredQueue(offered);
        if (check.printer.isEmpty()) {
            check.refusal = QStringLiteral("沒有安裝任何印表機。沒有列印");
            return check;
        }
    }
    check.refusal = refusalOf(check.printer, queueState(http.get(), check.printer.toUtf8()));
    return check;
}

Result printPdf(const QString& printer, const QString& pdfFile, const JobOptions& options)
{
    const Connection http = connect();
    if (!http)
        return refused(printer, unreachable());

    QString name = printer;
    if (name.isEmpty()) {
        const DestList dests(http.get());
        for (int i = 0; i < dests.count(); ++i)
            if (dests[i].is_default && !dests[i].instance)
                name = QString::fromUtf8(dests[i].name);
        if (name.isEmpty())
            return refused(printer, QStringLiteral("沒有設定預設印表機。沒有列印"));
    }
    const QByteArray queue = name.toUtf8();

    // Asked first, so a refusal names its cause rather than the IPP status alone. Where the
    // server will not say (a policy, say), the job itself gets the answer below.
    if (const QString refusal = refusalOf(name, queueState(http.get(), queue)); !refusal.isEmpty())
        return refused(name, refusal);

    Options job;
    // A4 in the queue's own terms too: a PPD queue reads PageSize, and its default (Letter, say)
    // would otherwise win over media and scale the page.
    job.add("media", "iso_a4_210x297mm");
    job.add("PageSize", "A4");
    job.add("print-scaling", "none");
    job.add("fit-to-page", "false");
    job.add("copies", QByteArray::number(std::max(1, options.copies)));
    job.add("sides", options.duplex ? "two-sided-long-edge" : "one-sided");
    job.add("document-format", "application/pdf");

    const int id = cupsPrintFile2(http.get(), queue.constData(), pdfFile.toLocal8Bit().constData(),
                                  options.title.toUtf8().constData(), job.count(), job.get());
    if (id <= 0) {
        switch (cupsLastError()) {
        case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS: return refused(name, rejecting(name, lastError()));
        case IPP_STATUS_ERROR_NOT_FOUND: return refused(name, notFound(name));
        case IPP_STATUS_ERROR_FORBIDDEN:
        case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
        case IPP_STATUS_ERROR_NOT_AUTHORIZED:
            // The queue takes jobs, but the server's rules do not let this user print on it.
            return refused(name, QStringLiteral("列印服務不允許把這份列印工作送到印表機「%1」（%2）。沒有列印")
                                     .arg(name, lastError()));
        default:
            return refused(name, QStringLiteral("印表機「%1」沒有接受這份列印工作：%2。沒有列印").arg(name, lastError()));
        }
    }

    Result r;
    r.printer = name;
    r.jobId = id;
    const QueueState after = queueState(http.get(), queue);
    if (after.found && after.stopped) {
        r.outcome = Outcome::Waiting;
        r.message = withReason(QStringLiteral("列印工作 %1 已送到印表機「%2」，但這台印表機已暫停").arg(id).arg(name),
                               after.message)
                    + QStringLiteral("，工作在佇列中等候，印表機恢復後才會印出");
    } else {
        r.outcome = Outcome::Taken;
        r.message = QStringLiteral("已送到印表機「%1」，工作編號 %2").arg(name).arg(id);
    }
    return r;
}

} // namespace report::cups
