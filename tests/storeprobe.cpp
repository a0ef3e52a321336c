// SPDX-License-Identifier: BSD-3-Clause
// storeprobe write|read DIR: writes a few accounts into the store under DIR (write) and prints
// every stored row as one JSON array on stdout. Builds against either Qt major version, so the
// suite can hand a store made by one build to the other.

#include "accountdb.h"
#include "deployment.h"
#include "hostpaths.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVector>

#include <cstdio>

namespace {

// Turns the test deployment values into INI text, which main() writes to deployment.ini before
// loading it. QMap iterates in key order, so the keys of one group arrive together and each group
// header is written once; an unordered container could repeat headers.
QByteArray deploymentText()
{
    QByteArray text;
    QString group;
    const QMap<QString, QString> values = TestEnv::deploymentValues(QStringLiteral("127.0.0.1:9"));
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const QString g = it.key().section(QLatin1Char('/'), 0, 0);
        if (g != group) {
            group = g;
            text += '[' + g.toUtf8() + "]\n";
        }
        // Everything after the first slash becomes the key: "client/versionSource" gives the
        // header [client] and a line starting "versionSource=".
        text += it.key().section(QLatin1Char('/'), 1).toUtf8() + '=' + it.value().toUtf8() + '\n';
    }
    return text;
}

// Builds an account purely from n, with no clock or random input, so that every build writes the
// same values and two outputs can be compared. main() passes 1 to 3.
MailAccount sample(int n)
{
    MailAccount ma;
    ma.sAccount = QStringLiteral("1380000000%1").arg(n);
    // Non-ASCII text and an empty field: both encodings must survive the other build.
    ma.sShowName = n == 2 ? QStringLiteral("\u7528\u6237 %1").arg(n) : QString();
    ma.sPassword = QStringLiteral("pw-%1-\u5bc6").arg(n);
    ma.sToken = QStringLiteral("token-%1").arg(n);
    ma.tTokenGetTime = QDateTime::fromSecsSinceEpoch(1700000000 + n);
    // 3600, 7200 and 10800 for the three rows, so a row read back under the wrong ID shows up.
    ma.iTokenValidTime = 3600 * n;
    ma.loginMode = n % 5;
    ma.accountType = MailAccount::PhoneNum;
    ma.cutoverStatus = 1;
    ma.belongsPlatform = n;
    ma.userDomainId = QStringLiteral("domain-%1").arg(n);
    RouterAddr route;
    route.m_hashName = QStringLiteral("hash%1").arg(n);
    route.m_moduleName = QStringLiteral("module");
    route.m_httpsUrl = QStringLiteral("https://r%1.invalid/").arg(n);
    ma.routerAddr = {route};
    // Repeats the route above as text in the order hash, module, http, https. The gap between the
    // two commas is m_httpUrl, which the route leaves unset; change both together.
    ma.originalRouter = QStringLiteral("hash%1,module,,https://r%1.invalid/").arg(n);
    ma.m_areaCode = QStringLiteral("0%1").arg(n);
    return ma;
}

// Flattens a row into values that do not depend on the build: times as epoch seconds, credentials
// as digests of their UTF-8 bytes. QJsonObject keeps its keys sorted, so the order of the list
// below does not affect the output.
QJsonObject dump(const MailAccount& ma)
{
    QJsonArray routes;
    for (const RouterAddr& r : ma.routerAddr) {
        // Routes are positional arrays, so a reader of the output depends on this order.
        routes.append(QJsonArray {r.m_hashName, r.m_moduleName, r.m_httpUrl, r.m_httpsUrl});
    }
    return QJsonObject {
        {QStringLiteral("id"), ma.iID},
        {QStringLiteral("account"), ma.sAccount},
        {QStringLiteral("showName"), ma.sShowName},
        // The password only as a digest: it is a credential, even a made-up one.
        {QStringLiteral("passwordSha256"),
            QString::fromLatin1(
                QCryptographicHash::hash(ma.sPassword.toUtf8(), QCryptographicHash::Sha256)
                    .toHex())},
        {QStringLiteral("tokenSha256"),
            QString::fromLatin1(
                QCryptographicHash::hash(ma.sToken.toUtf8(), QCryptographicHash::Sha256).toHex())},
        {QStringLiteral("tokenTime"), ma.tTokenGetTime.toSecsSinceEpoch()},
        {QStringLiteral("tokenValid"), ma.iTokenValidTime},
        {QStringLiteral("loginMode"), ma.loginMode},
        {QStringLiteral("state"), ma.accountState},
        {QStringLiteral("type"), ma.accountType},
        {QStringLiteral("cutover"), ma.cutoverStatus},
        {QStringLiteral("platform"), ma.belongsPlatform},
        {QStringLiteral("userDomainId"), ma.userDomainId},
        {QStringLiteral("routes"), routes},
        {QStringLiteral("originalRouter"), ma.originalRouter},
        {QStringLiteral("areaCode"), ma.m_areaCode},
    };
}

} // namespace

// Sets the data directory, loads the deployment and only then asks for the store. Exit codes: 2
// for bad arguments, 3 for a deployment that cannot be written or loaded, 1 for a store failure.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3
        || (args[1] != QLatin1String("write") && args[1] != QLatin1String("read"))) {
        std::fprintf(stderr, "usage: storeprobe write|read DIR\n");
        return 2;
    }
    const bool write = args[1] == QLatin1String("write");
    const QString dir = args[2];
    HostPaths::setDataDir(dir);
    const QString deployment = dir + QStringLiteral("/deployment.ini");
    // Only write creates the deployment file; read needs the one an earlier write left in the same
    // directory.
    if (write) {
        const QString error = HostPaths::writePrivateFile(deployment, deploymentText());
        if (!error.isEmpty()) {
            std::fprintf(stderr, "storeprobe: %s\n", qPrintable(error));
            return 3;
        }
    }
    if (!Deployment::load(deployment) || !Deployment::isValid()) {
        std::fprintf(stderr, "storeprobe: %s\n", qPrintable(Deployment::errorString()));
        return 3;
    }
    AccountDB* store = AccountDB::instance();
    if (write) {
        for (int n = 1; n <= 3; ++n) {
            MailAccount ma = sample(n);
            if (!store->addAccount(ma)) {
                std::fprintf(stderr, "storeprobe: account %d not stored\n", n);
                return 1;
            }
        }
    }
    // Both modes continue here, so write also prints what the store returns, not what sample()
    // built.
    QVector<int> ids;
    if (!store->fetchAllAccount(ids)) {
        std::fprintf(stderr, "storeprobe: the store cannot be read\n");
        return 1;
    }
    // Rows are collected before anything is printed: a failed fetch leaves stdout empty instead of
    // holding half an array. A store without rows prints [].
    QJsonArray rows;
    for (int id : ids) {
        MailAccount ma;
        ma.cutoverStatus = 1; // the rows this probe writes
        if (!store->fetchAccount(id, ma, false)) {
            std::fprintf(stderr, "storeprobe: row %d cannot be read\n", id);
            return 1;
        }
        rows.append(dump(ma));
    }
    std::fputs(QJsonDocument(rows).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
