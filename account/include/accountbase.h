// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "account_export.h"
#include "base/account_define.h"
#include "base/singleton.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVector>

class QDebug;

namespace AccountLogin {

/** Which login protection the service demanded for this login. */
enum LOGIN_PROTECT_TYPE {
    NO_LOGIN_PROTECT = 0,
    PWD_LOGIN_PROTECT = 1,
    REGION_LOGIN_PROTECT = 2,
};

/** Which captcha accompanies the login. */
enum VERIFYCODE_TYPE {
    VERIFYCODE_TYPE_DEFAULT = 0, ///< none requested
    VERIFYCODE_TYPE_IMAGE = 1, ///< graphic code
    VERIFYCODE_TYPE_SLIDE = 2, ///< slide puzzle
};

/** An account's login state, kept in AccountData::mLoginState. */
enum LOGIN_STATE {
    LOGIN_STATE_LOGIN_YES = 0,
    LOGIN_STATE_LOGIN_NO = 1,
    LOGIN_STATE_NEED_REFRESH_TOKEN = 2,
    LOGIN_STATE_IS_LOGINING = 3,
    LOGIN_STATE_QUIT = 4,
    LOGIN_STATE_LOCK = 5,
    LOGIN_STATE_FREEAE = 6,
};

/** Values of LoginResult's IoT field; the library never sets it. */
enum LOGIN_IOT_TYPE {
    NO_IOT = 0,
    IS_IOT = 1,
    NEED_REAL_AUTH = 2,
};

/** The library's own result codes (0 and negative). */
enum LOGIN_ERR {
    LOGIN_SUCCESS = 0,
    LOGIN_FAIL = -1,
    LOGIN_ERR_NETWORK_FAIL = -2,
    LOGIN_ERR_LOGIN_IN_PROGRESS = -10087,
    LOGIN_ERR_OPERATION_RUNNING = -10086,
    LOGIN_ERR_RESBODY_EMATY = -10085,
    LOGIN_ERR_DECRYPT_BODY = -10084,
    LOGIN_ERR_PARSER_BODY = -10083,
    LOGIN_ERR_GET_QRCODE = -10081,
    LOGIN_ERR_AURHRECORDID_EMPTY = -10080,
    LOGIN_ERR_PROJECTRECORDID_EMPTY = -10079,
    LOGIN_ERR_GET_SMS_VERIFY_CODE = -10078,
    LOGIN_ERR_NOT_SET_AUTH = -10075,
    LOGIN_ERR_REFUSE_AUTH = -10074,
    LOGIN_ERR_TOKEN_ACCOUNT_EMPTY = -10073,
    LOGIN_ERR_ADD_ACCOUNT_TO_DB = -10072,
    LOGIN_ERR_GET_IMAGE_CODE_ERR = -10070,
    LOGIN_ERR_REFRESH_TOKEN = -10069,
    LOGIN_ERR_NEED_SHOW_IMAGE_CODE_CLOUD = -10065,
    LOGIN_ERR_TIMEOUT_QRCODE_INVALID = -10062,
    LOGIN_ERR_SIM_AUTH_TIMEOUT = -10061,
    LOGIN_ERR_SIM_AUTH_REFUSE = -10060,
    LOGIN_ERR_SIM_AUTH_ING = -10059,
};

/** The authentication service's result codes (positive) that the library names. */
enum CLOUD_LOGIN_CODE {
    CLOUD_LOGIN_CODE_SIM_NOT_SUPPORTED = 3002,
    CLOUD_LOGIN_CODE_PARAMETER_IS_EMPTY = 9101,
    CLOUD_LOGIN_CODE_PARAMETER_ILLEGAL = 9103,
    CLOUD_LOGIN_CODE_XML_ILLEGAL = 9104,
    CLOUD_LOGIN_CODE_IP_ILLEGAL = 9105,
    CLOUD_LOGIN_CODE_CLIENT_TYPE_ERR = 9106,
    CLOUD_LOGIN_CODE_IP_IN_BLACKLIST = 9107,
    CLOUD_LOGIN_CODE_REQUEST_FREQUENCY = 9108,
    CLOUD_LOGIN_CODE_REQUEST_FREQUENCY2 = 9109,
    CLOUD_LOGIN_CODE_REFUSE_IP_FLOW_CTRL = 9110,
    CLOUD_LOGIN_CODE_ACCOUNT_NOT_EXIST = 9430,
    CLOUD_LOGIN_CODE_ACCOUNT_INVALID = 9431,
    CLOUD_LOGIN_CODE_PASSWORD_ERR = 9432,
    CLOUD_LOGIN_CODE_CLIENT_VERSION_ERR = 9434,
    CLOUD_LOGIN_CODE_VERIFY_CODE_INVALID = 9435,
    CLOUD_LOGIN_CODE_FEATURE_NOT_SUBSCRIBED = 9436,
    CLOUD_LOGIN_CODE_VERIFY_CODE_ERR = 9439,
    CLOUD_LOGIN_CODE_DYNAMIC_PASSWORD_ERR = 9439,
    CLOUD_LOGIN_CODE_PWD_SIMPLE_PLEASE_RESET = 9440,
    CLOUD_LOGIN_CODE_VERIFY_CODE_ERR2 = 9441,
    CLOUD_LOGIN_CODE_VERIFY_CODE_TIMEOUT = 9442,
    CLOUD_LOGIN_CODE_REPEATED_MALICIOUS_LOGIN = 9445,
    CLOUD_LOGIN_CODE_BRUTE_FORCE_PWD_CRACKING = 9446,
    CLOUD_LOGIN_CODE_SHA256_PWD_EMPTY = 9447,
    CLOUD_LOGIN_CODE_PLEASE_DYNAMIC_PWD = 9448,
    CLOUD_LOGIN_CODE_FAILED_GET_ROUTE = 9501,
    CLOUD_LOGIN_CODE_UNKNOWN_CPID = 9502,
    CLOUD_LOGIN_CODE_OVER_FLOW_CONTROL = 9503,
    CLOUD_LOGIN_CODE_SYSTEM_SEND_FAILED = 9504,
    CLOUD_LOGIN_CODE_NAME_PWD_ERR = 200050401,
    CLOUD_LOGIN_CODE_NOT_OPEN = 200050407,
    CLOUD_LOGIN_CODE_UESR_NO_LOGIN_PASS_ID = 200050410,
    CLOUD_LOGIN_CODE_PASS_ID_NO_BIND_PHONE = 200050411,
    CLOUD_LOGIN_CODE_PASS_ID_NO_EXIST_OR_PWD_ERR = 200050412,
    CLOUD_LOGIN_CODE_PICTRUE_CODE_ERR = 200050422,
    CLOUD_LOGIN_CODE_USER_STATE_ILLEGALITY = 200050431,
    CLOUD_LOGIN_CODE_NOT_OPEN2 = 200050432,
    CLOUD_LOGIN_CODE_VERIFICATION_SEND_TO_OFTEN = 200050437,
    CLOUD_LOGIN_CODE_SERVER_FAIL = 200050500,
    CLOUD_LOGIN_CODE_LOGIN_FAIL_TO_MANY_SHOW_CODE = 200059504,
    CLOUD_LOGIN_CODE_USER_LOCK = 200059505,
    CLOUD_LOGIN_CODE_GET_CODE_REACH_LIMIT_THE_DAY = 200059508,
    CLOUD_LOGIN_CODE_VERIFICATION_CODE_UNCONFIRM = 200059511,
    CLOUD_LOGIN_CODE_CONTINUING_FIAL_SHOW_CODE = 200059512,
    CLOUD_LOGIN_CODE_GET_CODE_TO_MANY_PERUNIT_TIME_LOCK = 200059513,
    CLOUD_LOGIN_CODE_GET_CODE_REACH_THRESHOLD_VALUE_LOCK = 200059514,
    CLOUD_LOGIN_CODE_SAME_IP_GET_CODE_TO_MANY_LOCK = 200059515,
    CLOUD_LOGIN_CODE_OVERRANGGING_SHOW_CODE = 200059516,
    CLOUD_LOGIN_CODE_OVERRANGGING_LOCK = 200059518,
    CLOUD_LOGIN_CODE_ONT_IP_OVERRANGGING_SHOW_CODE = 200059519,
    CLOUD_LOGIN_CODE_ONT_IP_OVERRANGGINGLOCK = 200059520,
    CLOUD_LOGIN_CODE_FAIL_CODE_RIGHT_PWD_ERR_SHOW_CODE = 200059521,
    CLOUD_LOGIN_CODE_VERIFICATION_FAIL_REACHLIMIT = 200059522,
    CLOUD_LOGIN_CODE_NEED_SIM = 200059524,
    CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID = 200059525,
    CLOUD_LOGIN_CODE_PROTECT_USER = 200059526,
    CLOUD_LOGIN_CODE_RELOGIN_NO_ID_EXIST_OR_INVALID = 200059527,
    CLOUD_LOGIN_CODE_SIM_REQUEST_ERR = 200059529,
    CLOUD_LOGIN_CODE_REGION_PROTECT = 200059537,
    CLOUD_LOGIN_CODE_ACCOUNT_OR_PWD_ERR = 200059539,
    CLOUD_LOGIN_CODE_BLACKLISTED = 200059540,
    CLOUD_LOGIN_CODE_NOT_FIND_QRCODE = 200059541,
    CLOUD_LOGIN_CODE_TIMEOUT_QRCODE_INVALID = 200059542,
    CLOUD_LOGIN_CODE_QRCODE_NOT_SAME_WITH_LOGIN = 200059544,
    CLOUD_LOGIN_CODE_QRCODE_REQUEST_FREQUENCY = 200059545,
    CLOUD_LOGIN_CODE_FORCE_CHANGE_PWD = 200059546,
    CLOUD_LOGIN_CODE_QRCODE_BLACKLISTED = 200059547,
    CLOUD_LOGIN_CODE_QRCODE_NOT_AUTH = 200059548,
    CLOUD_LOGIN_CODE_REFUSE_QRCODE_AUTH = 200059549,
    CLOUD_LOGIN_CODE_VERIFY_SLIDER_CHECK_ERR = 200059552,
    CLOUD_LOGIN_CODE_VERIFY_SLIDER_TIMES_LIMIT = 200059553,
    CLOUD_LOGIN_CODE_NEED_VERIFY_SLIDER = 200059554,
    CLOUD_LOGIN_CODE_VERIFY_SLIDER_INVALID = 200059555,
    CLOUD_LOGIN_CODE_IS_IOT = 200059556,
    CLOUD_LOGIN_CODE_UNKNOW_IOT = 200059557,
    CLOUD_LOGIN_CODE_QUERYIOT_TIMEOUT = 200059558,
    CLOUD_LOGIN_CODE_REALAUTH_TIMEOUT = 200059559,
    CLOUD_LOGIN_CODE_REALAUTH_ERROR = 200059560,
    CLOUD_LOGIN_CODE_REALAUTH_SUCCESS = 200059561,
    CLOUD_ERR_USER_PASSWORD_NOT_SET = 200059577,
};

/** What a caller asks one operation with. Plain value type. */
class ACCOUNT_EXPORT LoginParam
{
public:
    MailAccount::LoginMode loginMode;
    LOGIN_PROTECT_TYPE protectType;
    VERIFYCODE_TYPE verifyType;
    QString account;
    QString password;
    QString smsVerifyCode;
    QString verifyCode;
    QString smsCheckRandom;
    QString protectRecordID;
    QString ssoPortToken;
    int provCode;
    QString deviceID;
    QString m_areaCode;
    QString m_provCode;

