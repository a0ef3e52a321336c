// SPDX-License-Identifier: BSD-3-Clause
// The SIM-authentication result reply.

#include "accountnetprobe.h"
#include "fuzzenv.h"

// Drives the parser with the input as the reply and checks that its return value, the stored
// result code and the login state agree, so no reply can log in without code "0".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzenv::ensure();
    AccountNet& net = AccountNetProbe::net();
    AccountNetProbe::reset(net, fuzzenv::text(data, size));

    const bool confirmed = AccountNetProbe::parseSendSingleMsgResult(net);
    const AccountLogin::AccountData& account = AccountNetProbe::account(net);
    const QString code = AccountNetProbe::result(net).getCode();
    FUZZ_CHECK(confirmed == (code == QLatin1String("0")));
    const bool loggedIn = int(account.mLoginState) == AccountLogin::LOGIN_STATE_LOGIN_YES;
    FUZZ_CHECK(confirmed == loggedIn);
    // A confirmed login must also leave a token.
    if (confirmed) {
        FUZZ_CHECK(!account.mToken.isEmpty());
    }
    return 0;
}
