// SPDX-License-Identifier: BSD-3-Clause
// What another local user could plant in, or read from, the data directory and its files.

#include "HttpBase2.h"
#include "accountcommon.h"
#include "deployment.h"
#include "hostpaths.h"
#include "hostservices.h"
#include "settingssingleton.h"
#include "testenv.h"

#ifdef ACCOUNTCTL_PATH
#include "loopbacksetup.h"
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serves as the gid as well, for setpriv and chown alike.
constexpr uid_t kOtherUid = 4242; // no account needed: setpriv takes bare ids

// QSKIP returns from the function it stands in, so this has to be a macro expanded in the test's
// own body; in a helper function it would only leave the helper. Root is also what lets the tests
// chown a file to the other uid.
#define SKIP_UNLESS_OTHER_USER_POSSIBLE()                                                          \
    do {                                                                                           \
        if (::geteuid() != 0)                                                                      \
            QSKIP("acting as another user needs root (setpriv --reuid)");                          \
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())                   \
            QSKIP("setpriv is not installed");                                                     \
    } while (false)

// Runs `script` with sh under another uid and gid, without supplementary groups.
bool asOtherUser(const QString& script)
{
    QProcess p;
    p.start(QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=%1").arg(kOtherUid), QStringLiteral("--regid=%1").arg(kOtherUid),
            QStringLiteral("--clear-groups"), QStringLiteral("sh"), QStringLiteral("-c"), script});
    // waitForFinished() also returns false when setpriv could not be started. The exit code is the
    // script's own, so scripts join their steps with && to make a failure half-way count.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("as another user: %s", p.readAllStandardError().constData());
        return false;
    }
    return true;
}

QString quoted(const QString& path)
{
    // Within single quotes the shell takes everything literally except the quote itself, so each
    // one closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
    QString q = path;
    return QLatin1Char('\'') + q.replace(QLatin1Char('\''), QLatin1String("'\\''"))
        + QLatin1Char('\'');
}

int modeOf(const QString& path)
{
    // lstat() reports on the entry itself and not on what a link leads to. The mask keeps the
    // sticky, setuid and setgid bits beside the permissions, and -1 for a missing entry equals no
    // real mode.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

uid_t ownerOf(const QString& path)
{
    // A missing entry gives uid_t(-1), which can't be mistaken for kOtherUid.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

bool writeFile(const QString& path, const QByteArray& bytes, int mode)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        return false;
    }
    // Closing flushes what is still buffered. The chmod() comes afterwards because the mode of a
    // newly made file depends on the umask, and an existing file would keep the mode it had; the
    // rows need exactly the mode they name.
    f.close();
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing file, an unreadable one and an empty one all read as an empty array, so a
    // comparison with expected bytes only proves something when those bytes are not empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Rows that give an entry a group others share, or rely on the user's group being theirs.
enum class Group { Default, Shared, Private };

// A negative sharedGroup() means that there is no such group. Like the macro above, this skips the
// calling test, so it has to run before the test builds anything that depends on the group.
#define SKIP_UNLESS_GROUP_POSSIBLE(group)                                                          \
    do {                                                                                           \
        if ((group) == Group::Shared && TestEnv::sharedGroup() < 0)                                \
            QSKIP("this user is in no group that others share");                                   \
        if ((group) == Group::Private && !TestEnv::primaryGroupIsPrivate())                        \
            QSKIP("this user's primary group is not theirs alone");                                \
    } while (false)

bool giveGroup(const QString& path, Group group)
{
    // Only Shared changes anything. Default and Private leave the entry the group it was made with
    // and count as success.
    return group != Group::Shared || TestEnv::setGroup(path, TestEnv::sharedGroup());
}

// A directory like /tmp, where the other user can make their own entries.
struct SharedDir
{
    QTemporaryDir dir;
    // Members are initialised in the order they are declared, so dir has to stay above ok.
    // QTemporaryDir makes its directory for the owner alone; 01777 opens it to everyone, while the
    // sticky bit stops users from removing or renaming each other's entries.
    bool ok = dir.isValid() && ::chmod(QFile::encodeName(dir.path()).constData(), 01777) == 0;
    QString filePath(const QString& name) const { return dir.filePath(name); }
};

// The process-wide host services back on the test's own directory.
struct BackToEnv
{
    // Only a reference is held, so declare this after the TestEnv: locals are destroyed in reverse
    // order, and the environment must still exist when the destructor asks for its path.
    const TestEnv& env;
    ~BackToEnv()
    {
        // The directory goes back first, because reopening the settings goes by the data directory
        // set at that moment.
        HostPaths::setDataDir(env.path());
        SettingsSingleton::instance()->reopen();
    }
};

enum class Owner { Me, OtherUser };
// What stands under the settings file's name in a row. For the two link kinds the bytes are in a
// second file elsewhere.
enum class Kind { File, Symlink, HardLink, Directory };

} // namespace

// QFETCH and addColumn carry values through QVariant, which needs these types registered. The
// macro specialises a Qt template and so must stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Owner)
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Group)

class TestLocalTrust : public QObject
{
    Q_OBJECT

private slots:
    void dataDirPreparedByAnotherUserIsRefused();
    // Qt Test pairs a slot with the one of the same name ending in _data: that one fills the
    // table, and the test then runs once for each row. Renaming one without the other breaks the
    // pair.
    void dataDirChecks_data();
    void dataDirChecks();
    void settingsFileChecks_data();
    void settingsFileChecks();
    void filesMadeHereArePrivate();
    void machineIdFileOfAnotherUserIsNotUsed();
    void deploymentFileChecks_data();
    void deploymentFileChecks();
    void damagedDeploymentIsRefused_data();
    void damagedDeploymentIsRefused();
    void privateWriteNeverFollowsALink();
    void privateWriteRacedInASharedDirectory();
    void caBundleChecks_data();
    void caBundleChecks();
    void qrImageNeverWritesIntoAnotherUsersFile();
#ifdef ACCOUNTCTL_PATH
    // These need the accountctl program or the loopback setup, so they exist only in builds that
    // define its path.
    void serveKeepsADamagedDeployment_data();
    void serveKeepsADamagedDeployment();
    void systemDeploymentReadableByOthersIsUsedWithAWarning();
    void settingsOpenToOthersAtStartUp();
    void homeOfAUserWithAGroupOfTheirOwn_data();
    void homeOfAUserWithAGroupOfTheirOwn();
#endif
};

