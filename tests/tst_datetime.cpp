// SPDX-License-Identifier: MIT
#include "toolkit/DateTime.h"
#include "toolkit/SysUtils.h"

#include <QDateTime>
#include <QLocale>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Checks conversions between calendar parts, serial day numbers, locale-dependent texts and
// numbers against fixed expectations and against QLocale. Most tests come in pairs: a function
// ending in _data fills a table, and Qt Test then runs its namesake once per row. The date tests
// turn parts into a TDateTime with EncodeDateTime, write or read a text with settings from
// TFormatSettings::FromLocale, and compare results as whole seconds. The tables of moments and
// locale names are shared by several tests, so a new entry there widens all of them. One test
// replaces the program-wide settings and has to put them back before it checks anything.
struct Moment
{
    // The order matters: the table below fills these by position, year first. There is no
    // millisecond field, so whole seconds are the finest step the tests compare.
    int year, month, day, hour, minute, second;
};

// Each entry must be a valid date between years 1 and 9999, because the tests pass it straight to
// EncodeDateTime, which throws on bad parts. The set covers both ends of the year range, a leap
// day, midnight, the half hour after midnight and the last second of a year.
const Moment Moments[] = {
    { 2026, 3, 4, 15, 4, 5 },
    { 1999, 12, 31, 23, 59, 59 },
    { 2000, 1, 1, 0, 0, 0 },
    { 2024, 2, 29, 12, 0, 0 },
    { 2010, 11, 9, 0, 30, 1 },
    { 1850, 6, 1, 6, 7, 8 }, // before 1899-12-30: the time is subtracted from a negative day
    { 1, 1, 1, 1, 1, 1 },
    { 9999, 12, 31, 11, 59, 59 },
};

// roundTrip uses the whole list, while the two tests that compare with QLocale's own texts skip
// names whose zero digit is not "0". The names also serve as row tags, so a duplicate would give
// two rows the same tag.
const char *const Locales[] = { "fr_FR", "en_US", "de_DE", "en_GB", "ja_JP", "zh_CN", "ko_KR",
                                "hu_HU", "fr_CA", "bg_BG", "sq_AL", "es_ES", "ar_EG", "fi_FI" };

qint64 Seconds(TDateTime value)
{
    return std::llround(value * 86400.0);
}

// Stored in a table column to choose which parser a row exercises: StrToDate, StrToTime or
// StrToDateTime.
enum class Conversion { Date, Time, DateTime };

} // namespace

// Lets Qt Test hold a Conversion in a table column and hand it back through QFETCH. The macro
// specialises a Qt template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Conversion)

class TestDateTime : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name and runs them in the order declared. A slot ending in
    // _data is not a test itself: it runs before its namesake and must add every column that the
    // namesake fetches, with the same name and type.
    void encodeKnownSerials_data();
    void encodeKnownSerials();
    void encodeRejectsInvalid_data();
    void encodeRejectsInvalid();

    void formatsAsQtWithFixes_data();
    void formatsAsQtWithFixes();
    void formatAgreesWithQLocale_data();
    void formatAgreesWithQLocale();
    void roundTrip_data();
    void roundTrip();
    void roundTripInEveryLocale();
    void readsQLocaleTexts_data();
    void readsQLocaleTexts();
    void acceptsTypedTexts_data();
    void acceptsTypedTexts();
    void rejectsTexts_data();
    void rejectsTexts();
    void outOfRangeValueFormatsAsEmpty();
    void programSettingsAreUsed();

    void strToInt_data();
    void strToInt();
    void strToFloat_data();
    void strToFloat();
};

// Day numbers count from 1899-12-30, so 1899-12-31 is 1 and 1900-01-01 is 2. The time is a
// fraction of a day: 18:00 is 18/24 = 0.75, hence 45351.75. The times used here (.25, .5 and .75)
// are exact in binary, which keeps the expected values free of rounding.
void TestDateTime::encodeKnownSerials_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<double>("expected");

    QTest::newRow("day zero") << 1899 << 12 << 30 << 0 << 0 << 0 << 0.0;
    QTest::newRow("1900-01-01") << 1900 << 1 << 1 << 0 << 0 << 0 << 2.0;
    QTest::newRow("2000-01-01 noon") << 2000 << 1 << 1 << 12 << 0 << 0 << 36526.5;
    QTest::newRow("leap day 2024 18:00") << 2024 << 2 << 29 << 18 << 0 << 0 << 45351.75;
    // The sign belongs to the day, and the time moves the value further from zero: day -1 at 06:00
    // is -1 - 0.25 = -1.25. Plain addition would give -0.75, which stands for 18:00 on day zero
    // under this scheme.
    QTest::newRow("day before zero 06:00 counts backwards")
            << 1899 << 12 << 29 << 6 << 0 << 0 << -1.25;
    QTest::newRow("unix epoch") << 1970 << 1 << 1 << 0 << 0 << 0 << 25569.0;
}

