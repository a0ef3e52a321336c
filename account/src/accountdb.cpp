// SPDX-License-Identifier: BSD-3-Clause
#include "accountdb.h"
#include "accountdb_p.h"

#include "annotatedlock_p.h"
#include "base/deployment.h"
#include "base/hostpaths.h"
#include "base/hostservices.h"
#include "hostoptional_p.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// setColumnOfAccount() spells the table name out, so a changed T_ACCOUNT_TABLE has to be followed
// there.
const QString kTable = QStringLiteral(T_ACCOUNT_TABLE);

// Every column a row is read from, in the order readRow() takes them.
constexpr char kRowColumns[]
    = "accountID,account,showName,password,loginMode,accountType,accountState,token,"
      "tokenGetTime,tokenValidTime,cloudAccount,cloudDeviceId,provCode,safeBoxSessionId,"
      "safeBoxSessionTime,safeBoxSessionValidTime,userDomainId,cutoverStatus,belongsPlatform,"
      "originalRouter,userAssetFlag,sAreaCode,sProvCode";

constexpr int columnCount(const char* list)
{
    int n = 1;
    for (; *list; ++list) {
        n += *list == ',' ? 1 : 0;
    }
    return n;
}
constexpr int kRowColumnCount = columnCount(kRowColumns);
static_assert(kRowColumnCount == 23, "readRow() takes 23 columns");

// Columns added after the first four, in the order they came into existence.
const char* const kUpkeepColumns[] = {
    "isAutoReceiveHistory INTEGER DEFAULT 1",
    "loginMode INTEGER DEFAULT 0",
    "accountType INTEGER DEFAULT 5",
    "accountState INTEGER DEFAULT 0",
    "token TEXT",
    "tokenGetTime BIGINT DEFAULT 0",
    "tokenValidTime BIGINT DEFAULT 0",
    "cloudAccount TEXT",
    "cloudDeviceId TEXT",
    "provCode INT",
    "safeBoxSessionId TEXT",
    "safeBoxSessionTime BIGINT DEFAULT 0",
    "safeBoxSessionValidTime BIGINT DEFAULT 0",
    "userDomainId TEXT",
    "cutoverStatus INTEGER DEFAULT 0",
    "belongsPlatform INTEGER DEFAULT 20",
    "originalRouter TEXT",
    "mountDriveId TEXT",
    "mountHashAlgorithm TEXT",
    "userAssetFlag INTEGER DEFAULT 0",
    "sAreaCode TEXT",
    "sProvCode TEXT",
};
// Rows older than a column take its default, and the defaults are plain digits inside SQL text.
// Renumbering an enumerator must therefore stop the build, not silently change what old rows mean.
static_assert(MailAccount::PasswordLoginMode == 0 && MailAccount::UnknownType == 5
        && MailAccount::NORMAL == 0,
    "column defaults follow the enumerators");

/** Seconds since 1970 UTC as an unsigned 32-bit number; a null or out-of-range time is ~0u. */
uint toStoredSeconds(const QDateTime& t)
{
    if (!t.isValid()) {
        return 0xffffffffu;
    }
    const qint64 s = t.toSecsSinceEpoch();
    // The limit is one below all ones, because that value is the marker for an unknown time:
    // 4294967294 is stored as it is, while 4294967295 and anything before 1970 become the marker.
    if (s < 0 || s > 0xfffffffeLL) {
        return 0xffffffffu;
    }
    return static_cast<uint>(s);
}

/** The reverse of toStoredSeconds(): all ones stands for a time that was not known. */
QDateTime fromStoredSeconds(uint seconds)
{
    if (seconds == 0xffffffffu) {
        return QDateTime();
    }
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds));
}

QDateTime fromStoredSeconds(const QVariant& v)
{
    return fromStoredSeconds(v.toUInt());
}

qint64 storedMs(uint seconds)
{
    return seconds == 0xffffffffu ? 0 : qint64(seconds) * 1000;
}

/**
 * Binds showName to sProvCode, in the order INSERT and UPDATE both list them; the password
 * comes already in its stored form.
 */
