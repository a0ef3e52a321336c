// SPDX-License-Identifier: BSD-3-Clause
#include "servicefixture.h"

namespace ServiceFixture {

// Brings up a test environment with a loopback service and builds accounts for it. start() must
// keep its order: the service's host and port are known only once it runs, and only then can the
// environment be pointed at it. The first step that fails supplies the error text.
bool start(std::unique_ptr<TestEnv>& env, std::unique_ptr<AuthService>& service,
    const AuthService::Options& options, const QMap<QString, QString>& settings, QString& error)
{
    // An environment left from an earlier call is destroyed only after the new one has been
    // constructed.
    env.reset(new TestEnv());
    if (!env->isValid()) {
        error = env->error();
        return false;
    }
    service.reset(new AuthService(AuthService::Keys::fromDeployment(), options));
    if (!service->start()) {
        error = service->errorString();
        return false;
    }
    if (!env->setHostPort(service->hostAndPort(), settings)) {
        error = env->error();
        return false;
    }
    return true;
}

AuthService::ServiceAccount account(const QString& name, const QString& password)
{
    AuthService::ServiceAccount a;
    a.account = name;
    a.password = password;
    a.userId = QStringLiteral("uid-") + name;
    a.userDomainId = QStringLiteral("dom-") + name;
    return a;
}

} // namespace ServiceFixture