    LoginParam();
    LoginParam(const LoginParam&) = default;
    LoginParam(LoginParam&&) = default;
    LoginParam& operator=(const LoginParam&) = default;
    LoginParam& operator=(LoginParam&&) = default;
    ~LoginParam();
};

/**
 * One account as the library knows it. Plain value type; `mLoginState` is atomic so that the
 * state can be read and changed while other threads hold copies under other locks. Copying
 * takes the source's state with one atomic load (QAtomicInt's copy semantics); it converts
 * implicitly to and from int (acquire load / release store).
 */
class ACCOUNT_EXPORT AccountData
{
public:
    QString m_strUserId;
    QString mAccount;
    QString mShowName;
    QString mPwd;
    QString mShaPassword;
    QString mToken;
    QString mDeviceId;
    MailAccount::LoginMode mLoginMode;
    QString mSafeBoxPwd;
    QDateTime mTokenTime;
    qint64 mTokenValidTime;
    QAtomicInt mLoginState; ///< a LOGIN_STATE
    int mProvCode;
    int cutoverStatus;
    int belongsPlatform;
    int muserAssetFlag;
    QString userDomainId;
    QString mSafeBoxSessionID;
    QDateTime mSafeBoxSessionTime;
    qint64 mSafeBoxSessionValidTime;
    QDateTime lastLoginTime;
    QVector<RouterAddr> mRouterAddr;
    QString originalRouter;
    QString m_areaCode;
    QString m_provCode;

