// SPDX-License-Identifier: BSD-3-Clause
// Cold first login in a fresh process, one child process per sample: what the process pays
// before and during its first login (host set-up, machine id, configuration, store open with
// its key derivation, registry load, the login with its TCP and TLS handshakes), next to raw
// baselines run in the same child (SQLCipher open + key + first read; libcurl's first two
// requests on a new connection). And what a person waits for: `accountctl login` from its
// start to its answer, interleaved with the floor (floorlogin: only SQLCipher and libcurl,
// the same store format and key, the same two requests).

#include "accountbase.h"
#include "accountcommon.h"
#include "accountdb.h"
#include "accountinterface.h"
#include "accountmanager.h"
#include "benchenv.h"
#include "deployment.h"
#include "hostpaths.h"
#include "log4cppbridge.h"
#include "settingssingleton.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Parent and child are the same executable, so both have this constant; the child is given the
// account name as an argument but not the password.
const QString kPassword = QStringLiteral("Bench#Cold1");

// Phases in the order the child runs them; the library's first login is the sum of the
// "lib_" phases.
const char* const kPhases[]
    = {"host_app", "host_setup", "raw_db_open", "raw_curl_first", "lib_machine_id", "lib_config",
        "lib_store_open", "lib_registry", "lib_first_login", "lib_second_login"};

// Returns the microseconds since the timer was last started and restarts it, so consecutive calls
// split the run into adjoining phases. Work between two calls is charged to the phase recorded by
// the second.
double us(QElapsedTimer& t)
{
    const double v = t.nsecsElapsed() / 1000.0;
    t.restart();
    return v;
}

// Opens a keyed SQLCipher file as the store does and proves the key with a first read.
bool rawDbOpen(const QString& path, const QByteArray& key)
{
    sqlite3* c = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &c,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr)
        != SQLITE_OK) {
        // sqlite3_open_v2() can hand out a connection even when it fails, and that one has to be
        // closed as well. Closing a null connection does nothing.
        sqlite3_close_v2(c);
        return false;
    }
    // The key has to be set before the first statement touches the file. sqlite3_key() succeeds
    // even with a wrong key; the error appears when a page is read, so the two statements are what
    // test it.
    bool ok = sqlite3_key(c, key.constData(), key.size()) == SQLITE_OK
        && sqlite3_exec(c, "CREATE TABLE IF NOT EXISTS t (a INTEGER)", nullptr, nullptr, nullptr)
            == SQLITE_OK
        && sqlite3_exec(c, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr)
            == SQLITE_OK;
    sqlite3_close_v2(c);
    return ok;
}

