// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The result catalogue as the service's users know it, shared by the English and the
// Chinese result suites.

#include <QtGlobal>

#include "accountbase.h"

// Two constant tables pair numeric login result codes with the English text that a LoginResult is
// expected to show for them, so suites for different languages can check the same rows. The CASE
// macro builds a row from a documented number, an enumerator of AccountLogin and a message.
// kCatalogue holds the codes that have a message of their own, kUncatalogued those that fall back
// to a common text. A suite loops over both tables while it fills its test data, then sets the
// row's code on a result and compares the texts it gets back. The tables are read-only, so nothing
// passes from one suite to another through them.
struct CatalogueCase
{
    // Typed in by hand instead of being taken from the enumerator, which makes it an independent
    // statement of the number. A suite hands it to LoginResult::setCode() and prints it in the
    // row's tag with %lld, which fits because Qt defines qint64 as long long. It can be negative,
    // and it is no unique key: 9439 stands in two rows.
    qint64 code; ///< the code as the service documents it
    // Holds what the enumerator is worth when the suite is compiled. Because code is written
    // separately, the two fields drift apart if the enumerator is renumbered: were
    // CLOUD_LOGIN_CODE_PASSWORD_ERR changed to 9433, code would still say 9432 and this field
    // 9433. The row for the unnamed code 123456 repeats its number here, since no enumerator
    // stands behind it.
    qint64 enumValue; ///< the library's enumerator for it
    // The enumerator's spelling as text, or a short description for the unnamed code. It belongs
    // in a row's tag because the number alone cannot tell rows apart: the two rows for 9439 differ
    // only by CLOUD_LOGIN_CODE_VERIFY_CODE_ERR and CLOUD_LOGIN_CODE_DYNAMIC_PASSWORD_ERR. It
    // points to a string literal, which lives as long as the program and must not be freed.
    const char* name;
    // Serves both as the expected message and as the key of its translation: the Chinese suite
    // compares it with getErrorString() and then passes the same text to QObject::tr(). A changed
    // comma, capital or blank therefore breaks the comparison, and the lookup as well. Keep it
    // within Latin-1, because the suite converts it with fromLatin1() and toLatin1(). For the rows
    // of kUncatalogued the suite expects "unknown error" and does not read this field.
    const char* english; ///< null: no catalogue entry
};

// Writes the enumerator once and uses it twice, as a value and as text, so the two cannot
// disagree. CASE(9432, CLOUD_LOGIN_CODE_PASSWORD_ERR, "password is wrong") becomes {9432,
// AccountLogin::CLOUD_LOGIN_CODE_PASSWORD_ERR, "CLOUD_LOGIN_CODE_PASSWORD_ERR", "password is
// wrong"}. The name must be spelled exactly as in the enumeration, odd spellings included, or the
// row does not compile. The values initialise the struct by position, so reordering the fields of
// CatalogueCase means reordering them here too.
#define CASE(code, name, english)                                                                  \
    {                                                                                              \
        code, AccountLogin::name, #name, english                                                   \
    }

