#include "Unit1.h"
#include "ui_Unit1.h"

#include "FailureReport.h"
#include "FieldText.h"
#include "LibraryText.h"
#include "Unit3.h"
#include "WindowPlacement.h"
#include "Zentu.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontInfo>
#include <QScopeGuard>

#include <array>
#include <utility>

namespace {

// Outer size and position as designed, window frame included.
constexpr QPoint DesignedPosition{1013, 468};
constexpr QSize DesignedOuterSize{621, 445};

constexpr int DialMaxLength = 19;

// The designed font is rarely installed; these fit every caption in its
// designed geometry (checked by the window tests).
struct FallbackFont
{
    const char *family;
    int pixelSize;
};
constexpr FallbackFont FallbackFonts[] = {{"DejaVu Sans Condensed", 10}, {"DejaVu Sans", 9}};

bool installed(const QFont &font)
{
    return QFontInfo(font).family() == font.family();
}

void useFittingFont(QWidget &form)
{
    if (installed(form.font()))
        return;
    for (const FallbackFont &fallback : FallbackFonts) {
        QFont font(QString::fromLatin1(fallback.family));
        font.setPixelSize(fallback.pixelSize);
        if (installed(font)) {
            form.setFont(font);
            return;
        }
    }
}

// Each button's handler, the field it reads (Return there presses it) and
// where its result goes (nullptr: notices only). The buttons, the fields'
// Return and the accessible names are wired from here.
struct Command
{
    QPushButton *button;
    void (TForm1::*handler)();
    QLineEdit *reads;
    QWidget *writes;
};

// clang-format off
std::array<Command, 14> commandsOf(const Ui::TForm1 &ui)
{
    return {{
        {ui.Button1,  &TForm1::Button1Click,  nullptr,  ui.Edit2},   // "Config Serial"
        {ui.Button3,  &TForm1::Button3Click,  ui.Edit2, ui.Button3}, // "Conectar"/"Desconectar"
        {ui.Button2,  &TForm1::Button2Click,  nullptr,  ui.Label4},  // "Conectado?"
        {ui.Button13, &TForm1::Button13Click, nullptr,  ui.Label13}, // "Check"
        {ui.Button4,  &TForm1::Button4Click,  nullptr,  ui.Label3},  // "Versão Firmware?"
        {ui.Button5,  &TForm1::Button5Click,  nullptr,  ui.Label5},  // "No Gancho?"
        {ui.Button7,  &TForm1::Button7Click,  nullptr,  ui.Label10}, // "getRXLevel"
        {ui.Button8,  &TForm1::Button8Click,  ui.Edit3, ui.Label10}, // "setRXLevel"
        {ui.Button9,  &TForm1::Button9Click,  nullptr,  ui.Label11}, // "getRXMode"
        {ui.Button10, &TForm1::Button10Click, ui.Edit4, ui.Label11}, // "setRXMode"
        {ui.Button12, &TForm1::Button12Click, nullptr,  ui.Label2},  // "getId"
        {ui.Button14, &TForm1::Button14Click, ui.Edit6, ui.Label2},  // "setId"
        {ui.Button11, &TForm1::Button11Click, ui.Edit5, nullptr},    // "Discar"
        {ui.Button6,  &TForm1::Button6Click,  ui.Edit1, ui.Label9},  // "Envia"
    }};
}
// clang-format on

// Captions that name the control beside them; the other fields and results
// are named by their group's title.
QString captionOf(const Ui::TForm1 &ui, const QWidget *control)
{
    const std::pair<const QLabel *, const QWidget *> captions[] = {
        {ui.Label1, ui.Edit2}, {ui.Label6, ui.Edit1}, {ui.Label8, ui.Label9}};
    for (const auto &[caption, captioned] : captions)
        if (captioned == control)
            return caption->text();
    const auto *group = qobject_cast<const QGroupBox *>(control->parentWidget());
    return group ? group->title() : QString();
}

// What a screen reader calls each field and result, instead of "?" or nothing.
void nameForScreenReaders(const Ui::TForm1 &ui)
{
    for (const Command &command : commandsOf(ui)) {
        for (QWidget *control : {static_cast<QWidget *>(command.reads), command.writes}) {
            if (!control || control == command.button)
                continue;
            QString name = Trim(captionOf(ui, control));
            if (name.endsWith(QLatin1Char(':')))
                name.chop(1);
            control->setAccessibleName(name);
        }
    }
}

bool isDialCharacter(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('P') ||
           c == QLatin1Char('p');
}

} // namespace

TForm1::TForm1(QWidget *parent, std::chrono::milliseconds pollPeriod)
    : QWidget(parent), ui(std::make_unique<Ui::TForm1>()),
      terminateRequest_([] { QCoreApplication::exit(0); }),
      placement_(*this, QRect(DesignedPosition, DesignedOuterSize)), pollPeriod_(pollPeriod)
{
    ui->setupUi(this);
    useFittingFont(*this);

    wireCommands();
    nameForScreenReaders(*ui);
    // toggled, not clicked: the flag follows the box however it changes.
    connect(ui->CheckBox1, &QCheckBox::toggled, this, guarded(this, &TForm1::CheckBox1Click));

    // OnCreate: after the controls exist and their handlers are hooked.
    guarded(this, &TForm1::FormCreate)();
}

