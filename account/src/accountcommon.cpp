// SPDX-License-Identifier: BSD-3-Clause
#include "accountcommon.h"

#include "accountlog.h"
#include "annotatedlock_p.h"
#include "base/SysInfo.h"
#include "base/deployment.h"
#include "base/hostpaths.h"
#include "base/hostservices.h"
#include "base/qaesencryption.h"
#include "hostoptional_p.h"
#include "utf8text_p.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMutex>
#include <QNetworkInterface>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QSettings>
#include <QSysInfo>
#include <QUuid>

#include <sys/stat.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// Read from the deployment settings at each call. A changed value changes what getShaPassword()
// returns, and so the keys getAesSecretKey() derives when md5 is false.
QString hashPrefix()
{
    return Deployment::value(QStringLiteral("keys/hashPrefix"));
}

// The caller owns the returned object; getMachineUniqueId() holds it in a scoped pointer.
QSettings* openMachineSettings()
{
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope,
        QStringLiteral("kestrelvault"), QStringLiteral("machineid"));
}

QMutex g_machineErrorLock;
QString g_machineError;

void setMachineError(const QString& error)
{
    QMutexLocker locker(&g_machineErrorLock);
    g_machineError = error;
}

bool machineFileTrusted(const QString& path)
{
    // Made 0600 before QSettings writes it: QSettings keeps the mode of the file it rewrites.
    QString error = hostoptional::checkPrivateDir(QFileInfo(path).absolutePath());
    if (error.isEmpty()) {
        error = hostoptional::preparePrivateFile(path);
    }
    if (!error.isEmpty()) {
        ACC_WARN << "machine id file not used: " << error;
        setMachineError(QStringLiteral("machine id file not used: ") + error);
    }
    return error.isEmpty();
}

// The hardware seed shared by the machine id and the boot-id fallback.
QString hardwareSeed()
{
    QString seed = QString::fromLatin1(QSysInfo::machineUniqueId());
    const QString cpu = AccountCommon::getCpuId();
    const QString mac = AccountCommon::getMacAddress();
    // getCpuId() gives sixteen digits in any case, so a missing MAC address is what leaves the
    // plain system id as the seed. Otherwise the part before the first dash is used: id ab12-34cd
    // gives AB12, followed by the CPU and MAC digits. An id without a dash is kept whole.
    if (!cpu.isEmpty() && !mac.isEmpty()) {
        seed = seed.section(QLatin1Char('-'), 0, 0).toUpper() + cpu + mac;
    }
    return seed;
}

/** The MD5 digest of `data` as upper-case hex, the form every id and key here takes. */
QString md5HexUpper(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex())
        .toUpper();
}

// The envelope's code and, where it has one, its payload. False for a body that is no JSON
// object or has no code.
bool readEnvelope(const QString& body, QString& code, QString& data, bool& hasData)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &parseError);
    if (doc.isNull() || parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        return false;
    }
    const QJsonObject obj = doc.object();
    const QJsonValue codeValue = obj.value(QLatin1String("code"));
    if (codeValue.isUndefined()) {
        return false;
    }
    code = codeValue.toString();
    const QJsonValue dataValue = obj.value(QLatin1String("data"));
    // Tells a missing payload from an empty one: a data value of null counts as present and reads
    // as an empty text.
    hasData = !dataValue.isUndefined();
    data = dataValue.toString();
    return true;
}

} // namespace

