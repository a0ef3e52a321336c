#pragma once

// Lockers for the Qt locks the shared headers declare. Qt is not built with ThreadSanitizer:
// a contended QMutex or QReadWriteLock hands over through a futex TSan cannot see, so under
// TSan these lockers state the ordering each lock gives. Elsewhere they are plain lockers.

#include <QMutex>
#include <QReadWriteLock>

#if defined(__SANITIZE_THREAD__)
#define HOST_TSAN_LOCKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HOST_TSAN_LOCKS 1
#endif
#endif

#ifdef HOST_TSAN_LOCKS
extern "C" void AnnotateHappensBefore(const char* file, int line, const volatile void* addr);
extern "C" void AnnotateHappensAfter(const char* file, int line, const volatile void* addr);
inline void hostLockAcquired(const void* lock)
{
    AnnotateHappensAfter(__FILE__, __LINE__, lock);
}
inline void hostLockReleasing(const void* lock)
{
    AnnotateHappensBefore(__FILE__, __LINE__, lock);
}
#else
inline void hostLockAcquired(const void*) { }
inline void hostLockReleasing(const void*) { }
#endif

class HostMutexLocker
{
public:
    explicit HostMutexLocker(QMutex& m)
        : m_mutex(m)
    {
        m_mutex.lock();
        hostLockAcquired(&m_mutex);
    }
    ~HostMutexLocker()
    {
        hostLockReleasing(&m_mutex);
        m_mutex.unlock();
    }
    HostMutexLocker(const HostMutexLocker&) = delete;
    HostMutexLocker& operator=(const HostMutexLocker&) = delete;

private:
    QMutex& m_mutex;
};

class HostReadLocker
{
public:
    explicit HostReadLocker(QReadWriteLock& l)
        : m_lock(l)
    {
        m_lock.lockForRead();
        hostLockAcquired(&m_lock);
    }
    ~HostReadLocker()
    {
        hostLockReleasing(&m_lock);
        m_lock.unlock();
    }
    HostReadLocker(const HostReadLocker&) = delete;
    HostReadLocker& operator=(const HostReadLocker&) = delete;

private:
    QReadWriteLock& m_lock;
};

class HostWriteLocker
{
public:
    explicit HostWriteLocker(QReadWriteLock& l)
        : m_lock(l)
    {
        m_lock.lockForWrite();
        hostLockAcquired(&m_lock);
    }
    ~HostWriteLocker()
    {
        hostLockReleasing(&m_lock);
        m_lock.unlock();
    }
    HostWriteLocker(const HostWriteLocker&) = delete;
    HostWriteLocker& operator=(const HostWriteLocker&) = delete;

private:
    QReadWriteLock& m_lock;
};
