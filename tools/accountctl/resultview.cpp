// SPDX-License-Identifier: BSD-3-Clause
#include "resultview.h"

#include "accountstore.h"
#include "cliapp.h"
#include "clitr.h"

#include <QJsonArray>
#include <QObject>

using namespace AccountLogin;

QString ResultView::stateName(int state)
{
    switch (state) {
    case LOGIN_STATE_LOGIN_YES:
        return QStringLiteral("logged-in");
    case LOGIN_STATE_LOGIN_NO:
        return QStringLiteral("logged-out");
    case LOGIN_STATE_NEED_REFRESH_TOKEN:
        return QStringLiteral("token-due");
    case LOGIN_STATE_IS_LOGINING:
        return QStringLiteral("logging-in");
    case LOGIN_STATE_QUIT:
        return QStringLiteral("quit");
    case LOGIN_STATE_LOCK:
        return QStringLiteral("locked");
    case LOGIN_STATE_FREEAE:
        return QStringLiteral("freeae");
    default:
        return QString::number(state);
    }
}

QString ResultView::modeName(int loginMode)
{
    switch (loginMode) {
    case MailAccount::PasswordLoginMode:
        return QStringLiteral("password");
    case MailAccount::VerificationCodeLoginMode:
        return QStringLiteral("sms");
    case MailAccount::SIMLoginMode:
        return QStringLiteral("sim");
    case MailAccount::QRcodeMode:
        return QStringLiteral("qrcode");
    case MailAccount::SsoPortToken:
        return QStringLiteral("sso");
    default:
        return QString::number(loginMode);
    }
}

QJsonObject ResultView::account(const AccountData& a, bool showToken)
{
    QJsonObject o;
    o.insert(QStringLiteral("account"), a.mAccount);
    o.insert(QStringLiteral("showName"), a.mShowName);
    o.insert(QStringLiteral("userId"), a.m_strUserId);
    o.insert(QStringLiteral("loginMode"), modeName(a.mLoginMode));
    o.insert(QStringLiteral("loginState"), stateName(int(a.mLoginState)));
    o.insert(QStringLiteral("hasToken"), !a.mToken.isEmpty());
    o.insert(QStringLiteral("token"), showToken ? a.mToken : CliResult::mask(a.mToken));
    if (!a.mToken.isEmpty()) {
        o.insert(QStringLiteral("tokenTime"), a.mTokenTime.toString(Qt::ISODate));
        o.insert(QStringLiteral("tokenValidTime"), double(a.mTokenValidTime));
    }
    o.insert(QStringLiteral("deviceId"), a.mDeviceId);
    o.insert(QStringLiteral("userDomainId"), a.userDomainId);
    o.insert(QStringLiteral("areaCode"), a.m_areaCode);
    o.insert(QStringLiteral("provCode"), a.m_provCode);
    o.insert(QStringLiteral("cutoverStatus"), a.cutoverStatus);
    o.insert(QStringLiteral("belongsPlatform"), a.belongsPlatform);
    o.insert(QStringLiteral("userAssetFlag"), a.muserAssetFlag);
    QJsonArray routes;
    for (const RouterAddr& r : a.mRouterAddr) {
        routes.append(QJsonObject {{QStringLiteral("module"), r.m_moduleName},
            {QStringLiteral("httpUrl"), r.m_httpUrl}, {QStringLiteral("httpsUrl"), r.m_httpsUrl},
            {QStringLiteral("hashName"), r.m_hashName}});
    }
    o.insert(QStringLiteral("routes"), routes);
    return o;
}

QString ResultView::refusalText(const LoginResult& r)
{
    // The library's text where it has one (its Chinese one for a Chinese locale); a bare
    // "(code)" says nothing to a person.
    const QString text = CliApp::chinese() ? r.getErrorStringCN() : r.getErrorString();
    if (!text.isEmpty() && !text.startsWith(QLatin1Char('('))) {
        return text;
    }
    const qint64 code = r.getNumCode();
    const QString known = LoginResult::catalogueText(int(code));
    if (code != -1 && code == int(code) && known != QLatin1String("unknown error")) {
        return CliApp::chinese() ? QObject::tr(known.toLatin1().constData()) : known;
    }
    return Ctl::tr("the service refused with code %1").arg(r.getCode());
}

void ResultView::addResult(CliResult& out, const LoginResult& r, bool ok)
{
    out.setOk(ok);
    out.set(QStringLiteral("code"), double(r.getNumCode()));
    out.set(QStringLiteral("message"), refusalText(r));
    QString cn = r.getErrorStringCN();
    if (cn.startsWith(QLatin1Char('(')) && !ok) {
        cn = QObject::tr(LoginResult::catalogueText(int(r.getNumCode())).toLatin1().constData());
    }
    out.set(QStringLiteral("messageCN"), cn);
    out.set(QStringLiteral("qrPath"), r.getQRcodePath());
    out.set(QStringLiteral("sessionID"), r.getSessionID());
    out.set(QStringLiteral("taskID"), r.getTaskId());
    out.set(QStringLiteral("random"), r.getRandom());
    out.set(QStringLiteral("authRecordID"), r.getAuthRecordID());
    out.set(QStringLiteral("authRecordIDInvalidTime"), r.getAuthRecordIDInvalidTime());
    out.set(QStringLiteral("protectRecordID"), r.getProtectRecordID());
    out.set(QStringLiteral("protectRecordIDInvalidTime"), r.getProtectRecordIDInvalidTime());
    out.set(QStringLiteral("deviceID"), r.getDeviceID());
    const SlidePuzzle p = r.getSlidePuzzle();
    if (!p.puzzleImg.isEmpty() || !p.backGroundImg.isEmpty()) {
        out.set(QStringLiteral("slidePuzzle"),
            QJsonObject {{QStringLiteral("puzzleWidth"), p.puzzleWidth},
                {QStringLiteral("picWidth"), p.picWidth},
                {QStringLiteral("picHeight"), p.picHeight}, {QStringLiteral("picType"), p.picType},
                {QStringLiteral("puzzleImgBytes"), p.puzzleImg.size()},
                {QStringLiteral("backGroundImgBytes"), p.backGroundImg.size()}});
    }
}

void ResultView::setOwnMessage(CliResult& out, const QString& text)
{
    out.set(QStringLiteral("message"), text);
    out.set(QStringLiteral("messageCN"), text);
}

AccountData ResultView::storedRecord(const MailAccount& row)
{
    AccountData a = AccountStore::toAccountData(row);
    a.m_strUserId = QString::number(row.iID);
    if (a.mShowName.isEmpty()) {
        a.mShowName = row.sAccount;
    }
    return a;
}
