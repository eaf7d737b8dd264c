// SPDX-License-Identifier: MIT
#include "toolkit/DateTime.h"

#include "toolkit/SysUtils.h"

#include <QDate>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace {

using Kind = TFormatToken::Kind;

// Times of day are fractions of this: 6 hours are 21600000 ms, or 0.25.
constexpr qint64 MsPerDay = 86400000;
constexpr int OleEpochFromUnix = 25569; // 1970-01-01 as a TDateTime
constexpr double MinDateTime = -693593.0; // 0001-01-01
constexpr double MaxDateTime = 2958466.0; // 10000-01-01

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
qint64 DaysFromCivil(int y, int m, int d)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last in its year.
    y -= m <= 2;
    // Rounds down for negative years too. An era is 400 years, or 146097 days.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Months run from March as 0, and the 153 / 5 formula gives the days before each one: 0 for
    // March, 31 for April, 61 for May.
    const unsigned doy = (153 * unsigned(m + (m > 2 ? -3 : 9)) + 2) / 5 + unsigned(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For the latter, era is 4 and doe
    // is 135080, so 584388 + 135080 - 719468 gives 0.
    return era * 146097 + qint64(doe) - 719468;
}

void CivilFromDays(qint64 z, int &year, int &month, int &day)
{
    // Undoes DaysFromCivil: moves the origin to 0000-03-01, then splits off the era, the year of
    // the era and the day of the year. Day 0 gives era 4, yoe 369 and doy 306, which is
    // 1970-01-01.
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Takes the leap days out before dividing by 365: one for each 1460 days, less those that
    // century years skip. The last term keeps the final day of the era in year 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    // Values 0 to 9 are March to December; 10 and 11 are January and February, for which the next
    // line moves on to the next calendar year.
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400) + (month <= 2);
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int days[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // The month indexes the table, so it must be 1 to 12; IsValidDate tests that before it calls
    // here.
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool IsValidDate(int year, int month, int day)
{
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1
            && day <= DaysInMonth(year, month);
}

bool IsValidTime(int hour, int minute, int second, int millisecond)
{
    // 24:00 and a leap second are both refused.
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60
            && millisecond >= 0 && millisecond < 1000;
}

TDateTime DateSerial(int year, int month, int day)
{
    // Expects a date that passed IsValidDate. 1899-12-30 gives 0 and 1970-01-01 gives 25569.
    return double(DaysFromCivil(year, month, day) + OleEpochFromUnix);
}

// The classic encoding: before 1899-12-30 the time of day is subtracted from the (negative) day.
TDateTime Compose(TDateTime date, int hour, int minute, int second, int millisecond)
{
    // Sums whole milliseconds first; the largest sum for a valid time, 86399999, fits an int.
    const double time =
            double(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) / double(MsPerDay);
    // 1899-12-29 at 06:00 is day -1 and becomes -1.25, not -0.75.
    return date < 0 ? date - time : date + time;
}

// Day index (since 1899-12-30) and milliseconds of the day; false for a value no date can have.
bool SplitDateTime(TDateTime value, qint64 &days, qint64 &msOfDay)
{
    // The lower bound lies a day under the first date because a time of day makes a negative value
    // more negative: noon on 0001-01-01 is -693593.5. NaN and infinities are refused before the
    // conversion to an integer, which they would make undefined.
    if (!std::isfinite(value) || value <= MinDateTime - 1 || value >= MaxDateTime)
        return false;
    // Cuts toward zero instead of rounding down: the fraction counts forward from the day's
    // midnight on both sides of 0, so -1.25 is day -1 at 06:00.
    const double whole = std::trunc(value);
    days = qint64(whole);
    msOfDay = std::llround(std::fabs(value - whole) * double(MsPerDay));
    // Rounding to the millisecond can fill up the day; that is midnight of the next day, so no
    // caller sees hour 24.
    if (msOfDay >= MsPerDay) {
        msOfDay -= MsPerDay;
        ++days;
    }
    // Checked again because the rounding may have moved the day past the last valid one.
    return days >= qint64(MinDateTime) && days < qint64(MaxDateTime);
}

bool IsSpace(QChar c)
{
    return c.isSpace();
}

// Invisible direction marks that some locales put in their formats and that nobody types.
bool IsFormatMark(QChar c)
{
    // below the soft hyphen no character is one: the texts we parse are mostly digits
    return c.unicode() >= 0xAD && c.category() == QChar::Other_Format;
}

// Equal without regard to case; ASCII pairs without a table look-up, since only non-ASCII
// characters (the Kelvin sign, the long s) may fold onto ASCII ones.
bool SameFolded(QChar a, QChar b)
{
    if (a.unicode() < 0x80 && b.unicode() < 0x80) {
        const auto lower = [](char16_t c) {
            return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
        };
        return lower(a.unicode()) == lower(b.unicode());
    }
    return a.toCaseFolded() == b.toCaseFolded();
}

void AppendLiteral(std::vector<TFormatToken> &tokens, const QString &text)
{
    if (text.isEmpty())
        return;
    // Neighbouring literals become one token. A zone marker has width 0 and is passed over here,
    // so that text does not join it and vanish with it.
    if (!tokens.empty() && tokens.back().kind == Kind::Literal && tokens.back().width == 1)
        tokens.back().text += text;
    else
        tokens.push_back({ Kind::Literal, 1, text, QString() });
}

bool IsOpening(QChar c)
{
    return IsSpace(c) || IsFormatMark(c) || c == u'(' || c == u'[' || c == u',';
}

bool IsClosing(QChar c)
{
    return IsFormatMark(c) || c == u')' || c == u']';
}

// The zone name never belongs in our texts: drop each one (a literal of width 0 here) with the
// punctuation that only framed it.
void DropZones(std::vector<TFormatToken> &tokens)
{
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != Kind::Literal || tokens[i].width != 0)
            continue;
        // In "H:mm:ss (t)" the zone stands between the literals " (" and ")". Both are emptied
        // here and removed together with the zone.
        if (i > 0 && tokens[i - 1].kind == Kind::Literal) {
            QString &text = tokens[i - 1].text;
            while (!text.isEmpty() && IsOpening(text.back()))
                text.chop(1);
        }
        // When nothing is printed before the zone, the blank after it would become a leading one,
        // so it goes too. Elsewhere it stays, as the separator between the neighbours.
        const bool atStart =
                std::all_of(tokens.begin(), tokens.begin() + i, [](const TFormatToken &token) {
                    return token.kind == Kind::Literal && token.text.isEmpty();
                });
        if (i + 1 < tokens.size() && tokens[i + 1].kind == Kind::Literal) {
            QString &text = tokens[i + 1].text;
            while (!text.isEmpty()
                   && (IsClosing(text.front()) || (atStart && IsSpace(text.front()))))
                text.remove(0, 1);
        }
    }
    // With the zones and emptied literals gone, two literals may have become neighbours;
    // AppendLiteral joins them.
    std::vector<TFormatToken> kept;
    for (TFormatToken &token : tokens) {
        if (token.kind != Kind::Literal || (token.width != 0 && !token.text.isEmpty()))
            kept.push_back(std::move(token));
    }
    tokens.clear();
    for (TFormatToken &token : kept) {
        if (token.kind == Kind::Literal)
            AppendLiteral(tokens, token.text);
        else
            tokens.push_back(std::move(token));
    }
}

