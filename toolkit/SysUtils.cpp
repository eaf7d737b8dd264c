// SPDX-License-Identifier: MIT
#include "toolkit/SysUtils.h"

#include <cerrno>
#include <utility>

// Gives each error its French text, kept twice: as a QString for display and as UTF-8 bytes, so
// that the pointer from what() stays valid as long as the exception does. System error numbers are
// turned into such texts by a plain switch.
Exception::Exception(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8()) { }

EAbort::EAbort() : Exception(QStringLiteral("Opération abandonnée")) { }

EInvalidCast::EInvalidCast() : Exception(QStringLiteral("Transtypage de classe incorrect")) { }

// Codes with the same meaning for the user share a text; an unlisted one shows its number, as in
// "erreur système 28".
QString SystemErrorMessage(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("fichier introuvable");
    case EACCES:
    case EPERM:
        return QStringLiteral("accès refusé");
    case EISDIR:
        return QStringLiteral("c'est un dossier");
    case ENXIO:
    case ENODEV:
        return QStringLiteral("ce n'est pas un fichier ordinaire");
    case ELOOP:
        return QStringLiteral("trop de liens symboliques");
    case ENAMETOOLONG:
        return QStringLiteral("nom trop long");
    case EIO:
        return QStringLiteral("erreur de lecture du disque");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("trop de fichiers ouverts");
    case ENOMEM:
        return QStringLiteral("mémoire insuffisante");
    default:
        return QStringLiteral("erreur système %1").arg(error);
    }
}