void bindRowColumns(SqlQuery& query, const MailAccount& ma, const QString& storedPassword)
{
    // Binding goes by position, 21 values in all. A column added here needs the same place in both
    // statements, or the later values slide into the wrong columns. isAutoReceiveHistory,
    // mountDriveId and mountHashAlgorithm are in neither list, so modifyAccount() leaves them as
    // they are.
    query.addBindValue(ma.sShowName);
    query.addBindValue(storedPassword);
    query.addBindValue(ma.loginMode);
    query.addBindValue(ma.accountType);
    query.addBindValue(ma.accountState);
    query.addBindValue(ma.sToken);
    query.addBindValue(toStoredSeconds(ma.tTokenGetTime));
    query.addBindValue(ma.iTokenValidTime);
    query.addBindValue(ma.sCloudAccount);
    query.addBindValue(ma.sCloudDeviceId);
    query.addBindValue(ma.iProvCode);
    query.addBindValue(ma.sSafeBoxSessionID);
    query.addBindValue(toStoredSeconds(ma.tSafeBoxSessionTime));
    query.addBindValue(ma.iSafeBoxSessionValidTime);
    query.addBindValue(ma.userDomainId);
    query.addBindValue(ma.cutoverStatus);
    query.addBindValue(ma.belongsPlatform);
    query.addBindValue(ma.originalRouter);
    query.addBindValue(ma.userAssetFlag);
    query.addBindValue(ma.m_areaCode);
    query.addBindValue(ma.m_provCode);
}

/** Sets one column of every row of `account`; `column` is one of ours, never outside input. */
bool setColumnOfAccount(
    SqlDatabase db, const char* column, const QString& value, const QString& account)
{
    SqlQuery query(db);
    // SQL cannot bind a column name, so it goes into the text, while value and account are bound.
    // An UPDATE that matches no row is no error in SQL, so success does not prove that a row
    // changed.
    query.prepare(
        QStringLiteral("UPDATE t_account SET %1=? WHERE account=?").arg(QLatin1String(column)));
    query.addBindValue(value);
    query.addBindValue(account);
    return query.blockExec(QString());
}

/**
 * Reverses the text character by character. A surrogate pair stays in order: reversing bare
 * UTF-16 units would hand the encoder unpaired surrogates, which do not survive its UTF-8 step,
 * and a password outside the BMP would not come back. For BMP text this is the unit reversal.
 */
QString reverseText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    int i = text.size();
    while (i > 0) {
        const QChar c = text.at(i - 1);
        // For the units a, high, low, b the result is b, high, low, a. The check on i keeps at(i -
        // 2) in range when the text begins with a low surrogate.
        if (c.isLowSurrogate() && i >= 2 && text.at(i - 2).isHighSurrogate()) {
            out.append(text.at(i - 2));
            out.append(c);
            i -= 2;
        } else {
            out.append(c);
            --i;
        }
    }
    return out;
}

} // namespace

// Text that is not a JSON array gives an empty table, the same as an empty array, so callers
// cannot tell the two apart.
QVector<RouterAddr> AccountDB::parseRouterText(const QString& text)
{
    QVector<RouterAddr> table;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isArray()) {
        return table;
    }
    const QJsonArray array = doc.array();
    for (const QJsonValue& element : array) {
        RouterAddr addr;
        if (element.isObject()) {
            const QJsonObject o = element.toObject();
            // toString() gives "" for a missing key or a value that is not text.
            addr.m_moduleName = o.value(QStringLiteral("modName")).toString(QStringLiteral(""));
            addr.m_httpUrl = o.value(QStringLiteral("httpUrl")).toString(QStringLiteral(""));
            addr.m_httpsUrl = o.value(QStringLiteral("httpsUrl")).toString(QStringLiteral(""));
            addr.m_hashName = o.value(QStringLiteral("hashName")).toString(QStringLiteral(""));
        }
        // Appended even when the element is no object, with the fields as RouterAddr sets them, so
        // entry i of the table stays element i of the array.
        table.append(addr);
    }
    return table;
}

AccountDB::AccountDB()
    : DbBase(QStringLiteral("accountdb"),
        Deployment::value(QStringLiteral("keys/databasePassword")), QString())
{
    QMessageLogger().info().noquote() << QStringLiteral("AccountDB Dir: ") + getAppCachePath();
    // Comes before compatibleOldData(), whose queries need the table to exist, on a new file too.
    initTables();
    compatibleOldData();
}

AccountDB::~AccountDB() = default;

void AccountDB::initTables()
{
    // The upkeep runs inside the transaction, so a second process opening the same file
    // meanwhile never sees half of the columns. Without it (another process holds the write
    // lock past the busy time-out) it is left to the next start: each statement would wait
    // the time-out again and race the other's upkeep.
    if (!transaction()) {
        return;
    }
    createAccountTable();
    commit();
}

