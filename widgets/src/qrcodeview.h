// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <vector>

/**
 * A QR code drawn module by module on the device-pixel grid, so that it stays sharp at any
 * device pixel ratio: from its text (encoded here), or from an image file of one (reduced to
 * black and white and enlarged by whole device pixels only).
 */
class QrCodeView : public QWidget
{
    Q_OBJECT
    // What the code says, for accessibility tools and tests.
    Q_PROPERTY(QString content READ content)

public:
    explicit QrCodeView(QWidget* parent = nullptr);

    /** Encodes `content`; false (nothing shown) when it cannot be encoded. */
    bool setContent(const QString& content);
    /** Shows the QR image at `path`; false when it cannot be read. */
    bool setImageFile(const QString& path);
    void clear();
    /** Greys the code out (expired) without removing it. */
    void setFaded(bool faded);

    QString content() const { return m_content; }
    /** Modules per side, quiet zone included; 0 when nothing is shown. */
    int modules() const { return m_size; }

    QSize sizeHint() const override { return QSize(220, 220); }
    QSize minimumSizeHint() const override { return QSize(180, 180); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_content;
    // Dark modules, row by row, the quiet zone included.
    std::vector<bool> m_dark;
    int m_size = 0;
    QImage m_image;
    bool m_faded = false;
};
