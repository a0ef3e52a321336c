// SPDX-License-Identifier: BSD-3-Clause
#include "accountcommon.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QtTest>

#include <sys/stat.h>

namespace {

// QSettings cannot be copied, so this return relies on C++17 building the object directly in the
// caller. Used as a temporary, it writes its changes to disk when it is destroyed at the end of
// the statement.
QSettings machineSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "kestrelvault", "machineid");
}

bool isUpperHex(const QString& s, int length)
{
    return QRegularExpression(QStringLiteral("^[0-9A-F]{%1}$").arg(length)).match(s).hasMatch();
}

// The ids that the hardware data and a millisecond in [from, to] alone would give.
QStringList machineIdsBetween(qint64 from, qint64 to)
{
    // The whole machine id is the seed unless both CPU and MAC values exist. Then only the part
    // before the first hyphen is kept, in upper case: "ab12-cd34" becomes "AB12" followed by the
    // two values. An id without hyphens stays whole.
    QString seed = QString::fromLatin1(QSysInfo::machineUniqueId());
    const QString cpu = AccountCommon::getCpuId();
    const QString mac = AccountCommon::getMacAddress();
    if (!cpu.isEmpty() && !mac.isEmpty()) {
        seed = seed.section('-', 0, 0).toUpper() + cpu + mac;
    }
    QStringList ids;
    // Both ends count, as the call may fall in the same millisecond as either reading of the
    // clock; 1000 to 1002 gives three candidates.
    for (qint64 t = from; t <= to; ++t) {
        const QByteArray bytes = (seed + QString::number(t)).toLatin1();
        ids << QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
    }
    return ids;
}

} // namespace

class TestDeviceIdentity : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void checkWrongfulID_data();
    void checkWrongfulID();
    void machineIdIsGeneratedOnceAndKept();
    void refusedMachineIdFileIsSaid();
    void storedMachineIdIsReturnedUnchanged_data();
    void storedMachineIdIsReturnedUnchanged();
    void deletedMachineIdIsRegenerated();
    void guidIsFreshEveryCall();
    void cpuId();
    void macAddress();
    void fixedTexts();
    void bootUidFromCommand_data();
    void bootUidFromCommand();

private:
    QScopedPointer<TestEnv> m_env;
    // The search path as init() found it, because bootUidFromCommand() replaces it for the whole
    // process.
    QByteArray m_path;
};

void TestDeviceIdentity::init()
{
    m_env.reset(new TestEnv);
    QVERIFY2(m_env->isValid(), qPrintable(m_env->error()));
    m_path = qgetenv("PATH");
}

void TestDeviceIdentity::cleanup()
{
    // Done here and not at the end of the test, since a failed check returns from the test body
    // early.
    qputenv("PATH", m_path);
    m_env.reset();
}

// The rows fix two limits: an id needs at least ten distinct characters besides hyphens, and none
// of these may occur more than 14 times.
void TestDeviceIdentity::checkWrongfulID_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("wrongful");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("lone hyphen") << "-" << true;
    QTest::newRow("ten digits once each") << "0123456789" << false;
    QTest::newRow("nine digits") << "012345678" << true;
    // 13 added letters and the one in "abcdefghij" make 14, the highest count accepted; the next
    // row has 15.
    QTest::newRow("ten distinct, one of them 14 times") << QString(13, 'a') + "abcdefghij" << false;
    QTest::newRow("ten distinct, one of them 15 times") << QString(14, 'a') + "abcdefghij" << true;
    QTest::newRow("hyphens never count") << "a-b-c-d-e-f-g-h-i-j" << false;
    QTest::newRow("many hyphens never count") << QString(40, '-') + "abcdefghij" << false;
    QTest::newRow("hyphens do not make up for missing characters") << "a-b-c-d-e-f-g-h-i" << true;
    QTest::newRow("case matters") << "abcdeABCDE" << false;
    QTest::newRow("case folding would leave five") << "aaaaaAAAAA" << true;
    // Twelve distinct characters, the most frequent being 4 with ten occurrences, so it passes
    // both limits.
    QTest::newRow("typical firmware UUID") << "4C4C4544-0042-3510-8052-B4C04F4A4E32" << false;
    QTest::newRow("all-zero UUID") << "00000000-0000-0000-0000-000000000000" << true;
    QTest::newRow("all-F UUID") << "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF" << true;
}

void TestDeviceIdentity::checkWrongfulID()
{
    QFETCH(QString, id);
    QFETCH(bool, wrongful);
    QCOMPARE(AccountCommon::checkWrongfulID(id), wrongful);
}

