#include "Unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // The title is the caption of every notice and failure report.
    QApplication::setApplicationDisplayName(QStringLiteral("Aplicação Teste ZENTU"));
    TForm1 Form1;
    Form1.show();
    return application.exec();
}
