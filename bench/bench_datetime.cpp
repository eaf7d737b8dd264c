// SPDX-License-Identifier: MIT
// Formats and parses 100,000 date-time texts, as listing and sorting a large folder does, beside
// QLocale doing the same.
#include "toolkit/DateTime.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>

#include <cstdio>
#include <vector>

namespace {

// Times formatting and parsing separately for five locales, first with the toolkit's date
// functions, then with QLocale. Run makes both sets of dates from the same formula, so both sides
// handle the same moments, and each side parses back the texts it has just formatted. The parsed
// values are summed, which keeps the results in use and lets a zero total be reported.
constexpr int Count = 100000;

double NanosecondsPerCall(qint64 elapsedNs)
{
    // Dividing as double keeps the fraction: 12,345,678 ns over 100,000 calls gives 123.46 ns.
    return double(elapsedNs) / Count;
}

void Run(const char *localeName)
{
    const QLocale locale(QString::fromLatin1(localeName));
    const TFormatSettings settings = TFormatSettings::FromLocale(locale);
    std::vector<TDateTime> values;
    values.reserve(Count);
    // The day stays between 1 and 28, so it exists in every month. For i = 100 this gives 17 May
    // 2010, 04:40:40.
    for (int i = 0; i < Count; ++i)
        values.push_back(EncodeDateTime(1990 + i % 40, 1 + i % 12, 1 + i % 28, i % 24, i % 60,
                                        (i * 7) % 60));

    QElapsedTimer timer;
    std::vector<QString> texts;
    // Space is reserved before the timer starts, so growing the vector is not counted as
    // formatting time.
    texts.reserve(Count);
    timer.start();
    for (TDateTime value : values)
        texts.push_back(DateToStr(value, settings) + u' ' + TimeToStr(value, settings));
    const double formatNs = NanosecondsPerCall(timer.nsecsElapsed());

    timer.start();
    double checksum = 0;
    for (const QString &text : texts) {
        TDateTime value = 0;
        if (!TryStrToDateTime(text, value, settings))
            std::printf("  cannot parse back %s\n", qPrintable(text));
        checksum += value;
    }
    const double parseNs = NanosecondsPerCall(timer.nsecsElapsed());

    // Joined with the same space as the texts above, so that QLocale works on a comparable date
    // and time pattern.
    const QString qtFormat = settings.ShortDateFormat + u' ' + settings.LongTimeFormat;
    std::vector<QDateTime> qtValues;
    qtValues.reserve(Count);
    for (int i = 0; i < Count; ++i)
        qtValues.emplace_back(QDate(1990 + i % 40, 1 + i % 12, 1 + i % 28),
                              QTime(i % 24, i % 60, (i * 7) % 60));
    std::vector<QString> qtTexts;
    qtTexts.reserve(Count);
    timer.start();
    for (const QDateTime &value : qtValues)
        qtTexts.push_back(locale.toString(value, qtFormat));
    const double qtFormatNs = NanosecondsPerCall(timer.nsecsElapsed());

    timer.start();
    qint64 qtChecksum = 0;
    // The conversion to seconds falls inside the timed loop and counts as part of QLocale's parse
    // figure.
    for (const QString &text : qtTexts)
        qtChecksum += locale.toDateTime(text, qtFormat).toSecsSinceEpoch();
    const double qtParseNs = NanosecondsPerCall(timer.nsecsElapsed());

    std::printf("%-6s format %7.0f ns (QLocale %7.0f ns)   parse %7.0f ns (QLocale %7.0f ns)   [%s "
                "| %s]\n",
                localeName, formatNs, qtFormatNs, parseNs, qtParseNs, qPrintable(texts.front()),
                qPrintable(qtTexts.front()));
    if (checksum == 0 || qtChecksum == 0)
        std::printf("  unexpected zero checksum\n");
}

} // namespace

int main()
{
    std::printf("%d date-time texts, per call\n", Count);
    for (const char *name : { "fr_FR", "en_US", "de_DE", "ja_JP", "ko_KR" })
        Run(name);
    return 0;
}
