// SPDX-License-Identifier: BSD-3-Clause
// The login dialog in a real window under Xvfb: loginscreens saves every page (English,
// Chinese, and the QR page at a device pixel ratio of 2); this suite checks that each picture
// shows something and that a QR reader gets the session's QR content back from them.

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QStringList kPages = {QStringLiteral("password"), QStringLiteral("sms"),
    QStringLiteral("sim"), QStringLiteral("qr"), QStringLiteral("device"),
    QStringLiteral("protection"), QStringLiteral("puzzle"), QStringLiteral("picture")};

QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestScreenshots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void notBlank_data();
    void notBlank();
    void qrCodeReadsBack_data();
    void qrCodeReadsBack();
    void qrSharpAtDoubleRatio();
    void chineseHasItsFont();
    void readmePicturesShowSomething_data();
    void readmePicturesShowSomething();

private:
    /** Runs loginscreens in a window of its own X server; false with its output on failure. */
    bool shoot(const QStringList& arguments);

    QTemporaryDir m_dir;
    QString m_xvfbRun;
    QString m_zbarimg;
};

bool TestScreenshots::shoot(const QStringList& arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // a real X window, not offscreen
    // The X platform plugin and D-Bus keep allocations to the end that the leak checker
    // reports (not ours: the dialog's own are checked by the offscreen suites).
    env.insert(QStringLiteral("ASAN_OPTIONS"),
        env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(m_xvfbRun,
        QStringList {QStringLiteral("-a"), QStringLiteral("-s"),
            QStringLiteral("-screen 0 1280x1024x24"), QStringLiteral(LOGINSCREENS_PROGRAM),
            QStringLiteral("--out"), m_dir.path()}
            + arguments);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << "loginscreens" << arguments.join(QLatin1Char(' ')) << "failed:\n"
                             << QString::fromLocal8Bit(p.readAll());
        return false;
    }
    return true;
}

void TestScreenshots::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    m_zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    QVERIFY2(!m_xvfbRun.isEmpty() && !m_zbarimg.isEmpty(),
        "xvfb-run and zbarimg are needed (scripts/install-deps.sh --tests)");
    QVERIFY(shoot({QStringLiteral("--qr-content"), m_dir.filePath(QStringLiteral("qr.txt"))}));
    QVERIFY(shoot({QStringLiteral("--lang"), QStringLiteral("zh"), QStringLiteral("--qr-content"),
        m_dir.filePath(QStringLiteral("qr-zh.txt"))}));
    QVERIFY(shoot({QStringLiteral("--scale"), QStringLiteral("2"), QStringLiteral("--only"),
        QStringLiteral("qr"), QStringLiteral("--qr-content"),
        m_dir.filePath(QStringLiteral("qr@2x.txt"))}));
}

void TestScreenshots::notBlank_data()
{
    QTest::addColumn<QString>("file");
    for (const QString& page : kPages) {
        for (const char* suffix : {"", "-zh"}) {
            const QString file = page + QLatin1String(suffix) + QStringLiteral(".png");
            QTest::newRow(qPrintable(file)) << file;
        }
    }
    QTest::newRow("qr@2x.png") << QStringLiteral("qr@2x.png");
}

void TestScreenshots::notBlank()
{
    QFETCH(QString, file);
    const QImage image(m_dir.filePath(file));
    QVERIFY2(!image.isNull(), qPrintable(file + QStringLiteral(" missing or unreadable")));
    QVERIFY(image.width() >= 300 && image.height() >= 150);
    // A window that drew nothing is one colour; one that drew its text has many dark pixels
    // (letters) and many shades (their anti-aliased edges, the widgets' frames).
    QSet<QRgb> colours;
    qint64 dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            colours.insert(c);
            dark += qGray(c) < 100;
        }
    }
    const double darkShare = double(dark) / (qint64(image.width()) * image.height());
    QVERIFY2(colours.size() > 16, qPrintable(QString::number(colours.size())));
    QVERIFY2(darkShare > 0.005 && darkShare < 0.6, qPrintable(QString::number(darkShare)));
}

void TestScreenshots::qrCodeReadsBack_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("content");
    QTest::newRow("window") << "qr.png"
                            << "qr.txt";
    QTest::newRow("code alone") << "qr-code.png"
                                << "qr.txt";
    QTest::newRow("Chinese window") << "qr-zh.png"
                                    << "qr-zh.txt";
    QTest::newRow("window at ratio 2") << "qr@2x.png"
                                       << "qr@2x.txt";
    QTest::newRow("code alone at ratio 2") << "qr-code@2x.png"
                                           << "qr@2x.txt";
}

void TestScreenshots::qrCodeReadsBack()
{
    QFETCH(QString, file);
    QFETCH(QString, content);
    const QString expected = readAll(m_dir.filePath(content));
    QVERIFY(expected.contains(QStringLiteral("sID=")));
    QProcess zbar;
    zbar.start(
        m_zbarimg, {QStringLiteral("--quiet"), QStringLiteral("--raw"), m_dir.filePath(file)});
    QVERIFY(zbar.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), expected);
}

void TestScreenshots::qrSharpAtDoubleRatio()
{
    const QImage one(m_dir.filePath(QStringLiteral("qr-code.png")));
    const QImage two(m_dir.filePath(QStringLiteral("qr-code@2x.png")));
    QVERIFY(!one.isNull() && !two.isNull());
    QCOMPARE(two.size(), one.size() * 2);
    // Drawn module by module on whole device pixels: black and white only, no blurred edge.
    int other = 0;
    for (int y = 0; y < two.height(); ++y) {
        for (int x = 0; x < two.width(); ++x) {
            const QRgb c = two.pixel(x, y) & 0xffffff;
            other += c != 0 && c != 0xffffff;
        }
    }
    QCOMPARE(other, 0);
}

void TestScreenshots::chineseHasItsFont()
{
    // Without a CJK font the Chinese pictures would show boxes.
    QVERIFY2(!QFontDatabase().families(QFontDatabase::SimplifiedChinese).isEmpty(),
        "no Chinese font installed (scripts/install-deps.sh --tests: fonts-wqy-microhei)");
    for (const QString& page : kPages) {
        const QImage en(m_dir.filePath(page + QStringLiteral(".png")));
        const QImage zh(m_dir.filePath(page + QStringLiteral("-zh.png")));
        QVERIFY2(en != zh, qPrintable(page));
    }
}

void TestScreenshots::readmePicturesShowSomething_data()
{
    QTest::addColumn<QString>("file");
    // Every picture the README names is in the tree (scripts/screenshots.sh makes them).
    const QString readme = readAll(QStringLiteral(ACCOUNT_SOURCE_DIR "/README.md"));
    QRegularExpression link(QStringLiteral("docs/screenshots/([A-Za-z0-9@_-]+\\.png)"));
    QSet<QString> seen;
    for (auto it = link.globalMatch(readme); it.hasNext();) {
        const QString file = it.next().captured(1);
        if (!seen.contains(file)) {
            seen.insert(file);
            QTest::newRow(qPrintable(file)) << file;
        }
    }
    QVERIFY(seen.size() >= 10);
}

void TestScreenshots::readmePicturesShowSomething()
{
    QFETCH(QString, file);
    const QString path = QStringLiteral(ACCOUNT_SOURCE_DIR "/docs/screenshots/") + file;
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
        }
    }
    QVERIFY2(colours.size() > 16, qPrintable(path));
}

QTEST_MAIN(TestScreenshots)
#include "testscreenshots.moc"
