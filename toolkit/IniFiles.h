#pragma once

#include <QString>

// The settings file with the classic private-profile rules: read afresh at each call, and written by
// changing only the one line concerned.
class TIniFile
{
public:
    explicit TIniFile(const QString &fileName);

    const QString &FileName() const { return m_fileName; }
    // the default when the file, the section or the key is missing or the file cannot be read
    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;
    // EInOutError when the file cannot be written, or when the text would not read back as one line
    void WriteString(const QString &section, const QString &key, const QString &value);

private:
    QString m_fileName;
};
