// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The one way the library and the reference host take a QMutex or QReadWriteLock. Qt 5's
// QMutex and both versions' QReadWriteLock wait on futexes that ThreadSanitizer cannot see,
// so under it these lockers tell it what the lock does; elsewhere they are Qt's own lockers.

#include <QMutex>
#include <QReadWriteLock>
#include <QtGlobal>

#if defined(__SANITIZE_THREAD__)
#define ACCOUNT_TSAN_ANNOTATE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ACCOUNT_TSAN_ANNOTATE 1
#endif
#endif

#ifdef ACCOUNT_TSAN_ANNOTATE
#include <sanitizer/tsan_interface.h>
#endif

namespace annotatedlock {

#ifdef ACCOUNT_TSAN_ANNOTATE
inline void preLock(void* lock, unsigned flags)
{
    __tsan_mutex_pre_lock(lock, flags);
}
inline void postLock(void* lock, unsigned flags)
{
    __tsan_mutex_post_lock(lock, flags, 0);
}
inline void preUnlock(void* lock, unsigned flags)
{
    __tsan_mutex_pre_unlock(lock, flags);
}
inline void postUnlock(void* lock, unsigned flags)
{
    __tsan_mutex_post_unlock(lock, flags);
}
constexpr unsigned kRead = __tsan_mutex_read_lock;
#else
inline void preLock(void*, unsigned) { }
inline void postLock(void*, unsigned) { }
inline void preUnlock(void*, unsigned) { }
inline void postUnlock(void*, unsigned) { }
constexpr unsigned kRead = 0;
#endif

// Qt 6's QMutex annotates itself inline; a second annotation would read as a double lock.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
constexpr bool kAnnotateMutex = false;
#else
constexpr bool kAnnotateMutex = true;
#endif

/** Holds a QMutex for its scope. */
class MutexLocker
{
public:
    explicit MutexLocker(QMutex& mutex)
        : m_mutex(mutex)
    {
        if (kAnnotateMutex) {
            preLock(&m_mutex, 0);
        }
        m_mutex.lock();
        if (kAnnotateMutex) {
            postLock(&m_mutex, 0);
        }
    }
    ~MutexLocker()
    {
        if (kAnnotateMutex) {
            preUnlock(&m_mutex, 0);
        }
        m_mutex.unlock();
        if (kAnnotateMutex) {
            postUnlock(&m_mutex, 0);
        }
    }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

private:
    QMutex& m_mutex;
};

/** Holds a QReadWriteLock for reading (shared) or writing for its scope. */
class ReadWriteLocker
{
public:
    enum Mode { Read, Write };
    ReadWriteLocker(QReadWriteLock& lock, Mode mode)
        : m_lock(lock)
        , m_flags(mode == Read ? kRead : 0)
    {
        preLock(&m_lock, m_flags);
        if (mode == Read) {
            m_lock.lockForRead();
        } else {
            m_lock.lockForWrite();
        }
        postLock(&m_lock, m_flags);
    }
    ~ReadWriteLocker()
    {
        preUnlock(&m_lock, m_flags);
        m_lock.unlock();
        postUnlock(&m_lock, m_flags);
    }
    ReadWriteLocker(const ReadWriteLocker&) = delete;
    ReadWriteLocker& operator=(const ReadWriteLocker&) = delete;

private:
    QReadWriteLock& m_lock;
    const unsigned m_flags;
};

} // namespace annotatedlock
