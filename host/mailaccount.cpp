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
 * key maps to its first entry, as a search from the front would find it. Counts of each key
 * let a change touch only its own entries; only where a key is shared by several entries
 * and its first one goes is the index built again.
 */
struct ListIndex
{
    QHash<int, int> byId;
    QHash<QString, int> byName;
    QHash<QString, int> byUserDomainId;
    QHash<int, int> idCount;
    QHash<QString, int> nameCount;
    QHash<QString, int> userDomainIdCount;

    void clear()
    {
        byId.clear();
        byName.clear();
        byUserDomainId.clear();
        idCount.clear();
        nameCount.clear();
        userDomainIdCount.clear();
    }

    template<class K>
    static void link(QHash<K, int>& index, QHash<K, int>& count, const K& key, int pos)
    {
        ++count[key];
        auto it = index.find(key);
        if (it == index.end()) {
            index.insert(key, pos);
        } else if (pos < *it) {
            *it = pos;
        }
    }

    /** False when the key's first entry goes and others remain: which is next is unknown. */
    template<class K>
    static bool unlink(QHash<K, int>& index, QHash<K, int>& count, const K& key, int pos)
    {
        auto c = count.find(key);
        if (c == count.end()) {
            return false;
        }
        if (--*c == 0) {
            count.erase(c);
            index.remove(key);
            return true;
        }
        return index.value(key, -1) != pos;
    }

    /** The only entry of its key moves from `from` to `to`; false when the key is shared. */
    template<class K>
    static bool move(
        QHash<K, int>& index, const QHash<K, int>& count, const K& key, int from, int to)
    {
        if (count.value(key) != 1 || index.value(key, -1) != from) {
            return false;
        }
        index.insert(key, to);
        return true;
    }

    void link(const MailAccount& a, int pos)
    {
        link(byId, idCount, a.iID, pos);
        link(byName, nameCount, a.sAccount, pos);
        if (!a.userDomainId.isEmpty()) {
            link(byUserDomainId, userDomainIdCount, a.userDomainId, pos);
        }
    }

    bool unlink(const MailAccount& a, int pos)
    {
        bool ok = unlink(byId, idCount, a.iID, pos);
        ok = unlink(byName, nameCount, a.sAccount, pos) && ok;
        if (!a.userDomainId.isEmpty()) {
            ok = unlink(byUserDomainId, userDomainIdCount, a.userDomainId, pos) && ok;
        }
        return ok;
    }

    bool move(const MailAccount& a, int from, int to)
    {
        bool ok = move(byId, idCount, a.iID, from, to);
        ok = ok && move(byName, nameCount, a.sAccount, from, to);
        if (!a.userDomainId.isEmpty()) {
            ok = ok && move(byUserDomainId, userDomainIdCount, a.userDomainId, from, to);
        }
        return ok;
    }

    void rebuild(const QVector<MailAccount>& list)
    {
        clear();
        for (int i = 0; i < list.size(); ++i) {
            link(list.at(i), i);
        }
    }

    static bool sameKeys(const MailAccount& a, const MailAccount& b)
    {
        return a.iID == b.iID && a.sAccount == b.sAccount && a.userDomainId == b.userDomainId;
    }

    /** Puts `account` at `pos` in `list`, over the entry there. */
    void replace(QVector<MailAccount>& list, int pos, const MailAccount& account)
    {
        if (sameKeys(list.at(pos), account)) {
            list[pos] = account;
            return;
        }
        const bool ok = unlink(list.at(pos), pos);
        list[pos] = account;
        if (ok) {
            link(account, pos);
        } else {
            rebuild(list);
        }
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
            g_index.replace(m_mailAccounts, pos, account);
            return true;
        }
    }
    m_mailAccounts.append(account);
    g_index.link(account, m_mailAccounts.size() - 1);
    return true;
}

bool MailAccount::modify(int id, const MailAccount& account)
{
    const annotatedlock::ReadWriteLocker locker(m_lock, annotatedlock::ReadWriteLocker::Write);
    const int pos = g_index.byId.value(id, -1);
    if (pos < 0) {
        return false;
    }
    g_index.replace(m_mailAccounts, pos, account);
    return true;
}

bool MailAccount::del(int id)
{
    const annotatedlock::ReadWriteLocker locker(m_lock, annotatedlock::ReadWriteLocker::Write);
    const int pos = g_index.byId.value(id, -1);
    if (pos < 0) {
        return false;
    }
    // The last entry takes the place of the one removed: nothing else moves.
    const int last = m_mailAccounts.size() - 1;
    bool ok = g_index.unlink(m_mailAccounts.at(pos), pos);
    if (pos != last) {
        ok = ok && g_index.move(m_mailAccounts.at(last), last, pos);
        m_mailAccounts[pos] = std::move(m_mailAccounts[last]);
    }
    m_mailAccounts.removeLast();
    if (!ok) {
        g_index.rebuild(m_mailAccounts);
    }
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