// Lets the other uid build a complete, plausible data directory, points the process at it, and
// then asks each user of that directory in turn: the path check, the cache, the settings and the
// deployment. All must refuse, and no file may change.
void TestLocalTrust::dataDirPreparedByAnotherUserIsRefused()
{
    SKIP_UNLESS_OTHER_USER_POSSIBLE();
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    BackToEnv back {env};
    SharedDir shared;
    QVERIFY(shared.ok);
    const QString data = shared.filePath(QStringLiteral("acc"));
    const QString source = shared.filePath(QStringLiteral("their.ini"));
    // The other uid copies from here, so the copy is made readable to all.
    QVERIFY(writeFile(source, readFile(env.deploymentFile()), 0644));
    // What the other user leaves for the victim: their deployment and CA, an open database and
    // a log linked to a file of the victim's.
    const QString victimFile = env.filePath(QStringLiteral("bashrc"));
    QVERIFY(writeFile(victimFile, "# victim's shell start-up\n", 0644));
    // With umask 0 the files made by redirection are 0666 and thus open to everyone. Nothing but
    // the check on the directory's owner then stands between the victim's process and these files.
    QVERIFY(asOtherUser(QStringLiteral("umask 0 && mkdir -m 0777 %1 && cd %1 && cp %2 "
                                       "deployment.ini && echo 'caBundle=/their/ca.pem' > "
                                       "settings.ini && : > accountdb.db && mkdir logs && "
                                       "ln -s %3 logs/account.log")
                            .arg(quoted(data), quoted(source), quoted(victimFile))));
    // Kept for comparison after the setValue() below, which must not reach the file.
    const QByteArray settingsBefore = readFile(data + QStringLiteral("/settings.ini"));

    HostPaths::setDataDir(data);
    const QString error = HostPaths::dataDirError();
    QVERIFY2(
        error.contains(data) && error.contains(QLatin1String("another user")), qPrintable(error));
    // The failed tightening is not taken for success: the directory stays theirs, unchanged,
    // and nothing of the victim's is made in it.
    QCOMPARE(ownerOf(data), kOtherUid);
    QCOMPARE(modeOf(data), 0777);
    // Called for its side effect: in a usable data directory it makes the cache directory.
    HostPaths::cacheDir();
    QVERIFY(!QFileInfo::exists(data + QStringLiteral("/cache")));

    SettingsSingleton::instance()->reopen();
    QVERIFY(!SettingsSingleton::instance()->isUsable());
    QVERIFY(!SettingsSingleton::instance()->getValue(QStringLiteral("caBundle"), true).isValid());
    // File permissions would not stop this write, as the file is open to all and the test runs as
    // root. It has to be dropped because the store is unusable.
    SettingsSingleton::instance()->setValue(QStringLiteral("caBundle"), QStringLiteral("mine"));
    QCOMPARE(readFile(data + QStringLiteral("/settings.ini")), settingsBefore);

    QVERIFY(!Deployment::load());
    QVERIFY2(Deployment::errorString().contains(data), qPrintable(Deployment::errorString()));
    QVERIFY(Deployment::value(QStringLiteral("keys/storeKey")).isEmpty());
    // The planted log link leads to this file, so any log line written through the link would show
    // up here.
    QCOMPARE(readFile(victimFile), QByteArray("# victim's shell start-up\n"));
}

void TestLocalTrust::dataDirChecks_data()
{
    QTest::addColumn<Owner>("owner");
    // In octal, as mkdir takes it; -1 means that the directory is not there beforehand.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("parentMode");
    QTest::addColumn<bool>("symlink");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    // Read from the directory itself, not from a link to it. A refused directory keeps the mode it
    // had.
    QTest::addColumn<int>("modeAfter");
    QTest::addColumn<Group>("group"); // of the directory and its parent

    const Group d = Group::Default;
    QTest::newRow("missing: made 0700")
        << Owner::Me << -1 << 0700 << false << QString() << 0700 << d;
    QTest::newRow("own 0700") << Owner::Me << 0700 << 0700 << false << QString() << 0700 << d;
    QTest::newRow("own 0755: tightened")
        << Owner::Me << 0755 << 0700 << false << QString() << 0700 << d;
    // Compare the row above: a directory others could only read is tightened and used, but one
    // they could write may already hold their entries, and tightening it now would not take those
    // out.
    QTest::newRow("own 0777: refused")
        << Owner::Me << 0777 << 0700 << false << "writable by group or others" << 0777 << d;
    QTest::newRow("own 0770, a group others are in: refused")
        << Owner::Me << 0770 << 0700 << false << "writable by group or others" << 0770
        << Group::Shared;
    QTest::newRow("own 0770, the user's own group: tightened")
        << Owner::Me << 0770 << 0700 << false << QString() << 0700 << Group::Private;
    QTest::newRow("in a directory anyone may write")
        << Owner::Me << 0700 << 0777 << false << "writable by group or others" << 0700 << d;
    QTest::newRow("in a 0775 directory of a group others are in")
        << Owner::Me << 0700 << 0775 << false << "writable by group or others" << 0700
        << Group::Shared;
    // As ~/.local/share is for a user with a group of their own and umask 002.
    QTest::newRow("in a 0775 directory of the user's own group")
        << Owner::Me << 0700 << 0775 << false << QString() << 0700 << Group::Private;
    // Anyone may write to the parent here too, but the sticky bit keeps others from moving the
    // user's directory away and putting their own in its place. The same parent without that bit,
    // 0777, is refused above.
    QTest::newRow("in a sticky shared directory")
        << Owner::Me << 0700 << 01777 << false << QString() << 0700 << d;
    QTest::newRow("another user's, 0700")
        << Owner::OtherUser << 0700 << 01777 << false << "owned by another user" << 0700 << d;
    // The directory at the end of the link is in order; it is the link that counts, since its
    // owner could point it elsewhere at any time.
    QTest::newRow("another user's link to my directory")
        << Owner::OtherUser << 0700 << 01777 << true << "symbolic link owned by another user"
        << 0700 << d;
    QTest::newRow("my link to a directory inside one anyone may write")
        << Owner::Me << 0700 << 0777 << true << "writable by group or others" << 0700 << d;
}

