// SPDX-License-Identifier: BSD-3-Clause
#include "climain.h"

int main(int argc, char** argv)
{
    return CliMain::run(argc, argv, QStringLiteral("accountctl"));
}
