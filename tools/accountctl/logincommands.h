// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "cliresult.h"

#include "accountbase.h"

#include <QString>

#include <functional>

class AccountInterface;
class CliApp;

/**
 * The subcommands that drive AccountInterface: every way of logging in, the challenges,
 * the phone-side polls, the synchronous usable-account call, token refresh and the
 * member-centre QR code.
 */
class LoginCommands
{
public:
    static void registerAll(CliApp& app);

    /**
     * Runs one operation of `iface` on its thread while a progress line shows the time left
     * (`limitSeconds`, 0: none) and the state; Ctrl+C stops a poll. Returns when it ended.
     */
    static void runWithProgress(CliApp& app, AccountInterface& iface, const QString& label,
        int limitSeconds, const std::function<void()>& start);

    /** A result for an ended operation: its code, by-products, account and next step. */
    static CliResult describe(CliApp& app, const QString& command, AccountInterface& iface);

    /** Draws the QR image of `result` (if any) in the terminal besides its path. */
    static void showQrOf(CliApp& app, const CliResult& result);

    /** Stores a logged-in account the way a host does after a login (password optional). */
    static void store(CliApp& app, CliResult& result, const AccountLogin::AccountData& account,
        bool keepPassword);

    /** Stands in for the host's login dialog: records which account the library asked for. */
    static void installDialogHook();
    /** The account of the last dialog request (then forgotten); empty when none came. */
    static QString takeDialogRequest();

    static constexpr int deviceLimitSeconds = 120;
    static constexpr int simLimitSeconds = 60;
    static constexpr int qrLimitSeconds = 120;
};
