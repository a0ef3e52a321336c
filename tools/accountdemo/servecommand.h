// SPDX-License-Identifier: BSD-3-Clause
#pragma once

class CliApp;

/**
 * `accountctl serve`: the loopback authentication service on its own, for trying the other
 * subcommands by hand. It plays the phone too: prints the SMS codes it "sends" and, with
 * --auto-approve, authorizes devices, confirms SIM requests and scans login QR codes.
 */
class ServeCommand
{
public:
    static void registerAll(CliApp& app);
};
