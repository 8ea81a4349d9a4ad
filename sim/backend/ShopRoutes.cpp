#include "ShopRoutes.h"

#include "BackendSimulator.h"
#include "SimulatorFiles.h"
#include "UploadRoutes.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// The components a shop may have, in the order they are looked for.
const QStringList Registers{QStringLiteral("fptr10"), QStringLiteral("classic_fr_drv"), QStringLiteral("piritlib")};
const QStringList Terminals{QStringLiteral("sbrf"), QStringLiteral("arccom"), QStringLiteral("payme_sdk")};
const QString Scale = QStringLiteral("scale45");
const QString Display = QStringLiteral("cd7x");

const QString BackendDown = QStringLiteral("backend_down");
const QString NoPaper = QStringLiteral("no_paper");
const QString TerminalDeclines = QStringLiteral("terminal_declines");
const QString ScaleUnstable = QStringLiteral("scale_unstable");

// The register calls that put something on paper; without paper each fails as the register does.
const QStringList PrintingCalls{QStringLiteral("libfptr_open_receipt"), QStringLiteral("libfptr_report"),
                                QStringLiteral("libfptr_print_text"), QStringLiteral("libfptr_open_shift")};
constexpr int NoPaperCode = 44;
const QString NoPaperText = QStringLiteral("Нет бумаги");

const QString Separator = QStringLiteral("-------------------------------");

// What a person reads of the tape: the last lines, as a real roll is torn off now and then.
constexpr int TapeLines = 400;

// Parameters of the ATOL library calls as the simulator journals them (by number).
const QString TextParam = QStringLiteral("65536");
const QString ReceiptTypeParam = QStringLiteral("65545");
const QString ReportTypeParam = QStringLiteral("65546");
const QString PaymentTypeParam = QStringLiteral("65564");
const QString PaymentSumParam = QStringLiteral("65565");
const QString NameParam = QStringLiteral("65631");
const QString PriceParam = QStringLiteral("65632");
const QString QuantityParam = QStringLiteral("65633");

Sim::Reply crossOrigin(Sim::Reply reply)
{
    reply.setHeader("Access-Control-Allow-Origin", "*");
    reply.setHeader("Access-Control-Allow-Headers", "Content-Type");
    reply.setHeader("Cache-Control", "no-store");
    return reply;
}

QString money(double rubles)
{
    return QString::number(rubles, 'f', 2);
}

bool writeObject(const QString& path, const QJsonObject& object)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(object).toJson());
    return file.commit();
}

QJsonObject readObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The lines one ATOL call leaves on paper.
QStringList atolLines(const QJsonObject& entry)
{
    const QString call = entry.value(QLatin1String("call")).toString();
    const QJsonObject args = entry.value(QLatin1String("arguments")).toObject();
    const int result = entry.value(QLatin1String("result")).toInt();
    QStringList lines;
    if (call == QLatin1String("libfptr_open_shift")) {
        lines << QStringLiteral("ОТЧЁТ ОБ ОТКРЫТИИ СМЕНЫ");
    } else if (call == QLatin1String("libfptr_open_receipt")) {
        const int type = args.value(ReceiptTypeParam).toInt();
        lines << Separator
              << (type == 2 ? QStringLiteral("КАССОВЫЙ ЧЕК. ВОЗВРАТ ПРИХОДА") : QStringLiteral("КАССОВЫЙ ЧЕК. ПРИХОД"));
    } else if (call == QLatin1String("libfptr_registration")) {
        const double price = args.value(PriceParam).toDouble();
        const double quantity = args.value(QuantityParam).toDouble();
        lines << args.value(NameParam).toString()
              << QStringLiteral("  %1 x %2 = %3")
                     .arg(QString::number(quantity, 'g', 6), money(price), money(price * quantity));
    } else if (call == QLatin1String("libfptr_payment")) {
        const int type = args.value(PaymentTypeParam).toInt();
        lines << QStringLiteral("ИТОГ ОПЛАТЫ %1: %2")
                     .arg(type == 1 ? QStringLiteral("БЕЗНАЛИЧНЫМИ") : QStringLiteral("НАЛИЧНЫМИ"),
                          money(args.value(PaymentSumParam).toDouble()));
    } else if (call == QLatin1String("libfptr_close_receipt")) {
        lines << QStringLiteral("ЧЕК ЗАКРЫТ");
    } else if (call == QLatin1String("libfptr_cancel_receipt")) {
        lines << QStringLiteral("ЧЕК АННУЛИРОВАН") << Separator;
    } else if (call == QLatin1String("libfptr_print_text")) {
        lines << args.value(TextParam).toString();
    } else if (call == QLatin1String("libfptr_report")) {
        lines << (args.value(ReportTypeParam).toInt() == 0 ? QStringLiteral("Z-ОТЧЁТ (ЗАКРЫТИЕ СМЕНЫ)")
                                                           : QStringLiteral("X-ОТЧЁТ"));
    } else if (call == QLatin1String("libfptr_cash_income") || call == QLatin1String("libfptr_cash_outcome")) {
        lines << (call.endsWith(QLatin1String("income")) ? QStringLiteral("ВНЕСЕНИЕ ") : QStringLiteral("ИЗЪЯТИЕ ")) +
                     money(args.value(QStringLiteral("65613")).toDouble());
    }
    if (result != 0 && !lines.isEmpty()) {
        // A refused call prints nothing: the tape says what was refused instead.
        const QString what = lines.first() == Separator ? lines.value(1) : lines.first();
        lines = QStringList{QStringLiteral("!! не напечатано: ") + what + QStringLiteral(" (ошибка %1)").arg(result)};
    }
    return lines;
}

