// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

/**
 * The loopback authentication service: a real HTTPS server on 127.0.0.1 (cpp-httplib on its
 * own threads) that plays the peer of the account library's protocol client, with state.
 *
 * Endpoints (POST only), recognised by the end of the path so that every environment's base
 * path works; the full path is recorded:
 *   ".../systemDown/status"                 Endpoint::Status        JSON
 *   ".../user/thirdlogin"                   Endpoint::Login         JSON, encrypted reply
 *   ".../dorvin/getDyncPasswd.do"           Endpoint::SmsCode       XML
 *   ".../dorvin/verifyDyncPasswd.do"        Endpoint::SmsVerify     XML
 *   ".../dorvin/authTokenRefresh.do"        Endpoint::TokenRefresh  XML
 *   ".../dorvin/getUserAuthDevInfo.do"      Endpoint::DeviceAuth    XML
 *   ".../dorvin/verfycode.do"               Endpoint::Captcha       XML request, image or XML
 *   ".../dorvin/querySendSingleMsgResult.do" Endpoint::SimResult    XML
 *
 * What it checks, and the code it answers when a check fails (every refusal also leaves a
 * readable reason in RecordedRequest::verdict):
 *   - standard headers (Content-Type, Accept, x-palvex-channelSrc, x-DeviceInfo, x-KQ-Source
 *     (not required: an empty one cannot be seen),
 *     x-UserAgent "PC", x-NetType "5", x-ExpRoute-Code "routeCode=<account>,type=2"); the captcha
 *     fetch its own five and none of the last three; the status query exactly one x-less set:
 *     9103 (XML endpoints and login), HTTP 400 for the status query;
 *   - XML bodies: declaration, no line breaks, root "root", the children and their order:
 *     9104 when malformed or out of order, 9103/9106 for a bad value / client type;
 *   - login JSON: the keys per mode, cpid "525", clienttype "905", verType "2", loginMode "0":
 *     9103 when a key or value is off;
 *   - password proof: dycpwd (and secinfo) == hex SHA-1 of hashPrefix + password, upper-case
 *     while the service is up, lower-case while setServiceDown(true): wrong → 9432, unknown
 *     account → 9430;
 *   - SMS proof: secinfo == upper-case hex MD5 of random + account + code over a challenge that
 *     getDyncPasswd issued to that account with the same reqType: wrong → 9439, expired → 9435;
 *     the SMS-code login (pintype 5) compares the code itself;
 *   - captcha answers: Base64 of aesIV followed by AES-128-CBC (PKCS#7) cipher under aesKey;
 *     after captchaThreshold() consecutive failures of an account its logins are refused with
 *     200059504 (and SMS requests with 200059554) until a correct answer comes with the
 *     request; a wrong answer → 200059552 (slide) or 200050422 (graphic);
 *   - QR session (pintype 21): unknown → 200059541, scanned but not confirmed → 200059548,
 *     refused → 200059549, expired → 200059542, other account than the phone's → 200059544;
 *   - SIM random (pintype 19): 32 upper-case hex digits, appId/appKey/templateId as deployed;
 *   - single-sign-on token (pintype 4): issued by issueSsoToken, single use: else 200059527.
 *
 * Login replies: {"code":"<decimal>","data":"<hex AES-128-ECB, PKCS#7, under ssoKey>"}.
 * Refusals that carry nothing ("code" only) have "data":"" so that the client cannot decrypt
 * them; the four challenge refusals carry their records encrypted like a success:
 *   200059525 extInfo.logInAuthInfoRecordId + recordIdInvalidTime (untrusted device),
 *   200059526 / 200059537 extInfo.protectRecordId + protectRecIdInvalidTime (protection),
 *   200059524 extInfo.taskID (SIM login started, or the account requires SIM).
 * Success data: token, expiretime (decimal string, seconds), account, areaCode, provCode,
 * deviceid, cutoverStatus, belongsPlatform, userDomainId, userAssetFlag, userid, routerInfo,
 * then ServiceAccount::extraReplyFields merged over them.
 * XML replies: <?xml ...?><root><return>code</return>...</root>.
 *
 * Captcha fetch: type "2" answers a slide puzzle (<slidePuzzle> with puzzle, puzzleWidth,
 * picture, picWidth, picHeight, picType; images as Base64 text); any other type answers PNG
 * bytes. Each picture shows its answer in plain letters (CaptchaImage), so that the flows can
 * be tried by hand. The expected answer is captchaAnswer():
 * for a graphic code its 4 characters (compared without case), for a slide puzzle the decimal
 * x offset of the piece (accepted within 3 pixels).
 *
 * Threads: the public API may be called from any thread (one internal mutex); handlers run on
 * the server's worker threads. Time: the service's clock is the system clock plus
 * advanceClock(), so token, record and challenge lifetimes are tested without sleeping.
 */
