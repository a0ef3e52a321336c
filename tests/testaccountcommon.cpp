// SPDX-License-Identifier: BSD-3-Clause
#include "accountcommon.h"
#include "hostpaths.h"
#include "hostservices.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QSet>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The writer is a process singleton that empties its directory once; each test builds its own.
class FreshQRcode : public CreateQRcode
{
public:
    // The public constructor lets a test build the writer as a local object, so the directory work
    // of construction happens again with each object instead of once per process.
    FreshQRcode() = default;
};

// Returns a marker text when zbarimg cannot be started or hangs, so the caller's QCOMPARE fails
// with a readable reason instead of an empty string. A program that fails to start ends the same
// way, because waitForFinished() is then false too.
QString decodeQR(const QString& path)
{
    QProcess p;
    p.start("zbarimg", {"--nodbus", "--raw", "-q", path});
    if (!p.waitForFinished(20000)) {
        return QStringLiteral("<zbarimg did not finish>");
    }
    QByteArray out = p.readAllStandardOutput();
    // zbarimg ends its raw output with one line break. One character is cut rather than the whole
    // text trimmed, so blanks belonging to the content would still show up in the comparison.
    if (out.endsWith('\n')) {
        out.chop(1);
    }
    return QString::fromUtf8(out);
}

// Gives the permission bits with set-uid, set-gid and sticky, without the file type: 0100600
// becomes 0600. A path that cannot be read gives -1, which equals no mode a test expects.
int modeOf(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return -1;
    }
    return int(st.st_mode & 07777);
}

// Hidden and system entries are included so that a stray dot file or dangling link would spoil an
// emptiness check. A directory that does not exist also gives an empty list.
QStringList entriesOf(const QString& dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

// Runs the account text helpers and the QR image writer against a new TestEnv per test function
// and data row. init() builds that environment and cleanup() drops it, while qrDir() asks for the
// cache path anew on each call, so no path is carried from one test to the next.
class TestAccountCommon : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void isNumber_data();
    void isNumber();
    void desensitization_data();
    void desensitization();
    void callLoginDlgHandsOver();
    void qrImageDecodesToItsText_data();
    void qrImageDecodesToItsText();
    void sameNameGetsNextNumber();
    void sameNameFromSeveralThreads();
    void unsafeNamesAreRefused_data();
    void unsafeNamesAreRefused();
    void emptyInputTouchesNothing_data();
    void emptyInputTouchesNothing();
    void directoryIsPrivateAndEmptiedOnce();

private:
    QScopedPointer<TestEnv> m_env;
    QString qrDir() const { return getAppCachePath() + "/QRcode/"; }
};

// Qt Test runs this before each data row too. When the check fails, the test function itself is
// not run, so the tests need not test m_env again.
void TestAccountCommon::init()
{
    m_env.reset(new TestEnv);
    QVERIFY2(m_env->isValid(), qPrintable(m_env->error()));
}

void TestAccountCommon::cleanup()
{
    // The hook set by callLoginDlgHandsOver() refers to locals of that function. It has to go
    // before the next test, since a later call through it would write to variables that no longer
    // exist.
    setLoginDialogHook({});
    m_env.reset();
}

// The empty text counts as a number, as no character in it breaks the rule, but its length keeps
// it from being a phone number. Digits go by their Unicode property, not by the ASCII range: the
// eleven Arabic-Indic digits pass both checks.
void TestAccountCommon::isNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("number");
    QTest::addColumn<bool>("phone");
    QTest::newRow("empty") << "" << true << false;
    QTest::newRow("mobile number") << "13800138000" << true << true;
    QTest::newRow("ten digits") << "1380013800" << true << false;
    QTest::newRow("twelve digits") << "138001380001" << true << false;
    QTest::newRow("eleven characters with a letter") << "1380013800a" << false << false;
    QTest::newRow("letter first") << "a3800138000" << false << false;
    QTest::newRow("sign") << "-1380013800" << false << false;
    QTest::newRow("space") << "138 0013800" << false << false;
    QTest::newRow("Arabic-Indic digits count") << QString::fromUtf8("١٢٣٤٥٦٧٨٩٠١") << true << true;
    QTest::newRow("fullwidth digits count") << QString::fromUtf8("１２３") << true << false;
}

void TestAccountCommon::isNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, number);
    QFETCH(bool, phone);
    QCOMPARE(AccountCommon::isNumber(text), number);
    QCOMPARE(AccountCommon::isPhoneNumber(text), phone);
}

