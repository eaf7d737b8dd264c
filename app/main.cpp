#include "mainwindow/TForm1.h"
#include "toolkit/Forms.h"
#include "toolkit/JPEG.h"

int main(int argc, char *argv[])
{
    TApplication Application(argc, argv);
    RegisterJPEGImage();
    Application.CreateForm(Form1);
    Application.Run();
    return 0;
}
