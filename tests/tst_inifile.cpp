// SPDX-License-Identifier: MIT
#include "toolkit/FileNames.h"
#include "toolkit/IniFiles.h"
#include "toolkit/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads the raw bytes without text mode, so CR and LF reach the comparison unchanged. When the
// file can't be opened the result is a marker text, not an empty array, so a missing file can't
// pass for an empty one.
QByteArray ReadBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Creates the file or cuts an existing one to nothing before writing, again without translating
// line ends. By default a failing QVERIFY2 or QCOMPARE marks the test as failed but returns from
// this helper alone, so the calling test goes on with its next statement.
void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Turns the exception of a refused or failed write into a value that QCOMPARE can check. An empty
// string means that WriteString returned normally; an exception of another type is not caught here
// and reaches the caller.
QString WriteError(TIniFile &ini, const QString &section, const QString &key, const QString &value)
{
    try {
        ini.WriteString(section, key, value);
    } catch (const EInOutError &error) {
        return error.Message();
    }
    return QString();
}

} // namespace

// Tests TIniFile against real files in a temporary folder. Qt Test finds the private slots by
// name: a slot ending in _data fills a table, and the slot without that ending runs once for each
// row, with init() before each run. Expected results are mostly whole byte arrays, so a change in
// line ends, spelling or neighbouring lines shows up as a failure.
class TestIniFile : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void reads_data();
    void reads();
    void unreadableFileGivesDefault_data();
    void unreadableFileGivesDefault();
    void newFileBytes_data();
    void newFileBytes();
    void edits_data();
    void edits();
    void writtenValueReadsBack_data();
    void writtenValueReadsBack();
    void pathNotUtf8();
    void refusesWhatWouldNotReadBack_data();
    void refusesWhatWouldNotReadBack();
    void failedWrite_data();
    void failedWrite();
    void replacesTheFileWhole();
    void writeMakesMissingFoldersPrivate();
    void ownFileOnly_data();
    void ownFileOnly();

private:
    // Joins the name to the folder of the current run and creates nothing. It needs init() to have
    // run, since m_dir is null until then.
    QString Path(const QString &name) const { return m_dir->path() + u'/' + name; }

    // Owns the folder of the current run. Replacing the pointer destroys the previous
    // QTemporaryDir, which by default removes its folder and all that the last row left in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A fresh folder for each row lets the tests use fixed names such as edit.ini: no row finds a file
