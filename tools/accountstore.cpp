#include "accountstore.h"

#include "accountcommon.h"
#include "accountdb.h"

using namespace AccountLogin;

namespace {

// fetchAccount reads one cut-over status at a time; these are the values the service uses
// (0 and 1) and the record default (20).
const int kCutoverStates[] = {0, 1, 20};

// Each try starts from a fresh candidate, so nothing of a failed fetch reaches the next try or the
// caller's row. For a row stored with status 1, the try with 0 fails and the second one fills it.
// A row whose status is not listed above is not found.
bool fetchAny(int id, MailAccount& row)
{
    for (int status : kCutoverStates) {
        MailAccount candidate;
        candidate.cutoverStatus = status;
        if (Singleton<AccountDB>::instance()->fetchAccount(id, candidate, false)) {
            row = candidate;
            return true;
        }
    }
    return false;
}

// The phone test comes first, so a name that passes it is PhoneNum whatever else it contains;
// PassId is what remains when there is no '@' either.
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

// Leaves iID alone, so a row from find() keeps its identity through an update. toAccountData() is
// the way back: a new field has to be added to both, or it is lost between a save and the next
// load.
void fill(MailAccount& row, const AccountData& a, bool keepPassword)
{
    row.accountState = MailAccount::NORMAL;
    row.loginMode = a.mLoginMode;
    row.accountType = accountTypeOf(a.mAccount);
    row.sAccount = a.mAccount;
    if (keepPassword) {
        row.sPassword = a.mPwd;
    }
    row.sShowName = a.mShowName.isEmpty() ? a.mAccount : a.mShowName;
    row.sToken = a.mToken;
    row.tTokenGetTime = a.mTokenTime;
    row.iTokenValidTime = a.mTokenValidTime;
    row.sCloudAccount = a.mAccount;
    row.sCloudDeviceId = a.mDeviceId;
    row.iProvCode = a.mProvCode;
    row.sSafeBoxSessionID = a.mSafeBoxSessionID;
    row.tSafeBoxSessionTime = a.mSafeBoxSessionTime;
    row.iSafeBoxSessionValidTime = a.mSafeBoxSessionValidTime;
    row.userDomainId = a.userDomainId;
    row.cutoverStatus = a.cutoverStatus;
    row.belongsPlatform = a.belongsPlatform;
    row.userAssetFlag = a.muserAssetFlag;
    row.routerAddr = a.mRouterAddr;
    row.originalRouter = a.originalRouter;
    row.m_areaCode = a.m_areaCode;
    row.m_provCode = a.m_provCode;
}

} // namespace

bool AccountStore::loadHostList()
{
    // Emptied before the read, so a second call does not list accounts twice and a failed one
    // leaves no old entries.
    MailAccount::clear();
    QVector<MailAccount> rows;
    if (!all(rows)) {
        return false;
    }
    for (const MailAccount& row : rows) {
        MailAccount::add(row);
    }
    return true;
}

bool AccountStore::all(QVector<MailAccount>& rows)
{
    rows.clear();
    QVector<int> ids;
    AccountDB* db = Singleton<AccountDB>::instance();
    if (!db->isOpen() || !db->fetchAllAccount(ids)) {
        return false;
    }
    // An ID whose row cannot be fetched is skipped and the result is still true: with IDs 1, 2 and
    // 3 and no match for 2, rows holds two entries.
    for (int id : ids) {
        MailAccount row;
        if (fetchAny(id, row)) {
            rows.append(row);
        }
    }
    return true;
}

MailAccount AccountStore::find(const QString& account)
{
    QVector<MailAccount> rows;
    all(rows);
    for (const MailAccount& row : rows) {
        if (row.sAccount == account) {
            return row;
        }
    }
    return MailAccount();
}

