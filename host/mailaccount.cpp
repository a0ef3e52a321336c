#include "account_define.h"

#include "annotatedlock_p.h"

#include <QHash>
#include <QRegularExpression>

QVector<MailAccount> MailAccount::m_mailAccounts;
QReadWriteLock MailAccount::m_lock;

namespace {

/**
 * Positions in MailAccount::m_mailAccounts by ID, name and user-domain ID, guarded by
 * MailAccount::m_lock. The registry adds every stored account at start and looks entries up
 * on every login: searching the list each time grows with the square of the accounts. Each
 * key maps to its first entry, as a search from the front would find it.
 */
struct ListIndex
{
    QHash<int, int> byId;
    QHash<QString, int> byName;
    QHash<QString, int> byUserDomainId;

    void clear()
    {
        byId.clear();
        byName.clear();
        byUserDomainId.clear();
    }

    /** Indexes the entry at `pos`, which lies behind every entry indexed so far. */
    void append(const MailAccount& a, int pos)
    {
        if (!byId.contains(a.iID)) {
            byId.insert(a.iID, pos);
        }
        if (!byName.contains(a.sAccount)) {
            byName.insert(a.sAccount, pos);
        }
        if (!a.userDomainId.isEmpty() && !byUserDomainId.contains(a.userDomainId)) {
            byUserDomainId.insert(a.userDomainId, pos);
        }
    }

    void rebuild(const QVector<MailAccount>& list)
    {
        clear();
        for (int i = 0; i < list.size(); ++i) {
            append(list.at(i), i);
        }
    }

    static bool sameKeys(const MailAccount& a, const MailAccount& b)
    {
        return a.iID == b.iID && a.sAccount == b.sAccount && a.userDomainId == b.userDomainId;
    }
};

ListIndex g_index;

} // namespace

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
    const annotatedlock::ReadWriteLocker locker(m_lock, annotatedlock::ReadWriteLocker::Read);
    const int pos = g_index.byName.value(account, -1);
    return pos >= 0 ? m_mailAccounts.at(pos) : MailAccount();
}

MailAccount MailAccount::find(int id)
{
    const annotatedlock::ReadWriteLocker locker(m_lock, annotatedlock::ReadWriteLocker::Read);
    const int pos = g_index.byId.value(id, -1);
    return pos >= 0 ? m_mailAccounts.at(pos) : MailAccount();
}

MailAccount MailAccount::findByUserDomainId(const QString& userDomainId)
{
    if (userDomainId.isEmpty()) {
        return MailAccount();
    }
    const annotatedlock::ReadWriteLocker locker(m_lock, annotatedlock::ReadWriteLocker::Read);
    const int pos = g_index.byUserDomainId.value(userDomainId, -1);
    return pos >= 0 ? m_mailAccounts.at(pos) : MailAccount();
}

bool MailAccount::add(const MailAccount& account)
{
    const annotatedlock::ReadWriteLocker locker(m_lock, annotatedlock::ReadWriteLocker::Write);
    // Loading from the store again must not leave two entries for one ID.
    if (account.iID != -1) {
        const int pos = g_index.byId.value(account.iID, -1);
        if (pos >= 0) {
            const bool sameKeys = ListIndex::sameKeys(m_mailAccounts.at(pos), account);
            m_mailAccounts[pos] = account;
            if (!sameKeys) {
                g_index.rebuild(m_mailAccounts);
            }
            return true;
        }
    }
    m_mailAccounts.append(account);
    g_index.append(account, m_mailAccounts.size() - 1);
    return true;
}

bool MailAccount::modify(int id, const MailAccount& account)
{
    const annotatedlock::ReadWriteLocker locker(m_lock, annotatedlock::ReadWriteLocker::Write);
    const int pos = g_index.byId.value(id, -1);
    if (pos < 0) {
        return false;
    }
    const bool sameKeys = ListIndex::sameKeys(m_mailAccounts.at(pos), account);
    m_mailAccounts[pos] = account;
    if (!sameKeys) {
        g_index.rebuild(m_mailAccounts);
    }
    return true;
}

bool MailAccount::del(int id)
{
    const annotatedlock::ReadWriteLocker locker(m_lock, annotatedlock::ReadWriteLocker::Write);
    const int pos = g_index.byId.value(id, -1);
    if (pos < 0) {
        return false;
    }
    m_mailAccounts.remove(pos);
    g_index.rebuild(m_mailAccounts);
    return true;
}

QVector<MailAccount> MailAccount::all()
{
    const annotatedlock::ReadWriteLocker locker(m_lock, annotatedlock::ReadWriteLocker::Read);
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
    const annotatedlock::ReadWriteLocker locker(m_lock, annotatedlock::ReadWriteLocker::Read);
    return m_mailAccounts.size();
}

void MailAccount::clear()
{
    const annotatedlock::ReadWriteLocker locker(m_lock, annotatedlock::ReadWriteLocker::Write);
    m_mailAccounts.clear();
    g_index.clear();
}
