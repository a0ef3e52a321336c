// SPDX-License-Identifier: BSD-3-Clause
// The host's SQLite wrapper on real SQLCipher files: values bound and read back, column
// upkeep, per-thread transactions, and the faults a desktop meets (wrong key, damaged or
// foreign file, read-only file, a lock held elsewhere, a full database, a writer killed
// mid-burst, a plain libsqlite3 in the process).

#include "accountmanager.h"
#include "dbbase.h"
#include "hostpaths.h"
#include "log4cppbridge.h"
#include "testenv.h"
#include "testsql_tsan.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <dlfcn.h>
#include <grp.h>
#include <link.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Every slow key derivation in the process, SQLCipher's own and the wrapper's: the OpenSSL
// entry points are interposed here and counted when their work factor is a real one (the
// HMAC key is derived with 2 iterations on every connection, which costs nothing).
std::atomic<int> g_slowDerivations {0};
// Set while the SHA1 entry point below is running, so that a nested call to the general form is
// not counted again. It is per thread because several threads may derive keys at once, and one
// must not hide another's derivation.
thread_local bool t_inDerivation = false;

// Exported from the executable, which the dynamic linker searches before the shared libraries, so
// their calls land here. The digest is a plain const void* because it is only passed on and no
// OpenSSL header is included.
extern "C" __attribute__((visibility("default"))) int PKCS5_PBKDF2_HMAC(const char* pass,
    int passlen, const unsigned char* salt, int saltlen, int iter, const void* digest, int keylen,
    unsigned char* out)
{
    using Fn = int (*)(
        const char*, int, const unsigned char*, int, int, const void*, int, unsigned char*);
    // RTLD_NEXT finds the next definition after this object, which is the real one; an ordinary
    // lookup would return this function and recurse. The static is initialised once, even if
    // several threads arrive together.
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "PKCS5_PBKDF2_HMAC"));
    // The threshold separates the 2 iterations of the HMAC key from real work factors such as 4000
    // or 64000.
    if (iter > 100 && !t_inDerivation) {
        ++g_slowDerivations;
    }
    return real(pass, passlen, salt, saltlen, iter, digest, keylen, out);
}

// Counts like the general form and then marks the thread. A 64000-iteration call that OpenSSL
// passes on to PKCS5_PBKDF2_HMAC therefore adds 1, not 2.
extern "C" __attribute__((visibility("default"))) int PKCS5_PBKDF2_HMAC_SHA1(const char* pass,
    int passlen, const unsigned char* salt, int saltlen, int iter, int keylen, unsigned char* out)
{
    using Fn = int (*)(const char*, int, const unsigned char*, int, int, int, unsigned char*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "PKCS5_PBKDF2_HMAC_SHA1"));
    if (iter > 100) {
        ++g_slowDerivations;
    }
    t_inDerivation = true; // it may call the general form
    const int rc = real(pass, passlen, salt, saltlen, iter, keylen, out);
    t_inDerivation = false;
    return rc;
}

namespace {

// Shared by the tests and the child processes, which open the same files. It is pasted between
// single quotes in ATTACH statements, so it must not contain one, and it must be distinctive
// enough for verifyNoKeyInLog to search for.
const QString kKey = QStringLiteral("unit_key_042");

/** Shortens the busy time-out for one test. */
struct BusyTimeoutOverride
{
    // setBusyTimeout hands back the value it replaces, which is kept for the destructor. The
    // setting is static, so it applies to every connection in the process and not just to those of
    // one test.
    explicit BusyTimeoutOverride(int ms)
        : previous(SqlDatabase::setBusyTimeout(ms))
    {
    }
    // Restoring in the destructor also covers a QVERIFY that fails and returns from the test
    // early.
    ~BusyTimeoutOverride() { SqlDatabase::setBusyTimeout(previous); }
    int previous;
};

// IF NOT EXISTS lets a test call this again on a file that an earlier connection has already
// filled.
bool makeTable(DbBase& db)
{
    return db.blockExec(QStringLiteral("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, "
                                       "payload TEXT)"));
}

// The id is the primary key, so a repeated id fails just like a lock or a full disk would. Tests
// that expect a failure for another reason must pass an unused id. A failed prepare is not checked
// here; it shows up as a failed blockExec.
bool insertRow(DbBase& db, int id, const QString& payload = QStringLiteral("x"))
{
    SqlQuery q(db.db());
    q.prepare(QStringLiteral("INSERT INTO t (id, payload) VALUES (?, ?)"));
    q.addBindValue(id);
    q.addBindValue(payload);
    return db.blockExec(q, QString());
}

// Returns -1 when the query fails, which keeps an unreadable table apart from an empty one (0).
// Tests compare with -1 to show that a database cannot be read.
int countRows(DbBase& db)
{
    SqlQuery q(db.db());
    if (!q.blockExec(QStringLiteral("SELECT count(*) FROM t")) || !q.next()) {
        return -1;
    }
    return q.value(0).toInt();
}

// Reads only the first row of the answer: that is "ok" for a sound database, otherwise the first
// problem found.
QString integrity(DbBase& db)
{
    SqlQuery q(db.db());
    if (!q.blockExec(QStringLiteral("PRAGMA integrity_check")) || !q.next()) {
        return QStringLiteral("(no answer)");
    }
    return q.value(0).toString();
}

// The alternatives are joined by "or": one [DB] line containing any one of them is enough. A test
// that needs two texts has to call this twice.
bool logHasLineWith(const TestEnv& env, const QStringList& alternatives)
{
    for (const QString& line : env.logLines()) {
        for (const QString& a : alternatives) {
            if (line.contains(QLatin1String("[DB]")) && line.contains(a)) {
                return true;
            }
        }
    }
    return false;
}

// A failing QVERIFY2 returns from this helper only. The test is marked as failed, but the caller
// goes on with its next statement.
void verifyNoKeyInLog(const TestEnv& env)
{
    for (const QString& line : env.logLines()) {
        QVERIFY2(!line.contains(kKey), qPrintable(line));
    }
}

QString libraryPathOf(const void* symbol)
{
    Dl_info info;
    // dladdr returns 0 on failure, unlike most calls of its kind. An address outside every loaded
    // object gives an empty path.
    if (dladdr(symbol, &info) == 0 || !info.dli_fname) {
        return QString();
    }
    return QString::fromLocal8Bit(info.dli_fname);
}

// Returns the first candidate that exists. An empty result makes plainEngineRefused skip instead
// of fail.
QString plainSqliteLibrary()
{
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/libsqlite3.so.0", "/usr/lib64/libsqlite3.so.0",
             "/usr/lib/libsqlite3.so.0", "/lib/x86_64-linux-gnu/libsqlite3.so.0"}) {
        if (QFile::exists(QString::fromLatin1(p))) {
            return QString::fromLatin1(p);
        }
    }
    return QString();
}

// ---- child modes, run as "testsqldatabase --<mode> <dir>" -------------------------------

/** Inserts rows in transactions of five and prints the last ID of each commit. */
int runWriter(const QString& dir)
{
    // The data directory and the log are set before the first DbBase, so that whatever it logs
    // goes to the child's own file and not into the one the parent's test examines.
    HostPaths::setDataDir(dir + QStringLiteral("/writer-data"));
    Log4cppBridge::getInstance()->setLogFile(dir + QStringLiteral("/writer.log"));
    DbBase db(QStringLiteral("burst"), kKey, dir);
    // Each step has its own exit code, 2 to 5, which the parent prints if the writer stops early.
    // Without a failure the loop runs until the process is killed.
    if (!makeTable(db)) {
        return 2;
    }
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    const QString payload(200, QLatin1Char('p'));
    // The first round writes ids 1 to 5 and reports 5, the next writes 6 to 10 and reports 10.
    // With no gaps, a reported id is also the number of rows that must exist.
    for (int id = 1;; id += 5) {
        if (!db.transaction()) {
            return 3;
        }
        for (int i = id; i < id + 5; ++i) {
            if (!insertRow(db, i, payload)) {
                return 4;
            }
        }
        if (!db.commit()) {
            return 5;
        }
        // Reported only after commit() has returned, and flushed at once, so the parent never
        // counts on a row that was not yet committed.
        out.write(QByteArray::number(id + 4) + '\n');
        out.flush();
    }
}

