// SPDX-License-Identifier: MIT
// The cache of decoded pictures: its key, its byte budget, its invalidation and its memory of
// failed files.
#include "toolkit/PreviewCache.h"

#include <QtTest>

#include <memory>

namespace {

// Exercises the cache with hand-made file stamps and blank bitmaps, so no file is read and no
// picture decoded. One helper builds a stamp whose defaults let a test vary a single field, the
// other a rendering whose byte size follows from its target. The tests insert these and then watch
// lookups, the byte total and the remembered failure texts. Every test makes its own cache, so
// they share no state.
TFileStamp Stamp(quint64 inode, qint64 size = 1000, qint64 modified = 1, qint64 changed = 1,
                 quint64 device = 1)
{
    TFileStamp stamp;
    stamp.device = device;
    stamp.inode = inode;
    stamp.size = size;
    stamp.modifiedNs = modified;
    stamp.changedNs = changed;
    return stamp;
}

// A rendering of the whole target, its bitmap 4 bytes a pixel.
std::shared_ptr<const TRendering> Rendering(QSize target)
{
    auto rendering = std::make_shared<TRendering>();
    rendering->target = target;
    rendering->area = QRect(QPoint(0, 0), target);
    rendering->placed = rendering->area;
    // The pixels stay uninitialised, since the tests compare pointers and byte counts. A 100 x 100
    // target takes 40000 bytes.
    rendering->bitmap = QImage(target, QImage::Format_RGB32);
    return rendering;
}

} // namespace

class TestPreviewCache : public QObject
{
    Q_OBJECT

private slots:
    void keyedByFileAndTarget_data();
    void keyedByFileAndTarget();
    void leastRecentlyUsedGoFirst();
    void aChangedFileDropsItsOldEntries();
    void invalidStampsAndOversizedRenderingsAreNotKept();
    void failuresAreRememberedByIdentity();
};

void TestPreviewCache::keyedByFileAndTarget_data()
{
    QTest::addColumn<TFileStamp>("asked");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<bool>("found");

    // The cached entry is Stamp(7) at 281 x 210. Each row after this one changes a single part of
    // the key, and that alone must cause a miss.
    QTest::newRow("same file, same target") << Stamp(7) << QSize(281, 210) << true;
    QTest::newRow("another target") << Stamp(7) << QSize(140, 105) << false;
    QTest::newRow("another inode") << Stamp(8) << QSize(281, 210) << false;
    QTest::newRow("same inode on another device")
            << Stamp(7, 1000, 1, 1, 2) << QSize(281, 210) << false;
    QTest::newRow("another size") << Stamp(7, 1001) << QSize(281, 210) << false;
    QTest::newRow("another modification time, by a nanosecond")
            << Stamp(7, 1000, 2) << QSize(281, 210) << false;
    // rewritten in place, then given back its size and modification time (cp, touch -r)
    QTest::newRow("another change time only") << Stamp(7, 1000, 1, 2) << QSize(281, 210) << false;
}

void TestPreviewCache::keyedByFileAndTarget()
{
    QFETCH(TFileStamp, asked);
    QFETCH(QSize, target);
    QFETCH(bool, found);
    TPreviewCache cache;
    const auto rendering = Rendering(QSize(281, 210));
    cache.Insert(Stamp(7), rendering);

    // Compares pointers: a hit must return the very object inserted, while a miss gives something
    // unequal to it.
    QCOMPARE(cache.Find(asked, target) == rendering, found);
}

void TestPreviewCache::leastRecentlyUsedGoFirst()
{
    const QSize target(100, 100);
    const qsizetype each = Rendering(target)->bitmap.sizeInBytes();
    // Room for exactly three renderings, 120000 bytes, so the first three inserts evict nothing.
    TPreviewCache cache(3 * each);
    cache.Insert(Stamp(101), Rendering(target));
    cache.Insert(Stamp(102), Rendering(target));
    cache.Insert(Stamp(103), Rendering(target));
    // More than a check: the lookup marks 101 as recently used. That leaves 102 as the oldest, so
    // inserting 104 evicts 102 and not 101.
    QVERIFY(cache.Find(Stamp(101), target));

    cache.Insert(Stamp(104), Rendering(target));

    QCOMPARE(cache.Bytes(), 3 * each);
    QVERIFY(cache.Find(Stamp(101), target));
    QVERIFY(!cache.Find(Stamp(102), target));
    QVERIFY(cache.Find(Stamp(103), target));
    QVERIFY(cache.Find(Stamp(104), target));
}

void TestPreviewCache::aChangedFileDropsItsOldEntries()
{
    TPreviewCache cache;
    cache.Insert(Stamp(7), Rendering(QSize(281, 210)));
    cache.Insert(Stamp(7), Rendering(QSize(140, 105)));
    const qsizetype before = cache.Bytes();

    const auto changed = Rendering(QSize(281, 210));
    // Same device and inode, new times. Both old targets go, not just the one being replaced: the
    // total falls from 236040 + 58800 = 294840 bytes to 236040.
    cache.Insert(Stamp(7, 1000, 5, 5), changed);

    QCOMPARE(cache.Bytes(), changed->bitmap.sizeInBytes());
    QVERIFY(cache.Bytes() < before);
    QVERIFY(!cache.Find(Stamp(7), QSize(281, 210)));
    QVERIFY(!cache.Find(Stamp(7), QSize(140, 105)));
    QCOMPARE(cache.Find(Stamp(7, 1000, 5, 5), QSize(281, 210)), changed);
}

void TestPreviewCache::invalidStampsAndOversizedRenderingsAreNotKept()
{
    const QSize target(100, 100);
    // One byte less than a 100 x 100 rendering needs, 39999 against 40000.
    TPreviewCache cache(Rendering(target)->bitmap.sizeInBytes() - 1);
    // At 400 bytes this rendering would fit the budget, so its refusal can only come from the
    // invalid stamp. The next insert has a valid stamp and fails by size alone.
    cache.Insert(TFileStamp(), Rendering(QSize(10, 10)));
    cache.Insert(Stamp(9), Rendering(target));

    QCOMPARE(cache.Bytes(), 0);
    QVERIFY(!cache.Find(TFileStamp(), QSize(10, 10)));
    QVERIFY(!cache.Find(Stamp(9), target));
}

void TestPreviewCache::failuresAreRememberedByIdentity()
{
    TPreviewCache cache;
    cache.RememberFailure(Stamp(7), QStringLiteral("Erreur JPEG #1"));
    cache.RememberFailure(TFileStamp(), QStringLiteral("Impossible d'ouvrir le fichier"));

    QCOMPARE(cache.Failure(Stamp(7)), QStringLiteral("Erreur JPEG #1"));
    // A null string means that no failure is remembered. Here the change time alone differs, so a
    // file that was rewritten is tried again.
    QVERIFY(cache.Failure(Stamp(7, 1000, 1, 2)).isNull());
    QVERIFY(cache.Failure(Stamp(8)).isNull());
    QVERIFY(cache.Failure(TFileStamp()).isNull());

    // The oldest failure is forgotten first.
    for (quint64 inode = 1000; inode < 1000 + TPreviewCache::kRememberedFailures; ++inode)
        cache.RememberFailure(Stamp(inode), QStringLiteral("Erreur JPEG #1"));
    QVERIFY(cache.Failure(Stamp(7)).isNull());
    QVERIFY(!cache.Failure(Stamp(1000)).isNull());
}

QTEST_MAIN(TestPreviewCache)
#include "tst_previewcache.moc"
