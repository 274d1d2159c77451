/*
 * Answers --help or --version without a display. Otherwise it sets the preferred style, builds the
 * QApplication, sets it up and shows the window.
 */
#include "Application.h"
#include "CommandLine.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = answerOwnOptions(argc, argv))
        return *status;
    preferDesignedLook();
    QApplication application(argc, argv);
    setUpApplication();
    TForm1 Form1;
    Form1.show();
    return application.exec();
}
