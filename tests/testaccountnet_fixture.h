// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The protocol-client suites' wiring of the loopback fixture (its default profile) and the
// credential scan of the log after each test.

#include "loopback_fixture.h"

using NetFixture = LoopbackFixture;

/** The mask the client writes in place of a credential (what a log line shows instead). */
inline QString logMask()
{
    return QStringLiteral("******");
}

/**
 * Standard per-test wiring for a suite class with a `NetFixture f` member: set up in init(),
 * scan the log for credentials and tear down in cleanup().
 */
#define NET_FIXTURE_SLOTS                                                                          \
    void initTestCase()                                                                            \
    {                                                                                              \
        NetFixture::initProcess();                                                                 \
    }                                                                                              \
    void init()                                                                                    \
    {                                                                                              \
        QVERIFY2(f.setUp(), qPrintable(f.error));                                                  \
    }                                                                                              \
    void cleanup()                                                                                 \
    {                                                                                              \
        if (f.env && f.service) {                                                                  \
            const QString leak = f.lineWithCredential(f.knownCredentials(f.passwords));            \
            f.tearDown();                                                                          \
            QVERIFY2(leak.isEmpty(), qPrintable(leak));                                            \
        }                                                                                          \
        f.tearDown();                                                                              \
    }
