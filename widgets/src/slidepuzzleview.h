// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QImage>
#include <QWidget>

/**
 * A slide puzzle: the background with the piece on it, dragged along with the mouse or moved
 * with the arrow keys (Shift: ten pixels at a time). Drawn at the background's own size, so
 * that the offset is the piece's x in the background's pixels: the answer the service wants.
 */
class SlidePuzzleView : public QWidget
{
    Q_OBJECT

public:
    explicit SlidePuzzleView(QWidget* parent = nullptr);

    /** False when either picture cannot be read. The piece starts at the left edge. */
    bool setImages(const QImage& background, const QImage& piece);
    int offset() const { return m_offset; }
    void setOffset(int offset);
    int maximumOffset() const;
    bool isEmpty() const { return m_background.isNull(); }

    QSize sizeHint() const override;

Q_SIGNALS:
    void offsetChanged(int offset);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRect pieceRect() const;

    QImage m_background;
    QImage m_piece;
    int m_offset = 0;
    bool m_dragging = false;
    int m_grab = 0;
};