/** Opens the database without write access and reports what works. */
int runProbe(const QString& dir, const QString& name)
{
    if (geteuid() == 0) {
        // File modes do not stop root: become nobody first.
        const gid_t nogroup = 65534;
        // The order matters: groups first, then the group ID, and the user ID last, because a
        // process that has given up root may no longer change the other two.
        if (setgroups(1, &nogroup) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            return 9;
        }
    }
    HostPaths::setDataDir(dir + QStringLiteral("/probe-data"));
    Log4cppBridge::getInstance()->setLogFile(dir + QStringLiteral("/probe-data/probe.log"));
    DbBase db(name, kKey, dir + QStringLiteral("/ro"));
    const bool read = countRows(db) >= 0;
    // The parent stored only row 1, so id 1000 cannot collide and a failure here comes from the
    // missing write access.
    const bool write = insertRow(db, 1000);
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    out.write(QByteArray("read=") + (read ? "1" : "0") + " write=" + (write ? "1" : "0") + '\n');
    return 0;
}

/** Opens the database "t" in DIR/db, whose file others may read, and prints its mode after. */
int runTightenProbe(const QString& dir)
{
    HostPaths::setDataDir(dir + QStringLiteral("/tighten-data"));
    Log4cppBridge::getInstance()->setLogFile(dir + QStringLiteral("/tighten.log"));
    DbBase db(QStringLiteral("t"), kKey, dir + QStringLiteral("/db"));
    // The parent stored exactly one row, so this is true only if the file was opened, decrypted
    // and read.
    const bool open = countRows(db) == 1;
    struct stat st;
    // Read while db is still open, thus after the wrapper has had its chance to change the mode.
    // Printed in octal, 0600 appears as "600".
    const int mode
        = ::stat(QFile::encodeName(dir + QStringLiteral("/db/t.db")).constData(), &st) == 0
        ? int(st.st_mode & 0777)
        : -1;
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    out.write(
        QByteArray("open=") + (open ? "1" : "0") + " mode=" + QByteArray::number(mode, 8) + '\n');
    return 0;
}

/** Opens a database while a plain libsqlite3 was preloaded. */
int runEngineProbe(const QString& dir)
{
    HostPaths::setDataDir(dir + QStringLiteral("/engine-data"));
    Log4cppBridge::getInstance()->setLogFile(dir + QStringLiteral("/engine.log"));
    DbBase db(QStringLiteral("engine"), kKey, dir);
    // Tried even if the database did not open, since the parent expects both the open and the
    // statement to be refused.
    const bool ok = makeTable(db);
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    out.write(QByteArray("open=") + (db.isOpen() ? "1" : "0") + " exec=" + (ok ? "1" : "0") + '\n');
    return 0;
}

// Runs this same executable in one of the child modes that main() recognises. The caller owns the
// returned process and has to wait for it; the callers here put it into a unique_ptr.
QProcess* startSelf(const QStringList& args,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    auto* p = new QProcess;
    p->setProcessEnvironment(env);
    // Standard output carries the answers the parent parses, so diagnostics on standard error must
    // not be mixed in.
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(QCoreApplication::applicationFilePath(), args);
    return p;
}

} // namespace

// Each test starts with its own TestEnv, which gives it a fresh data directory and log. A DbBase
// is named by database name and directory, so a test reaches the same file again, or opens a
// second connection to it, by repeating both. Faults that need another user, environment or a
// sudden death are played out in child processes, whose answers come back on standard output or in
// a log of their own.
class TestSqlDatabase : public QObject
{
    Q_OBJECT

private slots:
    void boundValuesReadBack_data();
    void boundValuesReadBack();
    void bindCountMismatchFails();
    void columnByName();
    void addField_data();
    void addField();
    void transactionBelongsToItsThread();
    void oneKeyDerivationForAllThreads_data();
    void oneKeyDerivationForAllThreads();
    void busyTimeoutApplied();
    void waitsForALockInsteadOfFailing();
    void emptyPasswordRefused();
    void newFileIsPrivateAndEncrypted();
    void faults_data();
    void faults();
    void readOnlyFile();
    void lockHeldByAnotherConnection();
    void fullDatabase();
    void killedMidBurst();
    void plainEngineRefused();
    void noPlainSqliteInTheProcess();
    void filesCheckedBeforeOpening_data();
    void filesCheckedBeforeOpening();
    void linkRacedAtWalInASharedDirectory();
    void tightenedWithoutProc();
    void cipherFormatPinned();
    void otherFormatRefusedByName_data();
    void otherFormatRefusedByName();
};

void TestSqlDatabase::boundValuesReadBack_data()
{
    QTest::addColumn<QVariant>("bound");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<qint64>("asNumber");

    QTest::newRow("int") << QVariant(-42) << QVariant(qint64(-42)) << qint64(-42);
    // Expected as 4294967295. Binding through a signed 32-bit integer would store -1 instead.
    QTest::newRow("unsigned int, all ones")
        << QVariant(uint(0xffffffffu)) << QVariant(qint64(0xffffffffLL)) << qint64(0xffffffffLL);
    QTest::newRow("qint64 beyond 32 bits")
        << QVariant(qint64(5000000000LL)) << QVariant(qint64(5000000000LL)) << qint64(5000000000LL);
    QTest::newRow("bool") << QVariant(true) << QVariant(qint64(1)) << qint64(1);
    QTest::newRow("text with quotes and CJK")
        << QVariant(QStringLiteral("a'b\"c \u5bc6")) << QVariant(QStringLiteral("a'b\"c \u5bc6"))
        << qint64(0);
    // A null QString still makes a valid QVariant of type string, so it is stored as text of
    // length zero and not as NULL.
    QTest::newRow("null text binds empty text")
        << QVariant(QString()) << QVariant(QStringLiteral("")) << qint64(0);
    // An invalid QVariant is what stands for NULL. It reads back as empty text, so only typeof(x)
    // tells this row from the previous one.
    QTest::newRow("null binds NULL, reads as empty text")
        << QVariant() << QVariant(QStringLiteral("")) << qint64(0);
    // The length is given because the data starts with a zero byte, at which the constructor would
    // otherwise stop.
    QTest::newRow("bytes") << QVariant(QByteArray("\x00\x01\xff", 3))
                           << QVariant(QByteArray("\x00\x01\xff", 3)) << qint64(0);
}

void TestSqlDatabase::boundValuesReadBack()
{
    QFETCH(QVariant, bound);
    QFETCH(QVariant, expected);
    QFETCH(qint64, asNumber);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    DbBase db(QStringLiteral("values"), kKey, QString());
    // The column has no declared type, so SQLite applies no conversion on insert and typeof(x)
    // reports the type that was really bound.
    QVERIFY(db.blockExec(QStringLiteral("CREATE TABLE v (x)")));
    SqlQuery ins(db.db());
    QVERIFY(ins.prepare(QStringLiteral("INSERT INTO v (x) VALUES (?)")));
    ins.addBindValue(bound);
    QVERIFY(ins.blockExec(QString()));
    QCOMPARE(ins.numRowsAffected(), 1);

    SqlQuery q(db.db());
    QVERIFY(q.blockExec(QStringLiteral("SELECT x, typeof(x) FROM v")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0), expected);
    // Text and bytes that are not a number convert to 0, which is why those rows expect it.
    QCOMPARE(q.value(0).toLongLong(), asNumber);
    // Compares two booleans, so it checks both directions: NULL is stored for an invalid QVariant,
    // and for no other row.
    QCOMPARE(q.value(1).toString() == QLatin1String("null"), !bound.isValid());
    QVERIFY(!q.next());

    // The value is found by comparing with a bound value too.
    SqlQuery find(db.db());
    // IS, not "=": in SQL, NULL = NULL is not true, so the row that binds NULL would be counted as
    // 0.
    find.prepare(QStringLiteral("SELECT count(*) FROM v WHERE x IS ?"));
    find.addBindValue(bound);
    QVERIFY(find.blockExec(QString()));
    QVERIFY(find.next());
    QCOMPARE(find.value(0).toInt(), 1);
}