    /** mTokenTime and lastLoginTime are the construction time. */
    AccountData();
    AccountData(const AccountData&) = default;
    AccountData(AccountData&&) = default;
    AccountData& operator=(const AccountData&) = default;
    AccountData& operator=(AccountData&&) = default;
    ~AccountData();

    /** "phone" for an 11-digit mobile number, "mail" for a mail address, else "passid". */
    QString getCloudAccountType() const;
};

/** The images of a slide-puzzle captcha, text exactly as received. */
class ACCOUNT_EXPORT SlidePuzzle
{
public:
    QString puzzleImg;
    QString puzzleWidth;
    QString backGroundImg;
    QString picWidth;
    QString picHeight;
    QString picType;

    SlidePuzzle();
    SlidePuzzle(const SlidePuzzle&) = default;
    SlidePuzzle(SlidePuzzle&&) = default;
    SlidePuzzle& operator=(const SlidePuzzle&) = default;
    SlidePuzzle& operator=(SlidePuzzle&&) = default;
    ~SlidePuzzle();
};

/**
 * The outcome of one operation: a code stored as decimal text (library codes 0 and negative,
 * service codes positive), an English and a Chinese message, and the by-products a caller
 * may need next. Plain value type.
 */
class ACCOUNT_EXPORT LoginResult
{
public:
    LoginResult();
    LoginResult(const LoginResult&) = default;
    LoginResult(LoginResult&&) = default;
    LoginResult& operator=(const LoginResult&) = default;
    LoginResult& operator=(LoginResult&&) = default;
    ~LoginResult();