class AuthService
{
public:
    enum class Endpoint {
        Status,
        Login,
        SmsCode,
        SmsVerify,
        TokenRefresh,
        DeviceAuth,
        Captcha,
        SimResult,
        Unknown,
    };
    static QString endpointName(Endpoint e);

    /**
     * Canned failures, set per endpoint (see setFault). The client never sends a request
     * again once it went out, so a fault applied once (times = 1) is all its caller sees.
     */
    enum class Fault {
        None,
        Delay, ///< answer normally after FaultSpec::delayMs (interrupted by stop())
        Hang, ///< answer nothing until releaseHangs() or stop(); then close the connection
        DropConnection, ///< close the TCP connection without any reply
        ResetConnection, ///< reset the TCP connection without any reply
        EmptyBody, ///< 200 with an empty body
        Html, ///< 200 with an HTML error page
        NotXml, ///< 200 with text that is not XML
        NotJson, ///< 200 with text that is not JSON
        WrongKey, ///< login: the normal reply with "data" under another key (never decrypts)
        Moved, ///< 302 with a page holding "<h2>Moved</h2>"
        ServerError, ///< FaultSpec::status (default 500) with a short HTML body
        DeepXml, ///< 200 with XML nested FaultSpec::depth levels deep
        TruncatedBody, ///< the normal reply, cut in half after a full Content-Length
        Canned, ///< FaultSpec::status, contentType and body as given
        Oversized, ///< 200 with a body of FaultSpec::size bytes
        HeaderCut, ///< a status line and one header, then close_notify: no end of the headers
    };

    struct FaultSpec
    {
        Fault fault = Fault::None;
        int times = -1; ///< how many requests it applies to; -1: until cleared
        int delayMs = 0; ///< Delay
        int status = 500; ///< ServerError, Canned
        int depth = 100000; ///< DeepXml
        QByteArray contentType; ///< Canned
        QByteArray body; ///< Canned
        int size = 9 * 1024 * 1024; ///< Oversized
    };

    /** Deployment values the service must share with the client. */
    struct Keys
    {
        QByteArray ssoKey; ///< 16 bytes: AES-128-ECB key of login replies
        QByteArray aesKey; ///< 16 bytes: AES-128-CBC key of captcha answers
        QByteArray aesIV; ///< 16 bytes
        QByteArray hashPrefix; ///< prepended to the password before SHA-1
        QString simAppId, simAppKey, simTemplateId;
        QString channelSrc = QStringLiteral("10249700");
        QString cpid = QStringLiteral("525");
        QString clientType = QStringLiteral("905");
        /** From the loaded Deployment: keys/ssoKeyProduction (or ssoKeyTest), aesKey, aesIV,
         *  hashPrefix, sim/appId, appKey, templateId; a missing value falls back to TestKeys. */
        static Keys fromDeployment(bool testEnvironment = false);
        /** The TestKeys of testenv.h (the production sso key unless `testEnvironment`). */
        static Keys testKeys(bool testEnvironment = false);
        /** Fresh random values of the deployed forms (for the standalone service). */
        static Keys random();
    };

    struct Route
    {
        QString modName, httpUrl, httpsUrl, hashName;
    };

    enum class Protection {
        None,
        User, ///< 200059526, reqType "9"
        Region, ///< 200059537, reqType "10"
    };

    struct ServiceAccount
    {
        QString account; ///< the login name (msisdn)
        QString password; ///< clear text; the service hashes it itself
        QString phone; ///< where SMS codes go; defaults to account
        QString userId, userDomainId, areaCode, provCode;
        bool provCodeAsNumber = false; ///< send "provCode" as a JSON number
        int cutoverStatus = 0, belongsPlatform = 0, userAssetFlag = 0;
        QVector<Route> routes;
        qint64 tokenLifetime = 3600; ///< seconds, sent as "expiretime"
        bool requireTrustedDevice = false; ///< untrusted devices get 200059525
        QSet<QString> trustedDevices; ///< device IDs that need no authorization
        Protection protection = Protection::None; ///< asked once per device until passed
        bool requireSim = false; ///< a password login answers 200059524 + task
        bool simSupported = true; ///< false: SIM tasks end with simResultCode 3002
        QJsonObject extraReplyFields; ///< merged over the success data (wire tweaks)
    };

