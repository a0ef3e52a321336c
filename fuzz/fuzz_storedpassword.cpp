// SPDX-License-Identifier: BSD-3-Clause
// The stored-password forms: decoding whatever the password column holds, and the round trip
// of any password through both forms.

#include "accountdb_p.h"
#include "fuzzenv.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzenv::ensure();
    const QString text = fuzzenv::text(data, size);

    // The column's text as found (tampered, foreign, truncated): decoding must not crash, and
    // the current form never hands back a line break.
    const QString decoded = AccountDBPrivate::decryptPassword(text, false);
    FUZZ_CHECK(!decoded.contains(QLatin1Char('\r')) && !decoded.contains(QLatin1Char('\n')));
    AccountDBPrivate::decryptPassword(text, true);

    // The input as a password: it reads back as written, line breaks aside. A NUL cannot be
    // typed into a password field, and Qt's byte-array decoding stops at one.
    if (text.contains(QChar(0))) {
        return 0;
    }
    static const QRegularExpression breaks(QStringLiteral("[\r\n]"));
    const QString stored = AccountDBPrivate::encryptPassword(text, false);
    FUZZ_CHECK(AccountDBPrivate::decryptPassword(stored, false) == QString(text).remove(breaks));
    const QString old = AccountDBPrivate::encryptPassword(text, true);
    FUZZ_CHECK(AccountDBPrivate::decryptPassword(old, true) == text);
    return 0;
}
