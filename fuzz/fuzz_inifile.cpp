// SPDX-License-Identifier: MIT
// The settings file: any file, then one write, then reads. What was written reads back, every
// other key reads as before, and a refused write leaves the file's bytes as they were. Values
// with a line break or over 2047 characters are refused or read whole: outside this check.
#include "toolkit/FileNames.h"
#include "toolkit/IniFiles.h"
#include "toolkit/SysUtils.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// Both are set once in LLVMFuzzerInitialize and then shared by all runs of the process: one
// folder, one file in it, whose content WriteRaw replaces at the start of a run.
QByteArray g_folder;
QByteArray g_path;

// No read gives back a lone high surrogate: DecodeFileName escapes only U+DC80..U+DCFF.
const QString kMissing(QChar(0xD800));

void Check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "settings file: %s\n", what);
        std::abort();
    }
}

// O_TRUNC drops what the previous run left, so a run starts from its own bytes alone. A short
// write counts as a failure, while an empty fixture writes 0 bytes and passes.
void WriteRaw(const QByteArray &bytes)
{
    const int fd = ::open(g_path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size(),
          "fixture not written");
    ::close(fd);
}

QByteArray ReadRaw()
{
    QByteArray bytes;
    const int fd = ::open(g_path.constData(), O_RDONLY | O_CLOEXEC);
    // A write, refused or not, must leave a file that opens, so a failed open here is a finding
    // too.
    Check(fd >= 0, "file gone");
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, count);
    ::close(fd);
    return bytes;
}

// Names match whatever their case: after a write to PathImages, a probe for pathimages is expected
// to give the new value.
bool Same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Strips spaces and tabs only. The result is a view into the caller's bytes, so they must outlive
// it; a text made of blanks alone ends up empty, which is why isEmpty is tested before front and
// back.
QByteArrayView TrimmedBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// Section and key names that the file seems to hold: only to choose what to read, not an oracle.
QList<std::pair<QString, QString>> Probes(const QByteArray &bytes)
{
    QList<std::pair<QString, QString>> probes;
    QString section;
    for (const QByteArray &line : bytes.split('\n')) {
        const QByteArrayView text =
                TrimmedBlanks(QByteArrayView(line).chopped(line.endsWith('\r') ? 1 : 0));
        // For "[Options] x" the bracket closes at index 8, so 7 characters are taken from index 1
        // and the rest is ignored. As the text starts with '[', the index is at least 1 and the
        // length cannot go below 0.
        if (text.startsWith('[') && text.contains(']')) {
            section = DecodeFileName(TrimmedBlanks(text.sliced(1, text.indexOf(']') - 1)));
        } else if (text.contains('=')) {
            // The key ends at the first '=', so "a=b=c" probes "a". Keys ahead of any header get
            // the empty section.
            probes.append(
                    { section, DecodeFileName(TrimmedBlanks(text.first(text.indexOf('=')))) });
        }
        // Caps the cost of a run, since a probe is read once before the write and once after it.
        if (probes.size() >= 32)
            break;
    }
    return probes;
}

bool HasLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

bool HasOuterBlank(const QString &name)
{
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    return !name.isEmpty() && (blank(name.front()) || blank(name.back()));
}

// What the read would not give back as written: only these writes may be refused.
bool MayBeRefused(const QString &section, const QString &key, const QString &value)
{
    // By the parsing in Probes, the key "a=b" would come back as "a" and the section "x]y" as "x".
    // Blanks around a value are not on this list: such a write must succeed and read back with its
    // blanks.
    return HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || key.contains(u'=')
            || section.contains(u']') || HasOuterBlank(section) || HasOuterBlank(key)
            || key.startsWith(u';') || key.startsWith(u'[');
}

// The usual name lets the write often hit a key that the file already holds; up to 16 free bytes
// reach the odd names.
QString Name(FuzzedDataProvider &input, const char *usual)
{
    if (input.ConsumeBool())
        return QString::fromLatin1(usual);
    const std::string bytes = input.ConsumeRandomLengthString(16);
    return DecodeFileName(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // in memory where there is such a folder: each write waits for the disk otherwise
    char inMemory[] = "/dev/shm/fuzz_inifile-XXXXXX";
    char onDisk[] = "/tmp/fuzz_inifile-XXXXXX";
    // mkdtemp puts the final name into the array it is given, so both templates are writable
    // arrays, and g_folder keeps a copy after they go.
    const char *folder = ::mkdtemp(inMemory);
    if (!folder)
        folder = ::mkdtemp(onDisk);
    Check(folder != nullptr, "no temporary folder");
    g_folder = folder;
    g_path = g_folder + "/TForm1.ini";
    // The file goes first, because rmdir removes only an empty folder. The two globals were
    // constructed before this registration, so they still exist when the handler runs.
    std::atexit([] {
        ::unlink(g_path.constData());
        ::rmdir(g_folder.constData());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const QString section = Name(input, "Options");
    const QString key = Name(input, "PathImages");
    const std::string valueBytes = input.ConsumeRandomLengthString(64);
    const QString value =
            DecodeFileName(QByteArrayView(valueBytes.data(), qsizetype(valueBytes.size())));
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray before(rest.data(), qsizetype(rest.size()));

    WriteRaw(before);
    const QString fileName = DecodeFileName(g_path);
    QList<std::pair<QString, QString>> probes = Probes(before);
    // The written key is probed as well, so it is checked even if the file did not hold it.
    probes.append({ section, key });
    QList<QString> valuesBefore;
    {
        // This reader is gone before the writer is made. The kMissing default tells an absent key
        // from one with an empty value.
        const TIniFile ini(fileName);
        for (const auto &probe : probes)
            valuesBefore.append(ini.ReadString(probe.first, probe.second, kMissing));
    }

    TIniFile ini(fileName);
    bool refused = false;
    try {
        // Only EInOutError counts as a refusal; another exception leaves the function and ends the
        // run as a finding.
        ini.WriteString(section, key, value);
    } catch (const EInOutError &) {
        refused = true;
    }
    if (refused) {
        Check(MayBeRefused(section, key, value), "a sound write was refused");
        Check(ReadRaw() == before, "a refused write changed the file");
        return 0;
    }
    if (value.size() > 2047)
        return 0;
    // A new object does the reading, so the check rests on what a reader opened after the write
    // finds.
    const TIniFile next(fileName);
    const QString readBack = next.ReadString(section, key, kMissing);
    if (readBack != value)
        std::fprintf(stderr, "written %s\nread    %s\n",
                     EncodeFileName(value).toHex(' ').constData(),
                     EncodeFileName(readBack).toHex(' ').constData());
    Check(readBack == value, "the value written does not read back");
    // The same key may be probed twice without harm. One that matches the written name apart from
    // case must give the new value, the others what they gave before, including kMissing if they
    // were absent.
    for (qsizetype i = 0; i < probes.size(); ++i) {
        const bool written = Same(probes[i].first, section) && Same(probes[i].second, key);
        const QString now = next.ReadString(probes[i].first, probes[i].second, kMissing);
        Check(now == (written ? value : valuesBefore[i]), "another key changed");
    }
    return 0;
}
