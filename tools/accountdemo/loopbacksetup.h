// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QMap>
#include <QString>

#include <memory>

class AuthService;

/**
 * The loopback authentication service with everything a client needs to reach it, in one
 * data directory: fresh certificates (certs/), a deployment file pointing every host at the
 * service (deployment.ini, mode 0600) and the "caBundle" setting. Keys of an earlier
 * deployment in the same directory are kept, so a stored database stays readable; without
 * one, fresh random keys are drawn.
 *
 * The data directory must already be the host's (CliApp::applyDataDir).
 */
class LoopbackSetup
{
public:
    LoopbackSetup();
    ~LoopbackSetup();

    /** Starts the service on 127.0.0.1:`port` (0: any free port). */
    bool start(const QString& dataDir, quint16 port = 0);
    void stop();

    AuthService& service() { return *m_service; }
    QString error() const { return m_error; }
    QString deploymentFile() const { return m_deploymentFile; }
    QString caFile() const { return m_caFile; }

private:
    bool writeDeployment(const QMap<QString, QString>& values);

    std::unique_ptr<AuthService> m_service;
    QString m_error;
    QString m_deploymentFile;
    QString m_caFile;
};