// written by the row before. If the check fails, Qt Test doesn't run the test function.
void TestIniFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Each row gives the file's bytes, the names asked for and the text that must come back. The rows
// fix the reading rules one at a time, so a failing row name points to the rule that was broken.
void TestIniFile::reads_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected"); // "default" when the default comes back

    QTest::newRow("plain value with backslashes")
            << QByteArray("[Options]\r\nPathImages=C:\\Photos\\2024\r\n") << "Options"
            << "PathImages"
            << "C:\\Photos\\2024";
    QTest::newRow("section and key in other case")
            << QByteArray("[OPTIONS]\r\npathimages=x\r\n") << "Options"
            << "PathImages"
            << "x";
    // Spaces and tabs are trimmed on both sides of the key and of the value, while the blank
    // within the value stays: the text after the equals sign comes back as /a b.
    QTest::newRow("blanks around key and value")
            << QByteArray("[Options]\r\n \tPathImages \t=\t /a b \t\r\n") << "Options"
            << "PathImages"
            << "/a b";
    QTest::newRow("blanks inside the section brackets")
            << QByteArray(" [ Options ] \r\nK=v\r\n") << "Options"
            << "K"
            << "v";
    QTest::newRow("key with an inner space")
            << QByteArray("[Options]\r\nPath Images=x\r\n") << "Options"
            << "Path Images"
            << "x";
    // Quotes are how a value keeps its outer blanks: the pair goes and the two blanks on each side
    // of x stay, so there must be no second trim after the quotes are removed.
    QTest::newRow("double quotes removed")
            << QByteArray("[Options]\r\nK=\"  x  \"\r\n") << "Options"
            << "K"
            << "  x  ";
    QTest::newRow("single quotes removed") << QByteArray("[Options]\r\nK='x'\r\n") << "Options"
                                           << "K"
                                           << "x";
    // Fixes the order of the steps: blanks outside the quotes are trimmed first, and only then are
    // the quotes the first and last characters and can be removed as a pair.
    QTest::newRow("quotes around blanks") << QByteArray("[Options]\r\nK= \"x\" \r\n") << "Options"
                                          << "K"
                                          << "x";
    // With one character, the first and the last are the same quote. Removing a pair therefore
    // needs a length of at least two, or this value would be lost.
    QTest::newRow("lone quote kept") << QByteArray("[Options]\r\nK=\"\r\n") << "Options"
                                     << "K"
                                     << "\"";
    QTest::newRow("empty quotes give empty") << QByteArray("[Options]\r\nK=\"\"\r\n") << "Options"
                                             << "K"
                                             << "";
    QTest::newRow("mismatched quotes kept") << QByteArray("[Options]\r\nK=\"x'\r\n") << "Options"
                                            << "K"
                                            << "\"x'";
    // Removal is done once, not repeated: of the two quotes on each side one remains. The write
    // relies on this when it wraps a value that already has quotes at both ends.
    QTest::newRow("one pair only removed")
            << QByteArray("[Options]\r\nK=\"\"x\"\"\r\n") << "Options"
            << "K"
            << "\"x\"";
    QTest::newRow("inner quotes kept") << QByteArray("[Options]\r\nK=a \"b\" c\r\n") << "Options"
                                       << "K"
                                       << "a \"b\" c";
    // A key that is present with nothing after the equals sign gives an empty string; the default
    // is for a key that isn't found.
    QTest::newRow("empty value is not the default")
            << QByteArray("[Options]\r\nK=\r\n") << "Options"
            << "K"
            << "";
    // The line is split at its first equals sign, so K=a=b gives the key K and the value a=b.
    QTest::newRow("equals sign in the value") << QByteArray("[Options]\r\nK=a=b\r\n") << "Options"
                                              << "K"
                                              << "a=b";
    // A semicolon makes a comment only as the first character of a line that isn't blank. The rows
    // below show it indented, inside a value and inside a key, where it is plain text.
    QTest::newRow("comment line skipped")
            << QByteArray("[Options]\r\n;K=commented\r\nK=real\r\n") << "Options"
            << "K"
            << "real";
    QTest::newRow("indented comment") << QByteArray("[Options]\r\n \t;K=commented\r\n") << "Options"
                                      << "K"
                                      << "default";
    QTest::newRow("semicolon later is literal")
            << QByteArray("[Options]\r\nK=a;b ; c\r\n") << "Options"
            << "K"
            << "a;b ; c";
    QTest::newRow("semicolon in the key is literal")
            << QByteArray("[Options]\r\nK;x=1\r\n") << "Options"
            << "K;x"
            << "1";
    // The second key is spelled k, so the two are duplicates only because case is ignored. The
    // first in file order gives the value.
    QTest::newRow("first key wins") << QByteArray("[Options]\r\nK=1\r\nk=2\r\n") << "Options"
                                    << "K"
                                    << "1";
    QTest::newRow("first section wins")
            << QByteArray("[Options]\r\nK=1\r\n[options]\r\nK=2\r\n") << "Options"
            << "K"
            << "1";
    // The search is confined to the first section that matches. K exists in the second [Options],
    // yet the default comes back, so sections of the same name are not merged.
    QTest::newRow("later section of the same name ignored")
            << QByteArray("[Options]\r\nA=1\r\n[Options]\r\nK=2\r\n") << "Options"
            << "K"
            << "default";
    QTest::newRow("key of another section")
            << QByteArray("[Other]\r\nK=x\r\n[Options]\r\nA=1\r\n") << "Options"
            << "K"
            << "default";
    QTest::newRow("section after another")
            << QByteArray("[Other]\r\nK=x\r\n[Options]\r\nK=y\r\n") << "Options"
            << "K"
            << "y";
    // A key above the first header belongs to no section and can't be found through one.
    QTest::newRow("lines before the first section")
            << QByteArray("K=early\r\n[Options]\r\nA=1\r\n") << "Options"
            << "K"
            << "default";
    QTest::newRow("LF endings") << QByteArray("[Options]\nA=1\nK=lf\n") << "Options"
                                << "K"
                                << "lf";
    QTest::newRow("CR endings") << QByteArray("[Options]\rA=1\rK=cr\r") << "Options"
                                << "K"
                                << "cr";
    // One file with CR, CRLF and LF, an empty line in between and a last line with no ending. CRLF
    // has to count as one break, and the last line is read although nothing closes it.
    QTest::newRow("mixed endings") << QByteArray("[Options]\rA=1\r\n\nK=mixed") << "Options"
                                   << "K"
                                   << "mixed";
    // The three bytes of the mark stand before the bracket. Unless they are skipped, the first
    // line doesn't begin with a bracket and the section isn't found.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[Options]\r\nK=x\r\n") << "Options"
                                     << "K"
                                     << "x";
    // Ignoring case must also work outside ASCII: É in the name asked for matches é in the file.
    QTest::newRow("UTF-8 text") << QByteArray("[Réglages]\r\nDossier=/photos/Été à Noël\r\n")
                                << "RÉGLAGES"
                                << "dossier"
                                << "/photos/Été à Noël";
    QTest::newRow("line without equals sign is no key")
            << QByteArray("[Options]\r\nK\r\n") << "Options"
            << "K"
            << "default";
    // Without its closing bracket, [Other starts no section, so K on the next line still belongs
    // to Options.
    QTest::newRow("unclosed bracket is no section")
            << QByteArray("[Options]\r\n[Other\r\nK=x\r\n") << "Options"
            << "K"
            << "x";
    QTest::newRow("missing key") << QByteArray("[Options]\r\nA=1\r\n") << "Options"
                                 << "K"
                                 << "default";
    QTest::newRow("missing section") << QByteArray("[Other]\r\nK=1\r\n") << "Options"
                                     << "K"
                                     << "default";
    QTest::newRow("empty file") << QByteArray() << "Options"
                                << "K"
                                << "default";
}