bool AccountDB::createAccountTable()
{
    const bool created
        = blockExec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (accountID INTEGER "
                                   "PRIMARY KEY NOT NULL, account TEXT, showName "
                                   "TEXT, password TEXT)")
                        .arg(kTable));
    SqlQuery query(db());
    for (const char* column : kUpkeepColumns) {
        DBUtils::addField(query, kTable, QString::fromLatin1(column));
    }
    // Most look-ups are by name, one by user-domain ID. An index leaves the table as older
    // readers know it.
    blockExec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1_account ON %1 (account)").arg(kTable));
    blockExec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1_userDomainId ON %1 (userDomainId)")
                  .arg(kTable));
    // Upkeep passes that need to run once per file note it here.
    blockExec(
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1_upkeep (pass TEXT PRIMARY KEY)").arg(kTable));
    return created;
}

void AccountDB::compatibleOldData()
{
    const QString domain = Deployment::value(QStringLiteral("mail/legacyDomain"));
    if (domain.isEmpty()) {
        return;
    }
    const QString suffix = QLatin1Char('@') + domain;
    // Only older versions wrote such names: a file is scanned once per suffix, not at every
    // open (the scan reads every row).
    const QString pass = QStringLiteral("legacy suffix ") + suffix;
    {
        SqlQuery done(db());
        done.prepare(QStringLiteral("SELECT 1 FROM %1_upkeep WHERE pass=?").arg(kTable));
        done.addBindValue(pass);
        if (blockExec(done, QString()) && done.next()) {
            return;
        }
    }
    auto markDone = [&] {
        SqlQuery mark(db());
        mark.prepare(
            QStringLiteral("INSERT OR IGNORE INTO %1_upkeep (pass) VALUES (?)").arg(kTable));
        mark.addBindValue(pass);
        blockExec(mark, QString());
    };
    // The suffix is bound and compared with the end of the name: no character of the setting
    // can act as a pattern.
    SqlQuery count(db());
    count.prepare(QStringLiteral("SELECT count(*) FROM %1 WHERE substr(account, -length(?)) = ?")
                      .arg(kTable));
    count.addBindValue(suffix);
    count.addBindValue(suffix);
    if (!blockExec(count, QString()) || !count.next()) {
        return;
    }
    if (count.value(0).toLongLong() <= 0) {
        markDone();
        return;
    }
    SqlQuery update(db());
    update.prepare(QStringLiteral("UPDATE %1 SET account = substr(account, 1, length(account) - "
                                  "length(?)) WHERE substr(account, -length(?)) = ?")
                       .arg(kTable));
    update.addBindValue(suffix);
    update.addBindValue(suffix);
    update.addBindValue(suffix);
    if (blockExec(update, QString())) {
        markDone();
    }
}

// Removes duplicates: for each name and each of the cutoverStatus values 0 and 1 it keeps the row
// with the lowest accountID and deletes the others. Rows with another cutoverStatus are not looked
// at. An empty table counts as checked.
bool AccountDB::checkAndResetAccountData()
{
    QStringList accounts;
    {
        // The names are collected in a block of their own, so this query is gone before rows are
        // deleted.
        SqlQuery query(db());
        if (!blockExec(query, QStringLiteral("SELECT DISTINCT account from %1").arg(kTable))) {
            return false; // a store that cannot be read was not checked
        }
        while (query.next()) {
            accounts.append(query.value(0).toString());
        }
    }
    if (accounts.isEmpty()) {
        return true;
    }
    bool result = true;
    for (const QString& account : qAsConst(accounts)) {
        for (int cutover : {0, 1}) {
            SqlQuery query(db());
            query.prepare(QStringLiteral("SELECT accountID FROM %1 WHERE account=? AND "
                                         "cutoverStatus=? ORDER BY accountID")
                              .arg(kTable));
            query.addBindValue(account);
            query.addBindValue(cutover);
            result = blockExec(query, QString());
            if (!result) {
                continue;
            }
            QVector<int> ids;
            while (query.next()) {
                ids.append(query.value(0).toInt());
            }
            // Starts at 1 to spare the first id. The ids are in ascending order, so with 3, 7 and
            // 9 row 3 stays and 7 and 9 go.
            for (int i = 1; i < ids.size(); ++i) {
                SqlQuery del(db());
                del.prepare(QStringLiteral("DELETE FROM %1 where accountID = ?").arg(kTable));
                del.addBindValue(ids.at(i));
                result = blockExec(del, QString());
            }
        }
    }
    return result;
}