void TestSqlDatabase::bindCountMismatchFails()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    DbBase db(QStringLiteral("values"), kKey, QString());
    QVERIFY(makeTable(db));
    SqlQuery q(db.db());
    q.prepare(QStringLiteral("INSERT INTO t (id, payload) VALUES (?, ?)"));
    // One value for two placeholders. SQLite itself would treat the unbound one as NULL and insert
    // the row, so the refusal has to come from the wrapper.
    q.addBindValue(1);
    QVERIFY(!db.blockExec(q, QString()));
    QCOMPARE(countRows(db), 0);
    SqlQuery bad(db.db());
    // A statement that failed to prepare must also fail when executed, since callers such as
    // insertRow look only at the second result.
    QVERIFY(!bad.prepare(QStringLiteral("SELEKT nothing")));
    QVERIFY(!bad.blockExec(QString()));
    QVERIFY(!db.blockExec(QStringLiteral("INSERT INTO missing VALUES (1)")));
    QVERIFY(logHasLineWith(env, {QStringLiteral("no such table")}));
}

void TestSqlDatabase::columnByName()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    DbBase db(QStringLiteral("values"), kKey, QString());
    QVERIFY(makeTable(db));
    QVERIFY(insertRow(db, 7, QStringLiteral("seven")));
    SqlQuery q(db.db());
    QVERIFY(q.blockExec(QStringLiteral("SELECT id AS accountID, payload FROM t")));
    QVERIFY(!q.value(0).isValid()); // before the first row
    QVERIFY(q.next());
    // Names match without regard to case: the alias accountID is found as "accountid", and payload
    // as "PAYLOAD".
    QCOMPARE(q.value(QStringLiteral("accountid")).toInt(), 7);
    QCOMPARE(q.value(QStringLiteral("PAYLOAD")).toString(), QStringLiteral("seven"));
    // An unknown name, like an index past the two columns, gives an invalid QVariant and leaves
    // the current row usable.
    QVERIFY(!q.value(QStringLiteral("nope")).isValid());
    QVERIFY(!q.value(5).isValid());
}

void TestSqlDatabase::addField_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("decl");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("columnType"); // declared type afterwards, "" when absent

    QTest::newRow("missing column added") << "t"
                                          << "extra INTEGER DEFAULT 5" << true << "INTEGER";
    QTest::newRow("text default") << "t"
                                  << "label TEXT DEFAULT 'n/a'" << true << "TEXT";
    // True means that the column is there afterwards, not that the declaration was applied:
    // payload stays TEXT although INTEGER was asked for.
    QTest::newRow("existing column kept as declared")
        << "t"
        << "payload INTEGER DEFAULT 0" << true << "TEXT";
    // Must be refused as a whole. The expected empty type shows that not even the harmless first
    // half was run, and the row count that the table still exists.
    QTest::newRow("statement smuggled into the declaration")
        << "t"
        << "extra INTEGER; DROP TABLE t" << false << "";
    QTest::newRow("comment in the declaration") << "t"
                                                << "extra INTEGER -- x" << false << "";
    QTest::newRow("table name that is not a name") << "t; DROP TABLE t"
                                                   << "extra INTEGER" << false << "";
}

void TestSqlDatabase::addField()
{
    QFETCH(QString, table);
    QFETCH(QString, decl);
    QFETCH(bool, result);
    QFETCH(QString, columnType);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    DbBase db(QStringLiteral("fields"), kKey, QString());
    QVERIFY(makeTable(db));
    QVERIFY(insertRow(db, 1));
    SqlQuery q(db.db());
    QCOMPARE(DBUtils::addField(q, table, decl), result);
    QCOMPARE(DBUtils::addField(q, table, decl), result); // twice: no change, no failure

    // The first word of the declaration is the column name: "extra INTEGER DEFAULT 5" gives
    // "extra". The refused declarations yield "extra" too, and the type then stays empty because
    // no such column turns up.
    const QString column = decl.section(QLatin1Char(' '), 0, 0);
    QString type;
    SqlQuery info(db.db());
    QVERIFY(info.blockExec(QStringLiteral("PRAGMA table_info(t)")));
    int columns = 0;
    while (info.next()) {
        ++columns;
        if (info.value(QStringLiteral("name")).toString() == column) {
            type = info.value(QStringLiteral("type")).toString();
        }
    }
    QCOMPARE(type, columnType);
    QVERIFY(columns >= 2);
    QCOMPARE(countRows(db), 1);
    // Row 1 was inserted before the column existed, so reading 5 shows that the default also
    // reaches older rows.
    if (result && decl.contains(QLatin1String("DEFAULT 5"))) {
        SqlQuery v(db.db());
        QVERIFY(v.blockExec(QStringLiteral("SELECT extra FROM t")));
        QVERIFY(v.next());
        QCOMPARE(v.value(0).toInt(), 5);
    }
}

void TestSqlDatabase::transactionBelongsToItsThread()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // The second thread's insert is meant to fail on the lock; with the usual 5000 ms it would
    // hold up the test for that long.
    BusyTimeoutOverride shortWait(50);
    DbBase db(QStringLiteral("threads"), kKey, QString());
    QVERIFY(makeTable(db));
    QVERIFY(db.transaction());
    QVERIFY(insertRow(db, 1));

    // Both start with values the thread should not leave behind: -2 is returned by neither a
    // failed nor a successful count, and wrote has to turn false.
    int seen = -2;
    bool wrote = true;
    std::unique_ptr<QThread> other(QThread::create([&] {
        seen = countRows(db); // its own connection: the open transaction is not visible
        wrote = insertRow(db, 2); // and the write lock is taken
    }));
    other->start();
    // The lambda writes to locals of this function by reference, so they may be read only after
    // the thread has ended.
    QVERIFY(other->wait(30000));
    QCOMPARE(seen, 0);
    QVERIFY(!wrote);
    QVERIFY(logHasLineWith(env, {QStringLiteral("locked")}));

    QVERIFY(db.commit());
    std::unique_ptr<QThread> after(QThread::create([&] {
        // The same id as in the refused insert. It can succeed only if that attempt left nothing
        // behind, and the count then sees rows 1 and 2.
        wrote = insertRow(db, 2);
        seen = countRows(db);
    }));
    after->start();
    QVERIFY(after->wait(30000));
    QVERIFY(wrote);
    QCOMPARE(seen, 2);
}

void TestSqlDatabase::oneKeyDerivationForAllThreads_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("new file") << false;
    QTest::newRow("file of an earlier run") << true;
}

