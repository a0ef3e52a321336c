// SPDX-License-Identifier: BSD-3-Clause
#include "deployment.h"

#include "hostpaths.h"
#include "hostpaths_p.h"
#include "log4cppbridge.h"
#include "settingssingleton.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <log4cpp/Category.hh>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Outcome of the latest load, shared by the accessors below. load() works on locals and stores
// them here in one locked step, so a reader sees the values, path and error of the same load.
// Accessors call ensureLoaded() first and then read under the mutex, returning copies.
struct DeploymentState
{
    std::mutex mutex;
    // Set by a failed load too, so the accessors do not read a bad file again on each call; an
    // explicit load() still does.
    bool attempted = false;
    bool valid = false;
    QString path;
    QString error;
    QHash<QString, QString> values;
    // Keys whose absence is already in the log. value() adds to it to log a key once per load, and
    // load() starts it afresh.
    QSet<QString> reportedMisses;
};

// Allocated once and not deleted, so the state stays usable for code that runs during static
// destruction at exit.
DeploymentState& state()
{
    static DeploymentState* const s = new DeploymentState;
    return *s;
}

// load() fails unless each of these has a non-empty value. Each also has an entry in kForms; a key
// added here without one would be checked for presence only.
const char* const kRequired[] = {
    "hosts/webPortal",
    "hosts/testPortal",
    "hosts/authProduction",
    "hosts/authTest",
    "hosts/deviceAuthPortal",
    "hosts/deviceAuthPortalTest",
    "hosts/memberCentre",
    "hosts/memberCentreTest",
    "hosts/userService",
    "hosts/status",
    "keys/ssoKeyProduction",
    "keys/ssoOldKeyProduction",
    "keys/ssoKeyTest",
    "keys/ssoOldKeyTest",
    "keys/aesIV",
    "keys/aesKey",
    "keys/safeBoxKey",
    "keys/hashPrefix",
    "keys/databasePassword",
    "keys/storeKey",
    "sim/appId",
    "sim/appKey",
    "sim/templateId",
    "mail/legacyDomain",
    "group/defaultAddr",
};

// The text goes in as an argument, not as the format, because a path in it may contain a '%'.
void logError(const QString& text)
{
    Log4cppBridge::getInstance()->getLogger().error(
        "[deployment] %s", hostpaths::oneLine(text).constData());
}

void logWarning(const QString& text)
{
    Log4cppBridge::getInstance()->getLogger().warn(
        "[deployment] %s", hostpaths::oneLine(text).constData());
}

// The forms every value must have; a reason names the key and the form, never the value.
struct Form
{
    // A name ending in '/' covers the whole group; any other name must equal the key.
    const char* key;
    const char* pattern; // anchored
    int length; // 0: any
    const char* text;
};

// Underscores as some internal names carry them.
#define ACCOUNT_HOST_LABEL "[A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?"
// A dotted name or a bracketed address. For the bracketed part only the characters are checked,
// not the address syntax.
#define ACCOUNT_HOST_NAME                                                                          \
    "(?:" ACCOUNT_HOST_LABEL "(?:\\." ACCOUNT_HOST_LABEL ")*|\\[[0-9A-Fa-f:.]+\\])"
// One to five digits let 70000 through; formError() checks the range for the hosts/ keys.
#define ACCOUNT_HOST_PORT ACCOUNT_HOST_NAME "(?::[0-9]{1,5})?"

const Form kForms[] = {
    {"hosts/", ACCOUNT_HOST_PORT, 0, "a host name or address with an optional :port"},
    {"keys/ssoKeyProduction", "[!-~]+", 16, "16 printable ASCII characters"},
    {"keys/ssoOldKeyProduction", "[!-~]+", 22, "22 printable ASCII characters"},
    {"keys/ssoKeyTest", "[!-~]+", 16, "16 printable ASCII characters"},
    {"keys/ssoOldKeyTest", "[!-~]+", 25, "25 printable ASCII characters"},
    {"keys/aesIV", "[0-9A-F]+", 16, "16 upper-case hex characters"},
    {"keys/aesKey", "[A-Z0-9]+", 16, "16 characters A-Z or 0-9"},
    {"keys/safeBoxKey", "[A-Z0-9]+", 16, "16 characters A-Z or 0-9"},
    {"keys/hashPrefix", "[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?:", 14,
        "14 characters, a domain name followed by ':'"},
    {"keys/databasePassword", "[A-Za-z]+_[0-9]+", 12, "12 characters: letters, one '_', digits"},
    {"keys/storeKey", "[0-9A-Fa-f]+", 64, "64 hex characters"},
    {"sim/appId", "[0-9]+", 12, "12 decimal digits"},
    {"sim/appKey", "[0-9A-F]+", 32, "32 upper-case hex characters"},
    {"sim/templateId", "[A-Za-z0-9]+", 22, "22 letters or digits"},
    {"mail/legacyDomain", "[!-?A-~]+", 0,
        "a mail domain without '@', spaces or control characters"},
    {"group/defaultAddr", "https://" ACCOUNT_HOST_PORT "(?:/[!-~]*)?", 0,
        "an https:// address without spaces or control characters"},
    // Sent in request headers.
    {"client/", "[ -~]*", 0, "printable ASCII text"},
};