// Gives the highest id plus one: 1, 2 and 5 lead to 6. Gaps are not filled, but a deleted highest
// id is handed out again. An empty table makes max() NULL, which reads as 0, and so the answer is
// 1; a failed query gives 1 as well. The number is not reserved, so it has to be used inside the
// same write transaction, as addAccount() does.
int AccountDB::getAccountNewID(const QString& account)
{
    Q_UNUSED(account);
    SqlQuery query(db());
    if (blockExec(query, QStringLiteral("select max(accountID) from %1").arg(kTable))
        && query.next()) {
        const int max = query.value(0).toInt();
        if (max > 0) {
            return max + 1;
        }
    }
    return 1;
}

bool AccountDB::addAccount(MailAccount& ma)
{
    const annotatedlock::MutexLocker locker(m_lock);
    // Another process may insert at the same time: max + 1 is taken and used inside one write
    // transaction. Inside a caller's own transaction the caller chose the form.
    // A host wrapper that cannot tell transactions apart gets the in-process lock alone.
    bool known = false;
    const bool own = !hostoptional::inTransaction(*this, known) && known;
    if (own && !transaction()) {
        ma.iID = getAccountNewID(ma.sAccount);
        return false;
    }
    ma.iID = getAccountNewID(ma.sAccount);
    QString password;
    bool ok = storedPassword(ma.sPassword, password) && insertRow(ma, password);
    if (own) {
        if (ok) {
            ok = commit();
        } else {
            hostoptional::rollback(*this);
        }
    }
    return ok;
}

bool AccountDB::insertRow(const MailAccount& ma, const QString& storedPassword)
{
    SqlQuery query(db());
    query.prepare(QStringLiteral(
        "INSERT INTO %1 "
        "(accountID,account,showName,password,loginMode,accountType,accountState,token,"
        "tokenGetTime,tokenValidTime,cloudAccount,cloudDeviceId, provCode,safeBoxSessionId,"
        "safeBoxSessionTime,safeBoxSessionValidTime,userDomainId,cutoverStatus,"
        "belongsPlatform,originalRouter,userAssetFlag,sAreaCode,sProvCode) VALUES "
        "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);")
                      .arg(kTable));
    // The id and the name go first because bindRowColumns() starts at showName; together they fill
    // the 23 placeholders.
    query.addBindValue(ma.iID);
    query.addBindValue(ma.sAccount);
    bindRowColumns(query, ma, storedPassword);
    return blockExec(query, QString());
}

// Takes the row out of the table whatever its accountState. A row marked QUIT, by contrast, stays
// and can be found by checkAccountIsLogOut().
bool AccountDB::deleteAccount(int accountID)
{
    return blockExec(
        QStringLiteral("DELETE FROM %1 WHERE accountID=%2").arg(kTable).arg(accountID));
}

bool AccountDB::modifyAccount(const MailAccount& ma)
{
    QString password;
    // Stops before the UPDATE, so the row keeps its old password and its other values too.
    if (!storedPassword(ma.sPassword, password)) {
        return false;
    }
    SqlQuery query(db());
    // The row must have the id and either the cutoverStatus held in ma or 20, and it then takes
    // the status from ma. With ma.cutoverStatus 1, a stored 20 becomes 1, while a stored 0 does
    // not match and stays unchanged without an error. The account name is not among the columns
    // written.
    query.prepare(QStringLiteral(
        "UPDATE %1 SET "
        "showName=?,password=?,loginMode=?,accountType=?,accountState=?,token=?,tokenGetTime=?"
        ",tokenValidTime=?,cloudAccount=?,cloudDeviceId=?,provCode=?,safeBoxSessionId=?,"
        "safeBoxSessionTime=?,safeBoxSessionValidTime=?,userDomainId=?,cutoverStatus=?,"
        "belongsPlatform=?,originalRouter=?,userAssetFlag=?,sAreaCode=?,sProvCode=? WHERE "
        "accountID=%2 and (cutoverStatus=%3 or cutoverStatus=20);")
                      .arg(kTable)
                      .arg(ma.iID)
                      .arg(ma.cutoverStatus));
    bindRowColumns(query, ma, password);
    return blockExec(query, QString());
}

