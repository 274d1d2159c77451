// The bench's start-up as far as its window, for the tests of its look:
// prints the name of the style the window is drawn in.
#include "Application.h"
#include "Unit1.h"

#include <QApplication>
#include <QStyle>

#include <cstdio>

int main(int argc, char *argv[])
{
    preferDesignedLook();
    QApplication application(argc, argv);
    setUpApplication();
    const TForm1 form;
    std::printf("%s\n", qPrintable(form.style()->name()));
    return 0;
}
