#include "testcerts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

bool run(const QString& dir, const QStringList& args, QString& error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted(30000)) {
        error = QStringLiteral("cannot start openssl: ") + p.errorString();
        return false;
    }
    p.waitForFinished(60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = QStringLiteral("openssl %1 failed: %2")
                    .arg(args.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

const QStringList kEcKey
    = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes")};

bool makeCa(const QString& dir, const QString& name, const QString& cn, QString& error)
{
    return run(dir,
        QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + kEcKey
            + QStringList {QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                QStringLiteral("-out"), name + QStringLiteral(".pem"), QStringLiteral("-subj"),
                QStringLiteral("/CN=") + cn, QStringLiteral("-days"), QStringLiteral("3650"),
                QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
        error);
}

bool makeRequest(const QString& dir, const QString& name, const QString& cn, QString& error)
{
    return run(dir,
        QStringList {QStringLiteral("req"), QStringLiteral("-new")} + kEcKey
            + QStringList {QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                QStringLiteral("-out"), name + QStringLiteral(".csr"), QStringLiteral("-subj"),
                QStringLiteral("/CN=") + cn},
        error);
}

bool signWith(const QString& dir, const QString& ca, const QString& name, const QString& ext,
    int serial, QString& error)
{
    return run(dir,
        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
            name + QStringLiteral(".csr"), QStringLiteral("-CA"), ca + QStringLiteral(".pem"),
            QStringLiteral("-CAkey"), ca + QStringLiteral(".key"), QStringLiteral("-set_serial"),
            QString::number(serial), QStringLiteral("-days"), QStringLiteral("825"),
            QStringLiteral("-extfile"), ext, QStringLiteral("-out"), name + QStringLiteral(".pem")},
        error);
}

} // namespace

TestCerts TestCerts::make(const QString& dirPath)
{
    TestCerts c;
    const QDir dir(dirPath);
    c.dir = dir.absolutePath();
    const QString d = c.dir;
    QString& e = c.error;

    const QByteArray goodExt = "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                               "basicConstraints=critical,CA:FALSE\n"
                               "keyUsage=critical,digitalSignature\n"
                               "extendedKeyUsage=serverAuth\n";
    const QByteArray wrongExt = "subjectAltName=DNS:wrong.invalid\n"
                                "basicConstraints=critical,CA:FALSE\n"
                                "keyUsage=critical,digitalSignature\n"
                                "extendedKeyUsage=serverAuth\n";
    // "openssl x509" cannot back-date a certificate; "openssl ca" can.
    const QByteArray caConf = "[ca]\ndefault_ca = tca\n"
                              "[tca]\ndatabase = index.txt\nserial = serial.txt\n"
                              "new_certs_dir = .\ndefault_md = sha256\npolicy = pol\n"
                              "unique_subject = no\n"
                              "[pol]\ncommonName = supplied\n";
    if (!writeFile(dir.filePath(QStringLiteral("good.ext")), goodExt)
        || !writeFile(dir.filePath(QStringLiteral("wrong.ext")), wrongExt)
        || !writeFile(dir.filePath(QStringLiteral("ca.cnf")), caConf)
        || !writeFile(dir.filePath(QStringLiteral("index.txt")), QByteArray())
        || !writeFile(dir.filePath(QStringLiteral("serial.txt")), "1000\n")) {
        e = QStringLiteral("cannot write into ") + d;
        return c;
    }

    const QString good = QStringLiteral("good.ext");
    const QString wrong = QStringLiteral("wrong.ext");
    const bool ok = makeCa(d, QStringLiteral("ca"), QStringLiteral("Account Test CA"), e)
        && makeCa(d, QStringLiteral("otherca"), QStringLiteral("Untrusted Test CA"), e)
        && makeRequest(d, QStringLiteral("server"), QStringLiteral("127.0.0.1"), e)
        && signWith(d, QStringLiteral("ca"), QStringLiteral("server"), good, 2, e)
        && makeRequest(d, QStringLiteral("wronghost"), QStringLiteral("wrong.invalid"), e)
        && signWith(d, QStringLiteral("ca"), QStringLiteral("wronghost"), wrong, 3, e)
        && makeRequest(d, QStringLiteral("untrusted"), QStringLiteral("127.0.0.1"), e)
        && signWith(d, QStringLiteral("otherca"), QStringLiteral("untrusted"), good, 4, e)
        && run(d,
            QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + kEcKey
                + QStringList {QStringLiteral("-keyout"), QStringLiteral("selfsigned.key"),
                    QStringLiteral("-out"), QStringLiteral("selfsigned.pem"),
                    QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                    QStringLiteral("-days"), QStringLiteral("825"), QStringLiteral("-addext"),
                    QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")},
            e)
        && makeRequest(d, QStringLiteral("expired"), QStringLiteral("127.0.0.1"), e)
        && run(d,
            {QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"),
                QStringLiteral("ca.cnf"), QStringLiteral("-cert"), QStringLiteral("ca.pem"),
                QStringLiteral("-keyfile"), QStringLiteral("ca.key"), QStringLiteral("-in"),
                QStringLiteral("expired.csr"), QStringLiteral("-out"),
                QStringLiteral("expired.pem"), QStringLiteral("-startdate"),
                QStringLiteral("20200101000000Z"), QStringLiteral("-enddate"),
                QStringLiteral("20200201000000Z"), QStringLiteral("-extfile"), good,
                QStringLiteral("-notext")},
            e);
    if (!ok) {
        return c;
    }
    c.caCert = dir.filePath(QStringLiteral("ca.pem"));
    c.caKey = dir.filePath(QStringLiteral("ca.key"));
    c.serverCert = dir.filePath(QStringLiteral("server.pem"));
    c.serverKey = dir.filePath(QStringLiteral("server.key"));
    c.selfSignedCert = dir.filePath(QStringLiteral("selfsigned.pem"));
    c.selfSignedKey = dir.filePath(QStringLiteral("selfsigned.key"));
    c.expiredCert = dir.filePath(QStringLiteral("expired.pem"));
    c.expiredKey = dir.filePath(QStringLiteral("expired.key"));
    c.wrongHostCert = dir.filePath(QStringLiteral("wronghost.pem"));
    c.wrongHostKey = dir.filePath(QStringLiteral("wronghost.key"));
    c.untrustedCaCert = dir.filePath(QStringLiteral("otherca.pem"));
    c.untrustedCert = dir.filePath(QStringLiteral("untrusted.pem"));
    c.untrustedKey = dir.filePath(QStringLiteral("untrusted.key"));
    c.ok = true;
    return c;
}

const TestCerts& TestCerts::shared()
{
    // Function statics: made once, thread-safe, the directory removed at exit.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/accountcerts-XXXXXX"));
    static const TestCerts certs = [] {
        if (!dir.isValid()) {
            TestCerts failed;
            failed.error = QStringLiteral("cannot create a temporary directory");
            return failed;
        }
        return make(dir.path());
    }();
    return certs;
}
