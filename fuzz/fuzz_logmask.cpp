// SPDX-License-Identifier: BSD-3-Clause
// The masking of credentials in the request and reply bodies that failure log lines carry:
// whatever a well-formed body holds around a credential, the credential does not survive, and
// a credential that also occurs in the body's own text changes nothing of that text.

#include "accountnetprobe.h"
#include "fuzzenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kToken = QStringLiteral("Tq7pXw2Lm9Zr4Vb8");
const QString kPassword = QStringLiteral("Pw5kJd8Qs1Ye6Nc3");

QString xmlEscape(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"))
        .replace(QLatin1Char('"'), QLatin1String("&quot;"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzenv::ensure();
    const QString text = fuzzenv::text(data, size);
    if (text.contains(kToken) || text.contains(kPassword)) {
        return 0; // the input itself would name the credential
    }
    AccountNet& net = AccountNetProbe::net();
    AccountNetProbe::reset(net, QString());
    AccountNetProbe::account(net).mPwd = kPassword;

    QStringList bodies;
    // JSON as a service writes it: the input as keys and values around the credentials.
    QJsonObject inner;
    inner.insert(text, text);
    inner.insert(QStringLiteral("token"), kToken);
    QJsonObject outer;
    outer.insert(text, QJsonArray {text, inner, 7, true});
    outer.insert(QStringLiteral("token"), kToken);
    outer.insert(QStringLiteral("secinfo"), kToken);
    outer.insert(QStringLiteral("dycpwd"), kToken);
    bodies << QString::fromUtf8(QJsonDocument(outer).toJson(QJsonDocument::Indented))
           << QString::fromUtf8(QJsonDocument(outer).toJson(QJsonDocument::Compact));
    // XML as a service writes it: the input as text and attribute around the credentials.
    const QString t = xmlEscape(text);
    bodies << QStringLiteral("<?xml version=\"1.0\"?><root><return>") + t
            + QStringLiteral("</return><token>") + kToken + QStringLiteral("</token><x a=\"") + t
            + QStringLiteral("\">") + t + QStringLiteral("<secinfo>") + kToken
            + QStringLiteral("</secinfo></x></root>");
    // The password as a whole value of a piece, between pieces of free text.
    bodies << text + QStringLiteral(", pwd = ") + kPassword + QStringLiteral(", next = ") + text;

    for (const QString& body : bodies) {
        const QString out = AccountNetProbe::masked(net, body);
        FUZZ_CHECK(!out.contains(kToken));
        FUZZ_CHECK(!out.contains(kPassword));
    }

    // A short password taken from the text itself: the lines are those of a password that
    // occurs nowhere, so no mask tells where the password stood.
    for (int n = 1; n < 6 && n <= text.size(); ++n) {
        for (int i = 0; i < 3; ++i) {
            AccountNetProbe::account(net).mPwd = kPassword;
            const QString unrelated = AccountNetProbe::masked(net, bodies.at(i));
            AccountNetProbe::account(net).mPwd = text.left(n);
            FUZZ_CHECK(AccountNetProbe::masked(net, bodies.at(i)) == unrelated);
        }
    }
    return 0;
}