void TestDeviceIdentity::machineIdIsGeneratedOnceAndKept()
{
    const QString file = m_env->filePath("config/kestrelvault/machineid.conf");
    QVERIFY(!QFile::exists(file));
    const QString id = AccountCommon::getMachineUniqueId();
    QVERIFY2(isUpperHex(id, 32), qPrintable(id));
    // Stored at once, where this user's settings live.
    QVERIFY(QFile::exists(file));
    QCOMPARE(QSettings(file, QSettings::IniFormat).value("machine").toString(), id);
    QCOMPARE(AccountCommon::getMachineUniqueId(), id);
    QVERIFY2(
        AccountCommon::machineIdError().isEmpty(), qPrintable(AccountCommon::machineIdError()));
}

// A file that cannot be trusted is neither read nor written: every process would be a new
// device, and the host can say why.
void TestDeviceIdentity::refusedMachineIdFileIsSaid()
{
    const QString dir = m_env->filePath("config/kestrelvault");
    QVERIFY(QDir().mkpath(dir));
    QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
    const QString first = AccountCommon::getMachineUniqueId();
    const QString error = AccountCommon::machineIdError();
    QVERIFY2(
        error.contains(dir) && error.contains("writable by group or others"), qPrintable(error));
    QVERIFY(AccountCommon::getMachineUniqueId() != first);
    QVERIFY(!QFile::exists(dir + "/machineid.conf"));

    QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString kept = AccountCommon::getMachineUniqueId();
    QVERIFY2(
        AccountCommon::machineIdError().isEmpty(), qPrintable(AccountCommon::machineIdError()));
    QCOMPARE(AccountCommon::getMachineUniqueId(), kept);
}

void TestDeviceIdentity::storedMachineIdIsReturnedUnchanged_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("an id of another form") << "not-hex-at-all";
    // A stored empty value counts as an id: the presence of the key decides, not its content.
    QTest::newRow("empty") << "";
    QTest::newRow("lower-case hex") << "0123456789abcdef0123456789abcdef";
}

void TestDeviceIdentity::storedMachineIdIsReturnedUnchanged()
{
    QFETCH(QString, stored);
    // The temporary is gone, and the value on disk, before the next line asks for the id.
    machineSettings().setValue("machine", stored);
    QCOMPARE(AccountCommon::getMachineUniqueId(), stored);
    QCOMPARE(machineSettings().value("machine").toString(), stored);
}

// Every local user can read the hardware data and tell the time of the id's making closely
// (the birth time of its directory): from those alone the id must not come out. A deleted one
// is made afresh, and then kept.
void TestDeviceIdentity::deletedMachineIdIsRegenerated()
{
    qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString first = AccountCommon::getMachineUniqueId();
    qint64 after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(isUpperHex(first, 32), qPrintable(first));
    QVERIFY2(!machineIdsBetween(before - 1000, after + 1000).contains(first), qPrintable(first));

    machineSettings().remove("machine");
    before = QDateTime::currentMSecsSinceEpoch();
    const QString second = AccountCommon::getMachineUniqueId();
    after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(isUpperHex(second, 32), qPrintable(second));
    QVERIFY2(!machineIdsBetween(before - 1000, after + 1000).contains(second), qPrintable(second));
    QVERIFY(second != first);
    QCOMPARE(machineSettings().value("machine").toString(), second);
    QCOMPARE(AccountCommon::getMachineUniqueId(), second);
}

void TestDeviceIdentity::guidIsFreshEveryCall()
{
    const QString a = AccountCommon::getGUID32();
    const QString b = AccountCommon::getGUID32();
    QVERIFY2(isUpperHex(a, 32), qPrintable(a));
    QVERIFY2(isUpperHex(b, 32), qPrintable(b));
    QVERIFY(a != b);
}