// Rows stand in ascending order of code, which helps a reader find one; the suite walks them one
// after another and does not rely on the order. Different codes may share a text: 9107, 9108 and
// 9109 all read "account locked". Where a message spans several literals the compiler joins them
// without adding anything, so the blank at the end of a piece is part of the message. As an inline
// variable the table is one object for the whole program, even when several source files include
// this header.
inline const CatalogueCase kCatalogue[] = {
    CASE(-10087, LOGIN_ERR_LOGIN_IN_PROGRESS, "Another login of this account is in progress"),
    CASE(-10086, LOGIN_ERR_OPERATION_RUNNING,
        "Another operation of this login is running, try again when it ends"),
    CASE(-10085, LOGIN_ERR_RESBODY_EMATY, "login failed: network response body is null"),
    CASE(-10084, LOGIN_ERR_DECRYPT_BODY, "decryption failed"),
    CASE(-10083, LOGIN_ERR_PARSER_BODY, "failed to parse network data"),
    CASE(-10081, LOGIN_ERR_GET_QRCODE,
        "Untrusted device, failed to obtain authorization QR code, unable to authorize the device"),
    CASE(-10080, LOGIN_ERR_AURHRECORDID_EMPTY,
        "The device is not trusted and the authorization serial number is empty, unable to "
        "authorize the device"),
    CASE(-10079, LOGIN_ERR_PROJECTRECORDID_EMPTY,
        "Account login security protection Authentication ID is empty"),
    CASE(-10078, LOGIN_ERR_GET_SMS_VERIFY_CODE, "Failed to get SMS verification code"),
    CASE(-10075, LOGIN_ERR_NOT_SET_AUTH, "the master device is not yet authorized"),
    CASE(-10074, LOGIN_ERR_REFUSE_AUTH, "the master device refuses to authorize the device"),
    CASE(-10073, LOGIN_ERR_TOKEN_ACCOUNT_EMPTY,
        "Incomplete token or Account information obtained after logging in"),
    CASE(-10072, LOGIN_ERR_ADD_ACCOUNT_TO_DB, "Failed to add account"),
    CASE(-10070, LOGIN_ERR_GET_IMAGE_CODE_ERR, "Failed to pull graphic captcha"),
    CASE(-10069, LOGIN_ERR_REFRESH_TOKEN, "Refresh token fails"),
    CASE(-10065, LOGIN_ERR_NEED_SHOW_IMAGE_CODE_CLOUD, "Need to verify and cloud graphics code"),
    CASE(-10062, LOGIN_ERR_TIMEOUT_QRCODE_INVALID, "Timeout, QR code invalid"),
    CASE(-10061, LOGIN_ERR_SIM_AUTH_TIMEOUT, "Sim authentication timeout"),
    CASE(-10060, LOGIN_ERR_SIM_AUTH_REFUSE, "Sim login cancelled"),
    CASE(9107, CLOUD_LOGIN_CODE_IP_IN_BLACKLIST, "account locked"),
    CASE(9108, CLOUD_LOGIN_CODE_REQUEST_FREQUENCY, "account locked"),
    CASE(9109, CLOUD_LOGIN_CODE_REQUEST_FREQUENCY2, "account locked"),
    CASE(9430, CLOUD_LOGIN_CODE_ACCOUNT_NOT_EXIST, "Account no longer exists or password is wrong"),
    CASE(9431, CLOUD_LOGIN_CODE_ACCOUNT_INVALID, "Account no longer exists or password is wrong"),
    CASE(9432, CLOUD_LOGIN_CODE_PASSWORD_ERR, "password is wrong"),
    CASE(9434, CLOUD_LOGIN_CODE_CLIENT_VERSION_ERR, "The client version is not available"),
    CASE(9435, CLOUD_LOGIN_CODE_VERIFY_CODE_INVALID, "Verification code invalid"),
    CASE(9439, CLOUD_LOGIN_CODE_VERIFY_CODE_ERR, "the verification code is incorrect"),
    CASE(9439, CLOUD_LOGIN_CODE_DYNAMIC_PASSWORD_ERR, "the verification code is incorrect"),
    CASE(9440, CLOUD_LOGIN_CODE_PWD_SIMPLE_PLEASE_RESET,
        "The password is too simple, please reset it"),
    CASE(9441, CLOUD_LOGIN_CODE_VERIFY_CODE_ERR2, "The captcha is incorrect"),
    CASE(9442, CLOUD_LOGIN_CODE_VERIFY_CODE_TIMEOUT, "Captcha timeout"),
    CASE(9445, CLOUD_LOGIN_CODE_REPEATED_MALICIOUS_LOGIN, "Repeat malicious login"),
    CASE(200050401, CLOUD_LOGIN_CODE_NAME_PWD_ERR,
        "User does not exist or user password error, invalid"),
    CASE(200050407, CLOUD_LOGIN_CODE_NOT_OPEN, "The user has not opened the cloud service"),
    CASE(200050410, CLOUD_LOGIN_CODE_UESR_NO_LOGIN_PASS_ID, "The user has no login pass"),
    CASE(200050411, CLOUD_LOGIN_CODE_PASS_ID_NO_BIND_PHONE,
        "The pass is not tied to a cell phone number"),
    CASE(200050412, CLOUD_LOGIN_CODE_PASS_ID_NO_EXIST_OR_PWD_ERR,
        "The pass does not exist or password error"),
    CASE(200050422, CLOUD_LOGIN_CODE_PICTRUE_CODE_ERR, "Graphical validation error"),
    CASE(200050431, CLOUD_LOGIN_CODE_USER_STATE_ILLEGALITY, "Illegal user status"),
    CASE(200050432, CLOUD_LOGIN_CODE_NOT_OPEN2, "Account blocked"),
    CASE(200050437, CLOUD_LOGIN_CODE_VERIFICATION_SEND_TO_OFTEN,
        "SMS verification code sent frequently"),
    CASE(200050500, CLOUD_LOGIN_CODE_SERVER_FAIL, "Server operation failed"),
    CASE(200059504, CLOUD_LOGIN_CODE_LOGIN_FAIL_TO_MANY_SHOW_CODE,
        "Multiple logon failures require graphical verification code"),
    CASE(200059505, CLOUD_LOGIN_CODE_USER_LOCK, "Multiple logon failures, Account was locked."),
    CASE(200059508, CLOUD_LOGIN_CODE_GET_CODE_REACH_LIMIT_THE_DAY,
        "The number of times to get SMS verification code has reached the limit of the day"),
    CASE(200059511, CLOUD_LOGIN_CODE_VERIFICATION_CODE_UNCONFIRM,
        "Verification code has not been confirmed (ET registration, password reset process, "
        "upstream "
        "SMS has not yet arrived)"),
    CASE(200059512, CLOUD_LOGIN_CODE_CONTINUING_FIAL_SHOW_CODE, "Verification code error"),
    CASE(200059513, CLOUD_LOGIN_CODE_GET_CODE_TO_MANY_PERUNIT_TIME_LOCK,
        "Too many times of obtaining the verification code per unit time of the same account will "
        "be "
        "locked"),
    CASE(200059514, CLOUD_LOGIN_CODE_GET_CODE_REACH_THRESHOLD_VALUE_LOCK,
        "The threshold of SMS verification code is reached on the same account day"),
    CASE(200059515, CLOUD_LOGIN_CODE_SAME_IP_GET_CODE_TO_MANY_LOCK,
        "Too many times of obtaining captchas per unit time within the same IP will be locked"),
    CASE(200059516, CLOUD_LOGIN_CODE_OVERRANGGING_SHOW_CODE,
        "The same account unit time request too many display graphic verification code"),
    CASE(200059518, CLOUD_LOGIN_CODE_OVERRANGGING_LOCK, "Account locked"),
    CASE(200059519, CLOUD_LOGIN_CODE_ONT_IP_OVERRANGGING_SHOW_CODE,
        "Too many time requests for the same IP unit"),
    CASE(200059520, CLOUD_LOGIN_CODE_ONT_IP_OVERRANGGINGLOCK, "Account locked"),
    CASE(200059521, CLOUD_LOGIN_CODE_FAIL_CODE_RIGHT_PWD_ERR_SHOW_CODE,
        "Because the verification code is correct, the password is wrong, and the login fails, the "
        "graphic verification code verification shall be obtained"),
    CASE(200059522, CLOUD_LOGIN_CODE_VERIFICATION_FAIL_REACHLIMIT,
        "Captcha fails to reach upper limit, captcha fails"),
    CASE(200059524, CLOUD_LOGIN_CODE_NEED_SIM, "Require SIM authentication to log in"),
    CASE(200059525, CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID,
        "Untrusted devices, please authorize login"),
    CASE(200059526, CLOUD_LOGIN_CODE_PROTECT_USER, "Account login protection"),
    CASE(200059527, CLOUD_LOGIN_CODE_RELOGIN_NO_ID_EXIST_OR_INVALID,
        "Login authentication is invalid, please login again or get verification code"),
    CASE(200059529, CLOUD_LOGIN_CODE_SIM_REQUEST_ERR, "Failed to request SIM authentication"),
    CASE(200059537, CLOUD_LOGIN_CODE_REGION_PROTECT, "Other regions login protection"),
    CASE(200059539, CLOUD_LOGIN_CODE_ACCOUNT_OR_PWD_ERR,
        "Account no longer exists or password is wrong"),
    CASE(200059540, CLOUD_LOGIN_CODE_BLACKLISTED, "Account abnormality, please try again later"),
    CASE(200059541, CLOUD_LOGIN_CODE_NOT_FIND_QRCODE, "Not find qrcode info in cache"),
    CASE(200059542, CLOUD_LOGIN_CODE_TIMEOUT_QRCODE_INVALID, "Timeout, QR code invalid"),
    CASE(200059545, CLOUD_LOGIN_CODE_QRCODE_REQUEST_FREQUENCY,
        "Code scanning login is too frequent"),
    CASE(200059546, CLOUD_LOGIN_CODE_FORCE_CHANGE_PWD, "Need to change password"),
    CASE(200059547, CLOUD_LOGIN_CODE_QRCODE_BLACKLISTED,
        "The device has been scanned and logged in too many times, so it is added to the "
        "blacklist"),
    CASE(200059548, CLOUD_LOGIN_CODE_QRCODE_NOT_AUTH, "This qrcode not auth"),
    CASE(200059549, CLOUD_LOGIN_CODE_REFUSE_QRCODE_AUTH,
        "Code scanning login user refuses authorization"),
    CASE(200059552, CLOUD_LOGIN_CODE_VERIFY_SLIDER_CHECK_ERR,
        "Verification of login interface Slide Puzzle verification code failed"),
    CASE(200059553, CLOUD_LOGIN_CODE_VERIFY_SLIDER_TIMES_LIMIT,
        "The number of verification failures of the same sliding puzzle verification code in unit "
        "time exceeds the limit"),
    CASE(200059554, CLOUD_LOGIN_CODE_NEED_VERIFY_SLIDER, "Slide Puzzle verification required"),
    CASE(200059555, CLOUD_LOGIN_CODE_VERIFY_SLIDER_INVALID,
        "Slider Puzzle verification code is invalid"),
    CASE(200059556, CLOUD_LOGIN_CODE_IS_IOT,
        "Internet of things card number users are not allowed to register with Kestrelvault"),
    CASE(200059557, CLOUD_LOGIN_CODE_UNKNOW_IOT, "Unknown Internet of things card number user"),
    CASE(200059558, CLOUD_LOGIN_CODE_QUERYIOT_TIMEOUT,
        "Query whether the IOT network card user timed out"),
    CASE(200059559, CLOUD_LOGIN_CODE_REALAUTH_TIMEOUT, "User real name authentication timeout"),
    CASE(200059560, CLOUD_LOGIN_CODE_REALAUTH_ERROR, "User real name authentication failed"),
    CASE(200059577, CLOUD_ERR_USER_PASSWORD_NOT_SET, "user password not set"),
};

