#include "TerminalPrompter.h"

#include "model/ShownText.h"
#include "records/Schema.h"
#include "run/Engine.h"
#include "script/Script.h"

#include <cerrno>
#include <sys/ioctl.h>

namespace {

void print(std::FILE *out, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fflush(out);
}

int columns(std::FILE *out)
{
    winsize size = {};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) != 0 || size.ws_col < 10)
        return 80;
    return size.ws_col;
}

// The last UTF-8 character of bytes, gone.
void eraseLast(QByteArray &bytes)
{
    qsizetype at = bytes.size() - 1;
    while (at > 0 && (uchar(bytes[at]) & 0xc0) == 0x80)
        --at;
    bytes.truncate(std::max<qsizetype>(at, 0));
}

} // namespace

TerminalPrompter::TerminalPrompter(RunListener &inner, std::FILE *out, int in)
    : inner_(inner), out_(out), in_(in)
{
    // Key by key and unechoed: a key answers a prompt at once, and what is
    // typed is drawn with the question, where the redraws leave it alone.
    // Ctrl-C still stops the run.
    termios mode = {};
    if (::tcgetattr(in_, &mode) != 0)
        return;
    saved_ = mode;
    mode.c_lflag &= ~tcflag_t(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(in_, TCSANOW, &mode);
}

TerminalPrompter::~TerminalPrompter()
{
    lift();
    if (saved_)
        ::tcsetattr(in_, TCSANOW, &*saved_);
}

template <typename Draw> void TerminalPrompter::around(Draw inner)
{
    lift();
    inner();
    draw();
}

void TerminalPrompter::lift()
{
    if (shown_ == 0)
        return;
    // Up to the question's first line, and everything from there cleared.
    print(out_, (shown_ > 1 ? QStringLiteral("\r\x1b[%1A").arg(shown_ - 1) : QStringLiteral("\r")) +
                    QStringLiteral("\x1b[J"));
    shown_ = 0;
}

QStringList TerminalPrompter::lines() const
{
    const OperatorQuestion &q = waiting_.first();
    QString where = shownText(q.port);
    if (const QString unit = units_.value(q.port); !unit.isEmpty())
        where += QStringLiteral(", unit ") + shownText(unit);
    where += QStringLiteral(", line %1").arg(q.line);
    if (q.repetition > 1)
        where += QStringLiteral(", run %1").arg(q.repetition);
    if (waiting_.size() > 1)
        where += QStringLiteral("  (%1 more waiting)").arg(waiting_.size() - 1);
    QStringList lines{QStringLiteral("? ") + where, QStringLiteral("  ") + shownText(q.text)};
    if (q.kind == OperatorQuestion::Kind::Prompt)
        lines.append(QStringLiteral("  p = pass, f = fail: "));
    else {
        if (!refusal_.isEmpty())
            lines.append(QStringLiteral("  ") + refusal_);
        lines.append(
            QStringLiteral("  value (%1), then Return: ").arg(shownText(q.expected.describe())) +
            shownText(QString::fromUtf8(typed_)));
    }
    return lines;
}

void TerminalPrompter::draw()
{
    if (waiting_.isEmpty())
        return;
    // Cut to the terminal's width by hand: a line the terminal wrapped
    // itself would leave lift() short of the question's first line.
    const int width = columns(out_) - 1;
    QStringList rows;
    const QStringList all = lines();
    for (qsizetype i = 0; i + 1 < all.size(); ++i)
        for (qsizetype at = 0; at < all[i].size(); at += width)
            rows.append(all[i].mid(at, width));
    // The answer's line ends where the operator types: its end is kept.
    const QString answer = all.last();
    rows.append(answer.size() <= width ? answer : u'…' + answer.right(width - 1));
    shown_ = int(rows.size());
    print(out_, QStringLiteral("\r") + rows.join(u'\n'));
}

void TerminalPrompter::discardTyped()
{
    typed_.clear();
    refusal_.clear();
    escape_ = Escape::None;
    ::tcflush(in_, TCIFLUSH);
}

bool TerminalPrompter::typedKey(char c)
{
    const uchar u = uchar(c);
    switch (escape_) {
    case Escape::None:
        if (c != '\x1b')
            return true;
        escape_ = Escape::Start;
        return false;
    case Escape::Start:
        // ESC [ and ESC O lead a key's sequence; ESC and a key is Alt and the key.
        escape_ = c == '[' ? Escape::Csi : c == 'O' ? Escape::Ss3 : Escape::None;
        return false;
    case Escape::Csi:
        // The Linux console's F1 to F5: ESC [ [ and a letter.
        if (c == '[') {
            escape_ = Escape::ConsoleCsi;
            return false;
        }
        // Parameters and intermediates up to the final byte, @ to ~.
        if (u >= 0x40 && u <= 0x7e)
            escape_ = Escape::None;
        else if (u < 0x20 || u > 0x3f)
            escape_ = Escape::None; // not a sequence after all
        return false;
    case Escape::ConsoleCsi:
    case Escape::Ss3:
        escape_ = Escape::None;
        return false;
    }
    return true;
}

void TerminalPrompter::read()
{
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(in_, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    if (n <= 0 && !(n < 0 && errno == EAGAIN)) {
        lift();
        waiting_.clear();
        if (engine_) {
            engine_->unwatch(in_);
            engine_->stopAll();
        }
        return;
    }
    if (waiting_.isEmpty())
        return; // a key with no question to answer
    // Escape alone in a read is the key itself: a terminal sends a key's
    // sequence whole.
    if (n == 1 && buffer[0] == '\x1b') {
        escape_ = Escape::None;
        return;
    }
    const bool prompt = waiting_.first().kind == OperatorQuestion::Kind::Prompt;
    for (ssize_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (!typedKey(c))
            continue;
        const bool pass = c == 'p' || c == 'P' || c == 'y' || c == 'Y';
        const bool fail = c == 'f' || c == 'F' || c == 'n' || c == 'N';
        // A stray Return answers nothing; a scanner always sends a value first.
        const bool sent = !prompt && (c == '\r' || c == '\n') && !typed_.isEmpty();
        if (sent) {
            // Refused here, where it can be typed again: a run whose answer no
            // record holds would be tested and then lost.
            const QString value = QString::fromUtf8(typed_);
            const int most = recordedChars(Record::Steps, "answer");
            if (most > 0 && value.size() > most) {
                refusal_ = QStringLiteral("refused: %1 characters, a record holds %2; "
                                          "Ctrl-U clears")
                               .arg(value.size())
                               .arg(most);
                around([] {});
                continue;
            }
        }
        if ((prompt && (pass || fail)) || sent) {
            answered({pass, prompt ? QString() : QString::fromUtf8(typed_)});
            return;
        }
        if (prompt || c == '\r' || c == '\n') {
            continue;
        } else if (c == '\x7f' || c == '\b') {
            eraseLast(typed_);
        } else if (c == '\x15') { // Ctrl-U, as a terminal's own line editing has it
            typed_.clear();
        } else if (uchar(c) >= 0x20 && typed_.size() < MaxLineBytes) {
            typed_.append(c);
        }
    }
    around([] {});
}

void TerminalPrompter::answered(const OperatorAnswer &answer)
{
    lift();
    const QString port = waiting_.takeFirst().port;
    if (engine_)
        engine_->answer(port, answer);
    // What came after the answer was meant for this question, not the next.
    discardTyped();
    draw();
}

void TerminalPrompter::portStarted(const UnitRun &run)
{
    units_.insert(run.port, run.label);
    around([&] { inner_.portStarted(run); });
}

void TerminalPrompter::portFailed(const QString &port, const QString &what, const QString &error)
{
    around([&] { inner_.portFailed(port, what, error); });
}

void TerminalPrompter::unitRead(const UnitRun &run)
{
    // The unit as its records name it, now that it said what it is.
    units_.insert(run.port, run.serial());
    around([&] { inner_.unitRead(run); });
}

void TerminalPrompter::step(const StepRecord &step)
{
    around([&] { inner_.step(step); });
}

void TerminalPrompter::operatorAsked(const OperatorQuestion &question)
{
    around([&] {
        inner_.operatorAsked(question);
        if (waiting_.isEmpty())
            discardTyped();
        waiting_.append(question);
    });
}

void TerminalPrompter::runEnded(const UnitRun &run)
{
    around([&] {
        // A run stopped or lost while it waited has nothing left to ask.
        if (!waiting_.isEmpty() && waiting_.first().port == run.port)
            discardTyped();
        waiting_.removeIf([&](const OperatorQuestion &q) { return q.port == run.port; });
        inner_.runEnded(run);
    });
}

void TerminalPrompter::finished(bool interrupted)
{
    around([&] { inner_.finished(interrupted); });
}
