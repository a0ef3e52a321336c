// SPDX-License-Identifier: BSD-3-Clause
#include "accountbase.h"

#include "accountclock.h"
#include "accountcommon.h"
#include "base/deployment.h"
#include "base/hostpaths.h"
#include "base/settingssingleton.h"
#include "hostoptional_p.h"

#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QSettings>

#include <utility>

namespace {

// Queued connections of Qt 5 copy only registered types; the unqualified names serve hosts
// that declare their signals after "using namespace AccountLogin".
template<typename T>
void registerRecord(const char* qualified, const char* plain)
{
    qRegisterMetaType<T>(qualified);
    qRegisterMetaType<T>(plain);
}

[[maybe_unused]] const bool g_recordsRegistered = [] {
    registerRecord<AccountLogin::LoginParam>("AccountLogin::LoginParam", "LoginParam");
    registerRecord<AccountLogin::AccountData>("AccountLogin::AccountData", "AccountData");
    registerRecord<AccountLogin::LoginResult>("AccountLogin::LoginResult", "LoginResult");
    qRegisterMetaType<MailAccount>("MailAccount");
    return true;
}();

} // namespace

namespace AccountLogin {

// Starts as a password login without login protection. provCode (a number) and m_provCode (a
// string) are two separate members and are initialised separately.
LoginParam::LoginParam()
    : loginMode(MailAccount::PasswordLoginMode)
    , protectType(NO_LOGIN_PROTECT)
    , verifyType(VERIFYCODE_TYPE_DEFAULT)
    , account(QStringLiteral(""))
    , password(QStringLiteral(""))
    , smsVerifyCode(QStringLiteral(""))
    , verifyCode(QStringLiteral(""))
    , smsCheckRandom(QStringLiteral(""))
    , protectRecordID(QStringLiteral(""))
    , provCode(0)
    , m_areaCode(QStringLiteral(""))
    , m_provCode(QStringLiteral(""))
{
}

LoginParam::~LoginParam() = default;

// The clock is read once: lastLoginTime copies mTokenTime, so both are equal in a new record.
// Members are initialised in the order the class declares them, so mTokenTime must stay declared
// before lastLoginTime, or the copy would read an unset value. A new record carries a current
// token time but is still in state LOGIN_NO, so the time alone does not show that a login took
// place.
AccountData::AccountData()
    : m_strUserId(QStringLiteral(""))
    , mPwd(QStringLiteral(""))
    , mShaPassword(QStringLiteral(""))
    , mLoginMode(MailAccount::PasswordLoginMode)
    , mTokenTime(accountclock::now())
    , mTokenValidTime(7200)
    , mLoginState(LOGIN_STATE_LOGIN_NO)
    , mProvCode(0)
    , cutoverStatus(20)
    , belongsPlatform(20)
    , muserAssetFlag(0)
    , userDomainId(QStringLiteral(""))
    , mSafeBoxSessionValidTime(0)
    , lastLoginTime(mTokenTime)
    , originalRouter(QStringLiteral(""))
{
}

AccountData::~AccountData() = default;

// Derives the type name from the form of mAccount on every call, so it follows a changed account
// name. The tests run from specific to general, and whatever is neither mail nor phone number
// counts as a passid.
QString AccountData::getCloudAccountType() const
{
    // Tested first, so a name with an '@' is a mail account whatever stands before it; a number
    // followed by '@' and a domain never reaches the phone test.
    if (mAccount.contains(QLatin1Char('@'))) {
        return QStringLiteral("mail");
    }
    if (AccountCommon::isPhoneNumber(mAccount)) {
        return QStringLiteral("phone");
    }
    return QStringLiteral("passid");
}

SlidePuzzle::SlidePuzzle() = default;
SlidePuzzle::~SlidePuzzle() = default;

namespace {

// English texts as the service's users know them; the Chinese side comes from the host's
// translation catalogue (context "QObject"). 9103 is handled apart: its Chinese text is fixed.
const QHash<int, const char*>& catalogue()
{
    // Built on the first call and shared by all later ones; the language makes that first
    // initialisation thread-safe. QT_TRANSLATE_NOOP leaves each literal unchanged and only marks
    // it for the translation tools. The English text is therefore also the key of its Chinese
    // translation: rewording an entry here without the catalogue loses the translation. Keep the
    // texts in Latin-1, since they are converted with fromLatin1() and toLatin1() on the way to
    // tr().
    static const QHash<int, const char*> table {
        {-10087, QT_TRANSLATE_NOOP("QObject", "Another login of this account is in progress")},
        {-10086,
            QT_TRANSLATE_NOOP(
                "QObject", "Another operation of this login is running, try again when it ends")},
        {-10085, QT_TRANSLATE_NOOP("QObject", "login failed: network response body is null")},
        {-10084, QT_TRANSLATE_NOOP("QObject", "decryption failed")},
        {-10083, QT_TRANSLATE_NOOP("QObject", "failed to parse network data")},
        {-10081,
            QT_TRANSLATE_NOOP("QObject",
                "Untrusted device, failed to obtain authorization QR code, unable to authorize the "
                "device")},
        {-10080,
            QT_TRANSLATE_NOOP("QObject",
                "The device is not trusted and the authorization serial number is empty, unable to "
                "authorize the device")},
        {-10079,
            QT_TRANSLATE_NOOP(
                "QObject", "Account login security protection Authentication ID is empty")},
        {-10078, QT_TRANSLATE_NOOP("QObject", "Failed to get SMS verification code")},
        {-10075, QT_TRANSLATE_NOOP("QObject", "the master device is not yet authorized")},
        {-10074, QT_TRANSLATE_NOOP("QObject", "the master device refuses to authorize the device")},
        {-10073,
            QT_TRANSLATE_NOOP(
                "QObject", "Incomplete token or Account information obtained after logging in")},
        {-10072, QT_TRANSLATE_NOOP("QObject", "Failed to add account")},
        {-10070, QT_TRANSLATE_NOOP("QObject", "Failed to pull graphic captcha")},
        {-10069, QT_TRANSLATE_NOOP("QObject", "Refresh token fails")},
        {-10065, QT_TRANSLATE_NOOP("QObject", "Need to verify and cloud graphics code")},
        {-10062, QT_TRANSLATE_NOOP("QObject", "Timeout, QR code invalid")},
        {-10061, QT_TRANSLATE_NOOP("QObject", "Sim authentication timeout")},
        {-10060, QT_TRANSLATE_NOOP("QObject", "Sim login cancelled")},
        {9107, QT_TRANSLATE_NOOP("QObject", "account locked")},
        {9108, QT_TRANSLATE_NOOP("QObject", "account locked")},
        {9109, QT_TRANSLATE_NOOP("QObject", "account locked")},
        {9430, QT_TRANSLATE_NOOP("QObject", "Account no longer exists or password is wrong")},
        {9431, QT_TRANSLATE_NOOP("QObject", "Account no longer exists or password is wrong")},
        {9432, QT_TRANSLATE_NOOP("QObject", "password is wrong")},
        {9434, QT_TRANSLATE_NOOP("QObject", "The client version is not available")},
        {9435, QT_TRANSLATE_NOOP("QObject", "Verification code invalid")},
        {9439, QT_TRANSLATE_NOOP("QObject", "the verification code is incorrect")},
        {9440, QT_TRANSLATE_NOOP("QObject", "The password is too simple, please reset it")},
        {9441, QT_TRANSLATE_NOOP("QObject", "The captcha is incorrect")},
        {9442, QT_TRANSLATE_NOOP("QObject", "Captcha timeout")},
        {9445, QT_TRANSLATE_NOOP("QObject", "Repeat malicious login")},
        {200050401,
            QT_TRANSLATE_NOOP("QObject", "User does not exist or user password error, invalid")},
        {200050407, QT_TRANSLATE_NOOP("QObject", "The user has not opened the cloud service")},
        {200050410, QT_TRANSLATE_NOOP("QObject", "The user has no login pass")},
        {200050411, QT_TRANSLATE_NOOP("QObject", "The pass is not tied to a cell phone number")},
        {200050412, QT_TRANSLATE_NOOP("QObject", "The pass does not exist or password error")},
        {200050422, QT_TRANSLATE_NOOP("QObject", "Graphical validation error")},
        {200050431, QT_TRANSLATE_NOOP("QObject", "Illegal user status")},
        {200050432, QT_TRANSLATE_NOOP("QObject", "Account blocked")},
        {200050437, QT_TRANSLATE_NOOP("QObject", "SMS verification code sent frequently")},
        {200050500, QT_TRANSLATE_NOOP("QObject", "Server operation failed")},
        {200059504,
            QT_TRANSLATE_NOOP(
                "QObject", "Multiple logon failures require graphical verification code")},
        {200059505, QT_TRANSLATE_NOOP("QObject", "Multiple logon failures, Account was locked.")},
        {200059508,
            QT_TRANSLATE_NOOP("QObject",
                "The number of times to get SMS verification code has reached the limit of the "
                "day")},
        {200059511,
            QT_TRANSLATE_NOOP("QObject",
                "Verification code has not been confirmed (ET registration, password reset "
                "process, upstream SMS has not yet arrived)")},
        {200059512, QT_TRANSLATE_NOOP("QObject", "Verification code error")},
        {200059513,
            QT_TRANSLATE_NOOP("QObject",
                "Too many times of obtaining the verification code per unit time of the same "
                "account will be locked")},
        {200059514,
            QT_TRANSLATE_NOOP("QObject",
                "The threshold of SMS verification code is reached on the same account day")},
        {200059515,
            QT_TRANSLATE_NOOP("QObject",
                "Too many times of obtaining captchas per unit time within the same IP will be "
                "locked")},
        {200059516,
            QT_TRANSLATE_NOOP("QObject",
                "The same account unit time request too many display graphic verification code")},
        {200059518, QT_TRANSLATE_NOOP("QObject", "Account locked")},
        {200059519, QT_TRANSLATE_NOOP("QObject", "Too many time requests for the same IP unit")},
        {200059520, QT_TRANSLATE_NOOP("QObject", "Account locked")},
        {200059521,
            QT_TRANSLATE_NOOP("QObject",
                "Because the verification code is correct, the password is wrong, and the login "
                "fails, the graphic verification code verification shall be obtained")},
        {200059522,
            QT_TRANSLATE_NOOP("QObject", "Captcha fails to reach upper limit, captcha fails")},
        {200059524, QT_TRANSLATE_NOOP("QObject", "Require SIM authentication to log in")},
        {200059525, QT_TRANSLATE_NOOP("QObject", "Untrusted devices, please authorize login")},
        {200059526, QT_TRANSLATE_NOOP("QObject", "Account login protection")},
        {200059527,
            QT_TRANSLATE_NOOP("QObject",
                "Login authentication is invalid, please login again or get verification code")},
        {200059529, QT_TRANSLATE_NOOP("QObject", "Failed to request SIM authentication")},
        {200059537, QT_TRANSLATE_NOOP("QObject", "Other regions login protection")},
        {200059539, QT_TRANSLATE_NOOP("QObject", "Account no longer exists or password is wrong")},
        {200059540, QT_TRANSLATE_NOOP("QObject", "Account abnormality, please try again later")},
        {200059541, QT_TRANSLATE_NOOP("QObject", "Not find qrcode info in cache")},
        {200059542, QT_TRANSLATE_NOOP("QObject", "Timeout, QR code invalid")},
        {200059545, QT_TRANSLATE_NOOP("QObject", "Code scanning login is too frequent")},
        {200059546, QT_TRANSLATE_NOOP("QObject", "Need to change password")},
        {200059547,
            QT_TRANSLATE_NOOP("QObject",
                "The device has been scanned and logged in too many times, so it is added to the "
                "blacklist")},
        {200059548, QT_TRANSLATE_NOOP("QObject", "This qrcode not auth")},
        {200059549, QT_TRANSLATE_NOOP("QObject", "Code scanning login user refuses authorization")},
        {200059552,
            QT_TRANSLATE_NOOP("QObject",
                "Verification of login interface Slide Puzzle verification code failed")},
        {200059553,
            QT_TRANSLATE_NOOP("QObject",
                "The number of verification failures of the same sliding puzzle verification code "
                "in unit time exceeds the limit")},
        {200059554, QT_TRANSLATE_NOOP("QObject", "Slide Puzzle verification required")},
        {200059555, QT_TRANSLATE_NOOP("QObject", "Slider Puzzle verification code is invalid")},
        {200059556,
            QT_TRANSLATE_NOOP("QObject",
                "Internet of things card number users are not allowed to register with "
                "Kestrelvault")},
        {200059557, QT_TRANSLATE_NOOP("QObject", "Unknown Internet of things card number user")},
        {200059558,
            QT_TRANSLATE_NOOP("QObject", "Query whether the IOT network card user timed out")},
        {200059559, QT_TRANSLATE_NOOP("QObject", "User real name authentication timeout")},
        {200059560, QT_TRANSLATE_NOOP("QObject", "User real name authentication failed")},
        {200059577, QT_TRANSLATE_NOOP("QObject", "user password not set")},
    };
    return table;
}

// Stands in for every non-zero code the table does not list. It is marked for translation like the
// entries, so the Chinese side can have it too.
const char kUnknownError[] = QT_TRANSLATE_NOOP("QObject", "unknown error");
// Serves both languages: returned as it stands in English and used as the translation key in
// Chinese. Any change of wording has to be made in the translation catalogue as well.
const char kLoginSucceeded[] = QT_TRANSLATE_NOOP("QObject", "login successed");

} // namespace

// Until a code is set the result holds "-1", the same number getNumCode() gives for a code it
// cannot read.
LoginResult::LoginResult()
    : m_code(QStringLiteral("-1"))
    , m_errorString(QStringLiteral(""))
    , m_errorStringCN(QStringLiteral(""))
    , m_resBody(QStringLiteral(""))
    , m_resData(QStringLiteral(""))
    , m_resHead(QStringLiteral(""))
    , m_iotID(NO_IOT)
{
}

LoginResult::~LoginResult() = default;

// Formats the number in decimal and passes it on, so both overloads store the code and refresh the
// texts in the same way.
void LoginResult::setCode(qint64 resCode, bool updateErrString)
{
    setCode(QString::number(resCode), updateErrString);
}

// Stores the code unchecked, even when it is not a number. With updateErrString false the two
// texts stay as they were and may then describe an earlier code; pass false only when the texts
// are meant to be kept.
void LoginResult::setCode(const QString& resCode, bool updateErrString)
{
    m_code = resCode;
    if (updateErrString) {
        updateErrorString();
    }
}

// Returns -1 when the code is empty, not a number or too large for 64 bits. A real "-1" gives the
// same value, so callers cannot tell the two apart here.
qint64 LoginResult::getNumCode() const
{
    bool ok = false;
    const qint64 value = m_code.toLongLong(&ok, 10);
    return ok ? value : -1;
}

// Compares by value, and a code that is not a number matches nothing. With the code "abc",
// getNumCode() returns -1 but compareCode(-1) is false. The listed codes fit an int: the largest,
// 200059577, is well below 2147483647.
bool LoginResult::compareCode(qint64 resCode) const
{
    bool ok = false;
    const int value = m_code.toInt(&ok, 10);
    return ok && value == resCode;
}

// Compares the text exactly, unlike the numeric overload: a stored "05" equals the number 5 there
// but not the string "5" here.
bool LoginResult::compareCode(const QString& rescode) const
{
    return m_code == rescode;
}

// The English text for a code: none for 0, a fixed one for the illegal-parameter code, otherwise
// the table's entry. For example 9432 gives "password is wrong", while an unlisted 12345 gives
// "unknown error".
QString LoginResult::catalogueText(int code)
{
    if (code == 0) {
        return QString();
    }
    if (code == CLOUD_LOGIN_CODE_PARAMETER_ILLEGAL) {
        return QStringLiteral("Account is wrong");
    }
    // constFind() is used instead of operator[] or value() so that a missing code is told apart by
    // the end iterator and replaced by the generic text.
    const auto it = catalogue().constFind(code);
    return QString::fromLatin1(it == catalogue().constEnd() ? kUnknownError : it.value());
}

// Rebuilds both texts from m_code. The Chinese one is translated now and stored, so a translator
// installed later does not change it until the next refresh.
void LoginResult::updateErrorString()
{
    bool ok = false;
    int code = m_code.toInt(&ok, 10);
    // A code that is not a number, or does not fit an int, is treated like 0 and clears both
    // texts. The getters then show the raw code: "abc" ends up as "(abc)" and "3000000000" as
    // "(3000000000)", where a listed code would show its text.
    if (!ok) {
        code = 0;
    }
    if (code == 0) {
        m_errorString = QStringLiteral("");
        m_errorStringCN = QStringLiteral("");
        return;
    }
    m_errorString = catalogueText(code);
    // This code has its own Chinese text, which does not go through the translator and is the same
    // whether or not one is installed. It must return here, or the line below would overwrite it.
    if (code == CLOUD_LOGIN_CODE_PARAMETER_ILLEGAL) {
        m_errorStringCN = QString::fromUtf8("请输入正确的手机号");
        return;
    }
    // The English text just chosen is the look-up key, so it has to be set first. When no
    // translation is installed, tr() returns its source and the Chinese text equals the English
    // one. The temporary byte array lives until the end of this statement, long enough for the
    // call.
    m_errorStringCN = QObject::tr(m_errorString.toLatin1().constData());
}

// Success is decided by the code before any stored text is looked at, so a text kept from an
// earlier failure does not show after a success. Without a text the code itself is returned in
// parentheses, so a failure is never reported as an empty string.
QString LoginResult::getErrorString() const
{
    if (compareCode(LOGIN_SUCCESS)) {
        return QString::fromLatin1(kLoginSucceeded);
    }
    if (!m_errorString.isEmpty()) {
        return m_errorString;
    }
    return QLatin1Char('(') + m_code + QLatin1Char(')');
}

// Follows the same order as getErrorString(). The success text is translated at each call, while a
// failure text was translated when the code was set.
QString LoginResult::getErrorStringCN() const
{
    if (compareCode(LOGIN_SUCCESS)) {
        return QObject::tr(kLoginSucceeded);
    }
    if (!m_errorStringCN.isEmpty()) {
        return m_errorStringCN;
    }
    return QLatin1Char('(') + m_code + QLatin1Char(')');
}

// Writes the code, both texts and whichever identifiers are set. The reply's body, data and head
// are not written.
QDebug operator<<(QDebug dbg, const LoginResult& result)
{
    // Copies of a QDebug share one stream, so nospace() would also change the caller's output. The
    // saver restores the spacing and quoting settings when this function returns.
    QDebugStateSaver saver(dbg);
    dbg.nospace() << "LoginResult(code=" << result.getCode() << ", en=" << result.getErrorString()
                  << ", cn=" << result.getErrorStringCN();
    if (!result.getAuthRecordID().isEmpty()) {
        dbg << ", authRecordID=" << result.getAuthRecordID();
    }
    if (!result.getProtectRecordID().isEmpty()) {
        dbg << ", protectRecordID=" << result.getProtectRecordID();
    }
    // The QR session ID is the proof a QR login polls with, and that login's image path
    // carries it as its file name: say only that they are there.
    if (!result.getQRcodePath().isEmpty()) {
        dbg << ", QRcodePath set";
    }
    if (!result.getSessionID().isEmpty()) {
        dbg << ", sessionID set";
    }
    if (!result.getTaskId().isEmpty()) {
        dbg << ", taskId=" << result.getTaskId();
    }
    dbg << ')';
    return dbg;
}

} // namespace AccountLogin