// Returns the first matching entry, or null for a key without a rule, which formError() then
// accepts with whatever value it has.
const Form* formOf(const QString& key)
{
    for (const Form& form : kForms) {
        const QLatin1String name(form.key);
        if (name.endsWith(QLatin1Char('/')) ? key.startsWith(name) : key == name) {
            return &form;
        }
    }
    return nullptr;
}

// Empty when `value` has its key's form; else why not (the length, never the value).
QString formError(const QString& key, const QString& value)
{
    const Form* form = formOf(key);
    if (!form) {
        return QString();
    }
    // The group keeps an alternation inside a pattern between both anchors, and \z, unlike $, does
    // not match before a final line break.
    const QRegularExpression re(
        QLatin1String("\\A(?:") + QLatin1String(form->pattern) + QLatin1String(")\\z"));
    bool ok = re.match(value).hasMatch() && (form->length == 0 || value.size() == form->length);
    if (ok && key.startsWith(QLatin1String("hosts/"))) {
        // The port's colon is searched for after the bracket, since the address itself holds
        // colons: in "[::1]:8080" the bracket is at 4, the colon found is at 5, and the port is
        // 8080. A plain name is searched from 0.
        const int nameEnd
            = value.startsWith(QLatin1Char('[')) ? value.indexOf(QLatin1Char(']')) : 0;
        const int colon = value.indexOf(QLatin1Char(':'), nameEnd);
        if (colon >= 0) {
            const int port = value.mid(colon + 1).toInt();
            ok = port >= 1 && port <= 65535;
        }
    }
    if (ok) {
        return QString();
    }
    // This text reaches the log and errorString(), so it gives the length found and leaves out the
    // value, which may be a key.
    return QStringLiteral("%1 must be %2 (found %3 characters)")
        .arg(key, QLatin1String(form->text))
        .arg(value.size());
}

// A ';' or '#' after white space starts a comment; a value in double quotes is taken
// verbatim, so keys may hold either character.
QString parseValue(const QString& raw)
{
    QString v = raw.trimmed();
    // What follows the closing quote is dropped, so "a;b" ; note in the file gives a;b. Without a
    // closing quote the text is handled as an unquoted value, its opening quote included.
    if (v.size() >= 2 && v.startsWith(QLatin1Char('"'))) {
        const int end = v.indexOf(QLatin1Char('"'), 1);
        if (end > 0) {
            return v.mid(1, end - 1);
        }
    }
    // Only a mark after white space ends the value: "abc ;note" is cut at index 4 and trimmed to
    // "abc", while "a;b" stays whole.
    for (int i = 1; i < v.size(); ++i) {
        if ((v.at(i) == QLatin1Char(';') || v.at(i) == QLatin1Char('#')) && v.at(i - 1).isSpace()) {
            v.truncate(i);
            break;
        }
    }
    // The loop starts at index 1, so a value that is nothing but a comment is caught here and
    // counts as empty.
    if (v.startsWith(QLatin1Char(';')) || v.startsWith(QLatin1Char('#'))) {
        return QString();
    }
    return v.trimmed();
}