void TestSqlDatabase::oneKeyDerivationForAllThreads()
{
    QFETCH(bool, existing);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString dir = env.filePath(QStringLiteral("derive"));
    if (existing) {
        DbBase earlier(QStringLiteral("keyed"), kKey, dir);
        QVERIFY(makeTable(earlier));
        // Id 100 stays clear of the ids 1 to 4 that the threads insert later.
        QVERIFY(insertRow(earlier, 100));
    }
    // Reset after the earlier connection is gone, so that its derivation is not counted against
    // the database under test.
    g_slowDerivations = 0;
    DbBase db(QStringLiteral("keyed"), kKey, dir);
    QVERIFY2(db.isOpen(), qPrintable(db.db().lastError()));
    QVERIFY(makeTable(db));
    std::atomic<int> written {0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run; db is
        // shared by reference on purpose.
        threads.emplace_back(QThread::create([&db, &written, i] {
            if (insertRow(db, i + 1)) {
                ++written;
            }
        }));
        threads.back()->start();
    }
    for (auto& t : threads) {
        QVERIFY(t->wait(30000));
    }
    QCOMPARE(written.load(), 4);
    // Five threads have used db, this one and the four writers, yet the slow derivation ran once.
    // The count has to be taken before reader is opened, which derives a key of its own.
    QCOMPARE(g_slowDerivations.load(), 1);

    // What the threads wrote with the derived key, the password alone reads, as any other
    // SQLCipher 3 reader of the file would.
    DbBase reader(QStringLiteral("reader"), kKey, dir);
    // With KEY and a password, SQLCipher derives the key by itself, so the key that the wrapper
    // shares among its connections plays no part in this read.
    QVERIFY(reader.blockExec(QStringLiteral("ATTACH DATABASE '%1' AS byPassword KEY '%2'")
                                 .arg(db.db().filePath(), kKey)));
    SqlQuery q(reader.db());
    QVERIFY(q.blockExec(QStringLiteral("SELECT count(*) FROM byPassword.t")));
    QVERIFY(q.next());
    // The four new rows, plus row 100 if the file existed before.
    QCOMPARE(q.value(0).toInt(), existing ? 5 : 4);
    QVERIFY(reader.blockExec(QStringLiteral("DETACH DATABASE byPassword")));
}

void TestSqlDatabase::busyTimeoutApplied()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Asks the connection itself and not the wrapper's setting; -1 stands for a failed query.
    auto busyOf = [](DbBase& db) {
        SqlQuery q(db.db());
        return q.blockExec(QStringLiteral("PRAGMA busy_timeout")) && q.next() ? q.value(0).toInt()
                                                                              : -1;
    };
    DbBase db(QStringLiteral("busy"), kKey, QString());
    QCOMPARE(busyOf(db), SqlDatabase::busyTimeout());
    QCOMPARE(SqlDatabase::busyTimeout(), 5000);
    {
        BusyTimeoutOverride shortWait(70);
        QCOMPARE(busyOf(db), 70); // an open connection takes it from its next statement
        DbBase fresh(QStringLiteral("busy"), kKey, QString());
        QCOMPARE(busyOf(fresh), 70);
    }
    // The override has gone out of scope, and the connection that was open all along follows it
    // back to 5000.
    QCOMPARE(busyOf(db), 5000);
}

void TestSqlDatabase::waitsForALockInsteadOfFailing()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Far longer than the wait should take, so that a slow machine does not turn this into a
    // time-out.
    BusyTimeoutOverride longWait(60000);
    DbBase holder(QStringLiteral("wait"), kKey, QString());
    DbBase waiter(QStringLiteral("wait"), kKey, QString());
    QVERIFY(makeTable(holder));
    QVERIFY(waiter.isOpen());
    QVERIFY(holder.transaction());
    QVERIFY(insertRow(holder, 1));

    std::atomic<bool> started {false};
    bool wrote = false;
    std::unique_ptr<QThread> t(QThread::create([&] {
        countRows(waiter); // this thread's connection is open before the race starts
        started = true;
        wrote = insertRow(waiter, 2);
    }));
    t->start();
    // Waiting for started keeps the time taken to open the connection out of the race. Whether the
    // insert begins just before or just after the commit does not matter; it has to succeed either
    // way.
    while (!started) {
        QThread::yieldCurrentThread();
    }
    QVERIFY(holder.commit()); // the waiting insert goes through once the lock is free
    QVERIFY(t->wait(60000));
    QVERIFY(wrote);
    QCOMPARE(countRows(holder), 2);
}

void TestSqlDatabase::emptyPasswordRefused()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // An empty directory argument selects HostPaths::databaseDir(), which is where the last check
    // looks for a file left behind.
    DbBase db(QStringLiteral("nokey"), QString(), QString());
    QVERIFY(!db.isOpen());
    QVERIFY(!makeTable(db));
    QVERIFY(!db.transaction());
    QVERIFY(logHasLineWith(env, {QStringLiteral("no database password")}));
    QVERIFY(!QFile::exists(HostPaths::databaseDir() + QStringLiteral("/nokey.db")));
}

void TestSqlDatabase::newFileIsPrivateAndEncrypted()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Neither level exists yet, so opening the database has to create the directories as well.
    const QString dir = env.filePath(QStringLiteral("nested/db"));
    DbBase db(QStringLiteral("private"), kKey, dir);
    QVERIFY(db.isOpen());
    QCOMPARE(db.db().filePath(), dir + QStringLiteral("/private.db"));
    QVERIFY(makeTable(db));
    QVERIFY(insertRow(db, 1, QStringLiteral("visible-if-plain")));
    // The side files exist only while a connection is open, so their modes are checked before db
    // is closed.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(db.db().filePath() + suffix).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }
    SqlQuery mode(db.db());
    QVERIFY(mode.blockExec(QStringLiteral("PRAGMA journal_mode")));
    QVERIFY(mode.next());
    QCOMPARE(mode.value(0).toString(), QStringLiteral("wal"));
    // In WAL mode a new row reaches the -wal file first and the main file later, so the plain text
    // has to be absent from both. The -shm file holds an index and no row contents.
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        QFile f(db.db().filePath() + suffix);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(!f.readAll().contains("visible-if-plain"));
    }
}

void TestSqlDatabase::faults_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("causes");
    QTest::addColumn<bool>("opens");

    QTest::newRow("wrong key") << "wrongkey" << QStringList {QStringLiteral("wrong key")} << false;
    QTest::newRow("garbage file") << "garbage" << QStringList {QStringLiteral("not a database")}
                                  << false;
    QTest::newRow("plain SQLite file")
        << "plain" << QStringList {QStringLiteral("plain, unencrypted")} << false;
    // Never a wrong key: it may be a file another process is still creating.
    QTest::newRow("truncated to half a page")
        << "truncate" << QStringList {QStringLiteral("shorter than its first page")} << false;
    // The first page is intact, so opening succeeds and the damage shows only when a query reaches
    // the page. Either of the two messages is accepted for it.
    QTest::newRow("damaged data page")
        << "page" << QStringList {QStringLiteral("not a database"), QStringLiteral("corrupt")}
        << true;
}

