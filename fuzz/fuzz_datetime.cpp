// SPDX-License-Identifier: MIT
// Date, time and number conversions in several locales: what is formatted reads back as the same
// value, and whatever text is accepted formats into a text that reads back as the same value.
#include "toolkit/DateTime.h"
#include "toolkit/SysUtils.h"

#include <QLocale>
#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Drives the date, time and number converters with libFuzzer input under the settings of one
// locale per run. LLVMFuzzerInitialize fills this list once, before the first input, and the runs
// only read it. A boolean drawn from the input then picks the direction: start from generated
// values and format them, or start from arbitrary text and see what the parsers accept. Both
// directions report a mismatch through Check, while an EConvertError caught on the way counts as a
// refusal, not a failure.
std::vector<TFormatSettings> g_settings;

void Check(bool condition, const char *what, const QString &text)
{
    if (!condition) {
        // The text goes to stderr first, since abort ends the process; libFuzzer treats the abort
        // as a crash and keeps the input. Unlike assert, this also works in builds with NDEBUG.
        std::fprintf(stderr, "conversion: %s: \"%s\"\n", what, qPrintable(text));
        std::abort();
    }
}

QString FloatText(double value, const TFormatSettings &settings)
{
    // Seventeen significant digits are enough to restore any double exactly: 0.1 becomes
    // "0.10000000000000001", or "0,10000000000000001" where the separator is a comma.
    return QString::number(value, 'g', 17).replace(u'.', settings.DecimalSeparator);
}

void FormattedReadsBack(FuzzedDataProvider &input, const TFormatSettings &settings)
{
    const int year = input.ConsumeIntegralInRange(1, 9999);
    const int month = input.ConsumeIntegralInRange(1, 12);
    const int day = input.ConsumeIntegralInRange(1, 31);
    const int hour = input.ConsumeIntegralInRange(0, 23);
    const int minute = input.ConsumeIntegralInRange(0, 59);
    const int second = input.ConsumeIntegralInRange(0, 59);
    TDateTime value = 0;
    try {
        value = EncodeDateTime(year, month, day, hour, minute, second);
    } catch (const EConvertError &) {
        return; // the 31st of a shorter month
    }
    const TDateTime date = EncodeDateTime(year, month, day, 0, 0, 0);
    // 30 December 1899 is day zero of TDateTime, so this value is the time of day alone: 6:00 is
    // 0.25.
    const TDateTime time = EncodeDateTime(1899, 12, 30, hour, minute, second);
    const QString dateText = DateToStr(value, settings);
    const QString timeText = TimeToStr(value, settings);
    // as the listing writes a file's date
    const QString both = dateText + u' ' + timeText;
    // The comparisons are exact, without a tolerance. A refusal of the formatted text is not
    // caught here either, so its EConvertError ends the run as a failure.
    Check(StrToDate(dateText, settings) == date, "date does not read back", dateText);
    Check(StrToTime(timeText, settings) == time, "time does not read back", timeText);
    Check(StrToDateTime(both, settings) == value, "date and time do not read back", both);

    const double number = input.ConsumeFloatingPoint<double>();
    // NaN differs even from itself and infinities are not tested here, so both are left out.
    if (std::isfinite(number)) {
        const QString text = FloatText(number, settings);
        Check(StrToFloat(text, settings) == number, "number does not read back", text);
    }
}

void AcceptedReadsBack(const QString &text, const TFormatSettings &settings)
{
    // Each parser has its own block, so a text refused as a date is still tried as a time, a date
    // with time, a number and an integer.
    try {
        const TDateTime date = StrToDate(text, settings);
        const QString again = DateToStr(date, settings);
        // Values are compared, not texts, because an accepted text may be spelled differently from
        // the formatted one.
        Check(StrToDate(again, settings) == date, "accepted date does not read back",
              text + u'|' + again);
    } catch (const EConvertError &) {
    }
    try {
        const TDateTime time = StrToTime(text, settings);
        const QString again = TimeToStr(time, settings);
        Check(StrToTime(again, settings) == time, "accepted time does not read back",
              text + u'|' + again);
    } catch (const EConvertError &) {
    }
    TDateTime value = 0;
    if (TryStrToDateTime(text, value, settings)) {
        const QString again = DateToStr(value, settings) + u' ' + TimeToStr(value, settings);
        Check(StrToDateTime(again, settings) == value, "accepted date and time do not read back",
              text + u'|' + again);
    }
    try {
        const double number = StrToFloat(text, settings);
        const QString again = FloatText(number, settings);
        // An accepted text must also give a finite number, so one read as infinity or NaN fails
        // the check.
        Check(std::isfinite(number) && StrToFloat(again, settings) == number,
              "accepted number does not read back", text + u'|' + again);
    } catch (const EConvertError &) {
    }
    qint32 integer = 0;
    if (TryStrToInt(text, integer))
        Check(StrToInt(QString::number(integer)) == integer, "accepted integer does not read back",
              text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *const locales[] = { "C",     "fr_FR", "en_US", "en_GB", "de_DE", "hu_HU",
                                    "zh_CN", "ja_JP", "ko_KR", "ar_EG", "fa_IR", "he_IL",
                                    "bg_BG", "ru_RU", "fi_FI", "pt_BR" };
    // Inputs select a locale by its position, so reordering or extending the list changes what
    // saved inputs test.
    for (const char *name : locales)
        g_settings.push_back(TFormatSettings::FromLocale(QLocale(QString::fromLatin1(name))));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // The list must not be empty, or size() - 1 would wrap around. An exhausted input yields the
    // lower bound, so empty data selects "C" and then the text direction.
    const TFormatSettings &settings =
            g_settings[input.ConsumeIntegralInRange<std::size_t>(0, g_settings.size() - 1)];
    if (input.ConsumeBool()) {
        FormattedReadsBack(input, settings);
    } else {
        const std::string bytes = input.ConsumeRemainingBytesAsString();
        // The length is passed along, so zero bytes inside the input stay in the text; invalid
        // UTF-8 becomes replacement characters.
        AcceptedReadsBack(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())), settings);
    }
    return 0;
}