void TestDateTime::encodeKnownSerials()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(double, expected);

    const TDateTime value = EncodeDateTime(year, month, day, hour, minute, second);
    QCOMPARE(value, expected);

    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    // Decoding must return the same parts, with 0 milliseconds. For -1.25 this means splitting
    // into day -1 and a positive quarter day, so that 06:00 comes back rather than 18:00 or a
    // negative hour.
    QCOMPARE(QList<int>({ y, mo, d, h, mi, s, ms }),
             QList<int>({ year, month, day, hour, minute, second, 0 }));
}

// Each row spoils one thing in an otherwise valid list of year, month, day, hour, minute and
// second. The February rows pin the Gregorian rule: 2025 is not divisible by 4, and 1900 is
// divisible by 100 but not by 400, so neither has a 29th. Years 0 and 10000 lie just outside the
// accepted range.
void TestDateTime::encodeRejectsInvalid_data()
{
    QTest::addColumn<QList<int>>("parts");
    QTest::newRow("31 February") << QList<int>({ 2026, 2, 31, 0, 0, 0 });
    QTest::newRow("29 February of a common year") << QList<int>({ 2025, 2, 29, 0, 0, 0 });
    QTest::newRow("29 February 1900") << QList<int>({ 1900, 2, 29, 0, 0, 0 });
    QTest::newRow("month 13") << QList<int>({ 2026, 13, 1, 0, 0, 0 });
    QTest::newRow("day 0") << QList<int>({ 2026, 1, 0, 0, 0, 0 });
    QTest::newRow("year 0") << QList<int>({ 0, 1, 1, 0, 0, 0 });
    QTest::newRow("year 10000") << QList<int>({ 10000, 1, 1, 0, 0, 0 });
    QTest::newRow("hour 24") << QList<int>({ 2026, 1, 1, 24, 0, 0 });
    QTest::newRow("minute 60") << QList<int>({ 2026, 1, 1, 0, 60, 0 });
    QTest::newRow("second -1") << QList<int>({ 2026, 1, 1, 0, 0, -1 });
}

void TestDateTime::encodeRejectsInvalid()
{
    QFETCH(QList<int>, parts);
    // Passes only if an EConvertError leaves the call; a normal return or an exception of an
    // unrelated type fails the row.
    QVERIFY_THROWS_EXCEPTION(
            EConvertError,
            EncodeDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]));
}

// Each row fixes both the format strings derived from a locale and the texts they give for one
// moment. The moment has a single-digit day, month, minute and second, so padded and unpadded
// tokens differ: dd gives 04 and d gives 4. Its hour, 15, tells a 24-hour clock from a 12-hour
// one.
void TestDateTime::formatsAsQtWithFixes_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("dateFormat");
    QTest::addColumn<QString>("timeFormat");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");

    // 2026-03-04 15:04:05
    QTest::newRow("fr_FR") << "fr_FR"
                           << "dd/MM/yyyy"
                           << "HH:mm:ss"
                           << "04/03/2026"
                           << "15:04:05";
    QTest::newRow("en_US two-digit year widened, AM/PM kept") << "en_US"
                                                              << "M/d/yyyy"
                                                              << "h:mm:ss AP"
                                                              << "3/4/2026"
                                                              << "3:04:05 PM";
    QTest::newRow("de_DE two-digit year widened") << "de_DE"
                                                  << "dd.MM.yyyy"
                                                  << "HH:mm:ss"
                                                  << "04.03.2026"
                                                  << "15:04:05";
    QTest::newRow("en_GB lower-case markers unused") << "en_GB"
                                                     << "dd/MM/yyyy"
                                                     << "HH:mm:ss"
                                                     << "04/03/2026"
                                                     << "15:04:05";
    // Text in single quotes is copied as it stands, so the unit signs cannot be taken for tokens.
    // H'時'mm'分'ss'秒' therefore gives 15時04分05秒.
    QTest::newRow("ja_JP year first, units") << "ja_JP"
                                             << "yyyy/MM/dd"
                                             << "H'時'mm'分'ss'秒'"
                                             << "2026/03/04"
                                             << "15時04分05秒";
    QTest::newRow("zh_CN zone name first") << "zh_CN"
                                           << "yyyy/M/d"
                                           << "HH:mm:ss"
                                           << "2026/3/4"
                                           << "15:04:05";
    // The marker may come before the hour, and it still switches h to the 12-hour clock: 15 is
    // written as 3. Single m and s write 4 and 5 without a leading zero.
    QTest::newRow("ko_KR marker first") << "ko_KR"
                                        << "yyyy. M. d."
                                        << "AP h'시 'm'분 's'초'"
                                        << "2026. 3. 4."
                                        << "오후 3시 4분 5초";
    QTest::newRow("es_ES zone name in brackets") << "es_ES"
                                                 << "d/M/yyyy"
                                                 << "H:mm:ss"
                                                 << "4/3/2026"
                                                 << "15:04:05";
    // The afternoon marker is itself two words with a space inside, so a reader of such texts
    // cannot assume that the marker ends at the first blank.
    QTest::newRow("sq_AL comma before zone name") << "sq_AL"
                                                  << "d.M.yyyy"
                                                  << "h:mm:ss AP"
                                                  << "4.3.2026"
                                                  << "3:04:05 E PASDITES";
    QTest::newRow("bg_BG literal after the time kept") << "bg_BG"
                                                       << "d.MM.yyyy' г.'"
                                                       << "H:mm:ss' ч.'"
                                                       << "4.03.2026 г."
                                                       << "15:04:05 ч.";
}