// The result alone does not say that text was decrypted. False means an empty argument or a failed
// decryption; true also covers an unreadable envelope, with err left at -1, and a reply without
// payload. In those cases plainText is not touched. The password has to be non-empty but takes no
// part in the decryption, which uses secretKey.
bool AccountCommon::decryptLoginResponse(const QString& body, const QString& password,
    const QString& secretKey, QString& plainText, qint64& err, const bool md5)
{
    Q_UNUSED(md5)
    err = -1;
    if (body.isEmpty() || password.isEmpty() || secretKey.isEmpty()) {
        return false;
    }
    QString code;
    QString data;
    bool hasData = false;
    if (!readEnvelope(body, code, data, hasData)) {
        return true;
    }
    // Set before decryption, so the caller gets the service's code even if the payload cannot be
    // opened.
    err = code.toLongLong();
    // The service sends no payload with this code; there is nothing to open.
    if (code == QLatin1String("200059541") || !hasData) {
        return true;
    }
    const QByteArray cipher = QByteArray::fromHex(data.toUtf8());
    QByteArray plain;
    if (QAESEncryption::aes_128_ecb_decrypt(cipher, secretKey.toUtf8(), plain) != 0) {
        return false;
    }
    plainText = utf8UpToNul(plain);
    return true;
}

// The flag changes just the letter case of the hex text. That still matters to a caller that
// hashes the text again, as getAesSecretKey() does: upper and lower case lead to different keys.
QString AccountCommon::getShaPassword(const QString& password, bool bOldUserDomain)
{
    const QByteArray digest
        = QCryptographicHash::hash((hashPrefix() + password).toUtf8(), QCryptographicHash::Sha1);
    const QString hex = QString::fromLatin1(digest.toHex());
    return bOldUserDomain ? hex : hex.toUpper();
}

// Hashes the password, appends secretKey to the hex text and takes MD5 of the whole. The key is
// the first 16 characters of that upper-case hex, as ASCII, not the 16 raw digest bytes. The
// result is either empty or exactly 16 bytes, the AES-128 key length.
QByteArray AccountCommon::getAesSecretKey(
    const QString& password, const QString& secretKey, bool md5)
{
    if (password.isEmpty() || secretKey.isEmpty()) {
        return QByteArray();
    }
    QString t;
    if (md5) {
        t = md5HexUpper(password.toUtf8());
    } else {
        t = getShaPassword(password, true);
    }
    t += secretKey;
    const QByteArray digest = md5HexUpper(t.toUtf8()).toLatin1();
    if (digest.size() <= 15) {
        return QByteArray();
    }
    return digest.left(16);
}

QString AccountCommon::getVersion()
{
    return Singleton<SysInfo>::instance()->GetVersion();
}

QString AccountCommon::getVersionSource()
{
    return Singleton<SysInfo>::instance()->GetVersionSource();
}

std::string AccountCommon::getSystemVersion()
{
    return "unkown";
}

QString AccountCommon::getPrettyProductName()
{
    return QSysInfo::prettyProductName();
}

QString AccountCommon::getLocalHostName()
{
    return QSysInfo::machineHostName();
}

QString AccountCommon::getResolution()
{
    // Without a GUI application there are no screens to ask.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return QString();
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return QString();
    }
    // Panels and docks are left out of the available area: a 1920 by 1080 screen with a 40 pixel
    // panel at the bottom gives 1920X1040.
    const QRect area = screen->availableGeometry();
    return QString::number(area.width()) + QLatin1Char('X') + QString::number(area.height());
}

QString AccountCommon::getNativeLanguageName()
{
    return QLocale().nativeLanguageName();
}

// True means the id is unusable. Dashes are not counted, and upper and lower case count as
// different characters.
bool AccountCommon::checkWrongfulID(QString strID)
{
    if (strID.isEmpty()) {
        return true;
    }
    QHash<QChar, int> counts;
    for (const QChar c : qAsConst(strID)) {
        if (c != QLatin1Char('-')) {
            ++counts[c];
        }
    }
    // Catches filler ids: 03000200-0400-0500-0006-000700080009 has nine different characters and
    // is refused.
    if (counts.size() < 10) {
        return true;
    }
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        // Catches ids that are varied enough but mostly padding:
        // 00000000-0000-0000-1234-56789ABCDEF0 has sixteen different characters, but 17 zeros.
        if (it.value() > 14) {
            return true;
        }
    }
    return false;
}

