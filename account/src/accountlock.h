#pragma once

// A QMutexLocker that ThreadSanitizer understands. Qt's own build is not instrumented, so
// when two threads contend for a QMutex the hand-over happens where TSan cannot see it and
// every access the mutex guards is reported as a race. Announcing the acquire and release
// on the mutex's address restores the order. Without TSan this is a plain QMutexLocker.

#include <QMutex>

#if defined(__SANITIZE_THREAD__)
#define ACCOUNT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ACCOUNT_TSAN 1
#endif
#endif

#ifdef ACCOUNT_TSAN
#include <sanitizer/tsan_interface.h>
#endif

class AccountMutexLocker
{
public:
    explicit AccountMutexLocker(QMutex* mutex)
        : m_mutex(mutex)
    {
        m_mutex->lock();
#ifdef ACCOUNT_TSAN
        __tsan_acquire(m_mutex);
#endif
    }
    ~AccountMutexLocker()
    {
#ifdef ACCOUNT_TSAN
        __tsan_release(m_mutex);
#endif
        m_mutex->unlock();
    }
    AccountMutexLocker(const AccountMutexLocker&) = delete;
    AccountMutexLocker& operator=(const AccountMutexLocker&) = delete;

private:
    QMutex* m_mutex;
};
