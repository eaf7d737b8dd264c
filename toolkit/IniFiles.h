// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The settings file with the classic private-profile rules: read afresh at each call, and written
// by changing only the one line concerned. Its bytes are text as file names are (FileNames.h): a
// value that is not UTF-8 is read and written back byte for byte, and so is the file's own path.
class TIniFile
{
public:
    // OwnFileOnly reads the file only when it is a regular file of the user's own, not reached
    // through a symbolic link: for a file in a folder where anyone may leave one.
    enum class Source { AnyFile, OwnFileOnly };

    explicit TIniFile(const QString &fileName, Source source = Source::AnyFile);

    const QString &FileName() const { return m_fileName; }
    // the default when the file, the section or the key is missing or the file cannot be read
    QString ReadString(const QString &section, const QString &key,
                       const QString &defaultValue) const;
    // A value with blanks at either end, or between matching quotes, is written quoted so that it
    // reads back as it was. EInOutError when the file cannot be written, or when the section, the
    // key or the value would not read back as written (a line break, a name with blanks at either
    // end...). Missing folders of the path are made first, private to the user (0700).
    void WriteString(const QString &section, const QString &key, const QString &value);

private:
    QString m_fileName;
    Source m_source;
};
