#include "cupsserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <cups/cups.h>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

namespace {

// A PDF printer: the filters (pdftopdf) lay each page out on the queue's paper, and the
// output stays a PDF that pdftotext reads back.
const char* const kPpd = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "QUORVEL.PPD"
*Manufacturer: "Quorvel"
*Product: "(Test PDF Printer)"
*ModelName: "Quorvel Test PDF Printer"
*ShortNickName: "Quorvel Test PDF Printer"
*NickName: "Quorvel Test PDF Printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/vnd.cups-pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: @PAPER@
*PageSize Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: @PAPER@
*PageRegion Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: @PAPER@
*ImageableArea Letter/US Letter: "0 0 612 792"
*ImageableArea A4/A4: "0 0 595 842"
*DefaultPaperDimension: @PAPER@
*PaperDimension Letter/US Letter: "612 792"
*PaperDimension A4/A4: "595 842"
)ppd";

// cupsd and lpadmin live in /usr/sbin, which is not on every user's PATH.
QString tool(const QString& name)
{
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty())
        return onPath;
    const QString inSbin = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return inSbin.isEmpty() ? name : inSbin;
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

} // namespace

CupsServer::CupsServer()
    : m_dir(QDir::tempPath() + QStringLiteral("/quorvel-cups-XXXXXX"))
{
    m_hadServer = qEnvironmentVariableIsSet("CUPS_SERVER");
    m_previousServer = qgetenv("CUPS_SERVER");
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    const QString root = m_dir.path();
    // cupsd runs its filters as lp when started as root: they must reach the spool in here.
    QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                    | QFileDevice::ExeOther);
    for (const char* sub : {"spool", "cache", "state", "tmp", "log", "ppd", "out"})
        QDir(root).mkpath(QString::fromLatin1(sub));

    const QByteArray r = root.toUtf8();
    QByteArray files = "ServerRoot " + r + "\nRequestRoot " + r + "/spool\nCacheDir " + r + "/cache\nStateDir " + r
                       + "/state\nTempDir " + r + "/tmp\nAccessLog " + r + "/log/access_log\nErrorLog " + r
                       + "/log/error_log\nPageLog " + r + "/log/page_log\nPrintcap " + r
                       + "/printcap\nFileDevice Yes\n";
    if (geteuid() == 0)
        files += "User lp\nGroup lp\nSystemGroup root\n";
    const QByteArray conf = "Listen " + socketPath().toUtf8()
                            + "\nBrowsing No\nWebInterface No\nDefaultAuthType None\nLogLevel warn\n"
                              "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                              "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n"
                              // A queue under this policy accepts jobs but refuses every one submitted.
                              // By user, as cupsd lets every local connection past a host rule.
                              "<Policy no-jobs>\n  <Limit Create-Job Print-Job Print-URI Send-Document Send-URI>\n"
                              "    AuthType None\n    Require user no-such-user\n    Order deny,allow\n  </Limit>\n"
                              "  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    if (!writeFile(m_dir.filePath(QStringLiteral("cups-files.conf")), files)
        || !writeFile(m_dir.filePath(QStringLiteral("cupsd.conf")), conf)) {
        m_error = QStringLiteral("cannot write the configuration");
        return;
    }
    const QByteArray socket = socketPath().toUtf8();
    qputenv("CUPS_SERVER", socket);
    cupsSetServer(socket.constData());
    start();
}

CupsServer::~CupsServer()
{
    stop();
    if (m_hadServer)
        qputenv("CUPS_SERVER", m_previousServer);
    else
        qunsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
}

bool CupsServer::start()
{
    if (isRunning())
        return true;
    m_cupsd = std::make_unique<QProcess>();
    m_cupsd->setProcessChannelMode(QProcess::MergedChannels);
    // A test that crashes or aborts takes its print server with it.
    m_cupsd->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_cupsd->start(tool(QStringLiteral("cupsd")), {QStringLiteral("-f"), QStringLiteral("-c"),
                                             m_dir.filePath(QStringLiteral("cupsd.conf")), QStringLiteral("-s"),
                                             m_dir.filePath(QStringLiteral("cups-files.conf"))});
    if (!m_cupsd->waitForStarted(10000)) {
        m_error = QStringLiteral("cupsd did not start: ") + m_cupsd->errorString();
        m_cupsd.reset();
        return false;
    }
    // Up when it answers on its socket.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (m_cupsd->state() != QProcess::Running) {
            m_error = QStringLiteral("cupsd ended: ") + QString::fromLocal8Bit(m_cupsd->readAll()) + log();
            m_cupsd.reset();
            return false;
        }
        if (QFileInfo::exists(socketPath())) {
            http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
            if (http) {
                httpClose(http);
                m_error.clear();
                return true;
            }
        }
        QThread::msleep(50);
    }
    m_error = QStringLiteral("cupsd did not answer on ") + socketPath();
    stop();
    return false;
}

void CupsServer::stop()
{
    if (!m_cupsd)
        return;
    m_cupsd->terminate();
    if (!m_cupsd->waitForFinished(10000)) {
        m_cupsd->kill();
        m_cupsd->waitForFinished(5000);
    }
    m_cupsd.reset();
}

bool CupsServer::isRunning() const
{
    return m_cupsd && m_cupsd->state() == QProcess::Running;
}

QString CupsServer::outputFile(const QString& name) const
{
    return m_dir.filePath(QStringLiteral("out/%1.pdf").arg(name));
}

bool CupsServer::addQueue(const QString& name, const QString& defaultPageSize)
{
    const QString ppd = m_dir.filePath(QStringLiteral("ppd/%1.ppd").arg(name));
    if (!writeFile(ppd, QByteArray(kPpd).replace("@PAPER@", defaultPageSize.toLatin1())))
        return false;
    return run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                                           QStringLiteral("file://") + outputFile(name), QStringLiteral("-P"), ppd});
}

bool CupsServer::run(const QString& tool, QStringList args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    args.prepend(socketPath());
    args.prepend(QStringLiteral("-h"));
    p.start(testsupport::tool(tool), args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = tool + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll());
        return false;
    }
    return true;
}

int CupsServer::pendingJobs(const QString& name)
{
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, name.toUtf8().constData(), 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(n, jobs);
    return std::max(n, 0);
}

bool CupsServer::waitForJob(int id, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        cups_job_t* jobs = nullptr;
        const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
        ipp_jstate_t state = IPP_JSTATE_PENDING;
        for (int i = 0; i < n; ++i)
            if (jobs[i].id == id)
                state = jobs[i].state;
        cupsFreeJobs(n, jobs);
        if (state == IPP_JSTATE_COMPLETED)
            return true;
        if (state == IPP_JSTATE_ABORTED || state == IPP_JSTATE_CANCELED) {
            m_error = QStringLiteral("job %1 ended without output: ").arg(id) + log();
            return false;
        }
        QThread::msleep(100);
    }
    m_error = QStringLiteral("job %1 not completed in time: ").arg(id) + log();
    return false;
}

QString CupsServer::log() const
{
    QFile f(m_dir.filePath(QStringLiteral("log/error_log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll().right(4000)) : QString();
}

} // namespace testsupport