void TestDeviceIdentity::cpuId()
{
    const QString id = AccountCommon::getCpuId();
    QVERIFY2(isUpperHex(id, 16), qPrintable(id));
    // Distinct fill values, so that a word left unwritten can be recognised.
    unsigned int words[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
    AccountCommon::getCpuId(words, 1);
#if defined(__aarch64__)
    // There is no CPUID instruction on this architecture: the id is sixteen zeros and the array
    // stays as it was. The zeros are not an empty string, so they still count as a CPU value in
    // the hardware seed.
    QCOMPARE(id, QString(16, '0'));
    QCOMPARE(words[0], 0x11111111u);
    QCOMPARE(words[3], 0x44444444u);
#elif defined(__x86_64__) || defined(__i386__)
    // Leaf 1: feature flags (EDX) then the processor signature (EAX).
    QCOMPARE(id,
        QStringLiteral("%1%2")
            .arg(words[3], 8, 16, QChar('0'))
            .arg(words[0], 8, 16, QChar('0'))
            .toUpper());
    QVERIFY(words[0] != 0);
#endif
}

void TestDeviceIdentity::macAddress()
{
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    const QString mac = AccountCommon::getMacAddress();
    QVERIFY(!mac.contains(':'));
    // Without interfaces the value is empty, and the hardware seed then falls back to the plain
    // machine id.
    if (all.isEmpty()) {
        QVERIFY(mac.isEmpty());
    } else {
        // The first interface listed counts, whatever its kind; 00:11:22:33:44:55 becomes
        // 001122334455.
        QCOMPARE(mac, all.first().hardwareAddress().remove(':'));
    }
}

void TestDeviceIdentity::fixedTexts()
{
    // The spelling is part of the expected value; correcting it here alone would fail the test.
    QCOMPARE(QString::fromStdString(AccountCommon::getSystemVersion()), QStringLiteral("unkown"));
    QCOMPARE(AccountCommon::getPrettyProductName(), QSysInfo::prettyProductName());
    QCOMPARE(AccountCommon::getLocalHostName(), QSysInfo::machineHostName());
    // No GUI application here: no screen to measure.
    QVERIFY(AccountCommon::getResolution().isEmpty());
}

void TestDeviceIdentity::bootUidFromCommand_data()
{
    QTest::addColumn<QByteArray>("output"); // null: no such command
    QTest::addColumn<QString>("expected"); // empty: the hardware fallback

    QTest::newRow("command missing") << QByteArray() << QString();
    // The value line ends in padding spaces and a doubled carriage return, none of which may stay
    // in the result.
    QTest::newRow("firmware UUID in wmic's layout")
        << QByteArray("UUID                                  \r\r\n"
                      "4C4C4544-0042-3510-8052-B4C04F4A4E32  \r\r\n\r\r\n")
        << "4C4C4544-0042-3510-8052-B4C04F4A4E32";
    QTest::newRow("header in lower case")
        << QByteArray("uuid \r\n8F1C2D3E-4A5B-6C7D-8E9F-A0B1C2D3E4F5 \r\n")
        << "8F1C2D3E-4A5B-6C7D-8E9F-A0B1C2D3E4F5";
    // With a single distinct character besides hyphens, this is an id that checkWrongfulID()
    // rejects.
    QTest::newRow("placeholder UUID is refused")
        << QByteArray("UUID  \r\nFFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF  \r\n") << QString();
    // Empty but not null: the command exists and prints nothing, unlike in the first row.
    QTest::newRow("empty output") << QByteArray("") << QString();
}

void TestDeviceIdentity::bootUidFromCommand()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, expected);

    const QString bin = m_env->path() + "/bin";
    QVERIFY(QDir().mkpath(bin));
    if (!output.isNull()) {
        QFile data(m_env->path() + "/wmic.out");
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write(output);
        data.close();
        QFile script(bin + "/wmic");
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script answers only to these exact arguments; with others it exits with 3 and prints
        // nothing. It prints a separate file, so the carriage returns need no shell quoting.
        script.write("#!/bin/sh\n[ \"$*\" = \"csproduct get uuid\" ] || exit 3\ncat '"
            + data.fileName().toUtf8() + "'\n");
        script.close();
        // A newly created file is not executable, and the search path lookup would pass over it.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // For a missing command the path holds just the empty directory, so a wmic installed on the
    // machine cannot be found. Otherwise the old path follows, because the script needs cat.
    qputenv("PATH", bin.toUtf8() + (output.isNull() ? QByteArray() : ":" + m_path));

    if (expected.isEmpty()) {
        // The same seed as in machineIdsBetween(), but neither hashed nor joined with the time, so
        // it can be compared directly.
        QString fallback = QString::fromLatin1(QSysInfo::machineUniqueId());
        const QString cpu = AccountCommon::getCpuId();
        const QString mac = AccountCommon::getMacAddress();
        if (!cpu.isEmpty() && !mac.isEmpty()) {
            fallback = fallback.section('-', 0, 0).toUpper() + cpu + mac;
        }
        expected = fallback;
    }
    QCOMPARE(AccountCommon::getBootUID(), expected);
}

QTEST_GUILESS_MAIN(TestDeviceIdentity)
#include "testdeviceidentity.moc"
