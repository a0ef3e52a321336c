// SPDX-License-Identifier: BSD-3-Clause
#include "accountstore.h"

#include "accountcommon.h"
#include "accountdb.h"
#include "accountdb_p.h"
#include "accountstate_p.h"
#include "accountstore_p.h"
#include "hostoptional_p.h"

#include <optional>

using namespace AccountLogin;

namespace {

int accountTypeOf(const QString& name)
{
    if (AccountCommon::isPhoneNumber(name)) {
        return MailAccount::PhoneNum;
    }
    if (name.contains(QLatin1Char('@'))) {
        return MailAccount::OTHER_MAIL;
    }
    return MailAccount::PassId;
}

/** The row a logged-in record is stored as, over what `row` held before. */
void fillSaved(MailAccount& row, const AccountData& a, AccountStore::Password password)
{
    const QString kept = row.sPassword;
    row.sAccount = a.mAccount;
    AccountStore::toMailAccount(row, a);
    row.accountState = MailAccount::NORMAL;
    row.accountType = accountTypeOf(a.mAccount);
    if (row.sShowName.isEmpty()) {
        row.sShowName = a.mAccount;
    }
    switch (password) {
    case AccountStore::Password::Store:
        break;
    case AccountStore::Password::Drop:
        row.sPassword.clear();
        break;
    case AccountStore::Password::Unchanged:
        row.sPassword = kept;
        break;
    }
}

/** The first stored row of `account` in `state`, any cut-over status; iID -1 when none. */
MailAccount firstRow(const QString& account, int state)
{
    MailAccount found;
    AccountDBPrivate::fetchRows(AccountDB::instance(),
        QStringLiteral("account=? AND accountState=? ORDER BY accountID LIMIT 1"), {account, state},
        [&](MailAccount& row, qint64) {
            found = row;
            return false;
        });
    return found;
}

/** The host list's entry for `row`: replaced when it has one, else added. */
void putInHostList(const MailAccount& row)
{
    if (!MailAccount::modify(row.iID, row)) {
        MailAccount::add(row);
    }
}

} // namespace

int AccountStore::save(const AccountData& account, Password password)
{
    if (account.mAccount.isEmpty()) {
        return -1;
    }
    AccountDB* db = AccountDB::instance();
    // A row is updated in place only while its stored cut-over status (or 20) still matches:
    // the update matches that status alone. Nothing when it does not; -1 when refused.
    const auto updated = [&](MailAccount& r) -> std::optional<int> {
        const int storedCutover = r.cutoverStatus;
        fillSaved(r, account, password);
        if (storedCutover != r.cutoverStatus && storedCutover != 20) {
            return std::nullopt;
        }
        if (!db->modifyAccount(r)) {
            return -1;
        }
        putInHostList(r);
        return r.iID;
    };
    MailAccount row = find(account.mAccount);
    if (row.iID != -1) {
        if (const std::optional<int> id = updated(row)) {
            return *id;
        }
        // The new row goes in before the old one goes, in one transaction where the host's
        // wrapper has them: a refused insert must not lose the stored account.
        const int old = row.iID;
        bool known = false;
        const bool own = !hostoptional::inTransaction(*db, known) && known && db->transaction();
        bool ok = db->addAccount(row) && db->deleteAccount(old);
        if (own) {
            if (ok) {
                ok = db->commit();
            } else {
                hostoptional::rollback(*db);
            }
        }
        if (!ok) {
            return -1;
        }
        MailAccount::del(old);
        MailAccount::add(row);
        return row.iID;
    }
    // A logged-out row of the same account comes back rather than a second row.
    MailAccount quit = firstRow(account.mAccount, MailAccount::QUIT);
    if (quit.iID != -1) {
        if (const std::optional<int> id = updated(quit)) {
            return *id;
        }
    }
    row = MailAccount();
    fillSaved(row, account, password);
    if (!db->addAccount(row)) {
        return -1;
    }
    MailAccount::add(row);
    return row.iID;
}

MailAccount AccountStore::find(const QString& account)
{
    return firstRow(account, MailAccount::NORMAL);
}

