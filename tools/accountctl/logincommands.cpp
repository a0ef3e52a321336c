// SPDX-License-Identifier: BSD-3-Clause
#include "logincommands.h"
#include "clitr.h"

#include "accountstore.h"
#include "cliapp.h"
#include "progressline.h"
#include "qrcontent.h"
#include "resultview.h"

#include "accountinterface.h"
#include "accountnet.h"
#include "hostpaths.h"
#include "hostservices.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>

#include <atomic>
#include <cstdlib>

using namespace AccountLogin;

namespace {

const QString kAccount = QStringLiteral("account");
const QString kVerifyCode = QStringLiteral("verify-code");
const QString kRemember = QStringLiteral("remember-password");
const QString kWait = QStringLiteral("wait");
const QString kNoWait = QStringLiteral("no-wait");
const QString kRecordId = QStringLiteral("record-id");
const QString kTaskId = QStringLiteral("task-id");
const QString kSessionId = QStringLiteral("session-id");
const QString kRandom = QStringLiteral("random");
const QString kProtect = QStringLiteral("protect");
const QString kType = QStringLiteral("type");
const QString kOut = QStringLiteral("out");
const QString kRefresh = QStringLiteral("refresh");

QCommandLineOption accountOption()
{
    return {kAccount, Ctl::tr("The account name (mobile number, pass ID or mail address)."),
        QStringLiteral("name")};
}

/** The --account value; CliApp has refused the command line without one. */
QString accountOf(const QCommandLineParser& p)
{
    return p.value(kAccount).trimmed();
}

bool parseProtect(CliApp& app, const QString& text, LOGIN_PROTECT_TYPE& type)
{
    if (text.isEmpty() || text == QLatin1String("none")) {
        type = NO_LOGIN_PROTECT;
    } else if (text == QLatin1String("password")) {
        type = PWD_LOGIN_PROTECT;
    } else if (text == QLatin1String("region")) {
        type = REGION_LOGIN_PROTECT;
    } else {
        app.error(Ctl::tr("--protect takes none, password or region, not '%1'").arg(text));
        return false;
    }
    return true;
}

QString protectName(qint64 code)
{
    return code == CLOUD_LOGIN_CODE_REGION_PROTECT ? QStringLiteral("region")
                                                   : QStringLiteral("password");
}

/**
 * The next command a refused login calls for, or empty. The exit status 4 tells scripts a
 * step is due; the hint tells people which one.
 */
QString nextStepFor(const QString& account, const LoginResult& r)
{
    switch (r.getNumCode()) {
    case CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID:
        if (!r.getAuthRecordID().isEmpty()) {
            return QStringLiteral(
                "accountctl device-poll --account %1 (authRecordID on standard input)")
                .arg(account);
        }
        break;
    case CLOUD_LOGIN_CODE_PROTECT_USER:
    case CLOUD_LOGIN_CODE_REGION_PROTECT:
        if (!r.getProtectRecordID().isEmpty()) {
            return QStringLiteral("accountctl sms-send --account %1 --protect %2, then "
                                  "accountctl sms-check --account %1 --protect %2 "
                                  "(protectRecordID, random and SMS code on standard input)")
                .arg(account, protectName(r.getNumCode()));
        }
        break;
    case CLOUD_LOGIN_CODE_NEED_VERIFY_SLIDER:
        return QStringLiteral("accountctl captcha --account %1, then accountctl login --account "
                              "%1 --verify-code <answer>")
            .arg(account);
    case LOGIN_ERR_NEED_SHOW_IMAGE_CODE_CLOUD:
        return QStringLiteral("accountctl captcha --account %1 --type image, then accountctl "
                              "login --account %1 --verify-code <answer>")
            .arg(account);
    case CLOUD_LOGIN_CODE_NEED_SIM:
        if (!r.getTaskId().isEmpty()) {
            return QStringLiteral("accountctl sim-poll --account %1 (taskID on standard input)")
                .arg(account);
        }
        break;
    default:
        break;
    }
    return QString();
}

/** The file extension for a picture type the service names; anything unknown is "png". */
QString imageExtension(const QString& picType)
{
    const QString type = picType.trimmed().toLower();
    for (const char* known : {"png", "jpg", "jpeg", "gif", "bmp", "webp"}) {
        if (type == QLatin1String(known)) {
            return type;
        }
    }
    return QStringLiteral("png");
}

/** What a success of `command` did, in words: most commands log in, some only prepare. */
QString successText(const QString& command, const QString& account)
{
    if (command == QLatin1String("sms-send")) {
        return Ctl::tr("SMS code sent to %1").arg(account);
    }
    if (command == QLatin1String("captcha")) {
        return Ctl::tr("captcha fetched; its answer is in the picture");
    }
    if (command == QLatin1String("qr-login")) {
        return Ctl::tr("login QR code made; scan it with the phone app");
    }
    return Ctl::tr("logged in as %1").arg(account);
}

/** Whether a success of `command` logged an account in. */
bool logsIn(const QString& command)
{
    return command != QLatin1String("sms-send") && command != QLatin1String("captcha")
        && command != QLatin1String("qr-login");
}

LoginParam baseParam(const QString& account, MailAccount::LoginMode mode)
{
    LoginParam param;
    param.account = account;
    param.loginMode = mode;
    param.provCode = 0;
    return param;
}

/** What a running operation is doing, for the progress line. */
QString stateText(AccountInterface& iface)
{
    const LoginResult r = iface.getLoginResult();
    switch (r.getNumCode()) {
    case CLOUD_LOGIN_CODE_QRCODE_NOT_AUTH:
        return Ctl::tr("scanned, waiting for confirmation on the phone");
    case CLOUD_LOGIN_CODE_NOT_FIND_QRCODE:
    case LOGIN_FAIL:
        break;
    default:
        return r.getErrorString();
    }
    switch (iface.getCurrentProcess()) {
    case AccountInterface::LOGIN_PROCESS_AUTH:
        return Ctl::tr("waiting for the trusted device to authorize");
    case AccountInterface::LOGIN_PROCESS_CHECK_SIM:
        return Ctl::tr("waiting for confirmation on the phone");
    case AccountInterface::LOGIN_PROCESS_CHECK_QRCODEAUTH:
        return Ctl::tr("waiting for the phone app to scan");
    default:
        return Ctl::tr("talking to the service");
    }
}

/**
 * A command the user stopped with Ctrl+C: the result says so instead of the last answer the
 * service gave while it was waited for.
 */
void markInterrupted(CliResult& result)
{
    result.setOk(false);
    result.remove(QStringLiteral("code"));
    result.remove(QStringLiteral("nextStep"));
    result.set(QStringLiteral("interrupted"), true);
    ResultView::setOwnMessage(result, Ctl::tr("interrupted; nothing was stored"));
}

/** Finishes a command: prints the result, stores a login, returns the exit status. */
int finish(CliApp& app, CliResult& result, bool printed = false)
{
    const bool interrupted = CliApp::interrupted();
    if (interrupted && !printed) {
        markInterrupted(result);
    }
    if (!printed) {
        app.print(result);
    }
    if (interrupted) {
        return ExitInterrupted;
    }
    if (result.value(QStringLiteral("storeFailed")).toBool()) {
        return ExitStore;
    }
    // Text results of a failure are on stderr already; with --json stdout is for machines,
    // so people get one line there.
    if (!result.ok() && app.json()
        && result.value(QStringLiteral("nextStep")).toString().isEmpty()) {
        app.error(Ctl::tr("%1 failed with code %2: %3")
                      .arg(result.command())
                      .arg(qint64(result.value(QStringLiteral("code")).toDouble()))
                      .arg(result.value(QStringLiteral("message")).toString()));
    }
    return CliApp::exitFor(result);
}

/** Stores the account of a successful result, then finishes the command. */
int storeAndFinish(CliApp& app, CliResult& result, AccountInterface& iface, bool keepPassword)
{
    // Ctrl+C means the user took the login back: nothing is kept.
    if (result.ok() && !CliApp::interrupted()) {
        LoginCommands::store(app, result, iface.getLoginAccount(), keepPassword);
    }
    return finish(app, result);
}

void awaitDevice(CliApp& app, AccountInterface& iface, const QString& record)
{
    LoginCommands::runWithProgress(app, iface, Ctl::tr("device authorization"),
        LoginCommands::deviceLimitSeconds, [&] { iface.onGetAuthorizeResult(record); });
}

void awaitSim(CliApp& app, AccountInterface& iface, const QString& task)
{
    LoginCommands::runWithProgress(app, iface, Ctl::tr("SIM authentication"),
        LoginCommands::simLimitSeconds, [&] { iface.onGetSimAuthorizeResult(task); });
}

/** Awaits the scan of the QR code `session` and finishes as qr-poll. */
// The images of a QR login are named after its session ID, a login proof: once the poll has
// ended they go, also when the code was made by an earlier 'qr-login --no-wait'.
void removeQrImages(const QString& session)
{
    const QDir dir(getAppCachePath() + QStringLiteral("/QRcode"));
    const QRegularExpression name(
        QStringLiteral("\\A%1[0-9]*\\.jpg\\z").arg(QRegularExpression::escape(session)));
    const QStringList files = dir.entryList(QDir::Files);
    for (const QString& file : files) {
        if (!session.isEmpty() && name.match(file).hasMatch()) {
            QFile::remove(dir.filePath(file));
        }
    }
}

int awaitQrScan(CliApp& app, AccountInterface& iface, const QString& session)
{
    LoginCommands::runWithProgress(app, iface, Ctl::tr("QR-code login"),
        LoginCommands::qrLimitSeconds,
        [&] { iface.onGetQRcodeAuthResult(session, [](qint64) {}); });
    removeQrImages(session);
    CliResult result = LoginCommands::describe(app, QStringLiteral("qr-poll"), iface);
    result.set(QStringLiteral("sessionID"), session);
    return storeAndFinish(app, result, iface, false);
}

/** The stored row of `account`; complains when there is none. */
bool findStored(CliApp& app, const QString& account, MailAccount& row)
{
    row = AccountStore::find(account);
    if (row.iID == -1) {
        app.error(Ctl::tr("account %1 is not stored; log in first").arg(account));
        return false;
    }
    MailAccount::add(row); // the library reads the host's list for it
    return true;
}

/** Runs a login-completing operation, then stores the account on success. */
int loginAndStore(CliApp& app, bool keepPassword, const QString& command, AccountInterface& iface,
    const std::function<void()>& start)
{
    LoginCommands::runWithProgress(app, iface, command, 0, start);
    CliResult result = LoginCommands::describe(app, command, iface);
    LoginCommands::showQrOf(app, result);
    return storeAndFinish(app, result, iface, keepPassword);
}

/** Continues a refused login with the poll it asks for, on the same object. */
bool followUp(CliApp& app, AccountInterface& iface, const QString& account)
{
    const LoginResult r = iface.getLoginResult();
    if (r.compareCode(CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID) && !r.getAuthRecordID().isEmpty()) {
        app.info(Ctl::tr("Untrusted device: scan the code with the phone app of %1.").arg(account));
        awaitDevice(app, iface, r.getAuthRecordID());
        return true;
    }
    if (r.compareCode(CLOUD_LOGIN_CODE_NEED_SIM) && !r.getTaskId().isEmpty()) {
        app.info(Ctl::tr("SIM authentication: confirm on the phone of %1.").arg(account));
        awaitSim(app, iface, r.getTaskId());
        return true;
    }
    return false;
}

void addRememberOption(QCommandLineParser& p)
{
    p.addOption({kRemember,
        Ctl::tr("Keep the password (encrypted) with the stored account, "
                "so that 'use' can log in again without asking.")});
}

// --- the subcommands ----------------------------------------------------------------------

int runPasswordLogin(CliApp& app, const QCommandLineParser& p)
{
    const QString account = accountOf(p);
    LoginParam param = baseParam(account, MailAccount::PasswordLoginMode);
    if (const int status
        = app.readSecret(Ctl::tr("Password for %1").arg(account), param.password)) {
        return status;
    }
    param.verifyCode = p.value(kVerifyCode);
    AccountInterface iface(param);
    LoginCommands::runWithProgress(app, iface, QStringLiteral("login"), 0, [&] { iface.login(); });
    CliResult first = LoginCommands::describe(app, QStringLiteral("login"), iface);
    if (!first.ok() && p.isSet(kWait)) {
        LoginCommands::showQrOf(app, first);
        if (followUp(app, iface, account)) {
            CliResult result = LoginCommands::describe(app, QStringLiteral("login"), iface);
            return storeAndFinish(app, result, iface, p.isSet(kRemember));
        }
        return finish(app, first);
    }
    LoginCommands::showQrOf(app, first);
    return storeAndFinish(app, first, iface, p.isSet(kRemember));
}

int runSmsLogin(CliApp& app, const QCommandLineParser& p)
{
    const QString account = accountOf(p);
    LoginParam param = baseParam(account, MailAccount::VerificationCodeLoginMode);
    if (const int status
        = app.readSecret(Ctl::tr("SMS code sent to %1").arg(account), param.smsVerifyCode)) {
        return status;
    }
    param.verifyCode = p.value(kVerifyCode);
    AccountInterface iface(param);
    return loginAndStore(app, false, QStringLiteral("sms-login"), iface, [&] { iface.login(); });
}

int runSsoLogin(CliApp& app, const QCommandLineParser& p)
{
    const QString account = accountOf(p);
    LoginParam param = baseParam(account, MailAccount::SsoPortToken);
    if (const int status
        = app.readSecret(Ctl::tr("Single-sign-on port token"), param.ssoPortToken)) {
        return status;
    }
    AccountInterface iface(param);
    return loginAndStore(
        app, false, QStringLiteral("sso-login"), iface, [&] { iface.onSsoPortTokenLogin(); });
}

int runSimLogin(CliApp& app, const QCommandLineParser& p)
{
    const QString account = accountOf(p);
    AccountInterface iface(baseParam(account, MailAccount::SIMLoginMode));
    LoginCommands::runWithProgress(
        app, iface, QStringLiteral("sim-login"), 0, [&] { iface.loginSim(); });
    const LoginResult started = iface.getLoginResult();
    const bool ok
        = started.compareCode(CLOUD_LOGIN_CODE_NEED_SIM) && !started.getTaskId().isEmpty();
    if (!ok || p.isSet(kNoWait)) {
        CliResult result = LoginCommands::describe(app, QStringLiteral("sim-login"), iface);
        // Started is what this step is for: the poll is the next one.
        if (ok) {
            result.setOk(true);
            ResultView::setOwnMessage(
                result, Ctl::tr("SIM authentication started; confirm it on the phone"));
            result.set(QStringLiteral("nextStep"), nextStepFor(account, started));
        }
        return finish(app, result);
    }
    app.info(Ctl::tr("SIM authentication started: confirm on the phone of %1.").arg(account));
    const QString task = started.getTaskId();
    awaitSim(app, iface, task);
    CliResult result = LoginCommands::describe(app, QStringLiteral("sim-login"), iface);
    result.set(QStringLiteral("taskID"), task);
    return storeAndFinish(app, result, iface, false);
}

int runQrLogin(CliApp& app, const QCommandLineParser& p)
{
    AccountInterface iface(baseParam(QString(), MailAccount::QRcodeMode));
    LoginCommands::runWithProgress(
        app, iface, QStringLiteral("qr-login"), 0, [&] { iface.onGetQRcode(); });
    CliResult made = LoginCommands::describe(app, QStringLiteral("qr-login"), iface);
    const QString session = iface.getLoginResult().getSessionID();
    if (!made.ok() || p.isSet(kNoWait)) {
        if (made.ok()) {
            made.set(QStringLiteral("nextStep"),
                QStringLiteral("accountctl qr-poll (sessionID on standard input)"));
        }
        LoginCommands::showQrOf(app, made);
        return finish(app, made);
    }
    // Two results: the code to scan, then the outcome of the scan.
    app.print(made);
    LoginCommands::showQrOf(app, made);
    app.info(Ctl::tr("Scan the code with the phone app and confirm the login."));
    return awaitQrScan(app, iface, session);
}

int runQrPoll(CliApp& app, const QCommandLineParser& p)
{
    QString session;
    if (const int status = app.readProof(p, kSessionId, Ctl::tr("QR session ID"), session)) {
        return status;
    }
    AccountInterface iface(baseParam(QString(), MailAccount::QRcodeMode));
    return awaitQrScan(app, iface, session);
}

int runDevicePoll(CliApp& app, const QCommandLineParser& p)
{
    const QString account = accountOf(p);
    QString record;
    if (const int status
        = app.readProof(p, kRecordId, Ctl::tr("authRecordID of the refused login"), record)) {
        return status;
    }
    AccountInterface iface(baseParam(account, MailAccount::PasswordLoginMode));
    awaitDevice(app, iface, record);
    CliResult result = LoginCommands::describe(app, QStringLiteral("device-poll"), iface);
    return storeAndFinish(app, result, iface, false);
}

int runSimPoll(CliApp& app, const QCommandLineParser& p)
{
    const QString account = accountOf(p);
    QString task;
    if (const int status = app.readProof(p, kTaskId, QStringLiteral("taskID"), task)) {
        return status;
    }
    AccountInterface iface(baseParam(account, MailAccount::SIMLoginMode));
    awaitSim(app, iface, task);
    CliResult result = LoginCommands::describe(app, QStringLiteral("sim-poll"), iface);
    result.set(QStringLiteral("taskID"), task);
    return storeAndFinish(app, result, iface, false);
}

int runSmsSend(CliApp& app, const QCommandLineParser& p)
{
    const QString account = accountOf(p);
    LOGIN_PROTECT_TYPE protect = NO_LOGIN_PROTECT;
    if (!parseProtect(app, p.value(kProtect), protect)) {
        return ExitUsage;
    }
    LoginParam param = baseParam(account, MailAccount::VerificationCodeLoginMode);
    param.protectType = protect;
    param.verifyCode = p.value(kVerifyCode);
    AccountInterface iface(param);
    LoginCommands::runWithProgress(
        app, iface, QStringLiteral("sms-send"), 0, [&] { iface.onGetSmsVerifyCode(); });
    CliResult result = LoginCommands::describe(app, QStringLiteral("sms-send"), iface);
    const QString random = iface.getLoginResult().getRandom();
    if (result.ok()) {
        if (protect == NO_LOGIN_PROTECT) {
            result.set(QStringLiteral("nextStep"),
                QStringLiteral("accountctl sms-login --account %1").arg(account));
        } else {
            result.set(QStringLiteral("nextStep"),
                QStringLiteral("accountctl sms-check --account %1 --protect %2 "
                               "(protectRecordID, random and SMS code on standard input)")
                    .arg(account, p.value(kProtect)));
        }
    }
    return finish(app, result);
}

int runSmsCheck(CliApp& app, const QCommandLineParser& p)
{
    const QString account = accountOf(p);
    LOGIN_PROTECT_TYPE protect = PWD_LOGIN_PROTECT;
    if (p.isSet(kProtect) && !parseProtect(app, p.value(kProtect), protect)) {
        return ExitUsage;
    }
    LoginParam param = baseParam(account, MailAccount::PasswordLoginMode);
    param.protectType = protect;
    if (const int status = app.readProof(
            p, kRecordId, Ctl::tr("protectRecordID of the refused login"), param.protectRecordID)) {
        return status;
    }
    if (const int status = app.readProof(
            p, kRandom, Ctl::tr("random that sms-send printed"), param.smsCheckRandom)) {
        return status;
    }
    if (const int status
        = app.readSecret(Ctl::tr("SMS code sent to %1").arg(account), param.smsVerifyCode)) {
        return status;
    }
    AccountInterface iface(param);
    return loginAndStore(app, p.isSet(kRemember), QStringLiteral("sms-check"), iface,
        [&] { iface.onCheckSmsVerifyCode(); });
}

int runCaptcha(CliApp& app, const QCommandLineParser& p)
{
    const QString account = accountOf(p);
    const QString type = p.value(kType).isEmpty() ? QStringLiteral("slide") : p.value(kType);
    if (type != QLatin1String("slide") && type != QLatin1String("image")) {
        app.error(Ctl::tr("--type takes image or slide, not '%1'").arg(type));
        return ExitUsage;
    }
    LoginParam param = baseParam(account, MailAccount::PasswordLoginMode);
    param.verifyType
        = type == QLatin1String("slide") ? VERIFYCODE_TYPE_SLIDE : VERIFYCODE_TYPE_IMAGE;
    AccountInterface iface(param);
    LoginCommands::runWithProgress(
        app, iface, QStringLiteral("captcha"), 0, [&] { iface.onGetImgVerifyCode(); });
    CliResult result = LoginCommands::describe(app, QStringLiteral("captcha"), iface);
    const LoginResult r = iface.getLoginResult();
    bool printed = false;
    if (result.ok()) {
        const QString dir = p.value(kOut).isEmpty() ? HostPaths::cacheDir() : p.value(kOut);
        if (!QFileInfo::exists(dir)) {
            HostPaths::checkPrivateDir(dir); // made 0700: the images are login challenges
        }
        bool allWritten = true;
        auto write = [&](const QString& name, const QByteArray& bytes) {
            const QString path = QDir(dir).filePath(name);
            const QString failure = HostPaths::writePrivateFile(path, bytes);
            if (!failure.isEmpty()) {
                app.error(failure);
                allWritten = false;
                return QString();
            }
            return path;
        };
        QByteArray shown;
        QString shownPath;
        if (param.verifyType == VERIFYCODE_TYPE_SLIDE) {
            const SlidePuzzle puzzle = r.getSlidePuzzle();
            const QString ext = imageExtension(puzzle.picType);
            result.set(QStringLiteral("puzzleFile"),
                write(QStringLiteral("captcha-puzzle.") + ext,
                    QByteArray::fromBase64(puzzle.puzzleImg.toLatin1())));
            shown = QByteArray::fromBase64(puzzle.backGroundImg.toLatin1());
            shownPath = write(QStringLiteral("captcha-background.") + ext, shown);
            result.set(QStringLiteral("backgroundFile"), shownPath);
        } else {
            shown = r.getImageCode();
            shownPath = write(QStringLiteral("captcha-image.png"), shown);
            result.set(QStringLiteral("imageFile"), shownPath);
        }
        if (allWritten) {
            result.set(QStringLiteral("nextStep"),
                QStringLiteral("accountctl login --account %1 --verify-code <answer>")
                    .arg(account));
        } else {
            result.setOk(false);
            ResultView::setOwnMessage(
                result, Ctl::tr("captcha fetched, but its images could not be written"));
        }
        // The result first, then the picture and its path, as with a QR code.
        app.print(result);
        printed = true;
        app.showPicture(shown, shownPath, Ctl::tr("captcha image"));
    }
    return finish(app, result, printed);
}

int runUse(CliApp& app, const QCommandLineParser& p)
{
    const QString account = accountOf(p);
    // The library's silent login looks the account up in the host's list.
    const MailAccount stored = AccountStore::find(account);
    if (stored.iID != -1) {
        MailAccount::add(stored);
    }
    LoginResult r;
    AccountData data;
    const bool ok = AccountInterface::loginAccount(
        account, r, data, QStringLiteral("accountctl"), p.isSet(kRefresh));
    CliResult result(QStringLiteral("use"));
    ResultView::addResult(result, r, ok);
    if (ok) {
        result.set(QStringLiteral("message"), Ctl::tr("%1 is logged in").arg(account));
    }
    result.set(QStringLiteral("account"), ResultView::account(data, app.showTokens()));
    if (!ok && stored.iID == -1) {
        ResultView::setOwnMessage(result, Ctl::tr("account %1 is not stored").arg(account));
    } else if (!ok && LoginCommands::takeDialogRequest() == account) {
        // The library asked the host for its login dialog: here, that is the login command.
        ResultView::setOwnMessage(result, Ctl::tr("no silent login possible; log in again"));
        result.set(QStringLiteral("nextStep"),
            QStringLiteral("accountctl login --account %1").arg(account));
    }
    if (ok) {
        LoginCommands::store(app, result, data, false);
    }
    return finish(app, result);
}

int runRefresh(CliApp& app, const QCommandLineParser& p)
{
    const QString account = accountOf(p);
    MailAccount row;
    if (!findStored(app, account, row)) {
        return ExitFailed;
    }
    AccountData data = ResultView::storedRecord(row);
    LoginParam param = baseParam(account, MailAccount::LoginMode(row.loginMode));
    CliResult result(QStringLiteral("refresh"));
    if (data.mToken.isEmpty()) {
        result.setOk(false);
        result.set(QStringLiteral("code"), double(LOGIN_ERR_REFRESH_TOKEN));
        result.set(QStringLiteral("message"), Ctl::tr("the stored account has no token"));
        return finish(app, result);
    }
    ProgressLine progress(QStringLiteral("refresh"), 0);
    progress.update(Ctl::tr("talking to the service"));
    AccountNet net(data, param);
    const bool ok = net.refreshToken(data.mToken);
    progress.finish();
    ResultView::addResult(result, net.getLoginResult(), ok);
    if (ok) {
        ResultView::setOwnMessage(result, Ctl::tr("token of %1 refreshed").arg(account));
    }
    const AccountData refreshed = net.getLoginAccount();
    result.set(QStringLiteral("account"), ResultView::account(refreshed, app.showTokens()));
    if (ok) {
        LoginCommands::store(app, result, refreshed, false);
    }
    return finish(app, result);
}

int runMemberQr(CliApp& app, const QCommandLineParser& p)
{
    const QString account = accountOf(p);
    MailAccount row;
    if (!findStored(app, account, row)) {
        return ExitFailed;
    }
    AccountData data = ResultView::storedRecord(row);
    AccountInterface iface(baseParam(account, MailAccount::LoginMode(row.loginMode)));
    // Registers the stored account, as a host does for an account it already holds.
    iface.setLoginAccount(data, true);
    QString path;
    const bool ok = iface.getMemberCenterQRcode(path);
    CliResult result(QStringLiteral("member-qr"));
    result.setOk(ok);
    result.set(QStringLiteral("code"), ok ? 0.0 : double(LOGIN_FAIL));
    result.set(QStringLiteral("message"),
        ok ? Ctl::tr("member-centre QR code written")
           : Ctl::tr("member-centre QR code not written"));
    result.set(QStringLiteral("qrPath"), path);
    LoginCommands::showQrOf(app, result);
    return finish(app, result);
}

} // namespace

