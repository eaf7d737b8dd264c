// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>
#include <QtGlobal>

// In-memory stream: bytes written at the position, read from the position to the end.
class TMemoryStream
{
public:
    qint64 Size() const { return m_data.size(); }
    qint64 Position() const { return m_position; }
    void SetPosition(qint64 position);

    void Write(const char *data, qint64 count);
    void Write(const QByteArray &bytes) { Write(bytes.constData(), bytes.size()); }
    // Everything from the position to the end; the position moves to the end.
    QByteArray ReadToEnd();
    void Clear();

private:
    QByteArray m_data;
    qint64 m_position = 0;
};

// Every component's general-purpose integer, 0 unless set.
qint32 Tag(const QObject *component);
void SetTag(QObject *component, qint32 tag);