void TestDateTime::formatsAsQtWithFixes()
{
    QFETCH(QString, locale);
    QFETCH(QString, dateFormat);
    QFETCH(QString, timeFormat);
    QFETCH(QString, date);
    QFETCH(QString, time);

    const TFormatSettings settings = TFormatSettings::FromLocale(QLocale(locale));
    // The formats are compared before the texts because QCOMPARE leaves the function on failure. A
    // row that fails here points to the settings, and one that fails further down points to the
    // writing.
    QCOMPARE(settings.ShortDateFormat, dateFormat);
    QCOMPARE(settings.LongTimeFormat, timeFormat);
    const TDateTime value = EncodeDateTime(2026, 3, 4, 15, 4, 5);
    QCOMPARE(DateToStr(value, settings), date);
    QCOMPARE(TimeToStr(value, settings), time);
}

void TestDateTime::formatAgreesWithQLocale_data()
{
    QTest::addColumn<QString>("locale");
    for (const char *name : Locales) {
        // DateToStr writes the year in ASCII digits, as roundTrip checks, whereas QLocale writes a
        // locale's own digits. The two texts can only be equal where the locale's zero is "0", so
        // other locales get no row.
        if (QLocale(QString::fromLatin1(name)).zeroDigit() == u"0")
            QTest::newRow(name) << QString::fromLatin1(name);
    }
}

// Our tokens must write exactly what Qt writes for the same (fixed) format.
void TestDateTime::formatAgreesWithQLocale()
{
    QFETCH(QString, locale);
    const QLocale qlocale(locale);
    const TFormatSettings settings = TFormatSettings::FromLocale(qlocale);
    for (const Moment &m : Moments) {
        const TDateTime value = EncodeDateTime(m.year, m.month, m.day, m.hour, m.minute, m.second);
        QCOMPARE(DateToStr(value, settings),
                 qlocale.toString(QDate(m.year, m.month, m.day), settings.ShortDateFormat));
        QCOMPARE(TimeToStr(value, settings),
                 qlocale.toString(QTime(m.hour, m.minute, m.second), settings.LongTimeFormat));
    }
    // Goes through the whole day because the 12-hour clock has two special hours: 0 is written as
    // 12 with the morning marker and 12 as 12 with the afternoon one, while 13 becomes 1. Minute 7
    // and second 9 also show whether a leading zero is written.
    for (int hour = 0; hour < 24; ++hour) {
        const TDateTime value = EncodeDateTime(2026, 1, 1, hour, 7, 9);
        QCOMPARE(TimeToStr(value, settings),
                 qlocale.toString(QTime(hour, 7, 9), settings.LongTimeFormat));
    }
}

void TestDateTime::roundTrip_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("moment");
    // No locale is left out here, since the text is both written and read by the toolkit and need
    // not match QLocale's digits. The 14 locales and 8 moments give 112 rows.
    for (const char *name : Locales) {
        for (int i = 0; i < int(std::size(Moments)); ++i) {
            const Moment &m = Moments[i];
            const QByteArray row = QByteArray(name) + ' '
                    + QDateTime(QDate(m.year, m.month, m.day), QTime(m.hour, m.minute, m.second))
                              .toString(Qt::ISODate)
                              .toLatin1();
            // The row carries an index into Moments instead of the entry, so Moment needs no
            // metatype declaration. The tag joins locale and moment, as in "fr_FR
            // 2026-03-04T15:04:05", which tells a failing row apart from the rest.
            QTest::newRow(row.constData()) << QString::fromLatin1(name) << i;
        }
    }
}