// The object is built after the file is written and is const, so reading needs no change to it.
// FileName() must give back the path just as it was passed in.
void TestIniFile::reads()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    const QString path = Path(QStringLiteral("read.ini"));
    WriteBytes(path, content);
    const TIniFile ini(path);
    QCOMPARE(ini.FileName(), path);
    // The control character keeps the fallback apart from every text in the table, so a default
    // can't be mistaken for a value read from the file. The space after it matters: the letters d,
    // e, f and a are hex digits and would otherwise become part of the escape.
    const QString fallback = QStringLiteral("\x01 default");
    const QString value = ini.ReadString(section, key, fallback);
    // The word default in the table stands for the fallback above; any other expected text is
    // compared as it is.
    QCOMPARE(value, expected == u"default" ? fallback : expected);
}

// Missing files, a folder and two special files must all end in the default, with no exception.
// The last two also test that the read comes back at all: opening a pipe can wait for a writer,
// and /dev/zero has no end.
void TestIniFile::unreadableFileGivesDefault_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing file") << "none.ini";
    QTest::newRow("missing folder") << "none/none.ini";
    QTest::newRow("a folder") << "folder.ini";
    QTest::newRow("a named pipe") << "pipe.ini";
    QTest::newRow("a link to an endless device") << "zero.ini";
}

// The folder, the pipe and the link are made for every row, though a row uses one of them at most.
// The names none.ini and none/none.ini are not created, which is what their rows need.
void TestIniFile::unreadableFileGivesDefault()
{
    QFETCH(QString, name);
    QVERIFY(QDir().mkpath(Path(QStringLiteral("folder.ini"))));
    QCOMPARE(::mkfifo(QFile::encodeName(Path(QStringLiteral("pipe.ini"))).constData(), 0600), 0);
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), Path(QStringLiteral("zero.ini"))));
    const TIniFile ini(Path(name));
    QCOMPARE(ini.ReadString(QStringLiteral("Options"), QStringLiteral("PathImages"),
                            QStringLiteral("/défaut")),
             QStringLiteral("/défaut"));
}