int AccountStore::save(const AccountData& account, bool keepPassword)
{
    if (account.mAccount.isEmpty()) {
        return -1;
    }
    AccountDB* db = Singleton<AccountDB>::instance();
    MailAccount row = find(account.mAccount);
    if (row.iID != -1) {
        // Taken before fill() overwrites the status. Stored 1 with incoming 1, or stored 20 with
        // incoming 1, updates in place; stored 0 with incoming 1 goes on to the replacement below.
        const int storedCutover = row.cutoverStatus;
        fill(row, account, keepPassword);
        // The update only matches the stored cut-over status (or 20): a row whose status the
        // service changed is replaced instead.
        if (storedCutover == row.cutoverStatus || storedCutover == 20) {
            if (!db->modifyAccount(row)) {
                return -1;
            }
            if (!MailAccount::modify(row.iID, row)) {
                MailAccount::add(row);
            }
            return row.iID;
        }
        db->deleteAccount(row.iID);
        MailAccount::del(row.iID);
        if (!db->addAccount(row)) {
            return -1;
        }
        MailAccount::add(row);
        return row.iID;
    }
    fill(row, account, keepPassword);
    // A logged-out row of the same account comes back rather than a second row.
    if (db->checkAccountIsLogOut(row)) {
        if (!db->modifyAccount(row)) {
            return -1;
        }
    } else if (!db->addAccount(row)) {
        return -1;
    }
    MailAccount::add(row);
    return row.iID;
}

AccountStore::Removal AccountStore::remove(const QString& account)
{
    const MailAccount row = find(account);
    if (row.iID == -1) {
        return Removal::NotStored;
    }
    // The store goes first: when it refuses, the list entry stays as well.
    if (!Singleton<AccountDB>::instance()->deleteAccount(row.iID)) {
        return Removal::StoreFailed;
    }
    MailAccount::del(row.iID);
    return Removal::Removed;
}

AccountData AccountStore::toAccountData(const MailAccount& row)
{
    AccountData a;
    a.mAccount = row.sAccount;
    a.mShowName = row.sShowName.isEmpty() ? row.sAccount : row.sShowName;
    a.mPwd = row.sPassword;
    a.mToken = row.sToken;
    a.mTokenTime = row.tTokenGetTime;
    a.mTokenValidTime = row.iTokenValidTime;
    a.mDeviceId = row.sCloudDeviceId;
    // A stored number outside these bounds falls back to password login instead of being cast to a
    // mode that does not exist.
    a.mLoginMode = (row.loginMode >= MailAccount::PasswordLoginMode
                       && row.loginMode <= MailAccount::SsoPortToken)
        ? MailAccount::LoginMode(row.loginMode)
        : MailAccount::PasswordLoginMode;
    a.mProvCode = row.iProvCode;
    a.mSafeBoxSessionID = row.sSafeBoxSessionID;
    a.mSafeBoxSessionTime = row.tSafeBoxSessionTime;
    a.mSafeBoxSessionValidTime = row.iSafeBoxSessionValidTime;
    a.userDomainId = row.userDomainId;
    a.cutoverStatus = row.cutoverStatus;
    a.belongsPlatform = row.belongsPlatform;
    a.muserAssetFlag = row.userAssetFlag;
    a.mRouterAddr = row.routerAddr;
    a.originalRouter = row.originalRouter;
    a.m_areaCode = row.m_areaCode;
    a.m_provCode = row.m_provCode;
    // This is the local row ID as text, 7 as "7"; a row that was never stored gives "-1".
    a.m_strUserId = QString::number(row.iID);
    a.mLoginState = row.accountState == MailAccount::LOCK ? LOGIN_STATE_LOCK
        : row.accountState == MailAccount::QUIT           ? LOGIN_STATE_QUIT
        : row.accountState == MailAccount::FREEAE         ? LOGIN_STATE_FREEAE
                                                          : LOGIN_STATE_LOGIN_YES;
    return a;
}

QString AccountStore::lastError()
{
    const QString error = Singleton<AccountDB>::instance()->db().lastError();
    return error.isEmpty() ? QStringLiteral("no reason was given") : error;
}