// The file is read from the descriptor that was checked. Another user's file (root's
// excepted: a system-wide one under /etc) or one that others may write could hold their
// hosts and keys; one that others may read is still used, with a warning, and made private
// when it is the user's own.
bool readTrusted(const QString& path, QByteArray& content, QString& error)
{
    // Non-blocking: a FIFO at the path would otherwise hold the open until someone writes.
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("cannot read deployment file %1: %2")
                    .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    struct stat st;
    // Checking the descriptor rather than the path means that a file swapped in after the open
    // cannot pass for the one examined.
    if (::fstat(fd, &st) != 0) {
        error = QStringLiteral("cannot read deployment file %1: %2")
                    .arg(path, QString::fromLocal8Bit(strerror(errno)));
    } else if (const QString why = hostpaths::refusal(st, hostpaths::Trust::ReadFile);
               !why.isEmpty()) {
        error = QStringLiteral("deployment file %1 %2").arg(path, why);
    }
    if (!error.isEmpty()) {
        ::close(fd);
        return false;
    }
    // Any permission bit for group or others counts: 0644 leaves 044, while 0600 leaves 0. Failing
    // to tighten the mode does not stop the load, and the warning shows the mode found before the
    // change.
    if (st.st_mode & 077) {
        const bool own = st.st_uid == ::geteuid();
        const bool tightened = own && ::fchmod(fd, 0600) == 0;
        logWarning(QStringLiteral("deployment file %1 is readable by others (mode %2)%3; it holds "
                                  "keys and the database password")
                       .arg(path, hostpaths::modeText(st.st_mode),
                           tightened ? QStringLiteral(", tightened to 0600") : QString()));
    }
    QFile file;
    // Once open() succeeds, AutoCloseHandle makes the QFile close the descriptor on each later
    // return; until then it has to be closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = QStringLiteral("cannot read deployment file %1: %2").arg(path, file.errorString());
        return false;
    }
    content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot read deployment file %1: %2").arg(path, file.errorString());
        return false;
    }
    // What a write cut short or a damaged disk leaves: said as such, not as missing keys.
    if (content.trimmed().isEmpty()) {
        error = QStringLiteral("deployment file %1 is empty (damaged, or its writing was cut "
                               "short); restore it: the stored accounts need its keys")
                    .arg(path);
    } else if (content.contains('\0') || QString::fromUtf8(content).toUtf8() != content) {
        // Invalid bytes decode to the replacement character, which encodes to other bytes, so the
        // round trip exposes them.
        error = QStringLiteral("deployment file %1 is damaged: it is not UTF-8 text; restore it: "
                               "the stored accounts need its keys")
                    .arg(path);
    }
    return error.isEmpty();
}

// Turns each name=value line into a "group/name" entry: webPortal under [hosts] becomes
// hosts/webPortal, and a name before any group stands alone. A repeated key keeps its last value.
// Stops at the first bad line, with the entries read so far left in `values`.
bool parseFile(const QString& path, QHash<QString, QString>& values, QString& error)
{
    QByteArray content;
    if (!readTrusted(path, content, error)) {
        return false;
    }
    QString group;
    int lineNo = 0;
    const QList<QByteArray> lines = content.split('\n');
    for (const QByteArray& rawLine : lines) {
        ++lineNo;
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))
            || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            const int end = line.indexOf(QLatin1Char(']'));
            if (end < 0) {
                error = QStringLiteral("deployment file %1, line %2: unterminated group")
                            .arg(path)
                            .arg(lineNo);
                return false;
            }
            group = line.mid(1, end - 1).trimmed();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // Zero is refused as well: a line starting with '=' has no name.
        if (eq <= 0) {
            // The line's text may be a key: name only the line.
            error = QStringLiteral("deployment file %1, line %2: expected name=value")
                        .arg(path)
                        .arg(lineNo);
            return false;
        }
        const QString name = line.left(eq).trimmed();
        const QString key = group.isEmpty() ? name : group + QLatin1Char('/') + name;
        values.insert(key, parseValue(line.mid(eq + 1)));
    }
    return true;
}

// The first non-empty source wins: the caller's path, the ACCOUNT_DEPLOYMENT variable, the
// deploymentFile setting, then the data directory. `inDataDir` is set only for the last, so that
// load() lets a data directory error block just the file that lies there.
QString locate(const QString& explicitPath, bool& inDataDir)
{
    inDataDir = false;
    if (!explicitPath.isEmpty()) {
        return explicitPath;
    }
    const QString env = qEnvironmentVariable("ACCOUNT_DEPLOYMENT");
    if (!env.isEmpty()) {
        return env;
    }
    const QString setting = SettingsSingleton::instance()
                                ->getValue(QStringLiteral("deploymentFile"), false)
                                .toString();
    if (!setting.isEmpty()) {
        return setting;
    }
    inDataDir = true;
    return HostPaths::dataDir() + QStringLiteral("/deployment.ini");
}

// The client/ keys may be absent without failing the load, and value() returns an empty string for
// them without logging.
bool isOptional(const QString& key)
{
    return key.startsWith(QLatin1String("client/"));
}

} // namespace

