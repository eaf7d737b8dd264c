// SPDX-License-Identifier: MIT
#include "toolkit/ShowForm.h"

#include "toolkit/Forms.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

// Pumps events until the window is exposed or the time is up, then repaints synchronously.
void ShowAndPaintNow(QWidget *form, int timeoutMs)
{
    const TUserInputBlocker noInput;
    form->show();
    QWindow *window = form->windowHandle();
    QTimer deadline;
    deadline.setSingleShot(true);
    // Its timeout is also an event, so it ends a WaitForMoreEvents that nothing else would.
    deadline.start(timeoutMs);
    while (window && !window->isExposed() && deadline.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    form->repaint();
}
