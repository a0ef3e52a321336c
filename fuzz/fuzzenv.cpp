// SPDX-License-Identifier: BSD-3-Clause
#include "fuzzenv.h"

#include "log4cppbridge.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <cstdlib>
#include <mutex>

namespace fuzzenv {

void ensure()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "fuzz";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv); // lives for the process, like the singletons
        }
        // Port 9 on loopback is closed: connections are refused at once.
        static TestEnv* env = new TestEnv(QStringLiteral("127.0.0.1:9"));
        if (!env->isValid()) {
            std::fprintf(stderr, "fuzz environment: %s\n", qPrintable(env->error()));
            std::abort();
        }
        // The machine-id file the configuration writes belongs in the private directory too.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, env->path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, env->path());
        Log4cppBridge::getInstance()->setLogFile(QStringLiteral("/dev/null"));
        // The environment outlives everything that may use it; its directory goes at exit.
        std::atexit([] { QDir(env->path()).removeRecursively(); });
    });
}

} // namespace fuzzenv