// Builds the parent and the directory for one row, runs the check on the path a user would give,
// and compares the message, the resulting mode and the log.
void TestLocalTrust::dataDirChecks()
{
    QFETCH(Owner, owner);
    QFETCH(int, mode);
    QFETCH(int, parentMode);
    QFETCH(bool, symlink);
    QFETCH(QString, refusal);
    QFETCH(int, modeAfter);
    QFETCH(Group, group);
    if (owner == Owner::OtherUser) {
        SKIP_UNLESS_OTHER_USER_POSSIBLE();
    }
    SKIP_UNLESS_GROUP_POSSIBLE(group);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The other user must reach the parent.
    QVERIFY(::chmod(QFile::encodeName(tmp.path()).constData(), 0755) == 0);
    const QString parent = tmp.filePath(QStringLiteral("parent"));
    QVERIFY(QDir().mkdir(parent));
    // mkdir() is subject to the umask, so the mode is set in a second step.
    QVERIFY(::chmod(QFile::encodeName(parent).constData(), mode_t(parentMode)) == 0);
    QVERIFY(giveGroup(parent, group));
    QString dir = parent + QStringLiteral("/data");
    // My own link: from a private place into the parent under test.
    const bool myLink = symlink && owner == Owner::Me;
    // Here dir is the path to be checked and real the directory it leads to. My link: tmp/link to
    // parent/real. The other user's link: parent/data to tmp/mine. Without a link both are
    // parent/data.
    const QString real = myLink ? parent + QStringLiteral("/real")
        : symlink               ? tmp.filePath(QStringLiteral("mine"))
                                : dir;
    if (myLink) {
        dir = tmp.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(real, dir));
    }
    if (mode >= 0) {
        QVERIFY(QDir().mkdir(real));
        QVERIFY(::chmod(QFile::encodeName(real).constData(), mode_t(mode)) == 0);
        QVERIFY(giveGroup(real, group));
    }
    if (owner == Owner::OtherUser) {
        // The mode is printed in base 8, as mkdir reads it: 0700 becomes "700".
        const QString make = symlink
            ? QStringLiteral("ln -s %1 %2").arg(quoted(real), quoted(dir))
            : QStringLiteral("mkdir -m %1 %2").arg(QString::number(mode, 8), quoted(dir));
        // The directory made above under my own uid has to go first, or the other user's mkdir
        // would fail on the existing name. For a link it stays, being the target.
        if (!symlink) {
            QVERIFY(::rmdir(QFile::encodeName(real).constData()) == 0);
        }
        QVERIFY(asOtherUser(make));
    }

    // With nothing masked, a new directory ends up 0700 only if the code under test asks for that
    // mode. The mask belongs to the whole process, so it is put back before the checks, which may
    // return early.
    const mode_t oldMask = ::umask(0);
    const QString error = HostPaths::checkPrivateDir(dir);
    ::umask(oldMask);
    if (refusal.isEmpty()) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(QFileInfo(dir).isDir());
    } else {
        QVERIFY2(error.contains(refusal), qPrintable(error));
        // In rows that vary the parent, the message has to lead to the parent. A message that
        // names parent/data passes too, as that path contains the parent's.
        QVERIFY2(error.contains(parentMode != 0700 ? parent : dir), qPrintable(error));
    }
    QCOMPARE(modeOf(real), modeAfter);
    // Only a mode with group or other bits needs tightening: 0755 & 077 is 055, 0700 & 077 is 0.
    // The test for mode > 0 leaves out the missing directory, whose -1 has all those bits set.
    if (refusal.isEmpty() && mode > 0 && (mode & 077)) {
        QVERIFY(env.logContains(QStringLiteral("tightened to 0700")));
    }
}

void TestLocalTrust::settingsFileChecks_data()
{
    QTest::addColumn<Owner>("owner");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("refusal"); // empty: used
    // Taken from the file that holds the bytes, which for the link kinds is not the entry under
    // the settings name.
    QTest::addColumn<int>("modeAfter");
    QTest::addColumn<Group>("group");

    const Group d = Group::Default;
    QTest::newRow("own 0600") << Owner::Me << Kind::File << 0600 << QString() << 0600 << d;
    QTest::newRow("own 0644: tightened")
        << Owner::Me << Kind::File << 0644 << QString() << 0600 << d;
    QTest::newRow("own 0640: tightened")
        << Owner::Me << Kind::File << 0640 << QString() << 0600 << d;
    // The same line as for directories: what others could read is tightened and used, what they
    // could write is refused and left as it is.
    QTest::newRow("own 0666: refused")
        << Owner::Me << Kind::File << 0666 << "writable by group or others" << 0666 << d;
    QTest::newRow("own 0620, a group others are in: refused")
        << Owner::Me << Kind::File << 0620 << "writable by group or others" << 0620
        << Group::Shared;
    QTest::newRow("own 0664, the user's own group: tightened")
        << Owner::Me << Kind::File << 0664 << QString() << 0600 << Group::Private;
    // Refused although both the link and its target belong to the user; a link is not accepted on
    // the strength of its owner.
    QTest::newRow("link to a file of mine")
        << Owner::Me << Kind::Symlink << 0600 << "symbolic link" << 0600 << d;
    // Both names share one inode and look alike, so only the link count tells this file from an
    // ordinary one.
    QTest::newRow("second name of a file of mine")
        << Owner::Me << Kind::HardLink << 0600 << "hard links" << 0600 << d;
    QTest::newRow("a directory") << Owner::Me << Kind::Directory << 0700 << "not a regular file"
                                 << 0700 << d;
    QTest::newRow("another user's, 0600")
        << Owner::OtherUser << Kind::File << 0600 << "owned by another user" << 0600 << d;
}

