// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Host services the library uses when the host has them and does without otherwise: a host
// that supplies only the declared platform interfaces must still load the library. Each is a
// weak reference to the host's symbol, tested before use.

#include "base/HttpBase2.h"
#include "base/dbbase.h"
#include "base/hostpaths.h"

#include <QString>

#include <functional>

namespace hostoptional {

/**
 * The host's CHttpBase2::AbortScope for this scope when the host has one; without it a
 * request runs to its own end or time-out, and the caller waits for it.
 */
class AbortScope
{
public:
    explicit AbortScope(std::function<bool()> mustEnd);
    ~AbortScope();
    AbortScope(const AbortScope&) = delete;
    AbortScope& operator=(const AbortScope&) = delete;

    /**
     * Wakes the request in flight of this scope's thread (every thread's where the host can
     * only wake them all), so that it checks the scope again. Any thread may call it while the
     * scope is alive.
     */
    void wake() const;

private:
    alignas(CHttpBase2::AbortScope) unsigned char m_storage[sizeof(CHttpBase2::AbortScope)];
    bool m_active = false;
};

/** CHttpBase2::wakeAll() when the host has it. */
void wakeRequests();

/**
 * Whether `db` has the calling thread's transaction open; false (`known` false too) when the
 * host's wrapper cannot tell.
 */
bool inTransaction(const DbBase& db, bool& known);
/** DbBase::rollback() when the host has it and can tell transactions apart; else false. */
bool rollback(DbBase& db);

/**
 * HostPaths::checkPrivateDir() / preparePrivateFile() when the host has them. Without them
 * the check is skipped (empty: usable) and one warning line per process says so.
 */
QString checkPrivateDir(const QString& dir);
QString preparePrivateFile(const QString& path);

} // namespace hostoptional