void TestDateTime::roundTrip()
{
    QFETCH(QString, locale);
    QFETCH(int, moment);
    const Moment &m = Moments[moment];
    const TFormatSettings settings = TFormatSettings::FromLocale(QLocale(locale));
    const TDateTime value = EncodeDateTime(m.year, m.month, m.day, m.hour, m.minute, m.second);

    const QString date = DateToStr(value, settings);
    const QString text = date + u' ' + TimeToStr(value, settings);
    // The year must appear with four digits, so year 1 has to be written as 0001. With two digits,
    // 1850 would become 50 and could not be read back with certainty.
    QVERIFY2(date.contains(QString::number(m.year).rightJustified(4, u'0')), qPrintable(date));
    // A zone name has no place in a TDateTime text; this catches a format that still carries its
    // zone token.
    QVERIFY2(!text.contains(QLatin1String("UTC")), qPrintable(text));
    QCOMPARE(Seconds(StrToDateTime(text, settings)), Seconds(value));
    // A date read alone falls on midnight, so the expected value has no time part even when the
    // moment has one.
    QCOMPARE(Seconds(StrToDate(date, settings)),
             Seconds(EncodeDateTime(m.year, m.month, m.day, 0, 0, 0)));
    // A time read alone is placed on day zero, 1899-12-30, and is thus just the day fraction: noon
    // gives 0.5. This also holds for the 1850 moment, whose time comes back positive although its
    // full value is negative.
    QCOMPARE(Seconds(StrToTime(TimeToStr(value, settings), settings)),
             Seconds(EncodeDateTime(1899, 12, 30, m.hour, m.minute, m.second)));
}