bool AccountStore::all(QVector<MailAccount>& rows)
{
    rows.clear();
    AccountDB* db = AccountDB::instance();
    if (!db->isOpen()) {
        return false;
    }
    QVector<MailAccount> read;
    const bool ok = AccountDBPrivate::fetchRowsById(db, QStringLiteral("accountState=?"),
        {static_cast<int>(MailAccount::NORMAL)}, [&](MailAccount& row, qint64) {
            read.append(std::move(row));
            return true;
        });
    if (ok) {
        rows = std::move(read);
    }
    return ok;
}

AccountStore::Removal AccountStore::remove(const QString& account)
{
    const MailAccount row = find(account);
    if (row.iID == -1) {
        return Removal::NotStored;
    }
    if (!AccountDB::instance()->deleteAccount(row.iID)) {
        return Removal::StoreFailed;
    }
    MailAccount::del(row.iID);
    return Removal::Removed;
}

bool AccountStore::loadHostList()
{
    QVector<MailAccount> rows;
    if (!all(rows)) {
        return false;
    }
    MailAccount::clear();
    for (const MailAccount& row : qAsConst(rows)) {
        MailAccount::add(row);
    }
    return true;
}

QString AccountStore::lastError()
{
    const QString error = AccountDB::instance()->db().lastError();
    return error.isEmpty() ? QStringLiteral("no reason was given") : error;
}

void accountrecord::fillFromRow(AccountData& d, const MailAccount& row)
{
    d.mPwd = row.sPassword;
    d.mDeviceId = row.sCloudDeviceId;
    d.mAccount = row.sAccount;
    d.mShowName = row.sShowName;
    d.mProvCode = row.iProvCode;
    d.mSafeBoxSessionID = row.sSafeBoxSessionID;
    d.mSafeBoxSessionTime = row.tSafeBoxSessionTime;
    d.mSafeBoxSessionValidTime = row.iSafeBoxSessionValidTime;
    d.userDomainId = row.userDomainId;
    d.cutoverStatus = row.cutoverStatus;
    d.belongsPlatform = row.belongsPlatform;
    d.mRouterAddr = row.routerAddr;
    d.originalRouter = row.originalRouter;
    d.muserAssetFlag = row.userAssetFlag;
    d.m_areaCode = row.m_areaCode;
    d.m_provCode = row.m_provCode;
    switch (row.loginMode) {
    case MailAccount::VerificationCodeLoginMode:
    case MailAccount::SIMLoginMode:
    case MailAccount::QRcodeMode:
    case MailAccount::SsoPortToken:
        d.mLoginMode = static_cast<MailAccount::LoginMode>(row.loginMode);
        break;
    default:
        d.mLoginMode = MailAccount::PasswordLoginMode;
        break;
    }
    d.mLoginState = accountstate::fromStored(row.accountState);
}

AccountData AccountStore::toAccountData(const MailAccount& row)
{
    AccountData d;
    accountrecord::fillFromRow(d, row);
    d.mToken = row.sToken;
    d.mTokenValidTime = row.iTokenValidTime;
    d.mTokenTime = row.tTokenGetTime;
    return d;
}

void AccountStore::toMailAccount(MailAccount& row, const AccountData& a)
{
    row.accountState = accountstate::toStored(a.mLoginState);
    if (row.sAccount.isEmpty()) {
        row.sAccount = a.mAccount;
    }
    row.sShowName = a.mShowName;
    row.sPassword = a.mPwd;
    row.loginMode = a.mLoginMode;
    row.sToken = a.mToken;
    row.iTokenValidTime = a.mTokenValidTime;
    row.tTokenGetTime = a.mTokenTime;
    row.sCloudAccount = a.mAccount;
    row.sCloudDeviceId = a.mDeviceId;
    row.iProvCode = a.mProvCode;
    row.sSafeBoxSessionID = a.mSafeBoxSessionID;
    row.tSafeBoxSessionTime = a.mSafeBoxSessionTime;
    row.iSafeBoxSessionValidTime = a.mSafeBoxSessionValidTime;
    row.userDomainId = a.userDomainId;
    row.cutoverStatus = a.cutoverStatus;
    row.belongsPlatform = a.belongsPlatform;
    row.routerAddr = a.mRouterAddr;
    row.originalRouter = a.originalRouter;
    row.userAssetFlag = a.muserAssetFlag;
    row.m_areaCode = a.m_areaCode;
    row.m_provCode = a.m_provCode;
}