// Rows for a file that doesn't exist yet. The result is one header and one key line, both ended by
// CRLF, with no blanks around the equals sign.
void TestIniFile::newFileBytes_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("folder setting")
            << "Options"
            << "PathImages"
            << "/home/me/Photos" << QByteArray("[Options]\r\nPathImages=/home/me/Photos\r\n");
    // Backslashes are not escaped or doubled. The value holds quotes but begins with C and ends
    // with a backslash, so the read would remove nothing and no outer quotes are added.
    QTest::newRow("backslashes and quotes as they are")
            << "Options"
            << "PathImages"
            << "C:\\Photos \"x\"\\" << QByteArray("[Options]\r\nPathImages=C:\\Photos \"x\"\\\r\n");
    QTest::newRow("UTF-8") << "Réglages"
                           << "Clé"
                           << "Été à Noël" << QByteArray("[Réglages]\r\nClé=Été à Noël\r\n");
    QTest::newRow("empty value") << "Options"
                                 << "PathImages"
                                 << "" << QByteArray("[Options]\r\nPathImages=\r\n");
    // quoted only where the read would otherwise lose something
    QTest::newRow("blanks at both ends quoted")
            << "Options"
            << "PathImages"
            << "  x  " << QByteArray("[Options]\r\nPathImages=\"  x  \"\r\n");
    QTest::newRow("trailing blank quoted")
            << "Options"
            << "PathImages"
            << "/Photos 2024 " << QByteArray("[Options]\r\nPathImages=\"/Photos 2024 \"\r\n");
    QTest::newRow("leading tab quoted")
            << "Options"
            << "PathImages"
            << "\t/p" << QByteArray("[Options]\r\nPathImages=\"\t/p\"\r\n");
    // Written bare, the read would remove these quotes as its pair. With one more pair around them
    // the line holds two quotes on each side, and the read takes off just the added one.
    QTest::newRow("double quotes at both ends quoted")
            << "Options"
            << "PathImages"
            << "\"/p\"" << QByteArray("[Options]\r\nPathImages=\"\"/p\"\"\r\n");
    // The added pair is made of double quotes even when the value's own are single. The read then
    // removes the double ones and leaves the single ones.
    QTest::newRow("single quotes at both ends quoted")
            << "Options"
            << "PathImages"
            << "'/p'" << QByteArray("[Options]\r\nPathImages=\"'/p'\"\r\n");
    QTest::newRow("mismatched quotes as they are")
            << "Options"
            << "PathImages"
            << "\"/p'" << QByteArray("[Options]\r\nPathImages=\"/p'\r\n");
    // One quote alone isn't a pair for the read, so it can be written without more quotes around
    // it.
    QTest::newRow("lone quote as it is") << "Options"
                                         << "PathImages"
                                         << "\"" << QByteArray("[Options]\r\nPathImages=\"\r\n");
    QTest::newRow("inner blanks as they are")
            << "Options"
            << "PathImages"
            << "/a b/c d" << QByteArray("[Options]\r\nPathImages=/a b/c d\r\n");
    // a name from an old archive: its own bytes, not U+FFFD
    QTest::newRow("Latin-1 folder as its bytes")
            << "Options"
            << "PathImages" << DecodeFileName("/photos/\xe9t\xe9")
            << QByteArray("[Options]\r\nPathImages=/photos/\xe9t\xe9\r\n");
}

// Besides the bytes, the folder listing must show new.ini and nothing else, so a write may not
// leave a visible helper file behind.
void TestIniFile::newFileBytes()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);

    const QString path = Path(QStringLiteral("new.ini"));
    TIniFile ini(path);
    ini.WriteString(section, key, value);
    QCOMPARE(ReadBytes(path), expected);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList { "new.ini" });
}