bool AccountDB::fetchAccount(int accountID, MailAccount& ma, bool decOldPwd)
{
    SqlQuery query(db());
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE accountID=? AND accountState=? AND "
                                 "cutoverStatus=?;")
                      .arg(QLatin1String(kRowColumns), kTable));
    query.addBindValue(accountID);
    query.addBindValue(static_cast<int>(MailAccount::NORMAL));
    query.addBindValue(ma.cutoverStatus);
    if (!blockExec(query, QString()) || !query.next()) {
        return false;
    }
    readRow(query, ma, decOldPwd, nullptr);
    return true;
}

/**
 * The last stored time converted per column: a local QDateTime costs a time-zone look-up
 * (with TZ unset, a stat of /etc/localtime), and many rows share a value (0, or unknown).
 */
struct AccountDB::TimeMemo
{
    uint seconds[2] = {0, 0};
    QDateTime time[2];
    bool filled[2] = {false, false};
    // Set: at() keeps the stored seconds in `deferred` and leaves the time null, for a
    // thread of its own to convert them.
    bool defer = false;
    uint deferred[2] = {0, 0};

    QDateTime at(int column, const QVariant& v)
    {
        const uint s = v.toUInt();
        if (defer) {
            deferred[column] = s;
            return QDateTime();
        }
        return at(column, s);
    }

    QDateTime at(int column, uint s)
    {
        if (!filled[column] || seconds[column] != s) {
            time[column] = fromStoredSeconds(s);
            seconds[column] = s;
            filled[column] = true;
        }
        return time[column];
    }
};

void AccountDB::readRow(const SqlQuery& query, MailAccount& ma, bool decOldPwd, TimeMemo* memo)
{
    AccountDBPrivate::decodeRow(this, query, ma, decOldPwd, memo);
}

template<class Values>
void AccountDBPrivate::decodeRow(AccountDB* store, const Values& query, MailAccount& ma,
    bool decOldPwd, AccountDB::TimeMemo* memo)
{
    ma.iID = query.value(0).toInt();
    ma.sAccount = query.value(1).toString();
    ma.sShowName = query.value(2).toString();
    ma.sPassword = store->decryptPassword(query.value(3).toString(), decOldPwd);
    ma.loginMode = query.value(4).toInt();
    ma.accountType = query.value(5).toInt();
    ma.accountState = query.value(6).toInt();
    ma.sToken = query.value(7).toString();
    ma.tTokenGetTime = memo ? memo->at(0, query.value(8)) : fromStoredSeconds(query.value(8));
    ma.iTokenValidTime = query.value(9).toLongLong();
    ma.sCloudAccount = query.value(10).toString();
    ma.sCloudDeviceId = query.value(11).toString();
    ma.iProvCode = query.value(12).toInt();
    ma.sSafeBoxSessionID = query.value(13).toString();
    ma.tSafeBoxSessionTime
        = memo ? memo->at(1, query.value(14)) : fromStoredSeconds(query.value(14));
    // Written as 64 bits, read as 32: what older readers of the column get.
    ma.iSafeBoxSessionValidTime = static_cast<qint64>(query.value(15).toInt());
    ma.userDomainId = query.value(16).toString();
    ma.cutoverStatus = query.value(17).toInt();
    ma.belongsPlatform = query.value(18).toInt();
    ma.originalRouter = query.value(19).toString();
    ma.userAssetFlag = query.value(20).toInt();
    ma.m_areaCode = query.value(21).toString();
    ma.m_provCode = query.value(22).toString();
    ma.routerAddr = AccountDB::parseRouterText(ma.originalRouter);
}

bool AccountDBPrivate::fetchRows(AccountDB* store, const QString& where, const QVariantList& values,
    const std::function<bool(MailAccount&, qint64)>& each)
{
    AccountDB::TimeMemo memo;
    return fetchRows(store, where, values, each, memo);
}

bool AccountDBPrivate::fetchRows(AccountDB* store, const QString& where, const QVariantList& values,
    const std::function<bool(MailAccount&, qint64)>& each, AccountDB::TimeMemo& memo)
{
    SqlQuery query(store->db());
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                      .arg(QLatin1String(kRowColumns), kTable, where));
    for (const QVariant& v : values) {
        query.addBindValue(v);
    }
    if (!store->blockExec(query, QString())) {
        return false;
    }
    while (query.next()) {
        MailAccount row;
        store->readRow(query, row, false, &memo);
        if (!each(row, storedMs(query.value(8).toUInt()))) {
            break;
        }
    }
    return true;
}

