// A step the operator answers: a prompt (pass or fail) or an ask (a value
// typed or scanned, checked as any answer is).
#pragma once

#include "ExpectedAnswer.h"

#include <QString>

struct OperatorQuestion
{
    enum class Kind { Prompt, Ask };
    Kind kind = Kind::Prompt;
    QString port;
    int line = 0;
    int repetition = 1;
    QString text;            // what the operator is asked, as the script wrote it
    ExpectedAnswer expected; // for an ask: what the value must be (in 4..6, == OK)
};

struct OperatorAnswer
{
    bool passed = false; // a prompt's answer
    QString value;       // an ask's answer
};