    /** Stores `resCode` in decimal; with `updateErrString` both messages come from the catalogue.
     */
    void setCode(qint64 resCode, bool updateErrString);
    /** Stores `resCode` unchanged (a code copied from a reply). */
    void setCode(const QString& resCode, bool updateErrString);
    QString getCode() const { return m_code; }
    /** The code as a 64-bit number; -1 when it is not one. */
    qint64 getNumCode() const;
    /** True when the code parses as a 32-bit integer equal to `resCode`. */
    bool compareCode(qint64 resCode) const;
    /** True when the code text equals `rescode` exactly. */
    bool compareCode(const QString& rescode) const;
    /** Replaces both messages from the catalogue for the current code. */
    void updateErrorString();

    /** "login successed" for code 0; else the message, or "(code)" when it is empty. */
    QString getErrorString() const;
    /** As getErrorString(), in Chinese. */
    QString getErrorStringCN() const;

    void setErrorString(const QString& s) { m_errorString = s; }
    void setErrorStringCN(const QString& s) { m_errorStringCN = s; }
    void setResBody(const QString& s) { m_resBody = s; }
    void setResData(const QString& s) { m_resData = s; }
    void setResHead(const QString& s) { m_resHead = s; }
    void setQRcodePath(const QString& s) { m_QRcodePath = s; }
    void setAuthRecordID(const QString& s) { m_authRecordID = s; }
    void setProtectRecordID(const QString& s) { m_protectRecordID = s; }
    void setAuthRecordIDInvalidTime(const QString& s) { m_authRecordIDInvalidTime = s; }
    void setProtectRecordIDInvalidTime(const QString& s) { m_protectRecordIDInvalidTime = s; }
    void setDeviceID(const QString& s) { m_deviceID = s; }
    void setLocalHostName(const QString& s) { m_localHostName = s; }
    void setRandom(const QString& s) { m_random = s; }
    void setSessionID(const QString& s) { m_sessionID = s; }
    void setTaskId(const QString& s) { m_taskId = s; }
    void setImageCode(const QByteArray& b) { m_imageCode = b; }
    void setSlidePuzzle(const SlidePuzzle& p) { m_slidePuzzle = p; }
    void setIot(const qint64& iot) { m_iotID = iot; }