// The first text with a line break anywhere in a journal value (a slip is one such text).
QString multiLineText(const QJsonValue& value)
{
    if (value.isString()) {
        const QString text = value.toString();
        return text.contains(QLatin1Char('\n')) ? text : QString();
    }
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            const QString found = multiLineText(element);
            if (!found.isEmpty())
                return found;
        }
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString found = multiLineText(it.value());
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

} // namespace

// The page's files are resources of this static library: they must be registered by name.
static void initShopResources()
{
    Q_INIT_RESOURCE(shop);
}

ShopRoutes::ShopRoutes(BackendSimulator* backend, const QString& simulatorDirectory)
    : QObject(backend), m_backend(backend), m_directory(simulatorDirectory)
{
}

ShopRoutes* ShopRoutes::install(BackendSimulator* backend, const QString& simulatorDirectory)
{
    initShopResources();
    // Without a cash desk's folder the switches and the tape work on a folder of their own.
    const QString directory = simulatorDirectory.isEmpty()
                                  ? QStandardPaths::writableLocation(QStandardPaths::TempLocation) +
                                        QStringLiteral("/tallyra-shop-simulators")
                                  : simulatorDirectory;
    auto* routes = new ShopRoutes(backend, directory);
    routes->addRoutes();
    // The till is static content: the desk keeps copies of its page and files, so
    // that a till reloaded while the backend is down still opens.
    QJsonArray statics = backend->configDocument().value(QLatin1String("static")).toArray();
    const QString assets = QString::fromLatin1(AssetFolder);
    statics << QStringLiteral("/%7B%2A%7D/addons/retail_tablet/%7B%2A%7D/till.php")
            << assets + QStringLiteral("till.js") << assets + QStringLiteral("till.css");
    backend->setConfigValue(QStringLiteral("static"), statics);
    backend->setAnsweredWhileDown(QStringLiteral("/sim/.*"));
    return routes;
}

ShopRoutes* ShopRoutes::of(const BackendSimulator* backend)
{
    return backend->findChild<ShopRoutes*>(QString(), Qt::FindDirectChildrenOnly);
}

QString ShopRoutes::presentComponent(const QStringList& candidates) const
{
    for (const QString& key : candidates) {
        const SimulatorFiles files(key, m_directory);
        if (QFile::exists(files.journalPath()) || QFile::exists(files.statePath()))
            return key;
    }
    return {};
}

QString ShopRoutes::componentOrDefault(const QStringList& candidates) const
{
    // Before the desk has used any, the switch acts on the one the shop runs by default.
    const QString present = presentComponent(candidates);
    return present.isEmpty() ? candidates.first() : present;
}

QString ShopRoutes::registerComponent() const
{
    return presentComponent(Registers);
}

QString ShopRoutes::terminalComponent() const
{
    return presentComponent(Terminals);
}

QStringList ShopRoutes::tape(const QString& component, const QList<QJsonObject>& journal)
{
    QStringList lines;
    for (const QJsonObject& entry : journal) {
        if (component == QLatin1String("fptr10")) {
            lines << atolLines(entry);
            continue;
        }
        // Registers without a paper model here show their calls as they came.
        lines << entry.value(QLatin1String("call")).toString() + QLatin1Char(' ') +
                     QString::fromUtf8(QJsonDocument(entry.value(QLatin1String("arguments")).toObject())
                                           .toJson(QJsonDocument::Compact)) +
                     QStringLiteral(" → ") +
                     QString::fromUtf8(QJsonDocument(QJsonArray{entry.value(QLatin1String("result"))})
                                           .toJson(QJsonDocument::Compact));
    }
    return lines.mid(qMax(0, lines.size() - TapeLines));
}