// Turns each run of one format letter into a token, and quoted text or other characters into
// literals. Runs longer than the longest known form are cut, and the rest starts a token of its
// own: "ddddd" gives dddd and d. The AM and PM texts must already be in settings, because the
// tokens take copies of them.
std::vector<TFormatToken> Compile(const QString &format, const TFormatSettings &settings)
{
    std::vector<TFormatToken> tokens;
    const int n = format.size();
    int i = 0;
    auto push = [&](Kind kind, int width) {
        tokens.push_back({ kind, quint8(width), QString(), QString() });
    };
    while (i < n) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            QString text;
            ++i;
            while (i < n) {
                if (format.at(i) == u'\'') {
                    if (i + 1 < n && format.at(i + 1) == u'\'') {
                        text += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += format.at(i++);
            }
            // A bare pair of quotes means one quote character; within quoted text the loop above
            // treats a doubled quote the same way.
            AppendLiteral(tokens, text.isEmpty() ? QStringLiteral("'") : text);
            continue;
        }
        int run = 1;
        while (i + run < n && format.at(i + run) == c)
            ++run;
        switch (c.unicode()) {
        case u'd':
            run = qMin(run, 4);
            push(run <= 2 ? Kind::Day : Kind::DayName, run);
            break;
        case u'M':
            run = qMin(run, 4);
            push(run <= 2 ? Kind::Month : Kind::MonthName, run);
            break;
        case u'y':
            // A run of y of whatever length becomes a four-digit year, so "yy" also writes the
            // century.
            push(Kind::Year, 4);
            break;
        case u'h':
            run = qMin(run, 2);
            push(Kind::Hour12, run);
            break;
        case u'H':
            run = qMin(run, 2);
            push(Kind::Hour24, run);
            break;
        case u'm':
            run = qMin(run, 2);
            push(Kind::Minute, run);
            break;
        case u's':
            run = qMin(run, 2);
            push(Kind::Second, run);
            break;
        case u'z':
            run = run >= 3 ? 3 : 1;
            push(Kind::Millisecond, run);
            break;
        case u't':
            // Width 0 marks the zone for DropZones. It is pushed directly because AppendLiteral
            // ignores empty text.
            push(Kind::Literal, 0);
            break;
        case u'a':
        case u'A': {
            run = 1;
            // Style 1 is upper case, 2 lower case and 0 the locale's own spelling: "AP" gives 1,
            // "ap" gives 2, and both "Ap" and "aP" give 0. A single A or a counts as a marker too.
            int style = c == u'A' ? 1 : 2;
            if (i + 1 < n && (format.at(i + 1) == u'p' || format.at(i + 1) == u'P')) {
                run = 2;
                if ((c == u'A') != (format.at(i + 1) == u'P'))
                    style = 0;
            }
            TFormatToken token { Kind::AmPm, quint8(style), settings.TimeAMString,
                                 settings.TimePMString };
            if (style == 1) {
                token.text = token.text.toUpper();
                token.text2 = token.text2.toUpper();
            } else if (style == 2) {
                token.text = token.text.toLower();
                token.text2 = token.text2.toLower();
            }
            tokens.push_back(std::move(token));
            break;
        }
        default:
            AppendLiteral(tokens, QString(run, c));
            break;
        }
        i += run;
    }
    DropZones(tokens);
    // as in Qt, 'h' counts to 12 only where the format shows AM/PM
    const bool twelveHour =
            std::any_of(tokens.begin(), tokens.end(),
                        [](const TFormatToken &token) { return token.kind == Kind::AmPm; });
    for (TFormatToken &token : tokens) {
        // Without a marker the reader could not tell 1 from 13, so "h:mm" writes 13:05 instead of
        // 1:05.
        if (token.kind == Kind::Hour12 && !twelveHour)
            token.kind = Kind::Hour24;
    }
    return tokens;
}