    struct RecordedRequest
    {
        Endpoint endpoint = Endpoint::Unknown;
        QByteArray method, path;
        /** Keys lower-cased. A header with an empty value does not show: the HTTP server
         *  drops it while parsing, so absent and empty cannot be told apart here. */
        QMap<QByteArray, QByteArray> headers;
        QByteArray body;
        QList<QPair<QString, QString>> xmlFields; ///< root's children, in order (XML only)
        QJsonObject json; ///< parsed body (JSON only)
        QString replyCode; ///< the code answered ("code"/"return"), empty for faults/raw
        QString verdict; ///< why it was refused; empty when accepted
        Fault fault = Fault::None; ///< the fault applied, if any
        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
        bool hasHeader(const QByteArray& name) const { return headers.contains(name.toLower()); }
        QString field(const QString& name) const;
        QStringList fieldNames() const;
    };

    enum class RecordState {
        Pending,
        Approved,
        Refused,
        Expired,
    };

    struct AuthRecord
    {
        QString id, account, deviceId;
        RecordState state = RecordState::Pending;
        QDateTime created;
        QString token; ///< issued on approval
    };

    struct ProtectRecord
    {
        QString id, account, deviceId, reqType;
        RecordState state = RecordState::Pending;
        QDateTime created;
    };

    struct SmsChallenge
    {
        QString account, random, code, reqType;
        QDateTime created;
        bool used = false;
    };

    enum class QrState {
        Scanned,
        Confirmed,
        Refused,
        Expired,
        Used,
    };

    struct QrSession
    {
        QString sessionId, account, deviceId;
        QrState state = QrState::Scanned;
        QDateTime created;
    };

    enum class SimState {
        Pending,
        Confirmed,
        Refused,
        Expired,
        Failed,
        NotSupported,
    };

    struct SimTask
    {
        QString taskId, account, random, deviceId;
        SimState state = SimState::Pending;
        QDateTime created;
    };

    struct TokenInfo
    {
        QString token, account, deviceId;
        QDateTime issued;
        qint64 lifetime = 0;
        bool revoked = false;
    };

    struct Captcha
    {
        QString account;
        int type = 0; ///< 1 graphic, 2 slide, 0 default (graphic)
        QString answer;
        QByteArray image; ///< graphic bytes, or the slide background
        QByteArray piece; ///< slide piece
    };

    /** Certificates: empty paths take TestCerts::shared() (server cert and CA). */
    struct Options
    {
        QString certFile, keyFile, caFile;
        quint16 port = 0; ///< 0: any free port
        /** Requests one kept connection serves before the service closes it. */
        size_t keepAliveMaxRequests = 1000;
        /** Connections served at once; a kept-alive connection holds one. */
        size_t workers = 8;
        /** Seconds an idle kept-alive connection stays open. */
        int keepAliveSeconds = 5;
    };

    /** Keys default to Keys::fromDeployment(); options to the shared certificates. */
    AuthService();
    explicit AuthService(const Keys& keys);
    AuthService(const Keys& keys, const Options& options);
    ~AuthService(); ///< stops
    AuthService(const AuthService&) = delete;
    AuthService& operator=(const AuthService&) = delete;

    /** Binds 127.0.0.1 and serves on its own thread; false (see errorString()) on failure. */
    bool start();
    /** Interrupts delays and hangs, stops serving, joins the thread. Safe to call twice. */
    void stop();
    bool isRunning() const;
    QString errorString() const;
    quint16 port() const;
    /** "https://127.0.0.1:<port>" */
    QString url() const;
    /** "127.0.0.1:<port>", the form a deployment host takes. */
    QString hostAndPort() const;
    QString caFile() const;
    Keys keys() const;
    void setKeys(const Keys& keys);

    // --- accounts and tokens -----------------------------------------------------------
    void addAccount(const ServiceAccount& account);
    bool hasAccount(const QString& account) const;
    ServiceAccount accountInfo(const QString& account) const;
    void updateAccount(const ServiceAccount& account); ///< replaces by account name
    void removeAccount(const QString& account);
    void trustDevice(const QString& account, const QString& deviceId);
    bool isDeviceTrusted(const QString& account, const QString& deviceId) const;

