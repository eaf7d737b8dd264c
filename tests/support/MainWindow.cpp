// SPDX-License-Identifier: MIT
#include "support/MainWindow.h"

#include "toolkit/JPEG.h"

std::unique_ptr<TForm1> OpenMainWindow()
{
    RegisterJPEGImage();
    auto window = std::make_unique<TForm1>();
    Form1 = window.get();
    window->show();
    return window;
}

void CloseMainWindow(std::unique_ptr<TForm1> &window)
{
    window.reset();
    Form1 = nullptr;
}
