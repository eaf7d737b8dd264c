// SPDX-License-Identifier: MIT
#include "toolkit/FileNames.h"

#include <QStringList>

#include <pwd.h>
#include <unistd.h>

namespace {

// Converts file names between the system's bytes and QString without loss, and makes typed paths
// absolute by text alone. Decoding asks DecodeUtf8Sequence for one sequence at a time and adds a
// byte it rejects to this base, so 0xE9 becomes U+DCE9. Encoding finds those lone surrogates and
// subtracts the base again. The two cannot be confused with real text, because DecodeUtf8Sequence
// refuses surrogates written as UTF-8.
constexpr char16_t EscapeBase = 0xDC00;

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

QString HomeFolder()
{
    const QByteArray home = qgetenv("HOME");
    // An empty HOME counts as unset, so the password database is asked next.
    if (!home.isEmpty())
        return DecodeFileName(home);
    const passwd *user = getpwuid(getuid());
    return user && user->pw_dir ? DecodeFileName(user->pw_dir) : QStringLiteral("/");
}

} // namespace

int DecodeUtf8Sequence(const unsigned char *bytes, qsizetype available, char32_t &codePoint)
{
    const unsigned char lead = bytes[0];
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    int length = 0;
    // These bounds apply to the second byte alone. A narrower range after E0 or F0 refuses
    // overlong forms, after ED surrogates, and after F4 code points past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so that a sequence cut short is never read past its end.
    if (available < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if (!IsContinuation(bytes[i]))
            return 0;
    }
    // The shift leaves the lead byte's payload bits: for C3 A9, 0xC3 & 0x1F is 3, then (3 << 6) |
    // 0x29 gives U+00E9.
    codePoint = lead & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i)
        codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
    return length;
}

QString DecodeFileName(QByteArrayView bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype plain = 0;
    while (plain < size && data[plain] < 0x80)
        ++plain;
    if (plain == size)
        return QString::fromLatin1(bytes.data(), size);

    QString name;
    name.reserve(size);
    name.append(QLatin1StringView(bytes.data(), plain));
    qsizetype i = plain;
    while (i < size) {
        if (data[i] < 0x80) {
            name.append(QChar(char16_t(data[i])));
            ++i;
            continue;
        }
        // decoded here: QString::fromUtf8 would drop a U+FEFF it takes for a byte-order mark
        char32_t codePoint = 0;
        const int length = DecodeUtf8Sequence(data + i, size - i, codePoint);
        if (length == 0) {
            // Only the rejected byte is consumed, so a valid character right after it is still
            // decoded. ASCII was handled above, hence escapes start at U+DC80.
            name.append(QChar(char16_t(EscapeBase + data[i])));
            ++i;
            continue;
        }
        const QChar units[2] = { QChar::highSurrogate(codePoint), QChar::lowSurrogate(codePoint) };
        if (QChar::requiresSurrogates(codePoint))
            name.append(units, 2);
        else
            name.append(QChar(char16_t(codePoint)));
        i += length;
    }
    return name;
}

QByteArray EncodeFileName(const QString &name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    const qsizetype size = name.size();
    qsizetype runStart = 0;
    // Text between two escapes is converted in one piece, which keeps surrogate pairs together.
    const auto flushRun = [&](qsizetype end) {
        if (end > runStart)
            bytes.append(QStringView(name).sliced(runStart, end - runStart).toUtf8());
    };
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = name.at(i).unicode();
        // A pair is skipped whole, since its low half may fall in the escape range: U+1F480 is
        // D83D DC80, and that DC80 is no escaped byte.
        if (QChar::isHighSurrogate(unit) && i + 1 < size
            && QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        if (unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF) {
            flushRun(i);
            bytes.append(char(unit - EscapeBase));
            runStart = i + 1;
        }
    }
    flushRun(size);
    return bytes;
}

QString ResolveTypedPath(const QString &typed, const QString &base)
{
    if (typed.isEmpty())
        return QString();
    QString path = typed;
    // Only the user's own home is expanded; "~name" is an ordinary relative name.
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
        path = HomeFolder() + typed.mid(1);
    if (!path.startsWith(QLatin1Char('/')))
        path = base + QLatin1Char('/') + path;
    QStringList kept;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String("..")) {
            if (!kept.isEmpty()) // "/.." is "/"
                kept.removeLast();
        } else if (part != QLatin1String("."))
            kept.append(part);
    }
    // With nothing kept this is "/". The leading slash is added whatever the base was, so `base`
    // must be absolute.
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}