namespace {

// Below this span of IDs more threads cost more than they save.
constexpr qint64 kPipelineSpan = 4096;
constexpr int kPageRows = 1024;
// Pages in each queue at most; bounds what an early stop leaves read for nothing.
constexpr size_t kPagesAhead = 16;

/** A row's stored values as the statement gave them. */
struct StoredRow
{
    QVector<QVariant> values;
    QVariant value(int i) const { return values.at(i); }
};

/** A row decoded but for its two times: the stored seconds instead. */
struct UntimedRow
{
    MailAccount row;
    uint seconds[2];
};

/** Pages of rows from one thread to the next, in order. */
template<class Page>
struct Pipe
{
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Page> pages;
    bool done = false;
    bool ok = true;
    std::atomic<bool> stop {false};

    void push(Page&& page)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return stop || pages.size() < kPagesAhead; });
        if (!stop) {
            pages.push_back(std::move(page));
        }
        changed.notify_all();
    }
    bool stopped() const { return stop.load(std::memory_order_relaxed); }
    void finish(bool success)
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        ok = success;
        changed.notify_all();
    }
    /** The next page; false once the sender is done and nothing is left, or on a stop. */
    bool pop(Page& page)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return stop || done || !pages.empty(); });
        if (stop || pages.empty()) {
            return false;
        }
        page = std::move(pages.front());
        pages.pop_front();
        changed.notify_all();
        return true;
    }
    bool succeeded()
    {
        std::lock_guard<std::mutex> guard(lock);
        return ok;
    }
    void halt()
    {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
        pages.clear();
        changed.notify_all();
    }
};

} // namespace

bool AccountDBPrivate::fetchRowsById(AccountDB* store, const QString& where,
    const QVariantList& values, const std::function<bool(MailAccount& row, qint64 tokenMs)>& each)
{
    const QString ordered = where + QStringLiteral(" ORDER BY accountID");
    qint64 span = 0;
    {
        // The primary key's two ends: two look-ups, no scan.
        SqlQuery ends(store->db());
        if (store->blockExec(
                ends, QStringLiteral("SELECT min(accountID), max(accountID) FROM %1").arg(kTable))
            && ends.next() && !ends.value(0).isNull()) {
            span = ends.value(1).toLongLong() - ends.value(0).toLongLong() + 1;
        }
    }
    if (span < kPipelineSpan) {
        return fetchRows(store, ordered, values, each);
    }

    // Three threads, each doing what the next need not wait for: the statement's pages (all
    // read in one transaction, so one snapshot of the table), their decoding (the stored
    // password's AES-GCM above all), and on the calling thread the local times, which
    // serialise on the process-wide time-zone lock anyway, and `each`.
    Pipe<std::vector<StoredRow>> stored;
    Pipe<std::vector<UntimedRow>> decoded;
    const QString pageSql = QStringLiteral("SELECT %1 FROM %2 WHERE (%3) AND accountID > ? "
                                           "ORDER BY accountID LIMIT %4")
                                .arg(QLatin1String(kRowColumns), kTable, where)
                                .arg(kPageRows);
    const auto read = [&] {
        SqlQuery transaction(store->db());
        const bool snapshot = transaction.blockExec(QStringLiteral("BEGIN"));
        bool ok = snapshot;
        qint64 after = std::numeric_limits<qint64>::min();
        SqlQuery query(store->db());
        while (ok && !stored.stopped()) {
            ok = query.prepare(pageSql);
            for (const QVariant& v : values) {
                query.addBindValue(v);
            }
            query.addBindValue(after);
            ok = ok && store->blockExec(query, QString());
            std::vector<StoredRow> page;
            page.reserve(kPageRows);
            while (ok && query.next()) {
                StoredRow row;
                row.values.reserve(kRowColumnCount);
                for (int i = 0; i < kRowColumnCount; ++i) {
                    row.values.append(query.value(i));
                }
                page.push_back(std::move(row));
            }
            if (!ok || page.empty()) {
                break;
            }
            after = page.back().values.at(0).toLongLong();
            stored.push(std::move(page));
        }
        if (snapshot) {
            SqlQuery end(store->db());
            end.blockExec(QStringLiteral("COMMIT"));
        }
        stored.finish(ok);
    };
    const auto decode = [&] {
        std::vector<StoredRow> page;
        AccountDB::TimeMemo deferring;
        deferring.defer = true;
        while (!decoded.stopped() && stored.pop(page)) {
            std::vector<UntimedRow> rows;
            rows.reserve(page.size());
            for (const StoredRow& r : page) {
                UntimedRow u;
                decodeRow(store, r, u.row, false, &deferring);
                u.seconds[0] = deferring.deferred[0];
                u.seconds[1] = deferring.deferred[1];
                rows.push_back(std::move(u));
            }
            decoded.push(std::move(rows));
        }
        decoded.finish(stored.succeeded());
    };
    std::thread reader;
    std::thread decoder;
    try {
        reader = std::thread(read);
        decoder = std::thread(decode);
    } catch (const std::system_error&) {
        stored.halt();
        if (reader.joinable()) {
            reader.join();
        }
        return fetchRows(store, ordered, values, each);
    }

    AccountDB::TimeMemo memo;
    std::vector<UntimedRow> rows;
    bool more = true;
    while (more && decoded.pop(rows)) {
        for (UntimedRow& r : rows) {
            r.row.tTokenGetTime = memo.at(0, r.seconds[0]);
            r.row.tSafeBoxSessionTime = memo.at(1, r.seconds[1]);
            if (!each(r.row, storedMs(r.seconds[0]))) {
                more = false;
                break;
            }
        }
    }
    const bool ok = more ? decoded.succeeded() : true;
    stored.halt();
    decoded.halt();
    reader.join();
    decoder.join();
    return ok;
}

