// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <atomic>
#include <mutex>

/**
 * One process-wide instance of T, created on first use and never destroyed.
 *
 * The two statics have default visibility so that the dynamic linker merges them across
 * the host executable and every shared object: all of them see the same instance. T must
 * be an exported class for that to hold (a hidden T makes the statics hidden too).
 * An executable's own copy is merged only when it is in its dynamic symbol table: that is
 * so when a shared object it links against uses the same singleton, otherwise (a type used
 * by the executable and by a module it loads with dlopen) link it with -rdynamic
 * (CMake ENABLE_EXPORTS).
 * T keeps its constructor protected and declares `friend class Singleton<T>`.
 */
template<typename T>
class __attribute__((visibility("default"))) Singleton
{
public:
    static T* instance()
    {
        T* p = s_instance.load(std::memory_order_acquire);
        if (!p) {
            std::lock_guard<std::mutex> locker(s_mutex);
            p = s_instance.load(std::memory_order_relaxed);
            if (!p) {
                p = new T();
                s_instance.store(p, std::memory_order_release);
            }
        }
        return p;
    }

    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

protected:
    Singleton() = default;
    ~Singleton() = default;

private:
    static std::atomic<T*> s_instance;
    static std::mutex s_mutex;
};

template<typename T>
std::atomic<T*> Singleton<T>::s_instance {nullptr};
template<typename T>
std::mutex Singleton<T>::s_mutex;
