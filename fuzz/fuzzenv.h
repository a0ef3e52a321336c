// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Shared set-up of the fuzz targets and of the corpus replay test.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzenv {

/**
 * Once per process: a Qt application, a private data directory with a test deployment whose
 * hosts are a closed loopback port (so the status query an AccountNet makes on construction
 * fails fast), and the log bridge writing to /dev/null so that long runs do not fill the disk
 * while every log line is still formatted.
 */
void ensure();

/** The input as the library receives a reply body: UTF-8 decoded, invalid sequences replaced. */
inline QString text(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

[[noreturn]] inline void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

} // namespace fuzzenv

/** A property every input must keep; a break aborts, so libFuzzer and the replay test see it. */
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            fuzzenv::fail(#cond, __FILE__, __LINE__);                                              \
    } while (false)
