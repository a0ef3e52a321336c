/*
 * Writes a logged-in account to the database and to the in-memory account list.
 * saveLoggedInAccount looks the name up with storedRow, then has fill copy the login data over the
 * row found, or over a blank one. The row's iID picks the path: a found row is updated or
 * replaced, otherwise a logged-out row is revived or a new one added. The list gains or changes a
 * row only after the database write has succeeded.
 */
#include "accountsaving.h"

#include "accountcommon.h"
#include "accountdb.h"

using namespace AccountLogin;

namespace {

// fetchAccount reads one cut-over status at a time: the service's values (0, 1) and the
// record default (20).
const int kCutoverStates[] = {0, 1, 20};

// A closed database, a failed id list and an unknown account all give the same blank row; the
// caller takes an iID of -1 as "not found".
MailAccount storedRow(const QString& account)
{
    AccountDB* db = Singleton<AccountDB>::instance();
    QVector<int> ids;
    if (!db->isOpen() || !db->fetchAllAccount(ids)) {
        return MailAccount();
    }
    for (int id : ids) {
        for (int status : kCutoverStates) {
            MailAccount row;
            // The status to look for goes in through the row itself, so each try starts with a
            // fresh one: an id stored with 1 fails at 0 and is read on the second try.
            row.cutoverStatus = status;
            if (db->fetchAccount(id, row, false)) {
                if (row.sAccount == account) {
                    return row;
                }
                // The id was read and belongs to another account, so its remaining statuses need
                // no try.
                break;
            }
        }
    }
    return MailAccount();
}

void fill(MailAccount& row, const AccountData& a, bool keepPassword)
{
    row.accountState = MailAccount::NORMAL;
    row.loginMode = a.mLoginMode;
    row.accountType = AccountCommon::isPhoneNumber(a.mAccount) ? MailAccount::PhoneNum
        : a.mAccount.contains(QLatin1Char('@'))                ? MailAccount::OTHER_MAIL
                                                               : MailAccount::PassId;
    row.sAccount = a.mAccount;
    // Without keepPassword the empty string also overwrites a password that the stored row brought
    // along.
    row.sPassword = keepPassword ? a.mPwd : QString();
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

bool saveLoggedInAccount(const AccountData& account, bool keepPassword)
{
    if (account.mAccount.isEmpty()) {
        return false;
    }
    AccountDB* db = Singleton<AccountDB>::instance();
    MailAccount row = storedRow(account.mAccount);
    if (row.iID != -1) {
        // fill overwrites cutoverStatus, so the old value is kept for the comparison. Stored 0
        // with 1 coming in means a replacement; stored 20 with 1 coming in is still an update.
        const int storedCutover = row.cutoverStatus;
        fill(row, account, keepPassword);
        // An update matches only the stored cut-over status (or 20): a row whose status the
        // service changed is replaced instead.
        if (storedCutover == row.cutoverStatus || storedCutover == 20) {
            if (!db->modifyAccount(row)) {
                return false;
            }
            // The list may lack a row that the database has; it is then added.
            if (!MailAccount::modify(row.iID, row)) {
                MailAccount::add(row);
            }
            return true;
        }
        db->deleteAccount(row.iID);
        MailAccount::del(row.iID);
        if (!db->addAccount(row)) {
            return false;
        }
        MailAccount::add(row);
        return true;
    }
    fill(row, account, keepPassword);
    // A logged-out row of the same account comes back rather than a second row.
    if (db->checkAccountIsLogOut(row)) {
        if (!db->modifyAccount(row)) {
            return false;
        }
    } else if (!db->addAccount(row)) {
        return false;
    }
    MailAccount::add(row);
    return true;
}
