// SPDX-License-Identifier: MIT
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>
#include <vector>

using TDateTime = double; // days since 1899-12-30, the time of day as the fraction (the classic
                          // OLE/Delphi date)

// One piece of a compiled date or time format.
struct TFormatToken
{
    enum class Kind : quint8 {
        Literal,
        Day,
        DayName,
        Month,
        MonthName,
        Year,
        Hour24,
        Hour12,
        Minute,
        Second,
        Millisecond,
        AmPm
    };
    Kind kind = Kind::Literal;
    quint8 width = 1; // digits for numbers (1 = no leading zero); 3 = short name, 4 = long name;
                      // for AmPm: 0 as is, 1 upper, 2 lower
    QString text; // the literal's text; for AmPm the AM text as written
    QString text2; // for AmPm the PM text as written
};

// The user's formats, captured once and compiled into tokens so that formatting and parsing never
// go back to QLocale.
struct TFormatSettings
{
    static TFormatSettings FromLocale(const QLocale &locale);
    // Qt-style formats ("dd/MM/yyyy", "h:mm:ss AP"); the year is widened to four digits and the
    // zone name dropped.
    static TFormatSettings FromFormats(const QString &shortDateFormat,
                                       const QString &longTimeFormat,
                                       const QString &shortTimeFormat, const QString &amText,
                                       const QString &pmText, const QString &decimalSeparator,
                                       const QLocale &namesLocale = QLocale::c());

    QString ShortDateFormat;
    QString LongTimeFormat;
    QString ShortTimeFormat; // read as well as the long one: the way the locale writes times
                             // without seconds
    QString TimeAMString;
    QString TimePMString;
    QString DecimalSeparator;
    QStringList ShortMonthNames; // 12 each
    QStringList LongMonthNames;
    QStringList ShortDayNames; // 7 each, Monday first
    QStringList LongDayNames;
    std::vector<TFormatToken> DateTokens;
    std::vector<TFormatToken> TimeTokens;
    std::vector<TFormatToken> ShortTimeTokens;
    int TwoDigitYearBase = 1950; // a typed two-digit year lands in [base, base + 99]
};

TFormatSettings &
FormatSettings(); // the program's formats: taken from QLocale() at first use; tests assign it

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute,
                         int second); // EConvertError if invalid
// EConvertError for a value outside 0001-01-01 .. 9999-12-31
void DecodeDateTime(TDateTime value, int &year, int &month, int &day, int &hour, int &minute,
                    int &second, int &millisecond);

// an empty text for a value outside 0001-01-01 .. 9999-12-31, so that a bad cell never stops a
// listing
QString DateToStr(TDateTime value);
QString TimeToStr(TDateTime value);
QString DateToStr(TDateTime value, const TFormatSettings &settings);
QString TimeToStr(TDateTime value, const TFormatSettings &settings);

// These throw EConvertError with the text in the message.
TDateTime StrToDate(const QString &text);
TDateTime StrToTime(const QString &text);
TDateTime StrToDateTime(const QString &text);
TDateTime StrToDate(QStringView text, const TFormatSettings &settings);
TDateTime StrToTime(QStringView text, const TFormatSettings &settings);
TDateTime StrToDateTime(QStringView text, const TFormatSettings &settings);

// Non-throwing forms for sorting, where a text that is not a date is an ordinary case.
bool TryStrToDateTime(QStringView text, TDateTime &value, const TFormatSettings &settings);
bool TryStrToInt(QStringView text, qint32 &value);

qint32 StrToInt(const QString &text); // signed 32-bit decimal, blanks around allowed
double StrToFloat(const QString &text); // with FormatSettings().DecimalSeparator
double StrToFloat(QStringView text, const TFormatSettings &settings);