// Each row gives the whole file before and after one write. The expected bytes differ only around
// the value or the added lines; comments, blank lines, spelling and line ends elsewhere must come
// through unchanged.
void TestIniFile::edits_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // The file says [options] and PATHIMAGES while the call says Options and PathImages. The names
    // match without regard to case, and the file's own spelling stays.
    QTest::newRow("replaced in place, spelling and neighbours kept")
            << QByteArray("; settings\r\n[options]\r\nFirst = "
                          "1\r\nPATHIMAGES=old\r\nOther=2\r\n\r\n[More]\r\nX=y\r\n")
            << "Options"
            << "PathImages"
            << "/new"
            << QByteArray("; settings\r\n[options]\r\nFirst = "
                          "1\r\nPATHIMAGES=/new\r\nOther=2\r\n\r\n[More]\r\nX=y\r\n");
    QTest::newRow("replaced in place by a quoted value")
            << QByteArray("[Options]\r\nK = old\r\nB=2\r\n") << "Options"
            << "K"
            << " new " << QByteArray("[Options]\r\nK = \" new \"\r\nB=2\r\n");
    // The line is kept up to the first character of the value, here the indent, the tab and the
    // blank after the equals sign. What follows is replaced up to the line end, so the two blanks
    // after the old value go.
    QTest::newRow("blanks before the value kept")
            << QByteArray("[Options]\r\n  K \t= old value  \r\n") << "Options"
            << "K"
            << "new" << QByteArray("[Options]\r\n  K \t= new\r\n");
    // The changed line keeps its lone CR while its neighbours keep LF and CRLF: line ends belong
    // to single lines and are not made uniform by a write.
    QTest::newRow("each line keeps its ending")
            << QByteArray("[Options]\nA=1\r\nK=old\rB=2\n") << "Options"
            << "K"
            << "new" << QByteArray("[Options]\nA=1\r\nK=new\rB=2\n");
    QTest::newRow("last line without ending") << QByteArray("[Options]\r\nK=old") << "Options"
                                              << "K"
                                              << "new" << QByteArray("[Options]\r\nK=new");
    QTest::newRow("first of two keys replaced")
            << QByteArray("[Options]\r\nK=1\r\nK=2\r\n") << "Options"
            << "K"
            << "3" << QByteArray("[Options]\r\nK=3\r\nK=2\r\n");
    // K exists in the second [Options], but the read looks only in the first. The write must add
    // it there; changing the second one to 3 would leave the read returning its default.
    QTest::newRow("first of two sections edited")
            << QByteArray("[Options]\r\nA=1\r\n[Options]\r\nK=2\r\n") << "Options"
            << "K"
            << "3" << QByteArray("[Options]\r\nA=1\r\nK=3\r\n[Options]\r\nK=2\r\n");
    // The new key goes straight after A=1 and not at the end of the section, so the empty line and
    // the note stay together in front of [Other].
    QTest::newRow("added after the last key of its section")
            << QByteArray("[Options]\r\nA=1\r\n\r\n;note\r\n[Other]\r\nB=2\r\n") << "Options"
            << "K"
            << "v" << QByteArray("[Options]\r\nA=1\r\nK=v\r\n\r\n;note\r\n[Other]\r\nB=2\r\n");
    // The commented K doesn't count as a key. With no key to follow, the new line goes directly
    // below the header, above the comment.
    QTest::newRow("added under a section with no key")
            << QByteArray("[Options]\r\n;K=commented\r\n[Other]\r\n") << "Options"
            << "K"
            << "v" << QByteArray("[Options]\r\nK=v\r\n;K=commented\r\n[Other]\r\n");
    QTest::newRow("added line follows LF endings") << QByteArray("[Options]\nA=1\n") << "Options"
                                                   << "K"
                                                   << "v" << QByteArray("[Options]\nA=1\nK=v\n");
    // The last line has to get an ending before the new one is added, or the result would be the
    // single line A=1K=v. The added line is ended as well, unlike a replaced last line, which
    // stays without an ending.
    QTest::newRow("added after a last line without ending")
            << QByteArray("[Options]\r\nA=1") << "Options"
            << "K"
            << "v" << QByteArray("[Options]\r\nA=1\r\nK=v\r\n");
    QTest::newRow("section appended at the end")
            << QByteArray("top=1\r\n[Other]\r\nB=2\r\n") << "Options"
            << "K"
            << "v" << QByteArray("top=1\r\n[Other]\r\nB=2\r\n[Options]\r\nK=v\r\n");
    QTest::newRow("section appended after a last line without ending")
            << QByteArray("[Other]\r\nB=2") << "Options"
            << "K"
            << "v" << QByteArray("[Other]\r\nB=2\r\n[Options]\r\nK=v\r\n");
    // The write agrees with the read that a key above any header isn't in the section: K=early is
    // left alone and a new section is appended.
    QTest::newRow("key before any section is not the key")
            << QByteArray("K=early\r\n") << "Options"
            << "K"
            << "v" << QByteArray("K=early\r\n[Options]\r\nK=v\r\n");
    QTest::newRow("byte-order mark kept")
            << QByteArray("\xEF\xBB\xBF[Options]\r\nK=old\r\n") << "Options"
            << "K"
            << "new" << QByteArray("\xEF\xBB\xBF[Options]\r\nK=new\r\n");
    QTest::newRow("empty existing file") << QByteArray() << "Options"
                                         << "PathImages"
                                         << "/p" << QByteArray("[Options]\r\nPathImages=/p\r\n");
    // The two E9 bytes are not valid UTF-8. Decoding the whole file and encoding it again would
    // replace them, so lines that aren't edited have to be carried over as bytes.
    QTest::newRow("bytes that are not UTF-8 kept")
            << QByteArray("[Options]\r\nA=\xE9t\xE9\r\nK=old\r\n") << "Options"
            << "K"
            << "new" << QByteArray("[Options]\r\nA=\xE9t\xE9\r\nK=new\r\n");
}

// Checks the bytes first and then reads through the same object, which must see its own write.
// None of the rows writes the word default, so a key that wasn't found can't pass.
void TestIniFile::edits()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    const QString path = Path(QStringLiteral("edit.ini"));
    WriteBytes(path, before);
    TIniFile ini(path);
    ini.WriteString(section, key, value);
    QCOMPARE(ReadBytes(path), after);
    QCOMPARE(ini.ReadString(section, key, QStringLiteral("default")), value);
}