namespace {

// Adds the "hosts/" prefix, so the address tables hold short keys: "webPortal" is read from
// "hosts/webPortal". The sso keys in the service rows do not pass through here and carry their
// full path.
QString host(const char* key)
{
    return Deployment::value(QStringLiteral("hosts/") + QLatin1String(key));
}

/**
 * scheme://host[:port]path. A deployment host may carry its own port (the loopback test
 * service does); that one wins over the environment's fixed port, which would otherwise
 * make the authority unparseable.
 */
QString makeUrl(const char* scheme, const QString& hostName, int port, const char* path)
{
    // A missing deployment value is logged by Deployment; a half address would only hide it.
    if (hostName.isEmpty()) {
        return QString();
    }
    QString url = QLatin1String(scheme) + QLatin1String("://") + hostName;
    // A port is present when the last ':' comes after the last ']'. In "host:8443" the colon is at
    // 4 and the bracket search gives -1, so there is one. A plain name gives -1 for both and has
    // none. In a bracketed IPv6 host without a port the last colon lies inside the brackets, so
    // its colons are not mistaken for a port.
    const bool hostHasPort
        = hostName.lastIndexOf(QLatin1Char(':')) > hostName.lastIndexOf(QLatin1Char(']'));
    if (port > 0 && !hostHasPort) {
        url += QLatin1Char(':') + QString::number(port);
    }
    return url + QLatin1String(path);
}

/** One address of the configuration: a deployment host with a fixed port (0: none) and path. */
struct Address
{
    // The defaults let a table write {} for "no address": host stays null, which url() and the
    // page selection in AccountNetConfig both test for.
    const char* scheme = nullptr;
    const char* host = nullptr; // a key under hosts/ in the deployment; none: no address
    int port = 0;
    const char* path = "";
};

// Gives an empty string both for an address without a host key and for a key whose deployment
// value is empty. The null test comes first because host() needs a real key to build its look-up
// path.
QString url(const Address& a)
{
    return a.host ? makeUrl(a.scheme, host(a.host), a.port, a.path) : QString();
}

/** The web pages, by web environment: production (0) or test (any other value). */
struct WebPages
{
    // The tables below fill these by position. All four have the same type, so the compiler would
    // not notice a changed order; the pages would simply be swapped.
    Address velaro, recycle, changePassword, addressBook;
};

const WebPages kProductionPages {{"https", "webPortal", 0, "/w/#/main"},
    {"https", "webPortal", 0, "/w/#/recyclebin"}, {"https", "webPortal", 0, "/w/#/resetPassword"},
    {"https", "webPortal", 0, "/w/#/addressBook"}};
const WebPages kTestPages {{"https", "testPortal", 0, "/viewtest/tarvexweb/#/main"},
    {"https", "testPortal", 0, "/viewtest/tarvexweb/#/recyclebin"},
    {"https", "testPortal", 0, "/viewtest/tarvexweb/#/resetPassword"},
    {"https", "testPortal", 0, "/viewtest/tarvexweb/#/addressBook"}};

/** The service side, by system environment. */
struct ServiceEnvironment
{
    // Unique in the table, because the look-up stops at the first match.
    int id; // the SystemEnvironment setting; the first row serves every unlisted value
    // Complete deployment keys, "keys/" included, handed to Deployment as they are.
    const char* ssoKey;
    const char* ssoOldKey;
    bool useSSL;
    Address deviceAuthorize, loginQRcode, memberCenter;
    Address recycle, changePassword; // none: the web environment's pages
    Address server;
    // Kept apart from the address: the server addresses in the table have port 0, so their URL
    // carries no port of its own and the number is published in m_aasServerPort. Row 11, for
    // instance, yields a URL without 2117 and the port 2117 beside it.
    int aasServerPort;
    Address login;
    // The login port is likewise published by itself in m_loginPort; row 11 is the one that also
    // writes its 443 into the login address.
    int loginPort;
    Address status;
};

// The parts shared by the test rows, copied into kEnvironments and so defined before it. A change
// reaches several environments at once: row 11 uses all six, row 22 has its own recycle and
// change-password pages, and row 33 has no status address.
const Address kTestDeviceAuthorize {"http", "deviceAuthPortalTest", 0, "/portal/app/launch.html"};
const Address kTestLoginQRcode {"http", "webPortal", 0, "/home/login"};
const Address kTestMemberCenter {"http", "memberCentreTest", 12630, "/vip/auth"};
const Address kTestRecycle {"http", "testPortal", 0, "/viewtest/tarvexweb/#/recyclebin"};
const Address kTestChangePassword {"http", "testPortal", 0, "/viewtest/tarvexweb/#/resetPassword"};
const Address kTestStatus {"https", "testPortal", 0, "/dev/globalHealth"};

// One field a line, in the order of ServiceEnvironment.
const ServiceEnvironment kEnvironments[] = {
    {
        0,
        "keys/ssoKeyProduction",
        "keys/ssoOldKeyProduction",
        true,
        {"https", "deviceAuthPortal", 7071, "/portal/app/launch.html"},
        {"https", "webPortal", 0, "/w/#/qrcLogin"},
        {"https", "memberCentre", 0, "/vip/"},
        {}, // recycle and change-password pages: the web environment's
        {},
        {"https", "authProduction", 0, ""},
        443,
        {"https", "userService", 0, ""},
        443,
        {"https", "status", 0, "/globalHealth"},
    },
    {
        22,
        "keys/ssoKeyTest",
        "keys/ssoOldKeyTest",
        false,
        kTestDeviceAuthorize,
        kTestLoginQRcode,
        kTestMemberCenter,
        {"http", "testPortal", 0, "/viewtest/tarvexwebtiyan/#/recyclebin"},
        {"http", "testPortal", 0, "/viewtest/tarvexwebtiyan/#/resetPassword"},
        {"https", "testPortal", 0, "/user/aas"},
        443,
        {"https", "testPortal", 0, "/user-test"},
        443,
        kTestStatus,
    },
    {
        11,
        "keys/ssoKeyTest",
        "keys/ssoOldKeyTest",
        false,
        kTestDeviceAuthorize,
        kTestLoginQRcode,
        kTestMemberCenter,
        kTestRecycle,
        kTestChangePassword,
        {"http", "authTest", 0, ""},
        2117,
        {"https", "testPortal", 443, "/user-dev"},
        443,
        kTestStatus,
    },
    // No login or status address: only the XML service is reachable here.
    {
        33,
        "keys/ssoKeyTest",
        "keys/ssoOldKeyTest",
        false,
        kTestDeviceAuthorize,
        kTestLoginQRcode,
        kTestMemberCenter,
        kTestRecycle,
        kTestChangePassword,
        {"http", "authTest", 0, ""},
        4705,
        {},
        0,
        {},
    },
};

// Finds the row for a setting by a linear scan. A value such as 5 matches nothing and gets row 0,
// so production must remain the first element whatever else is added. The reference points into a
// constant table and stays valid while the program runs.
const ServiceEnvironment& serviceEnvironment(int id)
{
    for (const ServiceEnvironment& e : kEnvironments) {
        if (e.id == id) {
            return e;
        }
    }
    return kEnvironments[0];
}

} // namespace

