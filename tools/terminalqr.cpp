#include "terminalqr.h"

#include <qrencode.h>

#include <memory>

QVector<QVector<bool>> TerminalQr::modules(const QByteArray& text)
{
    QVector<QVector<bool>> rows;
    if (text.isEmpty())
        return rows;
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
    if (!code)
        return rows;
    const int width = code->width;
    rows.resize(width);
    for (int y = 0; y < width; ++y) {
        rows[y].resize(width);
        for (int x = 0; x < width; ++x)
            rows[y][x] = code->data[y * width + x] & 1;
    }
    return rows;
}

QString TerminalQr::render(const QByteArray& text, bool ansiColours)
{
    const QVector<QVector<bool>> code = modules(text);
    if (code.isEmpty())
        return QString();

    const int width = code.size();
    const int side = width + 2 * quietZone;
    // Light is what the terminal draws; the quiet zone is light too.
    auto light = [&](int x, int y) {
        const int cx = x - quietZone;
        const int cy = y - quietZone;
        if (cx < 0 || cy < 0 || cx >= width || cy >= width)
            return true;
        return !code[cy][cx];
    };

    static const QString upper = QStringLiteral("\u2580");
    static const QString lower = QStringLiteral("\u2584");
    static const QString full = QStringLiteral("\u2588");
    static const QString blank = QStringLiteral(" ");

    QString out;
    for (int y = 0; y < side; y += 2) {
        if (ansiColours)
            out += QStringLiteral("\x1b[97;40m");
        for (int x = 0; x < side; ++x) {
            const bool top = light(x, y);
            // An odd module count leaves the last half row light, like the quiet zone.
            const bool bottom = y + 1 < side ? light(x, y + 1) : true;
            out += top ? (bottom ? full : upper) : (bottom ? lower : blank);
        }
        if (ansiColours)
            out += QStringLiteral("\x1b[0m");
        out += QLatin1Char('\n');
    }
    return out;
}
