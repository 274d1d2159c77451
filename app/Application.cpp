#include "Application.h"

#include <QApplication>

void setUpApplication()
{
    // The title is the caption of every notice and failure report.
    QApplication::setApplicationDisplayName(QStringLiteral("Aplicação Teste ZENTU"));
}
