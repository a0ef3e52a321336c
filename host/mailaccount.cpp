// SPDX-License-Identifier: BSD-3-Clause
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
    /** The first entry of a key and how many entries have it. */
    struct Slot
    {
        int pos;
        int count;
    };
    QHash<int, Slot> byId;
    QHash<QString, Slot> byName;
    QHash<QString, Slot> byUserDomainId;

    void clear()
    {
        byId.clear();
        byName.clear();
        byUserDomainId.clear();
    }

    template<class K>
    static int first(const QHash<K, Slot>& index, const K& key)
    {
        const auto it = index.constFind(key);
        return it == index.constEnd() ? -1 : it->pos;
    }

    template<class K>
    static void link(QHash<K, Slot>& index, const K& key, int pos)
    {
        auto it = index.find(key);
        if (it == index.end()) {
            index.insert(key, Slot {pos, 1});
            return;
        }
        ++it->count;
        if (pos < it->pos) {
            it->pos = pos;
        }
    }

    /** False when the key's first entry goes and others remain: which is next is unknown. */
    template<class K>
    static bool unlink(QHash<K, Slot>& index, const K& key, int pos)
    {
        auto it = index.find(key);
        if (it == index.end()) {
            return false;
        }
        if (--it->count == 0) {
            index.erase(it);
            return true;
        }
        return it->pos != pos;
    }

    /** The only entry of its key moves from `from` to `to`; false when the key is shared. */
    template<class K>
    static bool move(QHash<K, Slot>& index, const K& key, int from, int to)
    {
        auto it = index.find(key);
        if (it == index.end() || it->count != 1 || it->pos != from) {
            return false;
        }
        it->pos = to;
        return true;
    }

    void link(const MailAccount& a, int pos)
    {
        link(byId, a.iID, pos);
        link(byName, a.sAccount, pos);
        if (!a.userDomainId.isEmpty()) {
            link(byUserDomainId, a.userDomainId, pos);
        }
    }

    bool unlink(const MailAccount& a, int pos)
    {
        bool ok = unlink(byId, a.iID, pos);
        ok = unlink(byName, a.sAccount, pos) && ok;
        if (!a.userDomainId.isEmpty()) {
            ok = unlink(byUserDomainId, a.userDomainId, pos) && ok;
        }
        return ok;
    }

    bool move(const MailAccount& a, int from, int to)
    {
        bool ok = move(byId, a.iID, from, to);
        ok = ok && move(byName, a.sAccount, from, to);
        if (!a.userDomainId.isEmpty()) {
            ok = ok && move(byUserDomainId, a.userDomainId, from, to);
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

// Never destroyed, as the list it serves lives until the process ends: tearing down three
// hashes of every stored account would only delay the exit.
ListIndex& g_index = *new ListIndex;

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
    const int pos = ListIndex::first(g_index.byName, account);
    return pos >= 0 ? m_mailAccounts.at(pos) : MailAccount();
}

MailAccount MailAccount::find(int id)
{
    const annotatedlock::ReadWriteLocker locker(m_lock, annotatedlock::ReadWriteLocker::Read);
    const int pos = ListIndex::first(g_index.byId, id);
    return pos >= 0 ? m_mailAccounts.at(pos) : MailAccount();
}

MailAccount MailAccount::findByUserDomainId(const QString& userDomainId)
{
    if (userDomainId.isEmpty()) {
        return MailAccount();
    }
    const annotatedlock::ReadWriteLocker locker(m_lock, annotatedlock::ReadWriteLocker::Read);
    const int pos = ListIndex::first(g_index.byUserDomainId, userDomainId);
    return pos >= 0 ? m_mailAccounts.at(pos) : MailAccount();
}

bool MailAccount::add(const MailAccount& account)
{
    const annotatedlock::ReadWriteLocker locker(m_lock, annotatedlock::ReadWriteLocker::Write);
    // Loading from the store again must not leave two entries for one ID.
    if (account.iID != -1) {
        const int pos = ListIndex::first(g_index.byId, account.iID);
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
    const int pos = ListIndex::first(g_index.byId, id);
    if (pos < 0) {
        return false;
    }
    g_index.replace(m_mailAccounts, pos, account);
    return true;
}

bool MailAccount::del(int id)
{
    const annotatedlock::ReadWriteLocker locker(m_lock, annotatedlock::ReadWriteLocker::Write);
    const int pos = ListIndex::first(g_index.byId, id);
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