AccountNetConfig::AccountNetConfig()
{
    SettingsSingleton* settings = SettingsSingleton::instance();
    m_webEnvironment
        = settings->getValue(QStringLiteral("WebPlatformEnvironment"), true, 0).toInt();
    m_systemEnvironment = settings->getValue(QStringLiteral("SystemEnvironment"), true, 0).toInt();

    const WebPages& pages = m_webEnvironment != 0 ? kTestPages : kProductionPages;
    const ServiceEnvironment& env = serviceEnvironment(m_systemEnvironment);
    m_velaroUrl = url(pages.velaro);
    m_addressBookUrl = url(pages.addressBook);
    m_recycleUrl = url(env.recycle.host ? env.recycle : pages.recycle);
    m_changePasswordUrl = url(env.changePassword.host ? env.changePassword : pages.changePassword);

    m_ssoKey = Deployment::value(QLatin1String(env.ssoKey));
    m_ssoOldKey = Deployment::value(QLatin1String(env.ssoOldKey));
    m_useSSL = env.useSSL;
    m_deviceAuthorizeUrl = url(env.deviceAuthorize);
    m_loginQRcodeAuthorizeUrl = url(env.loginQRcode);
    m_memberCenterQRcodeUrl = url(env.memberCenter);
    m_serverUrl = url(env.server);
    m_aasServerPort = env.aasServerPort;
    m_loginUrl = url(env.login);
    m_loginPort = env.loginPort;
    m_QueryUserDomainStatusUrl = url(env.status);

    m_aesIV = Deployment::bytes(QStringLiteral("keys/aesIV"));
    m_aesKey = Deployment::bytes(QStringLiteral("keys/aesKey"));
    m_safeBoxKey = Deployment::bytes(QStringLiteral("keys/safeBoxKey"));
    m_sslVersion = 6;
    m_channelSrc = QStringLiteral("10249700");
    m_clientType = QStringLiteral("905");
    m_cpid = QStringLiteral("525");

    m_prettyProductName = AccountCommon::getPrettyProductName();
    m_deviceId = AccountCommon::getMachineUniqueId();
    m_versionSource = AccountCommon::getVersionSource();
    m_resolution = AccountCommon::getResolution();
    m_nativeLanguageName = AccountCommon::getNativeLanguageName();
    m_nativeLanguageName.replace(
        QStringLiteral("\u7b80\u4f53\u4e2d\u6587"), QObject::tr("Chinese (Simplified)"));
    m_clientVersion = AccountCommon::getVersion();
    if (m_clientVersion.isEmpty()) {
        m_clientVersion = QStringLiteral("1.0.0");
    }
    m_localHostName = AccountCommon::getLocalHostName();
    m_memberCenterSource = QStringLiteral("10021");
    if (m_localHostName.isEmpty()) {
        m_localHostName
            = m_prettyProductName.isEmpty() ? QStringLiteral("PC") : m_prettyProductName;
    }

    const QString head = QLatin1String("||40|") + m_clientVersion + QLatin1String("|PC|")
        + QStrToBase64(m_localHostName) + QLatin1Char('|') + m_deviceId;
    const QString tail = QLatin1String("|| ") + m_prettyProductName + QLatin1Char('|')
        + m_resolution + QLatin1Char('|') + QStrToBase64(m_nativeLanguageName)
        + QLatin1String("|||");
    m_deviceInfo = head + tail;
    m_deviceInfoRemote = head + QLatin1String("-ENDIN") + tail;
    m_deviceInfoBybase64 = m_deviceInfo;
    m_deviceInfoRemoteBybase64 = m_deviceInfoRemote;

    QSettings machine(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("kestrelvault"),
        QStringLiteral("machineid"));
    // The machine id's file (getMachineUniqueId() above said why when it is not used).
    if (hostoptional::checkPrivateDir(QFileInfo(machine.fileName()).absolutePath()).isEmpty()
        && hostoptional::preparePrivateFile(machine.fileName()).isEmpty()) {
        const QString systemVersion = QString::fromStdString(AccountCommon::getSystemVersion());
        // Rewritten only when it changed: a write (lock file, fsync, rename) is on the way of
        // every start's first request.
        if (machine.value(QStringLiteral("deviceinfo")).toString() != m_deviceInfoRemote
            || machine.value(QStringLiteral("systemVersion")).toString() != systemVersion) {
            machine.setValue(QStringLiteral("deviceinfo"), m_deviceInfoRemote);
            machine.setValue(QStringLiteral("systemVersion"), systemVersion);
            machine.sync();
        }
    }
}

AccountNetConfig::~AccountNetConfig() = default;

// Encodes the UTF-8 bytes, so names in any script are kept. The result is plain ASCII, which makes
// fromLatin1() exact. "PC" becomes "UEM=", and an empty text stays empty.
QString AccountNetConfig::QStrToBase64(QString text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}
