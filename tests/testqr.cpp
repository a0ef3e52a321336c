// SPDX-License-Identifier: BSD-3-Clause
// The host's QR writer: real JPEG files that a QR decoder reads back.

#include "hostservices.h"
#include "testenv.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Gives the permission bits with setuid, setgid and sticky included, hence the 07777 mask, so
// comparing with 0600 also rules those out. A failed stat yields -1, which no real mode equals, so
// a missing file cannot pass a mode check.
int fileMode(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Runs zbarimg as a child process and returns the raw bytes it printed. The error text is set on a
// failed start or a non-zero exit and is not cleared otherwise, so callers pass in an empty
// string.
QByteArray zbarDecode(const QString& path, QString& error)
{
    QProcess p;
    p.start(QStringLiteral("zbarimg"),
        {QStringLiteral("--nodbus"), QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!p.waitForStarted(30000)) {
        error = p.errorString();
        return QByteArray();
    }
    p.waitForFinished(60000);
    if (p.exitCode() != 0) {
        error = QString::fromLocal8Bit(p.readAllStandardError());
    }
    QByteArray out = p.readAllStandardOutput();
    // The tool ends its output with a newline that is not part of the code. Just one is cut, so
    // content with its own trailing newline would keep it.
    if (out.endsWith('\n')) {
        out.chop(1);
    }
    return out;
}

} // namespace

// The tests share no files: each one that writes makes its own TestEnv and hands a path inside it
// to crateQRcode. Results are judged from outside the writer, by file mode, image header and an
// external decoder.
class TestQr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decodesBack_data();
    void decodesBack();
    void existingFileBecomesPrivate();
    void refusesSymlink();
    void refusesBadArguments_data();
    void refusesBadArguments();
    void hookSeesContentAndPath();
};

// A failure here makes Qt Test skip the remaining functions, so a missing decoder shows up as one
// clear message.
void TestQr::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
        QFAIL("zbarimg (zbar-tools) is missing: run scripts/install-deps.sh");
    }
}

void TestQr::decodesBack_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("device-authorization URL, 200x200")
        << "https://portal.example.invalid/device?authId=123456&code=AbC" << 200 << 200;
    QTest::newRow("short text, 120x120") << "login:42" << 120 << 120;
    QTest::newRow("long text, 400x400")
        << QString(QStringLiteral("0123456789abcdef")).repeated(20) << 400 << 400;
    // The smallest QR code is 21 modules a side, so 8x8 cannot hold one and the writer has to
    // exceed the request.
    QTest::newRow("requested smaller than the code")
        << "https://qr.example.invalid/x?y=z" << 8 << 8;
    QTest::newRow("not square") << "https://qr.example.invalid/wide" << 300 << 180;
}

void TestQr::decodesBack()
{
    QFETCH(QString, content);
    QFETCH(int, width);
    QFETCH(int, height);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString path = env.filePath(QStringLiteral("qr.jpg"));
    QVERIFY(crateQRcode(content, width, height, path));

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // JPEG data starts with the bytes FF D8 FF, so this checks the real content and not the file's
    // suffix.
    QVERIFY(f.read(3) == QByteArray("\xff\xd8\xff"));
    f.close();
    QCOMPARE(fileMode(path), 0600);

    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    const QSize size = reader.size();
    QVERIFY(size.width() >= width && size.height() >= height);
    // The 8x8 row must merely be no smaller than asked; rows from 100 pixels up must match
    // exactly, as 300x180 does.
    if (width >= 100) {
        QCOMPARE(size, QSize(width, height));
    }

    QString error;
    QCOMPARE(QString::fromUtf8(zbarDecode(path, error)), content);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestQr::existingFileBecomesPrivate()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString path = env.filePath(QStringLiteral("old.jpg"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(5000, 'x'));
    f.close();
    // Mode 0644: the old file is readable by others, and writing over it must not keep that.
    QVERIFY(f.setPermissions(
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(crateQRcode(QStringLiteral("fresh content"), 150, 150, path));
    QCOMPARE(fileMode(path), 0600);
    QString error;
    QCOMPARE(zbarDecode(path, error), QByteArray("fresh content"));
}

void TestQr::refusesSymlink()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString target = env.filePath(QStringLiteral("precious.txt"));
    QFile t(target);
    QVERIFY(t.open(QIODevice::WriteOnly));
    t.write("keep me");
    t.close();
    const QString link = env.filePath(QStringLiteral("qr.jpg"));
    // The link bears the output name and points at the text file, so a writer that followed it
    // would overwrite the target.
    QVERIFY(QFile::link(target, link));
    QVERIFY(!crateQRcode(QStringLiteral("content"), 150, 150, link));
    QVERIFY(t.open(QIODevice::ReadOnly));
    QCOMPARE(t.readAll(), QByteArray("keep me"));
}

void TestQr::refusesBadArguments_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("empty path") << "" << 100 << 100;
    QTest::newRow("zero width") << "a.jpg" << 0 << 100;
    QTest::newRow("negative height") << "a.jpg" << 100 << -5;
    QTest::newRow("missing directory") << "no/such/dir/a.jpg" << 100 << 100;
}

void TestQr::refusesBadArguments()
{
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, height);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // The empty name is passed on as an empty path, not joined to the test directory, which would
    // name something else.
    const QString path = name.isEmpty() ? QString() : env.filePath(name);
    QVERIFY(!crateQRcode(QStringLiteral("content"), width, height, path));
    if (!path.isEmpty()) {
        // A refusal must also leave nothing behind under the requested name.
        QVERIFY(!QFileInfo::exists(path));
    }
}

void TestQr::hookSeesContentAndPath()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QStringList seen;
    // The hook refers to the local list, so it has to be removed before that list goes out of
    // scope.
    setQRcodeHook([&](const QString& content, const QString& path) {
        seen << content << path;
        // Inside the lambda a failing QVERIFY leaves just the lambda; the failure is still
        // recorded for the test.
        QVERIFY(QFileInfo::exists(path));
    });
    const QString path = env.filePath(QStringLiteral("hook.jpg"));
    QVERIFY(crateQRcode(QStringLiteral("hooked"), 120, 120, path));
    QVERIFY(!crateQRcode(QStringLiteral("not written"), 0, 0, path));
    setQRcodeHook({});
    QVERIFY(crateQRcode(QStringLiteral("after removal"), 120, 120, path));
    // One content and path pair out of three calls: the refused 0x0 write and the write after
    // removal add nothing.
    QCOMPARE(seen, (QStringList {QStringLiteral("hooked"), path}));
}

QTEST_GUILESS_MAIN(TestQr)
#include "testqr.moc"
