// SPDX-License-Identifier: MIT
#include "toolkit/Forms.h"

#include "toolkit/SysUtils.h"

#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>

namespace {

TApplication::ErrorBoxPresenter &errorBoxPresenter()
{
    static TApplication::ErrorBoxPresenter presenter;
    return presenter;
}

// The text of the error being handled; a null string for a silent one.
QString currentExceptionMessage()
{
    try {
        throw;
    } catch (const EAbort &) {
        return QString();
    } catch (const Exception &error) {
        return error.Message();
    } catch (const std::bad_alloc &) {
        return QStringLiteral("Mémoire insuffisante");
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Erreur inattendue");
    }
}

// The sizes of the program's icon built into the executable, as the desktop's icon theme has them.
const int iconSizes[] = { 16, 32, 48, 64, 128, 256 };

QIcon programIcon()
{
    QIcon icon;
    for (const int size : iconSizes)
        icon.addFile(QStringLiteral(":/icons/%1x%1/cliches.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

QString ApplicationTitleFromPath(const QString &executablePath)
{
    const QString fileName = QFileInfo(executablePath).fileName();
    const QString stem = fileName.left(fileName.indexOf(QLatin1Char('.')));
    if (stem.isEmpty())
        return stem;
    return stem.left(1) + stem.mid(1).toLower();
}

QString ErrorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationVersion(QStringLiteral(CLICHES_FILE_VERSION));
    // The second half of the window's X11 class (the first is the instance name, given to Qt as
    // "-name"), and the desktop entry's name: what a dock ties the window to its entry by.
    setApplicationName(QStringLiteral("Cliches"));
    setDesktopFileName(QStringLiteral(CLICHES_APP_ID));
    setWindowIcon(programIcon());
    // Qt's own texts in French like the program's, whatever the locale; dates and numbers
    // still follow the user's locale, which stays the default.
    auto *translator = new QTranslator(this);
    if (translator->load(QLocale(QLocale::French), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
}

TApplication::~TApplication()
{
    m_forms.clear();
}

void TApplication::Run()
{
    exec();
}

QString TApplication::Title()
{
    return ApplicationTitleFromPath(applicationFilePath());
}

void TApplication::ShowException(const QString &message)
{
    const QString text = ErrorBoxText(message);
    if (const ErrorBoxPresenter &presenter = errorBoxPresenter()) {
        presenter(Title(), text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, Title(), text, QMessageBox::Ok, activeWindow());
    box.exec();
}

void TApplication::ShowExceptionLater(const QString &message)
{
    QTimer::singleShot(0, qApp, [message] { ShowException(message); });
}

void TApplication::SetErrorBoxPresenter(ErrorBoxPresenter presenter)
{
    errorBoxPresenter() = std::move(presenter);
}

void TApplication::HandleCurrentException()
{
    const QString message = currentExceptionMessage();
    if (!message.isNull())
        ShowException(message);
}

void TApplication::HandleCurrentExceptionLater()
{
    const QString message = currentExceptionMessage();
    if (!message.isNull())
        ShowExceptionLater(message);
}

TUserInputBlocker::TUserInputBlocker(std::function<void()> onEscape)
    : m_onEscape(std::move(onEscape))
{
    qApp->installEventFilter(this);
}

TUserInputBlocker::~TUserInputBlocker()
{
    qApp->removeEventFilter(this);
}

bool TUserInputBlocker::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && m_onEscape
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
        m_onEscape();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

TBusyCursor::TBusyCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

TBusyCursor::~TBusyCursor()
{
    QApplication::restoreOverrideCursor();
}