bool AccountDB::fetchAllAccount(QVector<int>& o_accountIDs)
{
    SqlQuery query(db());
    // There is no filter on cutoverStatus and no fixed order. A caller that passes these ids to
    // fetchAccount() must also supply the matching cutoverStatus, or the row is not found.
    if (!blockExec(query,
            QStringLiteral("SELECT accountID FROM %1 WHERE accountState=%2")
                .arg(kTable)
                .arg(static_cast<int>(MailAccount::NORMAL)))) {
        return false;
    }
    // Cleared after the query has succeeded, so a failure leaves the caller's list alone.
    o_accountIDs.clear();
    while (query.next()) {
        o_accountIDs.append(query.value(0).toInt());
    }
    return true;
}

bool AccountDB::checkAccountIsLogOut(MailAccount& ma)
{
    SqlQuery query(db());
    query.prepare(QStringLiteral("SELECT accountID,account FROM %1 WHERE account=? AND "
                                 "accountState=? AND cutoverStatus=?")
                      .arg(kTable));
    query.addBindValue(ma.sAccount);
    query.addBindValue(static_cast<int>(MailAccount::QUIT));
    query.addBindValue(ma.cutoverStatus);
    if (!blockExec(query, QString()) || !query.next()) {
        return false;
    }
    ma.iID = query.value(QStringLiteral("accountID")).toInt();
    return true;
}

// Looser than the other overload: a QUIT row counts whatever its cutoverStatus, and no id is
// handed back.
bool AccountDB::checkAccountIsLogOut(QString sAccountName)
{
    SqlQuery query(db());
    query.prepare(
        QStringLiteral("SELECT accountID FROM %1 WHERE account=? AND accountState=?").arg(kTable));
    query.addBindValue(sAccountName);
    query.addBindValue(static_cast<int>(MailAccount::QUIT));
    return blockExec(query, QString()) && query.next();
}

// Returns -1 both for no match and for a failed query; ids from getAccountNewID() start at 1. The
// accountState is not checked, so a logged-out row can be the answer, and if several rows match it
// is not fixed which one comes first.
int AccountDB::getAccountIdByUserDomainId(QString userDomainId)
{
    SqlQuery query(db());
    query.prepare(QStringLiteral("SELECT accountID FROM %1 WHERE userDomainId=?").arg(kTable));
    query.addBindValue(userDomainId);
    if (!blockExec(query, QString()) || !query.next()) {
        return -1;
    }
    return query.value(0).toInt();
}

// Stores the text unparsed. fetchAccount() turns it into routerAddr the next time it reads the
// row, so objects already loaded keep their old table.
bool AccountDB::modifyUserAddr(const QString& account, const QString& strAddr)
{
    return setColumnOfAccount(db(), "originalRouter", strAddr, account);
}