QString AccountCommon::getMachineUniqueId()
{
    QScopedPointer<QSettings> settings(openMachineSettings());
    // The id stands for this device in a login: a credential, the user's alone. A file that
    // could be another user's copy or plant is neither read nor written.
    const bool trusted = machineFileTrusted(settings->fileName());
    if (trusted && settings->contains(QStringLiteral("machine"))) {
        setMachineError(QString());
        return settings->value(QStringLiteral("machine")).toString();
    }
    // The time makes equal hardware give different ids; the id is kept once stored. Every
    // local user can read the hardware data and guess the time closely: the random part
    // keeps them from rebuilding the id.
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    const QString seed = hardwareSeed() + QString::number(QDateTime::currentMSecsSinceEpoch())
        + QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(random), sizeof(random)).toHex());
    const QString id = md5HexUpper(seed.toLatin1());
    if (trusted) {
        settings->setValue(QStringLiteral("machine"), id);
        settings->sync();
        setMachineError(settings->status() == QSettings::NoError
                ? QString()
                : QStringLiteral("machine id not stored: cannot write %1")
                      .arg(settings->fileName()));
    }
    return id;
}

QString AccountCommon::machineIdError()
{
    QMutexLocker locker(&g_machineErrorLock);
    return g_machineError;
}

QString AccountCommon::getBootUID()
{
    QString out;
    {
        // No shell: the command may be missing (it is on Linux), which just gives no output.
        QProcess process;
        process.start(QStringLiteral("wmic"),
            {QStringLiteral("csproduct"), QStringLiteral("get"), QStringLiteral("uuid")},
            QIODevice::ReadWrite);
        // Blocks the calling thread for up to 30 seconds while the command runs.
        process.waitForFinished(30000);
        out = QString::fromLocal8Bit(process.readAllStandardOutput());
        // Ends a command that outlasted the wait and gives it one more second to go.
        process.kill();
        process.waitForFinished(1000);
        process.close();
    }
    // The output is a header word, padding, the id and line ends. The first part is the header,
    // UUID, and the last is whatever follows the final space; both are cut out, then the remaining
    // line ends and spaces. Empty output still gives one empty part, so first() and last() are
    // valid. Output without spaces is first and last part at once and is removed whole.
    const QStringList parts = out.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    if (!parts.first().isEmpty()) {
        out.remove(parts.first(), Qt::CaseInsensitive);
    }
    if (!parts.last().isEmpty()) {
        out.remove(parts.last(), Qt::CaseSensitive);
    }
    out.remove(QLatin1Char('\r'));
    out.remove(QLatin1Char('\n'));
    out.remove(QLatin1Char(' '));
    if (checkWrongfulID(out)) {
        out.clear();
    }
    if (out.isEmpty()) {
        // The seed is returned as it stands, without time or hash, so it repeats while the
        // hardware gives the same answers.
        out = hardwareSeed();
    }
    return out;
}

QString AccountCommon::getMacAddress()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    if (interfaces.isEmpty()) {
        return QString();
    }
    // The first interface Qt lists decides. Its address may be empty, which hardwareSeed() treats
    // as no address.
    return interfaces.first().hardwareAddress().remove(QLatin1Char(':'));
}

QString AccountCommon::getGUID32()
{
    return md5HexUpper(QUuid::createUuid().toString().toUtf8());
}

// Joins EDX and EAX of CPUID leaf 1, each padded to eight hex digits: 0x178BFBFF and 0x00A20F10
// give 178BFBFF00A20F10. On other processor families the words stay zero and the result is sixteen
// zeros. Machines with the same processor model can share the value.
QString AccountCommon::getCpuId()
{
    unsigned int words[4] = {0, 0, 0, 0};
    getCpuId(words, 1);
    return QStringLiteral("%1%2")
        .arg(words[3], 8, 16, QLatin1Char('0'))
        .arg(words[0], 8, 16, QLatin1Char('0'))
        .toUpper();
}