// "H:mm" becomes "H:mm:ss", so that seconds may be typed where the locale's short times have none.
std::vector<TFormatToken> WithSeconds(std::vector<TFormatToken> tokens)
{
    const auto isKind = [](Kind kind) {
        return [kind](const TFormatToken &token) { return token.kind == kind; };
    };
    if (std::any_of(tokens.begin(), tokens.end(), isKind(Kind::Second)))
        return tokens;
    const auto minute = std::find_if(tokens.begin(), tokens.end(), isKind(Kind::Minute));
    if (minute == tokens.end() || minute == tokens.begin())
        return tokens;
    // A copy, because inserting into the vector may move or free the token it came from.
    const TFormatToken separator = *(minute - 1);
    // Only a single punctuation mark can be repeated in front of the seconds. In "H'h'mm" the
    // separator is a letter that belongs to the hours, so the tokens stay as they are.
    if (separator.kind != Kind::Literal || separator.text.size() != 1
        || !separator.text.front().isPunct())
        return tokens;
    const TFormatToken second { Kind::Second, 2, QString(), QString() };
    // The inner insert puts the separator after the minutes and returns its place, and the seconds
    // go right behind it: "h:mm AP" becomes "h:mm:ss AP".
    tokens.insert(tokens.insert(minute + 1, separator) + 1, second);
    return tokens;
}

// A Qt format rewritten from the compiled tokens, for display and for the tests.
QString Decompile(const std::vector<TFormatToken> &tokens)
{
    QString out;
    for (const TFormatToken &token : tokens) {
        switch (token.kind) {
        case Kind::Literal: {
            bool plain = true;
            for (QChar c : token.text) {
                // An unquoted letter would be read as a format code, so a literal with a letter or
                // quote in it is quoted whole and its own quotes are doubled.
                if (c.isLetter() || c == u'\'')
                    plain = false;
            }
            if (plain) {
                out += token.text;
            } else {
                QString quoted = token.text;
                quoted.replace(u'\'', QStringLiteral("''"));
                out += u'\'' + quoted + u'\'';
            }
            break;
        }
        case Kind::Day:
        case Kind::DayName:
            out += QString(token.width, u'd');
            break;
        case Kind::Month:
        case Kind::MonthName:
            out += QString(token.width, u'M');
            break;
        case Kind::Year:
            out += QStringLiteral("yyyy");
            break;
        case Kind::Hour12:
            out += QString(token.width, u'h');
            break;
        case Kind::Hour24:
            out += QString(token.width, u'H');
            break;
        case Kind::Minute:
            out += QString(token.width, u'm');
            break;
        case Kind::Second:
            out += QString(token.width, u's');
            break;
        case Kind::Millisecond:
            out += QString(token.width, u'z');
            break;
        case Kind::AmPm:
            out += token.width == 1    ? QStringLiteral("AP")
                    : token.width == 2 ? QStringLiteral("ap")
                                       : QStringLiteral("Ap");
            break;
        }
    }
    return out;
}

