// SPDX-License-Identifier: MIT
#include "toolkit/Classes.h"

#include <QVariant>
#include <algorithm>

namespace {
// Keeps a byte buffer with one position that both writing and reading move, and stores an integer
// on a QObject as a dynamic property.
constexpr char tagProperty[] = "Tag";
}

void TMemoryStream::SetPosition(qint64 position)
{
    m_position = std::clamp<qint64>(position, 0, m_data.size());
}

void TMemoryStream::Write(const char *data, qint64 count)
{
    if (count <= 0)
        return;
    const qint64 end = m_position + count;
    // Overwrites in place and grows only past the end: 4 bytes at position 3 of 5 leave 7.
    if (end > m_data.size())
        m_data.resize(end);
    std::copy_n(data, count, m_data.data() + m_position);
    m_position = end;
}

QByteArray TMemoryStream::ReadToEnd()
{
    QByteArray rest = m_data.mid(m_position);
    m_position = m_data.size();
    return rest;
}

void TMemoryStream::Clear()
{
    m_data.clear();
    m_position = 0;
}

qint32 Tag(const QObject *component)
{
    return component->property(tagProperty).toInt();
}

void SetTag(QObject *component, qint32 tag)
{
    component->setProperty(tagProperty, tag);
}
