// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "testcerts.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

/** Fake deployment keys of the right forms; the loopback service uses the same ones. */
namespace TestKeys {
inline constexpr const char* ssoKeyProduction = "TESTSSOKEYPROD01"; // 16
inline constexpr const char* ssoOldKeyProduction = "TESTOLDSSOKEYPROD00001"; // 22
inline constexpr const char* ssoKeyTest = "TESTSSOKEYTEST01"; // 16
inline constexpr const char* ssoOldKeyTest = "TESTOLDSSOKEYTEST00000001"; // 25
inline constexpr const char* aesIV = "0123456789ABCDEF"; // 16 upper-case hex
inline constexpr const char* aesKey = "TESTAESKEY000001"; // 16 [A-Z0-9]
inline constexpr const char* safeBoxKey = "TESTSAFEBOXKEY01"; // 16 [A-Z0-9]
inline constexpr const char* hashPrefix = "tests.invalid:"; // 14
inline constexpr const char* databasePassword = "testdb_12345"; // 12
inline constexpr const char* storeKey
    = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"; // 64 hex
inline constexpr const char* simAppId = "100000000001"; // 12 digits
inline constexpr const char* simAppKey = "0123456789ABCDEF0123456789ABCDEF"; // 32 hex
inline constexpr const char* simTemplateId = "TESTTEMPLATE0000000001"; // 22
inline constexpr const char* legacyDomain = "legacy.invalid";
} // namespace TestKeys

/**
 * The environment every test runs in. Building one:
 * - makes a private temporary directory and puts the host's data under it
 *   (HostPaths::setDataDir, SettingsSingleton::reopen), and QSettings' user-scope paths
 *   (native and INI) under path() + "/config";
 * - sends the log bridge to `logFile()` inside it;
 * - writes a deployment file (every host = `hostPort`, the TestKeys) and loads it;
 * - sets the "caBundle" setting to the shared test CA (TestCerts::shared()), and
 *   "secretStore" to "file": a store keeps the deployment's keys, whatever keyring answers.
 *
 * One TestEnv at a time per process (the host services are process-wide); build it first in
 * each test function or in init(). Leaves the services pointing into a removed directory
 * when destroyed: the next TestEnv re-points them.
 */
class TestEnv
{
public:
    explicit TestEnv(const QString& hostPort = QStringLiteral("127.0.0.1:9"),
        const QMap<QString, QString>& overrides = {});
    ~TestEnv();
    TestEnv(const TestEnv&) = delete;
    TestEnv& operator=(const TestEnv&) = delete;

    /** False when the directory, the certificates or the deployment could not be made. */
    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    QString deploymentFile() const;
    QString logFile() const;
    QString caBundle() const { return certs().caCert; }
    const TestCerts& certs() const { return TestCerts::shared(); }

    /** Rewrites the deployment with every host = `hostPort` (plus `overrides`) and reloads it. */
    bool setHostPort(const QString& hostPort, const QMap<QString, QString>& overrides = {});
    /** Rewrites the deployment from these "group/name" values exactly, and reloads it. */
    bool writeDeployment(const QMap<QString, QString>& values);
    /**
     * The deployment values for `hostPort`: every required key, test hosts and TestKeys, and
     * client/versionSource "loopback".
     */
    static QMap<QString, QString> deploymentValues(const QString& hostPort);

    /** Every line written to the log file so far (tests scan them, e.g. for secrets). */
    QStringList logLines() const;
    /** Whether any log line so far contains `text`. */
    bool logContains(const QString& text) const;

    /**
     * Whether this process's primary group is a group of the user's own: no other account has
     * it as primary group or lists it as a member (read with getent, as a person would look).
     */
    static bool primaryGroupIsPrivate();
    /**
     * A group this process may give its files that others share (root: nogroup), or -1 when
     * it has none (a user with only a group of their own).
     */
    static int sharedGroup();
    /** Gives `path` the group `gid`, leaving its owner. */
    static bool setGroup(const QString& path, int gid);

private:
    QTemporaryDir m_dir;
    QString m_error;
};
