// SPDX-License-Identifier: BSD-3-Clause
#include "terminalqr.h"

#include <QImage>

#include <qrencode.h>

#include <memory>

QVector<QVector<bool>> TerminalQr::modules(const QByteArray& text)
{
    QVector<QVector<bool>> rows;
    if (text.isEmpty()) {
        return rows;
    }
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
    if (!code) {
        return rows;
    }
    const int width = code->width;
    rows.resize(width);
    for (int y = 0; y < width; ++y) {
        rows[y].resize(width);
        for (int x = 0; x < width; ++x) {
            rows[y][x] = code->data[y * width + x] & 1;
        }
    }
    return rows;
}

QString TerminalQr::render(const QByteArray& text, bool ansiColours)
{
    const QVector<QVector<bool>> code = modules(text);
    if (code.isEmpty()) {
        return QString();
    }
    const int width = code.size();
    const int side = width + 2 * quietZone;
    // Light is what the terminal draws; the quiet zone is light too.
    QVector<QVector<bool>> light(side, QVector<bool>(side, true));
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            light[y + quietZone][x + quietZone] = !code[y][x];
        }
    }
    return draw(light, ansiColours);
}

QString TerminalQr::renderPicture(const QByteArray& data, int columns, bool ansiColours)
{
    QImage image = QImage::fromData(data);
    if (image.isNull() || columns <= 0) {
        return QString();
    }
    if (image.width() > columns) {
        image = image.scaledToWidth(columns, Qt::SmoothTransformation);
    }
    image = image.convertToFormat(QImage::Format_Grayscale8);
    QVector<QVector<bool>> light(image.height(), QVector<bool>(image.width()));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            light[y][x] = qGray(image.pixel(x, y)) >= 160;
        }
    }
    return draw(light, ansiColours);
}

QString TerminalQr::draw(const QVector<QVector<bool>>& light, bool ansiColours)
{
    static const QString upper = QStringLiteral("\u2580");
    static const QString lower = QStringLiteral("\u2584");
    static const QString full = QStringLiteral("\u2588");
    static const QString blank = QStringLiteral(" ");

    QString out;
    const int height = light.size();
    for (int y = 0; y < height; y += 2) {
        if (ansiColours) {
            out += QStringLiteral("\x1b[97;40m");
        }
        for (int x = 0; x < light[y].size(); ++x) {
            const bool top = light[y][x];
            // An odd row count leaves the last half row light, like the quiet zone.
            const bool bottom = y + 1 < height ? light[y + 1][x] : true;
            out += top ? (bottom ? full : upper) : (bottom ? lower : blank);
        }
        if (ansiColours) {
            out += QStringLiteral("\x1b[0m");
        }
        out += QLatin1Char('\n');
    }
    return out;
}