// Values that a careless write or read would change: characters with a meaning in the format,
// blanks and quotes at the ends, and bytes that aren't UTF-8. Here it is the value read back that
// counts, not how it is stored.
void TestIniFile::writtenValueReadsBack_data()
{
    QTest::addColumn<QString>("value");

    QTest::newRow("backslashes") << "C:\\Photos";
    QTest::newRow("semicolon") << "/a;b";
    QTest::newRow("equals sign") << "/a=b";
    QTest::newRow("brackets") << "[x]";
    QTest::newRow("trailing blank") << "/home/me/Photos 2024 ";
    QTest::newRow("leading blank") << " /Photos";
    QTest::newRow("blanks at both ends") << "  /a b  ";
    QTest::newRow("tabs at both ends") << "\t/a\t";
    QTest::newRow("only blanks") << " \t ";
    QTest::newRow("surrounding double quotes") << "\"/a\"";
    QTest::newRow("surrounding single quotes") << "'/a'";
    // Written bare, two quotes would read as an empty string. Wrapped once they become four, and
    // the read takes off the outer two.
    QTest::newRow("two quotes") << "\"\"";
    QTest::newRow("quotes and blanks") << " \"/a\" ";
    QTest::newRow("quote at one end") << "\"/a";
    QTest::newRow("lone quote") << "'";
    QTest::newRow("inner quotes") << "/a \"b\" c";
    QTest::newRow("Latin-1 bytes") << DecodeFileName("/photos/caf\xe9");
    QTest::newRow("Latin-1 bytes and a trailing blank") << DecodeFileName("/photos/\xe9t\xe9 ");
    // Mixes a valid two-byte é, a lead byte with nothing valid after it, and two bytes that can't
    // occur in UTF-8. The valid part mustn't hide the broken ones.
    QTest::newRow("invalid UTF-8 beside valid") << DecodeFileName("/\xc3\xa9/\xc3/\xff\xfe");
    // 3000 letters and one blank make 3001 characters. A read that stops early loses the end, and
    // with it the closing quote that protects the blank.
    QTest::newRow("over 2047 characters, blank at the end") << QString(3000, u'x') + u' ';
}

// Through a new TIniFile, as the next start reads it.
void TestIniFile::writtenValueReadsBack()
{
    QFETCH(QString, value);

    TIniFile ini(Path(QStringLiteral("back.ini")));
    ini.WriteString(QStringLiteral("Options"), QStringLiteral("PathImages"), value);
    // The second write edits the file that the first one made. The first value must therefore
    // survive both the trip through the file and a later change beside it.
    ini.WriteString(QStringLiteral("Options"), QStringLiteral("Next"), QStringLiteral("1"));
    const TIniFile next(Path(QStringLiteral("back.ini")));
    QCOMPARE(next.ReadString(QStringLiteral("Options"), QStringLiteral("PathImages"), QString()),
             value);
    QCOMPARE(next.ReadString(QStringLiteral("Options"), QStringLiteral("Next"), QString()),
             QStringLiteral("1"));
}

// The settings file's own path may hold bytes that are not UTF-8 (TEMP in an old folder).
void TestIniFile::pathNotUtf8()
{
    // The path is put together as bytes, because the lone E9 has no plain QString form;
    // DecodeFileName then gives the form that TIniFile takes.
    const QByteArray path = EncodeFileName(m_dir->path()) + "/r\xe9glages.ini";
    TIniFile ini(DecodeFileName(path));
    ini.WriteString(QStringLiteral("Options"), QStringLiteral("PathImages"), QStringLiteral("/p"));
    struct stat status
    {
    };
    // Asks the system for the file by its raw bytes. Reading back alone wouldn't do: if write and
    // read both altered the name in the same way, they would still agree with each other.
    QCOMPARE(::stat(path.constData(), &status), 0);
    QCOMPARE(
            TIniFile(DecodeFileName(path))
                    .ReadString(QStringLiteral("Options"), QStringLiteral("PathImages"), QString()),
            QStringLiteral("/p"));
}