void TestDateTime::roundTripInEveryLocale()
{
    const QList<QLocale> locales = QLocale::matchingLocales(
            QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    // Guards against a vacuous pass: with an empty list the loop below would check nothing and
    // still succeed.
    QVERIFY(locales.size() > 100);
    for (const QLocale &locale : locales) {
        const TFormatSettings settings = TFormatSettings::FromLocale(locale);
        for (const Moment &m : Moments) {
            const TDateTime value =
                    EncodeDateTime(m.year, m.month, m.day, m.hour, m.minute, m.second);
            const QString text = DateToStr(value, settings) + u' ' + TimeToStr(value, settings);
            TDateTime back = 0;
            // The Try form reports failure by its result instead of throwing, so the message below
            // can name the locale and the text. The parsed flag is tested first, and the value
            // counts only when parsing succeeded.
            const bool parsed = TryStrToDateTime(text, back, settings);
            QVERIFY2(parsed && Seconds(back) == Seconds(value),
                     qPrintable(locale.name() + QLatin1String(": ") + text));
        }
    }
}

void TestDateTime::readsQLocaleTexts_data()
{
    QTest::addColumn<QString>("locale");
    for (const char *name : Locales) {
        if (QLocale(QString::fromLatin1(name)).zeroDigit() == u"0")
            QTest::newRow(name) << QString::fromLatin1(name);
    }
}

// What Qt itself writes for the locale (two-digit years, short times without seconds) reads back.
void TestDateTime::readsQLocaleTexts()
{
    QFETCH(QString, locale);
    const QLocale qlocale(locale);
    const TFormatSettings settings = TFormatSettings::FromLocale(qlocale);
    const QDate today = QDate::currentDate();
    // The dates move with today because a short text may hold only two year digits, and the reader
    // must then choose the century. Run on 2026-03-04, the loop uses 2026-03-04, 1986-06-12 and
    // 2056-02-26, so 86 must be read as 1986 and 56 as 2056. Fixed dates would slowly drift out of
    // such a range.
    for (const QDate date :
         { today, today.addYears(-40).addDays(100), today.addYears(30).addDays(-7) }) {
        const QString text = qlocale.toString(date, QLocale::ShortFormat);
        QCOMPARE(Seconds(StrToDate(text, settings)),
                 Seconds(EncodeDateTime(date.year(), date.month(), date.day(), 0, 0, 0)));
    }
    // Chosen around the turns of the 12-hour clock: just after midnight, the last minute before
    // noon, noon itself and late evening. Short texts have no seconds, so the expected second is
    // 0.
    for (const QTime time : { QTime(0, 5), QTime(11, 59), QTime(12, 0), QTime(23, 41) }) {
        const QString text = qlocale.toString(time, QLocale::ShortFormat);
        QCOMPARE(Seconds(StrToTime(text, settings)),
                 Seconds(EncodeDateTime(1899, 12, 30, time.hour(), time.minute(), 0)));
    }
}

void TestDateTime::acceptsTypedTexts_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<Conversion>("conversion");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");

    const QDate day(2026, 3, 4);
    // Day zero is the date part of a result from StrToTime. Time rows use it so that the expected
    // value encodes to the bare day fraction.
    const QDate zero(1899, 12, 30);
    QTest::newRow("fr_FR no leading zeros")
            << "fr_FR" << Conversion::Date << "4/3/2026" << QDateTime(day, QTime(0, 0));
    QTest::newRow("fr_FR spaces around")
            << "fr_FR" << Conversion::Date << "  04/03/2026\t" << QDateTime(day, QTime(0, 0));
    QTest::newRow("fr_FR two-digit year")
            << "fr_FR" << Conversion::Date << "04/03/26" << QDateTime(day, QTime(0, 0));
    QTest::newRow("fr_FR date alone as date-time")
            << "fr_FR" << Conversion::DateTime << "04/03/2026" << QDateTime(day, QTime(0, 0));
    QTest::newRow("fr_FR time without seconds")
            << "fr_FR" << Conversion::DateTime << "4/3/2026 9:05" << QDateTime(day, QTime(9, 5));
    QTest::newRow("fr_FR several spaces between")
            << "fr_FR" << Conversion::DateTime << "04/03/2026   15:04:05"
            << QDateTime(day, QTime(15, 4, 5));
    QTest::newRow("en_US month first")
            << "en_US" << Conversion::Date << "3/4/2026" << QDateTime(day, QTime(0, 0));
    QTest::newRow("en_US pm lower case") << "en_US" << Conversion::DateTime << "3/4/2026 3:04 pm"
                                         << QDateTime(day, QTime(15, 4));
    QTest::newRow("en_US marker in mixed case")
            << "en_US" << Conversion::Time << "3:04:05 pM" << QDateTime(zero, QTime(15, 4, 5));
    // Markers must be matched without regard to case beyond ASCII too: the letters here are Greek
    // capitals, not Latin M.
    QTest::newRow("el_GR Greek marker in capitals")
            << "el_GR" << Conversion::Time << "3:04:05 Μ.Μ." << QDateTime(zero, QTime(15, 4, 5));
    QTest::newRow("en_US marker without space")
            << "en_US" << Conversion::Time << "3:04:05PM" << QDateTime(zero, QTime(15, 4, 5));
    // With a marker, 12 counts as hour 0 of its half day: 12 AM is 0 and 12 PM is 0 + 12 = 12.
    // Simply adding 12 for PM would turn 12:30 PM into 24:30.
    QTest::newRow("en_US 12 AM is midnight")
            << "en_US" << Conversion::Time << "12:00:00 AM" << QDateTime(zero, QTime(0, 0));
    QTest::newRow("en_US 12 PM is noon")
            << "en_US" << Conversion::Time << "12:30 PM" << QDateTime(zero, QTime(12, 30));
    // A missing marker is not an error in a 12-hour locale; the hour is then taken as it stands,
    // so 15 remains 15.
    QTest::newRow("en_US no marker reads 24-hour")
            << "en_US" << Conversion::Time << "15:04:05" << QDateTime(zero, QTime(15, 4, 5));
    QTest::newRow("de_DE dots") << "de_DE" << Conversion::DateTime << "4.3.2026 15:04"
                                << QDateTime(day, QTime(15, 4));
    QTest::newRow("ja_JP without seconds") << "ja_JP" << Conversion::DateTime << "2026/3/4 15時04分"
                                           << QDateTime(day, QTime(15, 4));
    // The locale's own format uses unit signs, yet plain colons must be understood as well.
    QTest::newRow("ja_JP colon form with seconds")
            << "ja_JP" << Conversion::Time << "0:05:30" << QDateTime(zero, QTime(0, 5, 30));
    QTest::newRow("ko_KR without seconds")
            << "ko_KR" << Conversion::DateTime << "2026. 3. 4. 오전 9시 5분"
            << QDateTime(day, QTime(9, 5));
    QTest::newRow("ar_EG without direction marks")
            << "ar_EG" << Conversion::Date << "4/3/2026" << QDateTime(day, QTime(0, 0));
    QTest::newRow("fr_CA units") << "fr_CA" << Conversion::Time << "15 h 04 min"
                                 << QDateTime(zero, QTime(15, 4));
    QTest::newRow("es_US marker with dots and spaces")
            << "es_US" << Conversion::Time << "3:04:05 P. M." << QDateTime(zero, QTime(15, 4, 5));
}

