// SPDX-License-Identifier: MIT
#include "toolkit/FileNames.h"

#include <QtTest>

// Checks that file names, which are plain bytes on disk, can pass through QString and come back
// unchanged. Valid UTF-8 decodes to its characters, and each byte that fits no valid sequence
// becomes one lone surrogate, U+DC00 plus the byte, which encoding turns back into that byte. The
// decode tests pin this mapping, and the round-trip tests check that nothing is lost in either
// direction.
class TestFileNames : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void bytesSurviveTheRoundTrip_data();
    void bytesSurviveTheRoundTrip();
    void textSurvivesTheRoundTrip();
};

void TestFileNames::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ascii") << QByteArray("photo.jpg") << QStringLiteral("photo.jpg");
    QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9.jpg") << QStringLiteral("café.jpg");
    QTest::newRow("utf-8 outside the BMP")
            << QByteArray("\xf0\x9f\x93\xb7.jpg") << QString::fromUtf8("\xf0\x9f\x93\xb7.jpg");
    // 0xE9 announces a three-byte sequence but a dot follows, so it is kept alone as U+DC00 + 0xE9
    // = U+DCE9.
    QTest::newRow("latin-1") << QByteArray("caf\xe9.jpg") << QStringLiteral("caf\xDCE9.jpg");
    QTest::newRow("lone continuation byte") << QByteArray("a\x80z") << QStringLiteral("a\xDC80z");
    // An overlong form of "/": decoding it as a slash would split the name into two path parts.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QStringLiteral("\xDCC0\xDCAF");
    QTest::newRow("encoded surrogate")
            << QByteArray("\xed\xa0\x80") << QStringLiteral("\xDCED\xDCA0\xDC80");
    // These bytes would give U+110000, one past the last code point, so all four are escaped.
    QTest::newRow("past U+10FFFF")
            << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("\xDCF4\xDC90\xDC80\xDC80");
    QTest::newRow("sequence cut at the end")
            << QByteArray("x\xe2\x82") << QStringLiteral("x\xDCE2\xDC82");
    QTest::newRow("sequence cut by ascii")
            << QByteArray("\xe2\x82z") << QStringLiteral("\xDCE2\xDC82z");
    // U+FEFF is a character of the name wherever it stands, not a byte-order mark to drop
    QTest::newRow("U+FEFF first") << QByteArray("\xef\xbb\xbfphoto.jpg")
                                  << QStringLiteral("\xFEFFphoto.jpg");
    // 0xD0 needs a continuation byte and gets 0xEF, so it is escaped alone and decoding resumes at
    // 0xEF.
    QTest::newRow("U+FEFF after an invalid byte")
            << QByteArray("\xd0\xef\xbb\xbf\x80") << QStringLiteral("\xDCD0\xFEFF\xDC80");
}

void TestFileNames::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(DecodeFileName(bytes), expected);
}

void TestFileNames::bytesSurviveTheRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("ascii path") << QByteArray("/home/a/Photos 2024/IMG_0001.jpg");
    QTest::newRow("utf-8 folder, latin-1 name")
            << QByteArray("/home/\xc3\xa9t\xc3\xa9/caf\xe9.jpg");
    QTest::newRow("cp1252 quotes") << QByteArray("\x93vacances\x94.jpg");
    // In ascending order no two neighbours form a valid sequence, so all 128 bytes take the escape
    // route.
    QTest::newRow("every high byte") << [] {
        QByteArray all;
        for (int byte = 0x80; byte <= 0xFF; ++byte)
            all.append(char(byte));
        return all;
    }();
    QTest::newRow("valid sequence after an invalid one")
            << QByteArray("\xe9\xc3\xa9\xf0\x9f\x93\xb7");
    // Read loosely, these bytes are U+DCE9, the escape for 0xE9, and would be encoded back as that
    // single byte. Escaping each of the three keeps them apart.
    QTest::newRow("escape-like utf-8 text") << QByteArray("\xed\xb3\xa9");
    QTest::newRow("U+FEFF first") << QByteArray("\xef\xbb\xbf.jpg");
}

void TestFileNames::bytesSurviveTheRoundTrip()
{
    QFETCH(QByteArray, bytes);
    QCOMPARE(EncodeFileName(DecodeFileName(bytes)), bytes);
}

void TestFileNames::textSurvivesTheRoundTrip()
{
    const QString text = QString::fromUtf8("Été \xf0\x9f\x93\xb7 / 日本.jpg");
    QCOMPARE(EncodeFileName(text), text.toUtf8());
    QCOMPARE(DecodeFileName(EncodeFileName(text)), text);
}

QTEST_APPLESS_MAIN(TestFileNames)
#include "tst_filenames.moc"