// Locates, parses and checks the file, then replaces the shared state whether or not that worked.
// All missing and malformed keys are gathered into one error, so a single run shows everything
// there is to correct.
bool Deployment::load(const QString& path)
{
    bool inDataDir = false;
    const QString file = locate(path, inDataDir);
    QHash<QString, QString> values;
    QString error;
    QStringList malformed;
    bool ok = false;
    const QString dirError = inDataDir ? HostPaths::dataDirError() : QString();
    if (!dirError.isEmpty()) {
        error = QStringLiteral("deployment file %1 not used: %2").arg(file, dirError);
    } else if (!QFileInfo::exists(file)) {
        error = QStringLiteral("deployment file not found: %1").arg(file);
    } else if (parseFile(file, values, error)) {
        QStringList missing;
        for (const char* key : kRequired) {
            if (values.value(QString::fromLatin1(key)).isEmpty()) {
                missing << QString::fromLatin1(key);
            }
        }
        QStringList reasons;
        // Missing keys were collected above, before anything is erased, so a malformed required
        // key is reported for its form and not a second time as missing. Empty values skip the
        // form check.
        for (auto it = values.begin(); it != values.end();) {
            const QString reason
                = it.value().isEmpty() ? QString() : formError(it.key(), it.value());
            if (reason.isEmpty()) {
                ++it;
                continue;
            }
            reasons << reason;
            malformed << it.key();
            // A malformed key fails now, not in the middle of a login or a store write.
            it = values.erase(it);
        }
        // QHash iterates in no fixed order; sorting makes the message the same for the same file.
        reasons.sort();
        if (!missing.isEmpty()) {
            error = QStringLiteral("deployment file %1 lacks required keys: %2")
                        .arg(file, missing.join(QStringLiteral(", ")));
        }
        if (!reasons.isEmpty()) {
            error += (error.isEmpty() ? QStringLiteral("deployment file %1: ").arg(file)
                                      : QStringLiteral("; "))
                + reasons.join(QStringLiteral("; "));
        }
        ok = error.isEmpty();
    }

    {
        DeploymentState& s = state();
        std::lock_guard<std::mutex> locker(s.mutex);
        s.attempted = true;
        s.valid = ok;
        s.path = file;
        s.error = error;
        s.values = values;
        s.reportedMisses.clear();
        // The keys named in the error are already reported.
        if (!ok) {
            for (const char* key : kRequired) {
                if (!values.contains(QString::fromLatin1(key))) {
                    s.reportedMisses.insert(QString::fromLatin1(key));
                }
            }
            for (const QString& key : qAsConst(malformed)) {
                s.reportedMisses.insert(key);
            }
        }
    }
    if (!ok) {
        logError(error);
    }
    return ok;
}

// Loads on first use, for callers that never called load() themselves. The lock is released before
// load() runs, because load() takes the same non-recursive mutex and would deadlock.
static void ensureLoaded()
{
    bool attempted;
    {
        DeploymentState& s = state();
        std::lock_guard<std::mutex> locker(s.mutex);
        attempted = s.attempted;
    }
    if (!attempted) {
        Deployment::load();
    }
}

bool Deployment::isValid()
{
    ensureLoaded();
    DeploymentState& s = state();
    std::lock_guard<std::mutex> locker(s.mutex);
    return s.valid;
}

QString Deployment::errorString()
{
    ensureLoaded();
    DeploymentState& s = state();
    std::lock_guard<std::mutex> locker(s.mutex);
    return s.error;
}

QString Deployment::filePath()
{
    ensureLoaded();
    DeploymentState& s = state();
    std::lock_guard<std::mutex> locker(s.mutex);
    return s.path;
}

// Returns the value, or an empty string when there is none. The first miss of a required or
// unknown key is logged; later ones are silent until the next load.
QString Deployment::value(const QString& key)
{
    ensureLoaded();
    QString path;
    {
        DeploymentState& s = state();
        std::lock_guard<std::mutex> locker(s.mutex);
        const auto it = s.values.constFind(key);
        if (it != s.values.constEnd() && !it.value().isEmpty()) {
            return it.value();
        }
        if (isOptional(key) || s.reportedMisses.contains(key)) {
            return QString();
        }
        s.reportedMisses.insert(key);
        // Copied so that the message can be written after the lock is released.
        path = s.path;
    }
    logError(QStringLiteral("deployment file %1 has no value for %2").arg(path, key));
    return QString();
}

// Built from the table load() checks, so the list and the check cannot drift apart.
QStringList Deployment::requiredKeys()
{
    QStringList keys;
    for (const char* key : kRequired) {
        keys << QString::fromLatin1(key);
    }
    return keys;
}
