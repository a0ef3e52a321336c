// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "authservice.h"

#include <QHash>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

/** Crypto and framing used by the service; on OpenSSL directly. */
namespace AuthServiceCrypto {
QByteArray aesEcbEncrypt(const QByteArray& key, const QByteArray& plain);
bool aesEcbDecrypt(const QByteArray& key, const QByteArray& cipher, QByteArray& plain);
QByteArray aesCbcEncrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain);
bool aesCbcDecrypt(
    const QByteArray& key, const QByteArray& iv, const QByteArray& cipher, QByteArray& plain);
QByteArray randomBytes(int n);
/** 32 upper-case hex digits. */
QString randomId();
QString randomDigits(int n);
} // namespace AuthServiceCrypto

/** A reply as the handler hands it to the transport. */
struct ServiceReply
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QString code; ///< the service code it carries, for the record
    QString verdict; ///< why the request was refused, empty when accepted
    QByteArray loginPlain; ///< login replies: the payload before encryption (for WrongKey)
    QByteArray loginCode;
};

class AuthService::Private
{
public:
    explicit Private(AuthService* q);
    ~Private();

    AuthService* q;
    Keys keys;
    Options options;
    QString certFile, keyFile, caFile;
    QString error;

    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int boundPort = 0;
    std::atomic<bool> running {false};

    // Everything below is guarded by `lock`.
    mutable std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    quint64 hangGeneration = 0;

    QMap<QString, ServiceAccount> accounts;
    QMap<QString, TokenInfo> tokenMap;
    struct SsoToken
    {
        QString account;
        QDateTime issued;
        bool used = false;
    };
    QMap<QString, SsoToken> ssoTokens;
    QMap<QString, AuthRecord> authRecordMap;
    QVector<QString> authRecordOrder;
    QMap<QString, ProtectRecord> protectRecordMap;
    QVector<QString> protectRecordOrder;
    QSet<QString> protectionPassed; ///< account + "\n" + device
    QVector<SmsChallenge> challenges;
    QMap<QString, QrSession> qrMap;
    QVector<QString> qrOrder;
    QMap<QString, SimTask> simMap;
    QVector<QString> simOrder;
    QSet<QString> simRandoms;
    bool serviceDown = false;
    int captchaThreshold = 3;
    QString slidePictureType = QStringLiteral("png");
    QMap<QString, int> failures;
    QSet<QString> captchaDemanded;
    QMap<QString, Captcha> captchas;
    QMap<Endpoint, FaultSpec> faults;
    QVector<RecordedRequest> recorded;
    qint64 clockOffset = 0;
    qint64 challengeLifetime = 300;

    std::atomic<int> tcpConnections {0};
    std::atomic<int> tlsHandshakes {0};
    std::atomic<int> tlsResumptions {0};
    std::set<int> openSockets; ///< fds of live TLS connections, shut down by stop()

    // transport (authservice.cpp)
    void handle(const httplib::Request& req, httplib::Response& res);
    FaultSpec takeFault(Endpoint ep);
    bool waitInterruptible(int ms); ///< false when stopping; ms < 0: until released
    void noteSocket(int fd, bool open);

    // endpoints (authservice_endpoints.cpp); called with `lock` held
    ServiceReply dispatch(Endpoint ep, RecordedRequest& rec);
    ServiceReply status(RecordedRequest& rec);
    ServiceReply login(RecordedRequest& rec);
    ServiceReply smsCode(RecordedRequest& rec);
    ServiceReply smsVerify(RecordedRequest& rec);
    ServiceReply tokenRefresh(RecordedRequest& rec);
    ServiceReply deviceAuth(RecordedRequest& rec);
    ServiceReply captcha(RecordedRequest& rec);
    ServiceReply simResult(RecordedRequest& rec);

    QDateTime now() const { return QDateTime::currentDateTime().addSecs(clockOffset); }
    bool expired(const QDateTime& created) const
    {
        return created.secsTo(now()) > challengeLifetime;
    }
    TokenInfo issueTokenLocked(const QString& account, const QString& deviceId);
    bool tokenValidLocked(const TokenInfo& t) const;
    QString passwordProof(const QString& password, bool lowerCase) const;
    /** Counts a failed proof; true when this failure reaches the captcha threshold. */
    bool countFailure(const QString& account);
    bool captchaRequiredLocked(const QString& account) const;
    /** Checks an encrypted answer against the account's captcha; consumes it. */
    bool checkCaptcha(const QString& account, const QString& encrypted, int& refusal);
    QByteArray loginData(const ServiceAccount& acc, const TokenInfo& token) const;
};
