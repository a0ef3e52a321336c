// SPDX-License-Identifier: BSD-3-Clause
// The device-authorization reply.

#include "accountnetprobe.h"
#include "fuzzenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzenv::ensure();
    AccountNet& net = AccountNetProbe::net();
    AccountNetProbe::reset(net, fuzzenv::text(data, size));

    const bool authorized = AccountNetProbe::parserAuthorizeInfo(net);
    const QString code = AccountNetProbe::result(net).getCode();
    FUZZ_CHECK(authorized == (code == QLatin1String("0")));
    if (!authorized) {
        // A refusal or an undecided reply must not leave a token behind.
        FUZZ_CHECK(AccountNetProbe::account(net).mToken.isEmpty());
    }
    return 0;
}