void TestDateTime::acceptsTypedTexts()
{
    QFETCH(QString, locale);
    QFETCH(Conversion, conversion);
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);

    const TFormatSettings settings = TFormatSettings::FromLocale(QLocale(locale));
    const QDate date = expected.date();
    const QTime time = expected.time();
    // The expected value goes through EncodeDateTime from calendar parts, not through any
    // QDateTime arithmetic, so the time zone of the machine plays no part in the comparison.
    const TDateTime wanted = EncodeDateTime(date.year(), date.month(), date.day(), time.hour(),
                                            time.minute(), time.second());
    TDateTime value = 0;
    switch (conversion) {
    case Conversion::Date:
        value = StrToDate(text, settings);
        break;
    case Conversion::Time:
        value = StrToTime(text, settings);
        break;
    case Conversion::DateTime:
        value = StrToDateTime(text, settings);
        break;
    }
    QCOMPARE(Seconds(value), Seconds(wanted));
}

// The rows mark the limits of what the parsers tolerate. The whole text must be used up, a year
// has two or four digits, a time needs at least hour and minute, and the separator must suit the
// locale.
void TestDateTime::rejectsTexts_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<Conversion>("conversion");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty date") << "fr_FR" << Conversion::Date << "";
    QTest::newRow("blank date") << "fr_FR" << Conversion::Date << "   ";
    QTest::newRow("garbage date") << "fr_FR" << Conversion::Date << "hier";
    QTest::newRow("31 February") << "fr_FR" << Conversion::Date << "31/02/2026";
    QTest::newRow("29 February of a common year") << "fr_FR" << Conversion::Date << "29/02/2025";
    // In day-first order this is day 4 of month 13. The parser must not swap the two to rescue it
    // as 13 April.
    QTest::newRow("month 13") << "fr_FR" << Conversion::Date << "04/13/2026";
    QTest::newRow("day 0") << "fr_FR" << Conversion::Date << "00/03/2026";
    QTest::newRow("trailing text after date") << "fr_FR" << Conversion::Date << "04/03/2026x";
    QTest::newRow("date without year") << "fr_FR" << Conversion::Date << "04/03";
    QTest::newRow("three-digit year") << "fr_FR" << Conversion::Date << "04/03/202";
    QTest::newRow("five-digit year") << "fr_FR" << Conversion::Date << "04/03/20266";
    QTest::newRow("wrong separator") << "de_DE" << Conversion::Date << "04/03/2026";
    QTest::newRow("a date-time is not a date")
            << "fr_FR" << Conversion::Date << "04/03/2026 10:00:00";
    QTest::newRow("empty time") << "fr_FR" << Conversion::Time << "";
    QTest::newRow("hour 25") << "fr_FR" << Conversion::Time << "25:00";
    QTest::newRow("minute 60") << "fr_FR" << Conversion::Time << "12:60";
    QTest::newRow("second 60") << "fr_FR" << Conversion::Time << "12:00:60";
    QTest::newRow("hour alone") << "fr_FR" << Conversion::Time << "12";
    QTest::newRow("trailing text after time") << "fr_FR" << Conversion::Time << "12:00:00 xyz";
    QTest::newRow("marker where the locale has none") << "fr_FR" << Conversion::Time << "3:04 PM";
    // With a marker the hour must fit the 12-hour clock, although 13:00 without one is fine in the
    // same locale.
    QTest::newRow("13 PM") << "en_US" << Conversion::Time << "13:00 PM";
    QTest::newRow("empty date-time") << "fr_FR" << Conversion::DateTime << "";
    QTest::newRow("date-time with bad hour")
            << "fr_FR" << Conversion::DateTime << "04/03/2026 25:00:00";
    QTest::newRow("date-time with trailing text")
            << "fr_FR" << Conversion::DateTime << "04/03/2026 12:00:00 et après";
    QTest::newRow("date-time with impossible date")
            << "en_US" << Conversion::DateTime << "2/31/2026 1:00:00 AM";
}

void TestDateTime::rejectsTexts()
{
    QFETCH(QString, locale);
    QFETCH(Conversion, conversion);
    QFETCH(QString, text);

    const TFormatSettings settings = TFormatSettings::FromLocale(QLocale(locale));
    QString expected;
    try {
        switch (conversion) {
        case Conversion::Date:
            // The expected message is set before the call because a refused text leaves the try
            // block at once. It quotes the text exactly as given, blanks included, and it is in
            // French for the en_US and de_DE rows too.
            expected = QStringLiteral("'%1' n'est pas une date correcte").arg(text);
            StrToDate(text, settings);
            break;
        case Conversion::Time:
            expected = QStringLiteral("'%1' n'est pas une heure correcte").arg(text);
            StrToTime(text, settings);
            break;
        case Conversion::DateTime:
            expected = QStringLiteral("'%1' n'est pas une date et heure correcte").arg(text);
            StrToDateTime(text, settings);
            break;
        }
        // Reached only when the parser returned normally, which means it took a text it had to
        // refuse.
        QFAIL("the text was accepted");
    } catch (const EConvertError &error) {
        QCOMPARE(error.Message(), expected);
    }
    // The Try form has to agree with the throwing one: it returns false for the same text and lets
    // no exception out.
    if (conversion == Conversion::DateTime) {
        TDateTime value = 0;
        QVERIFY(!TryStrToDateTime(text, value, settings));
    }
}