/** Named codes without a catalogue entry: they read "unknown error". */
inline const CatalogueCase kUncatalogued[] = {
    CASE(-1, LOGIN_FAIL, nullptr),
    CASE(-2, LOGIN_ERR_NETWORK_FAIL, nullptr),
    CASE(-10059, LOGIN_ERR_SIM_AUTH_ING, nullptr),
    CASE(3002, CLOUD_LOGIN_CODE_SIM_NOT_SUPPORTED, nullptr),
    CASE(9101, CLOUD_LOGIN_CODE_PARAMETER_IS_EMPTY, nullptr),
    CASE(9104, CLOUD_LOGIN_CODE_XML_ILLEGAL, nullptr),
    CASE(9105, CLOUD_LOGIN_CODE_IP_ILLEGAL, nullptr),
    CASE(9106, CLOUD_LOGIN_CODE_CLIENT_TYPE_ERR, nullptr),
    CASE(9110, CLOUD_LOGIN_CODE_REFUSE_IP_FLOW_CTRL, nullptr),
    CASE(9436, CLOUD_LOGIN_CODE_FEATURE_NOT_SUBSCRIBED, nullptr),
    CASE(9446, CLOUD_LOGIN_CODE_BRUTE_FORCE_PWD_CRACKING, nullptr),
    CASE(9447, CLOUD_LOGIN_CODE_SHA256_PWD_EMPTY, nullptr),
    CASE(9448, CLOUD_LOGIN_CODE_PLEASE_DYNAMIC_PWD, nullptr),
    CASE(9501, CLOUD_LOGIN_CODE_FAILED_GET_ROUTE, nullptr),
    CASE(9502, CLOUD_LOGIN_CODE_UNKNOWN_CPID, nullptr),
    CASE(9503, CLOUD_LOGIN_CODE_OVER_FLOW_CONTROL, nullptr),
    CASE(9504, CLOUD_LOGIN_CODE_SYSTEM_SEND_FAILED, nullptr),
    CASE(200059544, CLOUD_LOGIN_CODE_QRCODE_NOT_SAME_WITH_LOGIN, nullptr),
    CASE(200059561, CLOUD_LOGIN_CODE_REALAUTH_SUCCESS, nullptr),
    {123456, 123456, "an unnamed code", nullptr},
};
