// SPDX-License-Identifier: BSD-3-Clause
// The README's layer table against the sources: "each calls only the ones below it".

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QtTest>

// Ranks the library sources by the row of the README's layer table that names them, then scans the
// includes of those sources. An include of a header ranked above its includer is recorded, and the
// test fails with the whole list at the end.
class TestLayout : public QObject
{
    Q_OBJECT

private slots:
    void layersCallOnlyDown();
};

void TestLayout::layersCallOnlyDown()
{
    QFile readme(QStringLiteral(ACCOUNT_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const int table = text.indexOf(QLatin1String("| Layer | Where | What |"));
    QVERIFY(table >= 0);
    // A blank line ends a Markdown table, so the first section is the table alone.
    const QStringList rows
        = text.mid(table).section(QStringLiteral("\n\n"), 0, 0).split(QLatin1Char('\n'));

    // Each library source by its stem ("accountnet_login" -> accountnet's layer), top first.
    QMap<QString, int> layerOf;
    QStringList layerNames;
    // Capture 1 is the stem and capture 2 the optional star: `accountnet*.cpp` gives "accountnet"
    // and "*", and then matches accountnet_xml by prefix.
    const QRegularExpression file(QStringLiteral("`(?:account/src/)?([a-z_]+)(\\*?)\\.cpp`"));
    const QStringList sources = QDir(QStringLiteral(ACCOUNT_SOURCE_DIR "/account/src"))
                                    .entryList({QStringLiteral("*.cpp")}, QDir::Files);
    // The first two rows are the header and the separator.
    for (const QString& row : rows.mid(2)) {
        const QStringList cells = row.split(QLatin1Char('|'));
        if (cells.size() < 4 || !cells.at(2).contains(QLatin1String("account/src"))) {
            continue;
        }
        layerNames << cells.at(1).trimmed();
        for (auto m = file.globalMatch(cells.at(2)); m.hasNext();) {
            const QRegularExpressionMatch f = m.next();
            for (const QString& source : sources) {
                const QString stem = source.chopped(4);
                if (stem == f.captured(1)
                    || (!f.captured(2).isEmpty() && stem.startsWith(f.captured(1)))) {
                    // A source named by two rows keeps the lower one, as insert() overwrites.
                    layerOf.insert(stem, layerNames.size() - 1);
                }
            }
        }
    }
    // Without these two checks a reformatted table would leave the map empty and the test would
    // pass having compared nothing.
    QVERIFY(layerNames.size() >= 4);
    QVERIFY(layerOf.contains(QStringLiteral("accountnet_xml")));

    // The lazy capture leaves a private header's suffix out, so "foo_p.h" is looked up as "foo".
    const QRegularExpression include(
        QStringLiteral("^#include \"(?:base/)?([a-z_]+?)(?:_p)?\\.h\""),
        QRegularExpression::MultilineOption);
    QStringList upward;
    for (auto it = layerOf.constBegin(); it != layerOf.constEnd(); ++it) {
        QFile source(
            QStringLiteral(ACCOUNT_SOURCE_DIR "/account/src/") + it.key() + QStringLiteral(".cpp"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QString code = QString::fromUtf8(source.readAll());
        for (auto m = include.globalMatch(code); m.hasNext();) {
            const QString header = m.next().captured(1);
            const auto target = layerOf.constFind(header);
            // Row 0 is the top layer, so a smaller number is higher up. Headers in no row and
            // headers of the same layer pass.
            if (target != layerOf.constEnd() && *target < it.value()) {
                upward << QStringLiteral("%1.cpp (%2) includes %3.h (%4)")
                              .arg(it.key(), layerNames.at(it.value()), header,
                                  layerNames.at(*target));
            }
        }
    }
    QVERIFY2(upward.isEmpty(), qPrintable(upward.join(QStringLiteral("; "))));
}

QTEST_GUILESS_MAIN(TestLayout)
#include "testlayout.moc"
