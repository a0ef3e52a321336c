// SPDX-License-Identifier: BSD-3-Clause
#include "accountsession.h"

#include "accountinterface.h"
#include "accountnet_p.h"

#include <QMetaObject>

using namespace AccountLogin;

namespace {

/** Refusals whose answer is a captcha the library did not fetch itself. */
bool wantsCaptcha(qint64 code)
{
    switch (code) {
    case CLOUD_LOGIN_CODE_LOGIN_FAIL_TO_MANY_SHOW_CODE:
    case CLOUD_LOGIN_CODE_CONTINUING_FIAL_SHOW_CODE:
    case CLOUD_LOGIN_CODE_OVERRANGGING_SHOW_CODE:
    case CLOUD_LOGIN_CODE_ONT_IP_OVERRANGGING_SHOW_CODE:
    case CLOUD_LOGIN_CODE_FAIL_CODE_RIGHT_PWD_ERR_SHOW_CODE:
    case CLOUD_LOGIN_CODE_PICTRUE_CODE_ERR:
    case CLOUD_LOGIN_CODE_VERIFY_SLIDER_CHECK_ERR:
    case CLOUD_LOGIN_CODE_VERIFY_SLIDER_INVALID:
        return true;
    default:
        return false;
    }
}

bool qrExpired(qint64 code)
{
    return code == LOGIN_ERR_TIMEOUT_QRCODE_INVALID
        || code == CLOUD_LOGIN_CODE_TIMEOUT_QRCODE_INVALID;
}

} // namespace

AccountSession::AccountSession(QObject* parent)
    : QObject(parent)
{
    // Hosts may connect these signals across threads.
    qRegisterMetaType<LoginResult>("AccountLogin::LoginResult");
    qRegisterMetaType<AccountData>("AccountLogin::AccountData");
    m_pollTimer.setInterval(1000);
    m_resendTimer.setInterval(1000);
    connect(&m_pollTimer, &QTimer::timeout, this, &AccountSession::pollTick);
    connect(&m_resendTimer, &QTimer::timeout, this, &AccountSession::resendTick);
}

AccountSession::~AccountSession()
{
    // Before any member goes: the interface's destructor ends its operation and waits for the
    // thread, so no callback of it can reach this object afterwards.
    ++m_generation;
    m_iface.reset();
}

bool AccountSession::begin(Operation operation, const LoginParam& param)
{
    if (isBusy()) {
        return false;
    }
    ++m_generation;
    m_iface.reset(new AccountInterface(param));
    m_iface->setAsync();
    const unsigned generation = m_generation;
    connect(
        m_iface.get(), &QThread::finished, this, [this, generation] { operationEnded(generation); },
        Qt::QueuedConnection);
    m_operation = operation;
    return true;
}

bool AccountSession::login(const LoginParam& param)
{
    if (!begin(LoggingIn, param)) {
        return false;
    }
    if (param.loginMode == MailAccount::SsoPortToken) {
        m_iface->onSsoPortTokenLogin();
    } else {
        m_iface->login();
    }
    return true;
}

bool AccountSession::requestSmsCode(const LoginParam& param)
{
    if (!begin(SendingSmsCode, param)) {
        return false;
    }
    m_iface->onGetSmsVerifyCode();
    return true;
}

bool AccountSession::checkProtectionSms(const LoginParam& param)
{
    if (!begin(CheckingProtectionSms, param)) {
        return false;
    }
    m_iface->onCheckSmsVerifyCode();
    return true;
}

bool AccountSession::loginSim(const LoginParam& param)
{
    LoginParam sim = param;
    sim.loginMode = MailAccount::SIMLoginMode;
    if (!begin(LoggingIn, sim)) {
        return false;
    }
    m_iface->loginSim();
    return true;
}

bool AccountSession::requestQrCode()
{
    LoginParam param;
    param.loginMode = MailAccount::QRcodeMode;
    if (!begin(MakingQrCode, param)) {
        return false;
    }
    m_iface->onGetQRcode();
    return true;
}

bool AccountSession::requestCaptcha(const LoginParam& param)
{
    if (!begin(FetchingCaptcha, param)) {
        return false;
    }
    m_iface->onGetImgVerifyCode();
    return true;
}

void AccountSession::cancel()
{
    ++m_generation;
    stopPoll();
    m_iface.reset();
    m_operation = Idle;
}

void AccountSession::startPoll(Operation operation, int limitSeconds)
{
    m_operation = operation;
    m_pollLimit = limitSeconds;
    m_lastCode = -1;
    m_pollClock.start();
    m_pollTimer.start();
    pollTick();
}

void AccountSession::stopPoll()
{
    m_pollTimer.stop();
    m_pollLimit = 0;
}

void AccountSession::pollTick()
{
    if (!m_iface || m_pollLimit == 0) {
        return;
    }
    const int left = qMax(0, m_pollLimit - int(m_pollClock.elapsed() / 1000));
    const qint64 code
        = m_operation == AwaitingQrScan ? m_lastCode : m_iface->getLoginResult().getNumCode();
    Q_EMIT pollProgress(left, code);
}

void AccountSession::qrProgress(unsigned generation, qint64 code)
{
    if (generation != m_generation || m_operation != AwaitingQrScan) {
        return;
    }
    m_lastCode = code;
    if (code == CLOUD_LOGIN_CODE_QRCODE_NOT_AUTH) {
        Q_EMIT qrCodeScanned();
    }
}

void AccountSession::resendTick()
{
    m_resendLeft = qMax(0, m_resendLeft - 1);
    if (m_resendLeft == 0) {
        m_resendTimer.stop();
    }
    Q_EMIT smsResendCountdown(m_resendLeft);
}