// Puts one kind of entry in place of the settings file, reopens the store on it and tries a read
// and a write. A refused file must neither supply values nor receive them.
void TestLocalTrust::settingsFileChecks()
{
    QFETCH(Owner, owner);
    QFETCH(Kind, kind);
    QFETCH(int, mode);
    QFETCH(QString, refusal);
    QFETCH(int, modeAfter);
    QFETCH(Group, group);
    if (owner == Owner::OtherUser) {
        SKIP_UNLESS_OTHER_USER_POSSIBLE();
    }
    SKIP_UNLESS_GROUP_POSSIBLE(group);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    BackToEnv back {env};
    const QString settings = HostPaths::settingsFile();
    const QString elsewhere = env.filePath(QStringLiteral("elsewhere.ini"));
    const QByteArray planted = "[General]\nplanted=theirs\n";
    // The environment comes with a settings file, and its name has to be free for the entry under
    // test.
    QVERIFY(QFile::remove(settings));
    switch (kind) {
    case Kind::File:
        QVERIFY(writeFile(settings, planted, mode));
        QVERIFY(giveGroup(settings, group));
        break;
    case Kind::Symlink:
        QVERIFY(writeFile(elsewhere, planted, mode));
        QVERIFY(QFile::link(elsewhere, settings));
        break;
    case Kind::HardLink:
        QVERIFY(writeFile(elsewhere, planted, mode));
        // This is the system call for a second name of the same inode; QFile::link() above makes a
        // symbolic link.
        QVERIFY(::link(QFile::encodeName(elsewhere).constData(),
                    QFile::encodeName(settings).constData())
            == 0);
        break;
    case Kind::Directory:
        QVERIFY(QDir().mkdir(settings));
        QVERIFY(::chmod(QFile::encodeName(settings).constData(), mode_t(mode)) == 0);
        break;
    }
    // chown() follows links, so this fits only the plain file, which is the one kind the table
    // pairs with the other user. Root can still read the file at 0600, hence a refusal comes from
    // the owner check and not from a failed open.
    if (owner == Owner::OtherUser) {
        QVERIFY(::chown(QFile::encodeName(settings).constData(), kOtherUid, kOtherUid) == 0);
    }

    SettingsSingleton::instance()->reopen();
    const QVariant read = SettingsSingleton::instance()->getValue(QStringLiteral("planted"), true);
    if (refusal.isEmpty()) {
        QVERIFY(SettingsSingleton::instance()->isUsable());
        QVERIFY(SettingsSingleton::instance()->errorString().isEmpty());
        QCOMPARE(read.toString(), QStringLiteral("theirs"));
        // A file that is 0600 already has nothing to tighten, so no log line is asked for.
        if (mode != 0600) {
            QVERIFY(env.logContains(QStringLiteral("tightened to 0600")));
        }
    } else {
        QVERIFY(!SettingsSingleton::instance()->isUsable());
        const QString error = SettingsSingleton::instance()->errorString();
        QVERIFY2(error.contains(refusal) && error.contains(settings), qPrintable(error));
        QVERIFY(!read.isValid());
        QVERIFY2(env.logContains(refusal), qPrintable(env.logLines().join('\n')));
        // The write must be swallowed. For the link kinds the bytes to compare are in the other
        // file; a directory has none.
        SettingsSingleton::instance()->setValue(QStringLiteral("planted"), QStringLiteral("mine"));
        if (kind != Kind::Directory) {
            QCOMPARE(readFile(kind == Kind::File ? settings : elsewhere), planted);
        }
    }
    // modeOf() does not follow links, so asking for the settings name would give a symbolic link's
    // own mode instead of the file's.
    QCOMPARE(
        modeOf(kind == Kind::File || kind == Kind::Directory ? settings : elsewhere), modeAfter);
}

// Opens the umask completely, has each writer make its file or directory, and then compares every
// mode with the exact value expected. The mask is changed before the environment is built, so that
// the settings file made with it is covered too.
void TestLocalTrust::filesMadeHereArePrivate()
{
    // A umask that would leave everything open: the modes are set, not inherited.
    const mode_t oldMask = ::umask(0);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // QSettings is used only to work out where its per-user file lies; nothing is read or set
    // through this object.
    const QString machineFile
        = QSettings(QSettings::NativeFormat, QSettings::UserScope, "kestrelvault", "machineid")
              .fileName();
    const QString machineId = AccountCommon::getMachineUniqueId();
    const QString cache = HostPaths::cacheDir();
    // The directory exists by now, as cacheDir() above has made it.
    const QString written = env.filePath(QStringLiteral("cache/written.bin"));
    const QString writeError = HostPaths::writePrivateFile(written, "payload");
    const QString qrImage = env.filePath(QStringLiteral("cache/code.jpg"));
    const bool qrWritten = crateQRcode(QStringLiteral("content"), 200, 200, qrImage);
    // None of the three levels exists yet. The check makes them all, and the list below wants 0700
    // for the parents as well as for the last one.
    const QString made = env.filePath(QStringLiteral("a/b/c"));
    const QString dirError = HostPaths::checkPrivateDir(made);
    const QString certDir = env.filePath(QStringLiteral("certs"));
    QVERIFY(QDir().mkdir(certDir));
    const TestCerts certs = TestCerts::make(certDir); // as serve makes its own
    ::umask(oldMask);
    QVERIFY2(certs.ok, qPrintable(certs.error));

    QVERIFY(!machineId.isEmpty());
    QVERIFY2(writeError.isEmpty(), qPrintable(writeError));
    QVERIFY(qrWritten);
    QVERIFY2(dirError.isEmpty(), qPrintable(dirError));
    QCOMPARE(readFile(written), QByteArray("payload"));
    const QList<QPair<QString, int>> expected = {
        {HostPaths::settingsFile(), 0600},
        {machineFile, 0600},
        {QFileInfo(machineFile).absolutePath(), 0700},
        {written, 0600},
        {qrImage, 0600},
        {cache, 0700},
        {env.filePath(QStringLiteral("a")), 0700},
        {env.filePath(QStringLiteral("a/b")), 0700},
        {made, 0700},
        {certs.caCert, 0600},
        {certs.serverCert, 0600},
        {certs.serverKey, 0600},
    };
    for (const auto& e : expected) {
        // The comparison is for equality, so a mode that is too tight fails as well, and so does a
        // missing file, for which modeOf() gives -1. The message shows the mode in octal.
        QVERIFY2(modeOf(e.first) == e.second,
            qPrintable(QStringLiteral("%1: %2").arg(e.first).arg(modeOf(e.first), 0, 8)));
    }
    // The machine id is kept there, and read back.
    QCOMPARE(AccountCommon::getMachineUniqueId(), machineId);
}

// Plants an id file that is well formed and private but owned by the other uid. An id must still
// be returned, just not that one.
void TestLocalTrust::machineIdFileOfAnotherUserIsNotUsed()
{
    SKIP_UNLESS_OTHER_USER_POSSIBLE();
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString machineFile
        = QSettings(QSettings::NativeFormat, QSettings::UserScope, "kestrelvault", "machineid")
              .fileName();
    // The directory is made properly first, so that only the file's owner is left as a ground for
    // refusal.
    QVERIFY(HostPaths::checkPrivateDir(QFileInfo(machineFile).absolutePath()).isEmpty());
    const QByteArray planted = "[General]\nmachine=0123456789ABCDEF0123456789ABCDEF\n";
    QVERIFY(writeFile(machineFile, planted, 0600));
    // Root can read and write the file regardless of its mode, so a missing owner check would show
    // as the planted id or as changed bytes.
    QVERIFY(::chown(QFile::encodeName(machineFile).constData(), kOtherUid, kOtherUid) == 0);

    const QString id = AccountCommon::getMachineUniqueId();
    QVERIFY(!id.isEmpty());
    QVERIFY(id != QLatin1String("0123456789ABCDEF0123456789ABCDEF"));
    QCOMPARE(readFile(machineFile), planted);
    QVERIFY(env.logContains(QStringLiteral("machine id file not used")));
}

