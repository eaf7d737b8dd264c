// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// What places a user's settings file: the process's environment and account, given as
// values so that every case can be tried without changing the process.
struct TSettingsEnvironment
{
    QByteArray temp; // $TEMP
    QByteArray xdgCacheHome; // $XDG_CACHE_HOME
    QByteArray home; // $HOME
    QByteArray accountHome; // the user's home in the password database
    QString temporaryFolder; // the system's temporary folder, where the file was kept before

    static TSettingsEnvironment Current();
};

// Where the settings file is read and written, and the shared place it was kept before
// (null when that is the same place, or when there was none).
struct TSettingsPlaces
{
    QString file;
    QString former;
};

// TEMP when set and not empty (the folder Windows keeps for each user); otherwise the user's
// cache folder: $XDG_CACHE_HOME/<program> when absolute, else <home>/.cache/<program>.
TSettingsPlaces SettingsPlaces(const QString &program, const QString &fileName,
                               const TSettingsEnvironment &environment);

// The value of the settings file; while that file does not exist yet, the value of the former
// one, provided it is the user's own regular file. Creates nothing.
QString ReadSetting(const TSettingsPlaces &places, const QString &section, const QString &key,
                    const QString &defaultValue);
