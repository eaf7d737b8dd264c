// SPDX-License-Identifier: MIT
// The cache of decoded pictures: its key, its byte budget and its invalidation.
#include "toolkit/PreviewCache.h"

#include <QtTest>

#include <memory>

namespace {

TFileStamp Stamp(const char *path, qint64 size = 1000, qint64 modified = 1)
{
    TFileStamp stamp;
    stamp.path = path;
    stamp.size = size;
    stamp.modifiedNs = modified;
    return stamp;
}

// A rendering of the whole target, its bitmap 4 bytes a pixel.
std::shared_ptr<const TRendering> Rendering(QSize target)
{
    auto rendering = std::make_shared<TRendering>();
    rendering->target = target;
    rendering->area = QRect(QPoint(0, 0), target);
    rendering->placed = rendering->area;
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
};

void TestPreviewCache::keyedByFileAndTarget_data()
{
    QTest::addColumn<TFileStamp>("asked");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<bool>("found");

    QTest::newRow("same file, same target") << Stamp("/a/b.jpg") << QSize(281, 210) << true;
    QTest::newRow("another target") << Stamp("/a/b.jpg") << QSize(140, 105) << false;
    QTest::newRow("another path") << Stamp("/a/c.jpg") << QSize(281, 210) << false;
    QTest::newRow("path bytes differ only in case") << Stamp("/a/B.jpg") << QSize(281, 210) << false;
    QTest::newRow("another size") << Stamp("/a/b.jpg", 1001) << QSize(281, 210) << false;
    QTest::newRow("another modification time") << Stamp("/a/b.jpg", 1000, 2) << QSize(281, 210) << false;
}

void TestPreviewCache::keyedByFileAndTarget()
{
    QFETCH(TFileStamp, asked);
    QFETCH(QSize, target);
    QFETCH(bool, found);
    TPreviewCache cache;
    const auto rendering = Rendering(QSize(281, 210));
    cache.Insert(Stamp("/a/b.jpg"), rendering);

    QCOMPARE(cache.Find(asked, target) == rendering, found);
}

void TestPreviewCache::leastRecentlyUsedGoFirst()
{
    const QSize target(100, 100);
    const qsizetype each = Rendering(target)->bitmap.sizeInBytes();
    TPreviewCache cache(3 * each);
    cache.Insert(Stamp("/1.jpg"), Rendering(target));
    cache.Insert(Stamp("/2.jpg"), Rendering(target));
    cache.Insert(Stamp("/3.jpg"), Rendering(target));
    QVERIFY(cache.Find(Stamp("/1.jpg"), target));

    cache.Insert(Stamp("/4.jpg"), Rendering(target));

    QCOMPARE(cache.Bytes(), 3 * each);
    QVERIFY(cache.Find(Stamp("/1.jpg"), target));
    QVERIFY(!cache.Find(Stamp("/2.jpg"), target));
    QVERIFY(cache.Find(Stamp("/3.jpg"), target));
    QVERIFY(cache.Find(Stamp("/4.jpg"), target));
}

void TestPreviewCache::aChangedFileDropsItsOldEntries()
{
    TPreviewCache cache;
    cache.Insert(Stamp("/b.jpg"), Rendering(QSize(281, 210)));
    cache.Insert(Stamp("/b.jpg"), Rendering(QSize(140, 105)));
    const qsizetype before = cache.Bytes();

    const auto changed = Rendering(QSize(281, 210));
    cache.Insert(Stamp("/b.jpg", 1000, 5), changed);

    QCOMPARE(cache.Bytes(), changed->bitmap.sizeInBytes());
    QVERIFY(cache.Bytes() < before);
    QVERIFY(!cache.Find(Stamp("/b.jpg"), QSize(281, 210)));
    QVERIFY(!cache.Find(Stamp("/b.jpg"), QSize(140, 105)));
    QCOMPARE(cache.Find(Stamp("/b.jpg", 1000, 5), QSize(281, 210)), changed);
}

void TestPreviewCache::invalidStampsAndOversizedRenderingsAreNotKept()
{
    const QSize target(100, 100);
    TPreviewCache cache(Rendering(target)->bitmap.sizeInBytes() - 1);
    cache.Insert(TFileStamp(), Rendering(QSize(10, 10)));
    cache.Insert(Stamp("/big.jpg"), Rendering(target));

    QCOMPARE(cache.Bytes(), 0);
    QVERIFY(!cache.Find(TFileStamp(), QSize(10, 10)));
    QVERIFY(!cache.Find(Stamp("/big.jpg"), target));
}

QTEST_MAIN(TestPreviewCache)
#include "tst_previewcache.moc"
