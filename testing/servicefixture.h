// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "authservice.h"
#include "testenv.h"

#include <QMap>
#include <QString>

#include <memory>

/** The wiring every suite with a loopback service repeats. */
namespace ServiceFixture {

/**
 * Makes a fresh test environment in `env`, starts `service` with `options` and points the
 * environment's deployment at it with the extra `settings`. On failure returns false with the
 * environment's or the service's own text in `error`; what was made so far is kept.
 */
bool start(std::unique_ptr<TestEnv>& env, std::unique_ptr<AuthService>& service,
    const AuthService::Options& options, const QMap<QString, QString>& settings, QString& error);

/** A service account `name` with `password` and the user IDs "uid-" and "dom-" + name. */
AuthService::ServiceAccount account(const QString& name, const QString& password);

} // namespace ServiceFixture
