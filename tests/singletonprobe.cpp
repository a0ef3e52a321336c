// SPDX-License-Identifier: BSD-3-Clause
// Built as a module with the library's hidden-visibility settings and loaded with
// RTLD_LOCAL: its singletons must still be the executable's.

#include "singletonprobe.h"
#include "settingssingleton.h"

extern "C" __attribute__((visibility("default"))) void* probeSettings()
{
    return SettingsSingleton::instance();
}

extern "C" __attribute__((visibility("default"))) void* probeThing()
{
    return ProbeThing::instance();
}