// Only a length of exactly eleven is masked: the first three and last four characters stay and the
// four between become asterisks. Length counts characters, not bytes, as the row with three
// Chinese characters and eight letters shows.
void TestAccountCommon::desensitization_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("masked");
    QTest::newRow("mobile number") << "13812345678"
                                   << "138****5678";
    QTest::newRow("eleven letters") << "abcdefghijk"
                                    << "abc****hijk";
    QTest::newRow("eleven characters, non-ASCII")
        << QString::fromUtf8("用户名abcdefgh") << QString::fromUtf8("用户名****efgh");
    QTest::newRow("ten characters unchanged") << "1381234567"
                                              << "1381234567";
    QTest::newRow("twelve characters unchanged") << "138123456789"
                                                 << "138123456789";
    QTest::newRow("mail address unchanged") << "someone@example.invalid"
                                            << "someone@example.invalid";
    QTest::newRow("empty") << ""
                           << "";
}

void TestAccountCommon::desensitization()
{
    QFETCH(QString, account);
    QFETCH(QString, masked);
    QCOMPARE(AccountCommon::AccountDesensitization(account), masked);
}

void TestAccountCommon::callLoginDlgHandsOver()
{
    struct Call
    {
        int id = 0, err = 0, mode = 0;
        QString name, code;
        int count = 0;
    } seen;
    // The braces fill Call in member order, which puts mode third although the hook receives it
    // last. The old count is read before the assignment, so a second call would leave 2 and fail
    // the check.
    setLoginDialogHook([&](int id, int err, const QString& name, const QString& code, int mode) {
        seen = {id, err, mode, name, code, seen.count + 1};
    });
    AccountCommon::callLoginDlg(-99999, -999999, "13800138000", "200059505", 2);
    QCOMPARE(seen.count, 1);
    QCOMPARE(seen.id, -99999);
    QCOMPARE(seen.err, -999999);
    QCOMPARE(seen.name, QStringLiteral("13800138000"));
    QCOMPARE(seen.code, QStringLiteral("200059505"));
    QCOMPARE(seen.mode, 2);
}

void TestAccountCommon::qrImageDecodesToItsText_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("name");
    QTest::newRow("device authorization link")
        << "https://devauth.invalid:7071/portal/app/launch.html?recordId=REC123&type=1"
        << "REC123";
    QTest::newRow("non-ASCII content") << QString::fromUtf8("登录 ✓ ü") << "session-1";
    QTest::newRow("name with dots and spaces") << "x"
                                               << "a.b c";
    QTest::newRow("long content") << QString(600, QLatin1Char('Z')) << "long";
}

// The path starts with a value that no writer would produce, so the comparison shows that it was
// really set. Single dots and blanks in a name survive into the file name unchanged.
void TestAccountCommon::qrImageDecodesToItsText()
{
    QFETCH(QString, content);
    QFETCH(QString, name);
    FreshQRcode qr;
    QString path = "unset";
    QVERIFY(qr.getQRcode(content, name, path));
    QCOMPARE(path, qrDir() + name + ".jpg");
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(decodeQR(path), content);
}

// Names are numbered from the plain one upwards: rec, rec1, rec2. The images are decoded after all
// three are written, which shows that a later one did not overwrite an earlier one. With rec1
// removed, the next image takes rec1, not rec3.
void TestAccountCommon::sameNameGetsNextNumber()
{
    FreshQRcode qr;
    const QStringList contents = {"first", "second", "third"};
    QStringList paths;
    for (const QString& c : contents) {
        QString path;
        QVERIFY(qr.getQRcode(c, "rec", path));
        paths << path;
    }
    QCOMPARE(paths, QStringList({qrDir() + "rec.jpg", qrDir() + "rec1.jpg", qrDir() + "rec2.jpg"}));
    for (int i = 0; i < paths.size(); ++i) {
        QCOMPARE(decodeQR(paths.at(i)), contents.at(i));
    }

    // The first gap is taken, whatever made it.
    QVERIFY(QFile::remove(qrDir() + "rec1.jpg"));
    QString path;
    QVERIFY(qr.getQRcode("fourth", "rec", path));
    QCOMPARE(path, qrDir() + "rec1.jpg");
    QCOMPARE(decodeQR(path), QStringLiteral("fourth"));
}