void TestLocalTrust::deploymentFileChecks_data()
{
    QTest::addColumn<Owner>("owner");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("refusal"); // empty: used
    QTest::addColumn<int>("modeAfter");
    // How many log lines speak of a file readable by others; a refused file gets none.
    QTest::addColumn<int>("warnings");
    QTest::addColumn<Group>("group");

    const Group d = Group::Default;
    QTest::newRow("own 0600") << Owner::Me << 0600 << QString() << 0600 << 0 << d;
    QTest::newRow("own 0644: used, one warning, tightened")
        << Owner::Me << 0644 << QString() << 0600 << 1 << d;
    QTest::newRow("own 0664, a group others are in: refused")
        << Owner::Me << 0664 << "writable by group or others" << 0664 << 0 << Group::Shared;
    QTest::newRow("own 0664, the user's own group: used, one warning, tightened")
        << Owner::Me << 0664 << QString() << 0600 << 1 << Group::Private;
    // Others can write this file but not read it, so a check that looked only at read access would
    // let it through.
    QTest::newRow("own 0602: refused")
        << Owner::Me << 0602 << "writable by group or others" << 0602 << 0 << d;
    QTest::newRow("another user's 0600: refused")
        << Owner::OtherUser << 0600 << "owned by another user" << 0600 << 0 << d;
    // The mode -1 asks the test for a FIFO. An ordinary open for reading waits until someone opens
    // the other end, which nobody does here, so code that opened first and checked later would
    // hang.
    QTest::newRow("a FIFO: refused, not waited on")
        << Owner::Me << -1 << "not a regular file" << 0600 << 0 << d;
}

// Loads a file by explicit path, outside the name the environment uses. Its content is a copy of a
// working deployment, so the verdict depends only on owner, mode, group and file type.
void TestLocalTrust::deploymentFileChecks()
{
    QFETCH(Owner, owner);
    QFETCH(int, mode);
    QFETCH(QString, refusal);
    QFETCH(int, modeAfter);
    QFETCH(int, warnings);
    QFETCH(Group, group);
    if (owner == Owner::OtherUser) {
        SKIP_UNLESS_OTHER_USER_POSSIBLE();
    }
    SKIP_UNLESS_GROUP_POSSIBLE(group);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString file = env.filePath(QStringLiteral("other.ini"));
    if (mode < 0) {
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else {
        QVERIFY(writeFile(file, readFile(env.deploymentFile()), mode));
        QVERIFY(giveGroup(file, group));
    }
    if (owner == Owner::OtherUser) {
        QVERIFY(::chown(QFile::encodeName(file).constData(), kOtherUid, kOtherUid) == 0);
    }
    // The log already has lines from setting up the environment. Only those added from here on are
    // counted.
    const int linesBefore = env.logLines().size();

    const bool loaded = Deployment::load(file);
    QCOMPARE(loaded, refusal.isEmpty());
    QCOMPARE(Deployment::isValid(), refusal.isEmpty());
    if (!loaded) {
        QVERIFY2(
            Deployment::errorString().contains(file) && Deployment::errorString().contains(refusal),
            qPrintable(Deployment::errorString()));
        // A refused file must leave no key behind for later callers to pick up.
        QVERIFY(Deployment::value(QStringLiteral("keys/storeKey")).isEmpty());
    }
    QCOMPARE(modeOf(file), modeAfter);
    int warned = 0;
    for (const QString& line : env.logLines().mid(linesBefore)) {
        warned += line.contains(QLatin1String("readable by others")) ? 1 : 0;
    }
    QCOMPARE(warned, warnings);
}

void TestLocalTrust::damagedDeploymentIsRefused_data()
{
    QTest::addColumn<QString>("damage");
    // A piece of text the error must contain; for the cut file it is the start of a setting's
    // name, since there a key is at fault and not the file as a whole.
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty, as a kill mid-write leaves it") << "empty"
                                                          << "is empty";
    QTest::newRow("only white space") << "blank"
                                      << "is empty";
    QTest::newRow("cut in the middle of a key") << "cut"
                                                << "keys/";
    QTest::newRow("zero bytes inside") << "zeros"
                                       << "damaged";
    QTest::newRow("bytes that are not UTF-8") << "binary"
                                              << "damaged";
}

void TestLocalTrust::damagedDeploymentIsRefused()
{
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QByteArray whole = readFile(env.deploymentFile());
    // The "empty" row has no branch below and keeps this empty array.
    QByteArray bytes;
    if (damage == QLatin1String("blank")) {
        bytes = "\n  \n\t\n";
    } else if (damage == QLatin1String("cut")) {
        // Up to the middle of the store key: every line before it is well formed.
        const int at = whole.indexOf("storeKey=");
        QVERIFY(at > 0);
        // The name and its equals sign take 9 of the 20 bytes, which leaves the first 11
        // characters of the value. The file still parses, so only a check of the key itself can
        // catch this.
        bytes = whole.left(at + 20);
    } else if (damage == QLatin1String("zeros")) {
        bytes = whole;
        // Overwrites 64 bytes from the middle on, leaving the length as it was. The array is built
        // with an explicit size because a string literal would end at its first zero byte.
        bytes.replace(bytes.size() / 2, 64, QByteArray(64, '\0'));
    } else if (damage == QLatin1String("binary")) {
        bytes = whole;
        // The byte 0xff occurs nowhere in UTF-8, and 0xc3 needs a continuation byte where the
        // parenthesis stands. The line break keeps the section header on a line of its own.
        bytes.insert(bytes.indexOf("[keys]"), "\xff\xfe\xc3(\n");
    }
    const QString file = env.filePath(QStringLiteral("damaged.ini"));
    // Owner and mode are in order, so the content is the only ground for refusal.
    QVERIFY(writeFile(file, bytes, 0600));
    QVERIFY(!Deployment::load(file));
    QVERIFY(!Deployment::isValid());
    QVERIFY2(Deployment::errorString().contains(file) && Deployment::errorString().contains(reason),
        qPrintable(Deployment::errorString()));
}

// Places a link in the user's own private cache, where neither the directory nor the owner gives
// cause for refusal, and expects both writers to turn it down. The second half shows how an
// ordinary file is replaced.
void TestLocalTrust::privateWriteNeverFollowsALink()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString target = env.filePath(QStringLiteral("bashrc"));
    QVERIFY(writeFile(target, "original\n", 0644));
    const QString link = HostPaths::cacheDir() + QStringLiteral("/image.png");
    QVERIFY(QFile::link(target, link));

    const QString error = HostPaths::writePrivateFile(link, "image bytes");
    QVERIFY2(
        error.contains(link) && error.contains(QLatin1String("symbolic link")), qPrintable(error));
    QCOMPARE(readFile(target), QByteArray("original\n"));
    // A writer that followed the link and then set its private mode would show here as 0600, even
    // if the content had survived.
    QCOMPARE(modeOf(target), 0644);
    QVERIFY(!crateQRcode(QStringLiteral("content"), 200, 200, link));
    QCOMPARE(readFile(target), QByteArray("original\n"));

    // A file that is there is replaced whole, by a new one.
    const QString file = env.filePath(QStringLiteral("cache/kept.bin"));
    QVERIFY(writeFile(file, "old", 0600));
    struct stat before;
    QVERIFY(::stat(QFile::encodeName(file).constData(), &before) == 0);
    QVERIFY(HostPaths::writePrivateFile(file, "new").isEmpty());
    struct stat after;
    QVERIFY(::stat(QFile::encodeName(file).constData(), &after) == 0);
    QCOMPARE(readFile(file), QByteArray("new"));
    // The new file is made while the old one still has its inode, so the numbers must differ.
    // Overwriting in place would keep the number, and would let a reader see the file half
    // written.
    QVERIFY(before.st_ino != after.st_ino);
    // Hidden entries are listed too, so a temporary file left under a dot name would be found. The
    // link is still there because it was refused and not replaced. entryList() sorts by name,
    // which fixes the order compared below.
    const QStringList left = QDir(env.filePath(QStringLiteral("cache")))
                                 .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left, QStringList({QStringLiteral("image.png"), QStringLiteral("kept.bin")}));
}

