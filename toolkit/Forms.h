// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Title of the standard error box: the executable's file name up to its first ".",
// every character after the first in lower case.
QString ApplicationTitleFromPath(const QString &executablePath);

// Text of the standard error box: the message with "." appended unless its last
// character is "." or sorts before it.
QString ErrorBoxText(const QString &message);

// The application object: message loop, forms, and the standard error box that
// every error leaving an event handler ends in.
class TApplication : public QApplication
{
    Q_OBJECT
public:
    // argv holds the program's name and the options meant for Qt, nothing else.
    TApplication(int &argc, char **argv);
    ~TApplication() override;

    template<class Form, class... Args>
    void CreateForm(Form *&reference, Args &&...args)
    {
        auto form = std::make_unique<Form>(std::forward<Args>(args)...);
        reference = form.get();
        form->show();
        m_forms.push_back(std::move(form));
    }

    // Runs the message loop until the main window is closed.
    void Run();

    static QString Title();

    // The standard error box, modal, for the error that ended a handler.
    static void ShowException(const QString &message);
    // The same, shown from the message loop once the current event is over:
    // for errors found where no box may open (while painting).
    static void ShowExceptionLater(const QString &message);

    // Where error boxes go instead of the screen (tests); an empty function restores the box.
    using ErrorBoxPresenter = std::function<void(const QString &title, const QString &text)>;
    static void SetErrorBoxPresenter(ErrorBoxPresenter presenter);

    // Shows the error currently being handled (inside a catch block).
    static void HandleCurrentException();
    // The same from the message loop, for errors caught where no box may open.
    static void HandleCurrentExceptionLater();

    // Runs one event handler; an error leaving it is shown in the error box and the program goes
    // on.
    template<class Body>
    static void Guard(Body &&body) noexcept
    {
        try {
            std::forward<Body>(body)();
        } catch (...) {
            HandleCurrentException();
        }
    }

private:
    std::vector<std::unique_ptr<QWidget>> m_forms;
};

// Binds an event to a handler method through the error guard: the one place where
// errors raised by handlers are caught.
template<class Object, class... Args>
auto Handler(Object *object, void (Object::*method)(Args...))
{
    return [object, method](Args... args) {
        TApplication::Guard([&] { (object->*method)(args...); });
    };
}

// While it exists, the user's clicks and keys are dropped, so that no handler runs
// during a wait in a local event loop; the window still repaints, and a request to
// close it still arrives (Qt's ExcludeUserInputEvents would hold that back on X11).
// Escape is dropped too, after calling onEscape: the user's way to end the wait.
class TUserInputBlocker : public QObject
{
public:
    explicit TUserInputBlocker(std::function<void()> onEscape = {});
    ~TUserInputBlocker() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_onEscape;
};

// The hourglass while long work blocks the window.
class TBusyCursor
{
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor &) = delete;
    TBusyCursor &operator=(const TBusyCursor &) = delete;
};
