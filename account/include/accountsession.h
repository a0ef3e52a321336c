// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "account_export.h"
#include "accountbase.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class AccountInterface;

/**
 * The login interface as Qt signals: runs one operation at a time through an AccountInterface
 * on its thread and reports on the thread that owns the session, from its event loop (never
 * from inside a call of the caller's). The next operation may be started from finished()
 * or later; a slot may cancel() at any time, or delete the session with deleteLater().
 *
 * Every operation started ends with finished(), unless cancel() or the destructor ended it:
 * then nothing more is emitted for it. Before finished() come the signals of what happened:
 * loggedIn() for a login, challengeRaised() for a refusal the user can answer (the session
 * itself goes on with the polls a device or a SIM authorization needs), failed() for any
 * other failure. The session is created and used in one thread that runs an event loop.
 */
class ACCOUNT_EXPORT AccountSession : public QObject
{
    Q_OBJECT

public:
    /** A refused login the user can still complete, and what the result carries for it. */
    enum Challenge {
        /** A trusted device must scan getQRcodePath()'s code; the session polls for it. */
        DeviceAuthorization,
        /** The code sent to the phone: requestSmsCode() with the protection type, then
         *  checkProtectionSms() with getProtectRecordID(). */
        ProtectionSms,
        /** Type getImageCode()'s picture and log in again with VERIFYCODE_TYPE_IMAGE. */
        ImageCaptcha,
        /** Slide getSlidePuzzle()'s piece home; log in again with VERIFYCODE_TYPE_SLIDE and
         *  the piece's x offset in the background's pixels as the answer. */
        SlidePuzzleCaptcha,
        /** Confirm on the phone: the session polls for getTaskId(). */
        SimConfirmation,
    };
    Q_ENUM(Challenge)

    /** What the session is doing. */
    enum Operation {
        Idle,
        LoggingIn,
        SendingSmsCode,
        CheckingProtectionSms,
        FetchingCaptcha,
        MakingQrCode,
        AwaitingQrScan,
        AwaitingDevice,
        AwaitingSim,
    };
    Q_ENUM(Operation)

    explicit AccountSession(QObject* parent = nullptr);
    /** Ends a running operation at once; no signal is emitted from here on. */
    ~AccountSession() override;

    Operation operation() const { return m_operation; }
    bool isBusy() const { return m_operation != Idle; }

    /*
     * The operations. Each returns false and starts nothing while another one runs.
     */
    /** Password, SMS-code or single-sign-on login (`ssoPortToken`), as `param.loginMode`
     *  says. A refusal with a device authorization goes on to poll for it. */
    bool login(const AccountLogin::LoginParam& param);
    /** Has an SMS code sent: for an SMS-code login, or for a login protection
     *  (`param.protectType`). Success: smsCodeSent(), then the resend count-down. */
    bool requestSmsCode(const AccountLogin::LoginParam& param);
    /** Proves a login-protection code (`protectRecordID`, `smsCheckRandom`, `smsVerifyCode`). */
    bool checkProtectionSms(const AccountLogin::LoginParam& param);
    /** Starts a SIM login and polls until it is confirmed on the phone (60 s). */
    bool loginSim(const AccountLogin::LoginParam& param);
    /** Makes a login QR code (qrCodeReady()) and polls until it is scanned and confirmed. */
    bool requestQrCode();
    /** Fetches a captcha of `param.verifyType`: challengeRaised() with the picture. */
    bool requestCaptcha(const AccountLogin::LoginParam& param);
    /** Ends the running operation at once (a poll, a request in flight); emits nothing more. */
    void cancel();

    /** Seconds before another SMS code may be asked for (default 60). */
    void setSmsResendInterval(int seconds) { m_resendInterval = seconds; }
    int smsResendInterval() const { return m_resendInterval; }
    /** Seconds of the resend count-down still to run; 0 when a code may be asked for. */
    int smsResendSecondsLeft() const { return m_resendLeft; }

    /** The text of the last login QR code (what the phone application reads). */
    QString qrContent() const { return m_qrContent; }

    /** How long the service gives each authorization: the polls' time limits in seconds. */
    static constexpr int deviceSeconds = 120;
    static constexpr int simSeconds = 60;
    static constexpr int qrSeconds = 120;

Q_SIGNALS:
    /** The operation ended (not by cancel()); `result` and `account` as the interface left them. */
    void finished(
        const AccountLogin::LoginResult& result, const AccountLogin::AccountData& account);
    /** A login succeeded; the account carries its token. Not stored: that is the host's. */
    void loggedIn(
        const AccountLogin::AccountData& account, const AccountLogin::LoginResult& result);
    /** The operation failed and nothing is left for the user to answer. */
    void failed(const AccountLogin::LoginResult& result);
    /** A refusal that the user can answer, or the picture of a captcha asked for. */
    void challengeRaised(
        AccountSession::Challenge challenge, const AccountLogin::LoginResult& result);
    /** A login QR code to show: its image file, its text, and the seconds it stays valid. */
    void qrCodeReady(const QString& imagePath, const QString& content, int validSeconds);
    /** The phone scanned the code; the user must confirm there. */
    void qrCodeScanned();
    /** The login QR code is no longer valid: ask for a new one. */
    void qrCodeExpired(const AccountLogin::LoginResult& result);
    /** Once a second while a poll runs: seconds left and the service's last code. */
    void pollProgress(int secondsLeft, qint64 serviceCode);
    /** An SMS code was sent; `result.getRandom()` is the challenge's random value. */
    void smsCodeSent(const AccountLogin::LoginResult& result);
    /** Once a second after a code was sent, down to 0, when another may be asked for. */
    void smsResendCountdown(int secondsLeft);

private:
    bool begin(Operation operation, const AccountLogin::LoginParam& param);
    void startPoll(Operation operation, int limitSeconds);
    void stopPoll();
    void operationEnded(unsigned generation);
    void qrProgress(unsigned generation, qint64 code);
    void pollTick();
    void resendTick();
    void finish(const AccountLogin::LoginResult& result, const AccountLogin::AccountData& account);
    bool raiseChallenge(const AccountLogin::LoginResult& result);
    QString qrContentFor(const QString& sessionID) const;

    std::unique_ptr<AccountInterface> m_iface;
    Operation m_operation = Idle;
    // Tells a queued report of an ended or cancelled operation from the running one's.
    unsigned m_generation = 0;
    QTimer m_pollTimer;
    QElapsedTimer m_pollClock;
    int m_pollLimit = 0;
    qint64 m_lastCode = -1;
    QTimer m_resendTimer;
    int m_resendInterval = 60;
    int m_resendLeft = 0;
    QString m_qrContent;
    // A refusal whose captcha the session fetches before it reports it.
    AccountLogin::LoginResult m_pendingRefusal;
};
