// SPDX-License-Identifier: BSD-3-Clause
#include "loopbacksetup.h"
#include "clitr.h"

#include "authservice.h"
#include "testcerts.h"
#include "testenv.h"

#include "deployment.h"
#include "hostpaths.h"
#include "settingssingleton.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace {

const QByteArray kMarker = "; loopback service of accountctl";

QString randomText(int length, const char* alphabet)
{
    const int size = int(qstrlen(alphabet));
    QString out;
    for (int i = 0; i < length; ++i) {
        out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(size)]);
    }
    return out;
}

} // namespace

LoopbackSetup::LoopbackSetup() = default;

LoopbackSetup::~LoopbackSetup()
{
    stop();
}

void LoopbackSetup::stop()
{
    if (m_service) {
        m_service->stop();
    }
}

bool LoopbackSetup::writeDeployment(const QMap<QString, QString>& values)
{
    QMap<QString, QStringList> groups;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const int slash = it.key().indexOf(QLatin1Char('/'));
        groups[it.key().left(slash)] << it.key().mid(slash + 1) + QLatin1Char('=') + it.value();
    }
    QByteArray text = kMarker + ": every host is the local service\n";
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        text
            += '[' + it.key().toUtf8() + "]\n" + it.value().join(QLatin1Char('\n')).toUtf8() + '\n';
    }
    // Keys live in here: owner-only, and a kill during the write leaves the old file whole.
    m_error = HostPaths::writePrivateFile(m_deploymentFile, text);
    if (!m_error.isEmpty()) {
        return false;
    }
    if (!Deployment::load(m_deploymentFile)) {
        m_error = Deployment::errorString();
        return false;
    }
    return true;
}

bool LoopbackSetup::start(const QString& dataDir, quint16 port)
{
    m_deploymentFile = QDir(dataDir).filePath(QStringLiteral("deployment.ini"));

    // Keys of an earlier run stay: the database and stored passwords are keyed by them. A
    // deployment that is not ours is never overwritten: it may be the user's real one.
    if (QFile::exists(m_deploymentFile)) {
        QFile existing(m_deploymentFile);
        if (existing.size() == 0) {
            m_error = Ctl::tr("%1 is empty (damaged, or its writing was cut short); restore "
                              "it, or remove it to start over with fresh keys")
                          .arg(m_deploymentFile);
            return false;
        }
        if (!existing.open(QIODevice::ReadOnly) || !existing.readLine().startsWith(kMarker)) {
            m_error = Ctl::tr("%1 holds a deployment not written by accountctl; use another "
                              "--data-dir for the loopback service")
                          .arg(m_deploymentFile);
            return false;
        }
    }
    QMap<QString, QString> kept;
    if (QFile::exists(m_deploymentFile)) {
        // Fresh keys in place of a damaged file would make every stored account unreadable.
        if (!Deployment::load(m_deploymentFile)) {
            m_error
                = Ctl::tr("%1; it is not replaced with fresh keys").arg(Deployment::errorString());
            return false;
        }
        for (const QString& key : Deployment::requiredKeys()) {
            if (!key.startsWith(QLatin1String("hosts/"))
                && key != QLatin1String("group/defaultAddr")) {
                kept.insert(key, Deployment::value(key));
            }
        }
    }
    AuthService::Keys keys;
    if (kept.isEmpty()) {
        keys = AuthService::Keys::random();
        kept.insert(QStringLiteral("keys/ssoKeyProduction"), QString::fromLatin1(keys.ssoKey));
        kept.insert(QStringLiteral("keys/ssoKeyTest"), QString::fromLatin1(keys.ssoKey));
        kept.insert(QStringLiteral("keys/ssoOldKeyProduction"),
            randomText(22, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
        kept.insert(QStringLiteral("keys/ssoOldKeyTest"),
            randomText(25, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
        kept.insert(QStringLiteral("keys/aesKey"), QString::fromLatin1(keys.aesKey));
        kept.insert(QStringLiteral("keys/aesIV"), QString::fromLatin1(keys.aesIV));
        kept.insert(QStringLiteral("keys/safeBoxKey"),
            randomText(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
        kept.insert(QStringLiteral("keys/hashPrefix"), QString::fromLatin1(keys.hashPrefix));
        kept.insert(QStringLiteral("keys/databasePassword"),
            randomText(5, "abcdefghijklmnopqrstuvwxyz") + QLatin1Char('_')
                + randomText(6, "0123456789"));
        kept.insert(QStringLiteral("keys/storeKey"), randomText(64, "0123456789abcdef"));
        kept.insert(QStringLiteral("sim/appId"), keys.simAppId);
        kept.insert(QStringLiteral("sim/appKey"), keys.simAppKey);
        kept.insert(QStringLiteral("sim/templateId"), keys.simTemplateId);
    } else {
        keys = AuthService::Keys::fromDeployment(false);
    }

    const QString certDir = QDir(dataDir).filePath(QStringLiteral("certs"));
    // The service's private key goes in here.
    m_error = HostPaths::checkPrivateDir(certDir);
    if (!m_error.isEmpty()) {
        return false;
    }
    const TestCerts certs = TestCerts::make(certDir);
    if (!certs.ok) {
        m_error = certs.error;
        return false;
    }
    m_caFile = certs.caCert;

    AuthService::Options options;
    options.certFile = certs.serverCert;
    options.keyFile = certs.serverKey;
    options.caFile = certs.caCert;
    options.port = port;
    m_service.reset(new AuthService(keys, options));
    if (!m_service->start()) {
        m_error = m_service->errorString();
        return false;
    }

    QMap<QString, QString> values = TestEnv::deploymentValues(m_service->hostAndPort());
    for (auto it = kept.constBegin(); it != kept.constEnd(); ++it) {
        values.insert(it.key(), it.value());
    }
    // The service wants a distribution source header; an empty value would not be sent.
    values.insert(QStringLiteral("client/versionSource"), QStringLiteral("accountctl"));
    if (!writeDeployment(values)) {
        return false;
    }
    SettingsSingleton::instance()->setValue(QStringLiteral("caBundle"), m_caFile);
    // Loopback must never go through a proxy from the environment.
    qputenv("no_proxy", "127.0.0.1,localhost,::1");
    qputenv("NO_PROXY", "127.0.0.1,localhost,::1");
    return true;
}
