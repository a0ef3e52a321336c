// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QCoreApplication>

/**
 * accountctl's own texts: Ctl::tr() looks them up in the "accountctl" context of its
 * catalogue (accountctl_zh_CN), installed when the locale asks for Chinese.
 */
struct Ctl
{
    Q_DECLARE_TR_FUNCTIONS(accountctl)
};
