// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// A singleton type known only to the singleton test and its probe module.

#include "singleton.h"

class __attribute__((visibility("default"))) ProbeThing : public Singleton<ProbeThing>
{
    friend class Singleton<ProbeThing>;

public:
    int value = 0;

protected:
    ProbeThing() = default;
};

extern "C" {
typedef void* (*ProbeFunction)();
}
