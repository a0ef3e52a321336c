// SPDX-License-Identifier: BSD-3-Clause
#include "hostoptional_p.h"

#include "accountlog.h"

#include <atomic>
#include <new>

// The host's symbols under their own names, declared weak: the dynamic linker leaves them
// null where the host has none. Itanium C++ ABI: a member function is called as a function
// taking `this` first; a constructor or destructor as one returning nothing.
namespace hostoptional::weak {

void abortScopeConstruct(CHttpBase2::AbortScope* self, std::function<bool()> mustEnd) __asm__(
    "_ZN10CHttpBase210AbortScopeC1ESt8functionIFbvEE") __attribute__((weak));
void abortScopeDestroy(CHttpBase2::AbortScope* self) __asm__("_ZN10CHttpBase210AbortScopeD1Ev")
    __attribute__((weak));
void abortScopeWake(const CHttpBase2::AbortScope* self) __asm__(
    "_ZNK10CHttpBase210AbortScope4wakeEv") __attribute__((weak));
void wakeAll() __asm__("_ZN10CHttpBase27wakeAllEv") __attribute__((weak));
bool dbInTransaction(const DbBase* self) __asm__("_ZNK6DbBase13inTransactionEv")
    __attribute__((weak));
bool dbRollback(DbBase* self) __asm__("_ZN6DbBase8rollbackEv") __attribute__((weak));
QString checkPrivateDir(const QString& dir, HostPaths::Missing missing) __asm__(
    "_ZN9HostPaths15checkPrivateDirERK7QStringNS_7MissingE") __attribute__((weak));
QString preparePrivateFile(const QString& path) __asm__(
    "_ZN9HostPaths18preparePrivateFileERK7QString") __attribute__((weak));

} // namespace hostoptional::weak

namespace hostoptional {

namespace {

void warnPathChecksSkipped()
{
    static std::atomic<bool> warned {false};
    if (!warned.exchange(true)) {
        ACC_WARN << "the host has no private-path checks: directory and file checks skipped";
    }
}

} // namespace

AbortScope::AbortScope(std::function<bool()> mustEnd)
{
    if (weak::abortScopeConstruct && weak::abortScopeDestroy) {
        weak::abortScopeConstruct(
            reinterpret_cast<CHttpBase2::AbortScope*>(m_storage), std::move(mustEnd));
        m_active = true;
    }
}

AbortScope::~AbortScope()
{
    if (m_active) {
        weak::abortScopeDestroy(std::launder(reinterpret_cast<CHttpBase2::AbortScope*>(m_storage)));
    }
}

void AbortScope::wake() const
{
    if (!m_active) {
        return;
    }
    if (weak::abortScopeWake) {
        weak::abortScopeWake(
            std::launder(reinterpret_cast<const CHttpBase2::AbortScope*>(m_storage)));
    } else {
        wakeRequests();
    }
}

void wakeRequests()
{
    if (weak::wakeAll) {
        weak::wakeAll();
    }
}

bool inTransaction(const DbBase& db, bool& known)
{
    known = weak::dbInTransaction && weak::dbRollback;
    return known && weak::dbInTransaction(&db);
}

bool rollback(DbBase& db)
{
    return weak::dbRollback && weak::dbRollback(&db);
}

QString checkPrivateDir(const QString& dir)
{
    if (!weak::checkPrivateDir) {
        warnPathChecksSkipped();
        return QString();
    }
    return weak::checkPrivateDir(dir, HostPaths::Missing::Create);
}

QString preparePrivateFile(const QString& path)
{
    if (!weak::preparePrivateFile) {
        warnPathChecksSkipped();
        return QString();
    }
    return weak::preparePrivateFile(path);
}

} // namespace hostoptional