// Output buffer on the stack: one allocation per formatted text, for the QString itself.
using Buffer = QVarLengthArray<QChar, 64>;

void PutNumber(Buffer &out, int value, int width)
{
    // Digits come out last to first and are then written in reverse. Twelve places are enough for
    // the ten digits of a 32-bit number, and the do loop still writes one digit for 0. The width
    // is a minimum: 7 at width 2 gives "07".
    char16_t digits[12];
    int count = 0;
    unsigned v = unsigned(value);
    do {
        digits[count++] = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int pad = count; pad < width; ++pad)
        out.append(QChar(u'0'));
    while (count > 0)
        out.append(QChar(digits[--count]));
}

void PutText(Buffer &out, const QString &text)
{
    out.append(text.constData(), text.size());
}

QString Format(TDateTime value, const std::vector<TFormatToken> &tokens,
               const TFormatSettings &settings)
{
    qint64 days = 0;
    qint64 ms = 0;
    // A value outside the calendar gives an empty text here, where DecodeDateTime throws.
    if (!SplitDateTime(value, days, ms))
        return QString();
    int year = 0, month = 0, day = 0;
    CivilFromDays(days - OleEpochFromUnix, year, month, day);
    const int hour = int(ms / 3600000);
    const int minute = int(ms / 60000 % 60);
    const int second = int(ms / 1000 % 60);
    const int millisecond = int(ms % 1000);
    Buffer out;
    for (const TFormatToken &token : tokens) {
        switch (token.kind) {
        case Kind::Literal:
            PutText(out, token.text);
            break;
        case Kind::Day:
            PutNumber(out, day, token.width);
            break;
        case Kind::DayName: {
            // Counts from Monday as 0. Day 0 gives 3, Thursday; adding 7 keeps earlier days from
            // going negative, so day -1 gives 2, Wednesday.
            const int dayOfWeek =
                    int(((days - OleEpochFromUnix) % 7 + 7 + 3) % 7); // 1970-01-01 was a Thursday
            const QStringList &names =
                    token.width == 3 ? settings.ShortDayNames : settings.LongDayNames;
            if (dayOfWeek < names.size())
                PutText(out, names.at(dayOfWeek));
            break;
        }
        case Kind::Month:
            PutNumber(out, month, token.width);
            break;
        case Kind::MonthName: {
            const QStringList &names =
                    token.width == 3 ? settings.ShortMonthNames : settings.LongMonthNames;
            if (month - 1 < names.size())
                PutText(out, names.at(month - 1));
            break;
        }
        case Kind::Year:
            PutNumber(out, year, 4);
            break;
        case Kind::Hour24:
            PutNumber(out, hour, token.width);
            break;
        case Kind::Hour12:
            // Hours 0 and 12 both show as 12, and 13 shows as 1.
            PutNumber(out, hour % 12 == 0 ? 12 : hour % 12, token.width);
            break;
        case Kind::Minute:
            PutNumber(out, minute, token.width);
            break;
        case Kind::Second:
            PutNumber(out, second, token.width);
            break;
        case Kind::Millisecond:
            if (token.width == 3) {
                PutNumber(out, millisecond, 3);
            } else {
                // The short form drops the trailing zeros of the fraction but keeps the leading
                // ones: 120 ms is written "12", 50 ms "05" and 0 ms "0".
                int v = millisecond;
                int width = 3;
                while (width > 1 && v % 10 == 0) {
                    v /= 10;
                    --width;
                }
                PutNumber(out, v, width);
            }
            break;
        case Kind::AmPm:
            PutText(out, hour < 12 ? token.text : token.text2);
            break;
        }
    }
    return QString(out.constData(), out.size());
}

// Parsing works on a cursor over the text and never allocates.
struct Cursor
{
    const QChar *p;
    const QChar *end;

    void SkipSpace()
    {
        while (p != end && (IsSpace(*p) || IsFormatMark(*p)))
            ++p;
    }
    bool AtEnd() const { return p == end; }
};

// Blanks and direction marks in a literal or a marker match any run of blanks (none included); the
// rest matches without regard to case.
bool MatchLoose(Cursor &cursor, const QString &text)
{
    // Works on a copy: the caller's cursor moves only after a full match, so another text can be
    // tried at the same place.
    Cursor at = cursor;
    for (QChar c : text) {
        if (IsSpace(c) || IsFormatMark(c)) {
            at.SkipSpace();
            continue;
        }
        while (at.p != at.end && IsFormatMark(*at.p))
            ++at.p;
        if (at.p == at.end || !SameFolded(*at.p, c))
            return false;
        ++at.p;
    }
    cursor = at;
    return true;
}