// Names and values that can't be stored on one line and come back the same. No quoting helps here,
// so WriteString has to throw and leave the file alone.
void TestIniFile::refusesWhatWouldNotReadBack_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // Written as it is, this value would end its line after /a and add a section [Evil] with a key
    // of its own to the file.
    QTest::newRow("LF in value") << "Options"
                                 << "PathImages"
                                 << "/a\n[Evil]\nK=v";
    QTest::newRow("CR in value") << "Options"
                                 << "PathImages"
                                 << "/a\rK=v";
    QTest::newRow("CRLF at end of value") << "Options"
                                          << "PathImages"
                                          << "/a\r\n";
    QTest::newRow("line break in key") << "Options"
                                       << "Path\nImages"
                                       << "/a";
    QTest::newRow("line break in section") << "Opt\r\nions"
                                           << "PathImages"
                                           << "/a";
    // The line would be Path=Images=/a, and since the first equals sign splits it, the read would
    // find the key Path with the value Images=/a.
    QTest::newRow("equals sign in key") << "Options"
                                        << "Path=Images"
                                        << "/a";
    QTest::newRow("closing bracket in section") << "Opt]ions"
                                                << "PathImages"
                                                << "/a";
    // the read trims names and takes these lines for a comment or a section
    QTest::newRow("blank before the key") << "Options"
                                          << " PathImages"
                                          << "/a";
    QTest::newRow("tab after the key") << "Options"
                                       << "PathImages\t"
                                       << "/a";
    QTest::newRow("blank after the section") << "Options "
                                             << "PathImages"
                                             << "/a";
    QTest::newRow("key beginning with a semicolon") << "Options"
                                                    << ";PathImages"
                                                    << "/a";
    // The value is chosen to fit the key: together they give the line [PathImages=], which has
    // both brackets and would be read as a section header.
    QTest::newRow("key beginning with a bracket") << "Options"
                                                  << "[PathImages"
                                                  << "]";
}

// Tries each refusal twice. With an existing file the message must name the path and the bytes
// must stay as they were; with a new path no file may appear, so the check has to come before
// anything is created.
void TestIniFile::refusesWhatWouldNotReadBack()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);

    const QString path = Path(QStringLiteral("kept.ini"));
    const QByteArray before("[Options]\r\nPathImages=/old\r\n");
    WriteBytes(path, before);
    TIniFile ini(path);
    QCOMPARE(WriteError(ini, section, key, value),
             QStringLiteral("Impossible d'écrire dans %1").arg(path));
    QCOMPARE(ReadBytes(path), before);

    TIniFile fresh(Path(QStringLiteral("fresh.ini")));
    QVERIFY(!WriteError(fresh, section, key, value).isEmpty());
    QVERIFY(!QFile::exists(fresh.FileName()));
}

// Here the names and the value are fine and the place is the obstacle. In the second row the
// missing folder would have to be made below a regular file, which the system refuses.
void TestIniFile::failedWrite_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::newRow("parent is a regular file") << "plain-file/cliches.ini";
    QTest::newRow("a regular file higher up") << "plain-file/sous-dossier/cliches.ini";
    QTest::newRow("the file is a folder") << "folder.ini";
    // A pipe must be reported as an error. The write may not wait for a reader at the other end,
    // or the test would hang.
    QTest::newRow("the file is a named pipe") << "pipe.ini";
}

// All the obstacles are set up for every row, and the error must be the same whatever the cause.
// The last check shows that the regular file standing in for a folder wasn't overwritten to make
// room.
void TestIniFile::failedWrite()
{
    QFETCH(QString, relativePath);
    WriteBytes(Path(QStringLiteral("plain-file")), "x");
    QVERIFY(QDir().mkpath(Path(QStringLiteral("folder.ini"))));
    QCOMPARE(::mkfifo(QFile::encodeName(Path(QStringLiteral("pipe.ini"))).constData(), 0600), 0);

    const QString path = Path(relativePath);
    TIniFile ini(path);
    QCOMPARE(WriteError(ini, QStringLiteral("Options"), QStringLiteral("PathImages"),
                        QStringLiteral("/p")),
             QStringLiteral("Impossible d'écrire dans %1").arg(path));
    QCOMPARE(ReadBytes(Path(QStringLiteral("plain-file"))), QByteArray("x"));
}

// The new text goes to another file renamed over the old one: a reader never sees the file
// half-written, and a second name of the old file keeps the old bytes.
void TestIniFile::replacesTheFileWhole()
{
    const QString path = Path(QStringLiteral("cliches.ini"));
    const QString oldLink = Path(QStringLiteral("old.ini"));
    const QByteArray before("[Options]\r\nPathImages=/old\r\n");
    WriteBytes(path, before);
    // A hard link, made with the system call because QFile::link makes a symbolic one. Both names
    // now lead to the same data, so writing in place would change old.ini too; after a rename,
    // old.ini still holds the old bytes.
    QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(oldLink).constData()),
             0);

    TIniFile ini(path);
    ini.WriteString(QStringLiteral("Options"), QStringLiteral("PathImages"),
                    QStringLiteral("/new"));
    QCOMPARE(ReadBytes(path), QByteArray("[Options]\r\nPathImages=/new\r\n"));
    QCOMPARE(ReadBytes(oldLink), before);
    // The two names are in the order of the listing, which sorts by name. A visible temporary file
    // left after the rename would make a third entry.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList({ "cliches.ini", "old.ini" }));
}