// The child: argv = exe --cold-sample dataDir deploymentFile caFile account serviceUrl
int coldSample(int argc, char** argv)
{
    // Exit status 2 means missing arguments, 1 a step that failed and 0 a complete sample. The
    // parent treats any status but 0 as a failed sample and ignores the output.
    if (argc < 7) {
        return 2;
    }
    QElapsedTimer t;
    t.start();
    std::map<std::string, double> phase;
    QCoreApplication app(argc, argv);
    phase["host_app"] = us(t);

    const QString dir = QString::fromLocal8Bit(argv[2]);
    // libcurl reads this variable, so it is set before the first request: a proxy configured in
    // the caller's environment would otherwise be asked to reach the local test service.
    qputenv("no_proxy", "127.0.0.1,localhost,::1");
    // Keeps QSettings' per-user files inside the sample's directory. The paths apply to QSettings
    // objects created afterwards, so this comes before anything opens one.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir + "/config");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir + "/config");
    // The data directory is set first, then the settings store is reopened on it, and only then is
    // caBundle written; in another order the value could land in a different settings file.
    HostPaths::setDataDir(dir);
    SettingsSingleton::instance()->reopen();
    Log4cppBridge::getInstance()->setLogFile(dir + "/account.log");
    SettingsSingleton::instance()->setValue(
        QStringLiteral("caBundle"), QString::fromLocal8Bit(argv[4]));
    if (!Deployment::load(QString::fromLocal8Bit(argv[3]))) {
        std::fprintf(stderr, "cold: %s\n", qPrintable(Deployment::errorString()));
        return 1;
    }
    phase["host_setup"] = us(t);

    // Uses a file of its own with the deployment's database password, so the library's store is
    // still unopened when its phase begins. In a kept directory the file already exists from the
    // priming run.
    if (!rawDbOpen(
            dir + "/raw-baseline.db", Deployment::bytes(QStringLiteral("keys/databasePassword")))) {
        return 1;
    }
    phase["raw_db_open"] = us(t);

    {
        // The same two requests a login sends, captured by the parent, on a new connection.
        RecordedPost status, login;
        // The parent writes requests.bin beside the data directories, so the directory passed to
        // the child must be a direct child of the parent's temporary root.
        QFile f(dir + "/../requests.bin");
        if (!f.open(QIODevice::ReadOnly)) {
            return 1;
        }
        QDataStream in(&f);
        in >> status.path >> status.headers >> status.body >> login.path >> login.headers
            >> login.body;
        RawClient raw(QString::fromLocal8Bit(argv[4]));
        QByteArray reply;
        const QString url = QString::fromLocal8Bit(argv[6]);
        // Restarting here drops the time spent reading the file and constructing the client, so it
        // is charged to no phase; raw_curl_first covers the two posts.
        t.restart();
        if (raw.post(url, status, reply) != 200 || raw.post(url, login, reply) != 200) {
            std::fprintf(stderr, "cold: raw replay refused\n");
            return 1;
        }
        phase["raw_curl_first"] = us(t);
    }

    // Each of these is created on first use and its result is ignored here. Touching them one by
    // one gives each phase its own cost; a skipped one would be paid for inside whichever later
    // phase first needed it.
    AccountCommon::getMachineUniqueId();
    phase["lib_machine_id"] = us(t);
    Singleton<AccountNetConfig>::instance();
    phase["lib_config"] = us(t);
    Singleton<AccountDB>::instance();
    phase["lib_store_open"] = us(t);
    Singleton<AccountManager>::instance();
    phase["lib_registry"] = us(t);
    const AccountLogin::LoginParam param
        = BenchEnv::passwordParam(QString::fromLocal8Bit(argv[5]), kPassword);
    {
        AccountInterface ai(param);
        if (!ai.login()) {
            std::fprintf(
                stderr, "cold: login failed: %s\n", qPrintable(ai.getLoginResult().getCode()));
            return 1;
        }
    }
    phase["lib_first_login"] = us(t);
    {
        // Repeats the login with the singletons already built, for comparison with the first. The
        // inner scopes make each phase include the destruction of its AccountInterface.
        AccountInterface ai(param);
        if (!ai.login()) {
            return 1;
        }
    }
    phase["lib_second_login"] = us(t);
    // The map is sorted by name, so the lines do not come out in run order. The parent finds them
    // by name and expects exactly two words per line.
    for (const auto& p : phase) {
        std::printf("%s %.1f\n", p.first.c_str(), p.second);
    }
    std::fflush(stdout);
    return 0;
}

// The parent's side: the test service, one account on it, and a temporary root with the captured
// requests and data directories. ok stays false if any step of the constructor fails, and the
// benchmarks check it before doing anything else.
struct ColdSetup
{
    BenchEnv b;
    QString account;
    QTemporaryDir root;
    bool ok = false;