namespace {
QMutex g_dialogLock;
QString g_dialogFor;
QString pollsText()
{
    return Ctl::tr("Polls once a second; a progress line on the terminal shows the seconds left "
                   "and the state. Ctrl+C stops the poll.");
}

CliCommand loginCommand()
{
    CliCommand c;
    c.name = QStringLiteral("login");
    c.summary = Ctl::tr("Log in with account and password.");
    c.description = Ctl::tr("Logs in with account and password (read from the terminal "
                            "without echo, or one line of stdin). A refusal that needs a "
                            "further step (untrusted device, login protection, captcha, "
                            "SIM) exits with 4 and names the step; with --wait the device "
                            "or SIM authorization is awaited at once.");
    c.examples = QStringList {
        QStringLiteral("echo \"$PASSWORD\" | accountctl login --account 13800000000 --wait")};
    c.addOptions = [](QCommandLineParser& p) {
        p.addOption(accountOption());
        p.addOption(
            {kVerifyCode, Ctl::tr("Captcha answer, after 'captcha'."), QStringLiteral("answer")});
        p.addOption({kWait,
            Ctl::tr("Await a device or SIM authorization the "
                    "service asks for.")});
        addRememberOption(p);
    };
    c.run = runPasswordLogin;
    return c;
}

CliCommand smsLoginCommand()
{
    CliCommand c;
    c.name = QStringLiteral("sms-login");
    c.summary = Ctl::tr("Log in with an SMS code.");
    c.description = Ctl::tr("Logs in with the SMS code that 'sms-send' had sent (the code "
                            "is read from the terminal or stdin).");
    c.examples
        = QStringList {QStringLiteral("accountctl sms-send --account 13800000000 && accountctl "
                                      "sms-login --account 13800000000")};
    c.addOptions = [](QCommandLineParser& p) {
        p.addOption(accountOption());
        p.addOption({kVerifyCode, Ctl::tr("Captcha answer."), QStringLiteral("answer")});
    };
    c.run = runSmsLogin;
    return c;
}

CliCommand simLoginCommand()
{
    CliCommand c;
    c.name = QStringLiteral("sim-login");
    c.summary = Ctl::tr("Log in by SIM authentication on the phone.");
    c.description = Ctl::tr("Starts a SIM authentication and awaits the confirmation on the "
                            "phone (at most 60 s). ")
        + pollsText();
    c.examples = QStringList {QStringLiteral("accountctl sim-login --account 13800000000")};
    c.addOptions = [](QCommandLineParser& p) {
        p.addOption(accountOption());
        p.addOption({kNoWait,
            Ctl::tr("Only start; print the task ID for "
                    "'sim-poll'.")});
    };
    c.run = runSimLogin;
    return c;
}

CliCommand qrLoginCommand()
{
    CliCommand c;
    c.name = QStringLiteral("qr-login");
    c.summary = Ctl::tr("Log in by scanning a QR code with the phone app.");
    c.description = Ctl::tr("Shows a login QR code (in the terminal and as a JPEG) and "
                            "awaits the scan and confirmation (at most 120 s). ")
        + pollsText();
    c.examples = QStringList {QStringLiteral("accountctl qr-login")};
    c.addOptions = [](QCommandLineParser& p) {
        p.addOption({kNoWait,
            Ctl::tr("Only make the code; print the session "
                    "ID for 'qr-poll'.")});
    };
    c.run = runQrLogin;
    return c;
}

CliCommand ssoLoginCommand()
{
    CliCommand c;
    c.name = QStringLiteral("sso-login");
    c.summary = Ctl::tr("Log in with a single-sign-on port token.");
    c.description = Ctl::tr("Logs in with a port token handed over by another program (read "
                            "from the terminal or stdin).");
    c.examples = QStringList {
        QStringLiteral("echo \"$TOKEN\" | accountctl sso-login --account 13800000000")};
    c.addOptions = [](QCommandLineParser& p) { p.addOption(accountOption()); };
    c.run = runSsoLogin;
    return c;
}

CliCommand smsSendCommand()
{
    CliCommand c;
    c.name = QStringLiteral("sms-send");
    c.summary = Ctl::tr("Have an SMS code sent.");
    c.description = Ctl::tr("Asks the service to send an SMS code, for an SMS-code login "
                            "(--protect none) or for login protection (password, region). "
                            "Prints the random that 'sms-check' needs.");
    c.examples = QStringList {
        QStringLiteral("accountctl sms-send --account 13800000000 --protect password")};
    c.addOptions = [](QCommandLineParser& p) {
        p.addOption(accountOption());
        p.addOption(
            {kProtect, Ctl::tr("none (default), password or region."), QStringLiteral("kind")});
        p.addOption({kVerifyCode, Ctl::tr("Captcha answer."), QStringLiteral("answer")});
    };
    c.run = runSmsSend;
    return c;
}

CliCommand smsCheckCommand()
{
    CliCommand c;
    c.name = QStringLiteral("sms-check");
    c.summary = Ctl::tr("Prove a login-protection SMS code.");
    c.description
        = Ctl::tr("Proves the SMS code of a login protection and completes the "
                  "login. The protectRecordID of the refused login, the random that sms-send "
                  "printed and the SMS code are read in that order, one line each, "
                  "from the terminal or stdin (the first two also from files).");
    c.examples = QStringList {
        QStringLiteral("printf '%s\\n' \"$RECORD\" \"$RANDOM_TEXT\" \"$CODE\" | accountctl "
                       "sms-check --account 13800000000 --protect password")};
    c.addOptions = [](QCommandLineParser& p) {
        p.addOption(accountOption());
        p.addOption({kProtect, Ctl::tr("password (default) or region."), QStringLiteral("kind")});
        addRememberOption(p);
    };
    c.run = runSmsCheck;
    return c;
}

CliCommand captchaCommand()
{
    CliCommand c;
    c.name = QStringLiteral("captcha");
    c.summary = Ctl::tr("Fetch a captcha.");
    c.description = Ctl::tr("Fetches a slide puzzle (default) or a graphic code; writes the "
                            "images to files and prints the puzzle's fields.");
    c.examples = QStringList {
        QStringLiteral("accountctl captcha --account 13800000000 --type image --out ~/captcha")};
    c.addOptions = [](QCommandLineParser& p) {
        p.addOption(accountOption());
        p.addOption({kType, Ctl::tr("slide (default) or image."), QStringLiteral("type")});
        p.addOption({kOut,
            Ctl::tr("Directory for the images (default: the "
                    "cache directory)."),
            QStringLiteral("dir")});
    };
    c.run = runCaptcha;
    return c;
}

CliCommand devicePollCommand()
{
    CliCommand c;
    c.name = QStringLiteral("device-poll");
    c.summary = Ctl::tr("Await the authorization of this device.");
    c.description = Ctl::tr("Awaits the trusted device's decision on this device (at most "
                            "120 s); the authRecordID is read from stdin or --record-id-file. ")
        + pollsText();
    c.examples = QStringList {
        QStringLiteral("echo \"$RECORD\" | accountctl device-poll --account 13800000000")};
    c.addOptions = [](QCommandLineParser& p) { p.addOption(accountOption()); };
    c.run = runDevicePoll;
    return c;
}

CliCommand simPollCommand()
{
    CliCommand c;
    c.name = QStringLiteral("sim-poll");
    c.summary = Ctl::tr("Await a SIM confirmation.");
    c.description = Ctl::tr("Awaits the phone's answer to a SIM authentication (at most "
                            "60 s); the taskID is read from stdin or --task-id-file. ")
        + pollsText();
    c.examples = QStringList {
        QStringLiteral("accountctl sim-poll --account 13800000000 --task-id-file ~/task")};
    c.addOptions = [](QCommandLineParser& p) { p.addOption(accountOption()); };
    c.run = runSimPoll;
    return c;
}

CliCommand qrPollCommand()
{
    CliCommand c;
    c.name = QStringLiteral("qr-poll");
    c.summary = Ctl::tr("Await the scan of a login QR code.");
    c.description = Ctl::tr("Awaits the scan and confirmation of a login QR code (at most "
                            "120 s); the sessionID is read from stdin or --session-id-file. ")
        + pollsText();
    c.examples = QStringList {QStringLiteral("echo \"$SESSION\" | accountctl qr-poll")};
    c.run = runQrPoll;
    return c;
}

CliCommand useCommand()
{
    CliCommand c;
    c.name = QStringLiteral("use");
    c.summary = Ctl::tr("Get a usable stored account.");
    c.description = Ctl::tr("The synchronous call other modules make: a stored account, "
                            "logged in again with its kept password when needed; "
                            "--refresh discards the registered login first.");
    c.examples = QStringList {QStringLiteral("accountctl use --account 13800000000")};
    c.addOptions = [](QCommandLineParser& p) {
        p.addOption(accountOption());
        p.addOption({kRefresh, Ctl::tr("Log in afresh.")});
    };
    c.run = runUse;
    return c;
}

CliCommand refreshCommand()
{
    CliCommand c;
    c.name = QStringLiteral("refresh");
    c.summary = Ctl::tr("Refresh a stored account's token.");
    c.description = Ctl::tr("Exchanges the stored token for a new one and stores it.");
    c.examples = QStringList {QStringLiteral("accountctl refresh --account 13800000000")};
    c.addOptions = [](QCommandLineParser& p) { p.addOption(accountOption()); };
    c.run = runRefresh;
    return c;
}

CliCommand memberQrCommand()
{
    CliCommand c;
    c.name = QStringLiteral("member-qr");
    c.summary = Ctl::tr("Show the member-centre QR code.");
    c.description = Ctl::tr("Writes the QR code that opens the member centre for a stored "
                            "account on the phone, and draws it.");
    c.examples = QStringList {QStringLiteral("accountctl member-qr --account 13800000000")};
    c.addOptions = [](QCommandLineParser& p) { p.addOption(accountOption()); };
    c.run = runMemberQr;
    return c;
}

} // namespace

