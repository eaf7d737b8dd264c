// SPDX-License-Identifier: MIT
#pragma once

#include "toolkit/DateTime.h"

#include <QHash>
#include <QString>

// The listing's date-and-time text: DateToStr, a space, TimeToStr. A folder's photos share
// few days, so each day's date text is made once.
class TTimeStampTexts
{
public:
    QString Text(TDateTime value);

private:
    QHash<qint64, QString> m_dates; // by the date part, which the integer part holds
};
