// SPDX-License-Identifier: BSD-3-Clause
#include "qrcodeview.h"

#include <QPainter>

#include <qrencode.h>

namespace {

// Four modules of white around the code, as the QR standard asks for a reader to find it.
constexpr int kQuietZone = 4;

} // namespace

QrCodeView::QrCodeView(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumSize(minimumSizeHint());
}

bool QrCodeView::setContent(const QString& content)
{
    // The old code goes first, so a failed encoding leaves the view blank and an earlier image
    // never stays beside new text.
    clear();
    const QByteArray text = content.toUtf8();
    // Version 0 lets the library pick the smallest symbol that holds the text.
    QRcode* code = QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_M);
    if (!code) {
        return false;
    }
    m_content = content;
    // A symbol 21 modules wide gives 21 + 2 * 4 = 29. The grid starts all light, so the quiet zone
    // needs no writing of its own.
    m_size = code->width + 2 * kQuietZone;
    m_dark.assign(size_t(m_size) * size_t(m_size), false);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Only the lowest bit of each byte is the module's colour; the others are flags about
            // its role. With a size of 29, the symbol's top left module lands at index 4 * 29 + 4
            // = 120.
            m_dark[size_t(y + kQuietZone) * size_t(m_size) + size_t(x + kQuietZone)]
                = code->data[y * code->width + x] & 1;
        }
    }
    QRcode_free(code);
    update();
    return true;
}

bool QrCodeView::setImageFile(const QString& path)
{
    clear();
    QImage image(path);
    if (image.isNull()) {
        return false;
    }
    // JPEG edges are grey: a threshold gives back the modules' two colours.
    m_image = image.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::ThresholdDither);
    update();
    return true;
}

void QrCodeView::clear()
{
    m_content.clear();
    m_dark.clear();
    m_size = 0;
    m_image = QImage();
    // Both setters come through here, so new content starts unfaded and setFaded has to be called
    // after them.
    m_faded = false;
    update();
}

void QrCodeView::setFaded(bool faded)
{
    m_faded = faded;
    update();
}

void QrCodeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const qreal ratio = devicePixelRatioF();
    const int side = int(qMin(width(), height()) * ratio);
    // Whole device pixels per module (or per image pixel): no module is ever blurred.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Undoes the device scaling, so that one painter unit is one device pixel: a widget 220 wide
    // at ratio 1.5 is painted as 330 units.
    painter.scale(1 / ratio, 1 / ratio);
    if (m_size > 0) {
        // The division rounds down and the rest becomes margin: a side of 220 with 29 modules
        // gives units of 7, 203 pixels used and an offset of 8.
        const int unit = qMax(1, side / m_size);
        const int offset = (side - unit * m_size) / 2;
        const int left = int(width() * ratio - side) / 2 + offset;
        const int top = int(height() * ratio - side) / 2 + offset;
        for (int y = 0; y < m_size; ++y) {
            for (int x = 0; x < m_size; ++x) {
                if (m_dark[size_t(y) * size_t(m_size) + size_t(x)]) {
                    painter.fillRect(left + x * unit, top + y * unit, unit, unit, Qt::black);
                }
            }
        }
    } else if (!m_image.isNull()) {
        // The longer edge decides the factor: an image of 100 pixels on a side of 220 is doubled
        // to 200. An image larger than the side keeps factor 1 and is not shrunk.
        const int unit = qMax(1, side / qMax(m_image.width(), m_image.height()));
        const QSize shown = m_image.size() * unit;
        const QPoint at(
            int(width() * ratio - shown.width()) / 2, int(height() * ratio - shown.height()) / 2);
        painter.drawImage(QRect(at, shown), m_image);
    }
    if (m_faded) {
        // rect() is in logical pixels, so the scale must be dropped first; at ratio 2 the veil
        // would otherwise cover only a quarter of the widget. Its alpha of 200 out of 255 lets the
        // code show through faintly.
        painter.resetTransform();
        painter.fillRect(rect(), QColor(255, 255, 255, 200));
    }
}