void TestSqlDatabase::faults()
{
    QFETCH(QString, damage);
    QFETCH(QStringList, causes);
    QFETCH(bool, opens);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString dir = env.filePath(QStringLiteral("faults"));
    const QString path = dir + QStringLiteral("/f.db");
    {
        DbBase db(QStringLiteral("f"), kKey, dir);
        QVERIFY(makeTable(db));
        QVERIFY(db.transaction());
        // 200 rows of 100 characters need at least 20000 bytes, about twenty pages of 1024, so a
        // page can be damaged far away from the first one.
        for (int i = 1; i <= 200; ++i) {
            QVERIFY(insertRow(db, i, QString(100, QLatin1Char('a' + i % 26))));
        }
        QVERIFY(db.commit());
    } // last connection closed: the WAL is checkpointed into the file
    // If a WAL were left, its pages could stand in for those damaged below and hide the fault.
    QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));

    QString key = kKey;
    QFile f(path);
    if (damage == QLatin1String("wrongkey")) {
        key = QStringLiteral("wrong_key_01");
    } else if (damage == QLatin1String("garbage")) {
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray junk;
        for (int i = 0; i < 8192; ++i) {
            junk += char((i * 131 + 7) & 0xff);
        }
        f.write(junk);
    } else if (damage == QLatin1String("plain")) {
        // The 16 bytes are the header of an unencrypted SQLite file, its closing zero included;
        // the zeros fill it up to 4096 bytes.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("SQLite format 3\0", 16) + QByteArray(4096 - 16, '\0'));
    } else if (damage == QLatin1String("truncate")) {
        // Pages are 1024 bytes, so 512 leaves half of the first one.
        QVERIFY(f.resize(512));
    } else if (damage == QLatin1String("page")) {
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Makes sure that the spot chosen from the end of the file is well past the first page,
        // which must stay intact for the open to succeed.
        QVERIFY(f.size() > 4 * 1024);
        QVERIFY(f.seek(f.size() - 1024 - 300)); // inside the last data page
        f.write(QByteArray(64, '\x5a'));
    }
    f.close();

    DbBase db(QStringLiteral("f"), key, dir);
    QCOMPARE(db.isOpen(), opens);
    // This holds for the damaged page too: counting walks the whole table, so it meets that page,
    // and the result must be a failure and not a smaller number.
    QCOMPARE(countRows(db), -1);
    SqlQuery q(db.db());
    // Rows with high ids were written last and lie towards the end of the file, where the "page"
    // case does its damage.
    QVERIFY(!q.blockExec(QStringLiteral("SELECT payload FROM t WHERE id > 150")));
    QVERIFY(!q.next());
    // With a damaged data page the database does open, so refused writes and a stored error are
    // expected only from the other cases.
    if (!opens) {
        QVERIFY(!insertRow(db, 1000));
        QVERIFY(!db.transaction());
        QVERIFY(!db.db().lastError().isEmpty());
    }
    QVERIFY2(logHasLineWith(env, causes), qPrintable(env.logLines().join(QLatin1Char('\n'))));
    verifyNoKeyInLog(env);
}

