// SPDX-License-Identifier: BSD-3-Clause
#pragma once

class CliApp;

/**
 * `accountctl demo`, the default command: starts the loopback service in-process and runs
 * every way of logging in and every challenge end to end, with the phone side scripted,
 * printing one transcript line per step. Exit status 0 only when every step succeeded.
 */
class DemoCommand
{
public:
    static void registerAll(CliApp& app);
};
