#pragma once

class CliApp;

/** The subcommands on the local account store: listing and removing stored accounts. */
class StoreCommands
{
public:
    static void registerAll(CliApp& app);
};
