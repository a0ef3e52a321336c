// SPDX-License-Identifier: BSD-3-Clause
// Singleton<T> gives one instance per type across the executable and every shared object.

#include "SysInfo.h"
#include "accountcommon.h"
#include "settingssingleton.h"
#include "singletonprobe.h"
#include "testenv.h"

#include <QThread>
#include <QtTest>

#include <dlfcn.h>

#include <atomic>

namespace {

// Keep this type out of the other test slots. Its instance outlives the test that creates it, so
// an earlier use would leave concurrentFirstUse with nothing to race for.
struct RaceThing
{
    int value = 0;
};

// Mangled form of Singleton<SettingsSingleton>::s_instance. The numbers are name lengths (9, 17,
// 10), so renaming the template, the type or the member means changing this string too.
const char kSettingsInstanceSymbol[] = "_ZN9SingletonI17SettingsSingletonE10s_instanceE";
const char kSysInfoInstanceSymbol[] = "_ZN9SingletonI7SysInfoE10s_instanceE";

/** The instance pointer as the named object's own copy of the static sees it. */
void* instanceSeenBy(
    const char* library, QString& error, const char* name = kSettingsInstanceSymbol)
{
    // Loaded by the link or, as a host may do, at run time into a local scope.
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD yields a handle only for a library that is already in the process, so null here
    // means "not loaded yet", not yet a failure.
    if (!handle) {
        handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle) {
        error = QStringLiteral("%1 is not loaded: %2")
                    .arg(QLatin1String(library), QLatin1String(dlerror()));
        return nullptr;
    }
    void* symbol = dlsym(handle, name);
    dlclose(handle);
    if (!symbol) {
        error = QStringLiteral("%1 has no instance symbol").arg(QLatin1String(library));
        return nullptr;
    }
    // dlsym gives the address of the static, not of the instance, hence the extra load. A null
    // result with error left empty means the symbol exists but no instance has been created.
    return static_cast<QAtomicPointer<void>*>(symbol)->loadAcquire();
}

} // namespace

class TestSingleton : public QObject
{
    Q_OBJECT

private slots:
    void oneSettingsInstanceEverywhere_data();
    void oneSettingsInstanceEverywhere();
    void moduleLoadedLocallySharesInstances();
    void libraryAsksTheHostsSysInfo();
    void concurrentFirstUse();
};

void TestSingleton::oneSettingsInstanceEverywhere_data()
{
    QTest::addColumn<QString>("library");
    QTest::newRow("libaccounthost") << ACCOUNTHOST_LIBRARY_SONAME;
    QTest::newRow("libaccount") << ACCOUNT_LIBRARY_FILE;
}

void TestSingleton::oneSettingsInstanceEverywhere()
{
    QFETCH(QString, library);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Must come before the lookup, which only reads the static and would find null if nobody had
    // asked for the instance.
    SettingsSingleton* mine = SettingsSingleton::instance();
    QVERIFY(mine);
    QString error;
    void* theirs = instanceSeenBy(library.toLatin1().constData(), error);
    QVERIFY2(theirs, qPrintable(error));
    QCOMPARE(theirs, static_cast<void*>(mine));
}

void TestSingleton::moduleLoadedLocallySharesInstances()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Written before the module is loaded. Reading 42 back through the module's own function shows
    // that it reached this object and did not construct another.
    ProbeThing::instance()->value = 42;
    void* module = dlopen(SINGLETON_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(module, dlerror());
    auto settings = reinterpret_cast<ProbeFunction>(dlsym(module, "probeSettings"));
    auto thing = reinterpret_cast<ProbeFunction>(dlsym(module, "probeThing"));
    QVERIFY(settings && thing);
    QCOMPARE(settings(), static_cast<void*>(SettingsSingleton::instance()));
    QCOMPARE(thing(), static_cast<void*>(ProbeThing::instance()));
    QCOMPARE(static_cast<ProbeThing*>(thing())->value, 42);
    // Last, because settings and thing point into the module and may not be called once it is
    // unloaded.
    dlclose(module);
}

void TestSingleton::libraryAsksTheHostsSysInfo()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // The library's first question creates the one instance, which the host then sees.
    const QString version = AccountCommon::getVersion();
    QString error;
    void* theirs = instanceSeenBy(ACCOUNT_LIBRARY_FILE, error, kSysInfoInstanceSymbol);
    QVERIFY2(theirs, qPrintable(error));
    // This test asks for the host's instance only after the library's pointer was read, so the
    // host's call cannot have filled what is compared here.
    QCOMPARE(theirs, static_cast<void*>(Singleton<SysInfo>::instance()));
    QCOMPARE(version, Singleton<SysInfo>::instance()->GetVersion());
    QCOMPARE(AccountCommon::getVersionSource(), Singleton<SysInfo>::instance()->GetVersionSource());
}

void TestSingleton::concurrentFirstUse()
{
    // A type nobody has touched yet: every thread races to create it.
    struct Racer : QThread
    {
        std::atomic<bool>* go;
        // A plain pointer is enough: the thread writes it before it ends, and the test reads it
        // only after wait() has returned.
        void* seen = nullptr;
        void run() override
        {
            // Holds early starters back until all eight threads exist, so that their first calls
            // overlap as closely as possible.
            while (!go->load()) {
                QThread::yieldCurrentThread();
            }
            seen = Singleton<RaceThing>::instance();
        }
    };
    std::atomic<bool> go {false};
    QVector<Racer*> racers;
    for (int i = 0; i < 8; ++i) {
        auto* r = new Racer;
        r->go = &go;
        r->start();
        racers << r;
    }
    go = true;
    for (Racer* r : racers) {
        QVERIFY(r->wait(60000));
    }
    void* first = racers.first()->seen;
    QVERIFY(first);
    for (Racer* r : racers) {
        QCOMPARE(r->seen, first);
        // Each thread has been waited for, as QThread requires before destruction, and first is a
        // copy that outlives the racer it came from.
        delete r;
    }
    QCOMPARE(static_cast<void*>(Singleton<RaceThing>::instance()), first);
}

QTEST_GUILESS_MAIN(TestSingleton)
#include "testsingleton.moc"