    QString getResHead() const { return m_resHead; }
    QString getResBody() const { return m_resBody; }
    QString getResData() const { return m_resData; }
    QString getQRcodePath() const { return m_QRcodePath; }
    QString getDeviceID() const { return m_deviceID; }
    QString getLocalHostName() const { return m_localHostName; }
    QByteArray getImageCode() const { return m_imageCode; }
    QString getAuthRecordID() const { return m_authRecordID; }
    QString getProtectRecordID() const { return m_protectRecordID; }
    QString getAuthRecordIDInvalidTime() const { return m_authRecordIDInvalidTime; }
    QString getProtectRecordIDInvalidTime() const { return m_protectRecordIDInvalidTime; }
    QString getRandom() const { return m_random; }
    QString getSessionID() const { return m_sessionID; }
    SlidePuzzle getSlidePuzzle() const { return m_slidePuzzle; }
    QString getTaskId() const { return m_taskId; }
    qint64 getIot() const { return m_iotID; }

    /**
     * The catalogue's English text for `code`, or "unknown error"; empty for 0. Untranslated;
     * the Chinese message is QObject::tr() of it (9103 has a fixed Chinese text).
     */
    static QString catalogueText(int code);

private:
    QString m_code;
    QString m_errorString;
    QString m_errorStringCN;
    QString m_resBody;
    QString m_resData;
    QString m_resHead;
    QString m_QRcodePath;
    QString m_authRecordID;
    QString m_protectRecordID;
    QString m_authRecordIDInvalidTime;
    QString m_protectRecordIDInvalidTime;
    QString m_deviceID;
    QString m_localHostName;
    QByteArray m_imageCode;
    QString m_random;
    QString m_sessionID;
    SlidePuzzle m_slidePuzzle;
    QString m_taskId;
    qint64 m_iotID;
};

/**
 * Code, messages and record IDs for diagnostics. The reply body and decrypted data (they
 * carry tokens), the random, the QR session ID and the QR image path (proofs) are left out,
 * so this is safe for logs and test failures.
 */
ACCOUNT_EXPORT QDebug operator<<(QDebug dbg, const LoginResult& result);

} // namespace AccountLogin

// Registered by the library when it is loaded, under these names and the unqualified ones, so
// that hosts pass the records through queued signals and QVariant.
Q_DECLARE_METATYPE(AccountLogin::LoginParam)
Q_DECLARE_METATYPE(AccountLogin::AccountData)
Q_DECLARE_METATYPE(AccountLogin::LoginResult)

/**
 * Everything that depends on the deployment and the machine: environment, base addresses,
 * ports, keys, client identity and device descriptors. Built once per process on first use
 * (reads "WebPlatformEnvironment" and "SystemEnvironment" from the host settings and every
 * host name and key from the deployment); afterwards read without a lock. Only the three
 * group members change after construction. A missing deployment leaves the affected values
 * empty; construction never fails.
 */
class ACCOUNT_EXPORT AccountNetConfig : public Singleton<AccountNetConfig>
{
    friend class Singleton<AccountNetConfig>;

public:
    QString m_channelSrc;
    QString m_serverUrl;
    QString m_ssoKey;
    QString m_userAgent;
    QString m_deviceInfo;
    QString m_deviceInfoRemote;
    QString m_versionSource;
    QString m_clientVersion;
    QString m_cpid;
    QString m_clientType;
    QString m_deviceId;
    QString m_prettyProductName;
    QString m_nativeLanguageName;
    QString m_resolution;
    QString m_localHostName;
    int m_sslVersion = 0;
    int m_aasServerPort = 0;
    bool m_useSSL = false;
    QString m_deviceAuthorizeUrl;
    QString m_loginQRcodeAuthorizeUrl;
    QString m_memberCenterQRcodeUrl;
    QString m_memberCenterSource;
    QByteArray m_aesIV;
    QByteArray m_aesKey;
    QByteArray m_safeBoxKey;
    int m_systemEnvironment = 0;
    int m_webEnvironment = 0;
    QString m_recycleUrl;
    QString m_addressBookUrl;
    QString m_changePasswordUrl;
    QString m_velaroUrl;
    QString m_strGroupUrl;
    int m_nGroupPort = 0;
    bool m_bGroupUseSSL = false;
    QString m_loginUrl;
    int m_loginPort = 0;
    QString m_QueryUserDomainStatusUrl;

    /** Standard base64 (with padding, no line breaks) of the UTF-8 bytes of `text`. */
    QString QStrToBase64(QString text);

    QString m_deviceInfoBybase64;
    QString m_deviceInfoRemoteBybase64;
    QString m_ssoOldKey;

protected:
    AccountNetConfig();
    ~AccountNetConfig();
};
