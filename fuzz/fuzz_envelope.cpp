// SPDX-License-Identifier: BSD-3-Clause
// The XML reply envelope and the token reply read from it.

#include "accountnetprobe.h"
#include "fuzzenv.h"

#include <QDomElement>

namespace {

// What must never reach a header, XML body or file name: C0/C1 controls, DEL, line or
// paragraph separators, lone surrogates, and U+FFFD standing for bytes that were not UTF-8.
bool hasUnsafeChar(const QString& text)
{
    for (int i = 0; i < text.size(); ++i) {
        const ushort u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029 || u == 0xfffd
            || QChar::isSurrogate(u)) {
            return true;
        }
    }
    return false;
}

} // namespace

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

    const QString token = root.firstChildElement(QStringLiteral("token")).text();
    bool ok = false;
    const qint64 valid
        = root.firstChildElement(QStringLiteral("expiretime")).text().toLongLong(&ok, 10);
    const bool gotToken = AccountNetProbe::parserGetToken(net, root);
    const AccountLogin::AccountData& account = AccountNetProbe::account(net);
    const QString after = AccountNetProbe::result(net).getCode();
    if (gotToken) {
        // A lifetime is kept only above 0, and never beyond the cap.
        FUZZ_CHECK(!token.isEmpty() && ok && valid > 0);
        FUZZ_CHECK(account.mToken == token
            && account.mTokenValidTime == qMin(valid, accountnet::kMaxTokenLifetime));
        FUZZ_CHECK(!hasUnsafeChar(token));
        return 0;
    }
    // A refused token leaves the account as it was, with the code saying why.
    FUZZ_CHECK(account.mToken.isEmpty());
    FUZZ_CHECK(account.mTokenValidTime == AccountLogin::AccountData().mTokenValidTime);
    if (token.isEmpty() || !ok || valid <= 0) {
        FUZZ_CHECK(after == QLatin1String("-10073"));
    } else {
        // The token is there but not clean text: the reply is malformed.
        FUZZ_CHECK(after == QLatin1String("-10083"));
        FUZZ_CHECK(hasUnsafeChar(token));
    }
    return 0;
}