    ColdSetup()
        : root(QDir::tempPath() + QStringLiteral("/accountbench-XXXXXX"))
    {
        if (!b.setUp() || !root.isValid()) {
            qWarning("setup: %s", qPrintable(b.error));
            return;
        }
        account = b.addAccount(kPassword);
        // One real login through the library makes the service record the status and login
        // requests, which both baselines then replay.
        AccountInterface ai(BenchEnv::passwordParam(account, kPassword));
        if (!ai.login()) {
            qWarning("capture login failed: %s", qPrintable(ai.getLoginResult().getCode()));
            return;
        }
        const RecordedPost status = b.service.lastRequest(AuthService::Endpoint::Status);
        const RecordedPost login = b.service.lastRequest(AuthService::Endpoint::Login);
        QFile f(root.filePath(QStringLiteral("requests.bin")));
        if (!f.open(QIODevice::WriteOnly)) {
            return;
        }
        QDataStream out(&f);
        // coldSample() reads these six fields back in the same order; a change here needs the same
        // change there.
        out << status.path << status.headers << status.body << login.path << login.headers
            << login.body;
        ok = writeFloorRequests({status, login});
    }

    /** The two requests in floorlogin's form: path, header lines as sent, body. */
    bool writeFloorRequests(const QVector<RecordedPost>& requests)
    {
        QFile f(root.filePath(QStringLiteral("floor-requests.bin")));
        if (!f.open(QIODevice::WriteOnly)) {
            return false;
        }
        // Writes a 4-byte length in the machine's own byte order, then the bytes: a 5-byte path
        // takes 9 bytes. The format suits a reader on the same machine.
        auto put = [&f](const QByteArray& bytes) {
            const quint32 n = quint32(bytes.size());
            f.write(reinterpret_cast<const char*>(&n), sizeof n);
            f.write(bytes);
        };
        for (const RecordedPost& r : requests) {
            put(r.path);
            QList<QByteArray> lines;
            for (auto it = r.headers.constBegin(); it != r.headers.constEnd(); ++it) {
                // The names are compared in lower case. libcurl makes Host and Content-Length
                // itself, and the bare "Expect:" added below tells it to send no Expect header, so
                // a replayed request does not wait for a 100 Continue.
                if (it.key() != "host" && it.key() != "content-length" && it.key() != "expect") {
                    lines << it.key() + ": " + it.value();
                }
            }
            lines << "Expect:";
            const quint32 count = quint32(lines.size());
            f.write(reinterpret_cast<const char*>(&count), sizeof count);
            for (const QByteArray& line : lines) {
                put(line);
            }
            put(r.body);
        }
        return f.error() == QFile::NoError;
    }

    /** A data directory as on a first run: only the settings with the test CA. */
    bool freshDataDir(const QString& dir)
    {
        if (!QDir().mkpath(dir)
            || !QFile::setPermissions(
                dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
            return false;
        }
        {
            // The file is written when the QSettings object leaves this scope; its mode can be set
            // to 0600 only after that.
            QSettings settings(dir + QStringLiteral("/settings.ini"), QSettings::IniFormat);
            settings.setValue(QStringLiteral("caBundle"), b.env->caBundle());
        }
        return QFile::setPermissions(dir + QStringLiteral("/settings.ini"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    /**
     * Runs `program` with `input` on stdin; the time from its start to the first output
     * holding `marker` and to its end, in µs. False when it failed or never said it.
     */
    static bool timed(const QString& program, const QStringList& args, const QByteArray& input,
        const QByteArray& marker, double& answerUs, double& exitUs)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer t;
        t.start();
        p.start(program, args);
        if (!input.isEmpty()) {
            p.write(input);
        }
        p.closeWriteChannel();
        QByteArray out;
        answerUs = -1;
        // Output is collected across reads, so a marker split between two chunks is still found.
        // The loop also ends when the program closes its output or stays silent for 60 seconds;
        // answerUs is then still -1 and the run counts as failed.
        while (answerUs < 0 && p.waitForReadyRead(60000)) {
            out += p.readAllStandardOutput();
            if (out.contains(marker)) {
                answerUs = t.nsecsElapsed() / 1000.0;
            }
        }
        if (!p.waitForFinished(60000) || p.exitCode() != 0 || answerUs < 0) {
            std::fprintf(stderr, "cold: %s failed: %s\n", qPrintable(program), out.constData());
            return false;
        }
        exitUs = t.nsecsElapsed() / 1000.0;
        return true;
    }

    /** Runs one child; false when it failed. Wall time of the whole child in `wallUs`. */
    bool sample(const QString& dataDir, std::map<std::string, double>& phase, double& wallUs)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer t;
        t.start();
        // The order has to match the argv positions coldSample() reads, from the data directory at
        // argv[2] to the service address at argv[6].
        p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--cold-sample"), dataDir, b.env->deploymentFile(), b.env->caBundle(),
                account, b.service.url()});
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            return false;
        }
        // Wall time also covers process start and exit, which lie outside the child's own phases.
        wallUs = t.nsecsElapsed() / 1000.0;
        for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> w = line.split(' ');
            if (w.size() == 2) {
                phase[w[0].toStdString()] = w[1].toDouble();
            }
        }
        return true;
    }
};