// Stops at maxDigits, so with a limit of 2 "1205" gives 12 and leaves "05" to the next token. No
// digit at all gives 0 and, as the callers ask for at least one, false.
bool ReadNumber(Cursor &cursor, int minDigits, int maxDigits, int &value, int &digits)
{
    value = 0;
    digits = 0;
    while (cursor.p != cursor.end && digits < maxDigits) {
        const char16_t c = cursor.p->unicode();
        if (c < u'0' || c > u'9')
            break;
        value = value * 10 + int(c - u'0');
        ++digits;
        ++cursor.p;
    }
    return digits >= minDigits;
}

// Longest of the names that the text starts with; its index or -1.
int MatchName(Cursor &cursor, const QStringList &first, const QStringList &second)
{
    int best = -1;
    Cursor bestEnd = cursor;
    for (const QStringList *names : { &first, &second }) {
        for (int k = 0; k < names->size(); ++k) {
            if (names->at(k).isEmpty())
                continue;
            Cursor at = cursor;
            // The longest match wins: in "March" the short name "Mar" would leave "ch" for the
            // next token to fail on. On equal lengths the first one found stays. Since the index
            // does not tell which list matched, both lists must be in the same order.
            if (MatchLoose(at, names->at(k)) && at.p > bestEnd.p) {
                best = k;
                bestEnd = at;
            }
        }
    }
    // Without a match this is the starting place, so the cursor has not moved.
    cursor = bestEnd;
    return best;
}

struct Fields
{
    // -1 means not read: a date with a part missing fails IsValidDate, whereas minutes, seconds
    // and milliseconds that were not read count as 0.
    int year = -1, month = -1, day = -1;
    int hour = -1, minute = 0, second = 0, millisecond = 0;
    int ampm = -1; // 0 AM, 1 PM
    bool twelveHour = false;
};

// Reads the tokens in [0, count) except [skipFrom, skipTo), leaving the cursor after them.
bool ParseTokens(Cursor &cursor, const std::vector<TFormatToken> &tokens, size_t skipFrom,
                 size_t skipTo, const TFormatSettings &settings, Fields &fields)
{
    for (size_t i = 0; i < tokens.size(); ++i) {
        // ParseTimeToEnd uses the gap to leave out the seconds; equal bounds leave out nothing.
        if (i >= skipFrom && i < skipTo)
            continue;
        const TFormatToken &token = tokens[i];
        int value = 0;
        int digits = 0;
        switch (token.kind) {
        case Kind::Literal:
            if (!MatchLoose(cursor, token.text))
                return false;
            break;
        case Kind::Day:
            if (!ReadNumber(cursor, 1, 2, fields.day, digits))
                return false;
            break;
        case Kind::DayName:
            // The day's name must be present, but it is not compared with the date.
            if (MatchName(cursor, settings.LongDayNames, settings.ShortDayNames) < 0)
                return false;
            break;
        case Kind::Month:
            if (!ReadNumber(cursor, 1, 2, fields.month, digits))
                return false;
            break;
        case Kind::MonthName: {
            const int index = MatchName(cursor, settings.LongMonthNames, settings.ShortMonthNames);
            if (index < 0)
                return false;
            fields.month = index + 1;
            break;
        }
        case Kind::Year:
            // Two or four digits are accepted; one or three are refused.
            if (!ReadNumber(cursor, 1, 4, value, digits) || digits == 1 || digits == 3)
                return false;
            if (digits == 2) {
                // Puts two digits into the hundred years that start at TwoDigitYearBase. With a
                // base of 1975, 80 becomes 1980, while 20 first gives 1920, falls below the base
                // and becomes 2020.
                const int base = settings.TwoDigitYearBase;
                value += base - base % 100;
                if (value < base)
                    value += 100;
            }
            fields.year = value;
            break;
        case Kind::Hour12:
        case Kind::Hour24:
            if (!ReadNumber(cursor, 1, 2, fields.hour, digits))
                return false;
            fields.twelveHour = token.kind == Kind::Hour12;
            break;
        case Kind::Minute:
            if (!ReadNumber(cursor, 1, 2, fields.minute, digits))
                return false;
            break;
        case Kind::Second:
            if (!ReadNumber(cursor, 1, 2, fields.second, digits))
                return false;
            break;
        case Kind::Millisecond:
            if (!ReadNumber(cursor, 1, 3, value, digits))
                return false;
            // The digits are a decimal fraction of a second: "5" is 500 ms, "05" is 50 and "005"
            // is 5. This reads back what Format writes in the short form.
            fields.millisecond = digits == 1 ? value * 100 : digits == 2 ? value * 10 : value;
            break;
        case Kind::AmPm: {
            // the marker may be left out: the hour is then read on the 24-hour clock
            const bool pmFirst = settings.TimePMString.size() > settings.TimeAMString.size();
            Cursor at = cursor;
            // A longer PM text is tried first, since an AM text that it begins with would
            // otherwise match in its place.
            if (pmFirst && MatchLoose(at, settings.TimePMString))
                fields.ampm = 1;
            else if (MatchLoose(at, settings.TimeAMString))
                fields.ampm = 0;
            else if (MatchLoose(at, settings.TimePMString))
                fields.ampm = 1;
            if (fields.ampm >= 0)
                cursor = at;
            break;
        }
        }
    }
    return true;
}

