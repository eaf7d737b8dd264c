// SPDX-License-Identifier: MIT
#include "toolkit/TimeStampTexts.h"

#include <QStringBuilder>

#include <cmath>

QString TTimeStampTexts::Text(TDateTime value)
{
    const qint64 day = qint64(std::trunc(value));
    auto date = m_dates.constFind(day);
    if (date == m_dates.constEnd())
        date = m_dates.insert(day, DateToStr(value));
    return *date % QLatin1Char(' ') % TimeToStr(value); // one allocation for the three parts
}
