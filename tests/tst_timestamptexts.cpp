// SPDX-License-Identifier: MIT
#include "toolkit/DateTime.h"
#include "toolkit/TimeStampTexts.h"

#include <QtTest>

class TestTimeStampTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        FormatSettings() = TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France));
    }

    // One object for all the rows, as a listing uses it: a day's text made once serves the
    // other times of that day, and never another day.
    void sameTextAsDateAndTimeApart()
    {
        const QList<TDateTime> values = {
            EncodeDateTime(2024, 5, 17, 14, 23, 44), EncodeDateTime(2024, 5, 17, 0, 0, 0),
            EncodeDateTime(2024, 5, 17, 23, 59, 58), EncodeDateTime(2024, 5, 18, 0, 0, 0),
            EncodeDateTime(1975, 3, 1, 10, 0, 0),    EncodeDateTime(2150, 1, 2, 8, 30, 0),
            EncodeDateTime(1899, 12, 29, 12, 0, 0),  EncodeDateTime(1899, 12, 29, 18, 0, 0),
            EncodeDateTime(1899, 12, 30, 6, 0, 0),   EncodeDateTime(1850, 7, 14, 9, 15, 30),
        };
        TTimeStampTexts texts;
        for (int round = 0; round < 2; ++round) {
            for (const TDateTime value : values)
                QCOMPARE(texts.Text(value), DateToStr(value) + QLatin1Char(' ') + TimeToStr(value));
        }
        QCOMPARE(texts.Text(EncodeDateTime(1899, 12, 29, 12, 0, 0)),
                 QStringLiteral("29/12/1899 12:00:00"));
        QCOMPARE(texts.Text(EncodeDateTime(2024, 5, 18, 0, 0, 0)),
                 QStringLiteral("18/05/2024 00:00:00"));
    }
};

QTEST_GUILESS_MAIN(TestTimeStampTexts)
#include "tst_timestamptexts.moc"
