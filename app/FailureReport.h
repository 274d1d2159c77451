// The failure report: what escapes a handler ends that handler and is shown
// in an error box. Qt must never see an exception leave a slot, so every
// handler is connected through guarded().
#pragma once

#include "Notices.h"

#include <QString>

#include <exception>

// The legacy failure report's rule: a full stop when the last character
// sorts after '.'.
QString failureText(const QString &message);

// The message a std::exception carries.
QString messageOf(const std::exception &failure);

// Shows a caught failure: a std::exception by its message, anything else by a fixed text.
void reportFailure(Notices &notices, std::exception_ptr failure);

template <class Handler> void runGuarded(Notices &notices, Handler &&handler)
{
    try {
        handler();
    } catch (...) {
        reportFailure(notices, std::current_exception());
    }
}

// The slot for a handler of form: guarded(this, &TForm1::Button8Click).
template <class Form> auto guarded(Form *form, void (Form::*handler)())
{
    return [form, handler] { runGuarded(form->notices(), [&] { (form->*handler)(); }); };
}
