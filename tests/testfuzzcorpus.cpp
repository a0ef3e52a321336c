// SPDX-License-Identifier: BSD-3-Clause
// Replays the fuzz targets' seed corpora, and every truncation of each seed, through the
// targets' own entry points. A target aborts on a broken invariant, so a crash, a sanitizer
// report or an abort here is a parser fault on a reply shape the seeds describe.

#include "fuzzenv.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#define FUZZ_TARGET(name) extern "C" int fuzzEntry_##name(const uint8_t*, size_t);
#include "fuzztargets.inc"
#undef FUZZ_TARGET

namespace {

using Entry = int (*)(const uint8_t*, size_t);
struct Target
{
    const char* name;
    Entry entry;
};

const Target kTargets[] = {
#define FUZZ_TARGET(name) {#name, fuzzEntry_##name},
#include "fuzztargets.inc"
#undef FUZZ_TARGET
};

QString corpusDir(const QString& target)
{
    return QStringLiteral(ACCOUNT_SOURCE_DIR "/fuzz/corpus/") + target;
}

QStringList seeds(const QString& target)
{
    return QDir(corpusDir(target)).entryList(QDir::Files, QDir::Name);
}

QByteArray readSeed(const QString& target, const QString& file)
{
    QFile f(corpusDir(target) + QLatin1Char('/') + file);
    if (!f.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return f.readAll();
}

int run(Entry entry, const QByteArray& input)
{
    return entry(
        reinterpret_cast<const uint8_t*>(input.constData()), static_cast<size_t>(input.size()));
}

} // namespace

Q_DECLARE_METATYPE(Entry)

class TestFuzzCorpus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fuzzenv::ensure(); }

    void corporaMatchTargets()
    {
        QStringList names;
        for (const Target& t : kTargets) {
            names << QString::fromLatin1(t.name);
            QVERIFY2(!seeds(names.last()).isEmpty(),
                qPrintable(QStringLiteral("no seeds for ") + names.last()));
        }
        const QStringList dirs = QDir(QStringLiteral(ACCOUNT_SOURCE_DIR "/fuzz/corpus"))
                                     .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& d : dirs) {
            QVERIFY2(names.contains(d), qPrintable(QStringLiteral("corpus without target: ") + d));
        }
    }

    void replay_data()
    {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QByteArray>("input");
        for (const Target& t : kTargets) {
            const QString name = QString::fromLatin1(t.name);
            for (const QString& file : seeds(name)) {
                const QByteArray row = (name + QLatin1Char('/') + file).toUtf8();
                QTest::newRow(row.constData()) << t.entry << readSeed(name, file);
            }
        }
    }

    void replay()
    {
        QFETCH(Entry, entry);
        QFETCH(QByteArray, input);
        QVERIFY(!input.isEmpty());
        QCOMPARE(run(entry, input), 0);
    }

    // A body cut off anywhere is the commonest malformed reply; every cut of every seed must
    // keep the target's invariants.
    void truncations_data() { replay_data(); }

    void truncations()
    {
        QFETCH(Entry, entry);
        QFETCH(QByteArray, input);
        for (int n = 0; n < input.size(); ++n) {
            QCOMPARE(run(entry, input.left(n)), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestFuzzCorpus)
#include "testfuzzcorpus.moc"
