// SPDX-License-Identifier: BSD-3-Clause
#include "benchenv.h"

#include "authservice.h"
#include "deployment.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// An empty value becomes "-", since an empty word would be easy to lose in a line split at spaces.
// "ab" becomes "6162"; hex output never contains "-", so unhex() can tell the two apart.
QByteArray hex(const QByteArray& b)
{
    return b.isEmpty() ? QByteArray("-") : b.toHex();
}

QByteArray unhex(const QByteArray& b)
{
    return b == "-" ? QByteArray() : QByteArray::fromHex(b);
}

// Finds the line that starts with `field` and takes its first number: for "VmRSS:    5120 kB" the
// rest is trimmed to "5120 kB" and gives 5120. The field is passed with its colon so that it can't
// match a longer name. Gives -1 if the file can't be opened or has no such line.
long statusKiB(const char* file, const char* field)
{
    QFile f(QString::fromLatin1(file));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray key(field);
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// A benchmark keeps one connection for thousands of requests; where the service lets its
// keep-alive limit be set, lift it so that a reconnection counted is the client's doing.
template<typename Options>
auto liftKeepAliveLimit(Options& o, int) -> decltype(o.keepAliveMaxRequests = 0, void())
{
    // Picked by overload: the caller passes the int 0, which fits this version better than the one
    // taking long. If Options has no such member, the return type is invalid, this version drops
    // out and the empty one below is used.
    o.keepAliveMaxRequests = 100000000;
}
template<typename Options>
void liftKeepAliveLimit(Options&, long)
{
}

// The child: serves until its stdin closes or "quit" arrives.
int serveMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s --serve cert key ca deployment\n", argv[0]);
        return 2;
    }
    if (!Deployment::load(QString::fromLocal8Bit(argv[5]))) {
        std::fprintf(stderr, "serve: %s\n", qPrintable(Deployment::errorString()));
        return 2;
    }
    AuthService::Options options;
    options.certFile = QString::fromLocal8Bit(argv[2]);
    options.keyFile = QString::fromLocal8Bit(argv[3]);
    options.caFile = QString::fromLocal8Bit(argv[4]);
    liftKeepAliveLimit(options, 0);
    // The many-thread logins keep a connection each, idle between their rounds for longer than
    // the default: a service closing idle connections is not what is measured here.
    options.workers = 300;
    options.keepAliveSeconds = 60;
    AuthService service(AuthService::Keys::fromDeployment(), options);
    // A benchmark's logins are its own load, not a guessing attack.
    service.setCaptchaThreshold(0);
    if (!service.start()) {
        std::fprintf(stderr, "serve: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    std::cout << "port " << service.port() << std::endl;

    std::string lineText;
    while (std::getline(std::cin, lineText)) {
        const QList<QByteArray> words = QByteArray::fromStdString(lineText).split(' ');
        const QByteArray cmd = words.value(0);
        QByteArray reply = "ok";
        if (cmd == "add" && words.size() >= 4) {
            AuthService::ServiceAccount a;
            a.account = QString::fromUtf8(words[1]);
            a.password = QString::fromUtf8(unhex(words[2]));
            a.userId = QStringLiteral("u-") + a.account;
            a.tokenLifetime = 7200;
            a.requireTrustedDevice = words[3] == "0";
            service.addAccount(a);
        } else if (cmd == "counters") {
            reply = QByteArray::number(service.tcpConnections()) + ' '
                + QByteArray::number(service.tlsHandshakes()) + ' '
                + QByteArray::number(service.tlsResumptions());
        } else if (cmd == "reset") {
            service.resetCounters();
        } else if (cmd == "clear") {
            service.clearRequests();
        } else if (cmd == "last" && words.size() >= 2) {
            const auto r
                = service.lastRequest(static_cast<AuthService::Endpoint>(words[1].toInt()));
            reply = hex(r.path) + ' ' + hex(r.body);
            for (auto it = r.headers.constBegin(); it != r.headers.constEnd(); ++it) {
                reply += ' ' + hex(it.key()) + ' ' + hex(it.value());
            }
        } else if (cmd == "delay" && words.size() >= 2) {
            // Added before each reply of a login's two requests, as a real service's round
            // trip would be.
            AuthService::FaultSpec delay;
            delay.delayMs = words[1].toInt();
            delay.fault = delay.delayMs > 0 ? AuthService::Fault::Delay : AuthService::Fault::None;
            service.setFault(AuthService::Endpoint::Status, delay);
            service.setFault(AuthService::Endpoint::Login, delay);
        } else if (cmd == "hang" && words.size() >= 3) {
            // Holds every request of the endpoint without an answer until "release".
            service.setFault(static_cast<AuthService::Endpoint>(words[1].toInt()),
                words[2] == "1" ? AuthService::Fault::Hang : AuthService::Fault::None);
        } else if (cmd == "release") {
            service.releaseHangs();
        } else if (cmd == "rss") {
            reply = QByteArray::number(
                static_cast<qlonglong>(statusKiB("/proc/self/status", "VmRSS:")));
        } else if (cmd == "quit") {
            break;
        } else {
            reply = "error";
        }
        std::cout << reply.constData() << std::endl;
    }
    service.stop();
    return 0;
}

// Debug and info messages are dropped, the rest goes to stderr, which keeps stdout for the
// benchmark tables.
void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    // The library's own lines go to its log file; Qt's chatter would only blur the tables.
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(msg));
    }
}

} // namespace