// Built on the first call from a benchmark, so a child started with --cold-sample, which goes
// straight to coldSample(), does not start a service of its own.
ColdSetup& setup()
{
    static ColdSetup s;
    return s;
}

// state.range(0): 1 = first run (empty data directory), 0 = restart (data kept from before).
void BM_ColdFirstLogin(benchmark::State& state)
{
    ColdSetup& s = setup();
    if (!s.ok) {
        state.SkipWithError("environment failed");
        return;
    }
    const bool firstRun = state.range(0) == 1;
    const QString kept = s.root.filePath(QStringLiteral("kept"));
    std::map<std::string, double> sum;
    double wallSum = 0;
    int n = 0;
    if (!firstRun) {
        std::map<std::string, double> phase;
        double wall = 0;
        QDir().mkpath(kept);
        if (!s.sample(kept, phase, wall)) { // primes the kept directory
            state.SkipWithError("priming child failed");
            return;
        }
    }
    for (auto _ : state) {
        QString dir = kept;
        if (firstRun) {
            // Each first-run sample gets a directory not used before (first-0, first-1 and so on),
            // removed after the sample.
            dir = s.root.filePath(QStringLiteral("first-%1").arg(n));
            QDir().mkpath(dir);
        }
        std::map<std::string, double> phase;
        double wall = 0;
        if (!s.sample(dir, phase, wall)) {
            state.SkipWithError("child failed");
            break;
        }
        double lib = 0;
        for (const char* name : kPhases) {
            sum[name] += phase[name];
            // Adds up machine id, configuration, store open, registry and first login. The host
            // and raw phases and the second login are reported as counters but left out of the
            // headline time.
            if (qstrncmp(name, "lib_", 4) == 0 && qstrcmp(name, "lib_second_login") != 0) {
                lib += phase[name];
            }
        }
        wallSum += wall;
        // The sum is in microseconds and SetIterationTime() takes seconds, so 250,000 becomes
        // 0.25.
        state.SetIterationTime(lib / 1e6);
        ++n;
        if (firstRun) {
            QDir(dir).removeRecursively();
        }
    }
    if (n == 0) {
        return;
    }
    for (const char* name : kPhases) {
        state.counters[std::string(name) + "_us"] = sum[name] / n;
    }
    state.counters["child_process_wall_us"] = wallSum / n;
}
// With manual time the reported figure is the sum passed to SetIterationTime(), not the time spent
// starting and waiting for children.
BENCHMARK(BM_ColdFirstLogin)
    ->ArgName("first_run")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double median(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// `accountctl login` against the floor, alternating one by one (the order swapped every pair);
// state.range(0): 1 = first run (empty data directory), 0 = restart (directory kept).
void BM_ColdLogin_CtlVsFloor(benchmark::State& state)
{
    ColdSetup& s = setup();
    if (!s.ok) {
        state.SkipWithError("environment failed");
        return;
    }
    const bool firstRun = state.range(0) == 1;
    // BENCH_ACCOUNTCTL: another build of the program, for a before-and-after in one run.
    const QString ctl = qEnvironmentVariable("BENCH_ACCOUNTCTL", QStringLiteral(ACCOUNTCTL_PATH));
    const QString floor = QStringLiteral(FLOORLOGIN_PATH);
    const QString key = Deployment::value(QStringLiteral("keys/databasePassword"));
    const QString requests = s.root.filePath(QStringLiteral("floor-requests.bin"));
    const QString kept = s.root.filePath(QStringLiteral("ctl-kept"));
    std::vector<double> ctlAnswer, ctlExit, floorAnswer, floorExit;
    int n = 0;
    // Runs both programs once on the same directory. Times are stored only when both succeed, so
    // the four vectors keep equal lengths and entry i in each belongs to the same pair.
    auto runPair = [&](const QString& dir, bool ctlFirst) {
        double a = 0, e = 0, fa = 0, fe = 0;
        const QStringList ctlArgs = {QStringLiteral("--data-dir"), dir,
            QStringLiteral("--deployment"), s.b.env->deploymentFile(), QStringLiteral("login"),
            QStringLiteral("--account"), s.account};
        const QStringList floorArgs = {dir + QStringLiteral("/floor.db"), key, s.b.env->caBundle(),
            s.b.service.url(), requests};
        bool ok = true;
        for (int k = 0; k < 2 && ok; ++k) {
            // With ctlFirst true, k = 0 runs accountctl and k = 1 the floor; with it false, k = 0
            // runs the floor and k = 1 accountctl.
            if ((k == 0) == ctlFirst) {
                ok = ColdSetup::timed(ctl, ctlArgs, kPassword.toUtf8() + '\n', "logged in", a, e);
            } else {
                ok = ColdSetup::timed(floor, floorArgs, QByteArray(), "logged in", fa, fe);
            }
        }
        if (ok) {
            ctlAnswer.push_back(a);
            ctlExit.push_back(e);
            floorAnswer.push_back(fa);
            floorExit.push_back(fe);
        }
        return ok;
    };
    if (!firstRun && (!s.freshDataDir(kept) || !runPair(kept, true))) { // primes the directory
        state.SkipWithError("priming run failed");
        return;
    }
    // Drops the priming pair, which ran on an empty directory and would distort the restart
    // medians.
    ctlAnswer.clear();
    ctlExit.clear();
    floorAnswer.clear();
    floorExit.clear();
    for (auto _ : state) {
        QString dir = kept;
        if (firstRun) {
            dir = s.root.filePath(QStringLiteral("ctl-first-%1").arg(n));
            if (!s.freshDataDir(dir)) {
                state.SkipWithError("cannot make a data directory");
                break;
            }
        }
        // Even samples run accountctl first and odd ones the floor, so neither program always
        // gains from what the other left in the system's caches.
        if (!runPair(dir, n % 2 == 0)) {
            state.SkipWithError("child failed");
            break;
        }
        state.SetIterationTime(ctlAnswer.back() / 1e6);
        ++n;
        if (firstRun) {
            QDir(dir).removeRecursively();
        }
    }
    state.counters["ctl_answer_us"] = median(ctlAnswer);
    state.counters["floor_answer_us"] = median(floorAnswer);
    state.counters["ctl_exit_us"] = median(ctlExit);
    state.counters["floor_exit_us"] = median(floorExit);
    // A ratio of 1.5 means accountctl took half as long again as the floor to answer. With no
    // completed pair the medians are 0, and the test avoids dividing by zero.
    state.counters["answer_ratio"]
        = median(floorAnswer) > 0 ? median(ctlAnswer) / median(floorAnswer) : 0;
}
BENCHMARK(BM_ColdLogin_CtlVsFloor)
    ->ArgName("first_run")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // A run started with --cold-sample is a child, and its sample's exit status is returned here.
    // Any other run returns -1, a value coldSample() does not use.
    return benchMain(argc, argv, [](int c, char** v) {
        if (c > 1 && qstrcmp(v[1], "--cold-sample") == 0) {
            return coldSample(c, v);
        }
        return -1;
    });
}
