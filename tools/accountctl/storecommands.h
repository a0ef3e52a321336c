// SPDX-License-Identifier: BSD-3-Clause
#pragma once

class CliApp;

/** The subcommands on the local account store: listing and removing stored accounts. */
class StoreCommands
{
public:
    static void registerAll(CliApp& app);
};
