// The XML reply envelope and the token reply read from it.

#include "accountnetprobe.h"
#include "fuzzenv.h"

#include <QDomElement>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzenv::ensure();
    AccountNet& net = AccountNetProbe::net();
    AccountNetProbe::reset(net, fuzzenv::text(data, size));

    QDomElement root;
    const bool accepted = AccountNetProbe::parserReturn(net, root);
    const QString code = AccountNetProbe::result(net).getCode();
    // Success and the code "0" go together: a refused envelope never reads as success.
    FUZZ_CHECK(accepted == (code == QLatin1String("0")));
    if (!accepted) {
        return 0;
    }
    FUZZ_CHECK(root.tagName() == QLatin1String("root"));

    const bool gotToken = AccountNetProbe::parserGetToken(net, root);
    const AccountLogin::AccountData& account = AccountNetProbe::account(net);
    if (gotToken) {
        bool ok = false;
        const qint64 valid
            = root.firstChildElement(QStringLiteral("expiretime")).text().toLongLong(&ok, 10);
        FUZZ_CHECK(!account.mToken.isEmpty());
        FUZZ_CHECK(ok && account.mTokenValidTime == valid);
    } else {
        FUZZ_CHECK(account.mToken.isEmpty());
        FUZZ_CHECK(AccountNetProbe::result(net).getCode() == QLatin1String("-10073"));
    }
    return 0;
}