// The folders made are the user's alone, whatever the umask; those already there are left as they
// are.
void TestIniFile::writeMakesMissingFoldersPrivate()
{
    const QString existing = Path(QStringLiteral("cache"));
    QVERIFY(QDir().mkpath(existing));
    // Sets the mode outright, since what mkpath gives depends on the umask. 0755 differs from the
    // 0700 expected further down, so a change to this folder would be noticed.
    QCOMPARE(::chmod(QFile::encodeName(existing).constData(), 0755), 0);
    // With a umask of 0 the system takes no permission bits away, so a result of 0700 can come
    // only from the code that makes the folders.
    const mode_t umask = ::umask(0);
    // The umask belongs to the whole process. The guard puts it back even when a failing QCOMPARE
    // leaves the function early, so later tests aren't affected. The local variable hides the
    // function of the same name, hence the leading colons.
    const auto restore = qScopeGuard([umask] { ::umask(umask); });

    TIniFile ini(existing + QStringLiteral("/cliches/sous-dossier/TForm1.ini"));
    ini.WriteString(QStringLiteral("Options"), QStringLiteral("PathImages"), QStringLiteral("/p"));
    QCOMPARE(ini.ReadString(QStringLiteral("Options"), QStringLiteral("PathImages"), QString()),
             QStringLiteral("/p"));
    // Returns the permission bits with set-user, set-group and sticky, but without the file type.
    // A failed stat gives 0, which matches none of the modes expected below.
    const auto modeOf = [this](const QString &name) {
        struct stat status
        {
        };
        return ::stat(QFile::encodeName(Path(name)).constData(), &status) == 0
                ? status.st_mode & 07777
                : 0u;
    };
    QCOMPARE(modeOf(QStringLiteral("cache")), 0755u);
    QCOMPARE(modeOf(QStringLiteral("cache/cliches")), 0700u);
    QCOMPARE(modeOf(QStringLiteral("cache/cliches/sous-dossier")), 0700u);
}

// A file in a folder anyone may write is read only when it is the user's own regular file; the
// ordinary read takes any file, links included.
void TestIniFile::ownFileOnly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("readByAny");
    QTest::addColumn<bool>("readByOwnOnly");
    QTest::newRow("the user's own file") << "own.ini" << true << true;
    QTest::newRow("a link to the user's own file") << "link.ini" << true << false;
    QTest::newRow("a link to a missing file") << "dangling.ini" << false << false;
    QTest::newRow("another user's file") << "nobody.ini" << true << false;
    QTest::newRow("a folder") << "folder.ini" << false << false;
}

// Builds the same set of files for each row, except the one given to another user, which needs
// root and is made only for its own row.
void TestIniFile::ownFileOnly()
{
    QFETCH(QString, name);
    QFETCH(bool, readByAny);
    QFETCH(bool, readByOwnOnly);
    const QByteArray settings("[Options]\r\nPathImages=/sauve\r\n");
    WriteBytes(Path(QStringLiteral("own.ini")), settings);
    QVERIFY(QFile::link(Path(QStringLiteral("own.ini")), Path(QStringLiteral("link.ini"))));
    QVERIFY(QFile::link(Path(QStringLiteral("none.ini")), Path(QStringLiteral("dangling.ini"))));
    QVERIFY(QDir().mkpath(Path(QStringLiteral("folder.ini"))));
    if (name == u"nobody.ini") {
        // Without root the chown would fail, so this row is skipped and the other rows still run.
        // As root the ordinary read can open the file whoever owns it, which is why that row
        // expects a value from AnyFile.
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        WriteBytes(Path(name), settings);
        QCOMPARE(::chown(QFile::encodeName(Path(name)).constData(), 65534, 65534), 0);
    }

    // Builds a new object for each call, so the two modes share no state. The default is an empty
    // string, and that is how a refused or missing file shows in the comparisons.
    const auto read = [&](TIniFile::Source source) {
        return TIniFile(Path(name), source)
                .ReadString(QStringLiteral("Options"), QStringLiteral("PathImages"), QString());
    };
    QCOMPARE(read(TIniFile::Source::AnyFile), readByAny ? QStringLiteral("/sauve") : QString());
    QCOMPARE(read(TIniFile::Source::OwnFileOnly),
             readByOwnOnly ? QStringLiteral("/sauve") : QString());
}

// Supplies main() with a QCoreApplication, so the tests run without a display. The moc output is
// included after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
