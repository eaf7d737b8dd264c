#include "toolkit/IniFiles.h"

#include "toolkit/SysUtils.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <vector>

namespace {

const QByteArray Utf8Bom("\xEF\xBB\xBF");
const QByteArray Crlf("\r\n");

struct Line
{
    qsizetype start;     // in the file's bytes
    qsizetype length;    // without the line ending
    qsizetype ending;    // 0, 1 or 2 bytes
};

enum class LineKind { Other, Section, Key };

// One line read by the profile rules.
struct ParsedLine
{
    LineKind kind = LineKind::Other;
    QString name;             // the section's or the key's name
    qsizetype valueStart = 0; // for a key: offset of the byte after '=' in the line
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView Trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && IsBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && IsBlank(text.back()))
        text.chop(1);
    return text;
}

std::vector<Line> SplitLines(const QByteArray &bytes, qsizetype from)
{
    std::vector<Line> lines;
    qsizetype start = from;
    const qsizetype size = bytes.size();
    for (qsizetype i = from; i < size; ++i) {
        const char c = bytes.at(i);
        if (c != '\r' && c != '\n')
            continue;
        const qsizetype ending = c == '\r' && i + 1 < size && bytes.at(i + 1) == '\n' ? 2 : 1;
        lines.push_back({ start, i - start, ending });
        i += ending - 1;
        start = i + 1;
    }
    if (start < size)
        lines.push_back({ start, size - start, 0 });
    return lines;
}

ParsedLine Parse(QByteArrayView line)
{
    ParsedLine parsed;
    const QByteArrayView text = Trimmed(line);
    if (text.isEmpty() || text.front() == ';')
        return parsed;
    if (text.front() == '[') {
        const qsizetype close = text.indexOf(']');
        if (close > 0) {
            parsed.kind = LineKind::Section;
            parsed.name = QString::fromUtf8(Trimmed(text.sliced(1, close - 1)));
            return parsed;
        }
    }
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return parsed;
    parsed.kind = LineKind::Key;
    parsed.name = QString::fromUtf8(Trimmed(line.first(equals)));
    parsed.valueStart = equals + 1;
    return parsed;
}

QString Unquoted(QByteArrayView value)
{
    value = Trimmed(value);
    if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return QString::fromUtf8(value);
}

bool Same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

qsizetype BomLength(const QByteArray &bytes)
{
    return bytes.startsWith(Utf8Bom) ? Utf8Bom.size() : 0;
}

QByteArrayView LineText(const QByteArray &bytes, const Line &line)
{
    return QByteArrayView(bytes).sliced(line.start, line.length);
}

QByteArrayView LineEnding(const QByteArray &bytes, const Line &line)
{
    return QByteArrayView(bytes).sliced(line.start + line.length, line.ending);
}

bool HasLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

} // namespace

TIniFile::TIniFile(const QString &fileName) : m_fileName(fileName) { }

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    // A pipe or a device in its place would hang the read or fill the memory.
    if (!QFileInfo(m_fileName).isFile())
        return defaultValue;
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly))
        return defaultValue;
    const QByteArray bytes = file.readAll();
    bool inSection = false;
    bool sectionSeen = false;
    for (const Line &line : SplitLines(bytes, BomLength(bytes))) {
        const QByteArrayView text = LineText(bytes, line);
        const ParsedLine parsed = Parse(text);
        if (parsed.kind == LineKind::Section) {
            if (sectionSeen)
                break;   // only the first section of that name counts
            inSection = Same(parsed.name, section);
            sectionSeen = inSection;
        } else if (parsed.kind == LineKind::Key && inSection && Same(parsed.name, key)) {
            return Unquoted(text.sliced(parsed.valueStart));
        }
    }
    return defaultValue;
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    const QString failure = QStringLiteral("Impossible d'écrire dans %1").arg(m_fileName);
    // a line break would add lines of its own; '=' in a key or ']' in a section would read back as something else
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || key.contains(u'=')
        || section.contains(u']'))
        throw EInOutError(failure);

    QByteArray bytes;
    QFile existing(m_fileName);
    if (existing.exists()) {
        if (!QFileInfo(existing).isFile() || !existing.open(QIODevice::ReadOnly))
            throw EInOutError(failure);
        bytes = existing.readAll();
        existing.close();
    }

    const QByteArray keyLine = key.toUtf8() + '=' + value.toUtf8();
    const std::vector<Line> lines = SplitLines(bytes, BomLength(bytes));
    // added lines end like the file's last ended line, so that an LF file stays LF
    QByteArray ending = Crlf;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->ending != 0) {
            ending = LineEnding(bytes, *line).toByteArray();
            break;
        }
    }
    QByteArray output;
    output.reserve(bytes.size() + keyLine.size() + section.size() + 8);

    // the section's first line and the line after which a new key goes
    const Line *sectionLine = nullptr;
    const Line *anchor = nullptr;
    const Line *keyFound = nullptr;
    qsizetype valueStart = 0;
    for (const Line &line : lines) {
        const ParsedLine parsed = Parse(LineText(bytes, line));
        if (parsed.kind == LineKind::Section) {
            if (sectionLine)
                break;
            if (Same(parsed.name, section))
                sectionLine = anchor = &line;
        } else if (parsed.kind == LineKind::Key && sectionLine) {
            anchor = &line;
            if (Same(parsed.name, key)) {
                keyFound = &line;
                // "Key = value" stays spaced that way
                const QByteArrayView text = LineText(bytes, line);
                valueStart = parsed.valueStart;
                while (valueStart < text.size() && IsBlank(text.at(valueStart)))
                    ++valueStart;
                break;
            }
        }
    }

    if (keyFound) {
        output.append(bytes.constData(), keyFound->start + valueStart);
        output.append(value.toUtf8());
        output.append(bytes.constData() + keyFound->start + keyFound->length,
                      bytes.size() - keyFound->start - keyFound->length);
    } else if (anchor) {
        const qsizetype cut = anchor->start + anchor->length + anchor->ending;
        output.append(bytes.constData(), cut);
        if (anchor->ending == 0)
            output.append(ending);
        output.append(keyLine + ending);
        output.append(bytes.constData() + cut, bytes.size() - cut);
    } else {
        output = bytes;
        if (!lines.empty() && lines.back().ending == 0)
            output.append(ending);
        output.append('[' + section.toUtf8() + ']' + ending + keyLine + ending);
    }

    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(output) != output.size() || !file.commit())
        throw EInOutError(failure);
}
