#include "mainwindow/TForm1.h"
#include "toolkit/Forms.h"

int main(int argc, char *argv[])
{
    TApplication Application(argc, argv);
    Application.CreateForm(Form1);
    Application.Run();
    return 0;
}
