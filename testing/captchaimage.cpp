// SPDX-License-Identifier: BSD-3-Clause
#include "captchaimage.h"

#include <QBuffer>

namespace {

// Draws digits and capital letters as dot glyphs into 8-bit grey images, returns them as PNG bytes
// and reads such images back. Drawing and reading share one font table and one cell grid, so
// read() recovers a text by sampling the dots that drawText() filled. Ink is drawn as 0 on paper
// of 255, and read() takes any grey below 64 as ink. No state is kept between calls: each function
// works on the image it makes or is handed.
constexpr int kRows = 7;
constexpr int kColumns = 5;
constexpr int kScale = 4; // pixels per font dot
// One empty dot column separates neighbouring glyphs: (5 + 1) * 4 = 24 pixels from one left edge
// to the next.
constexpr int kAdvance = (kColumns + 1) * kScale;
constexpr int kMargin = 2 * kScale;

struct Glyph
{
    char c;
    // Each string needs kColumns characters, since both drawing and reading index all of them; '#'
    // is ink and any other character is paper.
    const char* rows[kRows];
};

// clang-format off
const Glyph kFont[] = {
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
};
// clang-format on

const Glyph* glyphOf(QChar c)
{
    for (const Glyph& g : kFont) {
        if (QLatin1Char(g.c) == c) {
            return &g;
        }
    }
    // The comparison is exact, so a lower-case letter ends up here as well.
    return nullptr;
}

void drawText(QImage& image, const QString& text, int left, int top)
{
    for (int i = 0; i < text.size(); ++i) {
        const Glyph* g = glyphOf(text.at(i));
        // The position comes from the index, not from the glyphs drawn, so a skipped character
        // still leaves an empty 24-pixel cell. read() stops at such a cell: "A B" reads back as
        // "A".
        if (!g) {
            continue;
        }
        for (int y = 0; y < kRows; ++y) {
            for (int x = 0; x < kColumns; ++x) {
                if (g->rows[y][x] == '#') {
                    for (int dy = 0; dy < kScale; ++dy) {
                        for (int dx = 0; dx < kScale; ++dx) {
                            image.setPixel(
                                left + i * kAdvance + x * kScale + dx, top + y * kScale + dy, 0);
                        }
                    }
                }
            }
        }
    }
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The result of save() is not passed on; a null image, such as one of zero width, comes back
    // as an empty array.
    image.save(&buffer, "PNG");
    return bytes;
}

QImage blank(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    // A new QImage has uninitialised pixels, so the white has to be written before anything is
    // drawn.
    image.fill(255);
    return image;
}

} // namespace

QByteArray CaptchaImage::text(const QString& text)
{
    // Four characters give 16 + 4 * 24 = 112 pixels in width and 16 + 7 * 4 = 44 in height.
    QImage image = blank(2 * kMargin + text.size() * kAdvance, 2 * kMargin + kRows * kScale);
    drawText(image, text, kMargin, kMargin);
    return png(image);
}

QByteArray CaptchaImage::slide(int offset, int width, int height)
{
    QImage image = blank(width, height);
    const QString number = QString::number(offset);
    // The number is the offset as given, while the mark's column is clamped so that its 4 pixels
    // stay inside: with a width of 300, offset 400 is written as 400 but marked at 296.
    drawText(image, number, kMargin, kMargin);
    // The mark stays below the number, where read() does not look for letters.
    const int x = qBound(0, offset, width - kScale);
    // The first marked row is 16 + 28 = 44, and the lowest row read() samples is 8 + 6 * 4 + 2 =
    // 34. A height of 44 or less leaves no room for a mark.
    for (int y = 2 * kMargin + kRows * kScale; y < height; ++y) {
        for (int dx = 0; dx < kScale; ++dx) {
            image.setPixel(x + dx, y, 128);
        }
    }
    return png(image);
}

QByteArray CaptchaImage::piece(int size)
{
    QImage image = blank(size, size);
    // A border of 4 pixels stays white, so a size of 8 or less gives a wholly white piece.
    for (int y = kScale; y < size - kScale; ++y) {
        for (int x = kScale; x < size - kScale; ++x) {
            image.setPixel(x, y, 128);
        }
    }
    return png(image);
}

QString CaptchaImage::read(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_Grayscale8);
    // Samples the middle pixel of a dot: column 1 of the first cell is read at x = 8 + 4 + 2 = 14.
    // Points past the right or bottom edge count as paper, which keeps pixel() within the image.
    auto dot = [&](int left, int x, int y) {
        const int px = left + x * kScale + kScale / 2;
        const int py = kMargin + y * kScale + kScale / 2;
        return px < image.width() && py < image.height() && qGray(image.pixel(px, py)) < 64;
    };
    QString out;
    // The last cell needs only its 20 glyph pixels, not the gap after it. A one-letter picture is
    // 40 wide: the cell at 8 ends at 28 and fits, the next at 32 would end at 52 and ends the
    // loop.
    for (int left = kMargin; left + kColumns * kScale <= image.width(); left += kAdvance) {
        const Glyph* found = nullptr;
        for (const Glyph& g : kFont) {
            bool same = true;
            for (int y = 0; y < kRows && same; ++y) {
                for (int x = 0; x < kColumns && same; ++x) {
                    // All 35 dots must agree, paper as well as ink; the first difference ends both
                    // loops through `same`.
                    same = dot(left, x, y) == (g.rows[y][x] == '#');
                }
            }
            if (same) {
                found = &g;
                break;
            }
        }
        if (!found) {
            break;
        }
        out += QLatin1Char(found->c);
    }
    return out;
}
