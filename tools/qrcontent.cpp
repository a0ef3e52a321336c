#include "qrcontent.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

QString QrContent::read(const QString& imagePath)
{
    if (imagePath.isEmpty() || !QFileInfo::exists(imagePath))
        return QString();
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty())
        return QString();
    QProcess process;
    process.start(zbarimg, {QStringLiteral("--quiet"), QStringLiteral("--raw"), imagePath});
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
        return QString();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString();
    QString text = QString::fromUtf8(process.readAllStandardOutput());
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}