// --- ServiceProcess ---------------------------------------------------------------------

ServiceProcess::~ServiceProcess()
{
    stop();
}

bool ServiceProcess::start(const TestEnv& env)
{
    // The child's errors go straight to our stderr, so its stdout carries nothing but protocol
    // lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // applicationFilePath() needs a QCoreApplication, which benchMain() creates before any
    // benchmark runs.
    m_process.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--serve"), env.certs().serverCert, env.certs().serverKey,
            env.certs().caCert, env.deploymentFile()});
    if (!m_process.waitForStarted(30000)) {
        return false;
    }
    // Data may arrive in pieces, so this waits for a whole line. The wait fails after 30 seconds
    // of silence or when the child exits, for example over a bad deployment file.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(30000)) {
            return false;
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("port ")) {
        return false;
    }
    // The number follows the five characters of "port ": "port 40123" gives 40123. Text that is no
    // number gives 0, which counts as a failed start.
    m_port = static_cast<quint16>(line.mid(5).toUInt());
    return m_port != 0;
}

void ServiceProcess::stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit stop(), and covers
    // a child that never started.
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.write("quit\n");
    // End of input stops the child's loop as well, should "quit" not be read. A child still
    // running after 30 seconds is killed and then waited for, so that no process is left behind.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(30000)) {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
}

QString ServiceProcess::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString ServiceProcess::url() const
{
    return QStringLiteral("https://") + hostAndPort();
}

// Strictly one line out and one line back, so `line` must not contain a line break: the child
// would answer twice and later replies would be matched to the wrong commands. An empty string
// means no reply came.
QString ServiceProcess::command(const QString& line)
{
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(30000);
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(30000)) {
            return QString();
        }
    }
    return QString::fromUtf8(m_process.readLine().trimmed());
}

bool ServiceProcess::addAccount(const QString& account, const QString& password, bool trusted)
{
    // The password is sent as hex because it may hold spaces or be empty. The account name is sent
    // as it is and must contain no space.
    return command(QStringLiteral("add %1 %2 %3")
                       .arg(account, QString::fromLatin1(hex(password.toUtf8())),
                           trusted ? QStringLiteral("1") : QStringLiteral("0")))
        == QLatin1String("ok");
}

ServiceProcess::Counters ServiceProcess::counters()
{
    const QStringList v = command(QStringLiteral("counters")).split(QLatin1Char(' '));
    Counters c;
    // value() gives an empty string for a missing word, so a command without a reply yields zeros
    // in all three counters.
    c.tcp = v.value(0).toInt();
    c.tls = v.value(1).toInt();
    c.resumed = v.value(2).toInt();
    return c;
}

void ServiceProcess::resetCounters()
{
    command(QStringLiteral("reset"));
}

void ServiceProcess::clearRequests()
{
    command(QStringLiteral("clear"));
}

bool ServiceProcess::setHang(AuthService::Endpoint endpoint, bool hang)
{
    return command(QStringLiteral("hang %1 %2").arg(static_cast<int>(endpoint)).arg(hang ? 1 : 0))
        == QLatin1String("ok");
}

bool ServiceProcess::releaseHangs()
{
    return command(QStringLiteral("release")) == QLatin1String("ok");
}

bool ServiceProcess::setReplyDelay(int ms)
{
    return command(QStringLiteral("delay %1").arg(ms)) == QLatin1String("ok");
}

RecordedPost ServiceProcess::lastRequest(AuthService::Endpoint endpoint)
{
    const QList<QByteArray> words
        = command(QStringLiteral("last %1").arg(static_cast<int>(endpoint))).toUtf8().split(' ');
    RecordedPost r;
    r.path = unhex(words.value(0));
    r.body = unhex(words.value(1));
    // Steps over key and value pairs from the third word on; a last word without a partner is
    // ignored.
    for (int i = 2; i + 1 < words.size(); i += 2) {
        r.headers.insert(unhex(words[i]), unhex(words[i + 1]));
    }
    return r;
}

long ServiceProcess::rssKiB()
{
    return command(QStringLiteral("rss")).toLong();
}

// --- BenchEnv ---------------------------------------------------------------------------

bool BenchEnv::setUp()
{
    // The order matters: the child needs the environment's certificates and deployment file, and
    // the client can be pointed at the service only once the child has reported its port.
    env.reset(new TestEnv());
    if (!env->isValid()) {
        error = env->error();
        return false;
    }
    if (!service.start(*env)) {
        error = QStringLiteral("the service child did not start");
        return false;
    }
    // Without a distribution source the client sends no x-KQ-Source, which the service refuses.
    if (!env->setHostPort(service.hostAndPort(),
            {{QStringLiteral("client/versionSource"), QStringLiteral("bench")}})) {
        error = env->error();
        return false;
    }
    return true;
}