void TestDateTime::outOfRangeValueFormatsAsEmpty()
{
    const TFormatSettings settings = TFormatSettings::FromLocale(QLocale(QStringLiteral("fr_FR")));
    // NaN and infinity have no calendar date, and 1e12 days lies far beyond the last day of year
    // 9999, which is number 2958465. Both writers must answer with an empty text instead of
    // throwing.
    for (const double value : { std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(), 1e12 }) {
        QCOMPARE(DateToStr(value, settings), QString());
        QCOMPARE(TimeToStr(value, settings), QString());
    }
}

void TestDateTime::programSettingsAreUsed()
{
    // FormatSettings() gives access to settings shared by the whole program, which the overloads
    // without a settings argument use. This copy is taken first so that they can be restored.
    const TFormatSettings saved = FormatSettings();
    FormatSettings() = TFormatSettings::FromLocale(QLocale(QStringLiteral("en_US")));
    const TDateTime value = EncodeDateTime(2026, 3, 4, 15, 4, 5);
    const QString date = DateToStr(value);
    const QString time = TimeToStr(value);
    const double fraction = StrToFloat(QStringLiteral("2.5"));
    FormatSettings() = TFormatSettings::FromLocale(QLocale(QStringLiteral("fr_FR")));
    const TDateTime parsed = StrToDateTime(QStringLiteral("04/03/2026 15:04:05"));
    QString refused;
    try {
        // A valid date in en_US, but under the fr_FR settings it names month 31. The refusal shows
        // that the second assignment took effect.
        StrToDate(QStringLiteral("3/31/2026"));
    } catch (const EConvertError &error) {
        refused = error.Message();
    }
    // Restored before the first QCOMPARE, which is why the results are gathered in locals. A
    // failing QCOMPARE returns at once and would otherwise leave the French settings in force for
    // the tests that follow.
    FormatSettings() = saved;

    QCOMPARE(date, QStringLiteral("3/4/2026"));
    QCOMPARE(time, QStringLiteral("3:04:05 PM"));
    QCOMPARE(fraction, 2.5);
    QCOMPARE(Seconds(parsed), Seconds(value));
    QCOMPARE(refused, QStringLiteral("'3/31/2026' n'est pas une date correcte"));
}

// Blanks and tabs around the number are allowed, as is one sign directly before the digits. Only
// decimal ASCII digits count, so hexadecimal forms and other scripts are refused. In rows marked
// invalid, the expected 0 is a filler that is not compared.
void TestDateTime::strToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("expected");

    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("plain") << "42" << true << 42;
    QTest::newRow("leading zeros") << "007" << true << 7;
    QTest::newRow("minus and blanks") << " -17 " << true << -17;
    QTest::newRow("plus") << "+5" << true << 5;
    QTest::newRow("tabs") << "\t12\t" << true << 12;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    // Written as a subtraction because 2147483648 does not fit in an int, so negating that literal
    // would give a wider type.
    QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("one past largest") << "2147483648" << false << 0;
    QTest::newRow("one past smallest") << "-2147483649" << false << 0;
    // Too big even for 64 bits, so this also covers a parser that reads into a wider integer
    // before checking the int range.
    QTest::newRow("far too large") << "99999999999999999999" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blank") << "  " << false << 0;
    QTest::newRow("sign alone") << "-" << false << 0;
    QTest::newRow("two signs") << "--1" << false << 0;
    QTest::newRow("space after sign") << "- 1" << false << 0;
    QTest::newRow("inner space") << "1 2" << false << 0;
    QTest::newRow("trailing letter") << "12a" << false << 0;
    QTest::newRow("decimal") << "1.0" << false << 0;
    QTest::newRow("hex with dollar") << "$FF" << false << 0;
    QTest::newRow("hex with 0x") << "0x10" << false << 0;
    QTest::newRow("arabic-indic digits") << "٤٢" << false << 0;
}

void TestDateTime::strToInt()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, expected);

    if (valid) {
        QCOMPARE(StrToInt(text), expected);
        return;
    }
    try {
        StrToInt(text);
        QFAIL("the text was accepted");
    } catch (const EConvertError &error) {
        QCOMPARE(error.Message(),
                 QStringLiteral("'%1' n'est pas une valeur entière correcte").arg(text));
    }
}

