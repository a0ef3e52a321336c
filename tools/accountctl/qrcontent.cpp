// SPDX-License-Identifier: BSD-3-Clause
#include "qrcontent.h"

#include "hostservices.h"

#include <QHash>
#include <QMutex>

namespace {

QMutex g_lock;
QHash<QString, QString> g_contents;

} // namespace

void QrContent::install()
{
    setQRcodeHook([](const QString& content, const QString& path) {
        QMutexLocker locker(&g_lock);
        g_contents.insert(path, content);
    });
}

QString QrContent::read(const QString& imagePath)
{
    QMutexLocker locker(&g_lock);
    return g_contents.value(imagePath);
}
