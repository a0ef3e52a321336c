#include "account_define.h"

#include "tsanlocks.h"

#include <QRegularExpression>

QVector<MailAccount> MailAccount::m_mailAccounts;
QReadWriteLock MailAccount::m_lock;

MailAccount::MailAccount()
    : accountState(NORMAL)
    , loginMode(PasswordLoginMode)
    , accountType(UnknownType)
    , iID(-1)
    , iSeq(0)
    , iTokenValidTime(0)
    , iProvCode(0)
    , iSafeBoxSessionValidTime(0)
    , cutoverStatus(0)
    , belongsPlatform(0)
    , userAssetFlag(0)
{
}

QString MailAccount::email() const
{
    static const QRegularExpression mail(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return mail.match(sAccount).hasMatch() ? sAccount : QString();
}

MailAccount MailAccount::find(const QString& account)
{
    HostReadLocker locker(m_lock);
    for (const MailAccount& a : qAsConst(m_mailAccounts)) {
        if (a.sAccount == account) {
            return a;
        }
    }
    return MailAccount();
}

MailAccount MailAccount::find(int id)
{
    HostReadLocker locker(m_lock);
    for (const MailAccount& a : qAsConst(m_mailAccounts)) {
        if (a.iID == id) {
            return a;
        }
    }
    return MailAccount();
}

MailAccount MailAccount::findByUserDomainId(const QString& userDomainId)
{
    if (userDomainId.isEmpty()) {
        return MailAccount();
    }
    HostReadLocker locker(m_lock);
    for (const MailAccount& a : qAsConst(m_mailAccounts)) {
        if (a.userDomainId == userDomainId) {
            return a;
        }
    }
    return MailAccount();
}

bool MailAccount::add(const MailAccount& account)
{
    HostWriteLocker locker(m_lock);
    // Loading from the store again must not leave two entries for one ID.
    if (account.iID != -1) {
        for (MailAccount& a : m_mailAccounts) {
            if (a.iID == account.iID) {
                a = account;
                return true;
            }
        }
    }
    m_mailAccounts.append(account);
    return true;
}

bool MailAccount::modify(int id, const MailAccount& account)
{
    HostWriteLocker locker(m_lock);
    for (MailAccount& a : m_mailAccounts) {
        if (a.iID == id) {
            a = account;
            return true;
        }
    }
    return false;
}

bool MailAccount::del(int id)
{
    HostWriteLocker locker(m_lock);
    for (int i = 0; i < m_mailAccounts.size(); ++i) {
        if (m_mailAccounts.at(i).iID == id) {
            m_mailAccounts.remove(i);
            return true;
        }
    }
    return false;
}

QVector<MailAccount> MailAccount::all()
{
    HostReadLocker locker(m_lock);
    // An element-wise copy, not a shared one: Qt 5 checks a container's sharing with a
    // relaxed load, so a caller's copy-on-write could race with the next writer here.
    QVector<MailAccount> snapshot;
    snapshot.reserve(m_mailAccounts.size());
    for (const MailAccount& a : qAsConst(m_mailAccounts)) {
        snapshot.append(a);
    }
    return snapshot;
}

int MailAccount::size()
{
    HostReadLocker locker(m_lock);
    return m_mailAccounts.size();
}

void MailAccount::clear()
{
    HostWriteLocker locker(m_lock);
    m_mailAccounts.clear();
}