bool DateFromFields(const Fields &fields, TDateTime &date)
{
    if (!IsValidDate(fields.year, fields.month, fields.day))
        return false;
    date = DateSerial(fields.year, fields.month, fields.day);
    return true;
}

bool TimeFromFields(Fields fields, int &hour)
{
    hour = fields.hour;
    // With a marker, 12 is the start of its half of the day: 12 AM is 0, 12 PM is 12 and 1 PM is
    // 13, while 13 with a marker is refused. Without one the hour is taken as typed.
    if (fields.ampm >= 0) {
        if (hour > 12)
            return false;
        hour = hour % 12 + (fields.ampm == 1 ? 12 : 0);
    }
    return IsValidTime(hour, fields.minute, fields.second, fields.millisecond);
}

bool ParseDate(Cursor &cursor, const TFormatSettings &settings, TDateTime &date)
{
    Fields fields;
    // The cursor is left after the date, so that TryStrToDateTime can go on with the time.
    if (!ParseTokens(cursor, settings.DateTokens, 0, 0, settings, fields))
        return false;
    return DateFromFields(fields, date);
}

// The whole rest of the text as a time: with seconds as formatted, or without them (and without the
// separator before them, or the unit after them, as the locale writes it).
bool ParseTimeToEnd(Cursor cursor, const std::vector<TFormatToken> &tokens,
                    const TFormatSettings &settings, Fields &fields)
{
    size_t secondIndex = tokens.size();
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == Kind::Second)
            secondIndex = i;
    }
    struct Skip
    {
        size_t from, to;
    };
    QVarLengthArray<Skip, 3> attempts;
    attempts.append({ 0, 0 });
    if (secondIndex < tokens.size()) {
        const bool literalBefore = secondIndex > 0 && tokens[secondIndex - 1].kind == Kind::Literal;
        const bool literalAfter =
                secondIndex + 1 < tokens.size() && tokens[secondIndex + 1].kind == Kind::Literal;
        // For "H:mm:ss" this leaves out ":ss", so "14:05" is read with 0 seconds.
        attempts.append({ secondIndex - (literalBefore ? 1 : 0), secondIndex + 1 });
        // Where a unit follows the seconds, as in "H'h'mm'm'ss's'", this leaves out the seconds
        // with their unit and keeps the literal before them, so "14h05m" is read too.
        if (literalAfter)
            attempts.append({ secondIndex, secondIndex + 2 });
    }
    for (const Skip &skip : attempts) {
        // Each attempt starts with a fresh cursor and fresh fields, so nothing read by a failed
        // one is left over.
        Cursor at = cursor;
        Fields parsed;
        if (ParseTokens(at, tokens, skip.from, skip.to, settings, parsed) && parsed.hour >= 0) {
            at.SkipSpace();
            // An attempt counts only if it used up the whole text; otherwise a form without
            // seconds could accept a text and ignore its end.
            if (at.AtEnd()) {
                fields = parsed;
                return true;
            }
        }
    }
    return false;
}

bool ParseTime(Cursor cursor, const TFormatSettings &settings, double &time)
{
    Fields fields;
    int hour = 0;
    // The short format is tried only when the text does not fit the long one. Ranges are checked
    // after that, so "25:00" can fit a format and still fail.
    if (!(ParseTimeToEnd(cursor, settings.TimeTokens, settings, fields)
          || ParseTimeToEnd(cursor, settings.ShortTimeTokens, settings, fields))
        || !TimeFromFields(fields, hour))
        return false;
    time = double(((hour * 60 + fields.minute) * 60 + fields.second) * 1000 + fields.millisecond)
            / double(MsPerDay);
    return true;
}

Cursor MakeCursor(QStringView text)
{
    Cursor cursor { text.data(), text.data() + text.size() };
    cursor.SkipSpace();
    return cursor;
}

QString Quoted(const char *format, QStringView text)
{
    // The messages contain accented letters, so their bytes are decoded as UTF-8.
    return QString::fromUtf8(format).arg(text);
}

bool IsBlank(QChar c)
{
    // Only the blank and the tab are trimmed; a no-break space stays in the text, and the number
    // parsers then refuse it.
    return c == u' ' || c == u'\t';
}

QStringView Trimmed(QStringView text)
{
    while (!text.isEmpty() && IsBlank(text.front()))
        text = text.mid(1);
    while (!text.isEmpty() && IsBlank(text.back()))
        text.chop(1);
    return text;
}

} // namespace

