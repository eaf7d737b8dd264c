// SPDX-License-Identifier: MIT
#include "support/MainWindow.h"

#include "toolkit/ComCtrls.h"
#include "toolkit/JPEG.h"

// Opens and closes the main window for tests, keeping the global Form1 in step with the caller's
// owning pointer, and reads captions back from its lists.
std::unique_ptr<TForm1> OpenMainWindow(const QString &startPath)
{
    RegisterJPEGImage();
    auto window = std::make_unique<TForm1>(startPath);
    Form1 = window.get();
    window->show();
    return window;
}

void CloseMainWindow(std::unique_ptr<TForm1> &window)
{
    // Form1 still points at the window while its destructor runs.
    window.reset();
    Form1 = nullptr;
}

QStringList RowCaptions(TListView *list)
{
    QStringList captions;
    for (int row = 0; row < list->Items().Count(); ++row)
        captions << list->Items()[row]->Caption();
    return captions;
}

QString SelectedCaption(TListView *list)
{
    const TListItem *row = list->Selected();
    return row ? row->Caption() : QString();
}
