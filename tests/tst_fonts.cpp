// SPDX-License-Identifier: MIT
// The designed bitmap font redrawn as an outline font: the same pixels at its size, the same
// pixels magnified at each multiple of it, and nothing from data it cannot read.
#include "support/Pictures.h"
#include "toolkit/Fonts.h"

#include <QFile>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QtEndian>
#include <QtTest>

namespace {

constexpr int designedCharacterHeight = 11;

// Every character of the designed font's Western code page, and a few beyond it.
QString sampleText()
{
    QString text;
    for (char16_t code = 0x21; code <= 0xff; ++code) {
        if (code < 0x7f || code > 0xa0)
            text += QChar(code);
    }
    return text + QStringLiteral("€‘’“”…Œœ");
}

// The text on one line, each glyph placed by the advances of the font itself.
QImage drawn(const QRawFont &font, const QString &text, int baseline, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QList<quint32> glyphs = font.glyphIndexesForString(text);
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
    QList<QPointF> positions;
    qreal x = 0;
    for (const QPointF &advance : advances) {
        positions << QPointF(x, baseline);
        x += advance.x();
    }
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.drawGlyphRun(QPointF(), run);
    return image;
}

QByteArray designedFont()
{
    QFile file(designedFontFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestFonts : public QObject
{
    Q_OBJECT

private:
    QByteArray m_bitmapFont;
    QByteArray m_outlineFont;

private slots:
    void initTestCase()
    {
        m_bitmapFont = designedFont();
        if (m_bitmapFont.isEmpty())
            QSKIP("fonts-wine is not installed");
        m_outlineFont = OutlineFromBitmapStrike(m_bitmapFont, designedCharacterHeight);
        QVERIFY(!m_outlineFont.isEmpty());
    }

    void namesAndMetricsOfTheDesignedFont()
    {
        const QRawFont outline(m_outlineFont, designedCharacterHeight);
        QVERIFY(outline.isValid());
        QCOMPARE(outline.familyName(), QStringLiteral("MS Sans Serif"));
        // an em of 11 pixels: the window's font size draws the strike of 11-pixel characters
        QCOMPARE(outline.ascent(), 11.0);
        QCOMPARE(outline.descent(), 2.0);
        QVERIFY(outline.supportsCharacter(QChar(0xe9)));
    }

    void strikePixelsAtEachMultiple_data()
    {
        QTest::addColumn<int>("factor");
        QTest::newRow("1x: the strike itself") << 1;
        QTest::newRow("2x") << 2;
        QTest::newRow("3x") << 3;
    }

    // Each pixel of the bitmap strike becomes a factor x factor square, nothing else drawn.
    void strikePixelsAtEachMultiple()
    {
        QFETCH(int, factor);
        // the strike of 11-pixel characters is the 13-pixel em of the bitmap font
        const QRawFont bitmap(m_bitmapFont, 13);
        const QRawFont outline(m_outlineFont, designedCharacterHeight * factor);
        QVERIFY(bitmap.isValid() && outline.isValid());
        const QString text = sampleText();
        const QSize size(1300, 16);
        const QImage expected =
                drawn(bitmap, text, 12, size)
                        .scaled(size * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        const QImage actual = drawn(outline, text, 12 * factor, size * factor);
        int differing = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < actual.height(); ++y) {
            for (int x = 0; x < actual.width(); ++x) {
                if (actual.pixel(x, y) != expected.pixel(x, y)) {
                    if (!differing++)
                        first = QPoint(x, y);
                }
            }
        }
        QVERIFY2(differing == 0,
                 qPrintable(QStringLiteral("%1 pixels differ, the first at %2,%3")
                                    .arg(differing)
                                    .arg(first.x())
                                    .arg(first.y())));
        int inked = 0;
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x)
                inked += expected.pixel(x, y) != qRgb(255, 255, 255);
        }
        QVERIFY2(inked > 1000 * factor * factor, "the strike drew almost nothing");
    }

    void unreadableFontGivesNothing_data()
    {
        QTest::addColumn<QByteArray>("font");
        QTest::addColumn<int>("characterHeight");
        const QByteArray designed = designedFont();
        QTest::newRow("no data") << QByteArray() << designedCharacterHeight;
        QTest::newRow("a JPEG") << SolidJpeg({ 16, 16 }, Qt::red) << designedCharacterHeight;
        QTest::newRow("no strike of that height") << designed << 12;
        QTest::newRow("table directory only")
                << designed.left(12 + 17 * 16) << designedCharacterHeight;
        QTest::newRow("cut in the bitmap index") << designed.left(34000) << designedCharacterHeight;
        QTest::newRow("cut in the bitmaps") << designed.left(20000) << designedCharacterHeight;
        QByteArray farIndex = designed;
        const qsizetype eblc = farIndex.indexOf("EBLC");
        const quint32 eblcOffset = qFromBigEndian<quint32>(farIndex.constData() + eblc + 8);
        qToBigEndian(quint32(0x7fffff00),
                     farIndex.data() + eblcOffset + 8); // first strike's index array
        QTest::newRow("index beyond the table") << farIndex << designedCharacterHeight;
    }

    void unreadableFontGivesNothing()
    {
        QFETCH(QByteArray, font);
        QFETCH(int, characterHeight);
        QVERIFY(OutlineFromBitmapStrike(font, characterHeight).isEmpty());
    }
};

QTEST_MAIN(TestFonts)
#include "tst_fonts.moc"