QStringList ShopRoutes::lastSlip(const QList<QJsonObject>& journal)
{
    for (int i = journal.size() - 1; i >= 0; --i) {
        const QString text = multiLineText(journal.at(i).value(QLatin1String("result")));
        // Split by characters, not by a pattern: a pattern finds nothing at all in a text that holds
        // a broken character (a damaged journal line), and the slip would stay one line.
        if (!text.isEmpty())
            return QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n'));
    }
    return {};
}

bool ShopRoutes::switchState(const QString& name) const
{
    if (name == BackendDown)
        return m_backend->isDown();
    if (name == NoPaper) {
        const QString component = componentOrDefault(Registers);
        const QJsonObject faults = readObject(SimulatorFiles(component, m_directory).faultsPath());
        return faults.value(PrintingCalls.first()).toObject().value(QLatin1String("code")).toInt() == NoPaperCode;
    }
    if (name == TerminalDeclines) {
        const QString component = terminalComponent();
        return !component.isEmpty() &&
               SimulatorFiles(component, m_directory).loadState().value(QLatin1String("answer")).toString() ==
                   QLatin1String("decline");
    }
    if (name == ScaleUnstable)
        return SimulatorFiles(Scale, m_directory).loadState().value(QLatin1String("non_stable")).toBool();
    return false;
}

bool ShopRoutes::setSwitch(const QString& name, bool on)
{
    if (name == BackendDown) {
        m_backend->setDown(on);
        return true;
    }
    if (name == NoPaper) {
        const SimulatorFiles files(componentOrDefault(Registers), m_directory);
        QJsonObject faults = readObject(files.faultsPath());
        for (const QString& call : PrintingCalls) {
            if (on)
                faults.insert(call, QJsonObject{{QStringLiteral("code"), NoPaperCode},
                                                {QStringLiteral("description"), NoPaperText}});
            else
                faults.remove(call);
        }
        return writeObject(files.faultsPath(), faults);
    }
    if (name == TerminalDeclines) {
        const SimulatorFiles files(componentOrDefault(Terminals), m_directory);
        QJsonObject state = files.loadState();
        state.insert(QStringLiteral("answer"), on ? QStringLiteral("decline") : QStringLiteral("approve"));
        return files.saveState(state);
    }
    if (name == ScaleUnstable) {
        const SimulatorFiles files(Scale, m_directory);
        QJsonObject state = files.loadState();
        state.insert(QStringLiteral("non_stable"), on);
        return files.saveState(state);
    }
    return false;
}

void ShopRoutes::addRoutes()
{
    const QString control = QString::fromLatin1(ControlPath);
    m_backend->addRoute("GET", control + QStringLiteral("/state"), [this](const Sim::Request&) { return state(); });
    m_backend->addRoute("GET", control + QStringLiteral("/tape"), [this](const Sim::Request&) {
        const QString component = registerComponent();
        const QStringList lines =
            component.isEmpty() ? QStringList() : tape(component, SimulatorFiles(component, m_directory).readJournal());
        return crossOrigin(Sim::Reply::json(
            {{QStringLiteral("component"), component}, {QStringLiteral("lines"), QJsonArray::fromStringList(lines)}}));
    });
    m_backend->addRoute("GET", control + QStringLiteral("/slip"), [this](const Sim::Request&) {
        const QString component = terminalComponent();
        const QStringList lines =
            component.isEmpty() ? QStringList() : lastSlip(SimulatorFiles(component, m_directory).readJournal());
        return crossOrigin(Sim::Reply::json(
            {{QStringLiteral("component"), component}, {QStringLiteral("lines"), QJsonArray::fromStringList(lines)}}));
    });
    m_backend->addRoute("GET", control + QStringLiteral("/uploads"),
                        [this](const Sim::Request&) { return crossOrigin(Sim::Reply::json(acceptedSales())); });
    m_backend->addRoute("POST", control + QStringLiteral("/switch"),
                        [this](const Sim::Request& request) { return switched(request); });
    m_backend->addRoute("POST", control + QStringLiteral("/weight"),
                        [this](const Sim::Request& request) { return weighed(request); });
    // A browser asks before a cross-origin POST with a JSON body.
    m_backend->addRoute("OPTIONS", control + QStringLiteral("/(state|tape|slip|uploads|switch|weight)"),
                        [](const Sim::Request&) { return crossOrigin(Sim::Reply::text(QByteArray(), 204)); });

    m_backend->addRoute("GET", QString::fromLatin1(TillPattern),
                        [this](const Sim::Request& request) { return tillPage(request); });
    const QString assets = QString::fromLatin1(AssetFolder);
    const struct
    {
        const char* name;
        const char* type;
    } files[] = {{"till.js", "application/javascript; charset=UTF-8"}, {"till.css", "text/css; charset=UTF-8"}};
    for (const auto& file : files) {
        const QString name = QString::fromLatin1(file.name);
        const QByteArray type = file.type;
        m_backend->addRoute("GET", assets + QRegularExpression::escape(name), [name, type](const Sim::Request&) {
            QFile resource(QStringLiteral(":/shop/") + name);
            resource.open(QIODevice::ReadOnly);
            return Sim::Reply::text(resource.readAll(), 200, type);
        });
    }
}

