// A check script: one step a line, parsed and checked whole before anything runs.
#pragma once

#include "Expectation.h"
#include "Operations.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct Step
{
    int line = 0;
    QString source; // the step as written, trimmed
    OperationId op = OperationId::Sleep;
    bool expectFailure = false;
    QByteArray text;   // a text argument, in Windows-1252
    QString question;  // what prompt and ask show the operator
    qint32 number = 0; // a number or milliseconds argument
    Expectation expectation;
    int attempts = 1; // "3x getId": passes on the first of 3 attempts that passes

    // What the step wants, for reports: "true", "== 001", "failure", "an event" ...
    QString expected() const;
};

struct ScriptError
{
    int line = 0; // 0: the script as a whole
    QString message;
};

struct Script
{
    QList<Step> steps;
    QList<ScriptError> errors;

    // The first step an operator answers (prompt, ask); null when none does.
    const Step *operatorStep() const;
};

// Longer lines are refused: the longest answer is 46 characters, and every
// report repeats a step's text for each of its runs.
constexpr qsizetype MaxLineBytes = 4096;
constexpr int MaxAttempts = 100;

// bytes is the script file's content, UTF-8.
Script parseScript(const QByteArray &bytes);