TForm1::~TForm1() = default;

// Counts a handler or step on the UI thread as a library call in progress.
class TForm1::LibraryCallScope
{
public:
    explicit LibraryCallScope(int &depth) : depth_(depth) { ++depth_; }
    ~LibraryCallScope() { --depth_; }
    LibraryCallScope(const LibraryCallScope &) = delete;
    LibraryCallScope &operator=(const LibraryCallScope &) = delete;

private:
    int &depth_;
};

void TForm1::wireCommands()
{
    for (const Command &command : commandsOf(*ui)) {
        connect(command.button, &QPushButton::clicked, this, [this, handler = command.handler] {
            runGuarded(notices(), [&] {
                const LibraryCallScope call(libraryCallDepth_);
                (this->*handler)();
            });
        });
        // Return or Enter presses a focused button, as Space does.
        command.button->setAutoDefault(true);
        if (command.reads)
            connect(command.reads, &QLineEdit::returnPressed, command.button, &QPushButton::click);
    }
}

void TForm1::setNotices(Notices *notices)
{
    notices_ = notices ? notices : &messageBoxes_;
}

void TForm1::setTerminateRequest(std::function<void()> request)
{
    terminateRequest_ = std::move(request);
}

void TForm1::MostraMensagem(const QString &text)
{
    // A notice comes between library calls, never inside one: polling may go
    // on while it is open.
    const int depth = std::exchange(libraryCallDepth_, 0);
    const auto restore = qScopeGuard([&] { libraryCallDepth_ = depth; });
    notices_->notice(text);
}

void TForm1::SetaVisibilidadeBox(bool Value)
{
    ui->GroupBox2->setVisible(Value);
    ui->GroupBox3->setVisible(Value);
    ui->GroupBox4->setVisible(Value);
    ui->GroupBox5->setVisible(Value);
    ui->GroupBox6->setVisible(Value);
    ui->GroupBox7->setVisible(Value);
    ui->GroupBox8->setVisible(Value);
    ui->GroupBox9->setVisible(Value);
    ui->GroupBox10->setVisible(Value);
}

void TForm1::SetaLabel(QLabel *label, const QString &text)
{
    label->setText(text);
    label->adjustSize();
    // The name is the caption; the result is read out as the description.
    label->setAccessibleDescription(text);
}

void TForm1::FormCreate()
{
    SetaVisibilidadeBox(false);
    poller_ = std::make_unique<ZENTUThread>(*this, pollPeriod_);
    poller_->start();
}

void TForm1::FormClose()
{
    // First, so that no poll step reaches the library once it is finalized.
    if (poller_)
        poller_->Stop();
    finalize();
}

void TForm1::LocalCheckZentu(int n, QString &text)
{
    const LibraryCallScope call(libraryCallDepth_);
    text.clear();
    LibraryBuffer buffer(ZENTU_EVENT_SIZE);
    if (getEvent(buffer.data(), n) > 0)
        text = buffer.text();
}

bool TForm1::WantsEvents() const
{
    return Conectado && !ModoProgramacao;
}

void TForm1::CheckBox1Click()
{
    ModoProgramacao = ui->CheckBox1->isChecked();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    runGuarded(notices(), [this] { FormClose(); });
    QWidget::closeEvent(event);
    // Closing the main window ends the application, even with a notice still
    // open: that box would otherwise keep the message loop alive.
    QCoreApplication::quit();
}

// Port set-up and connection --------------------------------------------------

void TForm1::Button1Click()
{
    LibraryBuffer buffer;
    try {
        QString porta;
        if (openSetupDialog(buffer.data()) > 0)
            porta = buffer.text();
        if (!porta.isEmpty())
            ui->Edit2->setText(porta);
    } catch (const std::exception &failure) {
        MostraMensagem(messageOf(failure));
    } catch (...) {
        MostraMensagem(QStringLiteral("Erro"));
        terminateRequest_();
    }
}

void TForm1::Button3Click()
{
    LibraryBuffer buffer;
    try {
        if (isConnected()) {
            if (closeCom()) {
                ui->Button3->setText(QStringLiteral("Conectar"));
                SetaVisibilidadeBox(false);
                Conectado = false;
            }
            return;
        }
        const QString porta = Trim(ui->Edit2->text());
        if (porta.isEmpty()) {
            MostraMensagem(QStringLiteral("Selecione ou digite uma porta COM válida"));
            return;
        }
        QString erro;
        if (openCom(buffer.data(), toLibraryText(porta).constData()) > 0)
            erro = buffer.text();
        if (erro.isEmpty()) {
            ui->Button3->setText(QStringLiteral("Desconectar"));
            SetaVisibilidadeBox(true);
            Conectado = true;
        } else {
            MostraMensagem(erro);
        }
    } catch (const std::exception &failure) {
        MostraMensagem(messageOf(failure));
    } catch (...) {
        MostraMensagem(QStringLiteral("Erro ao realizar a operação"));
        terminateRequest_();
    }
}