QString BenchEnv::addAccount(const QString& password, bool trusted)
{
    static std::atomic<int> counter {0};
    // Eleven characters: the prefix, the last three digits of the process ID and a five-digit
    // counter. Process 4217 asking for its third account gets "13921700003". The counter is
    // atomic, so threads may ask at the same time without getting the same name.
    const QString account
        = QStringLiteral("139%1%2")
              .arg(QCoreApplication::applicationPid() % 1000, 3, 10, QLatin1Char('0'))
              .arg(++counter, 5, 10, QLatin1Char('0'));
    service.addAccount(account, password, trusted);
    return account;
}

AccountLogin::LoginParam BenchEnv::passwordParam(const QString& account, const QString& password)
{
    AccountLogin::LoginParam p;
    p.account = account;
    p.password = password;
    p.loginMode = MailAccount::PasswordLoginMode;
    return p;
}

// --- RawClient --------------------------------------------------------------------------

namespace {
size_t appendReply(char* data, size_t size, size_t count, void* user)
{
    // libcurl may deliver a reply in several pieces, hence the append. Returning anything but the
    // full byte count would make it abort the transfer.
    static_cast<QByteArray*>(user)->append(data, static_cast<int>(size * count));
    return size * count;
}
} // namespace

RawClient::RawClient(const QString& caFile)
    : m_curl(curl_easy_init())
    , m_ca(QFile::encodeName(caFile))
{
    if (m_curl) {
        // Keeps libcurl from using signals for timeouts, which matters once several threads run
        // transfers.
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, m_ca.constData());
        // Certificate chain and host name are both checked, so each full handshake carries that
        // cost. The numbers have an L suffix because curl_easy_setopt() takes its value as a
        // variable argument and reads a long.
        curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(m_curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, appendReply);
    }
}

RawClient::~RawClient()
{
    if (m_curl) {
        curl_easy_cleanup(m_curl);
    }
}

long RawClient::post(const QString& url, const RecordedPost& request, QByteArray& reply)
{
    if (!m_curl) {
        return 0;
    }
    reply.clear();
    curl_slist* list = nullptr;
    for (auto it = request.headers.constBegin(); it != request.headers.constEnd(); ++it) {
        // libcurl makes these itself from the URL and the body, and a recorded host could name
        // another port. The comparison is exact, so the recorded header names have to be in lower
        // case.
        if (it.key() == "host" || it.key() == "content-length" || it.key() == "expect") {
            continue;
        }
        list = curl_slist_append(list, QByteArray(it.key() + ": " + it.value()).constData());
    }
    // A header without a value tells libcurl to leave it out; otherwise it could send "Expect:
    // 100-continue" with a larger body and wait for an interim answer.
    list = curl_slist_append(list, "Expect:");
    const QByteArray u = url.toUtf8() + request.path;
    curl_easy_setopt(m_curl, CURLOPT_URL, u.constData());
    // With the size given, the body may contain zero bytes. libcurl does not copy it but reads
    // `request.body` during the transfer.
    curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, request.body.constData());
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &reply);
    const CURLcode rc = curl_easy_perform(m_curl);
    long status = 0;
    if (rc == CURLE_OK) {
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    }
    // The handle lives on and only points to the list, so the pointer is cleared before the list
    // is freed. The handle itself is kept to reuse its connection for the next post.
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    return status;
}

// --- ScopedTimeZone --------------------------------------------------------------------

ScopedTimeZone::ScopedTimeZone(const char* tz)
    : m_had(qEnvironmentVariableIsSet("TZ"))
    , m_old(qgetenv("TZ"))
{
    // The old value was saved in the initializer list, before this change. `m_had` is kept apart
    // from it because an unset TZ and an empty one both read back as an empty array.
    if (tz) {
        qputenv("TZ", tz);
    } else {
        qunsetenv("TZ");
    }
    tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    if (m_had) {
        qputenv("TZ", m_old);
    } else {
        qunsetenv("TZ");
    }
    // The C library picks up the restored value only when tzset() is called.
    tzset();
}

// --- probes and entry ---------------------------------------------------------------------

long currentRssKiB()
{
    return statusKiB("/proc/self/status", "VmRSS:");
}

int benchMain(int argc, char** argv, const std::function<int(int, char**)>& extraMode)
{
    // Checked before anything else because serveMain() creates its own QCoreApplication and a
    // process can have just one. `extraMode` also runs before one exists. Any result of 0 or more
    // is taken as the exit code, so 0 too means the mode was handled.
    if (argc > 1 && qstrcmp(argv[1], "--serve") == 0) {
        return serveMain(argc, argv);
    }
    if (extraMode) {
        const int rc = extraMode(argc, argv);
        if (rc >= 0) {
            return rc;
        }
    }
    qInstallMessageHandler(quietHandler);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize() removes the flags it knows from argv; whatever is left is reported and ends the
    // program with 1 instead of being ignored.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