void LoginCommands::installDialogHook()
{
    setLoginDialogHook([](int, int, const QString& loginName, const QString&, int) {
        QMutexLocker locker(&g_dialogLock);
        g_dialogFor = loginName;
    });
}

QString LoginCommands::takeDialogRequest()
{
    QMutexLocker locker(&g_dialogLock);
    QString name;
    name.swap(g_dialogFor);
    return name;
}

void LoginCommands::runWithProgress(CliApp& app, AccountInterface& iface, const QString& label,
    int limitSeconds, const std::function<void()>& start)
{
    Q_UNUSED(app);
    iface.setAsync();
    start();
    ProgressLine progress(label, limitSeconds);
    bool stopped = false;
    QElapsedTimer sinceStop;
    while (!iface.wait(200)) {
        if (CliApp::interrupted() && !stopped) {
            iface.stopGetAuthorizeResult();
            stopped = true;
            sinceStop.start();
        } else if (stopped && sinceStop.elapsed() >= 400) {
            // The stop request ends polls only; a login's request may still wait the whole
            // time-out for its reply. Leave now: nothing has been stored, since storing is this
            // thread's step after the operation, and the log is written line by line.
            progress.finish();
            std::_Exit(ExitInterrupted);
        }
        progress.update(stateText(iface));
    }
    progress.finish();
    iface.setSync();
}

