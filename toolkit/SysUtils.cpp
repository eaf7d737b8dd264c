#include "toolkit/SysUtils.h"

#include <utility>

Exception::Exception(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8())
{
}

EAbort::EAbort() : Exception(QStringLiteral("Opération abandonnée")) { }

EInvalidCast::EInvalidCast() : Exception(QStringLiteral("Transtypage de classe incorrect")) { }
