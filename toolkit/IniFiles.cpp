// SPDX-License-Identifier: MIT
#include "toolkit/IniFiles.h"

#include "toolkit/FileDescriptor.h"
#include "toolkit/FileNames.h"
#include "toolkit/SysUtils.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const QByteArray Utf8Bom("\xEF\xBB\xBF");
const QByteArray Crlf("\r\n");

struct Line
{
    qsizetype start; // in the file's bytes
    qsizetype length; // without the line ending
    qsizetype ending; // 0, 1 or 2 bytes
};

enum class LineKind { Other, Section, Key };

// One line read by the profile rules.
struct ParsedLine
{
    LineKind kind = LineKind::Other;
    QString name; // the section's or the key's name
    qsizetype valueStart = 0; // for a key: offset of the byte after '=' in the line
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t';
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
            parsed.name = DecodeFileName(Trimmed(text.sliced(1, close - 1)));
            return parsed;
        }
    }
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return parsed;
    parsed.kind = LineKind::Key;
    parsed.name = DecodeFileName(Trimmed(line.first(equals)));
    parsed.valueStart = equals + 1;
    return parsed;
}

QString Unquoted(QByteArrayView value)
{
    value = Trimmed(value);
    if (value.size() > 1 && (value.front() == '"' || value.front() == '\'')
        && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return DecodeFileName(value);
}

bool IsQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

// The read trims blanks and removes one pair of matching quotes: a value that would lose either
// goes between double quotes, which the read removes again. Any other value is written as it is.
QByteArray EncodedValue(const QString &value)
{
    if (value.isEmpty())
        return QByteArray();
    const QChar first = value.front();
    const QChar last = value.back();
    const bool quoted = IsBlank(first) || IsBlank(last)
            || (value.size() > 1 && IsQuote(first) && first == last);
    const QByteArray bytes = EncodeFileName(value);
    return quoted ? '"' + bytes + '"' : bytes;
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

bool HasOuterBlank(const QString &name)
{
    return !name.isEmpty() && (IsBlank(name.front()) || IsBlank(name.back()));
}

// Names the read would trim, or a key line the read would take for a comment or a section.
bool ReadsBackAsAnotherName(const QString &section, const QString &key)
{
    return HasOuterBlank(section) || HasOuterBlank(key) || key.startsWith(u';')
            || key.startsWith(u'[');
}

// The whole file, or false when it is missing, unreadable or not a regular file: a pipe or a
// device in its place would hang the read or fill the memory. The owner is checked on the file
// opened, so that nothing can be swapped in between the check and the read.
bool ReadWholeFile(const QByteArray &path, QByteArray &bytes,
                   TIniFile::Source source = TIniFile::Source::AnyFile)
{
    const bool ownOnly = source == TIniFile::Source::OwnFileOnly;
    const FileDescriptor file(::open(
            path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (ownOnly ? O_NOFOLLOW : 0)));
    struct stat status
    {
    };
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (ownOnly && status.st_uid != ::geteuid())
        return false;
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(file.Get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        bytes.append(buffer, count);
    }
}

bool WriteAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count =
                ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

// Writes a new file beside the old one and renames it over it: a reader never sees the file half
// written, and a failure leaves the old one as it was. The new file keeps the old one's mode.
bool ReplaceFile(const QByteArray &path, const QByteArray &bytes, const struct stat *existing)
{
    const int mode = existing ? int(existing->st_mode & 07777) : 0666;
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = path + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    FileDescriptor file(fd);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, bytes) && (!existing || ::fchmod(fd, mode_t(mode)) == 0)
            && ::fsync(fd) == 0 && file.Close()
            && ::rename(temporary.constData(), path.constData()) == 0;
    if (!written)
        ::unlink(temporary.constData());
    return written;
}

// Makes each missing folder above path, private to the user; false when one cannot be made or
// something other than a folder stands in the way.
bool MakeParentFolders(const QByteArray &path)
{
    for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1)) {
        const QByteArray folder = path.left(slash);
        if (::mkdir(folder.constData(), 0700) == 0)
            continue;
        struct stat status
        {
        };
        if (errno != EEXIST || ::stat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            return false;
    }
    return true;
}

} // namespace

TIniFile::TIniFile(const QString &fileName, Source source) : m_fileName(fileName), m_source(source)
{
}

QString TIniFile::ReadString(const QString &section, const QString &key,
                             const QString &defaultValue) const
{
    QByteArray bytes;
    if (!ReadWholeFile(EncodeFileName(m_fileName), bytes, m_source))
        return defaultValue;
    bool inSection = false;
    bool sectionSeen = false;
    for (const Line &line : SplitLines(bytes, BomLength(bytes))) {
        const QByteArrayView text = LineText(bytes, line);
        const ParsedLine parsed = Parse(text);
        if (parsed.kind == LineKind::Section) {
            if (sectionSeen)
                break; // only the first section of that name counts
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
    // a line break would add lines of its own; '=' in a key or ']' in a section would read back as
    // something else
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || key.contains(u'=')
        || section.contains(u']') || ReadsBackAsAnotherName(section, key))
        throw EInOutError(failure);

    QByteArray path = EncodeFileName(m_fileName);
    QByteArray bytes;
    struct stat existing
    {
    };
    const bool exists = ::stat(path.constData(), &existing) == 0;
    if (!exists && errno != ENOENT)
        throw EInOutError(failure);
    if (exists) {
        if (!S_ISREG(existing.st_mode) || !ReadWholeFile(path, bytes))
            throw EInOutError(failure);
        // through a symbolic link, the file it names is replaced and the link kept
        char resolved[PATH_MAX];
        if (::realpath(path.constData(), resolved))
            path = resolved;
    }

    const QByteArray encodedValue = EncodedValue(value);
    const QByteArray keyLine = EncodeFileName(key) + '=' + encodedValue;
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
        output.append(encodedValue);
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
        output.append('[' + EncodeFileName(section) + ']' + ending + keyLine + ending);
    }

    if ((!exists && !MakeParentFolders(path))
        || !ReplaceFile(path, output, exists ? &existing : nullptr))
        throw EInOutError(failure);
}