// The free name is chosen and the image written under one lock: writers racing on one name
// must each end up with a file of their own holding their own content.
void TestAccountCommon::sameNameFromSeveralThreads()
{
    FreshQRcode qr;
    const int writers = 6;
    // Both vectors get their full size before any thread starts, so no element moves later, and
    // each thread writes at its own index only.
    QVector<QString> paths(writers);
    QVector<bool> results(writers, false);
    // Threads block here until release() hands out six permits at once. Without the gate, the
    // first could be finished before the last was started, and nothing would race.
    QSemaphore gate;
    QVector<QThread*> threads;
    for (int i = 0; i < writers; ++i) {
        threads << QThread::create([&, i] {
            gate.acquire();
            results[i] = qr.getQRcode(QStringLiteral("content %1").arg(i), "race", paths[i]);
        });
        threads.last()->start();
    }
    gate.release(writers);
    for (QThread* t : qAsConst(threads)) {
        // Joining comes before the results are read, so the writes of each thread are complete and
        // visible below.
        QVERIFY(t->wait(60000));
        delete t;
    }
    QSet<QString> distinct;
    for (int i = 0; i < writers; ++i) {
        QVERIFY2(results.at(i), qPrintable(paths.at(i)));
        QVERIFY2(!distinct.contains(paths.at(i)), qPrintable(paths.at(i)));
        distinct.insert(paths.at(i));
        QVERIFY(paths.at(i).startsWith(qrDir() + "race"));
        QCOMPARE(decodeQR(paths.at(i)), QStringLiteral("content %1").arg(i));
    }
}

// The name comes from the service (a record ID): it must not reach outside the QR directory.
void TestAccountCommon::unsafeNamesAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent directory") << "../escaped";
    QTest::newRow("bare dot-dot") << "..";
    QTest::newRow("dot-dot inside") << "a..b";
    QTest::newRow("absolute path") << "/tmp/escaped";
    QTest::newRow("subdirectory") << "sub/name";
    QTest::newRow("backslash") << "a\\b";
    QTest::newRow("line break") << "rec\nfake";
    QTest::newRow("tab") << "rec\tx";
    // The NUL is added as a QChar because a string literal would end at it, and the row would then
    // test the plain name "rec".
    QTest::newRow("NUL") << QString("rec") + QChar(0) + "x";
    QTest::newRow("DEL") << QString("rec") + QChar(0x7f);
    QTest::newRow("C1 control") << QString("rec") + QChar(0x85);
}

// A refusal must leave the caller's path as it was and write no file. The parent directory is
// listed as well, since a name such as "../escaped" would land there.
void TestAccountCommon::unsafeNamesAreRefused()
{
    QFETCH(QString, name);
    FreshQRcode qr;
    QString path = "unchanged";
    QVERIFY(!qr.getQRcode("content", name, path));
    QCOMPARE(path, QStringLiteral("unchanged"));
    QVERIFY(entriesOf(qrDir()).isEmpty());
    // Nothing beside the QR directory either.
    QCOMPARE(entriesOf(getAppCachePath()), QStringList {"QRcode"});
}

void TestAccountCommon::emptyInputTouchesNothing_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("name");
    QTest::newRow("empty content") << ""
                                   << "rec";
    QTest::newRow("empty name") << "content"
                                << "";
}

void TestAccountCommon::emptyInputTouchesNothing()
{
    QFETCH(QString, content);
    QFETCH(QString, name);
    FreshQRcode qr;
    QString path = "unchanged";
    QVERIFY(!qr.getQRcode(content, name, path));
    QCOMPARE(path, QStringLiteral("unchanged"));
    QVERIFY(entriesOf(qrDir()).isEmpty());
}

void TestAccountCommon::directoryIsPrivateAndEmptiedOnce()
{
    // Left over from an earlier run: a file, a directory tree and a loose permission.
    QVERIFY(QDir().mkpath(qrDir() + "old/deeper"));
    QFile f(qrDir() + "old.jpg");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QFile g(qrDir() + "old/deeper/x.jpg");
    QVERIFY(g.open(QIODevice::WriteOnly));
    g.close();
    // The mode is loosened on purpose, so the 0700 expected below can only come from the writer
    // setting it on a directory that already exists.
    QVERIFY(::chmod(QFile::encodeName(qrDir()).constData(), 0755) == 0);

    {
        FreshQRcode qr;
        QCOMPARE(qr.QRcodePath, qrDir());
        QVERIFY(entriesOf(qrDir()).isEmpty());
        QCOMPARE(modeOf(qrDir()), 0700);
        QString path;
        QVERIFY(qr.getQRcode("kept", "new", path));
    }
    // A fresh writer in a fresh directory creates it private.
    QVERIFY(QDir(qrDir()).removeRecursively());
    FreshQRcode second;
    QCOMPARE(modeOf(qrDir()), 0700);
    QVERIFY(entriesOf(qrDir()).isEmpty());
}

QTEST_GUILESS_MAIN(TestAccountCommon)
#include "testaccountcommon.moc"