CliResult LoginCommands::describe(CliApp& app, const QString& command, AccountInterface& iface)
{
    const LoginResult r = iface.getLoginResult();
    const AccountData a = iface.getLoginAccount();
    CliResult result(command);
    const bool ok = r.compareCode(qint64(LOGIN_SUCCESS));
    ResultView::addResult(result, r, ok);
    result.set(QStringLiteral("account"), ResultView::account(a, app.showTokens()));
    const QString name = a.mAccount.isEmpty() ? iface.getloginParam().account : a.mAccount;
    if (ok && logsIn(command)) {
        result.set(QStringLiteral("message"), successText(command, name));
    } else if (ok) {
        ResultView::setOwnMessage(result, successText(command, name));
    }
    const QString next
        = nextStepFor(a.mAccount.isEmpty() ? iface.getloginParam().account : a.mAccount, r);
    if (!result.ok() && !next.isEmpty()) {
        result.set(QStringLiteral("nextStep"), next);
    }
    return result;
}

void LoginCommands::showQrOf(CliApp& app, const CliResult& result)
{
    const QString path = result.value(QStringLiteral("qrPath")).toString();
    if (path.isEmpty()) {
        return;
    }
    app.showQr(QrContent::read(path), path);
}

void LoginCommands::store(
    CliApp& app, CliResult& result, const AccountData& account, bool keepPassword)
{
    const int id = AccountStore::save(
        account, keepPassword ? AccountStore::Password::Store : AccountStore::Password::Unchanged);
    if (id < 0) {
        app.error(Ctl::tr("logged in, but the account could not be stored: the account "
                          "store cannot be written: %1")
                      .arg(AccountStore::lastError()));
        result.set(QStringLiteral("storeFailed"), true);
        return;
    }
    result.set(QStringLiteral("storedId"), id);
}

void LoginCommands::registerAll(CliApp& app)
{
    // Commands without an account start from a QR code; the proofs come from stdin or a file.
    const QHash<QString, QStringList> proofs {
        {QStringLiteral("sms-check"), {kRecordId, kRandom}},
        {QStringLiteral("device-poll"), {kRecordId}},
        {QStringLiteral("sim-poll"), {kTaskId}},
        {QStringLiteral("qr-poll"), {kSessionId}},
    };
    auto add = [&](CliCommand command) {
        command.needsAccount
            = command.name != QLatin1String("qr-login") && command.name != QLatin1String("qr-poll");
        command.proofs = proofs.value(command.name);
        app.addCommand(command);
    };

    for (const CliCommand& command :
        {loginCommand(), smsLoginCommand(), simLoginCommand(), qrLoginCommand(), ssoLoginCommand(),
            smsSendCommand(), smsCheckCommand(), captchaCommand(), devicePollCommand(),
            simPollCommand(), qrPollCommand(), useCommand(), refreshCommand(), memberQrCommand()}) {
        add(command);
    }
}