    /** Issues a token as a login would; returns it. */
    QString issueToken(const QString& account, const QString& deviceId = {});
    bool isTokenValid(const QString& token) const;
    TokenInfo tokenInfo(const QString& token) const;
    QVector<TokenInfo> tokens(const QString& account = {}) const;
    void revokeToken(const QString& token);
    void revokeTokens(const QString& account);
    /** A single-use single-sign-on port token for pintype 4. */
    QString issueSsoToken(const QString& account);

    // --- the phone side ----------------------------------------------------------------
    QVector<AuthRecord> authRecords(const QString& account = {}) const;
    bool approveDevice(const QString& recordId); ///< also trusts the device
    bool refuseDevice(const QString& recordId);
    /** Parses the device-authorization QR content (userInfo Base64 JSON) and approves or
     *  refuses its record; false when the content or record is not recognised. */
    bool answerDeviceQr(const QString& qrContent, bool approve);

    QVector<ProtectRecord> protectRecords(const QString& account = {}) const;
    QVector<SmsChallenge> smsChallenges(const QString& account = {}) const;
    /** The code last "sent" to the account's phone, empty when none. */
    QString lastSmsCode(const QString& account) const;

    /** The phone app scans a login QR code: sID (and dID) from its content, as `account`. */
    bool scanQr(const QString& qrContent, const QString& account);
    bool scanQrSession(
        const QString& sessionId, const QString& account, const QString& deviceId = {});
    bool confirmQr(const QString& sessionId);
    bool refuseQr(const QString& sessionId);
    bool expireQr(const QString& sessionId);
    QVector<QrSession> qrSessions() const;

    QVector<SimTask> simTasks(const QString& account = {}) const;
    bool confirmSim(const QString& taskId);
    bool refuseSim(const QString& taskId);
    bool expireSim(const QString& taskId);
    bool failSim(const QString& taskId);

    /** The status query's "isDown"; also selects the expected password-hash case. */
    void setServiceDown(bool down);
    bool serviceDown() const;

    // --- captchas and failures -----------------------------------------------------------
    void setCaptchaThreshold(int failures); ///< default 3; 0 disables
    int captchaThreshold() const;
    /** The picType a slide puzzle reply names (default "png"), as any service may name it. */
    void setSlidePictureType(const QString& type);
    int failureCount(const QString& account) const;
    /** Demands a captcha for the account's next requests, as if the threshold were reached. */
    void requireCaptcha(const QString& account, bool required = true);
    bool captchaRequired(const QString& account) const;
    /** The last captcha fetched for the account (answer included), empty when none. */
    Captcha lastCaptcha(const QString& account) const;
    QString captchaAnswer(const QString& account) const;
    /** The client's encryption of a captcha answer, for tests that build requests. */
    QString encryptCaptchaAnswer(const QString& answer) const;

    // --- faults -----------------------------------------------------------------------------
    void setFault(Endpoint endpoint, const FaultSpec& plan);
    void setFault(Endpoint endpoint, Fault fault, int times = -1);
    void clearFaults();
    void releaseHangs();

    // --- recording and counters -----------------------------------------------------------
    QVector<RecordedRequest> requests() const;
    QVector<RecordedRequest> requests(Endpoint endpoint) const;
    RecordedRequest lastRequest(Endpoint endpoint) const;
    int requestCount(Endpoint endpoint) const;
    void clearRequests();
    int tcpConnections() const; ///< accepted TCP connections since start
    int tlsHandshakes() const; ///< completed TLS handshakes (full and resumed)
    int tlsResumptions() const; ///< of those, resumed sessions
    void resetCounters();

    // --- time ---------------------------------------------------------------------------------
    QDateTime now() const;
    void advanceClock(qint64 seconds);
    /** Lifetimes of records, challenges, QR sessions and SIM tasks (seconds). */
    void setChallengeLifetime(qint64 seconds); ///< default 300

    // --- helpers shared with tests ----------------------------------------------------------
    /** Hex SHA-1 of hashPrefix + password, upper- or lower-case. */
    QString passwordProof(const QString& password, bool lowerCase) const;
    /** Upper-case hex MD5 of random + account + code. */
    static QString smsProof(const QString& random, const QString& account, const QString& code);
    /** Decrypts a login reply's "data" under the service's key; empty on failure. */
    QByteArray decryptLoginData(const QByteArray& hexData) const;

    class Private;

private:
    std::unique_ptr<Private> d;
};