// As captcha images written into /tmp: someone flips the name between absent and a link to a
// file of the user's. Checking the name first and writing by name later lost that race.
void TestLocalTrust::privateWriteRacedInASharedDirectory()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    SharedDir shared;
    QVERIFY(shared.ok);
    const QString victim = env.filePath(QStringLiteral("bashrc"));
    QVERIFY(writeFile(victim, "original\n", 0644));
    const QString path = shared.filePath(QStringLiteral("captcha-image.png"));
    // Encoded before the thread starts, so that both threads only ever read these arrays.
    const QByteArray victimName = QFile::encodeName(victim);
    const QByteArray name = QFile::encodeName(path);
    std::atomic<bool> stop {false};
    // The thread works on locals by reference and has to be joined before they go. For the same
    // reason no QVERIFY may stand between here and join(): a failing one returns at once, and
    // destroying a std::thread that is still joinable ends the program.
    std::thread flipper([&] {
        while (!stop.load()) {
            ::symlink(victimName.constData(), name.constData());
            ::unlink(name.constData());
        }
    });
    int written = 0;
    QString error;
    for (int i = 0; i < 200; ++i) {
        // Only the message of the last round is kept; the count covers all 200.
        error = HostPaths::writePrivateFile(path, "image bytes");
        written += error.isEmpty() ? 1 : 0;
    }
    // Stop first, then join. Once the thread has ended nothing touches the name any more and the
    // results can be read.
    stop = true;
    flipper.join();
    QCOMPARE(readFile(victim), QByteArray("original\n"));
    QCOMPARE(modeOf(victim), 0644);
    // Not one write may succeed, not even in the rounds where the name happened to be free. The
    // directory itself is refused, so the outcome does not depend on timing, as the message
    // checked next confirms.
    QCOMPARE(written, 0);
    QVERIFY2(error.contains(shared.dir.path()) && error.contains("writable by group or others"),
        qPrintable(error));
}

void TestLocalTrust::caBundleChecks_data()
{
    QTest::addColumn<Owner>("owner");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("refusal"); // empty: used
    // Unlike the settings and the deployment, a bundle others can read is nothing to complain
    // about. The rows turn on who could change it.
    QTest::newRow("own 0644: used") << Owner::Me << 0644 << QString();
    QTest::newRow("own 0666: refused") << Owner::Me << 0666 << "writable by group or others";
    QTest::newRow("another user's 0644: refused")
        << Owner::OtherUser << 0644 << "owned by another user";
}

// The bundle named in the settings decides which servers the client believes.
void TestLocalTrust::caBundleChecks()
{
    QFETCH(Owner, owner);
    QFETCH(int, mode);
    QFETCH(QString, refusal);
    if (owner == Owner::OtherUser) {
        SKIP_UNLESS_OTHER_USER_POSSIBLE();
    }
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString bundle = env.filePath(QStringLiteral("bundle.pem"));
    // A copy of the environment's working bundle, so a refusal can't be due to its content.
    QVERIFY(writeFile(bundle, readFile(env.caBundle()), mode));
    if (owner == Owner::OtherUser) {
        QVERIFY(::chown(QFile::encodeName(bundle).constData(), kOtherUid, kOtherUid) == 0);
    }
    // The bundle is handed over through the settings, the way a user would name it, and is looked
    // at when the request is made.
    SettingsSingleton::instance()->setValue(QStringLiteral("caBundle"), bundle);
    CHttpBase2 http(6, 5000);
    QString head;
    QString body;
    // Nothing listens there: a bundle that is used gets as far as the connection.
    const int rc = http.post(QStringLiteral("https://127.0.0.1:9/"), "x", {}, head, body);
    const QString error = http.GetNetWorkErr();
    if (refusal.isEmpty()) {
        // The request fails in this row too, since nobody answers. What matters is that it fails
        // later than the initialisation and for a reason other than the bundle.
        QVERIFY2(rc != CHttpBase2::HTTP_ERR_INIT && !error.contains(QLatin1String("CA bundle")),
            qPrintable(error));
    } else {
        // The request ends before any connection is tried. The cast gives both sides the same
        // type, which QCOMPARE requires.
        QCOMPARE(rc, int(CHttpBase2::HTTP_ERR_INIT));
        QVERIFY2(error.contains(bundle) && error.contains(refusal), qPrintable(error));
    }
}

