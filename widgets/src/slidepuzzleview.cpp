// SPDX-License-Identifier: BSD-3-Clause
#include "slidepuzzleview.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

SlidePuzzleView::SlidePuzzleView(QWidget* parent)
    : QWidget(parent)
{
    // Takes focus by click as well as by Tab, which keyPressEvent needs to receive the arrow keys.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

bool SlidePuzzleView::setImages(const QImage& background, const QImage& piece)
{
    if (background.isNull() || piece.isNull()) {
        // Both pictures are dropped even if one was readable, so isEmpty() turns true and only the
        // plain window colour is painted.
        m_background = QImage();
        m_piece = QImage();
        updateGeometry();
        update();
        return false;
    }
    m_background = background;
    m_piece = piece;
    m_offset = 0;
    // sizeHint() reads m_background, so this has to follow the assignment. At the picture's own
    // size, mouse positions in the widget are picture pixels and need no conversion.
    setFixedSize(sizeHint());
    update();
    // Sent even if the offset was 0 before, unlike in setOffset, so listeners hear of every new
    // puzzle.
    Q_EMIT offsetChanged(m_offset);
    return true;
}

QSize SlidePuzzleView::sizeHint() const
{
    return m_background.isNull() ? QSize(300, 150) : m_background.size();
}

int SlidePuzzleView::maximumOffset() const
{
    // A background 300 wide with a piece 50 wide gives 250. A piece wider than the background
    // gives 0, which keeps the range in setOffset valid.
    return qMax(0, m_background.width() - m_piece.width());
}

void SlidePuzzleView::setOffset(int offset)
{
    const int bounded = qBound(0, offset, maximumOffset());
    // Dragging on past an edge gives the same bounded value again, so it neither repaints nor
    // signals.
    if (bounded == m_offset) {
        return;
    }
    m_offset = bounded;
    update();
    Q_EMIT offsetChanged(m_offset);
}

QRect SlidePuzzleView::pieceRect() const
{
    // The service says nothing of the piece's height on the picture: it sits in the middle.
    const int top = qMax(0, (m_background.height() - m_piece.height()) / 2);
    return QRect(QPoint(m_offset, top), m_piece.size());
}

void SlidePuzzleView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_background.isNull()) {
        painter.fillRect(rect(), palette().window());
        return;
    }
    painter.drawImage(QPoint(0, 0), m_background);
    const QRect piece = pieceRect();
    painter.drawImage(piece.topLeft(), m_piece);
    painter.setPen(QPen(hasFocus() ? palette().highlight().color() : QColor(40, 40, 40), 2));
    // The pen is two pixels wide and centred on its path; one pixel of inset keeps the frame
    // inside the piece.
    painter.drawRect(piece.adjusted(1, 1, -1, -1));
}

void SlidePuzzleView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && pieceRect().contains(event->pos())) {
        m_dragging = true;
        // Remembers where on the piece it was gripped, so that it does not jump to the pointer: a
        // press at 70 with offset 50 stores 20, and a move to 100 then gives offset 80.
        m_grab = event->pos().x() - m_offset;
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SlidePuzzleView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging) {
        setOffset(event->pos().x() - m_grab);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void SlidePuzzleView::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go of another button during a drag does not end it.
    if (m_dragging && event->button() == Qt::LeftButton) {
        m_dragging = false;
        setCursor(Qt::OpenHandCursor);
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SlidePuzzleView::keyPressEvent(QKeyEvent* event)
{
    const int step = event->modifiers() & Qt::ShiftModifier ? 10 : 1;
    switch (event->key()) {
    case Qt::Key_Left:
        setOffset(m_offset - step);
        break;
    case Qt::Key_Right:
        setOffset(m_offset + step);
        break;
    case Qt::Key_Home:
        setOffset(0);
        break;
    case Qt::Key_End:
        setOffset(maximumOffset());
        break;
    default:
        // Keys not used here go to the base class, which leaves them for the parent widget; the
        // return skips the accept() below, which would keep them from it.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}