QJsonObject ShopRoutes::acceptedSales() const
{
    QJsonArray sales;
    for (const UploadRoutes::Upload& upload : UploadRoutes::of(m_backend)->accepted(QStringLiteral("outcome"))) {
        const QJsonObject body = QJsonDocument::fromJson(upload.body).object();
        const QJsonObject outcome = body.value(QLatin1String("outcome")).toObject();
        QJsonArray goods;
        for (const QJsonValue& good : body.value(QLatin1String("goods")).toArray())
            goods.append(good.toObject().value(QLatin1String("name")).toString());
        sales.append(QJsonObject{{QStringLiteral("doc_num"), outcome.value(QLatin1String("doc_num"))},
                                 {QStringLiteral("comment"), outcome.value(QLatin1String("comment"))},
                                 {QStringLiteral("summ"), outcome.value(QLatin1String("summ"))},
                                 {QStringLiteral("goods"), goods}});
    }
    return {{QStringLiteral("sales"), sales}};
}

Sim::Reply ShopRoutes::state() const
{
    QJsonObject document{{QStringLiteral("register"), registerComponent()},
                         {QStringLiteral("terminal"), terminalComponent()},
                         {QStringLiteral("weight"),
                          SimulatorFiles(Scale, m_directory).loadState().value(QLatin1String("weight")).toDouble()}};
    for (const QString& name : {BackendDown, NoPaper, TerminalDeclines, ScaleUnstable})
        document.insert(name, switchState(name));
    // What the customer display shows, when a display simulator keeps its screen there.
    const SimulatorFiles display(Display, m_directory);
    const QJsonObject screen = display.loadState();
    document.insert(QStringLiteral("display"),
                    screen.value(QLatin1String("lines")).isArray()
                        ? QJsonValue(QJsonObject{{QStringLiteral("lines"), screen.value(QLatin1String("lines"))}})
                        : QJsonValue());
    return crossOrigin(Sim::Reply::json(document));
}

Sim::Reply ShopRoutes::switched(const Sim::Request& request)
{
    bool ok = false;
    const QJsonObject body = request.jsonObject(&ok);
    const QString name = body.value(QLatin1String("name")).toString();
    if (!ok || !body.value(QLatin1String("on")).isBool())
        return crossOrigin(Sim::Reply::error(400, QStringLiteral("{\"name\": text, \"on\": bool} expected")));
    if (!setSwitch(name, body.value(QLatin1String("on")).toBool()))
        return crossOrigin(Sim::Reply::error(400, QStringLiteral("unknown switch or its file cannot be written")));
    return state();
}

Sim::Reply ShopRoutes::weighed(const Sim::Request& request)
{
    bool ok = false;
    const QJsonValue weight = request.jsonObject(&ok).value(QLatin1String("weight"));
    if (!ok || !weight.isDouble() || weight.toDouble() < 0 || weight.toDouble() > 1000)
        return crossOrigin(Sim::Reply::error(400, QStringLiteral("{\"weight\": kilograms from 0 to 1000} expected")));
    const SimulatorFiles files(Scale, m_directory);
    QJsonObject scale = files.loadState();
    scale.insert(QStringLiteral("weight"), weight.toDouble());
    if (!files.saveState(scale))
        return crossOrigin(Sim::Reply::error(500, QStringLiteral("the scale's file cannot be written")));
    return state();
}

Sim::Reply ShopRoutes::tillPage(const Sim::Request&) const
{
    QFile resource(QStringLiteral(":/shop/till.html"));
    resource.open(QIODevice::ReadOnly);
    // The page reaches this simulator's control paths directly: they keep answering while the
    // backend is "down", when nothing reaches it through the cash desk.
    QByteArray html = resource.readAll();
    html.replace("{{SIM_URL}}", m_backend->baseUrl().toString().toUtf8());
    Sim::Reply reply = Sim::Reply::text(html, 200, "text/html; charset=UTF-8");
    reply.setHeader("Cache-Control", "no-store");
    return reply;
}