// Covers two places where the image must not go: over a file of the other user in an otherwise
// private directory, and under a free name in a directory anyone may write.
void TestLocalTrust::qrImageNeverWritesIntoAnotherUsersFile()
{
    SKIP_UNLESS_OTHER_USER_POSSIBLE();
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString path = HostPaths::cacheDir() + QStringLiteral("/code.jpg");
    // Made 0666 and then given away, so that writing to it would succeed. The directory is the
    // user's own, which leaves the file's owner as the ground for refusal.
    QVERIFY(writeFile(path, "theirs\n", 0666));
    QVERIFY(::chown(QFile::encodeName(path).constData(), kOtherUid, kOtherUid) == 0);
    QVERIFY(!crateQRcode(QStringLiteral("login proof"), 200, 200, path));
    QCOMPARE(readFile(path), QByteArray("theirs\n"));
    QVERIFY(env.logContains(QStringLiteral("not a file of this user's alone")));

    // Nor into a directory others may write, though it is /tmp-like.
    SharedDir shared;
    QVERIFY(shared.ok);
    const QString inShared = shared.filePath(QStringLiteral("code.jpg"));
    QVERIFY(!crateQRcode(QStringLiteral("login proof"), 200, 200, inShared));
    // The name was free, so a file here could only come from the refused call.
    QVERIFY(!QFileInfo::exists(inShared));
}

#ifdef ACCOUNTCTL_PATH
void TestLocalTrust::serveKeepsADamagedDeployment_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("empty, as a kill mid-write leaves it") << "empty";
    QTest::newRow("cut short") << "cut";
    QTest::newRow("a key damaged") << "key";
}

// Lets a first setup write a deployment, damages it, and starts a second setup on the same
// directory. That start has to fail, name the file and leave the bytes alone, and not put a fresh
// deployment in their place.
void TestLocalTrust::serveKeepsADamagedDeployment()
{
    QFETCH(QString, damage);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString dir = env.filePath(QStringLiteral("serve"));
    QVERIFY(HostPaths::checkPrivateDir(dir).isEmpty());
    QByteArray whole;
    {
        // The inner scope ends the first setup before its file is damaged and the second one
        // starts; only the bytes read here outlive it.
        LoopbackSetup first;
        QVERIFY2(first.start(dir), qPrintable(first.error()));
        whole = readFile(first.deploymentFile());
    }
    QByteArray bytes;
    if (damage == QLatin1String("cut")) {
        // Of the 30 bytes 9 are the name and the equals sign, so 21 characters of the value
        // remain.
        bytes = whole.left(whole.indexOf("storeKey=") + 30);
    } else if (damage == QLatin1String("key")) {
        bytes = whole;
        // The offset of 9 skips "storeKey=", so the byte changed is the first of the value and the
        // file keeps its length and its lines.
        const int at = bytes.indexOf("storeKey=") + 9;
        bytes[at] = 'x';
    }
    const QString file = dir + QStringLiteral("/deployment.ini");
    QVERIFY(writeFile(file, bytes, 0600));

    LoopbackSetup again;
    QVERIFY(!again.start(dir));
    QVERIFY2(again.error().contains(file), qPrintable(again.error()));
    QCOMPARE(readFile(file), bytes);
}

// Runs the program as the other uid on a deployment owned by root. Here the reader can't tighten
// the file, so it is used as it stands and the log says so once.
void TestLocalTrust::systemDeploymentReadableByOthersIsUsedWithAWarning()
{
    SKIP_UNLESS_OTHER_USER_POSSIBLE();
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    SharedDir shared;
    QVERIFY(shared.ok);
    // root's, readable by all: as a system-wide file under /etc may be.
    const QString system = shared.filePath(QStringLiteral("deployment.ini"));
    QVERIFY(writeFile(system, readFile(env.deploymentFile()), 0644));
    // Not there yet: the program makes it, and the owner compared below shows under which uid it
    // ran.
    const QString data = shared.filePath(QStringLiteral("data"));

    // HOME is moved into the shared directory because the other uid has no home of its own. All
    // paths go through quoted(), as the line is read by a shell.
    QVERIFY(asOtherUser(QStringLiteral("HOME=%1 %2 --data-dir %3 --deployment %4 accounts --json")
                            .arg(quoted(shared.dir.path()), quoted(QStringLiteral(ACCOUNTCTL_PATH)),
                                quoted(data), quoted(system))));
    // Only the owner or root may change a mode, and the program ran as neither.
    QCOMPARE(modeOf(system), 0644);
    QCOMPARE(ownerOf(data), kOtherUid);
    const QList<QByteArray> lines
        = readFile(data + QStringLiteral("/logs/account.log")).split('\n');
    int warned = 0;
    for (const QByteArray& line : lines) {
        warned += line.contains("readable by others") ? 1 : 0;
    }
    // Exactly one: none would hide the problem, and several would mean that the warning is
    // repeated within a single run.
    QCOMPARE(warned, 1);
}

void TestLocalTrust::settingsOpenToOthersAtStartUp()
{
    // A fresh process whose first settings read finds a file to tighten: the line about it
    // opens the log, which reads settings while the settings store is being built.
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString data = env.filePath(QStringLiteral("fresh"));
    QVERIFY(HostPaths::checkPrivateDir(data).isEmpty());
    QVERIFY(
        writeFile(data + QStringLiteral("/deployment.ini"), readFile(env.deploymentFile()), 0600));
    QVERIFY(writeFile(data + QStringLiteral("/settings.ini"), "[General]\nlogKeptFiles=3\n", 0644));

    // It has to be a new process, since in this one the settings store was built long ago and the
    // order of events at start-up can't be repeated.
    QProcess ctl;
    ctl.start(QStringLiteral(ACCOUNTCTL_PATH),
        {QStringLiteral("--data-dir"), data, QStringLiteral("accounts"), QStringLiteral("--json")});
    // If the log waited for a store that is itself waiting for the log, the program would never
    // end, so running out of time counts as a hang. The child is then killed and waited for before
    // the check returns.
    const bool finished = ctl.waitForFinished(60000);
    if (!finished) {
        ctl.kill();
        ctl.waitForFinished();
    }
    QVERIFY2(finished, "accountctl hung at start-up");
    QCOMPARE(ctl.exitCode(), 0);
    QCOMPARE(modeOf(data + QStringLiteral("/settings.ini")), 0600);
    int warned = 0;
    for (const QByteArray& line :
        readFile(data + QStringLiteral("/logs/account.log")).split('\n')) {
        // The line must reach the log although the settings were still being opened when it was
        // written, and it must be there once only.
        warned += line.contains("settings.ini was readable by others") ? 1 : 0;
    }
    QCOMPARE(warned, 1);
}