void TForm1::Button2Click()
{
    SetaLabel(ui->Label4,
              isConnected() ? QStringLiteral("Conectado") : QStringLiteral("Desconectado"));
}

void TForm1::Button13Click()
{
    SetaLabel(ui->Label13, checkConnectionStatus() ? QStringLiteral("Comunicação ok")
                                                   : QStringLiteral("Problemas na Comunicacao"));
}

// Device queries and settings -------------------------------------------------

void TForm1::Button4Click()
{
    LibraryBuffer buffer;
    if (!isConnected())
        return;
    QString versao;
    if (getVersionInfo(buffer.data()) > 0)
        versao = buffer.text();
    SetaLabel(ui->Label3, versao);
}

void TForm1::Button5Click()
{
    SetaLabel(ui->Label5,
              getOnHook() ? QStringLiteral("No gancho") : QStringLiteral("Fora do gancho"));
}

void TForm1::Button7Click()
{
    LibraryBuffer buffer;
    QString level;
    if (getRXLevel(buffer.data()) > 0)
        level = buffer.text();
    if (level != QLatin1String("0"))
        SetaLabel(ui->Label10, level);
}

void TForm1::SetaValor(const QLineEdit *field, QLabel *label, zentu_bool(ZENTU_CALL *set)(int32_t),
                       const SettingTexts &texts)
{
    const int value = StrToInt(Trim(field->text()));
    if (value < 1 || value > 8) {
        MostraMensagem(texts.invalid);
        return;
    }
    if (set(value)) {
        MostraMensagem(texts.done);
        SetaLabel(label, QString::number(value));
    } else {
        MostraMensagem(texts.failed);
    }
}

void TForm1::Button8Click()
{
    SetaValor(ui->Edit3, ui->Label10, setRXLevel,
              {QStringLiteral("Valor inválido"), QStringLiteral("Level setado com sucesso"),
               QStringLiteral("Erro ao setar level")});
}

void TForm1::Button9Click()
{
    LibraryBuffer buffer;
    QString modo;
    if (getRXMode(buffer.data()) > 0)
        modo = buffer.text();
    if (!modo.isEmpty())
        SetaLabel(ui->Label11, modo);
}

void TForm1::Button10Click()
{
    SetaValor(ui->Edit4, ui->Label11, setRXMode,
              {QStringLiteral("Mdo inválido"), QStringLiteral("Modo setado com sucesso"),
               QStringLiteral("Erro ao setar modo")});
}

void TForm1::Button12Click()
{
    LibraryBuffer buffer;
    QString id;
    if (getId(buffer.data()) != 0)
        id = buffer.text();
    if (!id.isEmpty())
        SetaLabel(ui->Label2, id);
}

void TForm1::Button14Click()
{
    // The \r\n in this text are printed characters, not a line break.
    const QString erro =
        QStringLiteral("Erro ao setar Id, o valor deve ser \\r\\n entre 001 e 999");
    const QString id = Trim(ui->Edit6->text());
    if (id.length() != 3) {
        MostraMensagem(erro);
        return;
    }
    // Whether the three are digits from 001 to 999 is the library's call.
    if (setId(toLibraryText(id).constData())) {
        MostraMensagem(QStringLiteral("Id gravado com sucesso"));
        SetaLabel(ui->Label2, id);
    } else {
        MostraMensagem(erro);
    }
}

// Dialling and raw commands ---------------------------------------------------

void TForm1::Button11Click()
{
    if (!isConnected()) {
        MostraMensagem(QStringLiteral("Não conectado ao zentu"));
        return;
    }
    const QString numero = Trim(ui->Edit5->text());
    for (const QChar c : numero) {
        if (!isDialCharacter(c)) {
            MostraMensagem(QStringLiteral("O campo possui caractere(s) inválido(s)"));
            return;
        }
    }
    if (numero.length() > DialMaxLength) {
        MostraMensagem(QStringLiteral("O limite máximo são de 19 digitos para discagem"));
        return;
    }
    if (dialNumber(toLibraryText(numero).constData()))
        MostraMensagem(QStringLiteral("Número discado com sucesso"));
}

void TForm1::Button6Click()
{
    LibraryBuffer buffer;
    const QByteArray comando = toLibraryText(Trim(ui->Edit1->text()) + QStringLiteral("\r\n"));
    QString resposta;
    if (testCom(buffer.data(), comando.constData()) != 0)
        resposta = buffer.text();
    SetaLabel(ui->Label9, resposta);
}