bool AccountDB::modifyMountDriveId(const QString& account, const QString& driveId)
{
    return setColumnOfAccount(db(), "mountDriveId", driveId, account);
}

bool AccountDB::getMountDriveId(const QString& account, QString& driveId)
{
    SqlQuery query(db());
    query.prepare(QStringLiteral("SELECT mountDriveId FROM %1 WHERE account=?").arg(kTable));
    query.addBindValue(account);
    if (!blockExec(query, QString())) {
        return false;
    }
    // No row for the account still returns true and leaves driveId as the caller passed it, so it
    // should be initialised. A row with nothing stored sets it to an empty text.
    if (query.next()) {
        driveId = query.value(0).toString();
    }
    return true;
}

bool AccountDB::modifyMountHashAlgorithm(const QString& account, const QString& hashAlgorithm)
{
    return setColumnOfAccount(db(), "mountHashAlgorithm", hashAlgorithm, account);
}

bool AccountDB::getMountHashAlgorithm(
    const QString& account, QString& userId, QString& hashAlgorithm)
{
    SqlQuery query(db());
    query.prepare(QStringLiteral("SELECT userDomainId,mountHashAlgorithm FROM %1 WHERE account=?")
                      .arg(kTable));
    query.addBindValue(account);
    if (!blockExec(query, QString())) {
        return false;
    }
    // As in getMountDriveId(), a missing row returns true and leaves both outputs as they were.
    if (query.next()) {
        userId = query.value(0).toString();
        hashAlgorithm = query.value(1).toString();
    }
    return true;
}

// Writes to all rows of the name, whatever their state. Rows 5 and 8 with cutoverStatus 0 and 1
// both end up with the new value; if that is 0 or 1, they have become duplicates, and
// checkAndResetAccountData() would keep row 5 and delete row 8. The reference parameters are read
// and not changed.
bool AccountDB::modifyUserStatus(const QString& account, const QString& userDomainId,
    int& cutoverStatus, int& belongsPlatform, const QString& addr, int& userAssetFlag)
{
    SqlQuery query(db());
    query.prepare(QStringLiteral("UPDATE %1 SET userDomainId=?,cutoverStatus=?,belongsPlatform=?,"
                                 "originalRouter=?,userAssetFlag=? WHERE account=?")
                      .arg(kTable));
    query.addBindValue(userDomainId);
    query.addBindValue(cutoverStatus);
    query.addBindValue(belongsPlatform);
    query.addBindValue(addr);
    query.addBindValue(userAssetFlag);
    query.addBindValue(account);
    return blockExec(query, QString());
}

QString AccountDB::encryptPassword(const QString& password, bool isOldEnCrypt)
{
    // The old form uses no key: the UTF-8 bytes are reversed and written as Base64, so abc becomes
    // cba and then Y2Jh.
    if (isOldEnCrypt) {
        QByteArray bytes = password.toUtf8();
        std::reverse(bytes.begin(), bytes.end());
        return QString::fromLatin1(bytes.toBase64());
    }
    // Reversed before and after encoding; decryptPassword() mirrors these steps. This reverses
    // characters while the old form reverses bytes, so the two forms cannot be read with each
    // other's flag.
    return reverseText(Encode_Decode(reverseText(password), true));
}

bool AccountDB::storedPassword(const QString& password, QString& stored)
{
    // An encoder that cannot run gives an empty text; writing "" would lose the password. An
    // empty password may well encode to "" (identity, Base64, XOR): then the encoder must show
    // that it works on a text of its own.
    stored = encryptPassword(password, false);
    if (!stored.isEmpty()) {
        return true;
    }
    return password.isEmpty() && !encryptPassword(QStringLiteral("probe"), false).isEmpty();
}

QString AccountDB::decryptPassword(const QString& password, bool isOldEnCrypt)
{
    if (isOldEnCrypt) {
        QByteArray bytes = QByteArray::fromBase64(password.toLatin1());
        std::reverse(bytes.begin(), bytes.end());
        return QString::fromUtf8(bytes);
    }
    // Every carriage return and line feed goes; most passwords have none, and a registry load
    // decodes every stored one.
    QString plain = reverseText(Encode_Decode(reverseText(password), false));
    plain.remove(QLatin1Char('\r'));
    plain.remove(QLatin1Char('\n'));
    return plain;
}