void TestSqlDatabase::readOnlyFile()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // runProbe opens its database in the "ro" subdirectory of the directory it is given, so this
    // name has to match.
    const QString ro = env.filePath(QStringLiteral("ro"));
    {
        DbBase db(QStringLiteral("r"), kKey, ro);
        QVERIFY(makeTable(db));
        QVERIFY(insertRow(db, 1));
    }
    // Neither the file nor its directory can be written by the probe (nobody when run as root).
    QVERIFY(QFile::setPermissions(
        ro + QStringLiteral("/r.db"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    if (geteuid() == 0) {
        // The probe runs as nobody and opens only a file of its own.
        QCOMPARE(
            ::chown(QFile::encodeName(ro + QStringLiteral("/r.db")).constData(), 65534, 65534), 0);
    }
    // The directory is closed to writing as well, because SQLite creates its -wal and -shm files
    // beside the database.
    QVERIFY(QFile::setPermissions(ro,
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther));
    // Entries cannot be removed from a directory without write permission. The guard is declared
    // after env and so runs before env is destroyed, on early returns too.
    auto restore = qScopeGuard(
        [&] { QFile::setPermissions(ro, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    // Others get only the execute bit here: the probe can pass through to "ro" and "probe-data"
    // but cannot list what else is there.
    QVERIFY(QFile::setPermissions(env.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup
            | QFile::ExeOther));
    const QString probeData = env.filePath(QStringLiteral("probe-data"));
    QVERIFY(QDir().mkpath(probeData));
    // The probe's own data and log directory: the log refuses one others may write to.
    QVERIFY(::chmod(QFile::encodeName(probeData).constData(), 0700) == 0);
    if (geteuid() == 0) {
        QVERIFY(::chown(QFile::encodeName(probeData).constData(), 65534, 65534) == 0);
    }

    std::unique_ptr<QProcess> p(
        startSelf({QStringLiteral("--probe"), env.path(), QStringLiteral("r")}));
    QVERIFY(p->waitForFinished(60000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);
    const QByteArray out = p->readAllStandardOutput();
    // Only the refused write is required. Whether the read worked is in the output, but the test
    // does not depend on it.
    QVERIFY2(out.contains("write=0"), out.constData());

    QFile log(probeData + QStringLiteral("/probe.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    // The reason is looked up in the probe's log, since the failure happened in that process.
    QVERIFY2(lines.contains("read-only"), lines.constData());
    QVERIFY(!lines.contains(kKey.toUtf8()));
}

void TestSqlDatabase::lockHeldByAnotherConnection()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Two attempts below run into the lock, and each waits for the whole time-out before it gives
    // up.
    BusyTimeoutOverride shortWait(50);
    DbBase holder(QStringLiteral("lock"), kKey, QString());
    DbBase other(QStringLiteral("lock"), kKey, QString());
    QVERIFY(makeTable(holder));
    QVERIFY(insertRow(holder, 1));
    QVERIFY(holder.transaction());
    QVERIFY(insertRow(holder, 2));

    // Readers go on (WAL) and see the committed state; writers give up after the time-out.
    QCOMPARE(countRows(other), 1);
    QVERIFY(!insertRow(other, 3));
    // Fails at once and not at its first write, which shows that transaction() already takes the
    // write lock.
    QVERIFY(!other.transaction());
    QVERIFY(logHasLineWith(env, {QStringLiteral("locked by another connection")}));

    QVERIFY(holder.commit());
    // Reuses the id of the refused insert. Rows 1, 2 and 3 then make up the count.
    QVERIFY(insertRow(other, 3));
    QCOMPARE(countRows(other), 3);
    QCOMPARE(integrity(other), QStringLiteral("ok"));
}

void TestSqlDatabase::fullDatabase()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    DbBase db(QStringLiteral("full"), kKey, QString());
    QVERIFY(makeTable(db));
    QVERIFY(insertRow(db, 1));
    SqlQuery pages(db.db());
    QVERIFY(pages.blockExec(QStringLiteral("PRAGMA page_count")));
    QVERIFY(pages.next());
    // Leaves room for two more pages beyond those in use, so the inserts below soon hit the limit.
    const int limit = pages.value(0).toInt() + 2;
    QVERIFY(db.blockExec(QStringLiteral("PRAGMA max_page_count = %1").arg(limit)));

    int id = 2;
    bool ok = true;
    for (; ok && id < 1000; ++id) {
        // 2000 characters do not fit into one page of 1024 bytes, so each row takes more than one.
        ok = insertRow(db, id, QString(2000, QLatin1Char('z')));
    }
    QVERIFY(!ok);
    QVERIFY(logHasLineWith(env, {QStringLiteral("full")}));
    const int rows = countRows(db);
    // The loop raises id once more after the failure. If the insert of id 4 fails, id ends at 5
    // and rows 1, 2 and 3 remain: 5 - 2 = 3.
    QCOMPARE(rows, id - 2); // every insert that returned true is there, the failed one is not
    QCOMPARE(integrity(db), QStringLiteral("ok"));
    // Deleting returns pages to the file's free list, so a small row fits again although the limit
    // still stands.
    QVERIFY(db.blockExec(QStringLiteral("DELETE FROM t WHERE id > 1")));
    QVERIFY(insertRow(db, 5000, QStringLiteral("fits again")));
}

void TestSqlDatabase::killedMidBurst()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    std::unique_ptr<QProcess> writer(startSelf({QStringLiteral("--writer"), env.path()}));
    QVERIFY(writer->waitForStarted(30000));
    QList<int> committed;
    QByteArray pending;
    // Forty reports of five rows each mean that at least 200 rows are committed before the kill.
    while (committed.size() < 40) {
        if (!writer->waitForReadyRead(60000)) {
            QFAIL(qPrintable(QStringLiteral("writer stopped: %1 %2")
                                 .arg(writer->exitCode())
                                 .arg(QString::fromLocal8Bit(writer->readAllStandardError()))));
        }
        pending += writer->readAllStandardOutput();
        int nl;
        // Output may arrive in arbitrary pieces, so only complete lines are taken. From "5\n10\n1"
        // this stores 5 and 10 and keeps "1" until the rest of that line comes.
        while ((nl = pending.indexOf('\n')) >= 0) {
            committed << pending.left(nl).toInt();
            pending.remove(0, nl + 1);
        }
    }
    writer->kill(); // SIGKILL, mid-transaction most of the time
    QVERIFY(writer->waitForFinished(30000));
    QCOMPARE(writer->exitStatus(), QProcess::CrashExit);
    // Commits reported between the last read and the kill count as well and raise the id up to
    // which rows must be found.
    pending += writer->readAllStandardOutput();
    for (const QByteArray& line : pending.split('\n')) {
        if (!line.isEmpty()) {
            committed << line.toInt();
        }
    }

    // This open meets whatever WAL the killed writer left, so everything below also tests recovery
    // from it.
    DbBase db(QStringLiteral("burst"), kKey, env.path());
    QVERIFY(db.isOpen());
    QCOMPARE(integrity(db), QStringLiteral("ok"));
    const int last = committed.constLast();
    SqlQuery q(db.db());
    q.prepare(QStringLiteral("SELECT count(*), min(id), max(id) FROM t WHERE id <= ?"));
    q.addBindValue(last);
    QVERIFY(q.blockExec(QString()));
    QVERIFY(q.next());
    // The writer leaves no gaps, so the count, the smallest and the largest id together prove that
    // each reported row survived.
    QCOMPARE(q.value(0).toInt(), last); // ids 1..last, none missing
    QCOMPARE(q.value(1).toInt(), 1);
    QCOMPARE(q.value(2).toInt(), last);
    // Transactions are whole: any row past the last reported commit comes in fives.
    QCOMPARE(countRows(db) % 5, 0);
    // Recovery must leave the database writable too. The id is far above any the writer is likely
    // to have reached.
    QVERIFY(insertRow(db, 1000000));
}

void TestSqlDatabase::plainEngineRefused()
{
    const QString plain = plainSqliteLibrary();
    if (plain.isEmpty()) {
        QSKIP("no plain libsqlite3 installed to preload");
    }
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // A preloaded library comes before the linked ones in symbol lookup, so the sqlite3 functions
    // are taken from the plain engine instead of SQLCipher.
    e.insert(QStringLiteral("LD_PRELOAD"), plain);
    // An AddressSanitizer build would otherwise stop at start, because the preloaded library
    // precedes its runtime.
    e.insert(
        QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0:detect_leaks=0"));
    std::unique_ptr<QProcess> p(startSelf({QStringLiteral("--engine"), env.path()}, e));
    QVERIFY(p->waitForFinished(60000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->readAllStandardOutput().trimmed(), QByteArray("open=0 exec=0"));
    QFile log(env.filePath(QStringLiteral("engine.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("not SQLCipher"));
    // A plain engine could have written the data unencrypted, so the file must be missing or
    // empty.
    QVERIFY(!QFile::exists(env.filePath(QStringLiteral("engine.db")))
        || QFileInfo(env.filePath(QStringLiteral("engine.db"))).size() == 0);
}

void TestSqlDatabase::noPlainSqliteInTheProcess()
{
    QStringList loaded;
    // Visits each loaded object; returning 0 continues the walk. A C callback cannot capture, so
    // the list travels through the data pointer.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            static_cast<QStringList*>(data)->append(QString::fromLocal8Bit(info->dlpi_name));
            return 0;
        },
        &loaded);
    bool cipher = false;
    for (const QString& lib : qAsConst(loaded)) {
        QVERIFY2(!lib.contains(QLatin1String("libsqlite3")), qPrintable(lib));
        cipher = cipher || lib.contains(QLatin1String("libsqlcipher"));
    }
    QVERIFY(cipher);

    // The address of a function from each library tells which file the running process really took
    // it from; the names are checked before ldd is asked about these files.
    const QString host = libraryPathOf(reinterpret_cast<const void*>(&SqlDatabase::busyTimeout));
    const QString account
        = libraryPathOf(reinterpret_cast<const void*>(&AccountManager::currentMSecsSinceEpoch));
    QVERIFY(host.contains(QLatin1String(ACCOUNTHOST_LIBRARY_SONAME)));
    QVERIFY(account.contains(QLatin1String(ACCOUNT_LIBRARY_STEM)));
    for (const QString& file : {host, account, QCoreApplication::applicationFilePath()}) {
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {file});
        QVERIFY(ldd.waitForFinished(30000));
        const QByteArray deps = ldd.readAllStandardOutput();
        // Only the host library has to depend on libsqlcipher, as the second half lets the others
        // pass. The ban on libsqlite3 in the next check holds for all three.
        QVERIFY2(deps.contains("libsqlcipher") || file != host, deps.constData());
        QVERIFY2(!deps.contains("libsqlite3"), deps.constData());
    }
}

void TestSqlDatabase::filesCheckedBeforeOpening_data()
{
    QTest::addColumn<QString>("file"); // "" for the database, else the side file's suffix
    // "link", "hardlink" and "foreign" act on the file, as does an octal mode, which may be
    // followed by the kind of group to use. A leading "dir" makes the change to the directory
    // instead.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("logged");

    QTest::newRow("database is a symbolic link")
        << QString() << "link" << false << QStringLiteral("is refused: it is a symbolic link");
    QTest::newRow("WAL file is a symbolic link") << QStringLiteral(
        "-wal") << "link" << false << QStringLiteral("-wal is refused: it is a symbolic link");
    QTest::newRow("shared-memory file is a symbolic link") << QStringLiteral(
        "-shm") << "link" << false << QStringLiteral("-shm is refused: it is a symbolic link");
    QTest::newRow("database owned by another user")
        << QString() << "foreign" << false
        << QStringLiteral("is owned by another user (uid 65534)");
    QTest::newRow("WAL file owned by another user") << QStringLiteral(
        "-wal") << "foreign" << false << QStringLiteral("is owned by another user (uid 65534)");
    // Others may already have written into it: refused as the other local files are.
    QTest::newRow("database of ours, writable by all")
        << QString() << "0666" << false
        << QStringLiteral("is refused: it is writable by group or others (mode 0666)");
    QTest::newRow("WAL file of ours, writable by a group others are in")
        << QStringLiteral("-wal") << "0620 shared" << false
        << QStringLiteral("-wal is refused: it is writable by group or others (mode 0620");
    // Group write access is accepted here because nobody else is in the group. The file still ends
    // up as 0600.
    QTest::newRow("database of ours, writable by the user's own group")
        << QString() << "0660 private" << true << QStringLiteral("(mode 0660); now 0600");
    QTest::newRow("database with a second name")
        << QString() << "hardlink" << false << QStringLiteral("it has other hard links");
    // Anyone may add names there: a planted -journal or a link at -wal.
    QTest::newRow("directory shared and sticky")
        << QString() << "dir 1777" << false
        << QStringLiteral("its directory cannot be used: %1 is writable by group or others");
    QTest::newRow("database of ours, readable by the group")
        << QString() << "0640" << true << QStringLiteral("(mode 0640); now 0600");
    // Whoever may write the directory may swap, roll back or remove the files in it.
    QTest::newRow("directory writable by all")
        << QString() << "dir 0777" << false
        << QStringLiteral("its directory cannot be used: %1 is writable by group or others");
    QTest::newRow("directory of another user")
        << QString() << "dir foreign" << false
        << QStringLiteral("its directory cannot be used: %1 is owned by another user");
    QTest::newRow("WAL file of ours, readable by all")
        << QStringLiteral("-wal") << "0644" << true << QStringLiteral("(mode 0644); now 0600");
}

void TestSqlDatabase::filesCheckedBeforeOpening()
{
    QFETCH(QString, file);
    QFETCH(QString, setup);
    QFETCH(bool, opens);
    QFETCH(QString, logged);
    // Matches both "foreign" and "dir foreign".
    if (setup.endsWith(QLatin1String("foreign")) && geteuid() != 0) {
        QSKIP("giving a file to another user needs root");
    }
    if (setup.endsWith(QLatin1String("shared")) && TestEnv::sharedGroup() < 0) {
        QSKIP("this user is in no group that others share");
    }
    if (setup.endsWith(QLatin1String("private")) && !TestEnv::primaryGroupIsPrivate()) {
        QSKIP("this user's primary group is not theirs alone");
    }
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString dir = env.filePath(QStringLiteral("db"));
    const QString path = dir + QStringLiteral("/c.db");
    {
        // Closed again before the set-up below, so the side files are gone and the test can put
        // its own in their place.
        DbBase db(QStringLiteral("c"), kKey, dir);
        QVERIFY(makeTable(db));
        QVERIFY(insertRow(db, 1));
    }
    const QString target = path + file;
    const QByteArray native = QFile::encodeName(target);
    const QString elsewhere = env.filePath(QStringLiteral("elsewhere"));
    const QByteArray dirName = QFile::encodeName(dir);
    if (setup == QLatin1String("dir 0777") || setup == QLatin1String("dir 1777")) {
        // mid(4) drops "dir ", so "dir 1777" is read as octal 1777, sticky bit included.
        QCOMPARE(::chmod(dirName.constData(), setup.mid(4).toUInt(nullptr, 8)), 0);
    } else if (setup == QLatin1String("hardlink")) {
        QCOMPARE(::link(native.constData(), QFile::encodeName(elsewhere).constData()), 0);
    } else if (setup == QLatin1String("dir foreign")) {
        QCOMPARE(::chown(dirName.constData(), 65534, 65534), 0);
    } else if (setup == QLatin1String("link")) {
        // What a link points at must never be opened, written or have its mode changed.
        QFile other(elsewhere);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("not yours");
        other.close();
        QVERIFY(QFile::setPermissions(
            elsewhere, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        // The real database moves to where the link will point. The link then leads to a good file
        // with the right key, so only the link itself can be the cause of the refusal.
        if (file.isEmpty()) {
            QVERIFY(QFile::rename(path, elsewhere + QStringLiteral(".db")));
        }
        QFile::remove(target);
        QVERIFY(
            QFile::link(file.isEmpty() ? elsewhere + QStringLiteral(".db") : elsewhere, target));
    } else {
        // After a clean close there is no -wal or -shm, so an empty one is created to carry the
        // mode or owner.
        if (!QFile::exists(target)) {
            QFile side(target);
            QVERIFY(side.open(QIODevice::WriteOnly));
        }
        if (setup == QLatin1String("foreign")) {
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        } else {
            // Takes the first word only: "0620 shared" gives 0620, and the group is set
            // afterwards.
            QCOMPARE(::chmod(native.constData(),
                         setup.section(QLatin1Char(' '), 0, 0).toInt(nullptr, 8)),
                0);
        }
        if (setup.endsWith(QLatin1String("shared"))) {
            QVERIFY(TestEnv::setGroup(target, TestEnv::sharedGroup()));
        }
    }

    DbBase db(QStringLiteral("c"), kKey, dir);
    QCOMPARE(db.isOpen(), opens);
    // A refused database gives -1, which is not 1, so both sides are false; an accepted one must
    // still hold its single row.
    QCOMPARE(countRows(db) == 1, opens);
    QVERIFY2(logHasLineWith(env, {logged.replace(QStringLiteral("%1"), dir)}),
        qPrintable(env.logLines().join(QLatin1Char('\n'))));
    // The message must also name the file concerned, whichever check refused or tightened it.
    QVERIFY(logHasLineWith(env, {target}));
    struct stat st;
    if (setup == QLatin1String("link")) {
        QCOMPARE(::stat(QFile::encodeName(elsewhere).constData(), &st), 0);
        // 0644 is the mode given to this file above. Tightening through the link would have made
        // it 0600.
        QCOMPARE(int(st.st_mode & 0777), 0644);
        QFile other(elsewhere);
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("not yours"));
    } else if (opens) {
        QCOMPARE(::lstat(native.constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    } else if (setup.startsWith(QLatin1String("dir"))) {
        QCOMPARE(::lstat(native.constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QCOMPARE(::lstat(dirName.constData(), &st), 0);
        // The wider mask keeps the sticky bit in the comparison. Neither the refused directory nor
        // the file in it may have its mode changed.
        QCOMPARE(int(st.st_mode & 07777),
            setup == QLatin1String("dir foreign") ? 0700 : int(setup.mid(4).toUInt(nullptr, 8)));
    } else if (setup != QLatin1String("foreign") && setup != QLatin1String("hardlink")) {
        // Left for the user to look at, not quietly made private.
        QCOMPARE(::lstat(native.constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), setup.section(QLatin1Char(' '), 0, 0).toInt(nullptr, 8));
    }
    verifyNoKeyInLog(env);
}

// A directory where anyone may add names, sticky or not: a link put at -wal between the
// check and the engine's own open of it would have the engine write through it.
void TestSqlDatabase::linkRacedAtWalInASharedDirectory()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString dir = env.filePath(QStringLiteral("shared"));
    // Created by the test, because the mode has to be open to all before the first DbBase sees the
    // directory.
    QVERIFY(QDir().mkdir(dir));
    QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 01777), 0);
    const QString victim = env.filePath(QStringLiteral("victim"));
    {
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("keep me");
    }
    const QByteArray victimName = QFile::encodeName(victim);
    const QByteArray wal = QFile::encodeName(dir + QStringLiteral("/s.db-wal"));
    std::atomic<bool> stop {false};
    // Sets up and removes the link without pause; a call that fails because of the other's timing
    // is simply tried again on the next round.
    std::thread flipper([&] {
        while (!stop.load()) {
            ::symlink(victimName.constData(), wal.constData());
            ::unlink(wal.constData());
        }
    });
    int opened = 0;
    // Many short attempts give the link a chance to appear at each point of an open. The insert is
    // tried as well, since a write is what would go through it.
    for (int i = 0; i < 200; ++i) {
        DbBase db(QStringLiteral("s"), kKey, dir);
        opened += db.isOpen() ? 1 : 0;
        insertRow(db, i);
    }
    stop = true;
    flipper.join();
    QFile v(victim);
    QVERIFY(v.open(QIODevice::ReadOnly));
    QCOMPARE(v.readAll(), QByteArray("keep me"));
    // The directory alone is reason enough to refuse, so no attempt may succeed, whatever the link
    // was doing at that moment.
    QCOMPARE(opened, 0);
    QVERIFY(logHasLineWith(env, {dir, QStringLiteral("is writable by group or others")}));
}

// Hardened systems and minimal containers may not let a process read /proc.
void TestSqlDatabase::tightenedWithoutProc()
{
    if (geteuid() != 0) {
        QSKIP("hiding /proc needs root (unshare -m)");
    }
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString dir = env.filePath(QStringLiteral("db"));
    {
        DbBase db(QStringLiteral("t"), kKey, dir);
        QVERIFY(makeTable(db));
        QVERIFY(insertRow(db, 1));
    }
    QCOMPARE(::chmod(QFile::encodeName(dir + QStringLiteral("/t.db")).constData(), 0644), 0);
    QProcess p;
    // The new mount namespace limits the empty /proc to this child. The program and the directory
    // are passed as $0 and $1, so their paths need no quoting inside the script.
    p.start(QStringLiteral("unshare"),
        {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("mount -t tmpfs none /proc && exec \"$0\" --tighten \"$1\""),
            QCoreApplication::applicationFilePath(), env.path()});
    QVERIFY(p.waitForFinished(60000));
    const QByteArray out = p.readAllStandardOutput();
    // Failing without any output means that the probe never got to its report, so the mount was
    // not possible. Once it has printed something, the result is judged.
    if (p.exitCode() != 0 && out.isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("cannot hide /proc here: ")
            + QString::fromLocal8Bit(p.readAllStandardError())));
    }
    // The mode was 0644 before, so 600 shows that it was tightened without the help of /proc.
    QCOMPARE(out, QByteArray("open=1 mode=600\n"));
}

void TestSqlDatabase::cipherFormatPinned()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString dir = env.filePath(QStringLiteral("pin"));
    {
        DbBase db(QStringLiteral("old"), kKey, dir);
        QVERIFY(makeTable(db));
        QVERIFY(insertRow(db, 1));
    }
    // An engine whose defaults moved, as SQLCipher 4's did: the files must not move with it.
    DbBase engine(QStringLiteral("engine"), kKey, dir);
    auto setDefaults = [&](int pageSize, int kdfIter, bool hmac) {
        return engine.blockExec(
                   QStringLiteral("PRAGMA cipher_default_page_size = %1").arg(pageSize))
            && engine.blockExec(QStringLiteral("PRAGMA cipher_default_kdf_iter = %1").arg(kdfIter))
            && engine.blockExec(QStringLiteral("PRAGMA cipher_default_use_hmac = %1")
                                    .arg(hmac ? QStringLiteral("ON") : QStringLiteral("OFF")));
    };
    QVERIFY(setDefaults(4096, 4000, false));
    // A failing check returns early, and without this guard the altered defaults would stay in
    // force for the following tests.
    auto restore = qScopeGuard([&] { setDefaults(1024, 64000, true); });

    DbBase old(QStringLiteral("old"), kKey, dir);
    QVERIFY2(old.isOpen(), qPrintable(old.db().lastError()));
    QCOMPARE(countRows(old), 1);
    DbBase fresh(QStringLiteral("fresh"), kKey, dir);
    QVERIFY(makeTable(fresh));
    // One file was made before the defaults moved and the other after, and both must report the
    // same three settings.
    for (DbBase* db : {&old, &fresh}) {
        const QList<QPair<QString, QString>> expected = {
            {QStringLiteral("cipher_page_size"), QStringLiteral("1024")},
            {QStringLiteral("kdf_iter"), QStringLiteral("64000")},
            {QStringLiteral("cipher_use_hmac"), QStringLiteral("1")},
        };
        for (const auto& e : expected) {
            SqlQuery q(db->db());
            QVERIFY(q.blockExec(QStringLiteral("PRAGMA ") + e.first));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), e.second);
        }
    }
    // A new file is in the same format: an engine with the old defaults reads it.
    QVERIFY(insertRow(fresh, 7));
    // The guard is released and the defaults are restored by hand, so that the result can be
    // checked and they are in force before the ATTACH.
    restore.dismiss();
    QVERIFY(setDefaults(1024, 64000, true));
    // An attached file gets the engine's defaults and none of the wrapper's settings, so reading
    // row 7 shows that the new file really has the old format.
    QVERIFY(engine.blockExec(QStringLiteral("ATTACH DATABASE '%1' AS plainDefaults KEY '%2'")
                                 .arg(fresh.db().filePath(), kKey)));
    SqlQuery q(engine.db());
    QVERIFY(q.blockExec(QStringLiteral("SELECT id FROM plainDefaults.t")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 7);
    QVERIFY(engine.blockExec(QStringLiteral("DETACH DATABASE plainDefaults")));
}

void TestSqlDatabase::otherFormatRefusedByName_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("named");

    // Settings no known format has: the text says the file may still be a good database.
    QTest::newRow("unknown: page size 4096, 256000 KDF iterations")
        << "PRAGMA other.cipher_page_size = 4096; PRAGMA other.kdf_iter = 256000"
        << QStringLiteral("a database written with other cipher settings");

    QTest::newRow("page size 4096") << "PRAGMA other.cipher_page_size = 4096"
                                    << QStringLiteral("SQLCipher 3 with page size 4096");
    QTest::newRow("fewer KDF iterations")
        << "PRAGMA other.kdf_iter = 4000" << QStringLiteral("SQLCipher 2 (4000 KDF iterations)");
}

void TestSqlDatabase::otherFormatRefusedByName()
{
    QFETCH(QString, settings);
    QFETCH(QString, named);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString dir = env.filePath(QStringLiteral("formats"));
    const QString path = dir + QStringLiteral("/other.db");
    {
        // Made by the engine with the same key, in another format.
        DbBase maker(QStringLiteral("maker"), kKey, dir);
        QFile empty(path); // the wrapper's connections create no files of their own
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QVERIFY2(maker.blockExec(
                     QStringLiteral("ATTACH DATABASE '%1' AS other KEY '%2'").arg(path, kKey)),
            qPrintable(env.logLines().join(QLatin1Char('\n'))));
        // These must run after the ATTACH and before the first table is created, because the first
        // page written fixes the file's format.
        for (const QString& statement : settings.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            QVERIFY(maker.blockExec(statement.trimmed()));
        }
        QVERIFY(maker.blockExec(QStringLiteral("CREATE TABLE other.t (id INTEGER PRIMARY KEY)")));
        QVERIFY(maker.blockExec(QStringLiteral("INSERT INTO other.t VALUES (1)")));
        QVERIFY(maker.blockExec(QStringLiteral("DETACH DATABASE other")));
    }
    QFile before(path);
    QVERIFY(before.open(QIODevice::ReadOnly));
    // Kept to show at the end that the refused open did not change a single byte of the file.
    const QByteArray bytes = before.readAll();
    before.close();

    DbBase db(QStringLiteral("other"), kKey, dir);
    QVERIFY(!db.isOpen());
    QVERIFY2(db.db().lastError().contains(named), qPrintable(db.db().lastError()));
    // False only for the row with unknown settings, whose message stands alone. The others are
    // expected after "another format, ".
    const bool known = !named.startsWith(QLatin1String("a database written"));
    QVERIFY2(logHasLineWith(env, {known ? QStringLiteral("another format, ") + named : named}),
        qPrintable(env.logLines().join(QLatin1Char('\n'))));
    for (const QString& line : env.logLines()) {
        // Calling a recognised format a wrong key would send the user looking for the wrong fault.
        // For unknown settings this check passes without looking.
        QVERIFY2(!known || !line.contains(QLatin1String("wrong key")), qPrintable(line));
    }
    QFile after(path);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), bytes);

    // A wrong key on the same file is still called one.
    DbBase wrong(QStringLiteral("other"), QStringLiteral("wrong_key_01"), dir);
    QVERIFY(!wrong.isOpen());
    // For the recognised formats the loop above found no such line, so there it can only come from
    // this second open.
    QVERIFY(logHasLineWith(env, {QStringLiteral("wrong key")}));
    verifyNoKeyInLog(env);
}

// Replaces the usual QtTest main because the same executable also serves as the child process of
// several tests.
int main(int argc, char** argv)
{
    // A child mode needs its name and a directory. Anything else, ordinary QtTest options
    // included, falls through to qExec below.
    if (argc >= 3) {
        const QByteArray mode = argv[1];
        const QString dir = QString::fromLocal8Bit(argv[2]);
        if (mode == "--tighten") {
            QCoreApplication app(argc, argv);
            return runTightenProbe(dir);
        }
        if (mode == "--writer" || mode == "--probe" || mode == "--engine") {
            QCoreApplication app(argc, argv);
            if (mode == "--writer") {
                return runWriter(dir);
            }
            if (mode == "--probe") {
                // The database name is a third argument that only this mode takes; readOnlyFile
                // passes "r".
                return runProbe(dir, argc >= 4 ? QString::fromLocal8Bit(argv[3]) : QString());
            }
            return runEngineProbe(dir);
        }
    }
    QCoreApplication app(argc, argv);
    TestSqlDatabase test;
    return QTest::qExec(&test, argc, argv);
}

#include "testsqldatabase.moc"