// Only the decimal separator of the row's locale is accepted, and there is no grouping of
// thousands. A digit on one side of the separator is enough: ",5" is 0.5 and "5," is 5, but ","
// alone is refused.
void TestDateTime::strToFloat_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("expected");

    QTest::newRow("fr comma") << "fr_FR"
                              << "1,5" << true << 1.5;
    QTest::newRow("fr integer with blanks") << "fr_FR"
                                            << " 3 " << true << 3.0;
    QTest::newRow("fr negative with exponent") << "fr_FR"
                                               << "-2,25e3" << true << -2250.0;
    QTest::newRow("fr upper-case exponent with sign") << "fr_FR"
                                                      << "1E-2" << true << 0.01;
    QTest::newRow("fr no digit before separator") << "fr_FR"
                                                  << ",5" << true << 0.5;
    QTest::newRow("fr no digit after separator") << "fr_FR"
                                                 << "5," << true << 5.0;
    QTest::newRow("fr point is not its separator") << "fr_FR"
                                                   << "1.5" << false << 0.0;
    QTest::newRow("fr two separators") << "fr_FR"
                                       << "1,5,6" << false << 0.0;
    QTest::newRow("fr thousands space") << "fr_FR"
                                        << "1 000" << false << 0.0;
    QTest::newRow("fr separator alone") << "fr_FR"
                                        << "," << false << 0.0;
    QTest::newRow("fr exponent without digits") << "fr_FR"
                                                << "1e" << false << 0.0;
    QTest::newRow("fr exponent alone") << "fr_FR"
                                       << "e5" << false << 0.0;
    QTest::newRow("fr empty") << "fr_FR"
                              << "" << false << 0.0;
    QTest::newRow("fr garbage") << "fr_FR"
                                << "abc" << false << 0.0;
    QTest::newRow("fr trailing garbage") << "fr_FR"
                                         << "1,5x" << false << 0.0;
    QTest::newRow("fr infinity word") << "fr_FR"
                                      << "inf" << false << 0.0;
    QTest::newRow("fr nan word") << "fr_FR"
                                 << "nan" << false << 0.0;
    QTest::newRow("fr overflow") << "fr_FR"
                                 << "1e999" << false << 0.0;
    // The largest double is about 1.797e308, so 1,8e308 overflows by a narrow margin, with an
    // exponent that looks harmless. Overflow is an error, not infinity.
    QTest::newRow("fr overflow just past the largest") << "fr_FR"
                                                       << "1,8e308" << false << 0.0;
    QTest::newRow("fr negative overflow") << "fr_FR"
                                          << "-1e400" << false << 0.0;
    // too small for a double: the nearest one, 0, as a number
    QTest::newRow("fr underflow") << "fr_FR"
                                  << "1e-400" << true << 0.0;
    // A result of -0.0 would pass as well, since it compares equal to 0.0.
    QTest::newRow("fr negative underflow") << "fr_FR"
                                           << "-1,5e-400" << true << 0.0;
    QTest::newRow("fr underflow by many digits") << "fr_FR"
                                                 << "0,0000000001e-99999" << true << 0.0;
    // The smallest positive double must survive: treating every tiny result as underflow would
    // wrongly turn it into 0.
    QTest::newRow("en smallest subnormal")
            << "en_US"
            << "4.9406564584124654e-324" << true << std::numeric_limits<double>::denorm_min();
    QTest::newRow("en largest double")
            << "en_US"
            << "1.7976931348623157e308" << true << std::numeric_limits<double>::max();
    QTest::newRow("en point") << "en_US"
                              << "1.5" << true << 1.5;
    QTest::newRow("en comma is not its separator") << "en_US"
                                                   << "1,5" << false << 0.0;
    QTest::newRow("ar arabic decimal separator") << "ar_EG"
                                                 << "2٫5" << true << 2.5;
}

void TestDateTime::strToFloat()
{
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(double, expected);

    const TFormatSettings settings = TFormatSettings::FromLocale(QLocale(locale));
    if (valid) {
        QCOMPARE(StrToFloat(text, settings), expected);
        return;
    }
    try {
        StrToFloat(text, settings);
        QFAIL("the text was accepted");
    } catch (const EConvertError &error) {
        QCOMPARE(
                error.Message(),
                QStringLiteral("'%1' n'est pas une valeur à virgule flottante correcte").arg(text));
    }
}

// Generates a main function with a QCoreApplication, so the tests run without a display. The moc
// output is included after it because a class with Q_OBJECT is defined in this source file rather
// than in a header.
QTEST_GUILESS_MAIN(TestDateTime)
#include "tst_datetime.moc"