QString AccountSession::qrContentFor(const QString& sessionID) const
{
    // The text the library's QR image encodes.
    return accountnet::loginQrContent(sessionID);
}

void AccountSession::finish(const LoginResult& result, const AccountData& account)
{
    stopPoll();
    m_operation = Idle;
    Q_EMIT finished(result, account);
}

bool AccountSession::raiseChallenge(const LoginResult& result)
{
    const qint64 code = result.getNumCode();
    if ((code == CLOUD_LOGIN_CODE_PROTECT_USER || code == CLOUD_LOGIN_CODE_REGION_PROTECT)
        && !result.getProtectRecordID().isEmpty()) {
        Q_EMIT challengeRaised(ProtectionSms, result);
        return true;
    }
    if (code == CLOUD_LOGIN_CODE_NEED_VERIFY_SLIDER
        && !result.getSlidePuzzle().backGroundImg.isEmpty()) {
        Q_EMIT challengeRaised(SlidePuzzleCaptcha, result);
        return true;
    }
    return false;
}

void AccountSession::operationEnded(unsigned generation)
{
    if (generation != m_generation || !m_iface) {
        return;
    }
    LoginResult result = m_iface->getLoginResult();
    const AccountData account = m_iface->getLoginAccount();
    const qint64 code = result.getNumCode();
    const bool ok = result.compareCode(qint64(LOGIN_SUCCESS));

    switch (m_operation) {
    case LoggingIn:
    case CheckingProtectionSms:
    case AwaitingDevice:
    case AwaitingSim:
        if (ok) {
            Q_EMIT loggedIn(account, result);
            break;
        }
        if (m_operation == LoggingIn && code == CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID
            && !result.getAuthRecordID().isEmpty()) {
            Q_EMIT challengeRaised(DeviceAuthorization, result);
            if (generation == m_generation) {
                startPoll(AwaitingDevice, deviceSeconds);
                m_iface->onGetAuthorizeResult(result.getAuthRecordID());
            }
            return;
        }
        if (m_operation == LoggingIn && code == CLOUD_LOGIN_CODE_NEED_SIM
            && !result.getTaskId().isEmpty()) {
            Q_EMIT challengeRaised(SimConfirmation, result);
            if (generation == m_generation) {
                startPoll(AwaitingSim, simSeconds);
                m_iface->onGetSimAuthorizeResult(result.getTaskId());
            }
            return;
        }
        if (m_operation != AwaitingDevice && m_operation != AwaitingSim && wantsCaptcha(code)) {
            // A fresh picture comes with the refusal's own message.
            m_pendingRefusal = result;
            LoginParam again = m_iface->getloginParam();
            again.verifyType = code == CLOUD_LOGIN_CODE_VERIFY_SLIDER_CHECK_ERR
                    || code == CLOUD_LOGIN_CODE_VERIFY_SLIDER_INVALID
                ? VERIFYCODE_TYPE_SLIDE
                : VERIFYCODE_TYPE_IMAGE;
            again.verifyCode.clear();
            m_operation = Idle;
            requestCaptcha(again);
            return;
        }
        if (!raiseChallenge(result)) {
            Q_EMIT failed(result);
        }
        break;
    case SendingSmsCode:
        if (ok) {
            m_resendLeft = m_resendInterval;
            m_resendTimer.start();
            Q_EMIT smsCodeSent(result);
            Q_EMIT smsResendCountdown(m_resendLeft);
        } else {
            Q_EMIT failed(result);
        }
        break;
    case FetchingCaptcha: {
        const bool fetched = ok
            && (!result.getImageCode().isEmpty()
                || !result.getSlidePuzzle().backGroundImg.isEmpty());
        if (fetched && !m_pendingRefusal.compareCode(qint64(LOGIN_FAIL))) {
            result.setCode(m_pendingRefusal.getCode(), false);
            result.setErrorString(m_pendingRefusal.getErrorString());
            result.setErrorStringCN(m_pendingRefusal.getErrorStringCN());
        }
        m_pendingRefusal = LoginResult();
        if (fetched) {
            const bool slide = m_iface->getloginParam().verifyType == VERIFYCODE_TYPE_SLIDE;
            Q_EMIT challengeRaised(slide ? SlidePuzzleCaptcha : ImageCaptcha, result);
        } else {
            Q_EMIT failed(result);
        }
        break;
    }
    case MakingQrCode:
        if (ok && !result.getSessionID().isEmpty()) {
            m_qrContent = qrContentFor(result.getSessionID());
            Q_EMIT qrCodeReady(result.getQRcodePath(), m_qrContent, qrSeconds);
            if (generation != m_generation) {
                return;
            }
            startPoll(AwaitingQrScan, qrSeconds);
            const QString sessionID = result.getSessionID();
            m_iface->onGetQRcodeAuthResult(sessionID, [this, generation](qint64 reported) {
                // On the poll's thread: the session is alive, its destructor waits for it.
                QMetaObject::invokeMethod(
                    this, [this, generation, reported] { qrProgress(generation, reported); },
                    Qt::QueuedConnection);
            });
            return;
        }
        Q_EMIT failed(result);
        break;
    case AwaitingQrScan:
        if (ok) {
            Q_EMIT loggedIn(account, result);
        } else if (qrExpired(code)) {
            Q_EMIT qrCodeExpired(result);
        } else {
            Q_EMIT failed(result);
        }
        break;
    case Idle:
        return;
    }
    // A slot above may have cancelled, or started the next operation.
    if (generation == m_generation) {
        finish(result, account);
    }
}