TFormatSettings TFormatSettings::FromLocale(const QLocale &locale)
{
    return FromFormats(locale.dateFormat(QLocale::ShortFormat),
                       locale.timeFormat(QLocale::LongFormat),
                       locale.timeFormat(QLocale::ShortFormat), locale.amText(), locale.pmText(),
                       locale.decimalPoint(), locale);
}

TFormatSettings TFormatSettings::FromFormats(const QString &shortDateFormat,
                                             const QString &longTimeFormat,
                                             const QString &shortTimeFormat, const QString &amText,
                                             const QString &pmText, const QString &decimalSeparator,
                                             const QLocale &namesLocale)
{
    TFormatSettings settings;
    // These come before the calls to Compile, which copies them into the tokens.
    settings.TimeAMString = amText;
    settings.TimePMString = pmText;
    settings.DecimalSeparator = decimalSeparator;
    for (int month = 1; month <= 12; ++month) {
        // January lands at index 0 and, in the next loop, so does Monday, which is how Format and
        // ParseTokens count.
        settings.ShortMonthNames.append(namesLocale.monthName(month, QLocale::ShortFormat));
        settings.LongMonthNames.append(namesLocale.monthName(month, QLocale::LongFormat));
    }
    for (int day = 1; day <= 7; ++day) {
        settings.ShortDayNames.append(namesLocale.dayName(day, QLocale::ShortFormat));
        settings.LongDayNames.append(namesLocale.dayName(day, QLocale::LongFormat));
    }
    settings.DateTokens = Compile(shortDateFormat, settings);
    settings.TimeTokens = Compile(longTimeFormat, settings);
    settings.ShortTimeTokens = WithSeconds(Compile(shortTimeFormat, settings));
    // The format texts are written from the finished tokens, so they show what is really used:
    // zones gone, years with four digits and the added seconds.
    settings.ShortDateFormat = Decompile(settings.DateTokens);
    settings.LongTimeFormat = Decompile(settings.TimeTokens);
    settings.ShortTimeFormat = Decompile(settings.ShortTimeTokens);
    // Two-digit years thus reach from 50 years back to 49 years ahead: in 2024, from 1974 to 2073.
    settings.TwoDigitYearBase = QDate::currentDate().year() - 50;
    return settings;
}

TFormatSettings &FormatSettings()
{
    // Built at the first call from the default locale of that moment; a default set later has no
    // effect on it. Changes made through the returned reference apply to the overloads that take
    // no settings.
    static TFormatSettings settings = TFormatSettings::FromLocale(QLocale());
    return settings;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second)
{
    if (!IsValidDate(year, month, day) || !IsValidTime(hour, minute, second, 0))
        throw EConvertError(QStringLiteral("Argument de codage de date incorrect"));
    // The parts have passed the checks above, which DateSerial and Compose rely on without testing
    // them again.
    return Compose(DateSerial(year, month, day), hour, minute, second, 0);
}

void DecodeDateTime(TDateTime value, int &year, int &month, int &day, int &hour, int &minute,
                    int &second, int &millisecond)
{
    qint64 days = 0;
    qint64 ms = 0;
    // Throws before an output is written, so the caller's variables keep their values.
    if (!SplitDateTime(value, days, ms))
        throw EConvertError(QStringLiteral("Argument de codage de date incorrect"));
    CivilFromDays(days - OleEpochFromUnix, year, month, day);
    hour = int(ms / 3600000);
    minute = int(ms / 60000 % 60);
    second = int(ms / 1000 % 60);
    millisecond = int(ms % 1000);
}

QString DateToStr(TDateTime value, const TFormatSettings &settings)
{
    return Format(value, settings.DateTokens, settings);
}

QString TimeToStr(TDateTime value, const TFormatSettings &settings)
{
    return Format(value, settings.TimeTokens, settings);
}

QString DateToStr(TDateTime value)
{
    return DateToStr(value, FormatSettings());
}

QString TimeToStr(TDateTime value)
{
    return TimeToStr(value, FormatSettings());
}

TDateTime StrToDate(QStringView text, const TFormatSettings &settings)
{
    Cursor cursor = MakeCursor(text);
    TDateTime date = 0;
    if (ParseDate(cursor, settings, date)) {
        // Only blanks may follow the date; a time after it makes the text fail.
        cursor.SkipSpace();
        if (cursor.AtEnd())
            return date;
    }
    throw EConvertError(Quoted("'%1' n'est pas une date correcte", text));
}

TDateTime StrToTime(QStringView text, const TFormatSettings &settings)
{
    double time = 0;
    if (!ParseTime(MakeCursor(text), settings, time))
        throw EConvertError(Quoted("'%1' n'est pas une heure correcte", text));
    return time;
}