void TestLocalTrust::homeOfAUserWithAGroupOfTheirOwn_data()
{
    // Each row describes accounts 4242 and 4243 in the formats of passwd (name, x, uid, gid,
    // comment, home, shell) and group (name, x, gid, members). Only a group that is nobody else's
    // may have write access to the home's directories.
    QTest::addColumn<QString>("passwd"); // lines added to the system's
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("refusal"); // empty: works

    const QString user = QStringLiteral("u4242:x:4242:4242::/nonexistent:/bin/sh\n");
    QTest::newRow("the group is the user's alone") << user << "u4242:x:4242:\n" << QString();
    QTest::newRow("the group names the user as its member") << user << "u4242:x:4242:u4242\n"
                                                            << QString();
    QTest::newRow("the group has a second member")
        << user + "o4243:x:4243:4243::/nonexistent:/bin/sh\n"
        << "u4242:x:4242:u4242,o4243\n"
        << "writable by group or others";
    // The member list is empty here and does not give the second user away. That shows only in the
    // gid field of the passwd line, so both files have to be consulted.
    QTest::newRow("another account has it as its primary group")
        << user + "o4243:x:4243:4242::/nonexistent:/bin/sh\n"
        << "u4242:x:4242:\n"
        << "writable by group or others";
    // Without a passwd line nothing says whose group 4242 is, and the doubtful case is refused.
    QTest::newRow("the user has no account") << QString() << "u4242:x:4242:\n"
                                             << "writable by group or others";
    QTest::newRow("a shared primary group of another name")
        << QStringLiteral("u4242:x:4242:4300::/nonexistent:/bin/sh\n") << "staff4300:x:4300:\n"
        << "writable by group or others";
}

// A desktop user as many distributions make them (useradd --user-group, umask 002): their own
// group, ~/.local/share 0775. The accounts are the test's own, in a private /etc/passwd and
// /etc/group seen only by the command (unshare -m).
void TestLocalTrust::homeOfAUserWithAGroupOfTheirOwn()
{
    QFETCH(QString, passwd);
    QFETCH(QString, group);
    QFETCH(QString, refusal);
    SKIP_UNLESS_OTHER_USER_POSSIBLE();
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) {
        QSKIP("unshare is not installed");
    }
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Holds the account files, the deployment and the home. It is opened to 0755 because uid 4242
    // has to pass through it.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(::chmod(QFile::encodeName(tmp.path()).constData(), 0755) == 0);
    const QString passwdFile = tmp.filePath(QStringLiteral("passwd"));
    const QString groupFile = tmp.filePath(QStringLiteral("group"));
    // The system's own lines stay in front, so that root and the other accounts still resolve
    // while the replacement is mounted.
    QVERIFY(writeFile(passwdFile, readFile(QStringLiteral("/etc/passwd")) + passwd.toUtf8(), 0644));
    QVERIFY(writeFile(groupFile, readFile(QStringLiteral("/etc/group")) + group.toUtf8(), 0644));
    const QString deployment = tmp.filePath(QStringLiteral("deployment.ini"));
    QVERIFY(writeFile(deployment, readFile(env.deploymentFile()), 0644));
    const QString home = tmp.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/.local/share")));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/.config")));
    // The directories carry the user's primary group, as useradd leaves them.
    const QStringList fields = passwd.section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(':'));
    // The fourth field of the first line is the gid: 4300 for the differently named group. An
    // empty passwd text splits into a single field, and the directories then get 4242, the gid the
    // command runs with.
    const gid_t primary = fields.size() > 3 ? gid_t(fields.at(3).toUInt()) : gid_t(kOtherUid);
    const QStringList dirs = {home, home + QStringLiteral("/.local"),
        home + QStringLiteral("/.local/share"), home + QStringLiteral("/.config")};
    for (const QString& dir : dirs) {
        const QByteArray name = QFile::encodeName(dir);
        QVERIFY(::chown(name.constData(), kOtherUid, primary) == 0);
        QVERIFY(::chmod(name.constData(), dir == home ? 0755 : 0775) == 0);
    }

    QProcess p;
    // Starts out empty, so no variable of the caller, such as one that moves the data directory,
    // reaches the program. The location then follows from HOME alone.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(environment);
    // The outer shell is still root and does the mounts before setpriv gives that up. The inner
    // script is in single quotes, so its "$0" and "$1" are its own: the program and the
    // deployment, passed as "$4" and "$5". The command runs twice because the second run has to
    // accept what the first one made under umask 002; "|| exit" passes on the status of a failed
    // run.
    const QString script = QStringLiteral(
        "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/group && exec setpriv "
        "--reuid=%1 --regid=%1 --clear-groups env HOME=\"$3\" sh -c 'umask 002; "
        "for step in accounts accounts; do \"$0\" --deployment \"$1\" $step --json || exit; "
        "done' \"$4\" \"$5\"")
                               .arg(kOtherUid);
    // With -m the shell gets its own mount namespace, so the replaced account files are seen by
    // this command only and vanish with it. The "sh" after the script fills its $0, which makes
    // passwdFile $1.
    p.start(QStringLiteral("unshare"),
        {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script,
            QStringLiteral("sh"), passwdFile, groupFile, home, QStringLiteral(ACCOUNTCTL_PATH),
            deployment});
    QVERIFY(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    const QString data = home + QStringLiteral("/.local/share/accountctl");
    if (!refusal.isEmpty()) {
        QCOMPARE(p.exitCode(), 3);
        QVERIFY2(err.contains(refusal.toUtf8()) && err.contains(QFile::encodeName(home)),
            err.constData());
        // The refusal has to come before anything is made in the home.
        QVERIFY(!QFileInfo::exists(data));
        return;
    }
    QVERIFY2(p.exitCode() == 0, err.constData());
    // What was made is the user's and private, whatever the umask.
    QCOMPARE(ownerOf(data), kOtherUid);
    QCOMPARE(modeOf(data), 0700);
    const QStringList made = QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Without this the loop below would pass on an empty directory.
    QVERIFY2(!made.isEmpty(), qPrintable(made.join(' ')));
    for (const QString& name : made) {
        const QString path = data + QLatin1Char('/') + name;
        // 0700 for directories and 0600 for files are what the program sets itself; umask 002
        // alone would leave 0775 and 0664.
        QCOMPARE(modeOf(path), QFileInfo(path).isDir() ? 0700 : 0600);
    }
}
#endif

// Runs the slots under a QCoreApplication, so no display is needed, not even for the QR images.
QTEST_GUILESS_MAIN(TestLocalTrust)
#include "testlocaltrust.moc"