void AccountCommon::getCpuId(unsigned int* CPUInfo, unsigned int InfoType)
{
    getCpuIdex(CPUInfo, InfoType, 0);
}

// CPUInfo must have room for four values, filled in the order EAX, EBX, ECX, EDX. Off x86 nothing
// is written, so the caller has to initialise them.
void AccountCommon::getCpuIdex(unsigned int* CPUInfo, unsigned int InfoType, unsigned int ECXValue)
{
#if defined(__x86_64__) || defined(__i386__)
    __cpuid_count(InfoType, ECXValue, CPUInfo[0], CPUInfo[1], CPUInfo[2], CPUInfo[3]);
#else
    Q_UNUSED(CPUInfo)
    Q_UNUSED(InfoType)
    Q_UNUSED(ECXValue)
#endif
}

// An empty text passes, and QChar::isDigit() also accepts decimal digits of other scripts.
bool AccountCommon::isNumber(const QString& str)
{
    for (const QChar c : str) {
        if (!c.isDigit()) {
            return false;
        }
    }
    return true;
}

bool AccountCommon::isPhoneNumber(const QString& str)
{
    return isNumber(str) && str.size() == 11;
}

QString AccountCommon::AccountDesensitization(const QString& account)
{
    // The length is the sole test: any 11 characters are masked, so 13800001234 becomes
    // 138****1234, and other lengths come back unchanged.
    if (account.size() != 11) {
        return account;
    }
    QString masked = account;
    masked.replace(3, 4, QStringLiteral("****"));
    return masked;
}

void AccountCommon::callLoginDlg(
    int account_id, int err, const QString& loginName, const QString& strCode, int loginMode)
{
    callLogin(account_id, err, loginName, strCode, loginMode);
}

namespace {

// The name comes from outside (the service sends the authorization record ID): it must not
// name anything outside the QR directory.
bool isSafeFileName(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1String(".."))) {
        return false;
    }
    for (const QChar c : name) {
        // The category test adds the control characters 0x80 to 0x9F to those the two comparisons
        // catch.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20
            || c.unicode() == 0x7f || c.category() == QChar::Other_Control) {
            return false;
        }
    }
    return true;
}

} // namespace

CreateQRcode::CreateQRcode()
    : QRcodePath(getAppCachePath() + QLatin1String("/QRcode/"))
{
    QDir dir(QRcodePath);
    const bool wasEmpty = !dir.exists()
        || dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // QR images carry login proofs: owner only. A directory that is not the user's own is left
    // alone (the renderer refuses to write into it).
    const QString error = hostoptional::checkPrivateDir(QRcodePath);
    if (!error.isEmpty()) {
        ACC_WARN << "QR image directory not used: " << error;
        return;
    }
    if (wasEmpty) {
        return;
    }
    const QFileInfoList entries
        = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (!QFile::remove(entry.filePath())) {
            QDir(entry.filePath()).removeRecursively();
        }
    }
}

CreateQRcode::~CreateQRcode() = default;

bool CreateQRcode::getQRcode(
    const QString& QRcodeString, const QString& QRcodeFileName, QString& QRcodeSavePath)
{
    const annotatedlock::MutexLocker locker(QRcodeLock);
    if (QRcodeString.isEmpty() || !isSafeFileName(QRcodeFileName)) {
        return false;
    }
    QString path = QRcodePath + QRcodeFileName + QLatin1String(".jpg");
    for (int n = 1; QFileInfo::exists(path); ++n) {
        path = QRcodePath + QRcodeFileName + QString::number(n) + QLatin1String(".jpg");
    }
    QRcodeSavePath = path;
    const bool ok = crateQRcode(QRcodeString, 200, 200, path);
    if (ok) {
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
    return ok;
}