bool TryStrToDateTime(QStringView text, TDateTime &value, const TFormatSettings &settings)
{
    Cursor cursor = MakeCursor(text);
    TDateTime date = 0;
    if (!ParseDate(cursor, settings, date))
        return false;
    cursor.SkipSpace();
    double time = 0;
    // A date alone is enough and means midnight, but whatever follows it must be a time that runs
    // to the end of the text.
    if (!cursor.AtEnd() && !ParseTime(cursor, settings, time))
        return false;
    // The same encoding as in Compose: before 1899-12-30 the time is subtracted. The output is
    // written only on success.
    value = date < 0 ? date - time : date + time;
    return true;
}

TDateTime StrToDateTime(QStringView text, const TFormatSettings &settings)
{
    TDateTime value = 0;
    if (!TryStrToDateTime(text, value, settings))
        throw EConvertError(Quoted("'%1' n'est pas une date et heure correcte", text));
    return value;
}

TDateTime StrToDate(const QString &text)
{
    return StrToDate(QStringView(text), FormatSettings());
}

TDateTime StrToTime(const QString &text)
{
    return StrToTime(QStringView(text), FormatSettings());
}

TDateTime StrToDateTime(const QString &text)
{
    return StrToDateTime(QStringView(text), FormatSettings());
}

bool TryStrToInt(QStringView text, qint32 &value)
{
    text = Trimmed(text);
    if (text.isEmpty())
        return false;
    bool negative = false;
    if (text.front() == u'+' || text.front() == u'-') {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    // A sign with nothing after it is not a number.
    if (text.isEmpty())
        return false;
    qint64 magnitude = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        magnitude = magnitude * 10 + (c.unicode() - u'0');
        // Lets 2147483648 through, one above the largest qint32, because "-2147483648" is valid;
        // without the minus it is refused below. Testing after each digit also keeps a long text
        // from overflowing the 64-bit sum.
        if (magnitude > qint64(std::numeric_limits<qint32>::max()) + 1)
            return false;
    }
    const qint64 result = negative ? -magnitude : magnitude;
    if (result > std::numeric_limits<qint32>::max())
        return false;
    value = qint32(result);
    return true;
}

qint32 StrToInt(const QString &text)
{
    qint32 value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError(Quoted("'%1' n'est pas une valeur entière correcte", text));
    return value;
}

double StrToFloat(QStringView text, const TFormatSettings &settings)
{
    const QStringView body = Trimmed(text);
    // The text is checked and copied at the same time, with '.' in place of the separator: "1,5"
    // becomes "1.5" where the separator is a comma. strtod_l therefore never sees forms it would
    // accept by itself, such as "inf" or hexadecimal.
    QByteArray ascii;
    ascii.reserve(body.size() + 1);
    const QString &separator = settings.DecimalSeparator;
    qsizetype i = 0;
    auto digitsAt = [&]() {
        qsizetype count = 0;
        while (i < body.size() && body[i] >= u'0' && body[i] <= u'9') {
            ascii += char(body[i].unicode());
            ++i;
            ++count;
        }
        return count;
    };
    if (i < body.size() && (body[i] == u'+' || body[i] == u'-'))
        ascii += char(body[i++].unicode());
    qsizetype mantissaDigits = digitsAt();
    // Digits on one side are enough: with a comma as separator ",5" and "5," pass, but "," alone
    // does not.
    if (!separator.isEmpty() && body.mid(i).startsWith(separator)) {
        i += separator.size();
        ascii += '.';
        mantissaDigits += digitsAt();
    }
    bool ok = mantissaDigits > 0;
    if (ok && i < body.size() && (body[i] == u'e' || body[i] == u'E')) {
        ascii += 'e';
        ++i;
        if (i < body.size() && (body[i] == u'+' || body[i] == u'-'))
            ascii += char(body[i++].unicode());
        // An exponent needs at least one digit, so "1e" and "1e+" are refused.
        ok = digitsAt() > 0;
    }
    double value = 0;
    // Stopping short of the end means a character that fits nowhere, such as a blank between
    // groups of digits.
    if (ok && i == body.size()) {
        // In the C locale whatever the user's, so that the '.' written above is the separator.
        static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
        char *end = nullptr;
        value = strtod_l(ascii.constData(), &end, cLocale);
        // an underflow is the nearest double, 0 at worst; an overflow is no number
        ok = end == ascii.constData() + ascii.size() && std::isfinite(value);
    } else {
        ok = false;
    }
    if (!ok)
        throw EConvertError(Quoted("'%1' n'est pas une valeur à virgule flottante correcte", text));
    return value;
}

double StrToFloat(const QString &text)
{
    return StrToFloat(QStringView(text), FormatSettings());
}
