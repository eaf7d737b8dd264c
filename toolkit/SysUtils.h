// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The program's errors: each carries the French text the user sees in the error box.
class Exception : public std::exception
{
public:
    explicit Exception(QString message);

    const QString &Message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Silent error: ends a handler without an error box (the user asked to stop).
class EAbort : public Exception
{
public:
    EAbort();
};

// A text that is not a number, a date or a time.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// A settings, file or stream operation that failed.
class EInOutError : public Exception
{
public:
    using Exception::Exception;
};

// A component treated as a kind it is not.
class EInvalidCast : public Exception
{
public:
    EInvalidCast();
};

// What a system error number (errno) means, in French whatever the locale: the system's own
// texts follow the locale and would put English, or any language, in the error box.
QString SystemErrorMessage(int error);
